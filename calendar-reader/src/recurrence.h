// Date-time values, durations and recurrence rules of iCalendar, worked out
// in wall-clock "civil seconds" (civil.h) of the series' own zone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin::calendar_reader {

// A DATE ("20250307") or DATE-TIME ("20250307T093000", with "Z" for UTC).
struct Stamp {
  std::int64_t civil = 0;
  bool is_date = false;
  bool utc = false;
};
std::optional<Stamp> parse_stamp(std::string_view text);

// A DURATION: weeks and days are nominal (they keep the wall-clock time
// across a clock change), the rest exact seconds.
struct Duration {
  int sign = 1;
  std::int64_t weeks = 0;
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  std::int64_t nominal_days() const { return sign * (weeks * 7 + days); }
  std::int64_t exact_seconds() const { return sign * seconds; }
};
std::optional<Duration> parse_duration(std::string_view text);

enum class Frequency { secondly, minutely, hourly, daily, weekly, monthly, yearly };

struct Rule {
  Frequency frequency = Frequency::daily;
  std::int64_t interval = 1;
  std::optional<std::int64_t> count;
  std::optional<Stamp> until;
  std::vector<int> by_second, by_minute, by_hour, by_month_day, by_year_day, by_week_number,
      by_month, by_set_position;
  std::vector<std::pair<int, int>> by_day;  // (ordinal or 0, weekday 0 = Monday)
  int week_start = 0;                       // Monday
};
// Nothing for a rule without a known FREQ or with a part that cannot hold.
std::optional<Rule> parse_rule(std::string_view text);

// Calls `each` with the civil seconds of every occurrence of `rule` for a
// series that starts at `start` and that lie within [low, high], in order;
// `until` is the rule's UNTIL as civil seconds of the series' zone. The
// occurrences before `low` are skipped without being worked out one by one,
// except where a COUNT makes them count. `each` returns false to stop.
void expand(const Rule& rule, std::int64_t start, bool date_only,
            std::optional<std::int64_t> until, std::int64_t low, std::int64_t high,
            const std::function<bool(std::int64_t)>& each);

}  // namespace tovrin::calendar_reader
