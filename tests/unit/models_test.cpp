// Installed models: which files in the models folder count, what each is,
// the unchecked list, deleting, importing by link or copy, showing folders
// through a recording xdg-open, and hardware_info, through the real app.
#include "files/files.h"
#include "models/installed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "support/app_process.h"
#include "support/temp_home.h"
#include "support/model_files.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

constexpr const char* gemma = "gemma-3-4b-it-Q4_K_M.gguf";
// The size takes part in recognising a catalog model. A file with the right name but another size,
// such as 10 bytes in the projector test, counts as a different file.
constexpr std::uint64_t gemma_size = 2'489'757'856;
constexpr const char* gemma_projector = "gemma-3-4b-it-mmproj-f16.gguf";
constexpr std::uint64_t gemma_projector_size = 851'251'104;

using testing::models_dir;

using testing::sized_file;

// Two paths with the same inode on one file system are the same file. stat follows symbolic links,
// so a link would give the inode of its target; the hard-link test therefore also removes the
// source.
ino_t inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Launches the app on the given home. Tests that need files or lists to exist at launch write them
// before this call; `env` carries extra variables, such as a PATH that leads to a fake program.
AppProcess start(const TempHome& home, std::map<std::string, std::string> env = {}) {
  return AppProcess({.home = home.path(), .executable = {}, .env = std::move(env)});
}

TEST(ModelFileName, Table) {
  struct Case {
    // A std::string and not a C string, because the last case holds a NUL byte. Its length of 8 is
    // given explicitly; without it the name would end at the NUL and be tested as just "a".
    std::string name;
    bool valid;
  } cases[] = {{"a.gguf", true},       {".gguf", true},        {"..gguf", true},   {"My Model v2.gguf", true},
               {"gguf", false},        {"x.GGUF", false},      {"x.Gguf", false},  {"../x.gguf", false},
               {"a/b.gguf", false},    {"x.gguf/", false},     {"/x.gguf", false}, {"", false},
               {std::string("a\0b.gguf", 8), false}};
  // The rule concerns the name alone: it must end in lower-case ".gguf" and hold no slash or NUL.
  // Nothing is needed before the ending, and spaces are fine.
  for (const auto& c : cases) EXPECT_EQ(models::is_model_file_name(c.name), c.valid) << c.name;
}

TEST(InstalledModels, ListingRulesThroughTheApp) {
  TempHome home;
  fs::path dir = models_dir(home);
  // Two of these five are listed. The text file and the upper-case ending fail the name rule, and
  // mmproj-x.gguf is left out although its ending is right.
  for (const char* name : {"b.gguf", "A.gguf", "mmproj-x.gguf", "notes.txt", "C.GGUF"}) write_file(dir / name, "x");
  auto app = start(home);
  EXPECT_EQ(app.invoke("list_models").body, Json::array({"A.gguf", "b.gguf"}));

  // Files dropped in later show at the next call; a folder with a model's
  // name counts too (the entry's kind is not looked at).
  fs::create_directories(dir / "Folder.gguf");
  write_file(dir / "Z-late.gguf", "late");
  // Names sort by byte value, so capitals come before small letters: "Z-late.gguf" stands ahead of
  // "b.gguf".
  EXPECT_EQ(app.invoke("list_models").body, Json::array({"A.gguf", "Folder.gguf", "Z-late.gguf", "b.gguf"}));

  // A models folder that is gone altogether gives empty lists, not an error.
  fs::remove_all(dir);
  EXPECT_EQ(app.invoke("list_models").body, Json::array());
  EXPECT_EQ(app.invoke("installed_models").body, Json::array());
}

TEST(InstalledModels, RecordsThroughTheApp) {
  TempHome home;
  fs::path dir = models_dir(home);
  // Name and size both match the catalog, so this is the one record below that has a catalog id, a
  // name and a description.
  sized_file(dir / gemma, gemma_size);
  sized_file(dir / "Qwen3-8B-Q4_K_M.gguf", 1234);  // only borrows a catalog name
  write_file(dir / "mine.gguf", "12345");
  // Written before the app starts, in the layout the app itself uses. It makes "unchecked" true
  // for mine.gguf alone.
  write_file(home.app_data() / "models-unchecked.json", "[\n  \"mine.gguf\"\n]\n");
  auto app = start(home);

  auto reply = app.invoke("installed_models");
  ASSERT_EQ(reply.status, 200);
  // The order is again by byte value: Q, then g, then m. The small Qwen file gets no catalog id
  // and is marked as a different file, while mine.gguf, whose name is not in the catalog, is
  // neither.
  EXPECT_EQ(reply.body.dump(),
            Json::array({Json({{"file", "Qwen3-8B-Q4_K_M.gguf"},
                               {"size_bytes", 1234},
                               {"vision", false},
                               {"can_file", false},
                               {"catalog_id", nullptr},
                               {"name", nullptr},
                               {"description", nullptr},
                               {"unchecked", false},
                               {"different_file", true}}),
                         Json({{"file", gemma},
                               {"size_bytes", gemma_size},
                               {"vision", false},
                               {"can_file", true},
                               {"catalog_id", "gemma-3-4b-it"},
                               {"name", "Gemma 3 4B (vision)"},
                               {"description", "Understands images: drop a photo, screenshot, or receipt into the chat."},
                               {"unchecked", false},
                               {"different_file", false}}),
                         Json({{"file", "mine.gguf"},
                               {"size_bytes", 5},
                               {"vision", false},
                               {"can_file", false},
                               {"catalog_id", nullptr},
                               {"name", nullptr},
                               {"description", nullptr},
                               {"unchecked", true},
                               {"different_file", false}})})
                .dump());

  // A projector name held by a folder does not make a vision model.
  fs::create_directories(dir / gemma_projector);
  // Index 1 is the Gemma model. It stays there even if the projector's name were listed, since
  // "Q4" sorts before "mmproj" after the shared beginning.
  EXPECT_EQ(app.invoke("installed_models").body[1]["vision"], false);
  // The folder has to go first, because a file cannot be created under a name that a folder holds.
  fs::remove(dir / gemma_projector);
  sized_file(dir / gemma_projector, gemma_projector_size);
  EXPECT_EQ(app.invoke("installed_models").body[1]["vision"], true);
}

TEST(InstalledModels, ProjectorPathAndFileSize) {
  TempHome home;
  fs::path dir = models_dir(home);
  sized_file(dir / gemma, gemma_size);
  // These functions take just a file name, so they find the models folder through the home set up
  // above, in this process and without a running app. With no projector on disk there is no path,
  // and the size is that of the model alone.
  EXPECT_EQ(models::vision_projector_path(gemma), std::nullopt);
  EXPECT_EQ(models::model_file_size(gemma), gemma_size);

  sized_file(dir / gemma_projector, gemma_projector_size);
  EXPECT_EQ(models::vision_projector_path(gemma), dir / gemma_projector);
  // The projector counts towards the model's size: 2,489,757,856 + 851,251,104 = 3,341,008,960
  // bytes.
  EXPECT_EQ(models::model_file_size(gemma), gemma_size + gemma_projector_size);

  // A link to the projector is followed.
  fs::rename(dir / gemma_projector, home.path() / "elsewhere.gguf");
  fs::create_symlink(home.path() / "elsewhere.gguf", dir / gemma_projector);
  // The answer is the path inside the models folder, not the place the link leads to.
  EXPECT_EQ(models::vision_projector_path(gemma), dir / gemma_projector);

  // A different file under the catalog name has no projector of its own.
  sized_file(dir / gemma, 10);
  EXPECT_EQ(models::vision_projector_path(gemma), std::nullopt);
  EXPECT_EQ(models::model_file_size(gemma), 10u);

  // A size that cannot be had is 0, not an error: for a file that is missing and for a name that
  // leads out of the folder.
  EXPECT_EQ(models::model_file_size("missing.gguf"), 0u);
  EXPECT_EQ(models::model_file_size("../" + std::string(gemma)), 0u);
  EXPECT_EQ(models::model_file_size(""), 0u);
}

TEST(Unchecked, FileFormatAndDamage) {
  TempHome home;
  fs::path file = home.app_data() / "models-unchecked.json";
  // A list file that does not exist yet reads as an empty list.
  EXPECT_TRUE(models::models_unchecked().empty());

  models::add_unchecked_model("b.gguf");
  models::add_unchecked_model("B.gguf");
  models::add_unchecked_model("b.gguf");
  // The second "b.gguf" is dropped and the names are stored sorted, "B" before "b". The two differ
  // in case alone and are kept as separate names.
  EXPECT_EQ(read_file(file), "[\n  \"B.gguf\",\n  \"b.gguf\"\n]\n");
  models::mark_model_checked("B.gguf");
  models::mark_model_checked("b.gguf");
  // Taking out the last name leaves an empty array in the file; the file itself is not removed.
  EXPECT_EQ(read_file(file), "[]\n");

  // Removing a name that is not there leaves the file alone.
  fs::remove(file);
  models::mark_model_checked("x.gguf");
  EXPECT_FALSE(fs::exists(file));

  // An array cut short, an object, an array with a number among its names, and a bare string. One
  // bad element spoils the whole list: "a.gguf" is not rescued from the third case.
  for (const char* damaged : {"[\"a.gguf\",", "{\"a\":1}", "[\"a.gguf\", 5]", "\"a.gguf\""}) {
    write_file(file, damaged);
    EXPECT_TRUE(models::models_unchecked().empty()) << damaged;
    // Adding to a damaged list starts from an empty one and replaces the file, so the damage does
    // not outlast the next addition.
    models::add_unchecked_model("fresh.gguf");
    EXPECT_EQ(read_file(file), "[\n  \"fresh.gguf\"\n]\n") << damaged;
  }
}

TEST(DeleteModel, RefusesNamesOutsideTheRulesAndRemovesListedNames) {
  TempHome home;
  fs::path dir = models_dir(home);
  // Lies outside the models folder, and must still exist after "../x.gguf" was refused.
  write_file(home.app_data() / "x.gguf", "outside");
  // This file and keep.gguf really exist, so the refusals of "A.GGUF" and "keep.gguf/" come from
  // the name rule and not from a missing file.
  write_file(dir / "A.GGUF", "caps");
  write_file(dir / "keep.gguf", "keep");
  write_file(dir / "listed.gguf", "listed");
  sized_file(dir / gemma, gemma_size);
  sized_file(dir / gemma_projector, 1);
  // Written by this process and later changed by the app: the two share the list through the file
  // in the home folder.
  models::add_unchecked_model("listed.gguf");
  models::add_unchecked_model("other.gguf");
  auto app = start(home);

  // Bad names share one message, given before any file is touched. A valid name with no file
  // behind it gets the system's own error text instead, as the next case shows.
  for (const char* bad : {"../x.gguf", "keep.gguf/", "A.GGUF", "", "/etc/x.gguf", "gguf"}) {
    auto r = app.invoke("delete_model", {{"file", bad}});
    EXPECT_EQ(r.status, 422) << bad;
    EXPECT_EQ(r.body, "invalid model file name") << bad;
  }
  EXPECT_TRUE(fs::exists(home.app_data() / "x.gguf"));
  EXPECT_TRUE(fs::exists(dir / "A.GGUF"));
  EXPECT_TRUE(fs::exists(dir / "keep.gguf"));

  auto missing = app.invoke("delete_model", {{"file", "nothing.gguf"}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "No such file or directory (os error 2)");
  EXPECT_EQ(app.invoke("delete_model", {}).status, 422);

  // Deleting a model that is not listed does not rewrite the list.
  auto before = fs::last_write_time(home.app_data() / "models-unchecked.json");
  auto ok = app.invoke("delete_model", {{"file", "keep.gguf"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.body.is_null());
  EXPECT_FALSE(fs::exists(dir / "keep.gguf"));
  EXPECT_EQ(fs::last_write_time(home.app_data() / "models-unchecked.json"), before);

  EXPECT_EQ(app.invoke("delete_model", {{"file", "listed.gguf"}}).status, 200);
  // Deleting a listed model takes its name off the list and leaves the other name in place, though
  // other.gguf has no file here.
  EXPECT_EQ(read_file(home.app_data() / "models-unchecked.json"), "[\n  \"other.gguf\"\n]\n");

  // The projector stays with its model gone.
  EXPECT_EQ(app.invoke("delete_model", {{"file", gemma}}).status, 200);
  EXPECT_TRUE(fs::exists(dir / gemma_projector));
}

TEST(ImportModel, TakesTheFileByHardLink) {
  TempHome home;
  fs::path source = home.path() / "Downloads" / "my-model.gguf";
  write_file(source, "GGUF model bytes");
  auto app = start(home);

  auto r = app.invoke("import_model", {{"path", source.string()}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, "my-model.gguf");
  fs::path stored = models_dir(home) / "my-model.gguf";
  // Equal inodes mean that the bytes were not copied, so the import needs no second helping of
  // disk space.
  EXPECT_EQ(inode(stored), inode(source));  // one file, two names
  // Importing does not put the name on the unchecked list.
  EXPECT_TRUE(models::models_unchecked().empty());
  // Tells a hard link from a symbolic one: with the source gone, a symbolic link would lead
  // nowhere and the read below would not give the content.
  fs::remove(source);
  EXPECT_EQ(read_file(stored), "GGUF model bytes");

  // A name already in the folder, even for the very same file.
  write_file(source, "GGUF model bytes");
  r = app.invoke("import_model", {{"path", source.string()}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "my-model.gguf is already in your models.");
}

TEST(ImportModel, CopiesAcrossFileSystems) {
  TempHome home;
  struct stat shm {}, tmp {};
  // The test needs two file systems, because a hard link cannot cross from one to another and the
  // import then has to copy. It is skipped where /dev/shm is missing or on the same device as the
  // home.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // Files under /dev are never imported, so the models folder is the one
  // on the other file system.
  std::string tmpl = "/dev/shm/tovrin-import-XXXXXX";
  // mkdtemp replaces the X's in the string's own buffer, so from here on tmpl holds the real
  // folder name.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Makes just the parent, because the symbolic link on the next line cannot be created if the
  // models folder already exists.
  fs::create_directories(models_dir(home).parent_path());
  fs::create_symlink(tmpl, models_dir(home));
  fs::path source = home.path() / "Downloads" / "Across.gguf";
  std::string content(300'000, 'g');
  write_file(source, content);
  auto app = start(home);
  auto r = app.invoke("import_model", {{"path", source.string()}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  fs::path stored = models_dir(home) / "Across.gguf";
  EXPECT_EQ(read_file(stored), content);
  // The names are collected before the folder is removed and compared after, so the folder under
  // /dev/shm is cleaned up even when the comparison fails.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(models_dir(home))) left.push_back(e.path().filename());
  fs::remove_all(tmpl);
  EXPECT_EQ(left, std::vector<std::string>{"Across.gguf"});  // no temporary left behind
}

TEST(ImportModel, Refusals) {
  TempHome home;
  fs::path downloads = home.path() / "Downloads";
  // A catalog name in small letters. It is refused all the same, so this comparison ignores case,
  // unlike the name rule for the ending.
  write_file(downloads / "qwen3-8b-q4_k_m.gguf", "x");
  write_file(downloads / "notes.txt", "x");
  write_file(downloads / "noext", "x");
  fs::create_directories(downloads / "folder.gguf");
  write_file(home.path() / "Library" / "Caches" / "hidden.gguf", "x");
  write_file(home.path() / ".ssh" / "key.gguf", "x");
  write_file(home.path() / ".hidden.gguf", "x");
  // The link has the right ending and leads to an ordinary file, so it is refused for being a
  // link.
  fs::create_symlink(downloads / "notes.txt", downloads / "link.gguf");
  auto app = start(home);

  // Each path should fail on one rule, and the exact message shows which one it was. The hidden
  // file directly in the home gets the folder wording as well, with its own name in the folder's
  // place.
  struct Case {
    fs::path path;
    std::string want;
  } cases[] = {
      {downloads / "qwen3-8b-q4_k_m.gguf",
       "This file has the same name as a model on the Tovrin list, so Tovrin did not keep it. Download that model "
       "from the list instead."},
      {downloads / "notes.txt", "Tovrin can import only model files, which end in .gguf."},
      {downloads / "noext", "Tovrin can import only model files, which end in .gguf."},
      {downloads / "folder.gguf", "Tovrin can read only ordinary files, not folders or links."},
      {downloads / "link.gguf", "Tovrin can read only ordinary files, not folders or links."},
      {downloads / "gone.gguf", "Tovrin cannot read gone.gguf. Details: No such file or directory (os error 2)"},
      {home.path() / "Library" / "Caches" / "hidden.gguf", "Tovrin does not read files from the library folder."},
      {home.path() / ".ssh" / "key.gguf", "Tovrin does not read files from the .ssh folder."},
      {home.path() / ".hidden.gguf", "Tovrin does not read files from the .hidden.gguf folder."},
  };
  for (const auto& c : cases) {
    auto r = app.invoke("import_model", {{"path", c.path.string()}});
    EXPECT_EQ(r.status, 422) << c.path;
    EXPECT_EQ(r.body, c.want) << c.path;
  }
  // None of the refusals may leave a file or a part of one under a model's name.
  EXPECT_EQ(app.invoke("list_models").body, Json::array());
}

TEST(ImportModel, SystemFilesAreRefused) {
  // The list of allowed extensions chooses the wording: for model imports a missing extension gets
  // the model-file message, while for other lists the reader is told that the file has none.
  auto r = files::check_readable_file("/etc/hostname", files::model_import_extensions);
  EXPECT_EQ(r.error(), "Tovrin can import only model files, which end in .gguf.");
  r = files::check_readable_file("/etc/hostname", {"txt"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "That file has no extension, such as .txt, so Tovrin cannot tell what it is.");
  // Not every Linux system has this file. The two calls show the order of the checks: with "txt"
  // allowed the extension is refused first, and once "conf" is allowed the location is what stops
  // it.
  if (fs::exists("/etc/ld.so.conf")) {
    r = files::check_readable_file("/etc/ld.so.conf", {"txt"});
    EXPECT_EQ(r.error(), "Tovrin cannot read .conf files.");
    r = files::check_readable_file("/etc/ld.so.conf", {"conf"});
    EXPECT_EQ(r.error(), "Tovrin does not read system files.");
  }
}

// ------------------------------------------------------------ revealing

struct FakeOpener {
  // The script records the number of its arguments and then each one on its own line, so opening
  // one path gives "1", a newline and the path. A path split at its spaces would give a higher
  // number.
  explicit FakeOpener(const TempHome& home) : bin(home.path() / "fakebin"), record(home.path() / "opened.txt") {
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"$TOVRIN_TEST_OPEN_RECORD\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  // The fake folder comes first on PATH, so it wins over an xdg-open installed in /usr/bin. The
  // record's path reaches the script through the variable.
  std::map<std::string, std::string> env() const {
    return {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"TOVRIN_TEST_OPEN_RECORD", record.string()}};
  }
  // What the fake was started with so far, waiting a little for it to run.
  std::string opened(const std::string& expect) const {
    // The opener may run after the command has answered, so the record is read again for up to
    // about 4 seconds (200 times 20 ms). If the text does not match by then, whatever was recorded
    // is returned, so that the failure shows the difference.
    for (int i = 0; i < 200; ++i) {
      std::string text = fs::exists(record) ? read_file(record) : "";
      if (text == expect) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(record) ? read_file(record) : "";
  }
  fs::path bin, record;
};

TEST(Reveal, ModelsFolderAndHomePathsGoToXdgOpen) {
  TempHome home;
  FakeOpener opener(home);
  // The space and the semicolon would split the path or start a second command if it passed
  // through a shell unquoted.
  fs::path odd = home.path() / "My Stuff; rm -rf x";
  write_file(odd / "a.txt", "a");
  auto app = start(home, opener.env());

  auto r = app.invoke("reveal_models_dir");
  EXPECT_EQ(r.status, 200) << r.body.dump();
  // Nothing in this test creates the folder, so the app must have made it before opening it.
  EXPECT_TRUE(fs::is_directory(models_dir(home)));
  // The script appends, so `want` grows with each opening and is compared with the whole record,
  // earlier openings included.
  std::string want = "1\n" + models_dir(home).string() + "\n";
  EXPECT_EQ(opener.opened(want), want);

  // A folder is opened as one argument, whatever its name holds; a file
  // shows its folder.
  EXPECT_EQ(app.invoke("reveal_path", {{"path", "~/My Stuff; rm -rf x"}}).status, 200);
  want += "1\n" + odd.string() + "\n";
  EXPECT_EQ(opener.opened(want), want);
  EXPECT_EQ(app.invoke("reveal_path", {{"path", (odd / "a.txt").string()}}).status, 200);
  want += "1\n" + odd.string() + "\n";
  EXPECT_EQ(opener.opened(want), want);

  // A bundle is shown in the folder that holds it, like a file: one with
  // Contents/Info.plist, or one named like a bundle.
  write_file(home.path() / "Apps" / "Thing.app" / "Contents" / "Info.plist", "<plist/>");
  EXPECT_EQ(app.invoke("reveal_path", {{"path", "~/Apps/Thing.app"}}).status, 200);
  want += "1\n" + (home.path() / "Apps").string() + "\n";
  EXPECT_EQ(opener.opened(want), want);
  // An empty folder with a capital B in its ending: without Contents/Info.plist the name alone
  // must decide, whatever its case.
  fs::create_directories(home.path() / "Apps" / "Other.Bundle");
  EXPECT_EQ(app.invoke("reveal_path", {{"path", "~/Apps/Other.Bundle"}}).status, 200);
  want += "1\n" + (home.path() / "Apps").string() + "\n";
  EXPECT_EQ(opener.opened(want), want);

  r = app.invoke("reveal_path", {{"path", "/usr"}});
  EXPECT_EQ(r.body, "only paths inside the home folder can be opened");
  r = app.invoke("reveal_path", {{"path", "~/nothing"}});
  EXPECT_EQ(r.body, "cannot open " + (home.path() / "nothing").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(opener.opened(want), want);  // nothing more was started
}

TEST(Reveal, AHomeThatCannotBeResolvedHoldsNothing) {
  TempHome home;
  fs::create_directories(home.path() / "empty-bin");
  // Copied before PATH is changed, so that it can be put back at the end; both variables belong to
  // the whole test process and would carry over into later tests.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (home.path() / "empty-bin").c_str(), 1);
  ::setenv("HOME", (home.path() / "not-there").c_str(), 1);
  // PATH leads to an empty folder here, so even a path accepted by mistake could not start a real
  // opener. A home that does not exist must not make "/usr" count as being inside it.
  EXPECT_EQ(files::open_in_home("/usr").error(), "only paths inside the home folder can be opened");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(files::open_in_home("/usr").error(), "HOME not set");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(Reveal, MissingOpenerIsAClearFailure) {
  TempHome home;
  fs::create_directories(home.path() / "empty-bin");
  // PATH holds nothing but an empty folder, so the lookup of xdg-open has to fail, and the command
  // must report that instead of succeeding quietly.
  auto app = start(home, {{"PATH", (home.path() / "empty-bin").string()}});
  auto r = app.invoke("reveal_models_dir");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "Tovrin could not open " + models_dir(home).string() +
                        ", because the program xdg-open was not found.");
}

// ------------------------------------------------------------ hardware_info

TEST(HardwareInfo, ThisMachineAndTheTestOverride) {
  TempHome home;
  // Read in this process from the same /proc the app uses, which gives the expected values without
  // tying the test to one machine.
  auto live = platform::machine_facts_from("/proc");
  {
    // The inner block ends the first app before a second one is started on the same home.
    auto app = start(home);
    auto r = app.invoke("hardware_info");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.dump(), platform::to_json(live).dump());
    // The comparison above would also pass if both sides had failed to read the machine in the
    // same way, so the values are checked to be real ones too.
    EXPECT_GT(r.body["total_ram_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_NE(r.body["chip"], "");
  }
  auto app = start(home, {{"TOVRIN_TEST_MEMORY_BYTES", "8589934592"}});
  auto r = app.invoke("hardware_info");
  // 8,589,934,592 bytes is 8 times 1024 cubed, or 8 GiB. The override replaces the memory size and
  // leaves the chip as read from the machine.
  EXPECT_EQ(r.body["total_ram_bytes"], 8589934592u);
  EXPECT_EQ(r.body["chip"], live.chip);
}

}  // namespace
}  // namespace tovrin
