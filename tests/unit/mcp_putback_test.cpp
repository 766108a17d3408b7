// Copies kept before a low-risk tool call and putting them back: the key,
// the manifest, the size and age limits, and put back staying inside the
// household folder as the disk has it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin::mcp {
namespace putback_tests {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::TempHome;
using testing::TestClock;
using testing::write_file;

constexpr std::int64_t start_ms = 1'760'000'000'000;

class PutBack : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock); }
  void TearDown() override { platform::set_clock(nullptr); }
  fs::path history() const { return home.app_data() / "tool-history"; }
  std::vector<std::string> history_names() const {
    std::vector<std::string> out;
    if (!fs::exists(history())) return out;
    for (auto& e : fs::directory_iterator(history())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A folder in tool-history holding one sparse file of `mib` MiB.
  void sparse_folder(const std::string& name, std::uint64_t mib) {
    fs::create_directories(history() / name);
    fs::path f = history() / name / "0";
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(mib << 20)), 0);
    ::close(fd);
  }
  void age_entry(const std::string& name, std::int64_t seconds_old, std::int64_t extra_ns = 0) {
    const std::int64_t at_ns = (start_ms - seconds_old * 1000) * 1'000'000 - extra_ns;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = at_ns / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = at_ns % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, (history() / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  TempHome home;
  TestClock clock{start_ms};
};

TEST_F(PutBack, KeysAreMillisecondsACounterAndTheIdMadeSafe) {
  const std::string a = make_copy_key("call_1#2 één/..");
  const std::string b = make_copy_key(std::string(50, 'x'));
  const std::string prefix = std::to_string(start_ms) + "-";
  ASSERT_TRUE(a.starts_with(prefix)) << a;
  const std::size_t n = std::stoull(a.substr(prefix.size()));
  EXPECT_EQ(a, prefix + std::to_string(n) + "-call-1-2---n---");
  EXPECT_EQ(b, prefix + std::to_string(n + 1) + "-" + std::string(40, 'x'));
  clock.now = -5;
  EXPECT_TRUE(make_copy_key("c").starts_with("0-"));

  for (const std::string& bad : std::vector<std::string>{"", "a/b", "..", "a.b", std::string(81, 'a'), "k\n"})
    EXPECT_EQ(history_dir_for_key(bad).error(), "No such copy.") << bad;
  EXPECT_EQ(history_dir_for_key(std::string(80, 'a')).value(), history() / std::string(80, 'a'));
}

TEST_F(PutBack, AnExistingAndANewFileAreRestoredWithTheirModeOnce) {
  const fs::path kept = home.household() / "Notes" / "list.md";
  const fs::path made = home.household() / "Notes" / "new.md";
  write_file(kept, "old list");
  fs::permissions(kept, static_cast<fs::perms>(0640));
  auto key = keep_tool_copies("w1", {kept.string(), made.string()});
  ASSERT_TRUE(key) << key.error();
  const fs::path dir = history() / *key;
  EXPECT_EQ(read_file(dir / "manifest.json"),
            "{\n  \"files\": [\n    {\n      \"path\": \"" + kept.string() +
                "\",\n      \"copy\": \"0\",\n      \"mode\": 416\n    },\n    {\n      \"path\": \"" + made.string() +
                "\",\n      \"copy\": null\n    }\n  ],\n  \"put_back\": false\n}");
  EXPECT_EQ(read_file(dir / "0"), "old list");

  // The call changes one file and makes the other.
  write_file(kept, "new list");
  fs::permissions(kept, static_cast<fs::perms>(0600));
  write_file(made, "made by the tool");

  ASSERT_TRUE(tool_put_back(*key));
  EXPECT_EQ(read_file(kept), "old list");
  EXPECT_EQ(mode_of(kept), 0640u);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(read_file(dir / "made-1"), "made by the tool");
  EXPECT_EQ(read_history_manifest(dir)->put_back, true);

  // The page tells these apart by their kinds.
  auto again = tool_put_back(*key);
  EXPECT_EQ(again.error().text, "Already put back.");
  EXPECT_EQ(again.error().kind, FailureKind::already_put_back);
  auto outside = tool_put_back("../" + *key);
  EXPECT_EQ(outside.error().text, "No such copy.");
  EXPECT_EQ(outside.error().kind, FailureKind::none);
  discard_tool_copies(*key);
  EXPECT_FALSE(fs::exists(dir));
  auto gone = tool_put_back(*key);
  EXPECT_EQ(gone.error().text, "The copy is gone.");
  EXPECT_EQ(gone.error().kind, FailureKind::copy_gone);
}

TEST_F(PutBack, AFileOverTenMegabytesOrAFolderKeepsNothing) {
  const fs::path limit = home.household() / "limit.bin";
  write_file(limit, std::string(COPY_SIZE_LIMIT, 'a'));
  auto key = keep_tool_copies("big", {limit.string()});
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(fs::file_size(history() / *key / "0"), 10'485'760u);
  discard_tool_copies(*key);

  write_file(limit, std::string(COPY_SIZE_LIMIT + 1, 'a'));
  EXPECT_FALSE(keep_tool_copies("big", {limit.string()}));
  fs::create_directories(home.household() / "Folder");
  EXPECT_FALSE(keep_tool_copies("dir", {(home.household() / "Folder").string()}));
  EXPECT_EQ(history_names(), std::vector<std::string>{});
}

TEST_F(PutBack, PruningGoesByAgeThenByTheOldestStamps) {
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> folders;  // name, MiB; oldest stamp first
    std::vector<std::string> left;
  } cases[] = {
      {{{"1-1-a", 150}, {"2-1-b", 60}, {"3-1-c", 10}}, {"2-1-b", "3-1-c"}},
      // A name that does not begin with digits and "-" counts as stamp 0.
      {{{"notes", 10}, {"5-1-x", 195}}, {"5-1-x"}},
      {{{"1-1-a", 100}, {"2-1-b", 100}}, {"1-1-a", "2-1-b"}},  // exactly 200 MiB stays
  };
  for (const auto& c : cases) {
    fs::remove_all(history());
    for (const auto& [name, mib] : c.folders) sparse_folder(name, mib);
    prune_tool_history();
    EXPECT_EQ(history_names(), c.left) << c.folders.front().first;
  }

  // Older than 30 days goes, exactly 30 days stays, an ordinary file stays.
  fs::remove_all(history());
  sparse_folder("1-1-old", 0);
  sparse_folder("2-1-edge", 0);
  write_file(history() / "stray", "s");
  age_entry("1-1-old", HISTORY_AGE_LIMIT, 1);  // one nanosecond older
  age_entry("2-1-edge", HISTORY_AGE_LIMIT);
  age_entry("stray", HISTORY_AGE_LIMIT + 100);
  prune_tool_history();
  EXPECT_EQ(history_names(), (std::vector<std::string>{"2-1-edge", "stray"}));
}

TEST_F(PutBack, AFolderSwappedForALinkToOutsideIsNeverWrittenThrough) {
  const fs::path docs = home.household() / "Docs";
  const fs::path outside = home.path() / "outside";
  write_file(docs / "a.txt", "kept");
  write_file(outside / "a.txt", "outside stays");
  auto key = keep_tool_copies("swap", {(docs / "a.txt").string()});
  ASSERT_TRUE(key) << key.error();
  fs::remove_all(docs);
  fs::create_directory_symlink(outside, docs);
  EXPECT_EQ(tool_put_back(*key).error().text, "The copy is gone.");
  EXPECT_EQ(read_file(outside / "a.txt"), "outside stays");
  EXPECT_FALSE(read_history_manifest(history() / *key)->put_back);

  // A manifest edited to name a path outside: the entries before it are
  // restored, then the command stops.
  fs::remove(docs);
  write_file(docs / "a.txt", "changed");
  Manifest edited{{{(docs / "a.txt").string(), "0", std::nullopt}, {(outside / "a.txt").string(), "0", std::nullopt}},
                  false};
  ASSERT_TRUE(write_history_manifest(history() / *key, edited));
  EXPECT_EQ(tool_put_back(*key).error().text, "The copy is gone.");
  EXPECT_EQ(read_file(docs / "a.txt"), "kept");
  EXPECT_EQ(read_file(outside / "a.txt"), "outside stays");
}

TEST_F(PutBack, AManifestEditedToNameAPlaceAToolMayNotChangeWritesNothing) {
  const fs::path household = home.household();
  write_file(household / "mcp.json", R"({"mcpServers":{}})");
  write_file(household / "HOUSE.md", "# House");
  write_file(household / "Memory" / "notes.md", "remembered");
  fs::create_directories(household / "Docs");
  fs::create_hard_link(household / "HOUSE.md", household / "Docs" / "house-link.md");
  const fs::path note = household / "Docs" / "note.md";
  write_file(note, "kept");
  auto key = keep_tool_copies("edit", {note.string()});
  ASSERT_TRUE(key) << key.error();

  const std::pair<fs::path, std::optional<std::string>> edits[] = {
      {household / "mcp.json", "0"},
      {household / "house.md", "0"},                         // another letter case
      {household / "Docs" / "house-link.md", "0"},           // the same file under another name
      {household / "Memory" / "notes.md", std::nullopt},     // "made by the call": would be taken away
  };
  for (const auto& [path, copy] : edits) {
    ASSERT_TRUE(write_history_manifest(history() / *key, Manifest{{{path.string(), copy, std::nullopt}}, false}));
    EXPECT_EQ(tool_put_back(*key).error().text, "The copy is gone.") << path;
  }
  EXPECT_EQ(read_file(household / "mcp.json"), R"({"mcpServers":{}})");
  EXPECT_EQ(read_file(household / "HOUSE.md"), "# House");
  EXPECT_FALSE(fs::exists(household / "house.md"));
  EXPECT_EQ(read_file(household / "Memory" / "notes.md"), "remembered");
}

}  // namespace putback_tests
}  // namespace tovrin::mcp
