// Candidate files: the walk's rules, the verdict table, the newest-files
// selection, reading one file's text and the memory folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "models/models.h"
#include "pdf/pdf.h"
#include "retrieval/retrieval.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"
#include "support/without_file_override.h"

namespace fs = std::filesystem;
namespace rt = tovrin::retrieval;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

void set_mtime(const fs::path& p, time_t sec, long nsec = 0) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A file of `size` bytes without writing them (a sparse file).
void sized_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  write_file(p, "");
  fs::resize_file(p, size);
}

struct Visit {
  std::string extension;
  std::uint64_t size;
};

std::map<std::string, Visit> walk_relative(const fs::path& root) {
  std::map<std::string, Visit> seen;
  rt::walk_candidate_files(root, 0, [&](const fs::path& p, std::string_view ext, std::uint64_t size) {
    EXPECT_TRUE(seen.emplace(p.lexically_relative(root).string(), Visit{std::string(ext), size}).second) << p;
  });
  return seen;
}

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(CandidateWalk, WhatIsVisited) {
  TempHome home;
  fs::path h = home.household();
  for (const char* f : {"README.md", "ReadMe.txt", "README", "readme.markdown", "readme/notes.txt", ".hidden.txt",
                        ".secret/in.txt", "Inbox/new.pdf", "Beta/b.txt", "inbox/low.txt", "Docs/Inbox/kept.txt",
                        "Docs/Beta/kept.txt", "Photo.JPG", "archive.tar.gz", "noext", "trailing.",
                        "1/2/3/4/5/6/six.txt", "1/2/3/4/5/6/7/seven.txt"})
    write_file(h / f, "x");
  fs::create_directories(home.path() / "outside");
  write_file(home.path() / "outside" / "linked.txt", "x");
  fs::create_symlink(home.path() / "outside", h / "linkdir");
  fs::create_symlink(home.path() / "outside" / "linked.txt", h / "link.txt");

  auto seen = walk_relative(h);
  std::vector<std::string> names;
  for (const auto& [name, visit] : seen) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"1/2/3/4/5/6/six.txt", "Docs/Beta/kept.txt", "Docs/Inbox/kept.txt",
                                             "Photo.JPG", "archive.tar.gz", "inbox/low.txt", "noext",
                                             "readme.markdown", "readme/notes.txt", "trailing."}));
  EXPECT_EQ(seen["Photo.JPG"].extension, "jpg");
  EXPECT_EQ(seen["archive.tar.gz"].extension, "gz");
  EXPECT_EQ(seen["noext"].extension, "");
  EXPECT_EQ(seen["trailing."].extension, "");
  EXPECT_EQ(seen["noext"].size, 1u);
  EXPECT_EQ(rt::classify_file(h / "readme.markdown", "markdown", 1), rt::FileVerdict(rt::NotRead{"markdown"}));
  EXPECT_EQ(rt::classify_file(h / "trailing.", "", 1), rt::FileVerdict(rt::NotRead{"no extension"}));

  // Inbox and Beta are skipped only at the top of the household folder.
  auto docs = walk_relative(h / "Docs");
  EXPECT_TRUE(docs.contains("Inbox/kept.txt"));
  EXPECT_TRUE(docs.contains("Beta/kept.txt"));
  // Unicode lower-casing of the extension.
  write_file(h / "Ü/Bild.ÄPNG", "x");
  EXPECT_EQ(walk_relative(h / "Ü")["Bild.ÄPNG"].extension, "äpng");
  // A folder that cannot be listed is no failure; the walk over several
  // says which could be listed.
  EXPECT_TRUE(walk_relative(h / "missing").empty());
  write_file(h / "Locked" / "in.txt", "x");
  fs::permissions(h / "Locked", fs::perms::none);
  tovrin::testing::without_file_override([&] {
    auto walk = rt::walk_newest_files({h / "Docs", h / "missing", h / "Locked", h / "noext", h / "Docs" / "Beta"});
    EXPECT_EQ(walk.listed, (std::vector<bool>{true, false, false, false, true}));
    EXPECT_EQ(walk.files.size(), 3u);
  });
  fs::permissions(h / "Locked", fs::perms::owner_all);
}

namespace {

// Past the file system's clock tick, so what changed before now counts as
// settled.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

using Walks = std::pair<std::uint64_t, std::uint64_t>;  // folders listed, folders taken as kept

// The files a walk under `root` visits, each as "name:size", and what the
// walk did.
std::pair<std::vector<std::string>, Walks> walked(const fs::path& root) {
  const auto before = rt::walk_figures();
  std::vector<std::string> names;
  for (const auto& [name, visit] : walk_relative(root)) names.push_back(name + ":" + std::to_string(visit.size));
  const auto after = rt::walk_figures();
  return {names, {after.listed - before.listed, after.kept - before.kept}};
}

using Names = std::vector<std::string>;

}  // namespace

TEST(CandidateWalk, AnUnchangedFolderIsNotListedAgain) {
  TempHome home;
  const fs::path root = home.household() / "Notes";
  write_file(root / "a.txt", "one");
  write_file(root / "Sub" / "b.txt", "two");
  let_settle();
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/b.txt:3", "a.txt:3"}, Walks{2, 0}));
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/b.txt:3", "a.txt:3"}, Walks{0, 2}));

  // A file rewritten in place leaves its folder's times as they were: the
  // folder is not listed again, and the file is seen as it is now.
  write_file(root / "a.txt", "three");
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/b.txt:3", "a.txt:5"}, Walks{0, 2}));
  write_file(root / "a.txt", "seven");
  auto passages = rt::folder_passages({root});
  ASSERT_EQ(passages.size(), 2u);
  EXPECT_EQ(passages[0].path.ends_with("a.txt") ? passages[0].text() : passages[1].text(), "seven");

  // A name added, renamed or removed: that folder alone is listed again.
  write_file(root / "Sub" / "c.txt", "4444");
  let_settle();
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/b.txt:3", "Sub/c.txt:4", "a.txt:5"}, Walks{1, 1}));
  fs::rename(root / "Sub" / "b.txt", root / "Sub" / "d.txt");
  let_settle();
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/c.txt:4", "Sub/d.txt:3", "a.txt:5"}, Walks{1, 1}));
  fs::remove(root / "a.txt");
  let_settle();
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/c.txt:4", "Sub/d.txt:3"}, Walks{1, 1}));
  // A file replaced by a folder of its name.
  fs::remove(root / "Sub" / "c.txt");
  write_file(root / "Sub" / "c.txt" / "e.txt", "5");
  let_settle();
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/c.txt/e.txt:1", "Sub/d.txt:3"}, Walks{2, 1}));

  // Another folder put at the path, its times set to the old one's.
  struct stat old {};
  ASSERT_EQ(::stat((root / "Sub").c_str(), &old), 0);
  fs::rename(root / "Sub", home.path() / "Old");
  write_file(root / "Sub" / "d.txt", "66");
  set_mtime(root / "Sub", old.st_mtim.tv_sec, old.st_mtim.tv_nsec);
  let_settle();
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/d.txt:2"}, Walks{2, 0}));

  // A folder changed within the clock's last tick (here: stamped an hour
  // ahead) is listed every time.
  set_mtime(root / "Sub", std::time(nullptr) + 3600);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(walked(root), std::pair(Names{"Sub/d.txt:2"}, Walks{1, 1}));

  // A kept listing never outlives the right to list the folder.
  set_mtime(root / "Sub", old.st_mtim.tv_sec);
  let_settle();
  EXPECT_EQ(walked(root), std::pair(Names{"Sub/d.txt:2"}, Walks{1, 1}));
  fs::permissions(root / "Sub", fs::perms::none);
  tovrin::testing::without_file_override(
      [&] { EXPECT_EQ(walked(root), std::pair(Names{}, Walks{0, 1})); });
  fs::permissions(root / "Sub", fs::perms::owner_all);
}

TEST(FileVerdicts, SizeLimitsAndKinds) {
  TempHome home;
  struct Case {
    std::string ext;
    std::uint64_t size;
    rt::FileVerdict verdict;
  } cases[] = {
      {"txt", 10'000'000, rt::Readable{}},         {"txt", 10'000'001, rt::NotRead{"txt"}},
      {"csv", 0, rt::Readable{}},                  {"md", 10'000'000, rt::Readable{}},
      {"json", 10'000'001, rt::NotRead{"json"}},   {"pdf", 64'000'000, rt::Readable{}},
      {"pdf", 64'000'001, rt::NotRead{"pdf"}},     {"jpg", 12'000'001, rt::NotRead{"jpg"}},
      {"docx", 5, rt::NotRead{"docx"}},            {"", 5, rt::NotRead{"no extension"}},
      {"txt", UINT64_MAX, rt::NotRead{"txt"}},
  };
  for (const auto& c : cases) {
    const fs::path file = home.household() / ("f." + c.ext);
    write_file(file, "x");
    EXPECT_EQ(rt::classify_file(file, c.ext, c.size), c.verdict) << c.ext << " " << c.size;
  }
  // A kind that is read is judged by whether the file opens, not by its name.
  const fs::path locked = home.household() / "locked.md";
  write_file(locked, "x");
  fs::permissions(locked, fs::perms::none);
  tovrin::testing::without_file_override([&] {
    EXPECT_EQ(rt::classify_file(locked, "md", 1), rt::FileVerdict(rt::Unopened{}));
    EXPECT_EQ(rt::classify_file(home.household() / "gone.pdf", "pdf", 1), rt::FileVerdict(rt::Unopened{}));
    EXPECT_EQ(rt::classify_file(locked, "docx", 1), rt::FileVerdict(rt::NotRead{"docx"}));
  });

  std::map<std::string, std::optional<std::string_view>> mimes = {
      {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"webp", "image/webp"},
      {"gif", "image/gif"},   {"heic", "image/jpeg"}, {"heif", "image/jpeg"}, {"bmp", std::nullopt},
      {"PNG", std::nullopt},
  };
  for (const auto& [ext, mime] : mimes) EXPECT_EQ(rt::picture_mime(ext), mime) << ext;
}

TEST(FileVerdicts, PicturesFollowTheirStoredDescription) {
  TempHome home;
  fs::path pic = home.household() / "Recipes" / "cake.jpg";
  write_file(pic, "jpeg bytes");
  set_mtime(pic, 1'700'000'000);
  EXPECT_EQ(rt::classify_file(pic, "jpg", 10), rt::FileVerdict(rt::PictureNotDescribed{}));

  auto stamp = tovrin::pdf::file_stamp(pic);
  ASSERT_TRUE(stamp);
  rt::Sidecar s;
  s.path = pic.string();
  s.modified_ms = stamp->modified_ms;
  s.len = stamp->size;
  const auto& model = tovrin::catalog::models()[0];
  s.model = std::string(model.file);
  s.outcome = rt::SidecarOutcome::Described;
  s.text = "A chocolate cake recipe.";
  rt::write_sidecar(pic, s);
  EXPECT_EQ(rt::classify_file(pic, "jpg", 10),
            rt::FileVerdict(rt::PictureText{"Description of the picture cake.jpg, written by " + std::string(model.name) +
                                            " and not the file itself; it may be wrong or incomplete.\n"
                                            "A chocolate cake recipe."}));
  // A model the catalog does not know is named as stored.
  s.model = "remote-vision";
  rt::write_sidecar(pic, s);
  auto verdict = rt::classify_file(pic, "jpg", 10);
  ASSERT_TRUE(std::holds_alternative<rt::PictureText>(verdict));
  EXPECT_NE(std::get<rt::PictureText>(verdict).text.find("written by remote-vision and"), std::string::npos);

  // A failed attempt is not tried again until the picture is saved again.
  s.outcome = rt::SidecarOutcome::Failed;
  s.text.clear();
  s.note = "no engine";
  rt::write_sidecar(pic, s);
  EXPECT_EQ(rt::classify_file(pic, "jpg", 10), rt::FileVerdict(rt::NotRead{"jpg"}));
  set_mtime(pic, 1'700'000'500);
  EXPECT_EQ(rt::classify_file(pic, "jpg", 10), rt::FileVerdict(rt::PictureNotDescribed{}));

  // A damaged or unknown-outcome Sidecar leaves the picture waiting.
  s.modified_ms = tovrin::pdf::file_stamp(pic)->modified_ms;
  auto where = rt::sidecar_path(pic, s.modified_ms, s.len);
  ASSERT_TRUE(where);
  std::string json = rt::sidecar_json(s);
  json.replace(json.find("\"failed\""), 8, "\"later\"");
  write_file(*where, json);
  EXPECT_EQ(rt::classify_file(pic, "jpg", 10), rt::FileVerdict(rt::PictureNotDescribed{}));
}

TEST(NewestFiles, FileCountCut) {
  TempHome home;
  fs::path dir = home.household() / "Many";
  fs::create_directories(dir);
  for (int i = 0; i < 6000; ++i) {
    fs::path f = dir / ("f" + std::to_string(i) + ".txt");
    write_file(f, "x");
    set_mtime(f, 1'600'000'000 + i);
  }
  // Listed twice (the folder and its parent): each file counts once.
  auto listing = rt::walk_newest_files({dir, home.household()}).listing;
  EXPECT_EQ(listing.older.size(), 1000u);
  EXPECT_TRUE(rt::is_older_file(listing, dir / "f0.txt"));
  EXPECT_TRUE(rt::is_older_file(listing, dir / "f999.txt"));
  EXPECT_FALSE(rt::is_older_file(listing, dir / "f1000.txt"));
  EXPECT_TRUE(rt::is_older_file(listing, fs::path(dir.string() + "//f5.txt")));
}

TEST(NewestFiles, ByteBudgetTiesAndSkips) {
  TempHome home;
  fs::path dir = home.household() / "Scans";
  for (int i = 0; i < 25; ++i) {
    fs::path f = dir / ("scan" + std::to_string(100 + i) + ".pdf");
    sized_file(f, 9'000'000);
    set_mtime(f, 1'600'000'000 + i * 10);
  }
  auto listing = rt::walk_newest_files({dir}).listing;
  EXPECT_EQ(listing.older.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rt::is_older_file(listing, dir / ("scan" + std::to_string(100 + i) + ".pdf")));

  // After a large file is left out for bytes, a smaller older one still fits;
  // at equal times the path that sorts first is taken.
  fs::path more = home.household() / "More";
  for (int i = 0; i < 3; ++i) sized_file(more / ("big" + std::to_string(i) + ".pdf"), 60'000'000);
  sized_file(more / "b-tie.pdf", 15'000'000);
  sized_file(more / "a-tie.pdf", 15'000'000);
  sized_file(more / "old.txt", 5'000'000);
  for (int i = 0; i < 3; ++i) set_mtime(more / ("big" + std::to_string(i) + ".pdf"), 2'000'000'000 - i);
  set_mtime(more / "b-tie.pdf", 1'900'000'000);
  set_mtime(more / "a-tie.pdf", 1'900'000'000);
  set_mtime(more / "old.txt", 1'000);
  // 180,000,000 for the three big ones; one tie fits, the other does not; old.txt still fits.
  listing = rt::walk_newest_files({more}).listing;
  EXPECT_EQ(listing.older, (std::unordered_set<std::string>{(more / "b-tie.pdf").native()}));
}

// Ties in time are put in path order: the texts' own order must be the one
// std::filesystem::path gives, for every pair.
TEST(NewestFiles, PathOrderIsTheFilesystemLibrarysOrder) {
  const std::vector<std::string> paths = {
      "", "/", "//", "a", "a/", "a//", "a/b", "a//b", "a/b/", "a-c/b", "a.b", "ab", "a/b/c", "/a", "//a", "/a/",
      "/a/b", "/a//b/", "/a-b", "/A", "/a/\xc3\xa9", "/a/z", "/a/b c", "b", ".", "./a", "/./a", "/a/.."};
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (const auto& a : paths)
    for (const auto& b : paths)
      EXPECT_EQ(sign(rt::compare_paths(a, b)), sign(fs::path(a).compare(fs::path(b)))) << '"' << a << "\" against \"" << b << '"';
}

TEST(FileText, KindsAndEncodings) {
  TempHome home;
  fs::path h = home.household();
  write_file(h / "a.md", "Grüße");
  EXPECT_EQ(rt::read_file_text(h / "a.md", "md"), "Grüße");
  write_file(h / "b.csv", "caf\xe9;1\n");
  EXPECT_EQ(rt::read_file_text(h / "b.csv", "csv"), "caf\u00e9;1\n");
  write_file(h / "c.csv", std::string("caf\xe9\0;1\n", 8));
  EXPECT_EQ(rt::read_file_text(h / "c.csv", "csv"), std::nullopt);
  write_file(h / "d.log", "plain");
  EXPECT_EQ(rt::read_file_text(h / "d.log", "log"), "plain");
  write_file(h / "e.log", "\xff\xfe");
  EXPECT_EQ(rt::read_file_text(h / "e.log", "log"), std::nullopt);
  sized_file(h / "big.txt", 10'000'001);
  EXPECT_EQ(rt::read_file_text(h / "big.txt", "txt"), std::nullopt);
  EXPECT_EQ(rt::read_file_text(h / "missing.txt", "txt"), std::nullopt);
  fs::create_directories(h / "dir.txt");
  EXPECT_EQ(rt::read_file_text(h / "dir.txt", "txt"), std::nullopt);
}

TEST(FileText, PdfsThroughTheReader) {
  TempHome home;
  tovrin::pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });
  fs::path doc = home.household() / "letter.pdf";
  write_file(doc, tovrin::testing::groff_pdf("The boiler was serviced in May.\n"));
  auto text = rt::read_file_text(doc, "pdf");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("boiler was serviced"), std::string::npos);
  fs::path blank = home.household() / "blank.pdf";
  write_file(blank, tovrin::testing::make_pdf({"BT /F1 12 Tf 72 700 Td (   ) Tj ET"}));
  EXPECT_EQ(rt::read_file_text(blank, "pdf"), std::nullopt);
  tovrin::pdf::set_reader_program(nullptr);
}

TEST(MemoryFolder, FromTheVariableOrHome) {
  {
    EnvVar memory("TOVRIN_MEMORY_DIR", "/srv/memory");
    EnvVar home("HOME", nullptr);
    EXPECT_EQ(rt::memory_dir(), fs::path("/srv/memory"));
  }
  {
    EnvVar memory("TOVRIN_MEMORY_DIR", "");
    EXPECT_EQ(rt::memory_dir(), fs::path(""));
  }
  {
    EnvVar memory("TOVRIN_MEMORY_DIR", nullptr);
    EnvVar home("HOME", "/home/ann");
    EXPECT_EQ(rt::memory_dir(), fs::path("/home/ann/Tovrin/Memory"));
  }
  EnvVar memory("TOVRIN_MEMORY_DIR", nullptr);
  EnvVar home("HOME", nullptr);
  auto none = rt::memory_dir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "HOME not set");
}
