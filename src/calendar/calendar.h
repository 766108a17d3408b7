// Calendar days: a day is a signed count of days since 1970-01-01 in the
// proleptic Gregorian calendar, written and read as year-month-day texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::calendar {

// The day number of "year-month-day": the text split at "-", the first three
// pieces whole numbers (an optional "+", then ASCII digits), the month 1 to
// 12 and the day 1 to 31; a day past the month's end counts on into the next
// month. Pieces after the third are not read. Nothing for anything else,
// and for a date whose day number does not fit 64 bits.
std::optional<std::int64_t> parse_day(std::string_view text);

// The day number of a year, a month 1 to 12 and a day 1 to 31 (a day past
// the month's end counts on into the next month), as parse_day reads them;
// nothing when it does not fit 64 bits.
std::optional<std::int64_t> day_from_civil(std::int64_t year, unsigned month, unsigned day);

struct YearMonthDay {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
};

// The proleptic Gregorian date of a day number.
YearMonthDay civil_from_day(std::int64_t day);

// The day's year-month-day text, the year zero-padded to four digits and
// month and day to two.
std::string day_text(std::int64_t day);

// The day's weekday in English: "Thursday" for day 0, and on through the
// week, also before 1970.
std::string_view weekday_name(std::int64_t day);

}  // namespace tovrin::calendar
