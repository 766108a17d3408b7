// Benchmark of retrieval for one question: folder_passages plus
// rank_passages over 1,000 Markdown files of 20 KB each, in a temporary
// household folder. Not a test: `build/tests/bench/retrieval-bench [runs]`.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "retrieval/retrieval.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char pattern[] = "/tmp/tovrin-retrieval-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  fs::path folder = home / "Tovrin" / "Notes";
  fs::create_directories(folder);

  const std::vector<std::string> vocabulary = {
      "boiler", "service", "garden", "invoice", "school", "holiday", "insurance", "recipe", "kitchen", "bills",
      "doctor", "appointment", "car", "tyres", "passport", "renewal", "broadband", "router", "password", "heating",
      "the", "and", "for", "with", "was", "our", "next", "week", "paid", "monthly"};
  std::mt19937 random(42);
  for (int f = 0; f < 1000; ++f) {
    std::string text;
    while (text.size() < 20'000) {
      text += vocabulary[random() % vocabulary.size()];
      text += (random() % 12 == 0) ? ".\n" : " ";
    }
    std::ofstream(folder / ("note" + std::to_string(f) + ".md"), std::ios::binary) << text;
  }

  std::vector<double> ms;
  std::size_t passage_count = 0, found = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    auto passages = tovrin::retrieval::folder_passages({folder});
    auto ranked = tovrin::retrieval::rank_passages("When is the boiler service due?", passages, 16);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    passage_count = passages.size();
    found = ranked.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("retrieval: 1,000 Markdown files of 20 KB, %zu passages, %zu ranked; median %.1f ms, best %.1f ms over %d runs\n",
              passage_count, found, ms[ms.size() / 2], ms.front(), runs);
  fs::remove_all(home);
  return 0;
}
