// How long routing takes when no name or word family settles a question and
// every member's files are scored: six members with 1,000 text files each
// (about 40 MB in all) under a temporary HOME. Prints the time per question,
// wall and processor (all threads: on a shared machine the second says what
// the work costs when the wall clock waits for a core): the first round of
// questions in a fresh process, the round repeated at once, the round after
// the file facts' words were counted and saved (as the background writer
// does once questions pause), and a round in another fresh process over the
// stored facts, as after a restart.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "retrieval/retrieval.h"
#include "staff/staff_internal.h"

namespace fs = std::filesystem;
using namespace tovrin;

int main() {
  fs::path home = fs::temp_directory_path() / ("tovrin-routing-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  const std::vector<std::string> words = {
      "hull",   "keel",   "anchor", "rudder", "mast",    "sail",   "harbour", "mooring", "tide",   "chart",
      "lantern", "rope",  "winch",  "deck",   "cabin",   "galley", "compass", "buoy",    "jetty",  "dinghy",
      "varnish", "bilge", "pump",   "engine", "propeller", "fender", "cleat", "halyard", "boom",   "jib"};
  std::mt19937 rng(7);
  std::vector<std::string> ids;
  std::uint64_t bytes = 0;
  for (int m = 0; m < 6; ++m) {
    std::string id = "member-" + std::to_string(m);
    ids.push_back(id);
    fs::path folder = home / "Tovrin" / ("Folder" + std::to_string(m));
    fs::create_directories(folder);
    fs::create_directories(home / "Tovrin" / "Agents" / id);
    std::ofstream(home / "Tovrin" / "Agents" / id / "AGENT.md")
        << "---\nname: Member " << m << "\nfolders:\n  - ~/Tovrin/Folder" << m << "\n---\nHelp.\n";
    for (int f = 0; f < 1'000; ++f) {
      std::string text;
      while (text.size() < 6'700) {
        text += words[rng() % words.size()] + std::to_string(rng() % 50);
        text += (rng() % 12 == 0) ? ".\n" : " ";
      }
      bytes += text.size();
      std::ofstream(folder / ("note-" + std::to_string(f) + ".txt")) << text;
    }
  }
  std::printf("members 6, files 6000, %.1f MB\n", static_cast<double>(bytes) / 1e6);
  const char* questions[] = {"Where did we put the hull12 keel7 notes?", "mast3 rope9 winch4 for the jetty",
                             "compass22 and buoy5 near the mooring", "galley1 lantern8 cabin", "propeller2 fender30"};
  // One round of the questions; prints each when `show`, gives the mean.
  auto round_of = [&](const char* name, bool show) {
    double total_ms = 0, total_cpu_ms = 0;
    int asked = 0;
    for (const char* q : questions) {
      auto start = std::chrono::steady_clock::now();
      std::clock_t cpu_start = std::clock();
      auto routed = staff::route_household_question(q, ids, false, {});
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
      total_ms += ms;
      total_cpu_ms += cpu_ms;
      ++asked;
      if (show)
        std::printf("  %-45s %8.1f ms (processor %7.1f ms)  -> %s\n", q, ms, cpu_ms,
                    routed && *routed ? (*routed)->id.c_str() : "none");
    }
    std::printf("mean per question, %-28s %8.1f ms (processor %.1f ms)\n", name, total_ms / asked,
                total_cpu_ms / asked);
  };
  // Each part in a fresh process, so nothing held in memory carries over.
  auto in_child = [](auto body) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
      body();
      std::fflush(stdout);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  };
  fs::create_directories(home / "Library" / "Application Support" / "Tovrin");
  in_child([&] {
    round_of("first (a fresh process):", true);
    round_of("repeated at once:", false);
    auto start = std::chrono::steady_clock::now();
    retrieval::save_file_facts();
    std::printf("words counted and saved in %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    round_of("repeated, words counted:", false);
  });
  in_child([&] { round_of("after a restart:", false); });
  fs::remove_all(home);
  return 0;
}
