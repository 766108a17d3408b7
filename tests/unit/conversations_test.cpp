// The conversation store on real files in a temporary HOME: the file format,
// ids, listing with quarantine, restore, rename, delete and the search.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <latch>
#include <regex>
#include <set>
#include <thread>

#include "conversations/conversations.h"
#include "conversations/conversations_index.h"
#include "conversations/conversations.h"
#include "platform/clock.h"
#include "support/app_process.h"
#include "support/mount_namespace.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

using testing::TestClock;

// Every test gets its own temporary HOME and a clock that moves only when the test moves it, so
// time stamps, generated ids and the newest-first order can be stated exactly.
class Conversations : public ::testing::Test {
 protected:
  // The platform keeps a pointer to the fixture's clock rather than a clock of its own, so a test
  // changes the store's time by writing to clock.now.
  void SetUp() override { platform::set_clock(&clock); }
  // TearDown runs before the fixture's members are destroyed, so the pointer is taken back while
  // the clock still exists.
  void TearDown() override { platform::set_clock(nullptr); }
  fs::path chats() const { return home.app_data() / "chats"; }
  // For tests that open a further TempHome inside their body: while that one lives the store works
  // in it, and chats() would still name the fixture's folder.
  static fs::path chats_of(const TempHome& h) { return h.app_data() / "chats"; }
  // Ids come in the order of the listing, newest first. Calling this is not a pure read: the scan
  // also moves damaged chat files aside and updates the index.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    // The rows are held in a variable because looping straight over value() of a temporary result
    // would leave the loop with a destroyed object before C++23.
    auto rows = chat::scan_conversations().value();
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
  }
  // Steps the clock by one millisecond before saving, so later saves get later stamps and list
  // first: the first call in a test saves at 1'700'000'000'001, the second at ...002. Tests that
  // need the exact starting time call chat::save_conversation directly.
  chat::ConversationRow save(const std::string& id, const std::string& title, Json messages) {
    clock.now += 1;
    return chat::save_conversation(id, title, std::nullopt, std::move(messages)).value();
  }
  // Braced pairs that start with a string become a JSON object, so this gives {"role": ...,
  // "content": ...} and not an array of arrays.
  static Json say(const std::string& role, const std::string& content) {
    return Json{{"role", role}, {"content", content}};
  }
  TempHome home;
  TestClock clock{1'700'000'000'000};
};

// Saves without the helper, so the clock still stands at its start and the stamp in the file is a
// known number.
TEST_F(Conversations, WritesTheFileFormatByteForByte) {
  Json messages = Json::array({Json{{"role", "user"}, {"content", "Hi"}, {"attachments", Json::array()}}});
  auto row = chat::save_conversation("ABC-123", "Shopping", std::string("chef"), messages).value();
  EXPECT_EQ(row.updated_ms, 1'700'000'000'000u);
  // The outer members stand in a fixed order while those of a message are sorted by name: role,
  // content, attachments went in, and attachments, content, role come out. The indent is two
  // spaces and no newline follows the last brace.
  EXPECT_EQ(read_file(chats() / "ABC-123.json"),
            "{\n"
            "  \"id\": \"ABC-123\",\n"
            "  \"title\": \"Shopping\",\n"
            "  \"agent_id\": \"chef\",\n"
            "  \"updated_ms\": 1700000000000,\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"attachments\": [],\n"
            "      \"content\": \"Hi\",\n"
            "      \"role\": \"user\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The mask leaves only the permission bits, and 0600 means that the owner alone can read or
  // write a chat.
  EXPECT_EQ(testing::mode_of(chats() / "ABC-123.json") & 0777, 0600u);
  auto loaded = chat::read_conversation_file("ABC-123").value();
  EXPECT_EQ(loaded.row.agent_id, "chef");
  // Both sides are parsed into nlohmann::json, which sorts object members by name, so the member
  // order changed by the file does not count as a difference.
  EXPECT_EQ(nlohmann::json::parse(loaded.messages.dump()), nlohmann::json::parse(messages.dump()));
}

TEST_F(Conversations, RefusesBadIdsBeforeTouchingFiles) {
  // One id for each way to fail: an underscore, a path that climbs out of the folder, a dot,
  // nothing at all, a letter beyond ASCII and a space. Letters, digits and the hyphen of "ABC-123"
  // pass.
  for (const char* id : {"abc_1", "../x", "a.b", "", "caf\xc3\xa9", "a b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(chat::conversation_path(id).error(), "invalid conversation id");
    // The id parameter is optional, and only nullopt asks for a new id. An empty string is an id
    // that was given, so it is refused like the others.
    EXPECT_EQ(chat::save_conversation(std::string(id), "t", std::nullopt, Json::array()).error(), "invalid conversation id");
    // There is no chats folder in this test, so a delete that got as far as the disk would answer
    // "No such file or directory (os error 2)". The id error shows that the check comes first.
    EXPECT_EQ(chat::delete_conversation(id).error(), "invalid conversation id");
  }
  EXPECT_TRUE(chat::conversation_path("ABC-123").has_value());
}

TEST_F(Conversations, NewIdsHaveTheirFormAndNeverReplaceAnother) {
  // The clock does not move between these two saves, so both ids start with the same 1700000000000
  // and only the four hex digits can tell them apart.
  auto first = chat::save_conversation(std::nullopt, "one", std::nullopt, Json::array()).value();
  auto second = chat::save_conversation(std::nullopt, "two", std::nullopt, Json::array()).value();
  EXPECT_TRUE(std::regex_match(first.id, std::regex("1700000000000-[0-9a-f]{4}"))) << first.id;
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(listed_ids().size(), 2u);
  // A generated id must pass the same check as one handed in, or the chat could not be loaded
  // again by its id.
  EXPECT_TRUE(chat::conversation_path(first.id).has_value());
}

TEST_F(Conversations, CutsTitlesByCharacters) {
  std::string hundred(100, 'x');
  EXPECT_EQ(save("a", hundred, Json::array()).title, std::string(80, 'x'));
  std::string emoji;
  // Each emoji is four bytes in UTF-8, so the title is 80 characters but 320 bytes. It is kept
  // whole, which shows that the limit of 80 counts characters and no character is split.
  for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(save("b", emoji, Json::array()).title, emoji);
  // A title of blanks is stored as it is, neither trimmed nor replaced by a default.
  EXPECT_EQ(save("c", "   ", Json::array()).title, "   ");
}

TEST_F(Conversations, ListsOnlyJsonFilesAndMovesDamagedOnesAsideOnListing) {
  save("good", "Good", Json::array());
  // The suffix is matched with its case. An object without members does not load as a chat, so if
  // notes.JSON were taken for one the listing would move it away; the test later expects it still
  // in place.
  write_file(chats() / "notes.JSON", "{}");
  write_file(chats() / ".json", "{}");
  // Four kinds of damage: text cut short, a required member missing, a member repeated inside a
  // message, and a title that is not a string. All but the first are well-formed enough to be
  // missed by a loose reader.
  write_file(chats() / "x.json", "{");
  write_file(chats() / "nomsg.json", R"({"id":"nomsg","title":"t","updated_ms":1})");
  write_file(chats() / "twice.json", R"({"id":"twice","title":"t","updated_ms":1,"messages":[{"role":"a","role":"b"}]})");
  write_file(chats() / "typed.json", R"({"id":"typed","title":["t"],"updated_ms":1,"messages":[]})");
  // Load and search leave damaged files where they are.
  EXPECT_FALSE(chat::read_conversation_file("x").has_value());
  EXPECT_TRUE(chat::search_conversation_files("{").value().hits.empty());
  EXPECT_TRUE(fs::exists(chats() / "x.json"));
  auto missing = chat::read_conversation_file("nomsg");
  ASSERT_FALSE(missing.has_value());
  // Columns count from 1. The text is 41 characters long, so column 42 is the place just past its
  // closing brace, where the missing member is noticed.
  EXPECT_EQ(missing.error(), "missing field `messages` at line 1 column 42");

  // This is the first listing in the test, and it is what moves the four damaged files.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"good"});
  EXPECT_FALSE(fs::exists(chats() / "x.json"));
  EXPECT_FALSE(fs::exists(chats() / "nomsg.json"));
  EXPECT_FALSE(fs::exists(chats() / "twice.json"));
  EXPECT_FALSE(fs::exists(chats() / "typed.json"));
  int moved = 0;
  for (const auto& entry : fs::directory_iterator(chats())) {
    // Only the start of the new name is compared, since what follows "corrupt-" is not fixed.
    moved += entry.path().filename().string().starts_with("x.json.corrupt-");
  }
  EXPECT_EQ(moved, 1);
  EXPECT_TRUE(fs::exists(chats() / "notes.JSON"));
  // A second listing must neither pick up the files set aside nor move anything more.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"good"});
}

// Listing reads rows without building the messages; it keeps exactly the
// files that load, with the same title, whatever the file's form.
TEST_F(Conversations, ListingKeepsWhatLoadingReads) {
  // Ends right after the "messages" key, so a case adds the value and the closing brace itself.
  const std::string head = R"({"id":"c","title":"T","updated_ms":5,"messages":)";
  // No case says whether it should load: the loader's answer is the measure, and the listing has
  // to agree with it. The cases aim at what a reader that skips over the messages could judge
  // differently, such as escaped keys, surrogates, number forms, nesting depth and text after the
  // end.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"store form", chat::write_conversation_file({{"c", "T", "chef", 5}, Json::array({say("user", "hi")})})},
      {"escaped title", R"({"id":"c","title":"\"Tax\" caf\u00e9 \ud83d\ude00","updated_ms":5,"messages":[]})"},
      {"escaped key repeating id", R"({"id":"c","\u0069d":"d","title":"T","updated_ms":5,"messages":[]})"},
      {"escaped key of its own", R"({"id":"c","title":"T","updated_ms":5,"messages":[],"\u0078":1})"},
      {"repeat in a message", head + R"([{"role":"a","role":"b"}]})"},
      {"same key in two messages", head + R"([{"role":"a"},{"role":"b"}]})"},
      {"lone surrogate", head + R"([{"content":"\ud800"}]})"},
      {"surrogate pair", head + R"([{"content":"\ud83d\ude00"}]})"},
      {"huge number", head + R"([{"n":1e400}]})"},
      {"long integer", head + R"([{"n":123456789012345678901234567890}]})"},
      {"control byte", head + "[{\"content\":\"a\tb\"}]}"},
      {"bad escape", head + R"([{"content":"\q"}]})"},
      {"trailing text", head + "[]} x"},
      {"leading zero", head + "[01]}"},
      {"deep", head + std::string(300, '[') + std::string(300, ']') + "}"},
      {"agent null and spaces", "{ \"id\" : \"c\" ,\r\n\"agent_id\":null, \"title\":\"T\",\"updated_ms\":5,\"messages\":{}}"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    write_file(chats() / "c.json", text);
    // Load has to come before the scan. A scan that wrongly rejected the file would move it away,
    // the load would then fail as well, and the two would seem to agree.
    auto loaded = chat::read_conversation_file("c");
    auto rows = chat::scan_conversations().value();
    // One row if the file loaded and none if it did not. Being an ASSERT, it also guards the
    // rows[0] below.
    ASSERT_EQ(rows.size(), loaded ? 1u : 0u) << (loaded ? "" : loaded.error());
    if (loaded) {
      EXPECT_EQ(rows[0].title, loaded->row.title);
      EXPECT_EQ(rows[0].agent_id, loaded->row.agent_id);
    }
    // Clears the chat and any copy set aside, so the next case starts with an empty folder.
    for (const auto& entry : fs::directory_iterator(chats())) fs::remove(entry.path());
  }
}

TEST_F(Conversations, RefusesARepeatedMemberWithLineAndColumn) {
  auto c = chat::parse_conversation("{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "duplicate field `id` at line 3 column 7");
  // updated_ms has no sign, so -1 is refused when read instead of wrapping round to a huge stamp.
  // Only the presence of a position is checked here, not its exact column.
  auto negative = chat::parse_conversation(R"({"id":"a","title":"t","updated_ms":-1,"messages":[]})");
  ASSERT_FALSE(negative.has_value());
  EXPECT_NE(negative.error().find("line 1 column"), std::string::npos) << negative.error();
}

// A fresh home has no chats folder. Listing and searching treat that as no chats, while delete and
// load name a single file and report it missing.
TEST_F(Conversations, NoFolderListsAndSearchesNothing) {
  EXPECT_TRUE(chat::scan_conversations().value().empty());
  EXPECT_TRUE(chat::search_conversation_files("milk").value().hits.empty());
  EXPECT_EQ(chat::delete_conversation("gone").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(chat::read_conversation_file("gone").error(), "No such file or directory (os error 2)");
  // None of the calls above may create the folder as a side effect.
  EXPECT_FALSE(fs::exists(chats()));
}

TEST_F(Conversations, RestoreBringsAChatBackAtItsOldPlaceOnce) {
  save("old", "Old", Json::array({say("user", "hi")}));
  save("new", "New", Json::array());
  // The full chat, with its updated_ms, has to be taken before the delete, since restore writes
  // back what it is given.
  Json kept = chat::to_json(chat::read_conversation_file("old").value());
  // Longer than the 80 characters a save allows: restore must bring back the title as given, so
  // all 100 remain.
  kept["title"] = std::string(100, 't');
  ASSERT_TRUE(chat::delete_conversation("old").has_value());
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"new"});
  ASSERT_TRUE(chat::restore_conversation(kept).has_value());
  // "old" was saved at ...001 and "new" at ...002. Restore keeps the stored stamp, so "old"
  // returns below "new" instead of jumping to the top.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(chat::read_conversation_file("old").value().row.title, std::string(100, 't'));
  // The chat file exists by now, and restore refuses rather than overwrite it.
  EXPECT_EQ(chat::restore_conversation(kept).error(), "That chat is already back, so nothing was changed.");
}

TEST_F(Conversations, RenameMovesTheChatToTheTop) {
  save("first", "First", Json::array({say("user", "keep me")}));
  save("second", "Second", Json::array());
  // "first" carries ...001 and "second" ...002. The rename happens at ...012, which lifts "first"
  // above "second".
  clock.now += 10;
  auto row = chat::rename_conversation("first", std::string(90, 'r')).value();
  // A rename cuts at 80 characters, as a save does, and leaves the messages alone.
  EXPECT_EQ(row.title, std::string(80, 'r'));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(chat::read_conversation_file("first").value().messages[0]["content"], "keep me");
  EXPECT_EQ(chat::rename_conversation("missing", "x").error(), "No such file or directory (os error 2)");
}

TEST_F(Conversations, SearchCountsAndOrdersMatches) {
  save("a", "Milk run", Json::array({say("user", "buy milk and more MILK")}));
  save("b", "Other", Json::array({say("assistant", "Milk is in the fridge")}));
  save("c", "Nothing", Json::array({say("user", "bread")}));
  // The query is trimmed and lowered to "milk" before matching, so neither the blanks, the newline
  // nor its capital count.
  auto hits = chat::search_conversation_files("  Milk \n").value().hits;
  ASSERT_EQ(hits.size(), 2u);
  // Hits are ordered by time and not by count: "b" was saved after "a" and leads with one match
  // against three.
  EXPECT_EQ(hits[0].row.id, "b");
  EXPECT_EQ(hits[0].hits, 1u);
  EXPECT_FALSE(hits[0].in_title);
  EXPECT_EQ(hits[0].snippet, "Milk is in the fridge");
  EXPECT_EQ(hits[1].row.id, "a");
  // One match in the title "Milk run" and two in the message, where case is ignored.
  EXPECT_EQ(hits[1].hits, 3u);
  EXPECT_TRUE(hits[1].in_title);

  save("d", "t", Json::array({say("user", "aaaa")}));
  auto overlap = chat::search_conversation_files("aa").value().hits;
  ASSERT_EQ(overlap.size(), 1u);
  // Matches do not overlap: "aa" is found in "aaaa" at 0 and at 2. Counting every start would give
  // 3.
  EXPECT_EQ(overlap[0].hits, 2u);

  save("e", "Title only zebra", Json::array({say("user", "nothing")}));
  auto title_only = chat::search_conversation_files("zebra").value().hits;
  ASSERT_EQ(title_only.size(), 1u);
  // The snippet is taken from the messages only, so a chat that matches by its title alone has
  // none.
  EXPECT_EQ(title_only[0].snippet, "");
}

TEST_F(Conversations, SnippetWindowAndEllipses) {
  std::string text;
  // A "b" at every seventh place among the "a"s gives the text a pattern, so a window that is off
  // by one compares unequal.
  for (int i = 0; i < 500; ++i) text += static_cast<char>('a' + (i % 7 == 0 ? 1 : 0));
  text.replace(100, 4, "QxQz");
  save("s", "t", Json::array({say("user", text)}));
  auto hits = chat::search_conversation_files("qxqz").value().hits;
  ASSERT_EQ(hits.size(), 1u);
  // The match starts at 100. The window opens 32 characters before it, at 68, and runs 132
  // characters to 200, so text is left out on both sides and each end gets an ellipsis. The
  // snippet keeps the stored capitals although the match ignored them.
  EXPECT_EQ(hits[0].snippet, "\u2026" + text.substr(68, 132) + "\u2026");

  std::string short_text = "one two   three four five six seven eight nine ten";
  save("w", "t", Json::array({say("user", short_text)}));
  auto whole = chat::search_conversation_files("three").value().hits;
  ASSERT_EQ(whole.size(), 1u);
  // A text that fits the window is shown whole without ellipses, and the run of three spaces
  // becomes one.
  EXPECT_EQ(whole[0].snippet, "one two three four five six seven eight nine ten");
}

TEST_F(Conversations, IdsAndMemberNamesAreNotSearchedAndSpacesReadNothing) {
  // "kiwi" stands only in the id and "role" only as a member name, so a search over the raw file
  // text would wrongly find both.
  save("kiwi-1", "t", Json::array({say("user", "hello")}));
  EXPECT_TRUE(chat::search_conversation_files("kiwi").value().hits.empty());
  EXPECT_TRUE(chat::search_conversation_files("role").value().hits.empty());
  // A query of spaces answers before the folder is read, even a damaged one.
  fs::permissions(chats(), fs::perms::none);
  // The folder has no permissions at this point, so a search that tried to open it could meet an
  // error.
  EXPECT_TRUE(chat::search_conversation_files("   ").value().hits.empty());
  // Gives the owner access again, since a folder without permissions can be neither listed nor
  // emptied.
  fs::permissions(chats(), fs::perms::owner_all);
}


// Waits until every chat file has settled, so the index may keep it by its
// stamp (a file changed within the file system's tick is read again).
void wait_until_settled(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    for (;;) {
      timespec now{};
      // Asks the real clock and not the TestClock, because the file system stamps files with real
      // time. The stat above is taken once per file, so nothing may write to the folder during the
      // wait.
      clock_gettime(CLOCK_REALTIME, &now);
      if (settled(st, now)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The index file's entries by file name.
std::map<std::string, Json> index_entries(const fs::path& app_data) {
  std::map<std::string, Json> out;
  // Parsing throws if the index is absent or damaged, so a listing or another store call must have
  // written it first.
  Json index = Json::parse(read_file(app_data / "chats-index.json"));
  // The "file" value is the name without its ending, such as "c3" for c3.json.
  for (const auto& item : index["chats"]) out[item["file"]] = item;
  return out;
}

TEST_F(Conversations, ASaveTouchesOneRowWhateverTheNumberOfChats) {
  // The same bounds must hold at all three sizes, which is what shows that the cost does not grow
  // with the number of chats.
  for (int n : {10, 100, 1000}) {
    SCOPED_TRACE(n);
    TempHome sized;
    for (int i = 0; i < n; ++i) {
      std::string id = "c" + std::to_string(i);
      // Written past the store with stamps 1000 + i, so the chat with the highest number is the
      // newest.
      write_file(chats_of(sized) / (id + ".json"),
                 chat::write_conversation_file({{id, "Chat " + std::to_string(i), std::nullopt, std::uint64_t(1000 + i)},
                                                Json::array({say("user", "hello")})}));
    }
    // Unsettled files would be read again by a later scan, and the count of reads below would then
    // grow with n.
    wait_until_settled(chats_of(sized));
    ASSERT_EQ(chat::scan_conversations().value().size(), std::size_t(n));
    auto before = index_entries(sized.app_data());
    // files_read is a running count for the whole process, so only differences between two
    // readings mean anything.
    std::uint64_t reads = chat::index::files_read();

    // The helper adds one, so c3 is saved at 5001. The highest stamp among the others is 1999, for
    // n = 1000, so c3 must come first.
    clock.now = 5000;
    save("c3", "Renamed", Json::array({say("user", "hello"), say("assistant", "hi")}));
    auto rows = chat::scan_conversations().value();
    // The saved chat is read once more at most (it has not settled yet); no other.
    EXPECT_LE(chat::index::files_read() - reads, 1u);
    ASSERT_EQ(rows.size(), std::size_t(n));
    EXPECT_EQ(rows[0].id, "c3");
    EXPECT_EQ(rows[0].title, "Renamed");
    EXPECT_EQ(rows[1].id, "c" + std::to_string(n - 1));

    auto after = index_entries(sized.app_data());
    ASSERT_EQ(after.size(), before.size());
    std::set<std::string> differ;
    // at() throws for a file that was not in the earlier index, so a new entry cannot slip through
    // as unchanged.
    for (const auto& [file, item] : after)
      if (before.at(file) != item) differ.insert(file);
    EXPECT_EQ(differ, std::set<std::string>{"c3"});
  }
}

TEST_F(Conversations, TheIndexFollowsChangesFromOutside) {
  save("a", "A", Json::array());
  save("b", "B", Json::array());
  ASSERT_EQ(listed_ids(), (std::vector<std::string>{"b", "a"}));
  // Changed, added and removed behind the store's back.
  write_file(chats() / "a.json", chat::write_conversation_file({{"a", "A again", std::nullopt, 9}, Json::array()}));
  // The outside stamps are 9 for "a" and 1 for "c", which puts "a" first. They are far below the
  // fixture's clock, so the order has to come from the files and not from rows kept earlier.
  write_file(chats() / "c.json", chat::write_conversation_file({{"c", "C", std::nullopt, 1}, Json::array()}));
  fs::remove(chats() / "b.json");
  auto rows = chat::scan_conversations().value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "A again");
  EXPECT_EQ(rows[1].id, "c");
  // The row of the removed "b" must leave the index file as well as the listing.
  EXPECT_EQ(index_entries(home.app_data()).size(), 2u);

  // Delete, rename and restore go through the index too.
  Json kept = chat::to_json(chat::read_conversation_file("c").value());
  ASSERT_TRUE(chat::delete_conversation("c").has_value());
  // No listing comes between the delete and this check, so the delete itself has to write the
  // index. The same goes for the restore and the rename below.
  EXPECT_EQ(index_entries(home.app_data()).count("c"), 0u);
  ASSERT_TRUE(chat::restore_conversation(kept).has_value());
  EXPECT_EQ(index_entries(home.app_data()).at("c")["title"], "C");
  ASSERT_TRUE(chat::rename_conversation("c", "See").has_value());
  EXPECT_EQ(index_entries(home.app_data()).at("c")["title"], "See");
}

// A new process reads the index once; a missing, damaged or stale one is
// rebuilt from the files, a damaged one set aside first.
TEST(ConversationIndex, IsRebuiltWhenMissingDamagedOrStale) {
  TempHome home;
  fs::path chats = home.app_data() / "chats", index = home.app_data() / "chats-index.json";
  // Each call starts a process of its own, so nothing held in memory by an earlier one can help,
  // and the titles must come from the index file or the chats.
  auto list = [&] {
    testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
    std::vector<std::string> titles;
    for (const auto& row : app.invoke("list_conversations").body) titles.push_back(row["title"]);
    return titles;
  };
  write_file(chats / "a.json", chat::write_conversation_file({{"a", "Apples", std::nullopt, 2}, Json::array()}));
  write_file(chats / "b.json", chat::write_conversation_file({{"b", "Bread", std::nullopt, 1}, Json::array()}));
  wait_until_settled(chats);
  EXPECT_EQ(list(), (std::vector<std::string>{"Apples", "Bread"}));
  ASSERT_TRUE(fs::exists(index));

  // The index still describes "b" as Bread. The new stamp of 3 beats the 2 of Apples, so a correct
  // answer changes both the title and the order.
  write_file(chats / "b.json", chat::write_conversation_file({{"b", "Butter", std::nullopt, 3}, Json::array()}));
  EXPECT_EQ(list(), (std::vector<std::string>{"Butter", "Apples"}));

  // JSON cut off in the middle, as an interrupted write could leave it.
  write_file(index, "{\"chats\": [");
  EXPECT_EQ(list(), (std::vector<std::string>{"Butter", "Apples"}));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(home.app_data()))
    aside += entry.path().filename().string().starts_with("chats-index.json.corrupt-");
  // The damaged index is moved aside exactly once, since the run above wrote a good one in its
  // place.
  EXPECT_EQ(aside, 1);

  fs::remove(index);
  EXPECT_EQ(list(), (std::vector<std::string>{"Butter", "Apples"}));
  // The listing not only answers without an index but also writes it again.
  EXPECT_TRUE(fs::exists(index));
}

TEST_F(Conversations, SearchAnswersAPageWithTheCount) {
  // Saved in rising order, so p119 is the newest and comes first. All 120 contain "plum"; the chat
  // saved after them does not.
  for (int i = 0; i < 120; ++i) save("p" + std::to_string(i), "t", Json::array({say("user", "plum " + std::to_string(i))}));
  save("other", "t", Json::array({say("user", "pear")}));
  wait_until_settled(chats());
  auto all = chat::search_conversation_files("plum").value();
  EXPECT_EQ(all.total, 120u);
  ASSERT_EQ(all.hits.size(), 120u);
  EXPECT_EQ(all.hits[0].row.id, "p119");
  // Skips 100 hits and asks for up to 50. Only 20 of the 120 remain, starting with p19, and the
  // total still counts every match.
  auto page = chat::search_conversation_files("plum", 100, 50).value();
  EXPECT_EQ(page.total, 120u);
  ASSERT_EQ(page.hits.size(), 20u);
  EXPECT_EQ(page.hits[0].row.id, "p19");
  EXPECT_EQ(page.hits[0].snippet, "plum 19");

  // What a search needs is kept: the next letter reads no file, not even for its page's snippets.
  std::uint64_t reads = chat::index::files_read();
  auto first = chat::search_conversation_files("plum 1", 0, 5).value();
  // "plum 1" begins the text of 1, of 10 to 19 and of 100 to 119: 1 + 10 + 20 = 31.
  EXPECT_EQ(first.total, 31u);
  // The newest five are 119, 118, 117, 116 and 115, so the fifth hit is p115.
  EXPECT_EQ(first.hits[4].snippet, "plum 115");
  EXPECT_EQ(chat::index::files_read() - reads, 0u);
  // A save changes what the next search finds.
  save("p5", "t", Json::array({say("user", "plum 1 again")}));
  // p5 used to read "plum 5" and did not match; its new text adds one to the 31.
  EXPECT_EQ(chat::search_conversation_files("plum 1").value().total, 32u);

  int asked = 0;
  // The function is asked repeatedly whether to stop. It says no the first time and yes from the
  // second on, so the search must ask again after it has begun.
  auto stopped = chat::search_conversation_files("plum", 0, 50, [&] { return ++asked > 1; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), chat::search_stopped_text);
}

// What a search keeps of each chat follows every change to its file: the
// store's own saves, renames, deletes and restores, a file changed from
// outside, and a process that starts with an index file from before.
TEST_F(Conversations, KeptSearchTextsFollowEveryChange) {
  save("a", "Apples", Json::array({say("user", "crumble tonight")}));
  save("b", "Bread", Json::array({say("user", "sourdough")}));
  wait_until_settled(chats());
  // The page stays in a variable while its hits are walked, for the same lifetime reason as in
  // listed_ids.
  auto ids = [](const std::string& q) {
    std::vector<std::string> out;
    auto page = chat::search_conversation_files(q).value();
    for (const auto& hit : page.hits) out.push_back(hit.row.id);
    return out;
  };
  using Ids = std::vector<std::string>;
  // This first search leaves the texts with the store; the shorter query after it must be answered
  // from them without reading a file.
  ASSERT_EQ(ids("crumble"), Ids{"a"});
  std::uint64_t reads = chat::index::files_read();
  EXPECT_EQ(ids("crumbl"), Ids{"a"});
  EXPECT_EQ(chat::index::files_read(), reads);

  save("b", "Bread", Json::array({say("user", "crumble too")}));
  EXPECT_EQ(ids("crumble"), (Ids{"b", "a"}));
  EXPECT_TRUE(ids("sourdough").empty());
  // The clock has not moved since "b" was saved, so the "a" before "b" order expected further down
  // is not owed to a later time.
  ASSERT_TRUE(chat::rename_conversation("a", "Pears").has_value());
  EXPECT_TRUE(ids("apples").empty());
  EXPECT_EQ(ids("pears"), Ids{"a"});
  // Taken after the rename, so what comes back is the chat titled Pears.
  Json kept = chat::to_json(chat::read_conversation_file("a").value());
  ASSERT_TRUE(chat::delete_conversation("a").has_value());
  EXPECT_EQ(ids("crumble"), Ids{"b"});
  ASSERT_TRUE(chat::restore_conversation(kept).has_value());
  EXPECT_EQ(ids("crumble"), (Ids{"a", "b"}));

  // Changed behind the store's back once its text was kept.
  wait_until_settled(chats());
  // Once the files have settled this search can keep their texts by stamp, so the write that
  // follows puts a truly kept text out of date.
  ASSERT_EQ(ids("crumble"), (Ids{"a", "b"}));
  write_file(chats() / "b.json",
             chat::write_conversation_file({{"b", "Bread", std::nullopt, 1}, Json::array({say("user", "rye")})}));
  EXPECT_EQ(ids("crumble"), Ids{"a"});
  EXPECT_EQ(ids("rye"), Ids{"b"});

  // An index file from before the change, read again as a new start reads it.
  wait_until_settled(chats());
  ASSERT_EQ(ids("rye"), Ids{"b"});
  // This copy describes "b" while it still said "rye" and has to be taken before the next write.
  std::string before = read_file(home.app_data() / "chats-index.json");
  write_file(chats() / "b.json",
             chat::write_conversation_file({{"b", "Bread", std::nullopt, 1}, Json::array({say("user", "spelt")})}));
  { TempHome elsewhere; chat::scan_conversations().value(); }
  // The visit to another home comes first, so the store no longer relies on its memory of this one
  // and has to read the old index from disk. It must then notice that the entry for "b" does not
  // fit the file.
  write_file(home.app_data() / "chats-index.json", before);
  EXPECT_TRUE(ids("rye").empty());
  EXPECT_EQ(ids("spelt"), Ids{"b"});
}

// Each text is looked through on its own: a query made of the end of one
// text and the start of the next (or of the title and the first text) is no
// match, even when each of its runs of letters is in the chat.
TEST_F(Conversations, AMatchNeverSpansTwoTexts) {
  // The title and the first two messages read "abcdef" when joined. The last message supplies each
  // three-letter run of the queries, "abc" and "bcd" for "abcd" for example, so a check of such
  // runs alone would let all of them through.
  save("s", "ab", Json::array({say("user", "cd"), say("assistant", "ef"), say("user", "abc bcd cde def")}));
  for (const char* q : {"abcd", "cdef", "bcde"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(chat::search_conversation_files(q).value().total, 0u);
  }
  // The counter-check: a query that lies within one text is still found.
  EXPECT_EQ(chat::search_conversation_files("bcd").value().total, 1u);
}

// Lowering past A..Z: the kept text is matched as fully lowered and cut as
// stored, with the positions of the lowered text.
TEST_F(Conversations, TextsBeyondAsciiMatchLoweredAndShowAsStored) {
  struct Case {
    const char* text;
    const char* query;
    std::uint64_t hits;
    const char* snippet;
  };
  // Zero hits means that the chat must not be found, and the snippet is then unused. The last case
  // shows that only case is ignored: "ecole" without its accent does not match "ÉCOLE".
  const Case cases[] = {
      {"ÉCOLE de Milk", "école", 1, "ÉCOLE de Milk"},
      {"ΣΟΦΙΑ and σοφια", "σοφια", 2, "ΣΟΦΙΑ and σοφια"},
      {"café CAFÉ", "café", 2, "café CAFÉ"},
      {"ÉCOLE", "ecole", 0, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A home for each case, so a chat from an earlier case cannot add to the hits.
    TempHome own;
    save("t" + std::to_string(n++), "t", Json::array({say("user", c.text)}));
    auto page = chat::search_conversation_files(c.query).value();
    ASSERT_EQ(page.hits.size(), c.hits ? 1u : 0u);
    if (c.hits == 0) continue;
    EXPECT_EQ(page.hits[0].hits, c.hits);
    EXPECT_EQ(page.hits[0].snippet, c.snippet);
  }
}

// A turn sends only the messages after those saved; the file is written once
// from what the store kept, never read, and holds what a whole save writes.
TEST_F(Conversations, ATurnsSaveSendsWhatChangedAndWritesTheFileOnce) {
  for (int n : {2, 50, 500}) {
    SCOPED_TRACE(n);
    Json messages = Json::array();
    for (int i = 0; i < n; ++i) messages.push_back(say(i % 2 ? "assistant" : "user", "message " + std::to_string(i)));
    // Saved under a new id. From here on the store holds the messages, which is what lets the next
    // save do without the file.
    auto row = chat::save_conversation(std::nullopt, "Long", std::nullopt, messages).value();
    std::uint64_t reads = chat::index::files_read();
    // The second message has a member beyond role and content, so the comparison also covers
    // messages of other shapes.
    Json turn = Json::array({say("user", "one more"), Json{{"role", "assistant"}, {"content", "yes"}, {"steps", Json::array()}}});
    clock.now += 1;
    // The last argument is how many saved messages to keep; the given ones follow them. Keeping n
    // and adding two makes n + 2.
    ASSERT_TRUE(chat::save_conversation(row.id, "Long", std::nullopt, turn, n).has_value());
    EXPECT_EQ(chat::index::files_read(), reads);
    Json whole = messages;
    for (const auto& m : turn) whole.push_back(m);
    // Compares with the writer's output for the joined array, so a partial save may not differ by
    // a single byte from a full one.
    EXPECT_EQ(read_file(chats() / (row.id + ".json")),
              chat::write_conversation_file({{row.id, "Long", std::nullopt, clock.now}, whole}));
    // A regenerate replaces the last answer: one fewer kept.
    clock.now += 1;
    // Keeps n + 1 of the n + 2 messages, so "yes" is dropped and "again" takes its place. With n =
    // 2 the chat has four messages, keeps three and ends with four again.
    ASSERT_TRUE(chat::save_conversation(row.id, "Long", std::nullopt, Json::array({say("assistant", "again")}), n + 1).has_value());
    auto loaded = chat::read_conversation_file(row.id).value();
    ASSERT_EQ(loaded.messages.size(), std::size_t(n + 2));
    EXPECT_EQ(loaded.messages[n + 1]["content"], "again");
  }
  // A chat the page opens is saved without being read again.
  write_file(chats() / "opened.json",
             chat::write_conversation_file({{"opened", "O", std::nullopt, 1}, Json::array({say("user", "a"), say("assistant", "b")})}));
  dispatch::Table table;
  const chat::ConversationKeys keys;
  chat::SearchWarmup warmup;
  chat::add_conversation_commands(table, keys, warmup);
  // Goes through the command, as the page does, so the load leaves the messages with the store for
  // the save that follows.
  ASSERT_TRUE(table.find("load_conversation")->run(dispatch::Args("load_conversation", Json{{"id", "opened"}})).has_value());
  std::uint64_t reads = chat::index::files_read();
  ASSERT_TRUE(chat::save_conversation("opened", "O", std::nullopt, Json::array({say("user", "c")}), 2).has_value());
  EXPECT_EQ(chat::index::files_read(), reads);
  EXPECT_EQ(chat::read_conversation_file("opened").value().messages.size(), 3u);
  // A file changed from outside is read for what it holds; keeping more than it holds fails.
  save("x", "X", Json::array({say("user", "a")}));
  write_file(chats() / "x.json", chat::write_conversation_file({{"x", "X", std::nullopt, 1}, Json::array({say("user", "b"), say("user", "c")})}));
  // Two messages are kept of what the file holds now, "b" and "c", and not of the single "a" the
  // store saved. With "d" that makes three.
  ASSERT_TRUE(chat::save_conversation("x", "X", std::nullopt, Json::array({say("user", "d")}), 2).has_value());
  auto x = chat::read_conversation_file("x").value();
  ASSERT_EQ(x.messages.size(), 3u);
  EXPECT_EQ(x.messages[1]["content"], "c");
  // The file holds three messages by now, so keeping four is impossible and the save is refused.
  EXPECT_EQ(chat::save_conversation("x", "X", std::nullopt, Json::array(), 4).error(), chat::chat_changed_text);
}

// The chats a warm-up reads ahead, each with the word of its number.
void save_numbered(int n) {
  // Saves directly and never steps the clock, so under a fixed clock these chats all carry the
  // same stamp. Tests that use them count hits and do not rely on an order.
  for (int i = 0; i < n; ++i) {
    std::string id = "w" + std::to_string(i);
    ASSERT_TRUE(chat::save_conversation(id, "t", std::nullopt, Json::array({Json{{"role", "user"}, {"content", "plum " + id}}}))
                    .has_value());
  }
}

// The list starts the warm-up, which keeps what the search uses: a search
// after it reads no chat file, and one while it is held halfway reads only
// the chats it has not reached (which it then passes over).
TEST_F(Conversations, TheWarmupAfterTheListKeepsWhatTheSearchUses) {
  // 0 never equals the count, which starts at 1, so that round runs the warm-up without a stop. 51
  // holds it at the 51st chat.
  for (int hold_at : {0, 51}) {
    SCOPED_TRACE(hold_at);
    TempHome own;
    save_numbered(150);
    wait_until_settled(chats_of(own));
    // "reached" tells the test that the warm-up has arrived, and "release" lets it go on. Both are
    // declared before the warm-up, so they outlive it and the function it calls.
    std::latch reached(1), release(1);
    int seen = 0;
    chat::SearchWarmup warmup([&](const std::string&, std::stop_token) {
      // Only this function touches the counter in this test, so it needs no lock.
      if (++seen != hold_at) return;
      reached.count_down();
      release.wait();
    });
    dispatch::Table table;
    const chat::ConversationKeys keys;
    chat::add_conversation_commands(table, keys, warmup);
    auto listed = table.find("list_conversations")->run(dispatch::Args("list_conversations", Json::object()));
    ASSERT_EQ(listed.value().size(), 150u);
    if (hold_at > 0) {
      reached.wait();
      std::uint64_t reads = chat::index::files_read();
      EXPECT_EQ(chat::search_conversation_files("plum").value().total, 150u);
      // Fifty chats were finished before the hold. The 51st is in hand but not kept yet, so the
      // search reads it and the rest: 150 - 50 = 100.
      EXPECT_EQ(chat::index::files_read() - reads, 150u - (hold_at - 1));
      release.count_down();
    }
    std::uint64_t reads = chat::index::files_read();
    warmup.wait();
    // The search has kept every remaining chat, so the warm-up finishes without another read.
    if (hold_at > 0) EXPECT_EQ(chat::index::files_read(), reads);
    reads = chat::index::files_read();
    auto page = chat::search_conversation_files("plum w14").value();
    // "plum w14" begins the text of w14 and of w140 to w149, eleven in all.
    EXPECT_EQ(page.total, 11u);
    EXPECT_EQ(chat::index::files_read(), reads);
  }
}

// A save, rename or delete while the warm-up holds a chat's older text (and
// the list after it, which takes the new file as settled) is never undone
// when the warm-up goes on to keep that text.
TEST_F(Conversations, AChangeDuringTheWarmupWinsOverTheTextItRead) {
  // "gone" is a word only the older text or title has, and "found" one that only the changed chat
  // has.
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* gone;
    const char* found;  // nothing once deleted
  };
  const Case cases[] = {
      {"save", [&] { save("a", "Apples", Json::array({say("user", "rhubarb")})); }, "crumble", "rhubarb"},
      {"rename", [] { ASSERT_TRUE(chat::rename_conversation("a", "Pears").has_value()); }, "apples", "pears"},
      {"delete", [] { ASSERT_TRUE(chat::delete_conversation("a").has_value()); }, "crumble", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome own;
    save("a", "Apples", Json::array({say("user", "crumble")}));
    wait_until_settled(chats_of(own));
    // Here the warm-up is started by hand and not by the list command, so the listing that
    // normally precedes it is made first.
    chat::scan_conversations().value();
    std::latch reached(1), release(1);
    chat::SearchWarmup warmup([&](const std::string& file, std::stop_token) {
      ASSERT_EQ(file, "a");
      reached.count_down();
      release.wait();
    });
    warmup.start();
    reached.wait();
    // The change happens while the warm-up waits with the older text in hand, the very moment at
    // which keeping it afterwards would undo the change.
    c.change();
    wait_until_settled(chats_of(own));
    chat::scan_conversations().value();
    release.count_down();
    // The warm-up must have ended before the searches, or they could run before it tries to keep
    // the old text.
    warmup.wait();
    EXPECT_EQ(chat::search_conversation_files(c.gone).value().total, 0u);
    // A deleted chat has no new word to look for, so its null pointer is never passed to the
    // search.
    if (c.found) EXPECT_EQ(chat::search_conversation_files(c.found).value().total, 1u);
  }
}

// A stop (the quit) while the warm-up reads a chat ends it with that chat:
// no other file is read, and a later start does nothing.
TEST_F(Conversations, AStopDuringTheWarmupEndsItWithTheChatInHand) {
  save_numbered(100);
  wait_until_settled(chats());
  chat::scan_conversations().value();
  std::latch reached(1);
  int seen = 0;
  chat::SearchWarmup warmup([&](const std::string&, std::stop_token stopping) {
    // Further calls return at once instead of waiting for good, so a warm-up that failed to stop
    // shows up as a count above 1 and not as a hang.
    if (++seen > 1) return;
    reached.count_down();
    std::latch asked(1);
    // A stop_callback runs at once if the stop was already requested, so the request cannot be
    // missed. It is declared after the latch it uses and is therefore removed before that latch
    // goes away.
    std::stop_callback on_stop(stopping, [&] { asked.count_down(); });
    asked.wait();
  });
  warmup.start();
  reached.wait();
  // Read while the warm-up is held at its first chat, so any file opened after the stop would
  // show.
  std::uint64_t reads = chat::index::files_read();
  warmup.stop();
  // Once stopped, the warm-up must stay stopped; a second run would raise both counts below.
  warmup.start();
  warmup.wait();
  // Read only after wait(), when the warm-up no longer changes the counter.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(chat::index::files_read(), reads);
}

TEST(ConversationExport, FileNamesFromTitles) {
  struct Case {
    std::string title, name;
  };
  std::string seventy(70, 'x');
  // Runs of punctuation and blanks become one space and are dropped at the ends, a hyphen stays,
  // and letters of other scripts are kept. A title with nothing left becomes "chat", and one of 70
  // characters is cut to 60. The id in brackets keeps chats of the same title apart.
  for (const Case& c : std::vector<Case>{
           {"Tax: 2025/26 (notes)!", "Tax 2025 26 notes (id1).md"},
           {"?!. ,;", "chat (id1).md"},
           {seventy, std::string(60, 'x') + " (id1).md"},
           {"\u0421\u0447\u0435\u0442\u0430 \u0437\u0430 \u043c\u0430\u0439", "\u0421\u0447\u0435\u0442\u0430 \u0437\u0430 \u043c\u0430\u0439 (id1).md"},
           {"well-known  \u65e5\u672c", "well-known \u65e5\u672c (id1).md"},
       }) {
    EXPECT_EQ(chat::export_file_name(c.title, "id1"), c.name) << c.title;
  }
}

TEST_F(Conversations, ExportWritesMarkdownAndRevealsIt) {
  fs::path bin = home.path() / "bin", record = home.path() / "opened";
  // A script in place of the desktop's opener: it appends each argument as a line to the file
  // named in the environment, so the test can see what was asked for and no window opens.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$TOVRIN_TEST_OPEN_RECORD\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Copied into a string, because the pointer from getenv may no longer hold once setenv changes
  // the variable.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The test's folder comes first so that its xdg-open is the one found; the system folders stay
  // for the tools it needs.
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  setenv("TOVRIN_TEST_OPEN_RECORD", record.c_str(), 1);

  // Besides plain texts there is a tool message, one whose content is an array, and an entry that
  // is no object at all.
  Json messages = Json::array({say("user", "What's for dinner?"), say("assistant", "Soup."), say("tool", "ran"),
                               Json{{"role", "assistant"}, {"content", Json::array({"part"})}}, Json("odd")});
  chat::save_conversation("c1", "Dinner: plans", std::string("home-chef"), messages).value();
  auto exported = chat::export_conversation("c1");
  ASSERT_TRUE(exported.has_value()) << exported.error();
  // The file name loses the colon, while the heading inside the file keeps the title as stored.
  fs::path want = home.household() / "Exports" / "Dinner plans (c1).md";
  EXPECT_EQ(exported->path, want.string());
  EXPECT_EQ(exported->not_shown, std::nullopt);
  // Only the "user" role is shown as You; any other entry here is headed Tovrin. Content that is
  // not a string, or an entry that is not an object, leaves an empty body and is not skipped.
  EXPECT_EQ(read_file(want),
            "# Dinner: plans\n\nAgent: home-chef\n\n"
            "**You:**\n\nWhat's for dinner?\n\n---\n\n"
            "**Tovrin:**\n\nSoup.\n\n---\n\n"
            "**Tovrin:**\n\nran\n\n---\n\n"
            "**Tovrin:**\n\n\n\n---\n\n"
            "**Tovrin:**\n\n\n\n---\n\n");
  std::string opened;
  // The opener runs as a separate process, so its record may appear after the export returns. The
  // test waits up to 200 times 20 ms, about four seconds, and treats an empty file as not written
  // yet.
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    if (fs::exists(record)) opened = read_file(record);
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The folder is opened and not the file itself, as a single argument despite the spaces a path
  // may hold.
  EXPECT_EQ(opened, want.parent_path().string() + "\n");

  // The household chat has no agent line; a second export replaces the file.
  chat::save_conversation("c2", "Plain", std::nullopt, Json::object()).value();
  // The messages are an object here and not an array, and the export then holds the heading alone.
  EXPECT_EQ(read_file(chat::export_conversation("c2").value().path), "# Plain\n\n");
  EXPECT_TRUE(chat::export_conversation("c2").has_value());
  EXPECT_EQ(chat::export_conversation("a.b").error(), "invalid conversation id");
  EXPECT_EQ(chat::export_conversation("none").error(), "No such file or directory (os error 2)");

  // The environment belongs to the whole process, so later tests would otherwise run with this
  // PATH.
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("TOVRIN_TEST_OPEN_RECORD");
}

// On a full disk the export fails and leaves the earlier export of the
// chat as it was, nothing cut short beside it.
TEST_F(Conversations, AnExportThatDoesNotFitLeavesTheEarlierOne) {
  // The message alone is 256 KiB and the disk mounted below holds 64 KiB, so the export cannot
  // fit. The chat itself is saved outside that small disk.
  chat::save_conversation("c1", "Garden plans", std::nullopt, Json::array({say("user", std::string(256u << 10, 'g'))}))
      .value();
  const fs::path exports = home.household() / "Exports";
  // Each outcome has its own number, so a failure tells which step went wrong: 4 no disk, 10 the
  // export succeeded, 11 the earlier file changed, 12 another file lies beside it.
  int code = testing::in_mount_namespace([&] {
    if (!testing::mount_small_disk(exports, 64u << 10)) return 4;
    // Written after the mount, since mounting hides what the folder held before. The name is the
    // one the export would use, so the two meet.
    write_file(exports / "Garden plans (c1).md", "# Garden plans\n");
    if (chat::export_conversation("c1")) return 10;
    if (read_file(exports / "Garden plans (c1).md") != "# Garden plans\n") return 11;
    // Exactly one entry may remain, so a partly written temporary file counts as a failure too.
    return std::distance(fs::directory_iterator(exports), fs::directory_iterator()) == 1 ? 0 : 12;
  });
  // Some systems do not let ordinary users create namespaces; the test then says nothing about the
  // export and is skipped.
  if (code == testing::namespaces_refused) GTEST_SKIP() << "user namespaces are not allowed here";
  EXPECT_EQ(code, 0);
}

TEST(ConversationCommands, AnswerThroughTheLoopbackHost) {
  TempHome home;
  fs::path bin = home.path() / "bin";
  // An opener that does nothing and succeeds, so the export command below starts no real program.
  write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {{"PATH", bin.string() + ":/usr/bin:/bin"}}});
  auto r = app.invoke("list_conversations");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json::array());

  Json messages = Json::array({Json{{"role", "user"}, {"content", "Buy milk"}}});
  // No id is given, so the app makes one and the test takes it from the reply. Arguments use
  // agentId while the reply uses agent_id.
  r = app.invoke("save_conversation", {{"title", "Groceries"}, {"agentId", nullptr}, {"messages", messages}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  std::string id = r.body["id"];
  EXPECT_EQ(r.body["agent_id"], nullptr);
  r = app.invoke("save_conversation", {{"id", "other"}, {"title", "Other"}, {"agentId", "home-chef"}, {"messages", Json::array()}});
  ASSERT_EQ(r.status, 200) << r.body.dump();

  r = app.invoke("rename_conversation", {{"id", id}, {"title", "Milk and more"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = app.invoke("list_conversations");
  ASSERT_EQ(r.body.size(), 2u);
  // "other" was saved later, but the rename gives this chat a newer stamp and moves it to the top.
  EXPECT_EQ(r.body[0]["id"], id);
  EXPECT_EQ(r.body[0]["title"], "Milk and more");

  r = app.invoke("search_conversations", {{"query", " MILK "}});
  EXPECT_EQ(r.body["total"], 1) << r.body.dump();
  ASSERT_EQ(r.body["hits"].size(), 1u) << r.body.dump();
  // One match in the new title "Milk and more" and one in "Buy milk".
  EXPECT_EQ(r.body["hits"][0]["hits"], 2);
  EXPECT_EQ(r.body["hits"][0]["in_title"], true);
  EXPECT_EQ(r.body["hits"][0]["snippet"], "Buy milk");

  r = app.invoke("load_conversation", {{"id", id}});
  ASSERT_EQ(r.status, 200);
  // The reply to a load has the form that restore takes, so it can be handed back unchanged after
  // the delete.
  Json kept = r.body;
  EXPECT_EQ(kept["messages"][0]["content"], "Buy milk");

  r = app.invoke("export_conversation", {{"id", id}});
  EXPECT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, (Json{{"path", (home.household() / "Exports" / ("Milk and more (" + id + ").md")).string()},
                          {"not_shown", nullptr}}));

  // A command without a result answers with JSON null.
  EXPECT_EQ(app.invoke("delete_conversation", {{"id", id}}).body, nullptr);
  r = app.invoke("delete_conversation", {{"id", id}});
  // A refused command answers 422, with the plain error text as its body.
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "No such file or directory (os error 2)");
  EXPECT_EQ(app.invoke("restore_conversation", {{"conversation", kept}}).body, nullptr);
  r = app.invoke("restore_conversation", {{"conversation", kept}});
  EXPECT_EQ(r.body, "That chat is already back, so nothing was changed.");
  EXPECT_EQ(app.invoke("load_conversation", {{"id", "a.b"}}).body, "invalid conversation id");
  // The restored chat and "other"; the refused second restore added nothing.
  EXPECT_EQ(app.invoke("list_conversations").body.size(), 2u);
}

TEST(ConversationCommands, APipeOrAHugeChatNeverStopsTheApp) {
  // A pipe would hold the list, and every call after it, until the process
  // is killed; a huge file would be read whole.
  TempHome home;
  fs::path chats = home.app_data() / "chats";
  fs::create_directories(chats);
  // Opening a pipe to read normally waits for a writer, and none ever comes here, so a plain open
  // would hang the app.
  ASSERT_EQ(::mkfifo((chats / "pipe.json").c_str(), 0600), 0);
  write_file(chats / "huge.json", "{");
  // Extends the file to 1 GiB without writing any data, so the test is quick and needs hardly any
  // disk.
  ASSERT_EQ(::truncate((chats / "huge.json").c_str(), off_t{1} << 30), 0);
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto saved = app.invoke("save_conversation", {{"id", "kept"}, {"title", "Kept"}, {"agentId", nullptr},
                                                {"messages", Json::array()}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();

  auto r = app.invoke("list_conversations");
  ASSERT_EQ(r.status, 200);
  // Neither the pipe nor the huge file is listed, and the good chat still is.
  ASSERT_EQ(r.body.size(), 1u) << r.body.dump();
  EXPECT_EQ(r.body[0]["id"], "kept");
  // A command that has nothing to do with chats must still be answered after the listing.
  EXPECT_EQ(app.invoke("engine_status").status, 200);
  r = app.invoke("load_conversation", {{"id", "pipe"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "not an ordinary file, so Tovrin did not open it");

  // The huge one is set aside, whole, with a line saying why.
  EXPECT_FALSE(fs::exists(chats / "huge.json"));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(chats))
    if (entry.path().filename().string().starts_with("huge.json.corrupt-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  // The size is unchanged, so the file was moved as a whole and not cut or copied in part.
  EXPECT_EQ(fs::file_size(aside[0]), std::uintmax_t{1} << 30);
  EXPECT_NE(app.stderr_text().find("huge.json is larger than the 64 MB Tovrin opens and was moved to"), std::string::npos)
      << app.stderr_text();
}

}  // namespace
}  // namespace tovrin
