// The memory files: the line analysis, the listing of places, appending and
// removing lines, link refusal and making (and upgrading) memory.md.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "memory/memory_internal.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using memory::MemoryPlace;
using testing::read_file;
using testing::TempHome;
using testing::write_file;
using Words = std::vector<std::string>;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // An empty value means the variable is unset for the lifetime of the object. The old value is
  // copied into a string first, because the pointer from getenv may no longer be valid after
  // setenv.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  // A variable that did not exist before is removed again, not left as an empty string. Nested
  // objects for the same name work because the inner one is destroyed first.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// One input line with the expected result of each of the six analysis functions.
struct LineCase {
  std::string line;
  std::string body;
  // In the order of the line, and with negating words such as "never" still among them.
  Words words;
  bool negation;
  // Sorted and without the negating words, so that a statement and its denial can give the same
  // list.
  Words keys;
  bool health;
  // Differs from the line only where a full date stamp directly follows a single bullet.
  std::string without_stamp;
};

TEST(MemoryLines, AnalysisOfOneLine) {
  // Plural endings are cut ("gutters" becomes "gutter"), and an apostrophe, straight or curly,
  // ends a word, so "can't" leaves "can". Capital ASCII letters become small, while the Ö stays as
  // it is. The body starts after a closing bracket even when the bracket holds no date, as with
  // "[the plumber]", but only a well-formed date is removed as a stamp: "[2026-1-02]" stays.
  const std::vector<LineCase> cases = {
      {"- [2026-10-01] The cat is allergic to fish", "The cat is allergic to fish", {"cat", "allergic", "fish"}, false,
       {"allergic", "cat", "fish"}, true, "- The cat is allergic to fish"},
      {"- [2026-10-12] The cat is not allergic to fish", "The cat is not allergic to fish", {"cat", "allergic", "fish"},
       true, {"allergic", "cat", "fish"}, true, "- The cat is not allergic to fish"},
      {"We don't have a dog", "We don't have a dog", {"don", "dog"}, true, {"dog", "don"}, false, "We don't have a dog"},
      {"We have a dog", "We have a dog", {"dog"}, false, {"dog"}, false, "We have a dog"},
      {"We can park here", "We can park here", {"can", "park", "here"}, false, {"can", "here", "park"}, false,
       "We can park here"},
      {"We can't park here", "We can't park here", {"can", "park", "here"}, true, {"can", "here", "park"}, false,
       "We can't park here"},
      {"The cats are out", "The cats are out", {"cat"}, false, {"cat"}, false, "The cats are out"},
      {"The cat is not out", "The cat is not out", {"cat"}, true, {"cat"}, false, "The cat is not out"},
      {"- call [the plumber] about the gutters", "about the gutters", {"about", "gutter"}, false, {"about", "gutter"},
       false, "- call [the plumber] about the gutters"},
      {"It isn\u2019t raining", "It isn\u2019t raining", {"isn", "raining"}, true, {"isn", "raining"}, false,
       "It isn\u2019t raining"},
      {"Ours is the Ölfarbe", "Ours is the Ölfarbe", {"Ölfarbe"}, false, {"Ölfarbe"}, false, "Ours is the Ölfarbe"},
      {"* [2026-03-14]   Never without the EpiPen", "Never without the EpiPen", {"never", "without", "epipen"}, true,
       {"epipen"}, true, "* Never without the EpiPen"},
      {"- - [2026-01-01] nested", "nested", {"nested"}, false, {"nested"}, false, "- - [2026-01-01] nested"},
      {"- [2026-01-02]", "", {}, false, {}, false, "- [2026-01-02]"},
      {"- [2026-1-02] short stamp", "short stamp", {"short", "stamp"}, false, {"short", "stamp"}, false,
       "- [2026-1-02] short stamp"},
  };
  for (const auto& c : cases) {
    // Adds the input line to a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(memory::memory_line_body(c.line), c.body);
    EXPECT_EQ(memory::memory_line_words(c.line), c.words);
    EXPECT_EQ(memory::mentions_negation(c.line), c.negation);
    EXPECT_EQ(memory::line_key_words(c.line), c.keys);
    EXPECT_EQ(memory::mentions_health(c.line), c.health);
    EXPECT_EQ(memory::parse_note_line(c.line), c.without_stamp);
  }
}

// Two lines conflict when they have the same key words, at least one of them, and exactly one of
// the lines is a negation.
TEST(MemoryLines, Conflicts) {
  struct Pair {
    std::string a, b;
    bool conflict;
  };
  // "can't" reduces to "can", which the positive line has too, so those two match. "don't" leaves
  // an extra "don", so the key words {dog} and {dog, don} differ and the dog lines are not seen as
  // a conflict. The first two pairs are the same lines swapped, to show that the order does not
  // matter.
  const std::vector<Pair> pairs = {
      {"- [2026-10-01] The cat is allergic to fish", "- [2026-10-12] The cat is not allergic to fish", true},
      {"- [2026-10-12] The cat is not allergic to fish", "- [2026-10-01] The cat is allergic to fish", true},
      {"We can park here", "We can't park here", true},
      {"We have a dog", "We don't have a dog", false},
      {"The cats are out", "The cat is not out", true},
      {"The cat is allergic to fish", "The cat is allergic to fish", false},
      {"It is on", "It is not on", false},  // stop words only: no key words
      {"The cat is allergic to fish", "The dog is not allergic to fish", false},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.a + " / " + p.b);
    EXPECT_EQ(memory::lines_conflict(p.a, p.b), p.conflict);
  }
}

// Headings, rules, empty bullets, the starter sentences and the setup placeholders are not memory
// lines. What counts is returned trimmed.
TEST(MemoryLines, WhichLinesCount) {
  // The text mixes both kinds of line end, indents a heading, puts a no-break space and an
  // ideographic space around a plain line, and ends without a newline.
  std::string text =
      "# Tovrin memory\r\n\r\n"
      "Things you asked Tovrin to remember. Tovrin looks these up when a question is about them.\n"
      "Written by Tovrin's first-run setup on a day\n"
      "---\n* \n- (nothing picked yet)\n- (not described yet)\n  ## People\n"
      "  - [2026-01-02] x  \r\n"
      "\u00a0plain line\u3000\n"
      "- [2026-01-03] last";
  EXPECT_EQ(memory::memory_lines(text), (Words{"- [2026-01-02] x", "plain line", "- [2026-01-03] last"}));
  EXPECT_EQ(memory::split_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  // Only one carriage return belongs to the line end, so a second one stays in the text. Empty
  // lines in the middle are kept, while a final newline adds no empty line after it.
  EXPECT_EQ(memory::split_lines("a\r\r\n\nb"), (std::vector<std::string_view>{"a\r", "", "b"}));
}

class MemoryFiles : public ::testing::Test {
 protected:
  TempHome home;
  // Clears the variable for each test, so that the default folder inside the temporary home is
  // used whatever the caller's environment holds.
  ScopedEnv no_moved_folder{"TOVRIN_MEMORY_DIR", std::nullopt};
  // The path in the default folder. It does not follow TOVRIN_MEMORY_DIR, so a test can also use
  // it to show that nothing was written there.
  fs::path memory_md() const { return home.household() / "Memory" / "memory.md"; }
};

// A place resolves to a pair: the real path, then the name shown to people, relative to the
// household folder.
TEST_F(MemoryFiles, PlacesAndListing) {
  EXPECT_EQ(memory::place_file(MemoryPlace::house())->second, "HOUSE.md");
  EXPECT_EQ(memory::place_file(MemoryPlace::in_folder("Garden"))->first, home.household() / "Garden" / "NOTES.md");
  EXPECT_EQ(memory::place_file(MemoryPlace::in_folder("Property/Insurance"))->second, "Property/Insurance/NOTES.md");
  auto outside = memory::place_file(MemoryPlace::in_folder("../x"));
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("path must stay inside ~/Tovrin: ")) << outside.error();

  auto listed = memory::list_memory_files();
  ASSERT_EQ(listed.size(), 1u);  // HOUSE.md even when missing
  EXPECT_EQ(listed[0].first, MemoryPlace::house());

  // This file is the setup place, listed under the key SETUP. No memory.md exists here, so that
  // place is absent from the list.
  write_file(home.household() / "Memory" / "household.md", "x\n");
  write_file(home.household() / "Wine" / "NOTES.md", "x\n");
  write_file(home.household() / "Recipes" / "real.md", "x\n");
  fs::create_symlink(home.household() / "Recipes" / "real.md", home.household() / "Recipes" / "NOTES.md");
  fs::create_directories(home.household() / "Garden" / "NOTES.md");  // a folder is no file
  listed = memory::list_memory_files();
  std::vector<std::string> keys;
  for (const auto& [place, path] : listed) keys.push_back(memory::place_key(place));
  // Wine was made before Recipes but is listed after it, so folders come in name order, behind the
  // fixed places. Garden is left out because its NOTES.md is a folder.
  EXPECT_EQ(keys, (Words{"HOUSE", "SETUP", "Recipes", "Wine"}));

  // A linked NOTES.md is listed but never written or shortened.
  auto linked = home.household() / "Recipes" / "NOTES.md";
  EXPECT_EQ(memory::write_memory_text(linked, "- y").error(), "NOTES.md is a link, so the app does not write or delete it");
  EXPECT_EQ(memory::remove_memory_lines(linked, "x").error(), "NOTES.md is a link, so the app does not write or delete it");
  // The refusals must leave the target of the link as it was, not just the link.
  EXPECT_EQ(read_file(home.household() / "Recipes" / "real.md"), "x\n");
}

TEST_F(MemoryFiles, MovedFolderKeepsDisplayNames) {
  auto moved = home.path() / "elsewhere";
  // Replaces the unset state from the fixture until the end of the test; it is destroyed before
  // the fixture's own guard restores the original value.
  ScopedEnv env("TOVRIN_MEMORY_DIR", moved.string());
  EXPECT_EQ(*memory::memory_folder(), moved);
  auto file = memory::place_file(MemoryPlace::setup());
  EXPECT_EQ(file->first, moved / "household.md");
  // The real file is in the moved folder, but the shown name still starts with Memory/.
  EXPECT_EQ(file->second, "Memory/household.md");
  EXPECT_EQ(memory::place_file(MemoryPlace::memory())->second, "Memory/memory.md");
}

// The fixed places are plain strings in JSON and a folder is an object with the single key Folder.
// A bare folder name or an additional key is refused, not guessed at.
TEST_F(MemoryFiles, PlaceJson) {
  for (auto place : {MemoryPlace::house(), MemoryPlace::memory(), MemoryPlace::setup(), MemoryPlace::in_folder("Wine")})
    EXPECT_EQ(*memory::place_from_json(memory::to_json(place)), place);
  EXPECT_EQ(memory::to_json(MemoryPlace::in_folder("Wine")).dump(), R"({"Folder":"Wine"})");
  EXPECT_FALSE(memory::place_from_json("Garden"));
  EXPECT_FALSE(memory::place_from_json(Json::parse(R"({"Folder":"Wine","x":1})")));
}

TEST_F(MemoryFiles, AppendRemoveAndLookUp) {
  auto file = home.household() / "Garden" / "NOTES.md";
  ASSERT_TRUE(memory::write_memory_text(file, "- [2026-01-01] one"));  // makes the folder
  EXPECT_EQ(read_file(file), "- [2026-01-01] one\n");
  // Mixed on purpose: Windows line ends, the same line twice, and no newline at the end.
  write_file(file, "a\r\nsame\r\nb\r\nsame");
  ASSERT_TRUE(memory::write_memory_text(file, "c"));
  // A newline is put in before the new line, or the text would run together as "samec". The
  // existing line ends are not touched by an append.
  EXPECT_EQ(read_file(file), "a\r\nsame\r\nb\r\nsame\nc\n");
  // Lines are compared whole after trimming, so "  same " matches and the fragment "sam" does not.
  // A missing file simply has no such line.
  EXPECT_TRUE(memory::file_has_line(file, "  same "));
  EXPECT_FALSE(memory::file_has_line(file, "sam"));
  EXPECT_FALSE(memory::file_has_line(home.household() / "missing.md", "a"));

  ASSERT_TRUE(memory::remove_memory_lines(file, " same"));
  // Only the first match is removed. Unlike an append, a removal writes the whole file again with
  // plain newlines.
  EXPECT_EQ(read_file(file), "a\nb\nsame\nc\n");
  // Removing a line that is not there counts as success and changes nothing, so a line somebody
  // already deleted by hand causes no error.
  ASSERT_TRUE(memory::remove_memory_lines(file, "not there"));
  EXPECT_EQ(read_file(file), "a\nb\nsame\nc\n");

  // A missing file is an error, in contrast to a missing line, and the message starts with the
  // path.
  auto missing = memory::remove_memory_lines(home.household() / "none.md", "a");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((home.household() / "none.md").string() + ": ")) << missing.error();

  // A parent that is a file: the folder cannot be made and nothing is written.
  write_file(home.household() / "blocker", "x");
  auto blocked = memory::write_memory_text(home.household() / "blocker" / "NOTES.md", "x");
  ASSERT_FALSE(blocked);
  // The message names the parent, because making the folder is the step that failed.
  EXPECT_TRUE(blocked.error().starts_with((home.household() / "blocker").string() + ": ")) << blocked.error();
  // A folder in the file's place cannot be read, so nothing is appended.
  fs::create_directories(home.household() / "dir.md");
  EXPECT_FALSE(memory::write_memory_text(home.household() / "dir.md", "x"));
}

// The starter text is written only when there is no file. A file with other content is left alone
// on later calls.
TEST_F(MemoryFiles, EnsureMakesTheStarterFile) {
  ASSERT_TRUE(memory::ensure_memory_file());
  const std::string starter =
      "# Tovrin memory\n\nThings you asked Tovrin to remember. Tovrin looks these up when a question is about them.\n\n";
  EXPECT_EQ(read_file(memory_md()), starter);
  write_file(memory_md(), "mine\n");
  ASSERT_TRUE(memory::ensure_memory_file());
  EXPECT_EQ(read_file(memory_md()), "mine\n");
}

TEST_F(MemoryFiles, EnsureUpgradesAnOldStarterLineOnly) {
  // The old starter sentence sits between two facts and ends in two spaces, and the last line has
  // no newline. All of this could be damaged if the file were rebuilt from its trimmed lines.
  const std::string old_text =
      "# Tovrin memory\r\n\r\n- [2026-01-01] first\r\n"
      "Things you asked Tovrin to remember. Edit freely; every plain chat can see this file.  \r\n"
      "- [2026-01-02] second";
  write_file(memory_md(), old_text);
  ASSERT_TRUE(memory::ensure_memory_file());
  // Only the sentence changes, and its trailing spaces go. The Windows line ends, the facts and
  // the missing final newline stay.
  EXPECT_EQ(read_file(memory_md()),
            "# Tovrin memory\r\n\r\n- [2026-01-01] first\r\n"
            "Things you asked Tovrin to remember. Tovrin looks these up when a question is about them.\r\n"
            "- [2026-01-02] second");
  // The old text is kept as a version.
  bool kept = false;
  // With the error code, a missing history folder gives an empty walk instead of an exception, and
  // the test then fails at its own check.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(home.app_data() / "history", ec))
    if (entry.is_regular_file() && read_file(entry.path()) == old_text) kept = true;
  EXPECT_TRUE(kept);
}

// A folder chosen through the variable is not upgraded: even a known old starter sentence stays.
// No second memory.md appears in the default place either.
TEST_F(MemoryFiles, NoUpgradeInAMovedFolder) {
  auto moved = home.path() / "moved";
  ScopedEnv env("TOVRIN_MEMORY_DIR", moved.string());
  const std::string old_text = "Things you asked Tovrin to remember. Chats without a staff member look things up here.\n";
  write_file(moved / "memory.md", old_text);
  ASSERT_TRUE(memory::ensure_memory_file());
  EXPECT_EQ(read_file(moved / "memory.md"), old_text);
  EXPECT_FALSE(fs::exists(memory_md()));
}

TEST_F(MemoryFiles, EnsureFailsWhenTheFolderCannotBeMade) {
  // With a plain file in its place, the household folder cannot hold a Memory folder, so creating
  // it must fail.
  write_file(home.household(), "a plain file where the household folder goes");
  auto made = memory::ensure_memory_file();
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().empty());
}

// Works on one line together with its line end: a known old sentence is swapped while the "\r\n"
// behind it is kept, and other text comes back unchanged.
TEST(MemoryStarter, UpgradeOfOnePiece) {
  EXPECT_EQ(memory::upgrade_starter_line(
                "Things you asked Tovrin to remember. You can edit this file. Any chat without a staff member can use it.\r\n"),
            std::string(memory::STARTER_LINE) + "\r\n");
  EXPECT_EQ(memory::upgrade_starter_line("- something\n"), "- something\n");
}

}  // namespace
}  // namespace tovrin
