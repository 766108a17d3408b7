// The household file commands, through the loopback host as the page sends
// them, with a temporary HOME.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "files/files.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Drives a running app over its command interface and checks the reply together with what is left
// on disk. A test lays out its files in a temporary home first and starts the app on it
// afterwards, because start-up adds entries of its own, such as Inbox and mcp.json, which the
// expectations have to allow for. Commands then go through invoke: success comes back as status
// 200, and a refusal as 422 with either a plain sentence or an object holding a message and a
// kind. Only the reveal test changes the app's environment, to put a recording script in place of
// the desktop's opener.
AppProcess start(const TempHome& home, std::map<std::string, std::string> env = {}) {
  return AppProcess({.home = home.path(), .executable = {}, .env = std::move(env)});
}

// Takes seconds since the Unix epoch and converts them to the file clock, whose own epoch may
// differ. A file set to 5000 here is therefore listed with modified_ms 5000000.
void set_time(const fs::path& p, std::int64_t seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// Keeps the rows in the order of the reply, so a comparison with its result checks the sorting as
// well as the names.
std::vector<std::string> paths_of(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row["path"]);
  return out;
}

TEST(FileCommands, ListingWalksNewestFirstAndSkipsLinksOut) {
  TempHome home;
  fs::path h = home.household();
  write_file(h / "a" / "x.txt", "12345");
  write_file(h / "a" / "b" / "c" / "d" / "e.txt", "e");
  write_file(h / "a" / "b" / "c" / "d" / "deeper" / "f.txt", "f");
  write_file(h / "a" / "b" / "c" / "d" / "deeper" / "g" / "h.txt", "h");
  write_file(h / "a" / ".secret", "s");
  write_file(h / ".hidden" / "h.txt", "h");
  write_file(home.path() / "outside.txt", "o");
  fs::create_symlink(h / "a" / "x.txt", h / "in.lnk");
  fs::create_symlink(h / "a", h / "dirlink");
  fs::create_symlink(home.path() / "outside.txt", h / "out.lnk");
  // Times are set only after the whole tree exists, since adding an entry to a folder renews that
  // folder's own time. The values make the order by time differ from the order by name or level:
  // a/x.txt at 5000 comes before a/b/c/d at 4000, and a at 1000 comes last.
  set_time(h / "a" / "b" / "c" / "d" / "e.txt", 900);
  set_time(h / "a" / "b" / "c" / "d", 4000);
  set_time(h / "a" / "b" / "c", 3000);
  set_time(h / "a" / "b", 2000);
  set_time(h / "a" / "x.txt", 5000);
  set_time(h / "a", 1000);
  auto app = start(home);

  // Depth counts the levels below the direct entries, so 3 reaches paths of four parts: a/b/c/d is
  // listed, a/b/c/d/e.txt is not.
  auto r = app.invoke("tovrin_list", {{"rel", ""}, {"depth", 3}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  std::vector<std::string> mine;
  for (const auto& row : r.body) {
    std::string path = row["path"];
    // Made at start-up: the Inbox, the memory folder, the stock staff with their folders and mcp.json.
    bool startup = path == "mcp.json";
    // The slash added to the prefix drops what lies below such a folder without dropping another
    // entry whose name merely begins the same way.
    for (const char* made : {"Inbox", "Memory", "Agents", "Recipes", "Receipts", "Textbooks", "Property", "Garden"})
      startup = startup || path == made || path.starts_with(std::string(made) + "/");
    if (startup) continue;
    mine.push_back(path);
  }
  // The links (made just now) first, then the rest by time; the fifth level
  // and hidden entries are not listed, and no link is walked.
  ASSERT_EQ(mine.size(), 7u) << r.body.dump();
  // Compared as a set because the two links were made one right after the other, and their order
  // by time is not fixed. The link out.lnk, whose target lies outside the household folder, must
  // not appear at all.
  EXPECT_EQ(std::set<std::string>(mine.begin(), mine.begin() + 2), (std::set<std::string>{"in.lnk", "dirlink"}));
  EXPECT_EQ(std::vector<std::string>(mine.begin() + 2, mine.end()),
            (std::vector<std::string>{"a/x.txt", "a/b/c/d", "a/b/c", "a/b", "a"}));
  for (const auto& row : r.body) {
    if (row["path"] == "dirlink") {
      // The row describes the link and not the folder it points to: it is no directory, and its
      // size is the length of the target path stored in it.
      EXPECT_EQ(row["is_dir"], false);
      EXPECT_EQ(row["size_bytes"], (h / "a").string().size());
    }
    if (row["path"] == "a/x.txt") {
      // Comparing the dumped text fixes the order of the keys as well as their values.
      EXPECT_EQ(row.dump(), R"({"path":"a/x.txt","name":"x.txt","is_dir":false,"size_bytes":5,"modified_ms":5000000})");
    }
  }

  // The depth is capped at four levels below the folder asked for.
  r = app.invoke("tovrin_list", {{"rel", "a"}, {"depth", 9}});
  auto below_a = paths_of(r.body);
  // Depth 9 is treated as 4. The eight rows are x.txt, b, b/c, b/c/d, then e.txt and deeper inside
  // d, then f.txt and g inside deeper. The file g/h.txt is one level too far, and .secret is
  // hidden.
  EXPECT_EQ(below_a.size(), 8u) << r.body.dump();
  EXPECT_EQ(std::count(below_a.begin(), below_a.end(), "a/b/c/d/deeper/g"), 1);
  r = app.invoke("tovrin_list", {{"rel", "a"}, {"depth", 0}});
  EXPECT_EQ(paths_of(r.body), (std::vector<std::string>{"a/x.txt", "a/b"}));

  // Asking for a file or for a name that does not exist is no error: the answer is an empty list
  // with status 200.
  for (const char* rel : {"a/x.txt", "missing"}) {
    r = app.invoke("tovrin_list", {{"rel", rel}, {"depth", 3}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Json::array()) << rel;
  }
  r = app.invoke("tovrin_list", {{"rel", "../"}, {"depth", 1}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "path must stay inside ~/Tovrin: ../");
  // Depth has no default; leaving it out is refused.
  EXPECT_EQ(app.invoke("tovrin_list", {{"rel", ""}}).status, 422);
}

TEST(FileCommands, ReadingCutsAt400000Bytes) {
  TempHome home;
  fs::path h = home.household();
  write_file(h / "exact.txt", std::string(400'000, 'e'));
  // The two bytes of the accented letter are the 400,000th and 400,001st, so the cut falls between
  // them. The lone first byte comes back as one replacement character after the 399,999 letters,
  // which keeps the reply valid text.
  write_file(h / "long.txt", std::string(399'999, 'l') + "\xc3\xa9" + std::string(100'000, 'l'));
  fs::create_directories(h / "Folder");
  // A plain open of a pipe for reading waits until someone writes to it. The command has to answer
  // with a refusal instead of hanging, even though the name ends in .txt.
  ASSERT_EQ(::mkfifo((h / "pipe.txt").c_str(), 0600), 0);
  auto app = start(home);

  auto r = app.invoke("tovrin_read_text", {{"rel", "exact.txt"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body[0].get<std::string>().size(), 400'000u);
  EXPECT_EQ(r.body[1], false);
  r = app.invoke("tovrin_read_text", {{"rel", "long.txt"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body[0].get<std::string>(), std::string(399'999, 'l') + "\ufffd");  // a cut character
  EXPECT_EQ(r.body[1], true);
  for (const char* rel : {"Folder", "pipe.txt"}) {
    r = app.invoke("tovrin_read_text", {{"rel", rel}});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body, "cannot read " + (h / rel).string() + ": not an ordinary file, so Tovrin did not open it");
  }
  // A file that is not there fails with its kind, which the page acts on; the others have none.
  r = app.invoke("tovrin_read_text", {{"rel", "gone.md"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, (Json{{"message", "cannot read " + (h / "gone.md").string() + ": No such file or directory (os error 2)"},
                          {"kind", "missing"}}));
}

TEST(FileCommands, AWholeReadTakesWhatASaveCanCheck) {
  // A store the page edits is read whole up to the change check's limit, and
  // said to be cut only past it.
  TempHome home;
  fs::path h = home.household();
  // Longer than the ordinary cut of 400,000 bytes but within the whole-file limit, so the same
  // file comes back complete with whole set and cut without it.
  const std::string routines(500'000, 'r');
  write_file(h / "routines.json", routines);
  write_file(h / "huge.md", std::string(files::whole_file_limit + 1, 'h'));
  auto app = start(home);

  auto r = app.invoke("tovrin_read_text", {{"rel", "routines.json"}, {"whole", true}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json::array({routines, false}));
  r = app.invoke("tovrin_read_text", {{"rel", "huge.md"}, {"whole", true}});
  ASSERT_EQ(r.status, 200);
  // Past the limit the read still succeeds: it returns the first whole_file_limit bytes and sets
  // the flag, leaving off the single extra byte.
  EXPECT_EQ(r.body[0].get<std::string>().size(), files::whole_file_limit);
  EXPECT_EQ(r.body[1], true);
  r = app.invoke("tovrin_read_text", {{"rel", "routines.json"}, {"whole", false}});
  EXPECT_EQ(r.body[1], true);
}

TEST(FileCommands, ControlCharactersInAPathAreRefused) {
  // The system calls would stop at the NUL and write over the protected mcp.json.
  TempHome home;
  fs::create_directories(home.household());
  auto app = start(home);
  const std::string tool_servers = read_file(home.household() / "mcp.json");
  const std::pair<std::string, std::string> cases[] = {
      {std::string("mcp.json\0.txt", 13), "mcp.json\\u0000.txt"},
      {"notes\n.txt", "notes\\u000a.txt"},
      {"Notes/\x1b[2J.md", "Notes/\\u001b[2J.md"},
  };
  for (const auto& [rel, shown] : cases) {
    auto r = app.invoke("tovrin_write_text", {{"rel", rel}, {"text", "{}"}});
    EXPECT_EQ(r.status, 422) << shown;
    EXPECT_EQ(r.body, "path must not hold control characters: " + shown);
  }
  EXPECT_EQ(read_file(home.household() / "mcp.json"), tool_servers);
  // The refusal comes before any parent folder is made, so the third path leaves no Notes folder
  // behind.
  for (const char* made : {"notes", "Notes"}) EXPECT_FALSE(fs::exists(home.household() / made)) << made;
}

TEST(FileCommands, SavesLeaveNoTemporaryAndListingsShowNone) {
  TempHome home;
  fs::path h = home.household();
  write_file(h / "plan.txt", "plan");
  // A save's temporary is named with a dot, the target's name, a dot, six letters or digits, and
  // .tmp. This one is removed because it is old and plan.txt stands beside it; the next two each
  // fail one of those conditions and stay.
  write_file(h / ".plan.txt.Ab3xZ9.tmp", "half a plan");  // a killed save, long ago
  set_time(h / ".plan.txt.Ab3xZ9.tmp", 1'000'000'000);
  write_file(h / "fresh.txt", "fresh");
  write_file(h / ".fresh.txt.Ab3xZ9.tmp", "being written");  // too new to be taken for a killed one
  write_file(h / ".first.txt.Ab3xZ9.tmp", "no file of its own yet");
  set_time(h / ".first.txt.Ab3xZ9.tmp", 1'000'000'000);
  write_file(h / "data.tmp", "the household's own");  // no save's temporary
  write_file(h / "plan.txt.tmp", "the household's own too");
  set_time(h / "plan.txt.tmp", 1'000'000'000);
  // A folder holding the name makes the save below fail, as does the empty path, which is the
  // household folder itself. Neither may leave a temporary behind.
  fs::create_directories(h / "dir.txt");
  auto app = start(home);

  EXPECT_EQ(app.invoke("tovrin_write_text", {{"rel", "dir.txt"}, {"text", "x"}}).status, 422);
  EXPECT_EQ(app.invoke("tovrin_write_text", {{"rel", ""}, {"text", "x"}}).status, 422);

  auto r = app.invoke("tovrin_list", {{"rel", ""}, {"depth", 0}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  std::vector<std::string> listed;
  // Folders are left out because start-up makes several; mcp.json is the one file it adds at this
  // level.
  for (const auto& row : r.body)
    if (!row["is_dir"].get<bool>()) listed.push_back(row["path"]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"data.tmp", "fresh.txt", "mcp.json", "plan.txt", "plan.txt.tmp"}));
  EXPECT_FALSE(fs::exists(h / ".plan.txt.Ab3xZ9.tmp"));
  EXPECT_TRUE(fs::exists(h / ".fresh.txt.Ab3xZ9.tmp"));
  EXPECT_TRUE(fs::exists(h / ".first.txt.Ab3xZ9.tmp"));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(h))
    if (temporary_target(e.path().filename().native())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".first.txt.Ab3xZ9.tmp", ".fresh.txt.Ab3xZ9.tmp"}));  // none from the failed saves
}

TEST(FileCommands, SavingChecksTheBase) {
  TempHome home;
  fs::path h = home.household();
  write_file(h / "Notes" / "list.md", "milk\n");
  auto app = start(home);
  // The length is checked separately because the comparisons below use the same constant and would
  // follow any change to its wording.
  ASSERT_EQ(files::CHANGED_SINCE_OPENED.size(), 196u);
  // The refusal carries its kind, which the page acts on.
  const Json changed = {{"message", std::string(files::CHANGED_SINCE_OPENED)}, {"kind", "changed_since_opened"}};
  fs::path history = home.app_data() / "history";

  // The base has one newline more than the file, which is enough to refuse: the comparison is
  // exact. Nothing is written, and no history folder is made either, so a version is kept only
  // once the check has passed.
  auto r = app.invoke("tovrin_write_text", {{"rel", "Notes/list.md"}, {"text", "eggs\n"}, {"base", "milk\n\n"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, changed);
  EXPECT_EQ(read_file(h / "Notes" / "list.md"), "milk\n");
  EXPECT_FALSE(fs::exists(history));

  r = app.invoke("tovrin_write_text", {{"rel", "Notes/list.md"}, {"text", "eggs\n"}, {"base", "milk\n"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, (h / "Notes" / "list.md").string());
  EXPECT_EQ(read_file(h / "Notes" / "list.md"), "eggs\n");
  // The one version is the text that the save replaced.
  EXPECT_EQ(app.invoke("tovrin_history", {{"rel", "Notes/list.md"}}).body.size(), 1u);

  // A missing file: an empty base writes it, folders and all; another base refuses.
  r = app.invoke("tovrin_write_text", {{"rel", "New/Deep/a.md"}, {"text", "a"}, {"base", "x"}});
  EXPECT_EQ(r.body, changed);
  // The base is checked before the parent folders are created, so a refused save leaves no empty
  // New folder.
  EXPECT_FALSE(fs::exists(h / "New"));
  r = app.invoke("tovrin_write_text", {{"rel", "New/Deep/a.md"}, {"text", "a"}, {"base", ""}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(read_file(h / "New" / "Deep" / "a.md"), "a");

  // Without a base (or with null) whatever is there is replaced.
  r = app.invoke("tovrin_write_text", {{"rel", "New/Deep/a.md"}, {"text", "b"}, {"base", nullptr}});
  ASSERT_EQ(r.status, 200);
  r = app.invoke("tovrin_write_text", {{"rel", "New/Deep/a.md"}, {"text", "c"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(read_file(h / "New" / "Deep" / "a.md"), "c");

  // A folder in the file's place cannot be checked, so it is not saved over.
  r = app.invoke("tovrin_write_text", {{"rel", "Notes"}, {"text", "x"}, {"base", ""}});
  EXPECT_EQ(r.body, changed);
  const std::string tool_servers = read_file(h / "mcp.json");
  // Sent without a base, so the refusal comes from the name and not from the change check.
  r = app.invoke("tovrin_write_text", {{"rel", "mcp.json"}, {"text", "{}"}});
  EXPECT_EQ(r.body, "mcp.json is edited by hand, not through the app");
  EXPECT_EQ(read_file(h / "mcp.json"), tool_servers);
}

TEST(FileCommands, DeletingKeepsVersionsOneLevelDeep) {
  TempHome home;
  fs::path h = home.household();
  write_file(h / "Old" / "a.txt", "a");
  write_file(h / "Old" / "b.md", "b");
  write_file(h / "Old" / "sub" / "c.txt", "c");
  write_file(h / "single.md", "s");
  write_file(h / "Beta" / "r.json", "{}");
  auto app = start(home);
  fs::path history = home.app_data() / "history";

  auto r = app.invoke("tovrin_delete", {{"rel", "Old"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, nullptr);
  EXPECT_FALSE(fs::exists(h / "Old"));
  EXPECT_EQ(app.invoke("tovrin_history", {{"rel", "Old/a.txt"}}).body.size(), 1u);
  EXPECT_EQ(app.invoke("tovrin_history", {{"rel", "Old/b.md"}}).body.size(), 1u);
  // Only files directly inside the deleted folder get a version. The file sub/c.txt is deleted
  // along with the rest, and nothing of it is kept.
  EXPECT_FALSE(fs::exists(history / "Old" / "sub"));

  r = app.invoke("tovrin_delete", {{"rel", "single.md"}});
  ASSERT_EQ(r.status, 200);
  auto versions = app.invoke("tovrin_history", {{"rel", "single.md"}}).body;
  ASSERT_EQ(versions.size(), 1u);
  // A version is identified by its time stamp in milliseconds, which the test can learn only from
  // the history listing.
  r = app.invoke("tovrin_history_read", {{"rel", "single.md"}, {"stampMs", versions[0]["stamp_ms"]}});
  EXPECT_EQ(r.body, "s");
  r = app.invoke("tovrin_history_restore", {{"rel", "single.md"}, {"stampMs", versions[0]["stamp_ms"]}});
  EXPECT_EQ(r.body, (h / "single.md").string());
  EXPECT_EQ(read_file(h / "single.md"), "s");
  // A stamp below zero and one with a fraction are both refused.
  EXPECT_EQ(app.invoke("tovrin_history_read", {{"rel", "single.md"}, {"stampMs", -1}}).status, 422);
  EXPECT_EQ(app.invoke("tovrin_history_read", {{"rel", "single.md"}, {"stampMs", 1.5}}).status, 422);

  // Three spellings of the household folder itself; each must be recognised before anything is
  // removed, and Inbox still being there shows that it was.
  for (const char* rel : {"", ".", "/"}) {
    r = app.invoke("tovrin_delete", {{"rel", rel}});
    EXPECT_EQ(r.body, "refusing to delete the Tovrin folder itself") << rel;
  }
  EXPECT_TRUE(fs::exists(h / "Inbox"));
  r = app.invoke("tovrin_delete", {{"rel", "gone.md"}});
  EXPECT_EQ(r.body, "No such file or directory (os error 2)");
  r = app.invoke("tovrin_delete", {{"rel", "Beta"}});
  EXPECT_EQ(r.body, "Beta holds the beta's own reports, which Tovrin writes itself.");
  EXPECT_TRUE(fs::exists(h / "Beta" / "r.json"));
}

// A stand-in for the desktop's opener that writes down what it was given.
struct RecordingOpener {
  // The script has to be in place before the app calls it. It appends one line for each argument,
  // so the record grows over a test and also shows the order of the calls.
  explicit RecordingOpener(const TempHome& home) : bin(home.path() / "fakebin"), record(home.path() / "opened.txt") {
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$TOVRIN_TEST_OPEN_RECORD\"\n");
    // Without the execute permission the script could not be run as a command.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  std::map<std::string, std::string> env() const {
    // The script's folder comes first in PATH, so it is found ahead of any real xdg-open; the
    // system folders stay for other programs.
    return {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"TOVRIN_TEST_OPEN_RECORD", record.string()}};
  }
  // The opener runs as a separate process and may write after the command has replied, so the
  // record is polled up to 200 times at 20 ms, about 4 seconds. A match returns at once; otherwise
  // the last content is returned, so that a failed comparison shows what did arrive.
  std::string opened(const std::string& expect) const {
    for (int i = 0; i < 200; ++i) {
      std::string text = fs::exists(record) ? read_file(record) : "";
      if (text == expect) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(record) ? read_file(record) : "";
  }
  fs::path bin, record;
};

TEST(FileCommands, RevealAndOpenInHome) {
  TempHome home;
  RecordingOpener opener(home);
  fs::path h = home.household();
  write_file(h / "Bills" / "gas.pdf", "%PDF");
  // Two ways of being an application: a folder name ending in .app, and a folder holding
  // Contents/Info.plist. Both are shown within their parent folder, while the ordinary Folder is
  // opened itself.
  write_file(home.path() / "Apps" / "Thing.app" / "x", "");
  write_file(home.path() / "Apps" / "Plain" / "Contents" / "Info.plist", "<plist/>");
  fs::create_directories(home.path() / "Apps" / "Folder");
  fs::create_symlink("/usr", home.path() / "usr-link");
  auto app = start(home, opener.env());

  std::string want;
  // Since the record is only ever appended to, the expected text grows with it. Comparing the
  // whole text catches a wrong folder, a missing call or an extra one from an earlier step.
  auto expect_shown = [&](const std::string& command, const Json& args, const fs::path& shown) {
    auto r = app.invoke(command, args);
    EXPECT_EQ(r.status, 200) << args.dump() << r.body.dump();
    want += shown.string() + "\n";
    EXPECT_EQ(opener.opened(want), want) << args.dump();
  };
  expect_shown("tovrin_reveal", {{"rel", "Bills/gas.pdf"}}, h / "Bills");
  expect_shown("reveal_path", {{"path", "~/Apps/Thing.app"}}, home.path() / "Apps");
  expect_shown("reveal_path", {{"path", "~/Apps/Plain"}}, home.path() / "Apps");
  expect_shown("reveal_path", {{"path", "~/Apps/Folder"}}, home.path() / "Apps" / "Folder");
  expect_shown("reveal_path", {{"path", (h / "Bills" / "gas.pdf").string()}}, h / "Bills");

  // The link lies in the home folder but leads to /usr: a path is judged by where it ends up, not
  // by how it is written.
  for (const char* path : {"/etc", "~/usr-link"}) {
    auto r = app.invoke("reveal_path", {{"path", path}});
    EXPECT_EQ(r.body, "only paths inside the home folder can be opened") << path;
  }
  // This command is held to the household folder, which is narrower than the home folder: ../x
  // would still lie in the home but is refused.
  auto r = app.invoke("tovrin_reveal", {{"rel", "../x"}});
  EXPECT_EQ(r.body, "path must stay inside ~/Tovrin: ../x");
  EXPECT_EQ(opener.opened(want), want);  // nothing more was started
}

}  // namespace
}  // namespace tovrin
