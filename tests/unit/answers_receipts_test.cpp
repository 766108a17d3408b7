// Receipts against a statement and the wine cellar, over fixture folders.
#include "answers/answers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;

using testing::folder;

// Receipts come out in the order of their file names, not the order passed in; "cafe-copy.txt"
// precedes "cafe.txt" because '-' sorts before '.'.
TEST(ReceiptsStatement, MatchedOnTheDateAndTheTotal) {
  auto files = folder("receipts", {"whole-foods.txt", "statement.csv", "cafe.txt", "cafe-copy.txt", "farm.txt",
                                   "hardware.txt", "posted.csv", "us-dates.csv"});
  // A statement line is not used up by a match, so both cafe receipts point to the same one.
  // hardware.txt has a full date and total but no partner and is still reported, while farm.txt
  // gets no line at all. The closing sentence depends on the matches: this wording goes with
  // several, the one in the next check with a single match.
  EXPECT_EQ(receipts_statement_answer(files),
            "Your receipts and your statement, matched on the date and the total:\n"
            "- cafe-copy.txt (Corner Cafe, 2025-03-06, $15.00) is the statement line 2025-03-06 CORNER CAFE #2 $15.00 in "
            "statement.csv: one purchase, counted once, from the statement.\n"
            "- cafe.txt (Corner Cafe, 2025-03-06, $15.00) is the statement line 2025-03-06 CORNER CAFE #2 $15.00 in "
            "statement.csv: one purchase, counted once, from the statement.\n"
            "- hardware.txt (Hardware Depot, 2025-03-07, $1234.56) matches no statement line: a purchase of its own.\n"
            "- whole-foods.txt (WHOLE FOODS MARKET, 2025-03-05, $54.20) is the statement line 2025-03-05 WHOLE FOODS "
            "MARKET $54.20 in statement.csv: one purchase, counted once, from the statement.\n"
            "No other statement line has a receipt.\n");

  // One match, and statements that give no lines.
  EXPECT_EQ(receipts_statement_answer(folder("receipts", {"whole-foods.txt", "statement.csv"})),
            "Your receipts and your statement, matched on the date and the total:\n"
            "- whole-foods.txt (WHOLE FOODS MARKET, 2025-03-05, $54.20) is the statement line 2025-03-05 WHOLE FOODS "
            "MARKET $54.20 in statement.csv: one purchase, counted once, from the statement.\n"
            "The other statement lines have no receipt.\n");
  // There is no answer unless both sides give something to compare: here neither CSV yields a
  // statement line, and the two checks below have no usable receipt.
  EXPECT_EQ(receipts_statement_answer(folder("receipts", {"whole-foods.txt", "posted.csv", "us-dates.csv"})), std::nullopt);
  EXPECT_EQ(receipts_statement_answer(folder("receipts", {"farm.txt", "statement.csv"})), std::nullopt);  // "Mar 5" only
  EXPECT_EQ(receipts_statement_answer(folder("receipts", {"statement.csv"})), std::nullopt);

  // The payee must share a word of three bytes or more with the receipt's first line.
  std::vector<FileText> other_shop = {{"r.txt", "Corner Store\n2025-03-06\nTotal 15.00"},
                                      {"s.csv", "Date,Payee,Amount\n2025-03-06,CAFE #2,15.00\n"}};
  // Date and total agree here, so only the payee keeps the two apart: "Corner Store" shares no
  // word with "CAFE #2".
  EXPECT_NE(receipts_statement_answer(other_shop)->find("matches no statement line"), std::string::npos);
  other_shop[1].text = "Date,Amount\n2025-03-06,15.00\n";  // no payee column
  // Without a payee column the word test does not apply, and date and total are enough. The two
  // spaces before $15.00 stand around the empty payee.
  EXPECT_NE(receipts_statement_answer(other_shop)->find("is the statement line 2025-03-06  $15.00 in s.csv"),
            std::string::npos);
}

TEST(CellarAnswer, CountedAndValued) {
  // Bottles without a price count towards the 34 but add nothing to the value, which is why the
  // Bottles line has seven terms and the Value line five. Each sum is written out step by step,
  // and whole amounts drop their cents.
  EXPECT_EQ(cellar_answer(folder("cellar", {"Cellar.md"})),
            "Your cellar, counted and valued in Cellar.md's order:\n"
            "- 2016 Example Ridge Cabernet Sauvignon: 6 x $85 = $510 (price checked 2026-09-02)\n"
            "- 2010 Sample Creek Pauillac: 3 x $140 = $420 (price checked 2026-03-10)\n"
            "- 2021 Test Valley Riesling: 4, no value recorded (left out of the value)\n"
            "- Rioja: 6 x $25 = $150 (price checked 2025-01-10)\n"
            "- Chablis: 12, no value recorded (left out of the value)\n"
            "- Grand Cru Burgundy: 1 x $1,200 = $1,200\n"
            "- Port: 2 x $30 = $60\n"
            "Bottles: 6 + 3 = 9, 9 + 4 = 13, 13 + 6 = 19, 19 + 12 = 31, 31 + 1 = 32, 32 + 2 = 34\n"
            "Value: $510 + $420 = $930, $930 + $150 = $1,080, $1,080 + $1,200 = $2,280, $2,280 + $60 = $2,340\n"
            "In all: 34 bottles, worth $2,340 at the prices you recorded.\n");
  // Only one wine has a price, so the Value line is that amount alone, with no sum to show.
  EXPECT_EQ(cellar_answer({{"c.md", "- Rioja; 6 bottles; $25 a bottle; price checked 2025-01-10\n* Chablis; 12 bottles"}}),
            "Your cellar, counted and valued in c.md's order:\n"
            "- Rioja: 6 x $25 = $150 (price checked 2025-01-10)\n"
            "- Chablis: 12, no value recorded (left out of the value)\n"
            "Bottles: 6 + 12 = 18\n"
            "Value: $150\n"
            "In all: 18 bottles, worth $150 at the prices you recorded.\n");
  // Wines from several files are counted together under one heading, which names b.md. A bare
  // "$25" is not taken as a price per bottle; "each" or "a bottle" must follow. The space in
  // "2bottles" is optional, and 2 x $9.99 = $19.98.
  EXPECT_EQ(cellar_answer({{"a.md", "- A; 1 bottle; $25"}, {"b.md", "- B; 2bottles; $9.99 each"}}),
            "Your cellar, counted and valued in b.md's order:\n"
            "- A: 1, no value recorded (left out of the value)\n"
            "- B: 2 x $9.99 = $19.98\n"
            "Bottles: 1 + 2 = 3\n"
            "Value: $19.98\n"
            "In all: 3 bottles, worth $19.98 at the prices you recorded.\n");
  // Only A is read, because the name must end in a semicolon; B has no mark after it and C has a
  // comma.
  EXPECT_EQ(cellar_answer({{"c.md", "- A; 1 bottle\n- B 3 bottles\n- C, 4 bottles"}}), std::nullopt);  // one wine
  // With no price at all the Value line is dropped, but the closing line still states a worth of
  // $0.
  EXPECT_EQ(cellar_answer({{"c.md", "- A; 1 bottle\n- B; 2 bottles"}})->find("Value"), std::string::npos);
  EXPECT_NE(cellar_answer({{"c.md", "- A; 1 bottle\n- B; 2 bottles"}})->find("worth $0 at"), std::string::npos);
}

TEST(CellarAnswer, AWineWhoseFiguresWouldOverflowIsLeftOut) {
  // Huge would multiply the largest signed 64-bit number of cents by a million. Too many is 2^64,
  // one more than an unsigned 64-bit count can hold, and Many is 2^64 - 3, so with A's 2 bottles
  // the total lands exactly on the maximum.
  auto answer = cellar_answer({{"c.md",
                                "- A; 2 bottles; $10 a bottle\n"
                                "- Huge; 1000000 bottles; $92233720368547758.07 each\n"
                                "- Many; 18446744073709551613 bottles\n"
                                "- Too many; 18446744073709551616 bottles\n"
                                "- B; 3 bottles; $1 each"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("Huge"), std::string::npos);
  EXPECT_EQ(answer->find("Too many"), std::string::npos);
  // "Many" fits alone, but "B" after it would overflow the bottle count.
  EXPECT_NE(answer->find("- Many: 18446744073709551613, no value recorded"), std::string::npos);
  // B is left out although its own figures are small: the running total is already full, so what
  // is dropped depends on the order of the lines.
  EXPECT_EQ(answer->find("- B:"), std::string::npos);
  // The line break directly after the total shows that no further term was added.
  EXPECT_NE(answer->find("Bottles: 2 + 18446744073709551613 = 18446744073709551615\n"), std::string::npos);
}

}  // namespace
}  // namespace tovrin::answers
