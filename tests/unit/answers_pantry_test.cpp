// Food dates and stock words: the expiry answer of a pantry list, the stock
// status of a text and the pantry items with their days.
#include "answers/pantry.h"

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

using testing::day;

// Phrases for low stock come back lower-cased as written, while "none left", "gone" and "used up"
// are all reduced to "out". Without a phrase the result is empty rather than "on hand", the status
// pantry_dates_note gives such an item.
TEST(PantryStatus, OutLowOrNothing) {
  struct Case {
    const char* text;
    std::optional<std::string> status;
  };
  // A "low" that describes the food, as in low fat or low salt, is passed over, yet the search
  // goes on, so "low salt crackers; last one" still gives "last one". "nearly out" is kept whole
  // instead of shrinking to "out".
  const Case cases[] = {
      {"low fat milk", std::nullopt},
      {"milk, running low", "running low"},
      {"eggs (none left)", "out"},
      {"nearly out, out of stock", "nearly out"},
      {"out since Monday", "out"},
      {"running out of stock", "running out of stock"},
      {"Gone!", "out"},
      {"used up.", "out"},
      {"2 tins", std::nullopt},
      {"LOW", "low"},
      {"low salt crackers; last one", "last one"},
      {"low-stock item", "low-stock item"},
      {"outside the fridge", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pantry_status(c.text), c.status) << c.text;
}

TEST(FoodDatePhrase, StandsAsAWordAndTheLongerWins) {
  struct Case {
    const char* lowered;
    std::optional<PhraseSpan> span;
  };
  // Spans are byte offsets with an exclusive end: "best before" starts at 5 and is 11 bytes long,
  // giving {5, 16}. The mark after "exp" belongs to its span, but the colon after "expiry date"
  // does not. A digit may follow directly, as in "bb12/2026"; a letter may not, and a letter in
  // front, non-ASCII included, rules the match out. Of two phrases in a line the first is taken.
  const Case cases[] = {
      {"milk best before 2025-03-05", PhraseSpan{5, 16}},
      {"expiry date: 2025", PhraseSpan{0, 11}},
      {"exp:2025-01-01", PhraseSpan{0, 4}},
      {"exp.jan 2026", PhraseSpan{0, 4}},
      {"expressly", std::nullopt},
      {"bbq sauce", std::nullopt},
      {"bb12/2026", PhraseSpan{0, 2}},
      {"abb 2026", std::nullopt},
      {"éexpires 2026", std::nullopt},
      {"sell-by jan 3 or use by feb 1", PhraseSpan{0, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_food_date_phrase(c.lowered), c.span) << c.lowered;
}

// The dates are read as of 2026-03-13. "Jan. 12" has no year and becomes 2026-01-12, 60 days ago;
// "Mar 2026" has no day and becomes the last of the month, 18 days off. The date may stand before
// the phrase, as for Yoghurt, but Jam's trailing ", opened" leaves it unread. Butter's date is on
// a nested bullet and goes to the item above it.
std::string pantry_fixture() {
  std::string text =
      "# Pantry\n"
      "- Milk: 2 litres, best before 2026-03-16\n"
      "- Yoghurt: 2026-03-09 best before\n"
      "- Cheese: best before Mar 2026\n"
      "- Ham: Use by Jan. 12. Keep cold\n"
      "- Cream: best before 3/4/2026\n"
      "- Butter\n"
      "  - Best before 2026-04-30\n"
      "- Jam: 2026-03-01 best before, opened\r\n"
      "- Rice: out of stock\n";
  // With 41 undated items the answer spells out 40 and ends in "and 1 more". Rice has no date
  // either, but being out of stock it is not counted among them.
  for (int i = 1; i <= 41; ++i) text += "- Item " + std::to_string(i) + "\n";
  return text;
}

TEST(ExpiryDatesAnswer, PantryListWordForWord) {
  std::string undated;
  for (int i = 1; i <= 40; ++i) undated += (i > 1 ? ", Item " : "Item ") + std::to_string(i);
  const std::string expected =
      "Expiry dates in Pantry.md, worked out by Tovrin, soonest first:\n"
      "- Ham: 2026-01-12 (60 days ago), past\n"
      "- Yoghurt: 2026-03-09 (4 days ago), past\n"
      "- Milk: 2026-03-16 (in 3 days), within 7 days\n"
      "- Cheese: 2026-03-31 (in 18 days), later\n"
      "- Butter: 2026-04-30 (in 48 days), later\n"
      "Also dated in Pantry.md, later than 7 days (when asked what expires soon, name these on one closing "
      "\"Later:\" line, and never say there are none): Cheese, Butter.\n"
      "No expiry date recorded in Pantry.md: " +
      undated +
      ", and 1 more.\n"
      "An expiry is written in Pantry.md but Tovrin could not read its date: Cream (\"best before 3/4/2026\"), "
      "Jam (\"best before, opened\"). Quote it as written; never guess the date.\n";
  EXPECT_EQ(expiry_dates_answer("Pantry.md", pantry_fixture(), day("2026-03-13")), expected);
}

TEST(ExpiryDatesAnswer, EdgesOfItemsAndClauses) {
  const std::int64_t today = day("2025-03-02");
  struct Case {
    const char* text;
    std::optional<std::string> answer;
  };
  const std::string head = "Expiry dates in F, worked out by Tovrin, soonest first:\n";
  // Lines are sorted by date, not by place in the text, so the second Milk line comes out first.
  // The 10th is 8 days after today and so already "later", one past the limit of 7. A month
  // without a day means its last one: Dec 2025 is 2025-12-31, 304 days away.
  const Case cases[] = {
      // Items without dates alone give no answer, nor do lines out of stock.
      {"- Bread\n- Rice: out\n", std::nullopt},
      {"- Rice: out, best before soon\n", std::nullopt},
      // An indented date bullet with no item above it keeps its own name.
      {"  - Best before: 2025-03-05\n", head + "- Best before: 2025-03-05 (in 3 days), within 7 days\n"},
      // Two dated lines for one item stay two; two unreadable ones are one.
      {"- Milk: use by 2025-03-10\n- Milk: use by 2025-03-01\n- Eggs: exp 12 Jan\n- Eggs: exp soon\n",
       head + "- Milk: 2025-03-01 (yesterday), past\n- Milk: 2025-03-10 (in 8 days), later\n"
              "Also dated in F, later than 7 days (when asked what expires soon, name these on one closing "
              "\"Later:\" line, and never say there are none): Milk.\n"
              "An expiry is written in F but Tovrin could not read its date: Eggs (\"exp 12 Jan\"). Quote it as "
              "written; never guess the date.\n"},
      // The clause ends at "|"; a plain line is dated but never listed.
      {"Tins good until Dec 2025 | checked 2025-01-01\nBest before March\n",
       head + "- Tins good until Dec 2025 | checked 2025-01-01: 2025-12-31 (in 304 days), later\n"
              "Also dated in F, later than 7 days (when asked what expires soon, name these on one closing "
              "\"Later:\" line, and never say there are none): Tins good until Dec 2025 | checked 2025-01-01.\n"},
      // A lower-cased line whose length changes has no expiry.
      {"- İnci: best before 2025-03-05\n- Tea: bb 2025-03-02\n",
       head + "- Tea: 2025-03-02 (today), within 7 days\nNo expiry date recorded in F: İnci.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(expiry_dates_answer("F", c.text, today), c.answer) << c.text;
}

TEST(PantryDatesNote, ItemsWithStatusAndDays) {
  const std::int64_t today = day("2026-03-13");
  // The bullet whose name is 41 bytes long is left out of both expected lists, and so is the line
  // without a bullet, although it says "out".
  const std::string text =
      "# Pantry\n"
      "- Milk: best before 2026-03-12\n"
      "- Bread\n"
      "- Eggs: use by 2026-03-16\n"
      "- Flour: running low, best before 2026-03-14\n"
      "- Rice: none left\n"
      "- " + std::string(41, 'x') + "\n"
      "not a bullet: out\n";
  // The flag tells whether a day was read and the last figure counts the days to it, so 0 beside
  // false means no date, not today. A stock phrase outranks the date in the status but the days
  // are kept: Flour is "running low" with 1.
  const std::vector<PantryItem> with = {
      {"Milk", "past its date", true, -1},  {"Bread", "on hand", false, 0},
      {"Eggs", "expires in 3 days", true, 3}, {"Flour", "running low", true, 1},
      {"Rice", "out", false, 0},
  };
  EXPECT_EQ(pantry_dates_note(text, true, today), with);
  // With false as the second argument dates play no part: Milk, past its date above, is plain "on
  // hand". Stock phrases still count.
  const std::vector<PantryItem> without = {
      {"Milk", "on hand", false, 0}, {"Bread", "on hand", false, 0}, {"Eggs", "on hand", false, 0},
      {"Flour", "running low", false, 0}, {"Rice", "out", false, 0},
  };
  EXPECT_EQ(pantry_dates_note(text, false, today), without);
}

}  // namespace
}  // namespace tovrin::answers
