// The stock staff members on the real binary: what the first start writes,
// that later starts change nothing, and the upgrades of files the household
// left alone or rewrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "staff/staff_internal.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tovrin::testing::AppProcess;
using tovrin::testing::read_file;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

const fs::path goldens = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures" / "staff";

// Starts the application once and quits it; what it wrote to standard error.
std::string start_once(const TempHome& home) {
  AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto listed = app.invoke("list_agents");
  EXPECT_EQ(listed.status, 200);
  app.quit();
  return app.stderr_text();
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
  return out;
}

fs::path agent(const TempHome& home, const std::string& id) { return home.household() / "Agents" / id / "AGENT.md"; }
fs::path defaults(const TempHome& home) { return home.app_data() / "agent_defaults.json"; }

const std::string six_versions =
    "{\n  \"builder\": 2,\n  \"family-educator\": 2,\n  \"garden-lawn\": 5,\n  \"home-accountant\": 4,\n"
    "  \"home-chef\": 7,\n  \"property-records\": 2\n}";

TEST(StockStaff, FirstStartWritesMembersFoldersAndNotes) {
  TempHome home;
  fs::create_directories(home.household() / "Garden");  // made by the household first
  EXPECT_EQ(start_once(home).find("could not create default agents"), std::string::npos);

  std::vector<std::string> ids;
  for (const auto& m : tovrin::staff::load_staff_members()) ids.push_back(m.id + ":" + m.name);
  EXPECT_EQ(ids, (std::vector<std::string>{"builder:Builder", "family-educator:Family Educator",
                                           "garden-lawn:Garden & Lawn", "home-accountant:Home Accountant",
                                           "home-chef:Home Chef", "property-records:Property Records"}));
  for (const auto& entry : fs::directory_iterator(goldens)) {
    std::string name = entry.path().filename().string();
    std::string folder = name.substr(0, name.size() - std::string(".README.txt").size());
    std::replace(folder.begin(), folder.end(), '-', '/');
    if (folder == "Garden") continue;
    EXPECT_EQ(read_file(home.household() / folder / "README.txt"), read_file(entry.path())) << folder;
  }
  EXPECT_FALSE(fs::exists(home.household() / "Garden" / "README.txt"));
  EXPECT_EQ(read_file(defaults(home)), six_versions);
  auto chef = tovrin::staff::read_agent_md("home-chef");
  ASSERT_TRUE(chef);
  EXPECT_TRUE(chef->browse);
  EXPECT_EQ(chef->always_read, std::vector<std::string>{"~/Tovrin/Recipes/Pantry.md"});

  // A second start changes nothing; a deleted member comes back as it was.
  auto first = snapshot(home.path() / "Tovrin");
  const std::string garden = read_file(agent(home, "garden-lawn"));
  start_once(home);
  EXPECT_EQ(snapshot(home.path() / "Tovrin"), first);
  fs::remove_all(home.household() / "Agents" / "garden-lawn");
  start_once(home);
  EXPECT_EQ(read_file(agent(home, "garden-lawn")), garden);
  EXPECT_EQ(read_file(defaults(home)), six_versions);
  // A stock folder removed later is made again, with its note.
  fs::remove_all(home.household() / "Garden");
  start_once(home);
  EXPECT_EQ(read_file(home.household() / "Garden" / "README.txt"), read_file(goldens / "Garden.README.txt"));
}

TEST(StockStaff, AFileInPlaceOfTheAgentsFolder) {
  TempHome home;
  write_file(home.household() / "Agents", "not a folder");
  AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto listed = app.invoke("list_agents");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, ordered_json::array());
  app.quit();
  EXPECT_NE(app.stderr_text().find("could not create default agents: Not a directory"), std::string::npos)
      << app.stderr_text();
  EXPECT_FALSE(fs::exists(defaults(home)));
}

// The home chef of stock version 5, as it was written then.
const std::string chef_5_front =
    "---\nname: Home Chef\ndescription: Meal ideas, planning and cooking help from your own recipes.\nfolders:\n"
    "  - ~/Tovrin/Recipes\nalways_read:\n  - ~/Tovrin/Recipes/Pantry.md\n";
const std::string chef_5_body =
    "You are the Home Chef. You help with meal ideas, planning and cooking, from the household's own recipes and its "
    "pantry.\n\nRecipes:\n- Answer from the recipe files you are given, and name the file each recipe comes from.\n"
    "- Scale amounts step by step and show the arithmetic.\n\nThe pantry (Pantry.md, given to you from the top, up "
    "to its first 6,000\ncharacters):\n- Answer what is missing from the pantry list, not from memory.\n\nMeal "
    "plans:\n- Plan from the recipes and the pantry, and say which recipe each day comes from.\n\nNo web access. No "
    "ordering. Food safety notes when relevant.\n";

std::string stock_body(const std::string& text) {
  auto parts = tovrin::staff::split_front_matter(text);
  return parts ? parts->body : "";
}

TEST(StockStaff, UpgradesOfOlderFiles) {
  TempHome home;
  // Untouched older instructions with the household's colour and an extra always-read file.
  write_file(agent(home, "home-chef"), chef_5_front + "  - ~/Tovrin/Recipes/Freezer.md\ncolor: #112233\n---\n" +
                                           chef_5_body);
  // Rewritten instructions.
  write_file(agent(home, "garden-lawn"),
             "---\nname: Garden & Lawn\ndescription: Mine.\n---\nOnly roses, please.\n");
  // Known only by the digest of its instructions.
  write_file(agent(home, "home-accountant"),
             "---\nname: Home Accountant\ndescription: Answers questions about your receipts and statements.\n"
             "folders:\n  - ~/Tovrin/Receipts\n---\nYou are the Home Accountant. You answer questions about the "
             "household's receipts and statements.\n\nRules:\n- Name the source file of every figure.\n- Never "
             "initiate a payment.");
  // Property records, rewritten, already holding a browse line of its own.
  write_file(agent(home, "property-records"),
             "---\nname: Property Records\nbrowse: false\nfolders:\n  - ~/Tovrin/Property\n---\nMy own words.\n");
  start_once(home);

  auto chef = read_file(agent(home, "home-chef"));
  EXPECT_EQ(chef,
            "---\nname: Home Chef\ndescription: Meal ideas, planning and cooking help from your own recipes.\n"
            "folders:\n  - ~/Tovrin/Recipes\n  - ~/Tovrin/Receipts/Groceries\ncolor: #112233\nbrowse: true\n"
            "always_read:\n  - ~/Tovrin/Recipes/Pantry.md\n  - ~/Tovrin/Recipes/Freezer.md\n---\n" +
                stock_body(chef) + "\n");
  EXPECT_NE(chef.find("No web access. No ordering. Food safety notes when relevant.\n"), std::string::npos);
  EXPECT_NE(chef.find("```recipe\n# The recipe's title\n"), std::string::npos);

  EXPECT_EQ(read_file(agent(home, "garden-lawn")),
            "---\nname: Garden & Lawn\ndescription: Mine.\nfolders:\n  - ~/Tovrin/Garden\n---\nOnly roses, please.\n");
  auto accountant = tovrin::staff::read_agent_md("home-accountant");
  ASSERT_TRUE(accountant);
  EXPECT_NE(accountant->instructions.find("Count a receipt and its statement line once."), std::string::npos);
  EXPECT_EQ(read_file(agent(home, "property-records")),
            "---\nname: Property Records\nbrowse: false\nfolders:\n  - ~/Tovrin/Property\n---\nMy own words.\n");
  EXPECT_EQ(read_file(defaults(home)), six_versions);
}

TEST(StockStaff, RecordedVersionsAndBrokenFiles) {
  TempHome home;
  const std::string mine = "---\nname: Chef\n---\nMine.\n";
  write_file(agent(home, "home-chef"), mine);
  write_file(defaults(home), "{\"home-chef\": 9, \"other\": 3}");
  start_once(home);
  EXPECT_EQ(read_file(agent(home, "home-chef")), mine);
  EXPECT_EQ(read_file(defaults(home)),
            "{\n  \"builder\": 2,\n  \"family-educator\": 2,\n  \"garden-lawn\": 5,\n  \"home-accountant\": 4,\n"
            "  \"home-chef\": 9,\n  \"other\": 3,\n  \"property-records\": 2\n}");

  // A broken file: every row again, six versions written, the old file set aside.
  write_file(defaults(home), "{\"home-chef\": 9, \"other\": 3} and more");
  start_once(home);
  EXPECT_EQ(read_file(defaults(home)), six_versions);
  EXPECT_EQ(read_file(agent(home, "home-chef")), "---\nname: Chef\nbrowse: true\nfolders:\n  - ~/Tovrin/Recipes\n"
                                                   "  - ~/Tovrin/Receipts/Groceries\n---\nMine.\n");
  bool set_aside = false;
  for (const auto& e : fs::directory_iterator(home.app_data()))
    if (e.path().filename().string().starts_with("agent_defaults.json.corrupt-")) {
      set_aside = true;
      EXPECT_EQ(read_file(e.path()), "{\"home-chef\": 9, \"other\": 3} and more");
    }
  EXPECT_TRUE(set_aside);

  // A member whose file does not parse stops the pass; nothing is recorded.
  TempHome fresh;
  write_file(agent(fresh, "garden-lawn"), "name: Garden\n");
  std::string err = start_once(fresh);
  EXPECT_NE(err.find("could not create default agents: Staff member garden-lawn: AGENT.md must start with a line of "
                     "three dashes (---).\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(defaults(fresh)));
}

TEST(StockStaffParts, FrontMatterAndAddedEntries) {
  auto parts = tovrin::staff::split_front_matter("x\n a: 1\r\nb\n --- \nbody\r\nmore\n");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->lines, (std::vector<std::string>{" a: 1", "b"}));
  EXPECT_EQ(parts->body, "body\nmore");
  EXPECT_FALSE(tovrin::staff::split_front_matter("---\nname: A\n"));

  tovrin::staff::StaffMember current, stock, older;
  current.always_read = {"a", "b", "c", "d"};
  stock.always_read = {"a"};
  older.always_read = {"c"};
  EXPECT_EQ(tovrin::staff::user_added_always_read(current, stock, {older}), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(tovrin::staff::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
