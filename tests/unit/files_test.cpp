// The two folders, containment of relative paths in the household folder,
// the atomic whole-file write and moving aside an unparsable store.
#include "core/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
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

TEST(TemporaryTarget, OnlyTheWritersOwnNamesAreTemporaries) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {".settings.json.Ab3xZ9.tmp", "settings.json"},
      {".beta-install-id.000000.tmp", "beta-install-id"},
      {"..Pantry.md.previous.zzzzzz.tmp", ".Pantry.md.previous"},
      {".x.abcdef.tmp", "x"},
      {"settings.json.tmp", std::nullopt},  // a name of the household's own
      {"data.tmp", std::nullopt},
      {".plan.txt.Ab3xZ.tmp", std::nullopt},  // five characters
      {".plan.txt.Ab3x-9.tmp", std::nullopt},
      {".plan.txtAb3xZ9.tmp", std::nullopt},
      {"..Ab3xZ9.tmp", std::nullopt},
      {"...Ab3xZ9.tmp", std::nullopt},
      {".Ab3xZ9.tmp", std::nullopt},
  };
  for (const auto& [name, target] : cases) EXPECT_EQ(temporary_target(name), target) << name;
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

// The temporaries in `dir`, by name.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    if (temporary_target(e.path().filename().native())) out.push_back(e.path().filename().native());
  return out;
}

TEST_F(AtomicWrite, AnotherWritersTemporaryIsNeverTouched) {
  // Another writer's temporary, held open part-way through its write.
  fs::path target = dir / "house.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  auto other = Temporary::beside(target, 0666);
  ASSERT_TRUE(other);
  ASSERT_EQ(::write(other->fd(), "the other's", 11), 11);
  EXPECT_EQ(temporary_target(other->path().filename().native()), "house.json");

  ASSERT_TRUE(write_atomic(target, "second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(read_file(other->path()), "the other's");
  sweep_temporaries_of(target);  // a live write is no leftover
  EXPECT_TRUE(fs::exists(other->path()));

  ASSERT_EQ(::write(other->fd(), " whole", 6), 6);
  ASSERT_TRUE(other->replace(target));
  EXPECT_EQ(read_file(target), "the other's whole");
  EXPECT_TRUE(temporaries_in(dir).empty());
}

TEST_F(AtomicWrite, ADroppedTemporaryGoes) {
  fs::path target = dir / "beta-install-id";
  fs::create_directories(dir);
  fs::path left;
  {
    auto tmp = Temporary::beside(target, 0600);
    ASSERT_TRUE(tmp);
    left = tmp->path();
    EXPECT_TRUE(fs::exists(left));
  }
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(AtomicWrite, FailedCreateLeavesTheTargetUntouched) {
  // A name that fits where its temporary's longer name does not.
  fs::path target = dir / (std::string(245, 'n') + ".json");
  write_file(target, "the old content");
  auto r = files::atomic_write_private(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "could not write " + target.string() + ": File name too long (os error 36)");
  EXPECT_EQ(read_file(target), "the old content");
  EXPECT_TRUE(temporaries_in(dir).empty());
}

TEST_F(AtomicWrite, FailedRenameLeavesTheTargetAndNoTemporary) {
  // A non-empty folder at the target's name cannot be replaced; nor can the
  // household folder itself.
  fs::path target = dir / "house.json";
  fs::create_directories(target / "keep");
  auto r = write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("could not replace " + target.string() + ": ", 0), 0u) << r.error().text();
  EXPECT_NE(r.error().text().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "keep"));
  EXPECT_TRUE(temporaries_in(dir).empty());

  fs::create_directories(home.household() / "Notes");
  EXPECT_FALSE(write_atomic(*files::resolve(""), "x"));
  EXPECT_FALSE(write_atomic(*files::resolve("Notes"), "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(home.household()), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, ParentThatCannotBeMadeGivesTheSystemTextAlone) {
  write_file(dir / "a-file", "x");
  auto r = write_atomic(dir / "a-file" / "below" / "x.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find(dir.string()), std::string::npos) << r.error().text();  // no path in it
  EXPECT_NE(r.error().text().find("(os error 20)"), std::string::npos) << r.error().text();
}

// Two writers of one target, each `rounds` whole writes of its own content,
// while this process reads the target throughout: what failed, and any read
// that was neither content. With `other_process` the second writer is a
// process of its own.
struct Contest {
  int failures = 0;
  std::string bad_read;
};
Contest two_writers(const fs::path& target, bool other_process) {
  const std::string a(256 * 1024, 'a'), b(256 * 1024 + 7, 'b');
  constexpr int rounds = 150;
  if (!write_atomic(target, a)) return {1, ""};
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < rounds; ++i)
      if (!write_atomic(target, content)) ++failures;
  };
  pid_t child = -1;
  if (other_process) {
    child = ::fork();
    if (child == 0) {
      int failed = 0;
      for (int i = 0; i < rounds; ++i)
        if (!write_atomic(target, b)) ++failed;
      ::_exit(failed > 100 ? 100 : failed);
    }
  }
  std::atomic<bool> done{false};
  Contest out;
  std::thread reader([&] {
    while (!done) {
      std::string seen = read_file(target);
      if (seen != a && seen != b) {
        out.bad_read = seen.substr(0, 40);
        break;
      }
    }
  });
  std::thread w1(writer, a);
  std::optional<std::thread> w2;
  if (!other_process) w2.emplace(writer, b);
  w1.join();
  if (w2) w2->join();
  if (other_process) {
    int status = 0;
    ::waitpid(child, &status, 0);
    failures += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
  }
  done = true;
  reader.join();
  out.failures = failures.load();
  std::string last = read_file(target);
  if (last != a && last != b) out.bad_read = "last: " + last.substr(0, 40);
  return out;
}

TEST_F(AtomicWrite, TwoWritersOfOneTargetNeverCorruptIt) {
  for (bool other_process : {false, true}) {
    SCOPED_TRACE(other_process ? "two processes" : "two threads");
    fs::path target = dir / "chat.json";
    Contest c = two_writers(target, other_process);
    EXPECT_EQ(c.failures, 0);
    EXPECT_EQ(c.bad_read, "");
    EXPECT_TRUE(temporaries_in(dir).empty());
  }
}

TEST(SaveFailedText, OneSentencePerKindOfFault) {
  const fs::path settings = "/h/Library/Application Support/Tovrin/settings.json";
  const std::pair<WriteFault, std::string> cases[] = {
      {{WriteFault::Step::write, ENOSPC, settings},
       "There is no room left on this computer's disk to save the settings. Free some space and try again."},
      {{WriteFault::Step::replace, EDQUOT, settings},
       "There is no room left on this computer's disk to save the settings. Free some space and try again."},
      {{WriteFault::Step::folder, EROFS, settings},
       "Tovrin could not save the settings, because the disk it is kept on is read-only on this computer."},
      {{WriteFault::Step::write, EACCES, settings},
       "Tovrin could not save the settings, because this computer does not let it write in the folder it is kept in."},
      {{WriteFault::Step::write, EFBIG, settings}, "could not write " + settings.string() + ": File too large (os error 27)"},
      {{WriteFault::Step::replace, EISDIR, settings},
       "could not replace " + settings.string() + ": Is a directory (os error 21)"},
      {{WriteFault::Step::folder, ENOTDIR, settings}, "Not a directory (os error 20)"},
  };
  for (const auto& [fault, text] : cases) EXPECT_EQ(save_failed_text(fault, "the settings"), text) << fault.err;
  // Unworded by its caller, a fault names the file.
  EXPECT_EQ(std::string(WriteFault{WriteFault::Step::write, ENOSPC, settings}),
            "There is no room left on this computer's disk to save settings.json. Free some space and try again.");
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
