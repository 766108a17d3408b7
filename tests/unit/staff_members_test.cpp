// Staff member files: the AGENT.md parser and its JSON form, loading every
// member, the folder test on a real household folder with links, the folder
// list check and rewrite, and the always-read files a member may use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "staff/staff_internal.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace tovrin;
using tovrin::testing::read_file;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

// Turns both outcomes into one string, so a single table can hold expected JSON and expected
// errors. The JSON leaves out the instructions and the browse flag, which is why those have a test
// of their own.
std::string parsed(const std::string& text, const std::string& id = "m") {
  auto m = staff::parse_agent_md(id, text);
  if (!m) return "error: " + m.error();
  return staff::staff_member_json(*m).dump();
}

struct ParseCase {
  const char* label;
  std::string text;
  std::string expected;
};

TEST(ParseAgentMd, TopSectionAndJsonForm) {
  // The default id "m" is part of each message, because errors name the member by id and the name
  // may not be known yet.
  const std::string first_error = "error: Staff member m: AGENT.md must start with a line of three dashes (---).";
  const std::string no_name = "error: Staff member m: AGENT.md has no name. Add a line that starts with name:.";
  // For single values the last line wins even when it is unusable: a bad colour, a wrong model
  // name or an empty name clears the good one before it. Lists add up instead, so a second folders
  // line appends. A list ends at a blank line or at a dash without a space, and entries after that
  // belong to nothing. A model needs the exact lower-case .gguf ending and no folder, with ".gguf"
  // itself just long enough. A byte-order mark is not skipped.
  const std::vector<ParseCase> cases = {
      {"blanks around the dashes", "  ---  \nname: A\n---\nHi",
       R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"byte-order mark", "\xEF\xBB\xBF---\nname: A\n---\n", first_error},
      {"text after the dashes", "--- x\nname: A\n---\n", first_error},
      {"empty", "", first_error},
      {"no closing line", "---\nname: A\n",
       "error: Staff member m: the top section of AGENT.md has no closing line of three dashes (---)."},
      {"indented name", "---\n   name: Home Chef\n---\n", R"({"id":"m","name":"Home Chef","description":"","folders":[]})"},
      {"keys are case-sensitive", "---\nName: X\n---\n", no_name},
      {"last name empty", "---\nname: A\nname:   \n---\n", no_name},
      {"quotes kept in the name", "---\nname: 'Chef'\ndescription: \"d\"\n---\n",
       R"({"id":"m","name":"'Chef'","description":"\"d\"","folders":[]})"},
      {"colour quoted and lower-cased", "---\nname: A\ncolor: '#A1B2C3'\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[],"color":"#a1b2c3"})"},
      {"unusable colour clears a usable one", "---\nname: A\ncolor: #abcdef\ncolor: red\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"short colour", "---\nname: A\ncolor: #abc\n---\n", R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"initials from the first two letters", "---\nname: A\ninitials: a b c\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[],"initials":"AB"})"},
      {"multi-byte initials", "---\nname: A\ninitials: é ü\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[],"initials":"ÉÜ"})"},
      {"empty quoted initials clear", "---\nname: A\ninitials: XY\ninitials: ''\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"model kept", "---\nname: A\nmodel: qwen.gguf\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[],"model":"qwen.gguf"})"},
      {"five-byte model", "---\nname: A\nmodel: .gguf\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[],"model":".gguf"})"},
      {"upper-case suffix", "---\nname: A\nmodel: qwen.gguf\nmodel: qwen.GGUF\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"model with a folder", "---\nname: A\nmodel: models/qwen.gguf\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"model too short", "---\nname: A\nmodel: gguf\n---\n", R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"folders opened, text after the colon ignored",
       "---\nname: A\nfolders: ~/Tovrin/Wine\n  - ~/Tovrin/Money\n- ~/Tovrin/Receipts \n---\n",
       R"({"id":"m","name":"A","description":"","folders":["~/Tovrin/Money","~/Tovrin/Receipts"]})"},
      {"a blank line ends the list", "---\nname: A\nfolders:\n\n  - ~/Tovrin/Money\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"a dash without a space closes the list", "---\nname: A\nfolders:\n-~/Tovrin/Wine\n- ~/Tovrin/Money\n---\n",
       R"({"id":"m","name":"A","description":"","folders":[]})"},
      {"a second list line appends", "---\nname: A\nfolders:\n - a\nalways_read:\n - r\nfolders:\n - b\n---\n",
       R"({"id":"m","name":"A","description":"","folders":["a","b"],"always_read":["r"]})"},
      {"every optional key", "---\r\nname: B\r\ndescription: D\r\ncolor: #010203\r\ninitials: bq\r\nmodel: m.gguf\r\n"
                             "always_read:\r\n  - ~/Tovrin/x.md\r\n---\r\n",
       R"({"id":"m","name":"B","description":"D","folders":[],"color":"#010203","initials":"BQ","model":"m.gguf","always_read":["~/Tovrin/x.md"]})"},
  };
  // The dumped text is compared, so key order counts too, and optional keys must be absent rather
  // than null when unset.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.label;
}

TEST(ParseAgentMd, InstructionsAndBrowse) {
  // CRLF becomes LF, and blank space is trimmed from the ends of the instructions only: the two
  // blanks after "Line one" are inside the text and stay.
  auto crlf = staff::parse_agent_md("m", "---\r\nname: A\r\nbrowse: TRUE\r\n---\r\n\r\nLine one  \r\nLine two\r\n\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->instructions, "Line one  \nLine two");
  EXPECT_TRUE(crlf->browse);
  auto yes = staff::parse_agent_md("m", "---\nname: A\nbrowse: yes\n---\nx");
  ASSERT_TRUE(yes);
  // Only the word true, in any letter case, turns browse on. "yes" is not an error; it just leaves
  // it off.
  EXPECT_FALSE(yes->browse);
  EXPECT_EQ(yes->instructions, "x");
}

TEST(StaffIds, TheIdRule) {
  TempHome home;
  // Nothing has been created for this member, so the function builds the path from the id and does
  // not need the file to exist.
  EXPECT_EQ(staff::agent_md_path("home-chef_2").value(), home.household() / "Agents" / "home-chef_2" / "AGENT.md");
  // The id becomes a folder name, so blanks, slashes, bytes outside ASCII, an empty id and
  // anything over 128 characters are refused, all with the same sentence.
  for (std::string bad : {std::string("Home Chef"), std::string(129, 'a'), std::string(""), std::string("a/b"),
                          std::string("caf\xC3\xA9")}) {
    auto r = staff::agent_md_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "There is no staff member with that name.");
  }
  EXPECT_TRUE(staff::agent_md_path(std::string(128, 'a')));
}

void write_member(const TempHome& home, const std::string& id, const std::string& text) {
  write_file(home.household() / "Agents" / id / "AGENT.md", text);
}

// The loader skips what it cannot use, without reporting it, while read_agent_md on the same ids
// returns the reason. The test sets up both sides with one set of files.
TEST(LoadStaffMembers, SortedByNameBytesBrokenAndHugeFilesHidden) {
  TempHome home;
  // No members have been written yet, and that gives an empty list rather than an error.
  EXPECT_TRUE(staff::load_staff_members().empty());
  // Lower-case on purpose: names are ordered by their bytes, where capitals come before small
  // letters, so "alpha" ends up after "Linked".
  write_member(home, "zed", "---\nname: alpha\n---\n");
  write_member(home, "one", "---\nname: Beta Two\n---\n");
  write_member(home, "broken", "---\nname: Zulu\n");
  write_member(home, "no-name", "---\ndescription: x\n---\n");
  fs::create_directories(home.household() / "Agents" / "empty");
  // The file inside is valid, but the folder name has a space and breaks the id rule, so the
  // member stays hidden. loose.md is not in a folder of its own and is not a member either.
  fs::create_directories(home.household() / "Agents" / "Bad Id");
  write_file(home.household() / "Agents" / "Bad Id" / "AGENT.md", "---\nname: Hidden\n---\n");
  write_file(home.household() / "Agents" / "loose.md", "---\nname: Loose\n---\n");
  write_member(home, "real", "---\nname: Linked\n---\n");
  // A linked member folder counts as a member under the link's own name, so the same file is
  // loaded twice with different ids.
  fs::create_directory_symlink(home.household() / "Agents" / "real", home.household() / "Agents" / "link");
  // Far larger than any member's file: refused, not read whole.
  write_member(home, "huge", "---\nname: Huge\n---\n");
  fs::path huge = home.household() / "Agents" / "huge" / "AGENT.md";
  // Grows the file to 1 GiB, far over the 4 MB limit. Its top section is still valid, so size is
  // the only reason for refusing it.
  fs::resize_file(huge, std::uintmax_t{1} << 30);

  std::vector<std::string> seen;
  for (const auto& m : staff::load_staff_members()) seen.push_back(m.name + "/" + m.id);
  // The range covers positions 1 and 2 only. Sorting everything would hide a wrong order from the
  // loader, which is what is being tested.
  std::sort(seen.begin() + 1, seen.begin() + 3);  // the two "Linked" keep folder order, which varies
  EXPECT_EQ(seen, (std::vector<std::string>{"Beta Two/one", "Linked/link", "Linked/real", "alpha/zed"}));

  auto broken = staff::read_agent_md("broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Staff member broken: the top section of AGENT.md has no closing line of three dashes (---).");
  EXPECT_EQ(staff::read_agent_md("huge").error(),
            "cannot read " + huge.string() + ": larger than the 4 MB Tovrin reads from a staff member's file");
  // The folder exists but holds no AGENT.md, so the system's own error comes through along with
  // the path.
  auto missing = staff::read_agent_md("empty");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot read " + (home.household() / "Agents" / "empty" / "AGENT.md").string() +
                                 ": No such file or directory (os error 2)");
}

// Needs a file system that tells letter case apart, because Beta, BETA and beta are used here as
// three different names. Out is a link that leads outside the household.
TEST(FolderTest, RealHouseholdFolderWithLinks) {
  TempHome home;
  fs::create_directories(home.household() / "Recipes");
  fs::create_directories(home.household() / "Beta" / "Reports");
  fs::create_directories(home.household() / "BETA");
  fs::create_directories(home.path() / "Documents");
  fs::create_directory_symlink(home.path() / "Documents", home.household() / "Out");
  struct Case {
    std::string entry;
    bool passes;
  };
  // A folder passes if it lies below ~/Tovrin after links are followed, and it need not exist:
  // Wine passes. The household folder itself does not. A "." step is harmless, but an empty step
  // between two slashes is refused. Out/Sub fails although Sub does not exist, because Out already
  // leads to Documents. Beta and BETA are refused, while beta passes as long as nothing stands
  // there under that name.
  const std::vector<Case> cases = {
      {"~/Tovrin", false},
      {"~/Tovrin/", false},
      {"~/Tovrin/./Recipes", true},
      {"~/Tovrin/Recipes/../Beta", false},
      {"~/Tovrin//Recipes", false},
      {"~/Tovrin/Beta/Reports", false},
      {"~/Tovrin/Wine", true},
      {"~/Tovrin/Out", false},
      {"~/Tovrin/Out/Sub", false},
      {"~/Tovrin/BETA", false},
      {"~/Tovrin/beta", true},
      {"~/Documents", false},
      {"/tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(staff::resolve_staff_folder(home.path(), c.entry), c.passes) << c.entry;

  // Once "beta" resolves into Beta, it is refused too.
  fs::create_directory_symlink(home.household() / "Beta", home.household() / "beta");
  // The entry's text has not changed, just what it leads to. is_household_subfolder looks at the
  // text alone and still says yes, so it cannot replace resolve_staff_folder where links matter.
  EXPECT_FALSE(staff::resolve_staff_folder(home.path(), "~/Tovrin/beta"));
  EXPECT_TRUE(staff::is_household_subfolder("~/Tovrin/beta"));

  // Refused entries are dropped, while order and duplicates are kept. Wine was not created in this
  // test and is still returned, so callers must be ready for a path that is not on disk.
  EXPECT_EQ(staff::existing_staff_folders({"~/Tovrin/Wine", "~/Documents", "~/Tovrin/Wine", "~/Tovrin/Beta"}),
            (std::vector<fs::path>{home.household() / "Wine", home.household() / "Wine"}));
}

TEST(CheckStaffFolder, TrimsDedupesAndRefuses) {
  TempHome home;
  // Each entry is trimmed and loses its final slashes before anything else, so " / " turns into
  // nothing and is dropped like the empty one. Duplicates are compared after that, which makes the
  // first and fourth entries one folder.
  auto kept = staff::check_staff_folder({"  ~/Tovrin/Wine/ ", "", " / ", "~/Tovrin/Wine", "~/Tovrin/Money//"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<std::string>{"~/Tovrin/Wine", "~/Tovrin/Money"}));
  // One bad entry fails the whole list, and the usable Wine is not returned. The message names the
  // first bad entry in its trimmed form.
  auto refused = staff::check_staff_folder({"~/Tovrin/Wine", " ~/Documents ", "~/Tovrin/Beta"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A folder must be inside your Tovrin folder. ~/Documents is not.");
}

// The rewrite works on text alone, with no household on disk: it takes the old file and the new
// entries and returns the new file.
TEST(RewriteFolders, BeforeAndAfter) {
  struct Case {
    const char* label;
    std::string before;
    std::vector<std::string> entries;
    std::string after;
  };
  // A block is the folders line with its dash lines, including a bare "-". The first block's place
  // takes the new list and any later block disappears. Without a block, the list goes just above
  // the closing dashes. A blank line ends a block and is not part of it, so removing the block in
  // the last case leaves the two blank lines around it side by side. Text below the closing dashes
  // keeps its content, and line endings become LF.
  const std::vector<Case> cases = {
      {"two blocks become one where the first stood",
       "---\nname: A\nfolders:\n  - ~/Tovrin/Old\n  -\ncolor: #000000\nfolders: x\n - ~/Tovrin/Old2\n---\nBody\n",
       {"~/Tovrin/New", "~/Tovrin/Two"},
       "---\nname: A\nfolders:\n  - ~/Tovrin/New\n  - ~/Tovrin/Two\ncolor: #000000\n---\nBody\n"},
      {"no block: before the closing line, CRLF made LF, no final line feed kept",
       "---\r\nname: A\r\n\r\n---\r\nBody",
       {"~/Tovrin/New"},
       "---\nname: A\n\nfolders:\n  - ~/Tovrin/New\n---\nBody"},
      {"an empty list removes the block and keeps blank lines",
       "---\nname: A\n\nfolders:\n  - ~/Tovrin/Old\n\ndescription: d\n---\n\nBody\n\n",
       {},
       "---\nname: A\n\n\ndescription: d\n---\n\nBody\n\n"},
  };
  for (const auto& c : cases) {
    auto r = staff::rewrite_folders("m", c.before, c.entries);
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(*r, c.after) << c.label;
  }
  // Both malformed forms fail with the parser's wording, even for an empty list that would have
  // had nothing to add.
  EXPECT_EQ(staff::rewrite_folders("m", "name: A\n---\n", {}).error(),
            "Staff member m: AGENT.md must start with a line of three dashes (---).");
  EXPECT_EQ(staff::rewrite_folders("m", "---\nname: A\n", {}).error(),
            "Staff member m: the top section of AGENT.md has no closing line of three dashes (---).");
}

// An always_read entry gives no access by itself. It counts only while it lies inside a folder the
// member has and that folder passes the folder test.
TEST(StaffFolderPaths, PantryOnlyWhileItsFolderIsGranted) {
  TempHome home;
  fs::create_directories(home.path() / "Documents");
  fs::create_directories(home.household() / "Recipes");
  fs::create_directory_symlink(home.path() / "Documents", home.household() / "Recipes" / "Out");
  staff::StaffMember m;
  m.always_read = {"~/Tovrin/Recipes/Pantry.md", "~/Tovrin/Wine/List.md", "~/Tovrin/Recipes/Out/secret.md",
                   "~/Documents/x.md", "~/Tovrin/RecipesX/y.md"};
  EXPECT_TRUE(staff::staff_folder_paths(m, home.path()).empty());
  // Of the five entries only Pantry.md is left. List.md is in a folder not granted, and secret.md
  // is reached through a link out of the household. ~/Documents is listed but fails the folder
  // test, and RecipesX merely begins with the same letters as Recipes.
  m.folders = {"~/Tovrin/Recipes", "~/Documents"};
  EXPECT_EQ(staff::staff_folder_paths(m, home.path()),
            (std::vector<fs::path>{home.household() / "Recipes" / "Pantry.md"}));
  // Changing the grant swaps the result: Pantry.md drops out and List.md comes in. Neither file
  // was created in this test, so a returned path may not exist yet.
  m.folders = {"~/Tovrin/Wine"};
  EXPECT_EQ(staff::staff_folder_paths(m, home.path()), (std::vector<fs::path>{home.household() / "Wine" / "List.md"}));
}

}  // namespace
