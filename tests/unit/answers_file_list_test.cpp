// The worked answers over a staff member's file list, read from folders
// through the staff file reading, give what they give over the texts alone.
#include "answers/answers.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "pdf/pdf.h"
#include "staff/staff_internal.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Meant for well-formed ISO literals only, since the parse result is dereferenced without a check.
std::int64_t day(const char* iso) { return *calendar::parse_day(iso); }

const fs::path fixtures = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures";

// Directory iteration has no specified order, so both sides of each comparison are sorted by name
// first. The vector is taken by value, which leaves the caller's copy in its own order. Names
// within one folder are unique, so the unstable sort still gives one fixed result.
std::vector<FileText> by_name(std::vector<FileText> files) {
  std::sort(files.begin(), files.end(), [](const FileText& a, const FileText& b) { return a.name < b.name; });
  return files;
}

// The fixture folder's files as texts, read directly.
std::vector<FileText> texts_of(const fs::path& folder) {
  // The iteration does not descend, and each entry goes to read_file as a file, so a fixture
  // folder has to stay flat. The bare file name is kept because it is compared with the item's
  // name from the staff reading.
  std::vector<FileText> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back({entry.path().filename().string(), read_file(entry.path())});
  return by_name(out);
}

// The worked-answer file list of a member reading ~/Tovrin/<folder>.
std::vector<FileText> file_list(const fs::path& home, const std::string& folder) {
  // The output of each staff step feeds the next, and only name and text are kept at the end, so
  // the result has the same shape as texts_of. The folder is named from "~", with the home passed
  // alongside, so the test's temporary home is read and not the real one.
  auto passages = staff::gather_staff_files({"~/Tovrin/" + folder}, home);
  std::vector<FileText> out;
  for (const auto& item : staff::worked_answer_files({}, staff::other_files_list(passages, {})))
    out.push_back({item.name, item.text});
  return by_name(out);
}

// PostScript that shows each text line on a line of its own, a blank line as a gap.
std::string postscript_of(const std::string& text) {
  // Everything goes on a single page: y starts at 760 and drops 12 before each line, so the first
  // line sits at 748 and the 63rd at 4. A longer text would run off the bottom.
  std::string ps = "%!PS\n/Helvetica findfont 10 scalefont setfont\n";
  int y = 760;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // On the last line without a newline, `nl - start` is a huge count that substr cuts to what is
    // left, and the next line sets `start` to the size to end the loop.
    std::string line = text.substr(start, nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    y -= 12;
    // The position has already moved down, so a skipped line still leaves its gap. The cast is
    // needed because a plain char may be signed, and then no byte would compare as 0x80 or more.
    if (line.empty() || static_cast<unsigned char>(line[0]) >= 0x80) continue;
    std::string escaped;
    for (char c : line) {
      // Parentheses delimit a PostScript string and the backslash escapes, so "(firm)" has to be
      // written as "\(firm\)".
      if (c == '(' || c == ')' || c == '\\') escaped += '\\';
      escaped += c;
    }
    ps += "50 " + std::to_string(y) + " moveto (" + escaped + ") show\n";
  }
  return ps + "showpage\n";
}

TEST(WorkedAnswerFileList, SameAnswersAsTheTexts) {
  testing::TempHome home;
  pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });
  for (const char* folder : {"bank", "policy", "vehicles", "receipts", "cellar", "garden", "checks", "endorsements"})
  {
    // With the target folder already there, the recursive copy puts the fixture folder's contents
    // into it, not the folder itself.
    fs::create_directories(home.household() / folder);
    fs::copy(fixtures / folder, home.household() / folder, fs::copy_options::recursive);
  }
  fs::create_directories(home.household() / "policy-pdf");
  testing::write_file(home.household() / "policy-pdf" / "Policy.pdf",
                      testing::ghostscript_pdf(postscript_of(read_file(fixtures / "policy" / "Policy.md"))));

  // The file texts are compared before any answer is, so a difference in the reading stops the
  // test here and does not show up later as a puzzling difference in an answer.
  for (const char* folder : {"bank", "policy", "vehicles", "receipts", "cellar", "garden", "checks", "endorsements"})
    ASSERT_EQ(file_list(home.path(), folder), texts_of(fixtures / folder)) << folder;

  const std::int64_t today = day("2026-04-10");
  auto bank = file_list(home.path(), "bank");
  ASSERT_EQ(bank, texts_of(fixtures / "bank"));
  auto rows = collect_bank_rows(bank);
  EXPECT_EQ(rows, collect_bank_rows(texts_of(fixtures / "bank")));
  // Guards against both sides agreeing merely because neither has any charges to report.
  EXPECT_TRUE(repeating_charges(rows, today));

  auto policy = file_list(home.path(), "policy");
  EXPECT_EQ(dated_lines(policy, day("2025-03-01")), dated_lines(texts_of(fixtures / "policy"), day("2025-03-01")));
  // The PDF gives the same rows, apart from the file's name and the line it cannot draw.
  auto pdf_rows = dated_lines(file_list(home.path(), "policy-pdf"), day("2025-03-01"));
  auto md_rows = dated_lines(policy, day("2025-03-01"));
  // Equal, non-zero sizes are required before the loop, which indexes both lists with one counter
  // and would pass without checking anything on empty ones.
  ASSERT_EQ(pdf_rows.size(), md_rows.size());
  ASSERT_FALSE(pdf_rows.empty());
  for (std::size_t i = 0; i < pdf_rows.size(); ++i) {
    EXPECT_EQ(pdf_rows[i].file, "Policy.pdf");
    // With the file name made equal, the whole-row comparison below checks the date, text and day.
    pdf_rows[i].file = "Policy.md";
    EXPECT_EQ(pdf_rows[i], md_rows[i]);
  }

  EXPECT_EQ(mileage_answer(file_list(home.path(), "vehicles"), day("2026-09-03")),
            mileage_answer(texts_of(fixtures / "vehicles"), day("2026-09-03")));
  EXPECT_EQ(receipts_statement_answer(file_list(home.path(), "receipts")),
            receipts_statement_answer(texts_of(fixtures / "receipts")));
  EXPECT_EQ(cellar_answer(file_list(home.path(), "cellar")), cellar_answer(texts_of(fixtures / "cellar")));
  EXPECT_EQ(garden_week_answer(file_list(home.path(), "garden"), day("2025-03-06")),
            garden_week_answer(texts_of(fixtures / "garden"), day("2025-03-06")));
  EXPECT_EQ(stale_checks_answer(file_list(home.path(), "checks"), day("2025-04-03")),
            stale_checks_answer(texts_of(fixtures / "checks"), day("2025-04-03")));
  auto endorsements = file_list(home.path(), "endorsements");
  EXPECT_EQ(endorsement_blocks(endorsements, "what does the water backup endorsement cover?"),
            endorsement_blocks(texts_of(fixtures / "endorsements"), "what does the water backup endorsement cover?"));
  // Both results are dereferenced, so this needs amount lines for "deductible" on each side.
  EXPECT_EQ(amount_lines(endorsements, "deductible")->lines,
            amount_lines(texts_of(fixtures / "endorsements"), "deductible")->lines);
}

}  // namespace
}  // namespace tovrin::answers
