// The staff commands through the loopback host, as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "staff/staff_internal.h"
#include "support/app_process.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tovrin::testing::AppProcess;
using tovrin::testing::read_file;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

// The cellar member lists three folders, one of them outside the household. The ghost member has a
// folder but no AGENT.md, which is a different failure from an id that breaks the id rule.
TEST(FolderStatsCommands, RowsForFoldersThatPassAndMemberErrors) {
  TempHome home;
  const fs::path h = home.household();
  write_file(h / "Agents" / "cellar" / "AGENT.md",
             "---\nname: Cellar\nfolders:\n  - ~/Tovrin/Wine\n  - ~/Documents\n  - ~/Tovrin/Wine/Notes\n---\nWine.\n");
  write_file(h / "Agents" / "idle" / "AGENT.md", "---\nname: Idle\n---\nNothing.\n");
  fs::create_directories(h / "Agents" / "ghost");
  AppProcess app({.home = home.path(), .executable = {}, .env = {}});

  const ordered_json ask = {{"folders", {"~/Tovrin/Wine", "~/Documents"}}};
  auto before = app.invoke("folder_stats", ask);
  ASSERT_EQ(before.status, 200) << before.body.dump();
  // Two folders are asked for and one row comes back: ~/Documents fails the folder test and is
  // dropped without an error.
  ASSERT_EQ(before.body.size(), 1u);
  // Comparing the dumped text also pins the key order, since ordered_json keeps keys as they were
  // inserted. A folder that passes the test but is not on disk yet still gets a row, with exists
  // false and zero counts.
  EXPECT_EQ(before.body[0].dump(), R"({"folder":")" + (h / "Wine").string() +
                                       R"(","exists":false,"readable":0,"described":0,"pending":0,"skipped":0,)"
                                       R"("skipped_kinds":[],"over_budget":false})");

  write_file(h / "Wine" / "cellar.csv", "wine,count\nRioja,3\n");
  // A file with no extension, one level down. It shows up in the row for Wine, so the walk goes
  // into subfolders.
  write_file(h / "Wine" / "Notes" / "label", "?");
  auto after = app.invoke("folder_stats", ask);
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.body[0]["exists"], true);
  EXPECT_EQ(after.body[0]["readable"], 1);
  EXPECT_EQ(after.body[0]["skipped_kinds"], ordered_json({"no extension"}));

  // The folder tree counts with the same walk.
  auto tree = app.invoke("tovrin_tree");
  ASSERT_EQ(tree.status, 200);
  // The flag keeps the loop from passing when the tree has no Wine node at all.
  bool wine_listed = false;
  for (const auto& node : tree.body)
    if (node["path"] == "Wine") {
      wine_listed = true;
      EXPECT_EQ(node["readable"], 1) << node.dump();
      EXPECT_EQ(node["skipped"], 1) << node.dump();
    }
  EXPECT_TRUE(wine_listed) << tree.body.dump();

  auto member = app.invoke("agent_folder_stats", {{"id", "cellar"}});
  ASSERT_EQ(member.status, 200) << member.body.dump();
  // Three folders in the file give two rows, so Notes moves up to index 1. Its one skipped file is
  // counted here and again under Wine, because each row is a walk of its own, and the row shows
  // the full path rather than the ~ form.
  ASSERT_EQ(member.body.size(), 2u);
  EXPECT_EQ(member.body[1]["folder"], (h / "Wine" / "Notes").string());
  EXPECT_EQ(member.body[1]["skipped"], 1);

  auto idle = app.invoke("agent_folder_stats", {{"id", "idle"}});
  ASSERT_EQ(idle.status, 200);
  // A member with no folders is a normal case and gives an empty array, not a refusal.
  EXPECT_EQ(idle.body, ordered_json::array());

  struct Refusal {
    ordered_json args;
    std::string text;
  };
  // "Home Chef" has a space and breaks the id rule, so the answer is the plain sentence with no
  // path. "ghost" is a valid id, so the read is tried and the answer carries the path and the
  // system's error.
  for (const auto& r : std::vector<Refusal>{
           {{{"id", "Home Chef"}}, "There is no staff member with that name."},
           {{{"id", "ghost"}},
            "cannot read " + (h / "Agents" / "ghost" / "AGENT.md").string() + ": No such file or directory (os error 2)"},
       }) {
    auto reply = app.invoke("agent_folder_stats", r.args);
    EXPECT_EQ(reply.status, 422) << r.args.dump();
    EXPECT_EQ(reply.body, r.text);
  }
  // A string where a list is expected is refused as well; it is not treated as a list of one.
  auto bad = app.invoke("folder_stats", {{"folders", "~/Tovrin/Wine"}});
  EXPECT_EQ(bad.status, 422);
}

struct Refusal {
  const char* command;
  ordered_json args;
  std::string text;
};

// Uses EXPECT throughout, so one wrong case does not hide the ones after it. Each refusal must be
// status 422 with the exact sentence as a bare JSON string.
void expect_refusals(AppProcess& app, const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    auto reply = app.invoke(c.command, c.args);
    EXPECT_EQ(reply.status, 422) << c.command << " " << c.args.dump() << " " << reply.body.dump();
    EXPECT_EQ(reply.body, c.text) << c.command << " " << c.args.dump();
  }
}

// Sorted because directory_iterator gives no fixed order. Files are listed along with folders, so
// anything left behind by a refused command would show up.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Starts from an empty home, so the members listed first are the ones the app writes at start-up.
// draft_agent checks a text and describes the member without saving it; create_agent makes the
// same kind of checks and then writes the files.
TEST(StaffCommands, DraftsAndNewMembers) {
  TempHome home;
  const fs::path h = home.household();
  AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto listed = app.invoke("list_agents");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.size(), 6u);
  EXPECT_EQ(listed.body[0]["id"], "builder");
  // The full text pins the key order and shows that colour, initials and model are left out when
  // the file does not set them.
  EXPECT_EQ(listed.body[4].dump(),
            R"({"id":"home-chef","name":"Home Chef","description":"Meal ideas, planning and cooking help from your own recipes.","folders":["~/Tovrin/Recipes","~/Tovrin/Receipts/Groceries"],"always_read":["~/Tovrin/Recipes/Pantry.md"]})");

  // The id made from this name would be 130 characters long, and an id may have at most 128.
  const std::string long_name(130, 'a');
  // The first draft has two names, a folder outside the household and no closing line, and the
  // answer is about the names, so that check comes first. Clashes are found by id, not by
  // spelling: "home chef!" becomes home-chef, which is taken, while the message quotes the name as
  // typed. "!!!" leaves no letters or digits for an id, and instructions made of blanks count as
  // none.
  expect_refusals(app, {
      {"draft_agent", {{"agentMd", "---\nname: A\nname: B\nfolders:\n  - ~/Documents\n"}},
       "This draft gave the staff member more than one name, so Tovrin did not show it. Ask the Builder for a new draft."},
      {"draft_agent", {{"agentMd", "---\ndescription: d\n---\nHelp."}},
       "Staff member draft: AGENT.md has no name. Add a line that starts with name:."},
      {"draft_agent", {{"agentMd", "---\nname: A\nfolders:\n  - ~/Documents\n---\nHelp."}},
       "A folder must be inside your Tovrin folder. ~/Documents is not."},
      {"draft_agent", {{"agentMd", "---\nname: A\n---\n  \n"}}, "This staff member has no instructions yet."},
      {"draft_agent", {{"agentMd", "---\nname: !!!\n---\nHelp."}},
       "Give this staff member a name with at least one letter or number."},
      {"draft_agent", {{"agentMd", "---\nname: Home Chef\n---\nHelp."}},
       "A staff member named \"Home Chef\" already exists. Pick another name."},
      {"create_agent", {{"agentMd", "---\nname: home chef!\n---\nHelp."}},
       "A staff member named \"home chef!\" already exists. Pick another name."},
      {"create_agent", {{"agentMd", "---\nname: " + long_name + "\n---\nHelp."}}, "Give this staff member a shorter name."},
  });
  // Still just the six stock folders, so a refused create_agent leaves nothing on disk.
  EXPECT_EQ(entries_of(h / "Agents"), (std::vector<std::string>{"builder", "family-educator", "garden-lawn",
                                                                "home-accountant", "home-chef", "property-records"}));

  // Name lines below the top section are not counted; no folders is fine.
  auto draft = app.invoke("draft_agent", {{"agentMd", "---\nname: Reader\n---\nname: not counted\nHelp."}});
  ASSERT_EQ(draft.status, 200) << draft.body.dump();
  // The id is the fixed word "draft", not "reader", and the next check confirms that no folder was
  // made.
  EXPECT_EQ(draft.body.dump(), R"({"id":"draft","name":"Reader","description":"","folders":[]})");
  EXPECT_FALSE(fs::exists(h / "Agents" / "reader"));

  // Mixed line endings on purpose: the text must be stored byte for byte, with its carriage
  // return. The é is not an ASCII letter, so it merges with the space into one dash and the id is
  // caf-helper.
  const std::string md = "---\r\nname: Café Helper\nfolders:\n  - ~/Tovrin/Wine\n  - ~/Tovrin/Recipes\n---\nHelp.";
  auto made = app.invoke("create_agent", {{"agentMd", md}});
  ASSERT_EQ(made.status, 200) << made.body.dump();
  EXPECT_EQ(made.body["id"], "caf-helper");
  EXPECT_EQ(read_file(h / "Agents" / "caf-helper" / "AGENT.md"), md);
  EXPECT_EQ(read_file(h / "Wine" / "README.txt"), "Put files here for Café Helper to read.\n");
  // The Recipes README must start with its own heading and not with the general line written for
  // Wine. The ten characters compared are the heading and its line feed.
  EXPECT_EQ(read_file(h / "Recipes" / "README.txt").substr(0, 10), "# Recipes\n");
}

TEST(StaffCommands, FoldersLookAndModel) {
  TempHome home;
  const fs::path h = home.household();
  const fs::path file = h / "Agents" / "wine" / "AGENT.md";
  write_file(file, "---\nname: Wine\nfolders:\n  - ~/Tovrin/Old\n---\nBody\n");
  AppProcess app({.home = home.path(), .executable = {}, .env = {}});

  // Entries are trimmed and lose their final slash before duplicates are dropped, so the first and
  // third are the same folder and it keeps its first position.
  auto set = app.invoke("set_agent_folders", {{"id", "wine"}, {"folders", {" ~/Tovrin/Wine/ ", "~/Tovrin/Cellar/Racks", "~/Tovrin/Wine"}}});
  ASSERT_EQ(set.status, 200) << set.body.dump();
  EXPECT_EQ(set.body["folders"], ordered_json({"~/Tovrin/Wine", "~/Tovrin/Cellar/Racks"}));
  EXPECT_EQ(read_file(file), "---\nname: Wine\nfolders:\n  - ~/Tovrin/Wine\n  - ~/Tovrin/Cellar/Racks\n---\nBody\n");
  EXPECT_TRUE(fs::is_directory(h / "Cellar" / "Racks"));
  // Unlike create_agent, changing the folders makes the directories but puts no README in them.
  EXPECT_FALSE(fs::exists(h / "Cellar" / "Racks" / "README.txt"));
  // An empty list removes the folders line as well as its entries. ordered_json::array() is needed
  // because a bare {} would be sent as null.
  auto cleared = app.invoke("set_agent_folders", {{"id", "wine"}, {"folders", ordered_json::array()}});
  ASSERT_EQ(cleared.status, 200);
  EXPECT_EQ(read_file(file), "---\nname: Wine\n---\nBody\n");

  struct Golden {
    const char* command;
    ordered_json args;
    std::string before;
    std::string after;
  };
  // CRLF throughout, while the expected results use LF alone, so a successful change also
  // normalises the line endings of the whole file.
  const std::string crlf = "---\r\nname: Wine\r\ninitials: WI\r\nmodel: a.gguf\r\ncolor: #000000\r\nbrowse: true\r\n---\r\nBody\r\n";
  // set_agent_look replaces colour and initials together: both old lines go, and the values given
  // are added above the closing dashes, so a call with just a colour also drops the old WI. Quotes
  // and blanks are stripped, the colour is lower-cased, and "x y z" becomes XY. set_agent_model
  // changes its line where it stands, adds it above the closing dashes if there is none, and
  // removes it on null. A file with no final line feed does not gain one.
  const std::vector<Golden> goldens = {
      {"set_agent_look", {{"id", "wine"}, {"color", "#ABCDEF"}}, crlf,
       "---\nname: Wine\nmodel: a.gguf\nbrowse: true\ncolor: #abcdef\n---\nBody\n"},
      {"set_agent_look", {{"id", "wine"}, {"color", " '#ABCDEF' "}, {"initials", "x y z"}}, crlf.substr(0, crlf.size() - 2),
       "---\nname: Wine\nmodel: a.gguf\nbrowse: true\ncolor: #abcdef\ninitials: XY\n---\nBody"},
      {"set_agent_look", {{"id", "wine"}, {"color", nullptr}}, crlf, "---\nname: Wine\nmodel: a.gguf\nbrowse: true\n---\nBody\n"},
      {"set_agent_model", {{"id", "wine"}, {"model", "b.gguf"}}, crlf,
       "---\nname: Wine\ninitials: WI\nmodel: b.gguf\ncolor: #000000\nbrowse: true\n---\nBody\n"},
      {"set_agent_model", {{"id", "wine"}, {"model", "b.gguf"}}, "---\nname: Wine\n---\nBody",
       "---\nname: Wine\nmodel: b.gguf\n---\nBody"},
      {"set_agent_model", {{"id", "wine"}, {"model", nullptr}}, crlf,
       "---\nname: Wine\ninitials: WI\ncolor: #000000\nbrowse: true\n---\nBody\n"},
  };
  // The file is written afresh for each case, so none depends on the result of the one before.
  for (const auto& g : goldens) {
    write_file(file, g.before);
    auto reply = app.invoke(g.command, g.args);
    ASSERT_EQ(reply.status, 200) << g.command << g.args.dump() << reply.body.dump();
    EXPECT_EQ(read_file(file), g.after) << g.command << " " << g.args.dump();
    EXPECT_EQ(reply.body["id"], "wine");
  }

  write_file(file, crlf);
  // The .gguf ending is case-sensitive, so qwen.GGUF is refused. Initials holding nothing but a
  // pair of quotes are an error here, whereas leaving them out clears them. A call with no id
  // fails on its arguments and names the key.
  expect_refusals(app, {
      {"set_agent_look", {{"id", "wine"}, {"color", "red"}}, "colour must be #rrggbb (got: red)"},
      {"set_agent_look", {{"id", "wine"}, {"initials", " '' "}}, "letters cannot be empty"},
      {"set_agent_look", {{"color", "#abcdef"}},
       "invalid args `id` for command `set_agent_look`: command set_agent_look missing required key id"},
      {"set_agent_model", {{"id", "wine"}, {"model", "qwen.GGUF"}}, "qwen.GGUF is not a model file name."},
      {"set_agent_model", {{"id", "Wine Cellar"}, {"model", "a.gguf"}}, "There is no staff member with that name."},
      {"set_agent_folders", {{"id", "wine"}, {"folders", {"~/Documents"}}},
       "A folder must be inside your Tovrin folder. ~/Documents is not."},
  });
  // The text still has its CRLF endings. Any rewrite would have turned them into LF, so this shows
  // the refused commands wrote nothing.
  EXPECT_EQ(read_file(file), crlf);
  // The two ways the top section can be malformed. A change is refused in both, with the member's
  // id in the message, since there is no section to edit.
  write_file(file, "name: Wine\n---\n");
  expect_refusals(app, {{"set_agent_model", {{"id", "wine"}, {"model", "a.gguf"}},
                         "Staff member wine: AGENT.md must start with a line of three dashes (---)."}});
  write_file(file, "---\nname: Wine\n");
  expect_refusals(app, {{"set_agent_look", {{"id", "wine"}},
                         "Staff member wine: the top section of AGENT.md has no closing line of three dashes (---)."}});

  // The folders a member could be given.
  for (const char* dir : {".cache", "Beta/x", "a/b/c/d", "Receipts/Groceries"}) fs::create_directories(h / dir);
  // A link inside the household to a folder that is itself offered. The link must not be listed as
  // a second way to it.
  fs::create_directory_symlink(h / "Receipts", h / "Linked");
  auto grantable = app.invoke("grantable_folders");
  ASSERT_EQ(grantable.status, 200);
  std::vector<std::string> found = grantable.body.get<std::vector<std::string>>();
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  for (const char* yes : {"~/Tovrin/Receipts/Groceries", "~/Tovrin/a/b/c", "~/Tovrin/Wine"})
    EXPECT_NE(std::find(found.begin(), found.end(), yes), found.end()) << yes;
  // Hidden folders, Beta, Agents and links are not offered, and the search stops three levels
  // down: a/b/c is listed and a/b/c/d is not. That last one is compared whole because its parents
  // are allowed.
  for (const auto& f : found) {
    EXPECT_FALSE(f.starts_with("~/Tovrin/.cache") || f.starts_with("~/Tovrin/Beta") || f.starts_with("~/Tovrin/Agents") ||
                 f.starts_with("~/Tovrin/Linked") || f == "~/Tovrin/a/b/c/d")
        << f;
  }
}

// Calls save_agent_file inside the test process rather than through the app, so the time zone and
// clock have to be set in this process and put back at the end.
TEST(SaveAgentFile, RecipesAndThePantry) {
  TempHome home;
  const fs::path h = home.household();
  std::optional<std::string> old_tz;
  // Copied into a string at once, because the pointer from getenv may not survive the setenv
  // below.
  if (const char* tz = std::getenv("TZ")) old_tz = tz;
  ::setenv("TZ", "Pacific/Auckland", 1);
  ::tzset();
  tovrin::testing::TestClock clock;
  clock.now = 1'775'390'400'000;  // 2026-04-05 12:00 UTC, already 2026-04-06 in Auckland
  tovrin::platform::set_clock(&clock);

  // ~/Documents comes first but fails the folder test, so recipes must go to the next folder,
  // ~/Tovrin/Recipes. The pantry file is the one named under always_read.
  write_file(h / "Agents" / "home-chef" / "AGENT.md",
             "---\nname: Home Chef\nfolders:\n  - ~/Documents\n  - ~/Tovrin/Recipes\nalways_read:\n"
             "  - ~/Tovrin/Recipes/Pantry.md\n---\nCook.\n");
  write_file(h / "Agents" / "builder" / "AGENT.md", "---\nname: Builder\n---\nDraft.\n");
  write_file(h / "Agents" / "baker" / "AGENT.md", "---\nname: Baker\nfolders:\n  - ~/Tovrin/Bread\n---\nBake.\n");
  // The baker has a Pantry.md on disk but no always_read line. The refusal further down shows that
  // the file's presence alone does not make it the pantry.
  write_file(h / "Bread" / "Pantry.md", "- Flour");

  // The heading gives the file name: brackets and the exclamation mark are dropped and "&" stays,
  // which makes "Beef & Barley slow.md". In the text, "(in 3 days)" after the date is removed,
  // blanks at the end are trimmed and the leading line feed is kept. The source line then carries
  // the Auckland date, 2026-04-06.
  const std::string recipe = "\n# Beef & Barley (slow)!\n- Beef 500 g\n1. Brown it, best by 2026-04-09 (in 3 days).  \n\n";
  auto first = tovrin::staff::save_agent_file("home-chef", "recipe", recipe);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "~/Tovrin/Recipes/Beef & Barley slow.md");
  EXPECT_EQ(read_file(h / "Recipes" / "Beef & Barley slow.md"),
            "\n# Beef & Barley (slow)!\n- Beef 500 g\n1. Brown it, best by 2026-04-09.\n\nSource: a new recipe the Home "
            "Chef wrote, saved 2026-04-06. It is not one of your own recipes.\n");
  // Saving the same text again does not overwrite the first file but adds " 2" to the name. A
  // heading with nothing usable in it, such as "(!)", falls back to "New recipe".
  EXPECT_EQ(tovrin::staff::save_agent_file("home-chef", "recipe", recipe).value(), "~/Tovrin/Recipes/Beef & Barley slow 2.md");
  EXPECT_EQ(tovrin::staff::save_agent_file("home-chef", "recipe", "(!)\n").value(), "~/Tovrin/Recipes/New recipe.md");

  write_file(h / "Recipes" / "Pantry.md", "# Pantry\n\n- Eggs: 6\n");
  // The pantry is replaced, not numbered. A text with no heading is put under "# Pantry" and gets
  // a final line feed.
  EXPECT_EQ(tovrin::staff::save_agent_file("home-chef", "pantry", "- Eggs: out").value(), "~/Tovrin/Recipes/Pantry.md");
  EXPECT_EQ(read_file(h / "Recipes" / "Pantry.md"), "# Pantry\n\n- Eggs: out\n");
  EXPECT_EQ(read_file(h / "Recipes" / ".Pantry.md.previous"), "# Pantry\n\n- Eggs: 6\n");
  // This text has its own heading, so none is added and its leading blanks stay.
  EXPECT_TRUE(tovrin::staff::save_agent_file("home-chef", "pantry", "  # Mine\n- Milk: 2026-04-07 (tomorrow)\n"));
  EXPECT_EQ(read_file(h / "Recipes" / "Pantry.md"), "  # Mine\n- Milk: 2026-04-07\n");
  // One previous version is kept. The second save overwrote it, so the copy with six eggs is gone.
  EXPECT_EQ(read_file(h / "Recipes" / ".Pantry.md.previous"), "# Pantry\n\n- Eggs: out\n");

  struct Refusal {
    std::string id, kind, text, error;
  };
  // Kinds are case-sensitive, and the refused one is quoted back. The long text has 20,001
  // characters, one over the limit. An id with a space gets the same sentence as an unknown
  // member.
  for (const auto& r : std::vector<Refusal>{
           {"builder", "recipe", "# Soup", "Builder has no folder to save to."},
           {"baker", "pantry", "- Yeast", "Baker has no pantry file to save to."},
           {"home-chef", "Recipe", "# Soup", "Tovrin does not save Recipe blocks."},
           {"home-chef", "recipe", " \n\t", "There is nothing to save."},
           {"home-chef", "recipe", std::string(20'001, 'x'), "That is too long to save as one file."},
           {"nobody here", "recipe", "# Soup", "There is no staff member with that name."},
       }) {
    auto saved = tovrin::staff::save_agent_file(r.id, r.kind, r.text);
    ASSERT_FALSE(saved) << r.kind;
    EXPECT_EQ(saved.error(), r.error);
  }
  std::string many;
  for (int i = 0; i < 10'000; ++i) many += "é";  // 20,000 characters in 40,000 bytes
  EXPECT_TRUE(tovrin::staff::save_agent_file("home-chef", "recipe", many));

  // The clock is a local variable and set_clock was given its address, so it is taken out before
  // the variable goes away.
  tovrin::platform::set_clock(nullptr);
  // Restores the zone for later tests in the same process. If TZ was not set it is removed, since
  // an empty value would not mean the same; tzset then makes the C library read it again.
  if (old_tz)
    ::setenv("TZ", old_tz->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(StaffText, IdsAsidesAndShownPaths) {
  // Letters are lower-cased, each run of other characters becomes one dash, and dashes at the ends
  // are dropped. É is outside ASCII, so "ÉCOLE 2" loses it and gives cole-2. A name with nothing
  // usable gives an empty id, which draft_agent refuses.
  for (auto [name, id] : std::vector<std::pair<std::string, std::string>>{
           {"Garden & Lawn", "garden-lawn"}, {"Café Helper", "caf-helper"}, {"  --Home  Chef!-- ", "home-chef"},
           {"ÉCOLE 2", "cole-2"}, {"!!!", ""}})
    EXPECT_EQ(tovrin::staff::draft_id(name), id) << name;
  // An aside is removed only right after a valid date and only in a known form, along with the
  // space before it. So "(in 1 day)", an unclosed bracket, an aside after "milk" and one after
  // month 13 all stay. 4294967296 is 2 to the power 32, one more than 32 unsigned bits can hold,
  // and is not accepted as a day count.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"2026-10-03 (in +3 days)", "2026-10-03"},
           {"2026-10-03 (in 1 day)", "2026-10-03 (in 1 day)"},
           {"2026-10-03 (in 3 days", "2026-10-03 (in 3 days"},
           {"milk (in 3 days)", "milk (in 3 days)"},
           {"2026-10-03 (the big tub)", "2026-10-03 (the big tub)"},
           {"a 2026-10-03 (today), b 2026-10-01 (2 days ago) c", "a 2026-10-03, b 2026-10-01 c"},
           {"2026-13-03 (today)", "2026-13-03 (today)"},
           {"2026-10-03 (in 4294967296 days)", "2026-10-03 (in 4294967296 days)"}})
    EXPECT_EQ(tovrin::staff::strip_parenthesised(in), out) << in;
  EXPECT_EQ(tovrin::staff::tilde_path("/home/sam", "/home/sam/Tovrin/Recipes/a.md"), "~/Tovrin/Recipes/a.md");
  // "/home/sam" is also the start of "/home/samuel", so the match has to end at a slash before the
  // home part is shortened.
  EXPECT_EQ(tovrin::staff::tilde_path("/home/sam", "/home/samuel/a.md"), "/home/samuel/a.md");
}

}  // namespace
