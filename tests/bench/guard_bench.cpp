// How long the tool-call guard takes over one call's arguments: the guard
// walk and the collection of the household files the call names, for a call
// of 100 texts (20 of them paths into the household folder, the rest keys,
// titles, sentences and prose) and for one ten times as large, on a
// temporary tree (HOME = <tmp>/Users/ann with the household folder, a link to
// it and a hard link to HOUSE.md). Nothing is cached between calls, so every
// call reads every link and file status again. Target: under 10 ms a call.
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/result.h"
#include "mcp/toolguard.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace tovrin;

namespace {

// A call with `groups` times (20 paths and 80 other texts).
Json make_call(int groups) {
  Json call = Json::object();
  for (int g = 0; g < groups; ++g) {
    Json paths = Json::array();
    for (int i = 0; i < 20; ++i)
      paths.push_back(i % 2 ? "~/Tovrin/Documents/Year " + std::to_string(2000 + i) + "/statement-" +
                                  std::to_string(g) + ".pdf"
                            : "~/Tovrin/Inbox/../Documents/note-" + std::to_string(i) + ".md");
    call["paths" + std::to_string(g)] = paths;  // 1 key, 20 paths
    Json items = Json::array();
    for (int i = 0; i < 13; ++i)  // 13 x (3 keys + 3 values)
      items.push_back({{"title", "Receipt " + std::to_string(i) + " for the garden shed"},
                       {"query", "compare notes.md with the budget for spring, summer and autumn"},
                       {"description", "Line one of the notes\nline two, with more words in it"}});
    call["items" + std::to_string(g)] = items;  // 1 key
  }
  return call;
}

double seconds(std::clock_t a, std::clock_t b) { return static_cast<double>(b - a) / CLOCKS_PER_SEC; }

}  // namespace

int main() {
  fs::path root = fs::canonical(testing::make_test_folder("guard-bench-"));
  fs::path home = root / "Users" / "ann";
  fs::path household = home / "Tovrin";
  for (const char* folder : {"Agents/cook", "Memory", "Routines", "Documents", "Inbox"})
    fs::create_directories(household / folder);
  std::ofstream(household / "mcp.json") << "{}";
  std::ofstream(household / "HOUSE.md") << "# House";
  fs::create_directories(home / "Library" / "Application Support" / "Tovrin");
  fs::create_symlink(household, root / "household-link");
  fs::create_hard_link(household / "HOUSE.md", root / "house-copy");
  ::setenv("HOME", home.c_str(), 1);
  const std::vector<fs::path> roots = {household};

  for (int groups : {1, 10}) {
    Json call = make_call(groups);
    std::size_t texts = 0;
    mcp::walk_tool_arguments(call, [&](const std::string&, const mcp::ArgumentContext&) { ++texts; });
    const int rounds = groups == 1 ? 200 : 20;
    std::size_t named = 0;
    bool refused = false;
    auto wall0 = std::chrono::steady_clock::now();
    std::clock_t cpu0 = std::clock();
    for (int r = 0; r < rounds; ++r) {
      refused = mcp::guard_tool_arguments(call) || refused;
      auto files = mcp::collect_named_files(call, roots);
      named = files ? files->size() : 0;
    }
    std::clock_t cpu1 = std::clock();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("guard + named files, %zu texts (%d paths): %.2f ms a call (processor %.2f ms), %zu files named%s\n",
                texts, 20 * groups, wall * 1e3 / rounds, seconds(cpu0, cpu1) * 1e3 / rounds, named,
                refused ? ", refused (unexpected)" : "");

    // The floor: the C library's realpath once over each path of the call.
    std::vector<std::string> expanded;
    mcp::walk_tool_arguments(call, [&](const std::string& text, const mcp::ArgumentContext& c) {
      if (!c.is_key && c.key && c.key->rfind("paths", 0) == 0)
        expanded.push_back(mcp::expand_home_argument(text)->native());
    });
    auto real0 = std::chrono::steady_clock::now();
    std::size_t found = 0;
    for (int r = 0; r < rounds; ++r)
      for (const auto& p : expanded) {
        char out[PATH_MAX];
        found += ::realpath(p.c_str(), out) != nullptr;
      }
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - real0).count();
    std::printf("  realpath(3) once over the same %zu paths: %.2f ms a call\n", expanded.size(), real * 1e3 / rounds);
  }
  return 0;
}
