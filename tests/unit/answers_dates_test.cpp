// Dates read out of household text: every written form, the refused ones,
// year completion and offsets into the caller's text.
#include "answers/answers.h"

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

using testing::day;

// What the first find in `text` reads: its ISO date and the text it covers.
std::string first_date(std::string_view text, bool allow, std::int64_t today, bool prefer_past) {
  // The offsets in the result index `text` itself, so the substring shows exactly which characters
  // were read. For "on 2025/3/5." the brackets hold 2025/3/5, without the leading word or the full
  // stop.
  auto found = find_dates(text, 0, allow, today, prefer_past);
  if (!found) return "none";
  return day_iso(found->day) + " [" + std::string(text.substr(found->start, found->end - found->start)) + "]";
}

// Each text is checked for both its day and its extent, since a right day can come with wrong
// offsets. "3/4/2025" is refused because either number could be the month, while "5/5/2025" gives
// the same day both ways. A year with a month alone stands for that month's last day, so
// "2025-03/05" stops after 2025-03 and gives 31 March.
TEST(FindDates, WrittenFormsUnderBothFlagsAndBothTodays) {
  // The first expectation doubles as a check that completion is really off: "5 mar 25" gives
  // nothing there, but with completion on, "mar 25" is read as a month and a day and the leading 5
  // is left out. A lower-case "may 5" is refused under every flag until a year follows it.
  struct Case {
    const char* text;
    const char* without_completion;  // allow_month_day unset
    const char* nearest;             // allow_month_day set, prefer_past unset
    const char* past;                // allow_month_day and prefer_past set
  };
  // Today 2025-12-30.
  const Case late_december[] = {
      {"2025-03-05", "2025-03-05 [2025-03-05]", "2025-03-05 [2025-03-05]", "2025-03-05 [2025-03-05]"},
      {"on 2025/3/5.", "2025-03-05 [2025/3/5]", "2025-03-05 [2025/3/5]", "2025-03-05 [2025/3/5]"},
      {"2025-3-5", "2025-03-05 [2025-3-5]", "2025-03-05 [2025-3-5]", "2025-03-05 [2025-3-5]"},
      {"2025-02", "2025-02-28 [2025-02]", "2025-02-28 [2025-02]", "2025-02-28 [2025-02]"},
      {"2024-02 ", "2024-02-29 [2024-02]", "2024-02-29 [2024-02]", "2024-02-29 [2024-02]"},
      {"2025-13", "none", "none", "none"},
      {"2025-03/05", "2025-03-31 [2025-03]", "2025-03-31 [2025-03]", "2025-03-31 [2025-03]"},
      {"3/4/2025", "none", "none", "none"},
      {"13/4/2025", "2025-04-13 [13/4/2025]", "2025-04-13 [13/4/2025]", "2025-04-13 [13/4/2025]"},
      {"4/13/2025", "2025-04-13 [4/13/2025]", "2025-04-13 [4/13/2025]", "2025-04-13 [4/13/2025]"},
      {"5/5/2025", "2025-05-05 [5/5/2025]", "2025-05-05 [5/5/2025]", "2025-05-05 [5/5/2025]"},
      {"5.13.2025", "2025-05-13 [5.13.2025]", "2025-05-13 [5.13.2025]", "2025-05-13 [5.13.2025]"},
      {"05-03-2025", "none", "none", "none"},
      {"5-Mar-2025", "2025-03-05 [5-Mar-2025]", "2025-03-05 [5-Mar-2025]", "2025-03-05 [5-Mar-2025]"},
      {"05MAR25", "2025-03-05 [05MAR25]", "2025-03-05 [05MAR25]", "2025-03-05 [05MAR25]"},
      {"5mar2025", "2025-03-05 [5mar2025]", "2025-03-05 [5mar2025]", "2025-03-05 [5mar2025]"},
      {"5 mar 25", "none", "2026-03-25 [mar 25]", "2025-03-25 [mar 25]"},
      {"5th March, 2025 then", "2025-03-05 [5th March, 2025]", "2025-03-05 [5th March, 2025]",
       "2025-03-05 [5th March, 2025]"},
      {"March 5, 2025", "2025-03-05 [March 5, 2025]", "2025-03-05 [March 5, 2025]", "2025-03-05 [March 5, 2025]"},
      {"Sept. 3rd, 2025", "2025-09-03 [Sept. 3rd, 2025]", "2025-09-03 [Sept. 3rd, 2025]", "2025-09-03 [Sept. 3rd, 2025]"},
      {"21st of March 2025", "none", "none", "none"},
      {"March 2025", "none", "none", "none"},
      {"February 30, 2025", "none", "none", "none"},
      {"Jan 2", "none", "2026-01-02 [Jan 2]", "2025-01-02 [Jan 2]"},
      {"Dec 15", "none", "2025-12-15 [Dec 15]", "2025-12-15 [Dec 15]"},
      {"May 5", "none", "2026-05-05 [May 5]", "2025-05-05 [May 5]"},
      {"may 5", "none", "none", "none"},
      {"may 5, 2025", "2025-05-05 [may 5, 2025]", "2025-05-05 [may 5, 2025]", "2025-05-05 [may 5, 2025]"},
      {"12345", "none", "none", "none"},
      {"Marmalade 5", "none", "none", "none"},
      {"Ma 5 and junk 6", "none", "none", "none"},
      {"janu 3rd", "none", "2026-01-03 [janu 3rd]", "2025-01-03 [janu 3rd]"},
      {"Feb 29", "none", "2024-02-29 [Feb 29]", "2024-02-29 [Feb 29]"},
  };
  // So late in the year the nearest and the past completions part: "Jan 2" is 3 days ahead in 2026
  // but 362 days back in 2025. "Feb 29" gives 2024 under both flags, as neither 2025 nor 2026 has
  // that day.
  const std::int64_t today = day("2025-12-30");
  for (const auto& c : late_december) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text names the row
    // that failed.
    EXPECT_EQ(first_date(c.text, false, today, false), c.without_completion) << c.text;
    EXPECT_EQ(first_date(c.text, true, today, false), c.nearest) << c.text;
    EXPECT_EQ(first_date(c.text, true, today, true), c.past) << c.text;
  }

  // Today 2025-03-01.
  const Case early_march[] = {
      {"Dec 15", "none", "2024-12-15 [Dec 15]", "2024-12-15 [Dec 15]"},
      {"Jan 2", "none", "2025-01-02 [Jan 2]", "2025-01-02 [Jan 2]"},
      {"Mar 2", "none", "2025-03-02 [Mar 2]", "2024-03-02 [Mar 2]"},
      {"Sep 1", "none", "2024-09-01 [Sep 1]", "2024-09-01 [Sep 1]"},
      {"Sep 2", "none", "2024-09-02 [Sep 2]", "2024-09-02 [Sep 2]"},
      {"Sep 1st", "none", "2024-09-01 [Sep 1st]", "2024-09-01 [Sep 1st]"},
  };
  // From here "Sep 1" lies 181 days back and 184 ahead, so the nearest is in 2024. "Mar 2" is
  // tomorrow, which the nearest reading takes, while the past reading goes back 364 days to
  // 2024-03-02.
  const std::int64_t march = day("2025-03-01");
  for (const auto& c : early_march) {
    EXPECT_EQ(first_date(c.text, false, march, false), c.without_completion) << c.text;
    EXPECT_EQ(first_date(c.text, true, march, false), c.nearest) << c.text;
    EXPECT_EQ(first_date(c.text, true, march, true), c.past) << c.text;
  }
  // 183 days either way: the earlier one.
  EXPECT_EQ(first_date("Sep 1", true, day("2024-03-02"), false), "2023-09-01 [Sep 1]");
}

TEST(FindDates, CallingAgainFromTheEndFindsTheNext) {
  std::string_view line = "Valid 2025-01-01 to 2025-12-31, renew by Dec 1";
  std::vector<std::string> seen;
  std::size_t at = 0;
  // The loop ends only because every find has its end beyond the offset it was given; an end equal
  // to `at` would repeat the same find forever.
  while (auto found = find_dates(line, at, true, day("2025-09-01"), false)) {
    seen.push_back(day_iso(found->day));
    // The end is an offset into the whole line, not into what was left of it, so it replaces `at`
    // and is not added to it.
    at = found->end;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2025-01-01", "2025-12-31", "2025-12-01"}));
  // A start inside a digit run does not read the rest of that run.
  EXPECT_EQ(find_dates("12025-03-05", 1, false, 0, false), std::nullopt);
  // A start equal to the text's length is allowed and finds nothing.
  EXPECT_EQ(find_dates("2025-03-05", 10, false, 0, false), std::nullopt);
  // A shorter view searches only its prefix.
  EXPECT_EQ(find_dates(std::string_view("2025-03-05").substr(0, 7), 0, false, 0, false)->day, day("2025-03-31"));
}

// In UTF-8 the two bytes of U+0130 become three when lowered, so an offset taken from a lowered
// copy would land one byte late in the caller's text. Comparing substrings of the original line
// exposes such a shift.
TEST(FindDates, OffsetsIndexTheOriginalTextWhenLowerCasingChangesItsLength) {
  // U+0130 lower-cases to two characters, so the search runs over the text as written.
  std::string line = "\xC4\xB0stanbul trip: 2026-04-02, Mar 3, mar 5 and MAR 4";
  auto found = find_dates(line, 0, true, day("2026-03-01"), false);
  // ASSERT stops the test here, because the next line dereferences the optional.
  ASSERT_TRUE(found);
  EXPECT_EQ(line.substr(found->start, found->end - found->start), "2026-04-02");
  // The search goes on from the first find's end and passes over the capitalised "Mar 3", so the
  // second find is "mar 5", completed to the year in which it is four days ahead.
  auto second = find_dates(line, found->end, true, day("2026-03-01"), false);
  ASSERT_TRUE(second);
  EXPECT_EQ(line.substr(second->start, second->end - second->start), "mar 5");
  EXPECT_EQ(second->day, day("2026-03-05"));
  // Only month words already in lower case are read in that text.
  EXPECT_EQ(find_dates(line, second->end, true, day("2026-03-01"), false), std::nullopt);
}

}  // namespace
}  // namespace tovrin::answers
