/*
 * Converts between instants and local calendar dates or clock times, leaving every zone rule to
 * libc. Both directions depend on the process-wide zone state, which main loads with tzset before
 * any of this runs. Day text passes through local_day's checks and then the search in
 * start_of_local_day.
 */
#include "local_time.h"

#include <fmt/format.h>

#include <ctime>

namespace tovrin::calendar_reader {
namespace {

std::tm local_tm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

CivilDate date_of(const std::tm& tm) {
  return CivilDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Month must already be 1 to 12, as it indexes the table unchecked.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

Instant start_of_local_day(CivilDate date) {
  // Normalise roll-overs first, through UTC, which has no gaps.
  std::tm utc{};
  utc.tm_year = date.year - 1900;
  utc.tm_mon = date.month - 1;
  utc.tm_mday = date.day;
  const std::time_t guess = timegm(&utc);
  // Read only after timegm, which rewrites utc in normalised form: 32 January has become 1
  // February here.
  const CivilDate target{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday};
  // Local midnight lies within a day of UTC midnight in every zone; find the
  // first instant whose local date is the target date or later.
  std::time_t low = guess - 30 * 3600;
  std::time_t high = guess + 30 * 3600;
  // Binary search over 216,000 seconds, about 18 rounds. If clocks jump from 00:00 to 01:00, the
  // second before the jump still has yesterday's date, so the result is 01:00.
  while (low < high) {
    const std::time_t middle = low + (high - low) / 2;
    if (date_of(local_tm(middle)) < target) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return Instant{std::chrono::seconds{low}};
}

LocalTime local_time(Instant at) {
  const std::tm tm = local_tm(static_cast<std::time_t>(at.time_since_epoch().count()));
  return LocalTime{date_of(tm), tm.tm_hour, tm.tm_min, tm.tm_sec};
}

Instant from_local_wall_clock(CivilDate date, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Makes mktime work out daylight saving itself; 0 would declare the time standard and shift
  // summer results.
  tm.tm_isdst = -1;
  return Instant{std::chrono::seconds{std::mktime(&tm)}};
}

std::string local_stamp(Instant at) {
  const LocalTime t = local_time(at);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", t.date.year, t.date.month,
                     t.date.day, t.hour, t.minute);
}

std::optional<Instant> local_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  // The month is tested before days_in_month uses it. 2023-02-29 stops here instead of rolling
  // over to 1 March.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  return start_of_local_day(CivilDate{*year, *month, *day});
}

}  // namespace tovrin::calendar_reader
