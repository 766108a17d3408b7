// Day numbers read from and written as year-month-day texts.
#include "calendar/calendar.h"

#include <gtest/gtest.h>

namespace tovrin::calendar {
namespace {

TEST(ParseDay, FormsItReadsAndRefuses) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> day;
  };
  // The month must be 1 to 12 and the day at most 31, whatever the month's length: February 30
  // lies 60 days after January 1, so 20454 + 60 = 20514. A third hyphen ends the day, so "-x" is
  // ignored, while "T10:00" counts as part of the day and makes the text unreadable.
  const Case cases[] = {
      {"1970-01-01", 0},
      {"1969-12-31", -1},
      {"2026-01-01", 20454},
      {"2026-1-5", 20458},
      {"+2026-+01-05", 20458},
      {"2026-12-17-x", 20804},
      {"2026-02-30", 20514},  // counts on to March 2
      {" 2026-01-05", std::nullopt},
      {"2026-01-05T10:00", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-01", std::nullopt},
      {"2026-01-32", std::nullopt},
      {"2026-01", std::nullopt},
      {"2026--01", std::nullopt},
      {"+-01-01", std::nullopt},
      {"99999999999999999999-01-01", std::nullopt},
      {"9223372036854775807-01-01", std::nullopt},  // the day number overflows
  };
  for (const auto& c : cases) EXPECT_EQ(parse_day(c.text), c.day) << c.text;
  EXPECT_EQ(parse_day("2026-03-02"), parse_day("2026-02-30"));
}

TEST(DayText, RoundTripsEveryDayOfYearsOneToNineThousandWithItsWeekday) {
  EXPECT_EQ(day_text(0), "1970-01-01");
  EXPECT_EQ(day_text(-1), "1969-12-31");
  EXPECT_EQ(day_text(20454), "2026-01-01");
  EXPECT_EQ(weekday_name(0), "Thursday");
  // Covers weekdays before 1970, where a plain % on a negative day number gives a negative
  // remainder in C++.
  EXPECT_EQ(weekday_name(-1), "Wednesday");
  auto first = parse_day("0001-01-01");
  auto last = parse_day("9999-12-31");
  ASSERT_TRUE(first && last);
  static const std::string_view week[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  // i counts days from 0001-01-01, so i % 7 gives the expected weekday independently of
  // weekday_name.
  for (std::int64_t d = *first, i = 0; d <= *last; ++d, ++i) {
    auto back = parse_day(day_text(d));
    // ASSERT leaves the loop at the first mismatch; the range holds over three million days, and
    // each could print a failure.
    ASSERT_EQ(back, d) << day_text(d);
    ASSERT_EQ(weekday_name(d), week[i % 7]) << day_text(d);  // 0001-01-01 was a Monday
  }
}

}  // namespace
}  // namespace tovrin::calendar
