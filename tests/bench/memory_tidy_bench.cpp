// Benchmark of the memory tidy's passes over the lines (each line split once,
// the contradicting pairs and the groups of alike lines found through their
// words) and of Remember's look for contradictions, at 1,000 and 10,000
// generated memory lines, against `sort -u` over the same lines. Prints the
// median of each and the growth from 1,000 to 10,000 (10.0x is linear).
// The tidy's requests to the AI are not timed: they wait on the engine.
// MEMORY_TIDY_BENCH_COUNT sets the rounds.
// Not a test: run it by hand (build/tests/bench/memory-tidy-bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "memory/memory_internal.h"
#include "support/app_process.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace memory = tovrin::memory;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Household facts: five to nine words each, the common words far more often
// than the rare ones, one line in ten with a negation.
std::vector<std::string> household_lines(std::size_t count) {
  std::mt19937 draw(7);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) words.push_back("word" + std::to_string(i));
  std::vector<double> weights;
  for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = "- [2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "] The";
    for (std::size_t w = 0, n = 5 + draw() % 5; w < n; ++w) line += " " + words[pick(draw)];
    if (draw() % 10 == 0) line += " not";
    out.push_back(line);
  }
  return out;
}

// The tidy's passes over one file's lines, as tidy_memory runs them.
double tidy_passes(const std::vector<std::string>& lines, std::size_t& found) {
  auto t = Clock::now();
  std::vector<memory::LineWords> split;
  for (const auto& line : lines) split.push_back(memory::split_memory_line(line));
  found = memory::conflicting_pairs(split).size() + memory::group_memory_lines(lines, split).size();
  return ms_since(t);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

struct Figures {
  double tidy = 0, remember = 0, peer = 0;
};

Figures round_of(std::size_t count, int rounds) {
  auto lines = household_lines(count);
  Figures f;
  std::vector<double> tidy, remember, peer;
  std::size_t found = 0;
  for (int i = 0; i < rounds; ++i) tidy.push_back(tidy_passes(lines, found));

  tovrin::testing::TempHome home;
  std::filesystem::create_directories(home.household() / "Memory");
  tovrin::testing::write_file(home.household() / "Memory" / "memory.md", joined(lines));
  tovrin::testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  auto file = (home.household() / "Memory" / "memory.md").string();
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    auto reply = app.invoke("remember", {{"text", "The word1 word2 word" + std::to_string(10 + i) + " not"}});
    remember.push_back(ms_since(t));
    if (reply.status != 200) {
      std::fprintf(stderr, "remember failed: %s\n", reply.body.dump().c_str());
      std::exit(1);
    }
    t = Clock::now();
    auto sorted = tovrin::testing::run_program("/usr/bin/sort", {"-u", file}, env, "");
    peer.push_back(ms_since(t));
    if (sorted.status != 0) {
      std::fprintf(stderr, "sort failed: %s\n", sorted.err.c_str());
      std::exit(1);
    }
  }
  f = {median(tidy), median(remember), median(peer)};
  std::printf("%6zu lines  tidy passes p50 %8.2f ms (%zu questions and groups)   remember p50 %7.2f ms   sort -u p50 %6.2f ms\n",
              count, f.tidy, found, f.remember, f.peer);
  return f;
}

}  // namespace

int main() {
  int rounds = 9;
  if (const char* n = std::getenv("MEMORY_TIDY_BENCH_COUNT")) rounds = std::max(3, std::atoi(n));
  auto small = round_of(1000, rounds);
  auto large = round_of(10000, rounds);
  std::printf("growth at 10x the lines: tidy passes %.1fx   remember %.1fx   sort -u %.1fx\n", large.tidy / small.tidy,
              large.remember / small.remember, large.peer / small.peer);
}
