// Bank and card exports: their rows, the repeating charges and a month's
// rows and totals, over a folder of exports.
#include "answers/answers.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;

using testing::day;

// Reads the three export fixtures in a fixed order. Each keeps its bare name, not its path,
// because the expected texts quote names such as card.csv. They are opened in binary so the bytes
// reach the parser unchanged, with no line-end translation on Windows.
std::vector<FileText> bank_folder() {
  std::vector<FileText> files;
  for (const char* name : {"chequing.csv", "card.csv", "debit.csv"}) {
    std::ifstream in(fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures" / "bank" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files.push_back({name, text.str()});
  }
  return files;
}

// The section as the prompt writes it: header, the shown lines, the
// more-note, footer.
std::string written(const AnswerSection& s) {
  if (s.form == AnswerSection::Form::Plain) return s.text;
  std::string out = s.header;
  // Without a cap every line is shown. With 41 lines and a cap of 40, n is 40 and the note is
  // asked for the 1 line left over; when nothing is left over, no note is written.
  std::size_t n = std::min(s.lines.size(), s.cap.value_or(s.lines.size()));
  for (std::size_t i = 0; i < n; ++i) out += s.lines[i] + "\n";
  if (n < s.lines.size()) out += s.more_note(s.lines.size() - n);
  return out + s.footer;
}

TEST(BankRows, HeadersSignsAndSpendingSides) {
  struct Case {
    const char* csv;
    // Both numbers are in cents: -12.50 gives -1250 as signed in the export and 1250 as the
    // charge. A row that does not count as spending has no charge.
    std::vector<std::pair<std::int64_t, std::optional<std::uint64_t>>> amounts_and_charges;
  };
  // The byte order mark before the first header must not hide the Date column. Equal counts do not
  // settle the spending side one way: one row of each sign expects the positive one, two of each
  // the negative ones. In the last case only the --$7 row survives, as minus 7 dollars; the
  // slashed date, the three decimals and the missing amount each drop their row.
  const Case cases[] = {
      {"\xEF\xBB\xBF" "Date,Amount,Payee\n2026-01-05,-12.50,Cafe\n2026-01-06,-3.00,Cafe\n2026-01-07,4.00,Refund\n",
       {{-1250, 1250}, {-300, 300}, {400, std::nullopt}}},
      {"Posted,Amount(CAD),Name\n2026-01-05,5.00,A\n", {}},  // no date column
      {"Date,Amount(CAD),Name\n2026-01-05,5.00,A\n2026-01-06,-1.00,B\n2026-01-07,0.00,C\n",
       {{500, 500}, {-100, std::nullopt}, {0, std::nullopt}}},
      // Two negative rows and two positive ones: the negative side is spending.
      {"date,amount\n2026-01-01,-1\n2026-01-02,-2\n2026-01-03,3\n2026-01-04,4\n",
       {{-100, 100}, {-200, 200}, {300, std::nullopt}, {400, std::nullopt}}},
      {"Date,Amount\n2026-01-01,--$7\n2026/01/02,5\n2026-01-03,5.555\n2026-01-04\n", {{-700, 700}}},
  };
  for (const auto& c : cases) {
    // The same text goes in under two names, yet the expected rows appear once, so the upper-case
    // extension must be accepted and notes.txt ignored.
    auto rows = collect_bank_rows({{"export.CSV", c.csv}, {"notes.txt", c.csv}});
    std::vector<std::pair<std::int64_t, std::optional<std::uint64_t>>> got;
    for (const auto& r : rows) got.emplace_back(r.amount, r.charge);
    EXPECT_EQ(got, c.amounts_and_charges) << c.csv;
  }

  // Quoted payees on lines one after another each keep their own text, in
  // the order of their days.
  auto quoted = collect_bank_rows({{"q.csv",
                                    "Date,Payee,Amount\n2026-01-09,\"Shop, Main St\",-1\n2026-01-02,\"The \"\"Deli\"\"\",-2\n"
                                    "2026-01-05,Plain Cafe,-3\n"}});
  // The rows are read for days 9, 2 and 5 and must come out as 2, 5, 9. A comma inside quotes must
  // not split the cell, and a doubled quote must become a single one.
  std::vector<std::string> payees;
  for (const auto& r : quoted) payees.push_back(r.payee);
  EXPECT_EQ(payees, (std::vector<std::string>{"The \"Deli\"", "Plain Cafe", "Shop, Main St"}));

  auto rows = collect_bank_rows(bank_folder());
  // debit.csv has no amount column; the rows of the other two interleave by day, then file.
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const BankRow& r) { return r.file == "debit.csv"; }));
  // The search finds the earliest transfer, on 2026-01-20, which both exports hold. The copy in
  // card.csv must come first and the one in chequing.csv directly after it, since "ca" sorts
  // before "ch".
  auto transfer = std::find_if(rows.begin(), rows.end(), [](const BankRow& r) { return r.payee == "TRANSFER TO CARD"; });
  ASSERT_NE(transfer, rows.end());
  EXPECT_EQ(transfer->file, "card.csv");
  EXPECT_EQ(std::next(transfer)->file, "chequing.csv");
  // Compares days alone, so equal days pass in any order here; the transfer pair above covers the
  // order of files within a day.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const BankRow& a, const BankRow& b) { return a.day < b.day; }));
  // This payee contains a comma, so finding it whole shows that quoted cells in a real export
  // survive. Its charge of 12000 cents is $120.00.
  auto hydro = std::find_if(rows.begin(), rows.end(), [](const BankRow& r) { return r.payee == "Hydro One, Toronto"; });
  ASSERT_NE(hydro, rows.end());
  EXPECT_EQ(hydro->charge, 12000u);
}

// Several sizes are tried because an unstable sort can look stable on a few rows: common
// implementations finish short ranges by insertion, which keeps equal rows in order.
TEST(BankRows, OrderIsStableAtAnySize) {
  // Rows by day, then file name in byte order, then the order read, however many.
  for (std::size_t n : {5u, 20u, 21u, 300u}) {
    // b.csv is given first, so the expected order by file name cannot simply come from the order
    // of the input.
    std::vector<FileText> files = {{"b.csv", "Date,Amount,Payee\n"}, {"a.csv", "Date,Amount,Payee\n"}};
    // Each payee is the row's index, which records the order read. Rows alternate between the
    // files and their days run backwards: for n = 5 the days are 3, 2, 1, 3, 2. That leaves many
    // ties on both day and file.
    for (std::size_t i = 0; i < n; ++i)
      files[i % 2].text += "2026-01-0" + std::to_string(1 + (n - i) % 3) + ",-1.00," + std::to_string(i) + "\n";
    auto rows = collect_bank_rows(files);
    ASSERT_EQ(rows.size(), n);
    for (std::size_t i = 1; i < n; ++i) {
      const auto &a = rows[i - 1], &b = rows[i];
      // The indexes are compared as numbers because as text "10" would come before "9". No index
      // occurs twice, so a strict comparison is right even at the last step.
      bool ordered = a.day < b.day || (a.day == b.day && (a.file < b.file || (a.file == b.file && std::stoul(a.payee) < std::stoul(b.payee))));
      ASSERT_TRUE(ordered) << n << " at " << i;
    }
  }
}

TEST(RepeatingCharges, FromTheExportFolder) {
  // With today at 2026-04-10, a next date steps on by months until it is not before today:
  // StreamFlix goes from 03-03 past 04-03 to 05-03, and the transfer from 02-20 past 03-20 to
  // 04-20. Old Gym has no charge after November although the exports run to March, so it gets no
  // next date.
  auto section = repeating_charges(collect_bank_rows(bank_folder()), day("2026-04-10"));
  ASSERT_TRUE(section);
  EXPECT_EQ(section->label, "the repeating charges");
  EXPECT_EQ(section->form, AnswerSection::Form::Plain);
  EXPECT_EQ(section->text,
            "Charges with the same payee and amount in two or more months, found by Tovrin in the bank and card exports:\n"
            "- Old Gym: $45.00 each time, on 2025-10-14, 2025-11-14 (card.csv); last seen 2025-11-14, and not in the "
            "exports after it (they run to 2026-03-20), so it may have stopped\n"
            "- StreamFlix: $15.99 each time, on 2026-01-03, 2026-02-03, 2026-03-03 (card.csv); next on 2026-05-03 if it "
            "keeps the same day\n"
            "These repeat too but are a deposit, a loan or a transfer, not a subscription:\n"
            "- ACME PAYROLL: $2500.00 each time, on 2025-06-02, 2026-01-02, 2026-02-02, 2026-03-02 (chequing.csv); next "
            "on 2026-05-02 if it keeps the same day\n"
            "- TRANSFER TO CARD: -$300.00 each time, on 2026-01-20, 2026-01-20, 2026-02-20, 2026-02-20 (card.csv, "
            "chequing.csv); next on 2026-04-20 if it keeps the same day\n"
            "A next date is Tovrin's estimate from the last charge, not a date the files state; say so.");
}

TEST(RepeatingCharges, BoundedByTheCharactersAllowed) {
  const auto rows = collect_bank_rows(bank_folder());
  const auto whole = repeating_charges(rows, day("2026-04-10"));
  ASSERT_TRUE(whole);
  // The lines written before the closing texts: the whole of them allowed
  // gives the same section; one character fewer marks it too long.
  const std::size_t heading = whole->text.find('\n') + 1;
  // Adds up the two runs of charge lines only, leaving out the heading, the sentence between the
  // groups and the closing one. The limit is measured against this sum, so it is the smallest
  // allowance that still gives the whole section.
  const std::size_t lines =
      whole->text.find("These repeat too") - heading + whole->text.rfind("A next date") - whole->text.find("- ACME");
  for (std::size_t most : {whole->text.size(), lines}) {
    auto bounded = repeating_charges(rows, day("2026-04-10"), most);
    ASSERT_TRUE(bounded);
    EXPECT_FALSE(bounded->too_long) << most;
    EXPECT_EQ(bounded->text, whole->text) << most;
  }
  // One character under that sum must not give a shortened list: the section comes back marked and
  // without text, so a reader cannot take part of the charges for all of them.
  auto cut = repeating_charges(rows, day("2026-04-10"), lines - 1);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->too_long);
  EXPECT_EQ(cut->text, "");
  // Fitting leaves a section marked too long out, whatever the room.
  WorkedSections sections;
  // An empty text would fit in any room, so the mark alone has to keep the section out. The note
  // names it by its label, which a section that is too long must therefore still carry.
  sections.repeating_charges = *cut;
  EXPECT_EQ(fit_worked_answers({}, sections, 100'000).texts,
            (std::vector<std::string>{"Left out to fit the room this question has: the repeating charges. They exist; "
                                      "do not say there are none."}));
}

TEST(RepeatingCharges, NextDatesClampedAndSteppedPastToday) {
  auto rows_for = [](std::vector<const char*> days) {
    std::vector<BankRow> rows;
    // The first value is the charge and the last the signed amount, both in cents. They are equal
    // here, as in an export that writes spending as positive; 1000 is the $10.00 seen below.
    for (auto d : days) rows.push_back(BankRow{1000, "Gym", "card.csv", day(d), 1000});
    return rows;
  };
  struct Case {
    std::vector<const char*> days;
    std::optional<std::int64_t> today;
    const char* next;
  };
  // Without today the date is one month after the last charge, cut to the month's length: 01-31
  // gives 02-28, or 02-29 in a leap year. In the third case 02-28 has passed and the next is
  // 03-31, not 03-28, so the day is taken from the charge and not from the cut date.
  const Case cases[] = {
      {{"2025-12-31", "2026-01-31"}, std::nullopt, "next on 2026-02-28 "},
      {{"2023-12-31", "2024-01-31"}, std::nullopt, "next on 2024-02-29 "},
      {{"2025-12-31", "2026-01-31"}, day("2026-03-15"), "next on 2026-03-31 "},
      {{"2025-12-30", "2026-01-30"}, day("2026-02-28"), "next on 2026-02-28 "},  // today itself is not earlier
      {{"2025-11-15", "2025-12-15"}, day("2026-01-10"), "next on 2026-01-15 "},  // into January of the next year
  };
  for (const auto& c : cases) {
    auto section = repeating_charges(rows_for(c.days), c.today);
    ASSERT_TRUE(section);
    EXPECT_NE(section->text.find(c.next), std::string::npos) << section->text;
  }
  // Only a deposit repeats.
  auto pay = rows_for({"2026-01-15", "2026-02-15"});
  // Only the name changes, and that alone moves the charge to the second group. The first group
  // must then say that it has none instead of vanishing.
  for (auto& r : pay) r.payee = "City Payroll";
  auto deposits = repeating_charges(pay, day("2026-02-20"));
  ASSERT_TRUE(deposits);
  EXPECT_EQ(deposits->text,
            "Charges with the same payee and amount in two or more months, found by Tovrin in the bank and card exports:\n"
            "- none that looks like a subscription\n"
            "These repeat too but are a deposit, a loan or a transfer, not a subscription:\n"
            "- City Payroll: $10.00 each time, on 2026-01-15, 2026-02-15 (card.csv); next on 2026-03-15 if it keeps the "
            "same day\n"
            "A next date is Tovrin's estimate from the last charge, not a date the files state; say so.");
  // One month only, or no payee: nothing.
  EXPECT_EQ(repeating_charges(rows_for({"2026-01-03", "2026-01-20"}), std::nullopt), std::nullopt);
  EXPECT_EQ(repeating_charges({}, std::nullopt), std::nullopt);
  // The dates fall in two months and would repeat under a name, so the empty payee is the only
  // reason left for no section.
  auto unnamed = rows_for({"2026-01-03", "2026-02-03"});
  for (auto& r : unnamed) r.payee.clear();
  EXPECT_EQ(repeating_charges(unnamed, std::nullopt), std::nullopt);
}

TEST(BankRowsAnswer, TheMonthTheQuestionNames) {
  auto rows = collect_bank_rows(bank_folder());
  struct Case {
    const char* question;
    const char* month;  // "none" for no answer
  };
  // A question without a year gets the latest one that has rows: March gives 2026, though naming
  // 2024 finds rows too. A named year is never swapped for another, and a year without a month
  // gives no answer.
  const Case cases[] = {
      {"What did we spend May", "none"},  // "may" neither after "in" nor with a year
      {"What did we spend in may", "May 2024"},
      {"What did we spend in May 2024", "May 2024"},
      {"may I see the jan totals", "January 2026"},
      {"Spending in March?", "March 2026"},
      {"spending in March 2024", "March 2024"},
      {"spending in March 2022", "none"},  // other years have March rows
      {"what about sept", "none"},
      {"spent in 2026", "none"},
      {"Groceries in February", "February 2026"},
  };
  for (const auto& c : cases) {
    auto answer = bank_rows_answer(rows, c.question);
    // The month is a char pointer, so it is made a string first; comparing it directly would
    // compare addresses instead of text.
    if (std::string(c.month) == "none") {
      EXPECT_FALSE(answer) << c.question;
      continue;
    }
    ASSERT_TRUE(answer) << c.question;
    EXPECT_EQ(answer->rows.header, std::string("The rows dated in ") + c.month +
                                       " in the bank and card exports, listed by Tovrin from the dates (amounts as each "
                                       "file signs them):\n")
        << c.question;
  }
}

TEST(BankRowsAnswer, AMonthRunsFromItsFirstDayToItsLast) {
  // Days on both sides of each month's edge, so a bound that is off by one adds or loses a row.
  // The payee repeats the date, which is why the expected lines show it twice, and the amount is
  // negative while the charge is its positive size.
  std::vector<BankRow> rows;
  for (const char* d : {"2025-11-30", "2025-12-01", "2025-12-31", "2026-01-01", "2026-02-28", "2026-03-01"})
    rows.push_back(BankRow{100, d, "card.csv", day(d), -100});
  struct Case {
    const char* question;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"spent in December 2025",
       {"- 2025-12-01 2025-12-01 -$1.00 (card.csv)", "- 2025-12-31 2025-12-31 -$1.00 (card.csv)"}},
      {"spent in January 2026", {"- 2026-01-01 2026-01-01 -$1.00 (card.csv)"}},
      {"spent in February 2026", {"- 2026-02-28 2026-02-28 -$1.00 (card.csv)"}},
      {"spent in December", {"- 2025-12-01 2025-12-01 -$1.00 (card.csv)", "- 2025-12-31 2025-12-31 -$1.00 (card.csv)"}},
  };
  for (const auto& c : cases) {
    auto answer = bank_rows_answer(rows, c.question);
    ASSERT_TRUE(answer) << c.question;
    EXPECT_EQ(answer->rows.lines, c.lines) << c.question;
  }
}

TEST(BankRowsAnswer, RowsAndTotalsOfAMonth) {
  auto rows = collect_bank_rows(bank_folder());
  auto feb = bank_rows_answer(rows, "How much did we spend in February?");
  ASSERT_TRUE(feb);
  EXPECT_EQ(feb->rows.label, "the month's rows");
  EXPECT_EQ(feb->rows.cap, 40u);
  EXPECT_EQ(feb->rows.footer, "");
  EXPECT_EQ(feb->totals.label, "the month's totals");
  // Rows of one day follow the file name, then the order read. Deposits and both sides of the card
  // transfer are listed, since this is each row of the month and not only the spending.
  EXPECT_EQ(feb->rows.lines, (std::vector<std::string>{
                                 "- 2026-02-02 ACME PAYROLL $2500.00 (chequing.csv)",
                                 "- 2026-02-03 StreamFlix $15.99 (card.csv)",
                                 "- 2026-02-03 Corner Bakery $4.50 (card.csv)",
                                 "- 2026-02-06 Gas Station Cafe -$7.25 (chequing.csv)",
                                 "- 2026-02-11 Costco Gas -$52.30 (chequing.csv)",
                                 "- 2026-02-17 Corner Bakery $4.50 (card.csv)",
                                 "- 2026-02-20 TRANSFER TO CARD -$300.00 (card.csv)",
                                 "- 2026-02-20 TRANSFER TO CARD -$300.00 (chequing.csv)",
                                 "- 2026-02-20 Thai Express -$22.00 (chequing.csv)",
                             }));
  // The transfer counts once although two rows show it: its negative row in card.csv is a payment
  // there, not a charge. Restaurants and cafes come to 9.00 + 7.25 + 22.00 = 38.25 over 2 + 1 + 1
  // purchases. Gas Station Cafe belongs there and Costco Gas under groceries, so the word "gas"
  // does not make either one fuel. StreamFlix and the transfer have no kind.
  EXPECT_EQ(feb->totals.text,
            "Money spent at each payee in February 2026, worked out by Tovrin (deposits and card payments left out):\n"
            "- StreamFlix: $15.99 (1 purchase)\n"
            "- Corner Bakery: $9.00 (2 purchases)\n"
            "- Gas Station Cafe: $7.25 (1 purchase)\n"
            "- Costco Gas: $52.30 (1 purchase)\n"
            "- TRANSFER TO CARD: $300.00 (1 purchase)\n"
            "- Thai Express: $22.00 (1 purchase)\n"
            "Money spent by kind of payee in February 2026, guessed by Tovrin from the names (a guess: check a name you "
            "do not know):\n"
            "- restaurants and cafes: $38.25 (4 purchases: Corner Bakery, Gas Station Cafe, Thai Express)\n"
            "- groceries: $52.30 (1 purchase: Costco Gas)\n"
            "For a kind of spending, give that kind's total above and name its payees. For anything else, decide from the "
            "payees' names which ones the question means, add only their totals, and name each one you counted. When "
            "you give a total by kind, say that the kinds are Tovrin's guess from the payees' names.");

  auto jan = bank_rows_answer(rows, "january spending");
  ASSERT_TRUE(jan);
  EXPECT_NE(jan->totals.text.find("- groceries: $84.12 (1 purchase: SOBEYS #123 TORONTO)\n- fuel: $60.00 (1 purchase: "
                             "Shell Canada)\n"),
            std::string::npos)
      << jan->totals.text;

  // 41 rows: 40 listed, the 41st counted by the more-note and in the totals.
  auto april = bank_rows_answer(rows, "april 2025");
  ASSERT_TRUE(april);
  ASSERT_EQ(april->rows.lines.size(), 41u);
  // Cuts the written section at its last listed row, so the comparison covers that row, the note
  // and the empty footer together.
  EXPECT_EQ(written(april->rows).substr(written(april->rows).rfind("- 2025")),
            "- 2025-04-29 Farmers Market $1.00 (card.csv)\n"
            "- and 1 more rows, not listed here but counted in the totals below\n");
  EXPECT_NE(april->totals.text.find("- Farmers Market: $40.00 (40 purchases)\n"), std::string::npos);

  // Deposits only: the heading, then the closing instruction.
  auto june = bank_rows_answer(rows, "june 2025");
  ASSERT_TRUE(june);
  // With no spending there is no list by kind, and the closing instruction also drops its sentence
  // about kinds being a guess.
  EXPECT_EQ(june->totals.text,
            "Money spent at each payee in June 2025, worked out by Tovrin (deposits and card payments left out):\n"
            "For a kind of spending, give that kind's total above and name its payees. For anything else, decide from the "
            "payees' names which ones the question means, add only their totals, and name each one you counted.");
}

// The first amount is 9223372036854775807 cents, the largest signed 64-bit value, so one more cent
// is too many. Both rows are still read; it is their sum that must give no answer instead of a
// wrapped total.
TEST(BankRowsAnswer, TotalsThatWouldOverflowGiveNoAnswer) {
  std::string csv = "Date,Amount,Payee\n2026-01-05,92233720368547758.07,Big\n2026-01-06,0.01,Big\n";
  auto rows = collect_bank_rows({{"a.csv", csv}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(bank_rows_answer(rows, "spent in january"), std::nullopt);
  // The same through the kind totals: two payees of one kind.
  csv = "Date,Amount,Payee\n2026-01-05,92233720368547758.07,Big Market\n2026-01-06,0.01,Small Market\n";
  // Each payee's own total fits now, so only the sum over their shared kind can overflow, and that
  // must be caught as well.
  EXPECT_EQ(bank_rows_answer(collect_bank_rows({{"a.csv", csv}}), "spent in january"), std::nullopt);
}

}  // namespace
}  // namespace tovrin::answers
