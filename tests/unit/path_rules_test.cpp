// Which household paths may be written, which picked files may be read, and
// the readers that open only ordinary files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "files/files.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

TEST(EditablePath, ProtectedNamesLinksAndNewFiles) {
  TempHome home;
  fs::path h = home.household();
  write_file(h / "mcp.json", "{}");
  write_file(h / "Beta" / "report.json", "{}");
  write_file(h / "real.md", "text");
  fs::create_directories(h / "Deep" / "Folder");
  fs::create_directories(h / "Notes");
  fs::create_symlink(h / "Beta", h / "Reports");
  fs::create_symlink(h / "real.md", h / "link.md");
  fs::create_symlink(h / "Deep" / "Folder", h / "Short");
  ASSERT_EQ(::link((h / "mcp.json").c_str(), (h / "Notes" / "tools.json").c_str()), 0);

  const std::string beta = "Beta holds the beta's own reports, which Tovrin writes itself.";
  struct Case {
    std::string rel;
    std::string refusal;  // empty: allowed
  } cases[] = {
      {"mcp.json", "mcp.json is edited by hand, not through the app"},
      {"MCP.json", "MCP.json is edited by hand, not through the app"},
      {"./mcp.json", "mcp.json is edited by hand, not through the app"},
      {"/mcp.json", "mcp.json is edited by hand, not through the app"},
      {"mcp.j\u017fon", "mcp.j\u017fon is edited by hand, not through the app"},
      {"sub/mcp.json", ""},
      {"beta", beta},
      {"Beta/x", beta},
      {"Betamax.md", ""},
      {"Reports/new.md", beta},
      {"Notes/tools.json", "Notes is edited by hand, not through the app"},
      {"link.md", "link.md is a link, so the app does not write or delete it"},
      {"./link.md", "link.md is a link, so the app does not write or delete it"},
      {"Short/new.md", ""},
      {"New/Folder/x.md", ""},
      {"../outside.md", "path must stay inside ~/Tovrin: ../outside.md"},
      {"Notes/../../x", "path must stay inside ~/Tovrin: Notes/../../x"},
  };
  for (const auto& c : cases) {
    auto r = files::check_editable_path(c.rel);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error();
      EXPECT_EQ(*r, h / c.rel) << c.rel;
    } else {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_EQ(r.error(), c.refusal) << c.rel;
    }
  }

  auto resolved = files::resolve_editable_path("./Short/./new.md");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->relative, "Short/new.md");
  resolved = files::resolve_editable_path("");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->relative, "");
}

TEST(EditablePath, RealFirstPart) {
  TempHome home;
  fs::path h = home.household();
  fs::create_directories(h / "Bills");
  fs::create_symlink(h / "Bills", h / "Money");
  fs::create_symlink(home.path(), h / "Out");
  EXPECT_EQ(files::real_first_part(h, h / "Money" / "not" / "yet.md"), "Bills");
  EXPECT_EQ(files::real_first_part(h, h / "Bills"), "Bills");
  EXPECT_EQ(files::real_first_part(h, h), std::nullopt);
  EXPECT_EQ(files::real_first_part(h, h / "Out" / "x"), std::nullopt);
  EXPECT_EQ(files::real_first_part(home.path() / "missing", h / "Bills"), std::nullopt);
}

TEST(EditablePath, SameNameIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"ABC", "abc", true},        {"stra\u00dfe", "STRASSE", true}, {"\ufb01le", "FILE", true},
               {"\u017ft", "ST", true},      {"MCP.JSON", "mcp.json", true},  {"abc", "abd", false},
               {"\u00e9", "e", false},       {"", "", true},                  {"a", "", false}};
  for (const auto& c : cases) EXPECT_EQ(files::same_name_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(OrdinaryFile, LimitsPipesAndWholeReads) {
  TempHome home;
  fs::path empty = home.path() / "empty.txt", full = home.path() / "full.txt";
  write_file(empty, "");
  write_file(full, "abc");
  auto r = read_ordinary(empty, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, "");
  EXPECT_FALSE(r->more);
  r = read_ordinary(full, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, "");
  EXPECT_TRUE(r->more);
  r = read_ordinary(full, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, "abc");
  EXPECT_FALSE(r->more);

  // A named pipe is refused without waiting for a writer.
  fs::path pipe = home.path() / "pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  r = read_ordinary(pipe, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "not an ordinary file, so Tovrin did not open it");
  r = read_ordinary(home.path(), 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "not an ordinary file, so Tovrin did not open it");
  r = read_ordinary(home.path() / "gone", 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().err, ENOENT);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");

  fs::path big = home.path() / "big.txt";
  write_file(big, std::string(10'000'000, 'x'));
  auto whole = files::read_whole_file(big);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 10'000'000u);
  write_file(big, std::string(10'000'001, 'x'));
  whole = files::read_whole_file(big);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().text, "larger than Tovrin reads whole");
  write_file(big, "caf\xc3");
  EXPECT_EQ(files::read_whole_file(big).value(), "caf\ufffd");
}

TEST(ReadableFile, RefusalsByTypeAndPlace) {
  TempHome home;
  fs::path h = home.path();
  write_file(h / "Library" / "Docs" / "a.pdf", "%PDF");
  write_file(h / ".ssh" / "id.txt", "secret");
  fs::create_directories(h / "Desktop");
  fs::create_symlink(h / ".ssh" / "id.txt", h / "Desktop" / "key.txt");
  write_file(h / ".notes.txt", "x");
  write_file(h / "Documents" / "SCAN.PDF", "%PDF");
  write_file(h / "Documents" / "a.zip", "PK");
  write_file(h / "Documents" / "Makefile", "all:");
  write_file(h / "Documents" / "model.bin", "x");
  fs::create_directories(h / "Documents" / "folder.txt");
  char tmpl[] = "/tmp/tovrin-readable-XXXXXX.txt";
  int fd = ::mkstemps(tmpl, 4);
  ASSERT_GE(fd, 0);
  ::close(fd);

  const auto& outside = files::outside_file_extensions;
  struct Case {
    fs::path path;
    const std::vector<std::string>* allowed;
    std::string refusal;  // empty: readable
  } cases[] = {
      {h / "Library" / "Docs" / "a.pdf", &outside, "Tovrin does not read files from the library folder."},
      {h / "Desktop" / "key.txt", &outside, "Tovrin can read only ordinary files, not folders or links."},
      {h / "Documents" / "folder.txt", &outside, "Tovrin can read only ordinary files, not folders or links."},
      {h / ".notes.txt", &outside, "Tovrin does not read files from the .notes.txt folder."},
      {h / ".ssh" / "id.txt", &outside, "Tovrin does not read files from the .ssh folder."},
      {tmpl, &outside, "Tovrin does not read system files."},
      {"/etc/passwd", &files::model_import_extensions, "Tovrin can import only model files, which end in .gguf."},
      {h / "Documents" / "SCAN.PDF", &outside, ""},
      {h / "Documents" / "a.zip", &outside, "Tovrin cannot read .zip files."},
      {h / "Documents" / "Makefile", &outside,
       "That file has no extension, such as .txt, so Tovrin cannot tell what it is."},
      {h / "Documents" / "model.bin", &files::model_import_extensions,
       "Tovrin can import only model files, which end in .gguf."},
      {h / "Documents" / "gone.txt", &outside, "Tovrin cannot read gone.txt. Details: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = files::check_readable_file(c.path.string(), *c.allowed);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, fs::canonical(c.path));
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.refusal) << c.path;
    }
  }

  // Without HOME only the system places are refused.
  ::unsetenv("HOME");
  auto r = files::check_readable_file((h / "Library" / "Docs" / "a.pdf").string(), outside);
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(files::check_readable_file(tmpl, outside).error(), "Tovrin does not read system files.");
  ::unlink(tmpl);
}

}  // namespace
}  // namespace tovrin
