// Day numbers to and from year-month-day texts.
#include "calendar/calendar.h"

#include <fmt/format.h>

namespace tovrin::calendar {

namespace {

// Floor division for a positive divisor.
__int128 floor_div(__int128 a, __int128 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Takes one optional leading plus, then digits only. An empty piece, or a plus with nothing after
// it, gives nullopt, and so does any other sign or a space.
std::optional<std::int64_t> read_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

// Cuts at the first two dashes and lets the third piece take all that is left, so a further dash
// fails in read_piece. A text that starts with a dash has an empty year and is refused.
std::optional<std::int64_t> parse_day(std::string_view text) {
  std::int64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos && i < 2) return std::nullopt;
    auto value = read_piece(text.substr(0, dash));
    if (!value) return std::nullopt;
    parts[i] = *value;
    text = dash == std::string_view::npos ? std::string_view{} : text.substr(dash + 1);
  }
  std::int64_t m = parts[1], d = parts[2];
  // This check must come before the casts below, since narrowing a large value to unsigned could
  // bring it back into range.
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return day_from_civil(parts[0], static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// Counts years from March, so the leap day falls at the end of a year and January and February
// belong to the year before. 1970-01-01 has y 1969, era 4, year_of_era 369 and day_of_year 306;
// 584388 + 135080 - 719468 gives day 0. The 128-bit steps keep extreme years from overflowing
// before the last range check.
std::optional<std::int64_t> day_from_civil(std::int64_t year, unsigned m, unsigned d) {
  __int128 y = static_cast<__int128>(year) - (m <= 2 ? 1 : 0);
  __int128 era = floor_div(y, 400);
  __int128 year_of_era = y - era * 400;
  __int128 mp = m >= 3 ? m - 3 : m + 9;
  // The fraction gives the days before month mp, counted from March as 0: mp 1 gives 31 and mp 2
  // gives 61.
  __int128 day_of_year = (153 * mp + 2) / 5 + d - 1;
  __int128 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  __int128 day = era * 146097 + day_of_era - 719468;
  if (day > INT64_MAX || day < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(day);
}

// The inverse of day_from_civil, using the same March-based years and 400-year eras of 146097
// days.
YearMonthDay civil_from_day(std::int64_t day) {
  __int128 z = static_cast<__int128>(day) + 719468;
  __int128 era = floor_div(z, 146097);
  __int128 day_of_era = z - era * 146097;
  // Takes the leap days out before dividing by 365. Day 1460 is the leap day that ends year 3:
  // 1459 / 365 gives 3, where 1460 / 365 would give 4.
  __int128 year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  __int128 day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  __int128 mp = (5 * day_of_year + 2) / 153;
  YearMonthDay date;
  date.day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<std::int64_t>(year_of_era + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

std::string day_text(std::int64_t day) {
  YearMonthDay date = civil_from_day(day);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string_view weekday_name(std::int64_t day) {
  static constexpr std::string_view names[] = {"Thursday", "Friday",  "Saturday", "Sunday",
                                               "Monday",   "Tuesday", "Wednesday"};
  // Day 0 is a Thursday. The second modulo is for days before it, where % gives a negative result:
  // -1 becomes 6, Wednesday.
  return names[((day % 7) + 7) % 7];
}

}  // namespace tovrin::calendar
