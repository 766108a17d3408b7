// Renewal and deadline dates from a policy folder, written as Markdown and
// as the same text in a PDF read through the PDF text cache.
#include "answers/answers.h"

#include <algorithm>
#include <filesystem>

#include "answers/text_util.h"

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "pdf/pdf.h"
#include "retrieval/retrieval.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

using testing::day;

std::string policy_text() { return read_file(fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures/policy/Policy.md"); }

// PostScript that shows each line of the text on a line of its own, a blank
// line as a gap; U+0130 drawn by its glyph name.
std::string postscript_of(const std::string& text) {
  std::string ps = "%!PS\n/Helvetica findfont 10 scalefont setfont\n";
  int y = 760;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    y -= 12;
    if (line.empty()) continue;
    ps += "50 " + std::to_string(y) + " moveto ";
    if (line.starts_with("\xC4\xB0")) {
      ps += "/Idotaccent glyphshow ";
      line = line.substr(2);
    }
    std::string escaped;
    for (char c : line) {
      if (c == '(' || c == ')' || c == '\\') escaped += '\\';
      escaped += c;
    }
    ps += "(" + escaped + ") show\n";
  }
  return ps + "showpage\n";
}

// The rows of the policy fixture with today 2025-03-01, as (date, text).
const std::vector<std::pair<std::string, std::string>> policy_rows = {
    {"2025-01-01", "Coverage period"},
    {"2025-03-07", "due by Friday"},
    {"2025-05-05", "Lease renews (written there as \"May 5\")"},  // completed around today
    {"2025-09-01", "Policy renews"},
    {"2025-12-31", "Renewal"},
    {"2025-12-31", "Valid to"},  // the range row of "Term: ... to 2025-12-31" gives way to it
    {"2026-03-03", "Home insurance renews (written there as \"March 3, 2026\")"},
    {"2026-06-30", "Warranty ends"},  // across a blank line
    {"2026-12-31", "Renewal, to"},
    {"2027-01-15", "Renewal"},  // two labels, then two dates, in order
    {"2027-03-01", "Licence due"},  // a label after a blank line empties the older ones
    {"2028-02-20", "Expiry"},
    {"2031-05-04", "Passport expiry"},
};

std::vector<std::pair<std::string, std::string>> rows_of(const std::vector<DatedLine>& lines, const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : lines) {
    EXPECT_EQ(l.file, file);
    EXPECT_EQ(day_iso(l.day), l.date);
    out.emplace_back(l.date, l.text);
  }
  return out;
}

TEST(DatedLines, PolicyAsMarkdownAndAsPdf) {
  EXPECT_EQ(rows_of(dated_lines({{"Policy.md", policy_text()}}, day("2025-03-01")), "Policy.md"), policy_rows);

  testing::TempHome home;
  pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });
  fs::path doc = home.household() / "Policy.pdf";
  testing::write_file(doc, testing::ghostscript_pdf(postscript_of(policy_text())));
  auto text = retrieval::read_file_text(doc, "pdf");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\xC4\xB0stanbul"), std::string::npos);
  EXPECT_EQ(rows_of(dated_lines({{"Policy.pdf", *text}}, day("2025-03-01")), "Policy.pdf"), policy_rows);
}

TEST(DatedLines, LinesOnTheirOwn) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> rows;
  };
  const Case cases[] = {
      {"Milk 2025-03-04", {}},
      {"Rent due may 5", {}},
      {"Policy renews 2025-09-01 and expires 2026-09-01",
       {{"2025-09-01", "Policy renews"}, {"2026-09-01", "and expires"}}},
      {"Valid 2025-01-01 through 2025-06-30", {{"2025-06-30", "Valid 2025-01-01 through"}}},
      {"- Warranty: 2025-01-01 thru 2027-01-01", {{"2027-01-01", "Warranty: 2025-01-01 thru"}}},
      {"## Lease: 2025-04-01 to 2026-03-31, renew before 2026-02-01",
       {{"2026-02-01", "renew before"}, {"2026-03-31", "Lease: 2025-04-01 to"}}},
      {"Expires\nSee notes.\n2026-01-01", {}},  // a sentence empties the labels
      {"Visa expiry date\nBring photos\n2026-01-01\n2027-01-01", {{"2026-01-01", "Visa expiry date"}}},
      {"Renewal\nNote 2025-05-05\n2026-01-01", {}},  // another line with a date empties the labels
      {"A B C D E F G\n2026-01-01", {}},              // more than 6 words is no label
      {"Deadline:\n  2026-01-31 (firm)", {{"2026-01-31", "Deadline"}}},
      {"One\nTwo\nThree\nFour\nFive expiry\n2026-01-01\n2026-02-01", {}},  // the oldest label dropped at 5
      {"One\nTwo\nThree\nFour expiry\n2026-01-01\n2026-02-01\n2026-03-01\n2026-04-01",
       {{"2026-04-01", "Four expiry"}}},
      {"Renewal\n2026-01-01 to 2027-01-01", {{"2026-01-01", "Renewal"}, {"2027-01-01", "2026-01-01 to 2027-01-01, to"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows_of(dated_lines({{"f.md", c.text}}, day("2025-03-01")), "f.md"), c.rows) << c.text;

  // The same row from two files stays once per file; a range row gives way only within its file.
  auto both = dated_lines({{"a.md", "Ends 2026-01-01\nPeriod 2026-01-01"}, {"b.md", "Period 2026-01-01"}}, 0);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], (DatedLine{"2026-01-01", "Ends", day("2026-01-01"), "a.md"}));
  EXPECT_EQ(both[1], (DatedLine{"2026-01-01", "Period", day("2026-01-01"), "b.md"}));
}

// A file's shared pass gives each line, each lowered line and each lowered
// piece as lower-casing them alone does, in ASCII and other lines alike, and
// finds a word only inside one line.
TEST(FilePass, LinesAndLoweredLinesAsEachAlone) {
  const std::string text = "Renews 2026-04-01\r\nSTRASSE Stra\xC3\x9F" "e \xCE\xA3\xCE\x91\xCE\xA3 checked\n\nIt\xC4\xB0 BY\nab\ncd Checked";
  FileText file{"Notes.MD", text};
  FilePass pass(file.name, file.text);
  EXPECT_EQ(pass.lowered_name(), "notes.md");
  const auto& lines = pass.lines();
  ASSERT_EQ(lines, detail::split_lines(text));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(pass.lowered(i), detail::lower(lines[i])) << i;
    bool plain = std::all_of(lines[i].begin(), lines[i].end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_EQ(pass.ascii(i), plain) << i;
    std::string scratch;
    for (std::size_t from = 0; from <= lines[i].size(); from += 3) {
      std::string_view piece = lines[i].substr(from, 5);
      EXPECT_EQ(pass.lowered_piece(i, piece, scratch), detail::lower(piece)) << i << " " << from;
    }
  }
  EXPECT_EQ(pass.lines_holding("checked"), (std::vector<std::size_t>{1, 5}));
  EXPECT_EQ(pass.lines_holding("\xCF\x83"), (std::vector<std::size_t>{1}));  // the lowered sigma
  EXPECT_EQ(pass.lines_holding("bc"), std::vector<std::size_t>{});              // not across a line break
  EXPECT_EQ(pass.lines_holding("renews 2026"), std::vector<std::size_t>{0});
}

// One file met again as the same text, or as an equal copy, has one set of
// facts; the same name with another text has its own; references stay good
// while more files come in.
TEST(WorkingsCache, FactsPerFileStayPut) {
  WorkingsCache cache;
  std::vector<FileText> files;
  for (int i = 0; i < 300; ++i) files.push_back({"f" + std::to_string(i % 50) + ".md", "text " + std::to_string(i)});
  FileText copy = files[7];
  auto& first = cache.workings(files[7]);
  for (const auto& f : files) cache.workings(f);
  EXPECT_EQ(&cache.workings(files[7]), &first);
  EXPECT_EQ(&cache.workings(copy), &first);
  EXPECT_NE(&cache.workings(files[57]), &first);  // f7.md again, another text
  EXPECT_EQ(first.pass.text(), "text 7");
  EXPECT_FALSE(cache.today());
}

// Worked out through one prompt's cache, the dates and the care come out as
// without it, for files read twice, a name reused with another text, and a
// cache made for another day.
TEST(WorkingsCache, SameResultsAsWithout) {
  const std::int64_t today = day("2026-03-13");
  const std::vector<FileText> first = {
      {"a.md", "Renews 2026-04-01\n- Filter: last changed 2026-01-10, every 3 months\nPeriod 2026-01-01 to 2026-12-31"},
      {"b.md", "Deadline:\n  2026-03-31\n- Gutters: nothing recorded"}};
  const std::vector<FileText> second = {
      first[1], {"a.md", "Expires 2027-01-01\n- Oil: last changed 2025-12-01, every 6 months"}, first[0]};
  WorkingsCache cache(today);
  for (int round = 0; round < 2; ++round) {
    for (const auto* files : {&first, &second}) {
      EXPECT_EQ(dated_lines(*files, today, &cache), dated_lines(*files, today));
      EXPECT_EQ(mileage_answer(*files, today, &cache), mileage_answer(*files, today));
    }
  }
  EXPECT_EQ(dated_lines(first, today + 400, &cache), dated_lines(first, today + 400));
  EXPECT_EQ(mileage_answer(second, today + 400, &cache), mileage_answer(second, today + 400));
  EXPECT_FALSE(dated_lines(second, today).empty());
  EXPECT_FALSE(mileage_answer(second, today).empty());
}

}  // namespace
}  // namespace tovrin::answers
