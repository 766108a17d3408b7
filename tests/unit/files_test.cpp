// The two folders, containment of relative paths in the household folder,
// the atomic whole-file write and moving aside an unparsable store.
#include "core/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace tovrin {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::mode_of;
using testing::write_file;


long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- folders

TEST(Folders, BothComeFromHomeAtEachCall) {
  TempHome home;
  EXPECT_EQ(*household_dir(), home.path() / "Tovrin");
  EXPECT_EQ(*app_data_dir(), home.path() / "Library" / "Application Support" / "Tovrin");
  EXPECT_FALSE(fs::exists(home.household()));  // looked up, not created
  EXPECT_FALSE(fs::exists(home.app_data()));

  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(*household_dir(), fs::path("/somewhere/else/Tovrin"));
  ::unsetenv("HOME");
  EXPECT_EQ(household_dir().error(), "HOME not set");
  EXPECT_EQ(app_data_dir().error(), "HOME not set");
  EXPECT_EQ(files::resolve("Inbox").error(), "HOME not set");
}

// ---------------------------------------------------------------- resolve

struct ResolveCase {
  const char* rel;
  const char* expect;  // path below HOME, or nullptr for a refusal
};

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.household();
    outside = home.path() / "outside";
    fs::create_directories(root / "Inbox");
    fs::create_directories(root / "Receipts" / "2024");
    fs::create_directories(outside);
    write_file(outside / "secret.txt", "x");
    write_file(root / "Inbox" / "a.txt", "a");
    fs::create_symlink(outside, root / "out");                   // link out of the folder
    fs::create_symlink(outside / "secret.txt", root / "leak.txt");
    fs::create_symlink(root / "Receipts", root / "receipts-link");  // elsewhere inside
    fs::create_symlink(root / "nothing-here", root / "dangling");
    fs::create_directories(home.path() / "Tovrin2");  // beside the root, same prefix
    fs::create_symlink(home.path() / "Tovrin2", root / "sibling");
  }

  TempHome home;
  fs::path root, outside;
};

TEST_F(Resolve, Table) {
  const ResolveCase cases[] = {
      {"Inbox/a.txt", "Tovrin/Inbox/a.txt"},
      {"/Inbox/a.txt", "Tovrin/Inbox/a.txt"},      // leading slash dropped
      {"///Inbox/a.txt", "Tovrin/Inbox/a.txt"},    // all of them
      {"Inbox//a.txt", "Tovrin/Inbox//a.txt"},     // empty parts ignored, text kept
      {"./Inbox/a.txt", "Tovrin/./Inbox/a.txt"},   // "." passes, not normalised
      {"...", "Tovrin/..."},                       // a plain name
      {"..a/b", "Tovrin/..a/b"},
      {"", "Tovrin/"},                             // the folder itself
      {"/", "Tovrin/"},
      {"New/Folder/file.txt", "Tovrin/New/Folder/file.txt"},  // below what does not exist yet
      {"receipts-link/2024", "Tovrin/receipts-link/2024"},     // a link to elsewhere inside
      {"receipts-link/new.txt", "Tovrin/receipts-link/new.txt"},
      {"..", nullptr},
      {"Inbox/../../etc", nullptr},
      {"a/b/..", nullptr},                 // even one that would stay inside
      {"/../x", nullptr},
      {"a/../b", nullptr},
      {"out", nullptr},                    // the link itself leads outside
      {"out/secret.txt", nullptr},         // existing final file
      {"out/missing.txt", nullptr},        // missing final file
      {"out/new/deeper.txt", nullptr},
      {"leak.txt", nullptr},               // a file link out
      {"dangling", nullptr},
      {"dangling/x", nullptr},
      {"sibling/x", nullptr},              // Tovrin2 does not lie inside Tovrin
  };
  for (const auto& c : cases) {
    auto r = files::resolve(c.rel);
    if (c.expect) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error();
      EXPECT_EQ(r->string(), (home.path() / c.expect).string()) << c.rel;
    } else {
      ASSERT_FALSE(r) << c.rel << " resolved to " << *r;
      EXPECT_EQ(r.error(), std::string("path must stay inside ~/Tovrin: ") + c.rel);
    }
  }
}

TEST_F(Resolve, ControlCharactersAreRefused) {
  // The system calls stop at a NUL, so "mcp.json\0.txt" would be mcp.json.
  const std::pair<std::string, std::string> refused[] = {
      {std::string("mcp.json\0.txt", 13), "mcp.json\\u0000.txt"},
      {std::string("Inbox/\0", 7), "Inbox/\\u0000"},
      {"a\tb", "a\\u0009b"},
      {"a\x7f", "a\\u007f"},
  };
  for (const auto& [rel, shown] : refused)
    EXPECT_EQ(files::resolve(rel).error(), "path must not hold control characters: " + shown);
  EXPECT_EQ(*files::resolve("Caf\u00e9 \u2014 notes.md"), root / "Caf\u00e9 \u2014 notes.md");
}

TEST_F(Resolve, LoopOfLinksIsRefused) {
  fs::create_symlink(root / "loop-b", root / "loop-a");
  fs::create_symlink(root / "loop-a", root / "loop-b");
  EXPECT_FALSE(files::resolve("loop-a"));
  EXPECT_FALSE(files::resolve("loop-a/file"));
}

TEST(ResolveHousehold, FolderThatIsItselfALink) {
  TempHome home;
  fs::path real = home.path() / "elsewhere" / "real-household";
  fs::create_directories(real / "Inbox");
  fs::create_symlink(real, home.household());
  auto r = files::resolve("Inbox/x.txt");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, home.household() / "Inbox/x.txt");
  EXPECT_TRUE(files::resolve("Inbox"));
  EXPECT_FALSE(files::resolve("Inbox/../../x"));
}

TEST(ResolveHousehold, NoHouseholdFolderAtAll) {
  TempHome home;
  for (const char* rel : {"Inbox/a.txt", "a/b/c", "", "./x"}) {
    auto r = files::resolve(rel);
    ASSERT_TRUE(r) << rel << ": " << r.error();
    EXPECT_EQ(r->string(), (home.household() / rel).string());
  }
  EXPECT_FALSE(files::resolve("a/../b"));
  EXPECT_FALSE(fs::exists(home.household()));
}

TEST(ResolveHousehold, DanglingLinkAsTheHouseholdFolder) {
  // Something stands at the root's path, so it is not a folder "not made yet".
  TempHome home;
  fs::create_symlink(home.path() / "gone", home.household());
  EXPECT_FALSE(files::resolve("Inbox/a.txt"));
  EXPECT_FALSE(is_inside(home.household(), home.household() / "x"));
}

TEST(IsInside, ComponentWisePrefix) {
  TempHome home;
  fs::path root = home.path() / "root", root2 = home.path() / "root2";
  fs::create_directories(root / "a");
  fs::create_directories(root2 / "a");
  EXPECT_TRUE(is_inside(root, root / "a"));
  EXPECT_TRUE(is_inside(root, root));
  EXPECT_TRUE(is_inside(root, root / "a" / "missing" / "deeper"));
  EXPECT_FALSE(is_inside(root, root2 / "a"));
  EXPECT_FALSE(is_inside(root, root2));
  EXPECT_FALSE(is_inside(root / "a", root));
  EXPECT_TRUE(is_inside(root, root / "a" / ".." / "a"));  // judged on the disk, not the words
  EXPECT_FALSE(is_inside(root, root / ".." / "root2"));
}

TEST(IsInside, DotDotBelowAMissingFolderIsRefused) {
  // The kernel cannot judge ".." under a folder that does not exist yet, but
  // making the folders puts the last one beside the root, not inside it.
  TempHome home;
  fs::path root = home.path() / "root";
  fs::create_directories(root);
  fs::path sneaky = root / "missing" / ".." / ".." / "escaped";
  EXPECT_FALSE(is_inside(root, sneaky));
  EXPECT_FALSE(is_inside(root, root / "a" / "b" / ".." / ".." / ".." / "x"));
  EXPECT_TRUE(is_inside(root, root / "missing" / "." / "deeper"));
  fs::create_directories(sneaky);
  EXPECT_TRUE(fs::is_directory(home.path() / "escaped"));  // where it would have led
  EXPECT_FALSE(is_inside(root, sneaky));
}

// ---------------------------------------------------------------- atomic write

TEST(TemporaryPath, DotTmpAfterTheExtension) {
  EXPECT_EQ(temporary_path("/d/settings.json"), fs::path("/d/settings.json.tmp"));
  EXPECT_EQ(temporary_path("/d/beta-install-id"), fs::path("/d/beta-install-id..tmp"));
  EXPECT_EQ(temporary_path("/d/archive.tar.gz"), fs::path("/d/archive.tar.gz.tmp"));
  EXPECT_EQ(temporary_path("/d/.hidden"), fs::path("/d/.hidden..tmp"));  // no dot after the first character
}

class AtomicWrite : public ::testing::Test {
 protected:
  TempHome home;
  fs::path dir = home.path() / "store";
};

TEST_F(AtomicWrite, CreatesFoldersReplacesWholeAndLeavesNoTemporary) {
  fs::path target = dir / "deep" / "settings.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_atomic(target, "second, longer"));
  EXPECT_EQ(read_file(target), "second, longer");
  ASSERT_TRUE(write_atomic(target, ""));  // zero bytes replace the file with an empty one
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_FALSE(fs::exists(dir / "deep" / "settings.json.tmp"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "deep"), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, ModesUmaskFormAndPrivateForm) {
  mode_t old = ::umask(022);
  fs::path plain = dir / "plain.json", priv = dir / "settings.json";
  ASSERT_TRUE(write_atomic(plain, "{}"));
  EXPECT_EQ(mode_of(plain), 0644u);
  ::umask(077);
  ASSERT_TRUE(write_atomic(plain, "{}"));
  EXPECT_EQ(mode_of(plain), 0600u);  // the new file's mode follows the umask
  ::umask(022);

  write_file(priv, "old");
  fs::permissions(priv, fs::perms(0644));
  ASSERT_TRUE(files::atomic_write_private(priv, "new"));
  EXPECT_EQ(mode_of(priv), 0600u);
  EXPECT_EQ(read_file(priv), "new");
  ::umask(0);  // a umask that would widen it does not
  ASSERT_TRUE(files::atomic_write_private(priv, "newer"));
  EXPECT_EQ(mode_of(priv), 0600u);
  ::umask(old);
}

TEST_F(AtomicWrite, LeftoverTemporaryIsRemovedByTheNextWrite) {
  fs::path target = dir / "beta-install-id";
  write_file(dir / "beta-install-id..tmp", "half a write");
  ASSERT_TRUE(write_atomic(target, "abc"));
  EXPECT_EQ(read_file(target), "abc");
  EXPECT_FALSE(fs::exists(dir / "beta-install-id..tmp"));
}

TEST_F(AtomicWrite, FailedCreateLeavesTheTargetUntouched) {
  // A folder standing at the temporary's name cannot be removed as a file,
  // so the temporary cannot be created.
  fs::path target = dir / "settings.json";
  write_file(target, "the old content");
  fs::create_directories(dir / "settings.json.tmp" / "inner");
  auto r = files::atomic_write_private(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not write " + (dir / "settings.json.tmp").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(target), "the old content");
}

TEST_F(AtomicWrite, FailedRenameLeavesTheTargetAndNoTemporary) {
  // A non-empty folder at the target's name cannot be replaced; nor can the
  // household folder itself, whose temporary would be "..tmp" in it.
  fs::path target = dir / "house.json";
  fs::create_directories(target / "keep");
  auto r = write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("could not replace " + target.string() + ": ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "keep"));
  EXPECT_FALSE(fs::exists(dir / "house.json.tmp"));

  fs::create_directories(home.household() / "Notes");
  EXPECT_FALSE(write_atomic(*files::resolve(""), "x"));
  EXPECT_FALSE(write_atomic(*files::resolve("Notes"), "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(home.household()), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, ParentThatCannotBeMadeGivesTheSystemTextAlone) {
  write_file(dir / "a-file", "x");
  auto r = write_atomic(dir / "a-file" / "below" / "x.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find(dir.string()), std::string::npos) << r.error();  // no path in it
  EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
}

TEST_F(AtomicWrite, TwoWritersOfOneTargetNeverCorruptIt) {
  // Each writer's temporary is the same file; without one lock per target
  // they remove or rename each other's temporaries mid-write.
  fs::path target = dir / "chat.json";
  const std::string a(256 * 1024, 'a'), b(256 * 1024 + 7, 'b');
  ASSERT_TRUE(write_atomic(target, a));
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::string bad_read;
  std::thread reader([&] {
    while (!done) {
      std::string seen = read_file(target);
      if (seen != a && seen != b) {
        bad_read = seen.substr(0, 40);
        break;
      }
    }
  });
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 150; ++i)
      if (!write_atomic(target, content)) ++failures;
  };
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_read, "");
  std::string last = read_file(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_FALSE(fs::exists(dir / "chat.json.tmp"));
}

// ---------------------------------------------------------------- quarantine

TEST(Quarantine, MovesAsideWithTheSecondsAndSaysSo) {
  TempHome home;
  fs::path store = home.path() / "store" / "settings.json";
  write_file(store, "{broken");
  long long before = now_seconds();
  ::testing::internal::CaptureStderr();
  auto moved = quarantine_file(store);
  std::string err = ::testing::internal::GetCapturedStderr();
  long long after = now_seconds();
  ASSERT_TRUE(moved);
  std::string name = moved->filename().string();
  ASSERT_EQ(name.rfind("settings.json.corrupt-", 0), 0u) << name;
  long long secs = std::stoll(name.substr(std::string("settings.json.corrupt-").size()));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_EQ(moved->parent_path(), store.parent_path());
  EXPECT_FALSE(fs::exists(store));
  EXPECT_EQ(read_file(*moved), "{broken");
  EXPECT_EQ(err, store.string() + " could not be read and was moved to " + moved->string() + "\n");

  // Moves within the same second take the next free name; no copy is lost.
  std::set<fs::path> names{*moved};
  for (const char* content : {"second", "third"}) {
    write_file(store, content);
    ::testing::internal::CaptureStderr();
    auto again = quarantine_file(store);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again);
    EXPECT_TRUE(names.insert(*again).second) << *again;
    EXPECT_EQ(read_file(*again), content);
  }
  EXPECT_EQ(read_file(*moved), "{broken");
}

TEST(Stores, OnlyRegularFilesAreRead) {
  TempHome home;
  fs::path dir = home.path() / "stores";
  fs::create_directories(dir);
  write_file(dir / "plain.json", "{}");
  EXPECT_EQ(read_store(dir / "plain.json"), "{}");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_store(dir / "pipe.json"));  // returns at once, no writer needed
  EXPECT_FALSE(read_store(dir));
  EXPECT_FALSE(read_store(dir / "missing.json"));

  // One past the limit is set aside whole, saying why; the limit itself is read.
  write_file(dir / "big.json", std::string(8, 'x'));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_store(dir / "big.json", 7));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(dir / "big.json"));
  EXPECT_EQ(err.rfind((dir / "big.json").string() + " is larger than the 0 MB Tovrin reads and was moved to ", 0), 0u)
      << err;
  write_file(dir / "big.json", std::string(8, 'x'));
  EXPECT_EQ(read_store(dir / "big.json", 8), std::string(8, 'x'));
}

TEST(Stores, TheEndOfALineStoreBeginsWithAWholeLine) {
  TempHome home;
  fs::path file = home.path() / "history.jsonl";
  write_file(file, "one\ntwo\nthree\n");
  const std::pair<std::uint64_t, const char*> cases[] = {
      {100, "one\ntwo\nthree\n"}, {14, "one\ntwo\nthree\n"}, {10, "two\nthree\n"},  // cut at a line's start
      {9, "three\n"},         {6, "three\n"},           {5, ""},                          // cut inside the last line
  };
  for (const auto& [limit, expected] : cases) EXPECT_EQ(read_store_end(file, limit), expected) << limit;
  ASSERT_EQ(::mkfifo((home.path() / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(read_store_end(home.path() / "pipe", 10));
}

TEST(Quarantine, NothingWhenTheMoveFails) {
  TempHome home;
  fs::path dir = home.path() / "store";
  // Nothing to move.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(quarantine_file(dir / "missing.json"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_FALSE(quarantine_file(dir / ""));  // no file name
}

}  // namespace
}  // namespace tovrin

// What was read may be kept by the file's stamp only when the file last
// changed more than a clock tick before the read: 50 ms for times with
// nanoseconds, 2 s for whole seconds; the later of the two times counts.
TEST(RecentChange, KeptOnlyWellAfterTheLastChange) {
  struct Case {
    const char* name;
    timespec modified, changed, read_at;
    bool settled;
  };
  const std::vector<Case> cases = {
      {"fine times, 49 ms before", {100, 951'000'000}, {100, 951'000'000}, {101, 0}, false},
      {"fine times, 51 ms before", {100, 949'000'000}, {100, 949'000'000}, {101, 0}, true},
      {"the change time is the later", {100, 0}, {100, 990'000'000}, {101, 0}, false},
      {"whole seconds, 1.9 s before", {100, 0}, {100, 0}, {101, 900'000'000}, false},
      {"whole seconds, 2.1 s before", {100, 0}, {100, 0}, {102, 100'000'000}, true},
      {"stamped ahead of the read", {200, 5}, {200, 5}, {101, 0}, false},
  };
  for (const auto& c : cases) {
    struct stat st {};
    st.st_mtim = c.modified;
    st.st_ctim = c.changed;
    EXPECT_EQ(tovrin::settled(st, c.read_at), c.settled) << c.name;
  }
}
