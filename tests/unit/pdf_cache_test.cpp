// The PDF text cache: one read per file version, the ".txt" and ".failed"
// entries, pruning to the 500 newest files, file stamps and the legacy
// decoding of text files.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "pdf/pdf.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace pdf = tovrin::pdf;
using tovrin::testing::read_file;
using tovrin::testing::TempDir;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

// Starts the given program as the reader and counts the starts.
class CountingProgram {
 public:
  // The installed lambda holds `this`, so the object must stay where it is until the destructor
  // has taken the provider out. The setter replaces one provider with another, so only one of
  // these can be in force at a time.
  explicit CountingProgram(fs::path program) : program_(std::move(program)) {
    // The count goes up when the program is asked for, before a process exists, so a path that
    // cannot be started counts as well.
    pdf::set_reader_program([this] {
      ++starts;
      return std::optional<fs::path>(program_);
    });
  }
  // Without this reset a later test would call a lambda whose object is gone.
  ~CountingProgram() { pdf::set_reader_program(nullptr); }
  // Atomic because some tests ask for texts from several threads at once.
  std::atomic<int> starts{0};

 private:
  fs::path program_;
};

// An ASSERT needs a function returning void and ends only this helper, not the test that called
// it.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  // The first element is the access time, which is left as it is; the second is the modification
  // time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

fs::path cache_dir(const TempHome& home) { return home.app_data() / "pdf-text"; }

// A missing folder gives an empty list, since the error goes into `ec` instead of being thrown.
// Names are sorted because a directory is listed in no fixed order.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The name follows from the file's stamp at the moment of the call. After a file has changed this
// gives the new version's entry, so a test that needs the old name has to keep it from before the
// change.
std::string entry_of(const fs::path& file, const std::string& extension) {
  auto stamp = pdf::file_stamp(file);
  EXPECT_TRUE(stamp);
  return pdf::cache_name(pdf::cache_key(file, *stamp)) + extension;
}

}  // namespace

// ---------------------------------------------------------------- keys

TEST(PdfCacheKey, KeyAndName) {
  // The stamp is given as milliseconds, then size, and the key keeps that order after the path.
  EXPECT_EQ(pdf::cache_key("/home/a/Tovrin/b.pdf", {1234, 56}), "v4|/home/a/Tovrin/b.pdf|1234|56");
  // A path byte that is not UTF-8 enters the key as U+FFFD.
  EXPECT_EQ(pdf::cache_key(fs::path("/x/\xFF.pdf"), {0, 0}), "v4|/x/\xEF\xBF\xBD.pdf|0|0");
  // 64-bit FNV-1a, 16 lower-case digits with leading zeros kept.
  EXPECT_EQ(pdf::cache_name(""), "cbf29ce484222325");
  // One round of the hash: the start value is xored with 0x61 and then multiplied by the FNV
  // prime. Multiplying first would be plain FNV-1 and give another name.
  EXPECT_EQ(pdf::cache_name("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(pdf::cache_name("foobar"), "85944171f73967e8");
}

TEST(PdfCacheKey, FileStamp) {
  TempDir dir;
  fs::path f = dir.path() / "f.pdf";
  write_file(f, "12345");
  // 1 s and 999,999,999 ns are 1999.999999 ms. The stamp drops the fraction and gives 1999;
  // rounding would give 2000.
  set_mtime(f, 1, 999'999'999);
  auto stamp = pdf::file_stamp(f);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->modified_ms, 1999u);
  EXPECT_EQ(stamp->size, 5u);
  // Through a link, the target's stamp.
  fs::create_symlink(f, dir.path() / "link.pdf");
  EXPECT_EQ(pdf::file_stamp(dir.path() / "link.pdf")->modified_ms, 1999u);
  // One second before 1970 gives no stamp at all, the same answer as for a missing file.
  set_mtime(f, -1, 0);
  EXPECT_FALSE(pdf::file_stamp(f));
  EXPECT_FALSE(pdf::file_stamp(dir.path() / "missing.pdf"));
}

// ---------------------------------------------------------------- reading

TEST(PdfCache, EachVersionIsReadOnce) {
  TempHome home;
  CountingProgram reader(TOVRIN_DESKTOP_EXE);
  fs::path doc = home.path() / "doc.pdf";
  write_file(doc, tovrin::testing::groff_pdf("Cached words.\n"));

  // Nothing is stored yet, so this call starts the child and writes the entry checked below.
  auto first = pdf::pdf_text_cached(doc);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("Cached words."), std::string::npos);
  EXPECT_EQ(reader.starts.load(), 1);
  fs::path entry = cache_dir(home) / entry_of(doc, ".txt");
  EXPECT_EQ(read_file(entry), *first);
  EXPECT_EQ(tovrin::testing::mode_of(entry), 0600u);

  // The same path, time and size lead to the same entry, so the answer comes back without a second
  // start.
  EXPECT_EQ(pdf::pdf_text_cached(doc), first);
  EXPECT_EQ(reader.starts.load(), 1);

  // A new modification time, or a new size, is a new version; the old
  // entry stays.
  std::string old_name = entry.filename().string();
  // The bytes stay the same and only the time moves, so the rise to 2 shows that a version is told
  // by its stamp, not by its contents.
  set_mtime(doc, 1'700'000'000, 0);
  ASSERT_TRUE(pdf::pdf_text_cached(doc));
  EXPECT_EQ(reader.starts.load(), 2);
  write_file(doc, tovrin::testing::groff_pdf("Other words, longer than before.\n"));
  auto changed = pdf::pdf_text_cached(doc);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->find("Other words"), std::string::npos);
  EXPECT_EQ(reader.starts.load(), 3);
  auto names = entries(cache_dir(home));
  // One entry for each stamp read: the file as first written, with its time set, and rewritten.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), old_name), names.end());
}

// The unread list and the prompt's reading ask for the same files side by
// side: a version being read is waited for, not read again.
TEST(PdfCache, AskersAtOnceShareOneRead) {
  TempHome home;
  CountingProgram reader(TOVRIN_DESKTOP_EXE);
  fs::path doc = home.path() / "doc.pdf";
  write_file(doc, tovrin::testing::groff_pdf("Shared words.\n"));

  // All four threads wait here until the last has arrived. Without it the first could finish
  // before the others ask, and they would merely find its stored entry.
  std::latch go(4);
  std::vector<std::optional<std::string>> answers(4);
  {
    // The jthreads join when this block ends, so the answers are complete before they are read
    // below.
    std::vector<std::jthread> askers;
    // Each thread writes its own element, and the vector keeps its size, so the references stay
    // valid.
    for (auto& answer : answers)
      askers.emplace_back([&] {
        go.arrive_and_wait();
        answer = pdf::pdf_text_cached(doc);
      });
  }
  EXPECT_EQ(reader.starts.load(), 1);
  ASSERT_TRUE(answers[0]);
  EXPECT_NE(answers[0]->find("Shared words."), std::string::npos);
  for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
}

TEST(PdfCache, APdfWithoutTextKeepsAnEmptyText) {
  TempHome home;
  CountingProgram reader(TOVRIN_DESKTOP_EXE);
  fs::path doc = home.path() / "blank.pdf";
  // The page only draws a line. Having no text is a success, so an empty string is returned, not
  // nullopt, and it is stored under ".txt". A failure marker is empty too; the extension tells
  // them apart.
  write_file(doc, tovrin::testing::make_pdf({"0 0 m 50 50 l S"}));
  EXPECT_EQ(pdf::pdf_text_cached(doc), std::optional<std::string>(""));
  EXPECT_EQ(read_file(cache_dir(home) / entry_of(doc, ".txt")), "");
  EXPECT_EQ(pdf::pdf_text_cached(doc), std::optional<std::string>(""));
  EXPECT_EQ(reader.starts.load(), 1);
}

// A reader that fails marks the version; one that could not start leaves
// nothing, so the next call tries again.
TEST(PdfCache, FailuresAndStartsThatFailed) {
  TempHome home;
  fs::path doc = home.path() / "doc.pdf";
  write_file(doc, "not a pdf at all");
  {
    // The provider does return a path, but no program is there to start.
    CountingProgram reader(home.path() / "no-such-program");
    EXPECT_EQ(pdf::pdf_text_cached(doc), std::nullopt);
    EXPECT_FALSE(fs::exists(cache_dir(home)));
  }
  {
    // The file and its stamp are unchanged. The reader is started only because the failed start
    // above left no marker.
    CountingProgram reader(TOVRIN_DESKTOP_EXE);
    EXPECT_EQ(pdf::pdf_text_cached(doc), std::nullopt);  // "E" reply
    EXPECT_EQ(reader.starts.load(), 1);
    fs::path marker = cache_dir(home) / entry_of(doc, ".failed");
    EXPECT_EQ(read_file(marker), "");
    EXPECT_EQ(tovrin::testing::mode_of(marker), 0600u);
    // The marker answers this time, so the count stays at 1.
    EXPECT_EQ(pdf::pdf_text_cached(doc), std::nullopt);
    EXPECT_EQ(reader.starts.load(), 1);
  }
}

TEST(PdfCache, ChildWithoutAUsableReplyIsMarkedFailed) {
  TempHome home;
  TempDir stand_ins;
  fs::create_symlink(TOVRIN_PDF_STAND_IN, stand_ins.path() / "garbage");
  CountingProgram reader(stand_ins.path() / "garbage");
  fs::path doc = home.path() / "doc.pdf";
  write_file(doc, "%PDF-1.4");
  EXPECT_EQ(pdf::pdf_text_cached(doc), std::nullopt);
  // The child did start, so its useless reply counts against this version of the file, unlike a
  // program that cannot start.
  EXPECT_TRUE(fs::exists(cache_dir(home) / entry_of(doc, ".failed")));
}

TEST(PdfCache, StoredTextIsCutOnACharacterBoundary) {
  TempHome home;
  TempDir stand_ins;
  fs::create_symlink(TOVRIN_PDF_STAND_IN, stand_ins.path() / "flood");
  CountingProgram reader(stand_ins.path() / "flood");
  fs::path doc = home.path() / "doc.pdf";
  write_file(doc, "%PDF-1.4");
  auto text = pdf::pdf_text_cached(doc);
  ASSERT_TRUE(text);
  std::string expected;
  // A million letters of two bytes each: the flood is cut to 2,000,000 bytes, with the last letter
  // whole.
  for (int i = 0; i < 1'000'000; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(read_file(cache_dir(home) / entry_of(doc, ".txt")), expected);
}

TEST(PdfCache, UnreadableFilesStartNoReader) {
  TempHome home;
  CountingProgram reader(TOVRIN_DESKTOP_EXE);
  fs::path old_doc = home.path() / "old.pdf";
  write_file(old_doc, tovrin::testing::make_pdf({"BT /F1 10 Tf 72 700 Td (old) Tj ET"}));
  set_mtime(old_doc, -86'400, 0);  // a day before 1970
  // Without a stamp there is no key to look up or store under, so the call ends before a reader is
  // asked for.
  EXPECT_EQ(pdf::pdf_text_cached(old_doc), std::nullopt);
  EXPECT_EQ(pdf::pdf_text_cached(home.path() / "missing.pdf"), std::nullopt);
  EXPECT_EQ(reader.starts.load(), 0);
  EXPECT_FALSE(fs::exists(cache_dir(home)));
}

TEST(PdfCache, TwoReadsOfOneNewFileLeaveOneWholeEntry) {
  TempHome home;
  CountingProgram reader(TOVRIN_DESKTOP_EXE);
  fs::path doc = home.path() / "doc.pdf";
  write_file(doc, tovrin::testing::groff_pdf("Read twice at once.\n"));
  std::optional<std::string> a, b;
  // No latch here: the two calls may overlap or follow one another, and the checks below hold
  // either way.
  std::thread one([&] { a = pdf::pdf_text_cached(doc); });
  std::thread two([&] { b = pdf::pdf_text_cached(doc); });
  one.join();
  two.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  // Comparing the whole listing also rules out a leftover partial file or a ".failed" marker
  // beside the entry.
  EXPECT_EQ(entries(cache_dir(home)), std::vector<std::string>{entry_of(doc, ".txt")});
  EXPECT_EQ(read_file(cache_dir(home) / entry_of(doc, ".txt")), *a);
}

// ---------------------------------------------------------------- pruning

TEST(PdfCachePrune, AWriteLeavesTheNewest500) {
  TempHome home;
  CountingProgram reader(TOVRIN_DESKTOP_EXE);
  fs::path dir = cache_dir(home);
  fs::create_directories(dir);
  // The files are one second apart, all older than the entry about to be written. That entry makes
  // 501 files, so exactly one, 0.txt, has to go.
  for (int i = 0; i < 500; ++i) {
    fs::path f = dir / (std::to_string(i) + ".txt");
    write_file(f, "x");
    set_mtime(f, 1'600'000'000 + i, 0);  // 0.txt is the oldest
  }
  fs::create_directory(dir / "a-folder");  // neither counted nor removed
  fs::path doc = home.path() / "doc.pdf";
  write_file(doc, tovrin::testing::make_pdf({"BT /F1 10 Tf 72 700 Td (new) Tj ET"}));
  ASSERT_TRUE(pdf::pdf_text_cached(doc));

  EXPECT_FALSE(fs::exists(dir / "0.txt"));
  EXPECT_TRUE(fs::exists(dir / "1.txt"));
  EXPECT_TRUE(fs::exists(dir / entry_of(doc, ".txt")));
  EXPECT_TRUE(fs::is_directory(dir / "a-folder"));
  // 500 files and the folder.
  EXPECT_EQ(entries(dir).size(), 501u);
}

TEST(PdfCachePrune, EqualTimesGoInListingOrderFromTheEnd) {
  TempDir dir;
  for (int i = 0; i < 503; ++i) {
    fs::path f = dir.path() / ("f" + std::to_string(i));
    write_file(f, "");
    set_mtime(f, 1'600'000'000, 0);
  }
  // Taken before pruning, with no change to the folder in between, so that pruning meets the files
  // in this same order.
  std::vector<fs::path> listing;
  for (auto& e : fs::directory_iterator(dir.path())) listing.push_back(e.path());
  pdf::prune_pdf_text_cache(dir.path());
  // Of 503 files, positions 0 to 499 stay and 500 to 502 go. The numbers in the file names play no
  // part.
  for (std::size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(fs::exists(listing[i]), i < 500) << i;

  pdf::prune_pdf_text_cache(dir.path() / "missing");  // nothing to list: nothing happens
}

// ---------------------------------------------------------------- legacy text

TEST(PdfLegacyText, Utf8OrWindows1252) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Bytes that Windows-1252 leaves undefined, such as 81, become U+FFFD. The surrogate ED A0 80 is
  // read byte by byte as í, a no-break space and €. Literals are split before an "a" because it
  // would otherwise be taken as a further hex digit.
  const std::vector<Case> cases = {
      {"\x93" "a\x94", "\xE2\x80\x9C" "a\xE2\x80\x9D"},
      {"\x81", "\xEF\xBF\xBD"},
      {"\x8D\x8F\x90\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80 caf\xE9 \xA0", "\xE2\x82\xAC caf\xC3\xA9 \xC2\xA0"},
      {"\xEF\xBB\xBFplain \xC3\xA9", "\xEF\xBB\xBFplain \xC3\xA9"},  // valid UTF-8 stays, mark and all
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},              // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::decode_legacy_text(c.bytes), c.text);
}
