// The folder tree of ~/Tovrin: two levels of folders with their counts.
#include <gtest/gtest.h>

#include "files/files.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

// Flattens the tree depth first: a top folder is followed at once by its own children, so one
// vector shows order and nesting together. Anything below the second level would go unseen here,
// which is why the test also checks that children have no children.
std::vector<std::string> paths(const std::vector<files::FolderNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    out.push_back(n.path);
    for (const auto& c : n.children) out.push_back(c.path);
  }
  return out;
}

TEST(FolderTree, TwoLevelsOfFoldersSortedByName) {
  TempHome home;
  fs::path h = home.household();
  // Mixed case is deliberate. Sorted by bytes, "Recipes" would come before "garden"; the expected
  // order ignores case. The hidden .git and the capitalised Agents, Household and Console are left
  // out.
  for (const char* folder : {"Bills", "garden", "Recipes", ".git", "Agents", "Household", "Console"})
    fs::create_directories(h / folder);
  write_file(h / "notes.md", "n");
  EXPECT_EQ(paths(files::build_folder_tree()), (std::vector<std::string>{"Bills", "garden", "Recipes"}));

  // Removing Agents first matters on a file system that ignores case, where "agents" would
  // otherwise be the same folder. The lower-case name is listed, so the exclusion goes by exact
  // spelling, and Property/Agents shows that it holds at the top level only.
  fs::remove(h / "Agents");
  fs::create_directories(h / "agents");
  fs::create_directories(h / "Property" / "Insurance" / "2024");
  fs::create_directories(h / "Property" / "Agents");
  fs::create_directories(h / "Property" / ".cache");
  // A link to a folder inside the household is listed under its own name. The links to the home
  // path and to a plain file are not.
  fs::create_symlink(h / "Bills", h / "Money");
  fs::create_symlink(home.path(), h / "Outside");
  fs::create_symlink(h / "notes.md", h / "note-link");
  auto tree = files::build_folder_tree();
  EXPECT_EQ(paths(tree), (std::vector<std::string>{"agents", "Bills", "garden", "Money", "Property", "Property/Agents",
                                                   "Property/Insurance", "Recipes"}));
  for (const auto& node : tree) {
    EXPECT_EQ(node.readable + node.described + node.pending + node.skipped, 0u);
    EXPECT_FALSE(node.over_budget);
    for (const auto& child : node.children) EXPECT_TRUE(child.children.empty());
  }

  // The counts come from the folder statistics walk, folder by folder.
  auto counted = files::build_folder_tree([&](const fs::path& folder) -> std::optional<files::FolderCounts> {
    // The five values are readable, described, pending, skipped and over_budget, in that order. A
    // folder answered with nullopt keeps zero counts, as "agents" shows below.
    if (folder == h / "Property" / "Insurance") return files::FolderCounts{3, 1, 2, 4, true};
    return std::nullopt;
  });
  Json json = files::folder_node_json(counted);
  // Index 4 is Property, after agents, Bills, garden and Money; its child 1 is Insurance, after
  // Agents.
  EXPECT_EQ(json[4]["children"][1].dump(),
            R"({"path":"Property/Insurance","name":"Insurance","readable":3,"described":1,"pending":2,"skipped":4,)"
            R"("over_budget":true,"children":[]})");
  EXPECT_EQ(json[0].dump(),
            R"({"path":"agents","name":"agents","readable":0,"described":0,"pending":0,"skipped":0,)"
            R"("over_budget":false,"children":[]})");
}

TEST(FolderTree, EmptyOrMissingHouseholdAndTheCommand) {
  TempHome home;
  EXPECT_TRUE(files::build_folder_tree().empty());
  fs::create_directories(home.household());
  EXPECT_TRUE(files::build_folder_tree().empty());

  fs::create_directories(home.household() / "Recipes" / "Soups");
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto r = app.invoke("tovrin_tree");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  std::vector<std::string> names;
  for (const auto& node : r.body) names.push_back(node["path"]);
  // Inbox and Memory are made at start-up, and so are the stock staff members' folders.
  EXPECT_EQ(names, (std::vector<std::string>{"Garden", "Inbox", "Memory", "Property", "Receipts", "Recipes", "Textbooks"}));
  EXPECT_EQ(r.body[5]["children"][0]["path"], "Recipes/Soups");
  ::unsetenv("HOME");
  // Without HOME the result is an empty tree. This comes last because the steps above need HOME.
  EXPECT_TRUE(files::build_folder_tree().empty());
}

}  // namespace
}  // namespace tovrin
