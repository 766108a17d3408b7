// How long the tool-call guard takes over one call's arguments, for calls of
// 1,000, 10,000 and 100,000 texts (a fifth of them paths into the household
// folder, about half of those repeats, the rest keys, titles, sentences and
// prose), on a temporary tree (HOME = <tmp>/Users/ann with the household
// folder, a link to it and a hard link to HOUSE.md). Nothing is cached
// between calls, so every call reads every link and file status again.
// The collection of the household files the call names is printed beside
// its floor, realpath(3) once over each path of the same call, and the
// ratio: each the median of 5 turns, the two taken in turn. Target: within
// 1.5x the floor at every size. The guard walk follows
// (it reads the two Tovrin folders' forms, the protected items and the
// links again for each candidate text, so it costs several floors).
#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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

  for (int groups : {10, 100, 1000}) {
    Json call = make_call(groups);
    std::size_t texts = 0;
    mcp::walk_tool_arguments(call, [&](const std::string&, const mcp::ArgumentContext&) { ++texts; });
    const int rounds = std::max(1, 1000 / groups);
    auto time_per_call = [&](auto&& body) {
      auto start = std::chrono::steady_clock::now();
      for (int r = 0; r < rounds; ++r) body();
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
    };
    bool refused = false;
    const double guard = time_per_call([&] { refused = mcp::guard_tool_arguments(call) || refused; });

    // The floor: the C library's realpath once over each path of the call.
    std::vector<std::string> paths;
    mcp::walk_tool_arguments(call, [&](const std::string& text, const mcp::ArgumentContext& c) {
      if (!c.is_key && c.key && c.key->rfind("paths", 0) == 0) paths.push_back(mcp::expand_home_argument(text)->native());
    });
    std::size_t named = 0;
    std::vector<double> files_ms, real_ms;
    for (int turn = 0; turn < 5; ++turn) {
      files_ms.push_back(time_per_call([&] {
        auto found = mcp::collect_named_files(call, roots);
        named = found ? found->size() : 0;
      }));
      real_ms.push_back(time_per_call([&] {
        for (const auto& p : paths) {
          char out[PATH_MAX];
          (void)::realpath(p.c_str(), out);
        }
      }));
    }
    const double files = median(files_ms), real = median(real_ms);

    const double ratio = files / real;
    std::printf("%zu texts, %zu paths: named files %.2f ms a call (%zu files%s), realpath(3) over the same paths "
                "%.2f ms, ratio %.2fx%s; the guard walk %.2f ms (%.1fx realpath)\n",
                texts, paths.size(), files, named, named ? "" : ", none placed (unexpected)", real, ratio,
                ratio <= 1.5 ? "" : "  (MISSED: target 1.5x)", guard, guard / real);
    if (refused) std::printf("  the guard refused the call (unexpected)\n");
  }
  return 0;
}
