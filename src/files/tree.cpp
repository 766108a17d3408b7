// The folder tree: the top-level folders of ~/Tovrin and their direct
// sub-folders, each with what the staff members can read there.
#include <sys/stat.h>

#include <algorithm>

#include "core/record.h"
#include "core/text.h"
#include "files/files.h"

namespace tovrin::files {
namespace {

// Lower-cases each name once as a sort key, so the order ignores case. The sort is stable, so
// names that differ only in case keep the order they came in.
void sort_by_name(std::vector<FolderNode>& nodes) {
  std::vector<std::pair<std::string, FolderNode>> keyed;
  keyed.reserve(nodes.size());
  for (auto& node : nodes) keyed.emplace_back(text::lower(node.name), std::move(node));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nodes.clear();
  for (auto& [key, node] : keyed) nodes.push_back(std::move(node));
}

}  // namespace

// With depth 2 each folder also gets its direct sub-folders; with depth 1 the children stay empty.
// A folder that cannot be opened gives an empty list, not an error.
std::vector<FolderNode> walk_tree_folder(const fs::path& folder, std::string_view prefix, int depth,
                                         const FolderStatsWalk& stats) {
  std::vector<FolderNode> nodes;
  auto household = household_dir();
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = text::scrub_utf8(it->path().filename().native());
    if (name.starts_with('.')) continue;
    // Built from the raw file name, because the scrubbed one may differ from what is on disk and
    // would then not be found.
    fs::path entry = folder / it->path().filename();
    struct stat st {};
    // stat follows links, so a link to a folder passes here; the lstat below then looks at the
    // link itself.
    if (::stat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    struct stat own {};
    // A linked folder is dropped unless the household folder is known and is_inside accepts the
    // entry.
    if (::lstat(entry.c_str(), &own) == 0 && S_ISLNK(own.st_mode) && !(household && is_inside(*household, entry))) continue;
    FolderNode node;
    if (prefix.empty()) {
      // An empty prefix marks the top level, so a sub-folder such as "Projects/Console" is still
      // listed.
      if (name == "Agents" || name == "Console" || name == "Household") continue;
      node.path = name;
    } else {
      node.path = std::string(prefix) + "/" + name;
    }
    node.name = name;
    if (stats) {
      if (auto counts = stats(entry)) {
        node.readable = counts->readable;
        node.described = counts->described;
        node.pending = counts->pending;
        node.skipped = counts->skipped;
        node.over_budget = counts->over_budget;
      }
    }
    // Passing 1 ends the recursion after one more level.
    if (depth >= 2) node.children = walk_tree_folder(entry, node.path, 1, stats);
    nodes.push_back(std::move(node));
  }
  sort_by_name(nodes);
  return nodes;
}

std::vector<FolderNode> build_folder_tree(const FolderStatsWalk& stats) {
  auto household = household_dir();
  if (!household) return {};
  auto nodes = walk_tree_folder(*household, "", 2, stats);
  sort_by_name(nodes);
  return nodes;
}

// Calls itself for the children; a folder without any gets an empty array.
Json folder_node_json(const std::vector<FolderNode>& nodes) {
  Json out = Json::array();
  for (const auto& node : nodes)
    out.push_back(record::fields({{"path", node.path},
                                  {"name", node.name},
                                  {"readable", node.readable},
                                  {"described", node.described},
                                  {"pending", node.pending},
                                  {"skipped", node.skipped},
                                  {"over_budget", node.over_budget},
                                  {"children", folder_node_json(node.children)}}));
  return out;
}

}  // namespace tovrin::files
