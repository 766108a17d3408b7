// The version history kept before a household file is replaced or removed.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "files/files.h"
#include "platform/clock.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

using testing::TestClock;

class Versions : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock); }
  void TearDown() override { platform::set_clock(nullptr); }
  fs::path history(const std::string& rel) const { return home.app_data() / "history" / rel; }
  std::vector<std::string> names(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& [stamp, path] : files::list_versions(history(rel))) out.push_back(path.filename());
    return out;
  }
  TempHome home;
  TestClock clock{1'700'000'000'000};
};

TEST_F(Versions, SavesKeepStampedCopiesNewestFirst) {
  write_file(home.household() / "Notes" / "list.md", "one");
  for (const char* text : {"two", "three", "four"}) {
    clock.now += 1000;
    ASSERT_TRUE(files::save_edited_file("Notes/list.md", text, std::nullopt));
  }
  EXPECT_EQ(names("Notes/list.md"),
            (std::vector<std::string>{"1700000003000.md", "1700000002000.md", "1700000001000.md"}));
  auto rows = files::history_rows("Notes/list.md").value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(files::to_json(rows[0]).dump(), R"({"stamp_ms":1700000003000,"bytes":5,"first_line":"three"})");
  EXPECT_EQ(files::read_version("Notes/list.md", 1'700'000'001'000).value(), "one");
  EXPECT_EQ(files::read_version("Notes/list.md", 1'700'000'001'001).error(),
            "no version of Notes/list.md from that moment");
  EXPECT_EQ(files::history_rows("Notes/none.md").value().size(), 0u);
  EXPECT_EQ(files::history_rows("mcp.json").error(), "mcp.json is edited by hand, not through the app");

  // Two in one millisecond get consecutive stamps; names keep the extension
  // as spelled, or none.
  write_file(home.household() / "README", "r");
  write_file(home.household() / "photo.HEIC", "h");
  for (int i = 0; i < 2; ++i) {
    files::keep_version("README", home.household() / "README", 1'000'000);
    files::keep_version("photo.HEIC", home.household() / "photo.HEIC", 1'000'000);
  }
  EXPECT_EQ(names("README"), (std::vector<std::string>{"1700000003001", "1700000003000"}));
  EXPECT_EQ(names("photo.HEIC"), (std::vector<std::string>{"1700000003001.HEIC", "1700000003000.HEIC"}));

  // Stray entries of a history folder are neither listed nor removed.
  write_file(history("README") / "notes.txt", "x");
  write_file(history("README") / "+12x", "x");
  fs::create_directories(history("README") / "123");
  EXPECT_EQ(names("README").size(), 2u);
  write_file(history("README") / "+12.txt", "x");
  EXPECT_EQ(names("README").back(), "+12.txt");
}

TEST_F(Versions, ACopyCutShortIsNeverAVersion) {
  // What a kill during a copy leaves: part of the file under its temporary
  // name. Restoring it as a version would lose the rest of the file.
  fs::path file = home.household() / "plan.txt";
  write_file(file, "the whole plan");
  write_file(history("plan.txt") / ".1600000000000.txt.Ab3xZ9.tmp", "the wh");
  write_file(history("plan.txt") / ".1700000000500.txt.Ab3xZ9.tmp", "the whole p");
  fs::last_write_time(history("plan.txt") / ".1600000000000.txt.Ab3xZ9.tmp",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_TRUE(names("plan.txt").empty());

  files::keep_version("plan.txt", file, 1'000'000);
  EXPECT_EQ(names("plan.txt"), (std::vector<std::string>{"1700000000000.txt"}));
  EXPECT_EQ(read_file(history("plan.txt") / "1700000000000.txt"), "the whole plan");
  // The long-left one goes; one that may still be under way stays.
  EXPECT_FALSE(fs::exists(history("plan.txt") / ".1600000000000.txt.Ab3xZ9.tmp"));
  EXPECT_TRUE(fs::exists(history("plan.txt") / ".1700000000500.txt.Ab3xZ9.tmp"));
  for (auto& e : fs::directory_iterator(history("plan.txt")))
    EXPECT_FALSE(e.path().filename().native().starts_with(".1700000000000.txt.")) << e.path();
}

TEST_F(Versions, SkippedFoldersAndSizeLimits) {
  for (const char* rel : {"Exports/chat.md", "Artifacts/page.html", "Routines/output/today.md", "exports/chat.md"}) {
    write_file(home.household() / rel, "old");
    ASSERT_TRUE(files::save_edited_file(rel, "new", std::nullopt));
  }
  EXPECT_FALSE(fs::exists(history("Exports")));
  EXPECT_FALSE(fs::exists(history("Artifacts")));
  EXPECT_FALSE(fs::exists(history("Routines")));
  EXPECT_EQ(names("exports/chat.md").size(), 1u);

  // A file over 1,000,000 bytes keeps no version on save, one on restore.
  write_file(home.household() / "big.txt", "small");
  ASSERT_TRUE(files::save_edited_file("big.txt", std::string(1'000'001, 'a'), std::nullopt));
  clock.now += 1;
  ASSERT_TRUE(files::save_edited_file("big.txt", std::string(1'000'001, 'b'), std::nullopt));
  ASSERT_EQ(names("big.txt"), std::vector<std::string>{"1700000000000.txt"});
  clock.now += 1;
  auto restored = files::restore_version("big.txt", 1'700'000'000'000);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, (home.household() / "big.txt").string());
  EXPECT_EQ(read_file(home.household() / "big.txt"), "small");
  auto rows = files::history_rows("big.txt").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].bytes, 1'000'001u);
}

TEST_F(Versions, PruningKeepsTwentyNewestAndTheLastThirtyDays) {
  write_file(home.household() / "a.md", "a");
  write_file(home.household() / "b.md", "b");
  const std::int64_t day = 86'400'000;
  // b: 5 versions 40 days old, then 20 young ones; a: 25 young ones.
  for (int i = 0; i < 25; ++i) {
    files::keep_version("a.md", home.household() / "a.md", 1'000'000);
    clock.now += 1000;
  }
  EXPECT_EQ(names("a.md").size(), 25u);
  std::int64_t start = clock.now;
  clock.now = start - 40 * day;
  for (int i = 0; i < 25; ++i) {
    if (i == 5) clock.now = start;
    files::keep_version("b.md", home.household() / "b.md", 1'000'000);
    clock.now += 1000;
  }
  auto kept = files::list_versions(history("b.md"));
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_GE(kept.back().first, static_cast<std::uint64_t>(start));
}

TEST_F(Versions, FirstLinesAndRestoreUndo) {
  struct Case {
    std::string content;
    std::string first_line;
  } cases[] = {
      {"---\ntitle: Soup\n---\nbody", "title: Soup"},
      {"\r\n  \u00a0 \r\n  Shopping list \r\nmilk", "Shopping list"},
      {std::string(100, 'x'), std::string(80, 'x') + "..."},
      {std::string(80, 'y'), std::string(80, 'y')},
      {"", ""},
      {"\xff\xfe bad", ""},
  };
  for (const auto& c : cases) {
    write_file(home.household() / "f.md", c.content);
    files::keep_version("f.md", home.household() / "f.md", 1'000'000);
    auto rows = files::history_rows("f.md").value();
    EXPECT_EQ(rows.front().first_line, c.first_line) << c.content;
    clock.now += 10;
  }

  // Restoring, then restoring what the restore kept, gives back the first content.
  write_file(home.household() / "g.md", "first");
  files::keep_version("g.md", home.household() / "g.md", 1'000'000);
  write_file(home.household() / "g.md", "second");
  clock.now += 10;
  ASSERT_TRUE(files::restore_version("g.md", 1'700'000'000'060));
  EXPECT_EQ(read_file(home.household() / "g.md"), "first");
  auto newest = files::list_versions(history("g.md")).front().first;
  EXPECT_EQ(files::read_version("g.md", newest).value(), "second");
  clock.now += 10;
  ASSERT_TRUE(files::restore_version("g.md", newest));
  EXPECT_EQ(read_file(home.household() / "g.md"), "second");
  EXPECT_EQ(files::restore_version("g.md", newest + 1).error(), "no version of g.md from that moment");
  EXPECT_EQ(files::restore_version("Beta/x.md", newest).error(),
            "Beta holds the beta's own reports, which Tovrin writes itself.");
}

}  // namespace
}  // namespace tovrin
