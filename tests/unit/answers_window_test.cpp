// The asked endorsement, the amount lines, the days asked about, and the
// fitting of worked answers into the prompt's room.
#include "answers/answers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/temp_home.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;

using testing::day;
using testing::folder;

// Holds the exact output of the functions that turn files and a question into answer sections, and
// of fit_worked_answers, which writes those sections into a limited number of characters and
// reports the room left for passages. Strings are mostly compared whole, so a change to the
// wording, a fixture or a limit shows up here. The endorsement and amount tests read the folder
// built by this function. The fitting tests use filler characters instead, so that their sizes can
// be worked out by hand.
std::vector<FileText> endorsement_folder() { return folder("endorsements", {"Policy.md", "Rider.md", "Small.md", "ledger.csv"}); }

TEST(EndorsementBlocks, TheNamedEndorsementPerFile) {
  auto blocks = endorsement_blocks(endorsement_folder(), "what does the water backup endorsement cover?");
  ASSERT_EQ(blocks.size(), 2u);  // Small.md's block is under 200 bytes
  EXPECT_EQ(blocks[0].file, "Policy.md");
  EXPECT_FALSE(blocks[0].cut);
  ASSERT_EQ(blocks[0].lines.size(), 6u);
  EXPECT_EQ(blocks[0].lines.front(), "WATER BACKUP ENDORSEMENT");
  EXPECT_EQ(blocks[0].lines.back(), "Sump pump failure is covered when the pump was maintained as the maker directs.");
  // A heading over two lines: the scan starts two lines down and stops at the next heading.
  EXPECT_EQ(blocks[1], (EndorsementBlock{"Rider.md",
                                         {"Water Backup", "Endorsement",
                                          "We pay for water that enters the basement through a floor drain or a sewer "
                                          "connection after",
                                          "heavy rain, including the cost of cleaning up and drying out finished rooms "
                                          "and what was stored."},
                                         false}));

  EXPECT_TRUE(endorsement_blocks(endorsement_folder(), "what does the endorsement cover?").empty());  // no name word
  auto sewer = endorsement_blocks(endorsement_folder(), "sewer endorsement");
  EXPECT_TRUE(sewer.empty());  // under 200 bytes

  // A block stops at 60 lines.
  std::string long_text = "FLOOD ENDORSEMENT\n";
  // The heading and 70 cover lines make 71 lines. The heading counts toward the limit, so the
  // block keeps it and the first 59 cover lines, and cut records that more followed.
  for (int i = 0; i < 70; ++i) long_text += "Flood cover line number " + std::to_string(i) + " with enough words in it to count\n";
  auto flood = endorsement_blocks({{"f.md", long_text}}, "flood endorsement");
  ASSERT_EQ(flood.size(), 1u);
  EXPECT_EQ(flood[0].lines.size(), 60u);
  EXPECT_TRUE(flood[0].cut);
}

TEST(AmountLines, TermsTheQuestionNames) {
  auto deductible = amount_lines(endorsement_folder(), "how much is the deductible?");
  ASSERT_TRUE(deductible);
  EXPECT_EQ(deductible->label, "the lines that state an amount");
  // No cap means that no fixed number of lines applies; only the room given to fit_worked_answers
  // limits this list.
  EXPECT_EQ(deductible->cap, std::nullopt);
  EXPECT_EQ(deductible->header,
            "Every line in the user's files that puts a dollar amount beside \"deductible\", found by Tovrin, with its "
            "file:\n");
  EXPECT_EQ(deductible->footer,
            "Name the file and quote the line for the amount you give; say which one applies when more than one could.");
  ASSERT_EQ(deductible->lines.size(), 17u);
  EXPECT_EQ(deductible->lines[0], "- A $1,000 deductible applies to each claim under this endorsement. (Policy.md)");
  EXPECT_EQ(deductible->lines[2], "- $500 deductible (Policy.md)");
  for (const auto& l : deductible->lines) EXPECT_NE(l.find("deductible"), std::string::npos) << l;
  EXPECT_EQ(deductible->more_note(2), "- and 2 more such lines, not shown here\n");

  // The header names "deductible" before "premium" although the question has them the other way
  // round, so its order is not taken from the question.
  auto two = amount_lines(endorsement_folder(), "what premium and deductible?");
  ASSERT_TRUE(two);
  EXPECT_NE(two->header.find("beside \"deductible\", \"premium\", found"), std::string::npos);

  // This question names no particular term, so the header says "an amount word" in place of quoted
  // terms, and the list grows from 17 lines to 30.
  auto owe = amount_lines(endorsement_folder(), "how much do i owe?");
  ASSERT_TRUE(owe);
  EXPECT_NE(owe->header.find("beside an amount word, found"), std::string::npos);
  EXPECT_EQ(owe->lines.size(), 30u);
  // A question that asks for no known amount gives nullopt, not a section with an empty list;
  // fit_worked_answers would report an empty list as left out.
  EXPECT_EQ(amount_lines(endorsement_folder(), "what is the assessment?"), std::nullopt);
  // CSV files are left to the bank rows; a repeated line is listed once.
  EXPECT_EQ(amount_lines({{"a.md", "Fee $5\nFee $5\n"}, {"b.CSV", "Fee $7\n"}}, "fee")->lines,
            (std::vector<std::string>{"- Fee $5 (a.md)"}));
}

TEST(DaysWindow, TheWindowAQuestionNames) {
  struct Case {
    const char* question;
    std::optional<std::int64_t> days;
  };
  // A week counts as 7 days and a month as 30, so 3 months give 90. "A week" counts as one, but
  // "next month" has no number and gives none, and years are not a unit. The largest 64-bit signed
  // number parses, yet times 7 it would overflow, so that row gives no window instead of a wrapped
  // value.
  const Case cases[] = {
      {"what is due within the next two weeks?", 14},
      {"anything in the coming 3 months", 90},
      {"next 10 days", 10},
      {"within a week", 7},
      {"next month", std::nullopt},
      {"in the next 5 years", std::nullopt},
      {"the next 5 years or the next 2 months", 60},  // the walk goes on
      {"within ninety days", 90},
      {"coming weekss", std::nullopt},
      {"next", std::nullopt},
      {"next 99999999999999999999 days or next 3 days", 3},  // a number that does not fit fails
      {"next 9223372036854775807 weeks", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(window_days(c.question), c.days) << c.question;
}

TEST(DaysWindow, BothFormsOfTheAnswer) {
  auto files = folder("policy", {"Policy.md"});
  // The care line states no due date of its own. It has to be worked out: 2025-01-15 plus 2 months
  // is 2025-03-15, which is 9 days after the 2025-03-06 asked from below.
  files.push_back({"care.md", "- Filter: 2025-01-15; every 2 months"});

  auto inside = days_window_answer(files, "what is due in the next 10 days?", day("2025-03-06"));
  ASSERT_TRUE(inside);
  // The form tells the two outcomes apart: a List when at least one date falls inside the window,
  // and a Plain text when none does.
  EXPECT_EQ(inside->form, AnswerSection::Form::List);
  EXPECT_EQ(inside->label, "the dates in the days asked about");
  EXPECT_EQ(inside->cap, 30u);
  EXPECT_EQ(inside->footer, "");
  EXPECT_EQ(inside->header,
            "The question asks about the next 10 days, 2025-03-06 to 2025-03-16. These are the dates inside it that "
            "Tovrin could read in the user's files, soonest first; give each with what it is and its file. Tovrin "
            "cannot read every way a date is written, so the files may hold others: give any the passages show, and "
            "call no date outside the window inside it:\n");
  EXPECT_EQ(inside->lines,
            (std::vector<std::string>{
                "- 2025-03-07 (in 1 days): due by Friday (Policy.md)",
                "- 2025-03-15 (in 9 days): Filter: last 2025-01-15, every 2 months: 2025-01-15 + 2 months = 2025-03-15, "
                "in 9 days, next due as worked out by Tovrin (care.md)",
            }));
  EXPECT_EQ(inside->more_note(4), "- and 4 more dates inside it, not shown here\n");

  // Three weeks from 2025-03-20 run to 2025-04-10. The filter's date is now 5 days behind and the
  // lease's 46 days ahead, so both fall outside, and the text names them as the nearest on either
  // side.
  auto none = days_window_answer(files, "anything within 3 weeks", day("2025-03-20"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->form, AnswerSection::Form::Plain);
  EXPECT_EQ(none->text,
            "The question asks about the next 21 days, 2025-03-20 to 2025-04-10. Tovrin's list of the dates it can read "
            "in the user's files has none inside it. Tovrin cannot read every way a date is written (a date like "
            "11/01/2026 is skipped), so do not say the files hold no such date: say that Tovrin found none, give any "
            "date inside the window that the passages show, and suggest checking the papers that matter. The next date "
            "Tovrin read after it is 2025-05-05 (Lease renews (written there as \"May 5\"), Policy.md), in 46 days. The "
            "latest date Tovrin read before today is 2025-03-15 (Filter: last 2025-01-15, every 2 months: 2025-01-15 + "
            "2 months = 2025-03-15, overdue: it fell due 5 days ago, next due as worked out by Tovrin, care.md), 5 days "
            "ago, which has passed.");

  // With no readable date at all there is nothing to name before or after the window, so the text
  // ends at the general advice.
  auto empty = days_window_answer({{"a.md", "nothing dated"}}, "next 3 days", day("2025-03-20"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->text.ends_with("suggest checking the papers that matter."));
  // "Soon" names no number of days, so there is no answer even though the files hold dates.
  EXPECT_EQ(days_window_answer(files, "what is due soon?", day("2025-03-20")), std::nullopt);
}

// Every line has the same length, and each takes line_chars + 1 characters once written, for its
// line break. The cap is fixed at 30, so a larger count tests the cap as well as the room.
AnswerSection dates_list(std::size_t count, std::size_t header_chars, std::size_t line_chars) {
  std::vector<std::string> lines(count, std::string(line_chars, 'd'));
  return AnswerSection::list("the dates in the days asked about", std::string(header_chars, 'h'), lines, "", 30,
                             more_dates_note);
}

TEST(FitWorkedAnswers, SectionsInTheRoom) {
  // Forty 60-character dates in R 4,800: at most 30, then one fewer at a time until they fit.
  WorkedSections dates;
  // Worked answers may take half of the room, 2,400 here. The header's 600, 28 lines of 61 and the
  // 46-character note make 2,354; a 29th line would make 2,415. The note counts all the lines not
  // shown, 40 - 28 = 12, including those the cap removed.
  dates.days_window = dates_list(40, 600, 60);
  auto fitted = fit_worked_answers({}, dates, 4800);
  ASSERT_EQ(fitted.texts.size(), 1u);
  EXPECT_EQ(fitted.texts[0], std::string(600, 'h') + [] {
    std::string s;
    for (int i = 0; i < 28; ++i) s += std::string(60, 'd') + "\n";
    return s;
  }() + "- and 12 more dates inside it, not shown here\n");
  EXPECT_EQ(fitted.passage_room, 4800u - fitted.texts[0].size());

  // Without a header the cap decides: 30 lines and the note take 1,876 characters, well inside
  // 2,400.
  dates.days_window = dates_list(40, 0, 60);
  EXPECT_EQ(fit_worked_answers({}, dates, 4800).texts[0].size(), 30u * 61 + 46);

  WorkedSections charges;
  // A plain section is written whole or not at all. At 3,000 characters it exceeds the 2,400
  // allowed, so only its label survives, in the note.
  charges.repeating_charges = AnswerSection::plain("the repeating charges", std::string(3000, 'c'));
  const std::string note =
      "Left out to fit the room this question has: the repeating charges. They exist; do not say there are none.";
  auto left = fit_worked_answers({}, charges, 4800);
  EXPECT_EQ(left.texts, (std::vector<std::string>{note}));
  // The note is charged against the room too: 4,800 - 105 leaves 4,695.
  EXPECT_EQ(left.passage_room, 4800 - note.size());

  WorkedSections two;
  // The header alone is over the allowance, so dropping lines cannot save this list. The single
  // 2,500-character amount line does not fit either, but a section that fails does not stop the
  // later "short" from being written.
  two.days_window = dates_list(5, 3000, 10);
  two.amount_lines = AnswerSection::list("the lines that state an amount", "", {std::string(2500, 'a')}, "", std::nullopt,
                                         more_lines_note);
  two.repeating_charges = AnswerSection::plain("the repeating charges", "short");
  EXPECT_EQ(fit_worked_answers({}, two, 4800).texts,
            (std::vector<std::string>{"short",
                                      "Left out to fit the room this question has: the dates in the days asked about, "
                                      "the lines that state an amount. They exist; do not say there are none."}));

  WorkedSections month;
  // The totals are set first here but written after the rows: the order of the texts belongs to
  // fit_worked_answers, not to the caller.
  month.month_totals = AnswerSection::plain("the month's totals", "totals");
  month.month_rows = AnswerSection::list("the month's rows", "rows:\n", {"- a", "- b"}, "", 40, more_rows_note);
  // A list with no lines is not written; it is named in the note like one that did not fit. That
  // note is 114 characters long and is still written in a room of 100.
  month.amount_lines = AnswerSection::list("the lines that state an amount", "", {}, "", std::nullopt, more_lines_note);
  auto written = fit_worked_answers({}, month, 100);
  EXPECT_EQ(written.texts,
            (std::vector<std::string>{"rows:\n- a\n- b\n", "totals",
                                      "Left out to fit the room this question has: the lines that state an amount. They "
                                      "exist; do not say there are none."}));

  auto nothing = fit_worked_answers({}, {}, 4800);
  EXPECT_TRUE(nothing.texts.empty());
  EXPECT_EQ(nothing.passage_room, 4800u);
  // The note is longer than the room of 10, and the room left stops at zero instead of going below
  // it.
  EXPECT_EQ(fit_worked_answers({}, charges, 10).passage_room, 0u);
}

TEST(FitWorkedAnswers, AnEndorsementCutToItsAllowance) {
  EndorsementBlock block{"Policy.md", {}, false};
  // Each line is 99 characters plus a line break, which makes the sums below run in hundreds.
  for (int i = 0; i < 50; ++i) block.lines.push_back(std::string(99, 'e'));  // 5,000 characters
  WorkedSections after;
  // These 2,000 characters would fit the 2,400 on their own. They are left out because the
  // endorsement is written first and leaves only 82.
  after.repeating_charges = AnswerSection::plain("the repeating charges", std::string(2000, 'c'));
  auto fitted = fit_worked_answers({block}, after, 4800);
  ASSERT_EQ(fitted.texts.size(), 2u);
  const std::string& text = fitted.texts[0];
  EXPECT_TRUE(text.starts_with("The endorsement this question names, found by Tovrin:\nFrom Policy.md, its first "));
  EXPECT_TRUE(text.ends_with("such as a deductible, use the rest of what you have."));
  // The frame takes 418 characters, so each block may show (2,400 - 418 - 30) characters: 19 lines of 100.
  EXPECT_NE(text.find("From Policy.md, its first 19 of 50 lines only; the rest of it is in the file:\n"), std::string::npos);
  // The frame's 418 characters and 19 lines of 100; a 20th line would pass the 1,952 allowed to
  // the block.
  EXPECT_EQ(text.size(), 2318u);
  EXPECT_EQ(fitted.passage_room, 4800u - 2318 - fitted.texts[1].size());
  EXPECT_EQ(fitted.texts[1],
            "Left out to fit the room this question has: the repeating charges. They exist; do not say there are none.");

  // A tiny room still shows three lines of each block.
  auto tiny = fit_worked_answers({block, block}, {}, 10);
  ASSERT_EQ(tiny.texts.size(), 1u);
  // The opening changes with the number of blocks, not of distinct files: the same block given
  // twice is announced as 2 files.
  EXPECT_TRUE(tiny.texts[0].starts_with("The endorsement this question names, found by Tovrin in 2 files; each is its own, "
                                        "so say which file each comes from:\nFrom Policy.md, its first 3 of 50 lines only"));
  // The three-line minimum overrides the room, so the text runs far past 10 characters and nothing
  // remains for passages.
  EXPECT_EQ(tiny.passage_room, 0u);
}

}  // namespace
}  // namespace tovrin::answers
