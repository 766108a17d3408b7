// Proleptic Gregorian calendar arithmetic on plain numbers: day numbers
// (days since 1970-01-01) and "civil seconds" (day number × 86400 plus the
// seconds of a wall-clock time), independent of any time zone.
#pragma once

#include <cstdint>

namespace tovrin::calendar_reader::civil {

struct Ymd {
  int year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// Division that rounds towards minus infinity.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  return a - floor_div(a, b) * b;
}

constexpr std::int64_t days_from_ymd(int y, int m, int d) {
  const std::int64_t year = m <= 2 ? std::int64_t{y} - 1 : y;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr Ymd ymd_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Ymd{static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

// 0 = Monday … 6 = Sunday; day 0 (1970-01-01) was a Thursday.
constexpr int weekday(std::int64_t days) {
  return static_cast<int>(floor_mod(days + 3, 7));
}

constexpr bool leap_year(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int days_in_month(int y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

constexpr int days_in_year(int y) { return leap_year(y) ? 366 : 365; }

constexpr bool valid(int y, int m, int d) {
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

constexpr std::int64_t day_seconds = 86400;

}  // namespace tovrin::calendar_reader::civil
