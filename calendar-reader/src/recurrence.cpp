/*
 * Turns iCalendar date-times, durations and recurrence rules from text into values, and lists the
 * times at which a rule recurs. `expand` hands a parsed rule to an Expansion, whose constructor
 * fills gaps in the rule from the series' start. Its `run` then goes period by period: find where
 * the period begins, gather its candidate times, apply BYSETPOS, then filter by start, UNTIL,
 * COUNT and window. Candidates come in ascending order, and that is what lets `run` stop at the
 * first time past a limit.
 */
#include "recurrence.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "civil.h"
#include "content_lines.h"

namespace tovrin::calendar_reader {
namespace {

using civil::day_seconds;
using civil::floor_div;
using civil::floor_mod;

// Takes plain decimal digits with no sign or space; empty text gives nothing. The size test runs
// before each multiplication, so the value stays near 10^12 at most and cannot overflow 64 bits.
std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > 100'000'000'000LL) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> signed_number(std::string_view text) {
  int sign = 1;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  const auto value = digits(text);
  if (!value || *value > 100000) return std::nullopt;
  return sign * static_cast<int>(*value);
}

std::optional<int> weekday_of(std::string_view text) {
  static constexpr std::string_view names[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  for (int i = 0; i < 7; ++i) {
    if (same_name(text, names[i])) return i;
  }
  return std::nullopt;
}

// Splits at `separator`, dropping empty pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t at = text.find(separator);
    const std::string_view piece = text.substr(0, at);
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

// A list of numbers each within [low, high], zero excluded when `nonzero`.
bool number_list(std::string_view text, int low, int high, bool nonzero, std::vector<int>& out) {
  for (const std::string_view piece : split(text, ',')) {
    const auto value = signed_number(piece);
    if (!value || *value < low || *value > high || (nonzero && *value == 0)) return false;
    out.push_back(*value);
  }
  // An empty value such as "BYMONTH=" leaves the list empty and is refused, because later code
  // reads an empty list as "the rule has no such part".
  return !out.empty();
}

void sort_unique(std::vector<int>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Goes by length: 8 characters is a date, 15 a local date-time, 16 one that must end in "Z". The
// civil value is the day number times 86400 plus the time of day, so "19700102T000130" gives 86400
// + 90 = 86490.
std::optional<Stamp> parse_stamp(std::string_view text) {
  if (text.size() != 8 && text.size() != 15 && text.size() != 16) return std::nullopt;
  const auto year = digits(text.substr(0, 4));
  const auto month = digits(text.substr(4, 2));
  const auto day = digits(text.substr(6, 2));
  if (!year || !month || !day) return std::nullopt;
  if (!civil::valid(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day))) {
    return std::nullopt;
  }
  Stamp stamp;
  stamp.civil = civil::days_from_ymd(static_cast<int>(*year), static_cast<int>(*month),
                                     static_cast<int>(*day)) *
                day_seconds;
  if (text.size() == 8) {
    stamp.is_date = true;
    return stamp;
  }
  if (text[8] != 'T' && text[8] != 't') return std::nullopt;
  const auto hour = digits(text.substr(9, 2));
  const auto minute = digits(text.substr(11, 2));
  const auto second = digits(text.substr(13, 2));
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  if (text.size() == 16) {
    if (text[15] != 'Z' && text[15] != 'z') return std::nullopt;
    stamp.utc = true;
  }
  // A leap second is read as the second before it.
  stamp.civil += *hour * 3600 + *minute * 60 + std::min<std::int64_t>(*second, 59);
  return stamp;
}

// Adds up number-and-unit pairs after "P"; "T" switches from weeks and days to hours, minutes and
// seconds. "P1DT2H30M" gives days = 1 and seconds = 2 * 3600 + 30 * 60 = 9000, while "P1M" is
// refused because minutes need the "T" before them.
std::optional<Duration> parse_duration(std::string_view text) {
  Duration duration;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    duration.sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  if (text.empty() || (text.front() != 'P' && text.front() != 'p')) return std::nullopt;
  text.remove_prefix(1);
  bool time_part = false, any = false;
  while (!text.empty()) {
    if (text.front() == 'T' || text.front() == 't') {
      time_part = true;
      text.remove_prefix(1);
      continue;
    }
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
    // Either no digits came before the unit or no unit follows them; the test also keeps
    // `text[length]` below in range.
    if (length == 0 || length == text.size()) return std::nullopt;
    const auto value = digits(text.substr(0, length));
    if (!value || *value > 10'000'000) return std::nullopt;
    char unit = text[length];
    if (unit >= 'a' && unit <= 'z') unit = static_cast<char>(unit - 'a' + 'A');
    text.remove_prefix(length + 1);
    if (!time_part && unit == 'W') {
      duration.weeks += *value;
    } else if (!time_part && unit == 'D') {
      duration.days += *value;
    } else if (time_part && unit == 'H') {
      duration.seconds += *value * 3600;
    } else if (time_part && unit == 'M') {
      duration.seconds += *value * 60;
    } else if (time_part && unit == 'S') {
      duration.seconds += *value;
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return duration;
}

// Takes the parts in whatever order they come; a malformed part drops the whole rule. Parts that
// are missing keep Rule's defaults here, and Expansion later fills in what has to come from the
// series' start.
std::optional<Rule> parse_rule(std::string_view text) {
  Rule rule;
  bool has_frequency = false;
  for (const std::string_view part : split(text, ';')) {
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = part.substr(0, equals);
    const std::string_view value = part.substr(equals + 1);
    if (same_name(name, "FREQ")) {
      static constexpr std::pair<std::string_view, Frequency> names[] = {
          {"SECONDLY", Frequency::secondly}, {"MINUTELY", Frequency::minutely},
          {"HOURLY", Frequency::hourly},     {"DAILY", Frequency::daily},
          {"WEEKLY", Frequency::weekly},     {"MONTHLY", Frequency::monthly},
          {"YEARLY", Frequency::yearly}};
      for (const auto& [word, frequency] : names) {
        if (same_name(value, word)) {
          rule.frequency = frequency;
          has_frequency = true;
        }
      }
      if (!has_frequency) return std::nullopt;
    } else if (same_name(name, "INTERVAL")) {
      const auto interval = digits(value);
      // A missing or zero interval means every period.
      rule.interval = interval && *interval > 0 ? std::min<std::int64_t>(*interval, 1'000'000) : 1;
    } else if (same_name(name, "COUNT")) {
      const auto count = digits(value);
      if (!count) return std::nullopt;
      rule.count = count;
    } else if (same_name(name, "UNTIL")) {
      // Kept as written. `expand` takes the limit as a separate argument, already turned into
      // civil seconds of the series' zone.
      rule.until = parse_stamp(value);
      if (!rule.until) return std::nullopt;
    } else if (same_name(name, "WKST")) {
      const auto day = weekday_of(value);
      if (!day) return std::nullopt;
      rule.week_start = *day;
    } else if (same_name(name, "BYDAY")) {
      for (const std::string_view piece : split(value, ',')) {
        if (piece.size() < 2) return std::nullopt;
        // The last two characters name the weekday and whatever comes before is the ordinal:
        // "-1FR" becomes (-1, 4), the last Friday, and "MO" becomes (0, 0), each Monday.
        const auto day = weekday_of(piece.substr(piece.size() - 2));
        int ordinal = 0;
        if (piece.size() > 2) {
          const auto number = signed_number(piece.substr(0, piece.size() - 2));
          if (!number || *number == 0 || *number < -53 || *number > 53) return std::nullopt;
          ordinal = *number;
        }
        if (!day) return std::nullopt;
        rule.by_day.emplace_back(ordinal, *day);
      }
      if (rule.by_day.empty()) return std::nullopt;
    } else {
      struct List {
        std::string_view name;
        std::vector<int>* list;
        int low, high;
        bool nonzero;
      };
      // Zero is a real second, minute and hour, so those three allow it. Lists with a negative
      // lower bound also count from the end, where -1 is the last.
      const List lists[] = {
          {"BYSECOND", &rule.by_second, 0, 60, false},
          {"BYMINUTE", &rule.by_minute, 0, 59, false},
          {"BYHOUR", &rule.by_hour, 0, 23, false},
          {"BYMONTHDAY", &rule.by_month_day, -31, 31, true},
          {"BYYEARDAY", &rule.by_year_day, -366, 366, true},
          {"BYWEEKNO", &rule.by_week_number, -53, 53, true},
          {"BYMONTH", &rule.by_month, 1, 12, true},
          {"BYSETPOS", &rule.by_set_position, -366, 366, true},
      };
      for (const List& list : lists) {
        if (same_name(name, list.name) &&
            !number_list(value, list.low, list.high, list.nonzero, *list.list)) {
          return std::nullopt;
        }
      }
      // Other parts (X- names, RSCALE …) are left aside.
    }
  }
  if (!has_frequency) return std::nullopt;
  // A leap second names the second before it.
  for (int& second : rule.by_second) second = std::min(second, 59);
  return rule;
}

namespace {

// Works out one rule for one series. It holds the rule by reference, so the Rule must outlive it.
// Members are set in the constructor and not changed later; the state of the walk lives in `run`.
class Expansion {
 public:
  Expansion(const Rule& rule, std::int64_t start, bool date_only)
      : rule_(rule), start_(start), date_only_(date_only) {
    start_day_ = floor_div(start, day_seconds);
    const std::int64_t of_day = floor_mod(start, day_seconds);
    start_ymd_ = civil::ymd_from_days(start_day_);
    months_ = rule.by_month;
    month_days_ = rule.by_month_day;
    week_days_ = rule.by_day;
    // Parts the rule leaves out take their values from the series' start.
    if (rule.by_week_number.empty() && rule.by_year_day.empty() && rule.by_month_day.empty() &&
        rule.by_day.empty()) {
      if (rule.frequency == Frequency::yearly) {
        // A yearly rule without day parts recurs on the start's date: 10 May gives month 5 and day
        // 10. With BYMONTH=3,9 those months stay and just the day comes from the start. A start on
        // 29 February matches in leap years only.
        if (months_.empty()) months_ = {start_ymd_.month};
        month_days_ = {start_ymd_.day};
      } else if (rule.frequency == Frequency::monthly) {
        month_days_ = {start_ymd_.day};
      } else if (rule.frequency == Frequency::weekly) {
        week_days_ = {{0, civil::weekday(start_day_)}};
      }
    }
    const int hour = static_cast<int>(of_day / 3600);
    const int minute = static_cast<int>(of_day / 60 % 60);
    const int second = static_cast<int>(of_day % 60);
    // A date-only series has one time per day, midnight, whatever BYHOUR, BYMINUTE and BYSECOND
    // say.
    if (date_only) {
      hours_ = {0};
      minutes_ = {0};
      seconds_ = {0};
    } else {
      hours_ = rule.by_hour.empty() ? std::vector<int>{hour} : rule.by_hour;
      minutes_ = rule.by_minute.empty() ? std::vector<int>{minute} : rule.by_minute;
      seconds_ = rule.by_second.empty() ? std::vector<int>{second} : rule.by_second;
    }
    // `add_times` nests these lists, so sorting them is what makes its times ascend. Duplicates
    // would count twice against COUNT and BYSETPOS; BYSECOND=59,60 shows how they arise, since
    // both have become 59.
    sort_unique(hours_);
    sort_unique(minutes_);
    sort_unique(seconds_);
    // Ordinals in BYDAY count within the month or within the year.
    ordinal_in_month_ = rule.frequency == Frequency::monthly ||
                        (rule.frequency == Frequency::yearly && !rule.by_month.empty());
    // Where this is false an ordinal is ignored, so a weekly rule reads "2MO" as each Monday.
    ordinals_ = (rule.frequency == Frequency::monthly || rule.frequency == Frequency::yearly) &&
                rule.by_week_number.empty();
    // The first day of the week that holds the start. For a Wednesday start (2) and weeks from
    // Sunday (6), floor_mod(2 - 6, 7) goes 3 days back.
    week_start0_ = start_day_ - floor_mod(civil::weekday(start_day_) - rule.week_start, 7);
    unit_ = rule.frequency == Frequency::hourly     ? 3600
            : rule.frequency == Frequency::minutely ? 60
                                                    : 1;
    // Rounds the start down to its hour or minute: an hourly series from 09:30 counts its periods
    // from 09:00 and gets the 30 from `minutes_`.
    sub_daily_base_ = floor_div(start, unit_) * unit_;
  }

  // Ends when a period begins past `high` or `until`, when COUNT is used up or when `each` returns
  // false. A rule that never matches, such as 30 February, ends too, because `period_start` gives
  // nothing past the year 9999.
  void run(std::optional<std::int64_t> until, std::int64_t low, std::int64_t high,
           const std::function<bool(std::int64_t)>& each) {
    std::int64_t counted = 0;
    std::int64_t period = 0;
    if (!rule_.count) {
      // Without COUNT nothing before `low` matters, so the walk starts at the period that holds
      // it. The floor of 0 covers a window that opens before the series.
      period = std::max<std::int64_t>(0, period_of(low));
    } else if (one_per_period()) {
      // Every period up to here held exactly one occurrence.
      period = std::max<std::int64_t>(0, period_of(low));
      // For a daily rule from 1 March with `low` on 11 March this is period 10, with the 10
      // occurrences of 1 to 10 March already counted.
      counted = period;
    }
    std::vector<std::int64_t> candidates;
    for (;;) {
      if (rule_.count && counted >= *rule_.count) return;
      const std::optional<std::int64_t> begins = period_start(period);
      // No candidate lies before the beginning of its period, so once that passes a limit no later
      // period can give anything either.
      if (!begins || *begins > high || (until && *begins > *until)) return;
      candidates.clear();
      std::int64_t next_period = period + 1;
      if (sub_daily()) {
        sub_daily_candidates(*begins, candidates, next_period);
      } else {
        day_candidates(period, candidates);
      }
      // Must come before the filters below: BYSETPOS numbers all the times of the period,
      // including those before the series' start.
      select_positions(candidates);
      for (const std::int64_t at : candidates) {
        if (at < start_) continue;
        if (until && at > *until) return;
        if (rule_.count && counted >= *rule_.count) return;
        // Counted before the test against `low`, because occurrences ahead of the window use up
        // COUNT too.
        ++counted;
        if (at > high) return;
        if (at >= low && !each(at)) return;
      }
      period = next_period;
    }
  }

 private:
  bool sub_daily() const {
    return rule_.frequency == Frequency::hourly || rule_.frequency == Frequency::minutely ||
           rule_.frequency == Frequency::secondly;
  }

  // True when each period is sure to hold exactly one occurrence, so that a period's number equals
  // the count of occurrences before it. Monthly and yearly rules are left out, as some months lack
  // a 31st and some years a 29 February. In a date-only series many sub-daily periods share one
  // date, so those are out as well.
  bool one_per_period() const {
    return rule_.frequency != Frequency::monthly && rule_.frequency != Frequency::yearly &&
           !(date_only_ && sub_daily()) && rule_.by_second.empty() && rule_.by_minute.empty() &&
           rule_.by_hour.empty() && rule_.by_month_day.empty() && rule_.by_year_day.empty() &&
           rule_.by_week_number.empty() && rule_.by_month.empty() &&
           rule_.by_set_position.empty() && rule_.by_day.empty();
  }

  // Numbers months in one run: March 2025 is 2025 * 12 + 2 = 24302, and `period_start` gets back
  // 24302 / 12 = 2025 and 24302 % 12 + 1 = 3.
  std::int64_t month_index(const civil::Ymd& ymd) const {
    return std::int64_t{ymd.year} * 12 + ymd.month - 1;
  }

  // The period that holds the civil time `at` (negative before the first).
  std::int64_t period_of(std::int64_t at) const {
    const std::int64_t day = floor_div(at, day_seconds);
    switch (rule_.frequency) {
      case Frequency::yearly:
        return floor_div(civil::ymd_from_days(day).year - start_ymd_.year, rule_.interval);
      case Frequency::monthly:
        return floor_div(month_index(civil::ymd_from_days(day)) - month_index(start_ymd_),
                         rule_.interval);
      case Frequency::weekly:
        // With an interval of 2, the day 20 days after `week_start0_` gives 20 / 14 = period 1,
        // whose active week is days 14 to 20.
        return floor_div(day - week_start0_, 7 * rule_.interval);
      case Frequency::daily:
        return floor_div(day - start_day_, rule_.interval);
      default:
        return floor_div(at - sub_daily_base_, unit_ * rule_.interval);
    }
  }

  // Where the period begins, in civil seconds; nothing past the year 9999.
  std::optional<std::int64_t> period_start(std::int64_t period) const {
    std::int64_t day = 0;
    switch (rule_.frequency) {
      case Frequency::yearly: {
        const std::int64_t year = start_ymd_.year + period * rule_.interval;
        if (year > 9999) return std::nullopt;
        day = civil::days_from_ymd(static_cast<int>(year), 1, 1);
        break;
      }
      case Frequency::monthly: {
        const std::int64_t index = month_index(start_ymd_) + period * rule_.interval;
        if (index / 12 > 9999) return std::nullopt;
        day = civil::days_from_ymd(static_cast<int>(index / 12), static_cast<int>(index % 12 + 1),
                                   1);
        break;
      }
      case Frequency::weekly:
        day = week_start0_ + 7 * rule_.interval * period;
        break;
      case Frequency::daily:
        day = start_day_ + rule_.interval * period;
        break;
      default: {
        const std::int64_t at = sub_daily_base_ + period * unit_ * rule_.interval;
        if (at > max_civil) return std::nullopt;
        return at;
      }
    }
    if (day * day_seconds > max_civil) return std::nullopt;
    return day * day_seconds;
  }

  static constexpr std::int64_t max_civil = civil::days_from_ymd(9999, 12, 31) * day_seconds;

  // The week number of a day under the rule's week start, with the number
  // of weeks in its week-numbering year.
  std::pair<int, int> week_number(std::int64_t day, int year) const {
    // Gives the day on which week 1 of year `y` begins, which can fall in the December before.
    // `back` counts the days from the week's start to 1 January. With Monday weeks, 2025 opens on
    // a Wednesday, so `back` is 2 and week 1 begins on 30 December 2024; 2021 opens on a Friday,
    // so `back` is 4 and it begins on 4 January.
    const auto first_week = [&](int y) {
      const std::int64_t january = civil::days_from_ymd(y, 1, 1);
      const std::int64_t back = floor_mod(civil::weekday(january) - rule_.week_start, 7);
      // Week 1 is the first that has at least four days in the year.
      return back <= 3 ? january - back : january - back + 7;
    };
    int y = year;
    // Days at either end of a year can belong to the neighbour's weeks: 1 January 2021 is in week
    // 53 of 2020.
    if (day < first_week(year)) {
      y = year - 1;
    } else if (day >= first_week(year + 1)) {
      y = year + 1;
    }
    const std::int64_t begins = first_week(y);
    return {static_cast<int>((day - begins) / 7 + 1),
            static_cast<int>((first_week(y + 1) - begins) / 7)};
  }

  // Tests one day against the day-level parts, all of which must agree; an empty list sets no
  // condition. Months, month days and weekdays come from the copies that have the start's values
  // filled in, week and year-day numbers from the rule itself.
  bool day_matches(std::int64_t day, const civil::Ymd& ymd) const {
    if (!months_.empty() && !contains(months_, ymd.month)) return false;
    const int month_length = civil::days_in_month(ymd.year, ymd.month);
    const int year_day =
        static_cast<int>(day - civil::days_from_ymd(ymd.year, 1, 1)) + 1;
    const int year_length = civil::days_in_year(ymd.year);
    if (!rule_.by_week_number.empty()) {
      const auto [number, weeks] = week_number(day, ymd.year);
      // A number may count from either end, so the day is looked up twice: in a 53-week year, week
      // 53 is also 53 - 53 - 1 = -1. The year-day and month-day tests below work alike.
      if (!contains(rule_.by_week_number, number) &&
          !contains(rule_.by_week_number, number - weeks - 1)) {
        return false;
      }
    }
    if (!rule_.by_year_day.empty() && !contains(rule_.by_year_day, year_day) &&
        !contains(rule_.by_year_day, year_day - year_length - 1)) {
      return false;
    }
    if (!month_days_.empty() && !contains(month_days_, ymd.day) &&
        !contains(month_days_, ymd.day - month_length - 1)) {
      return false;
    }
    if (!week_days_.empty()) {
      const int weekday = civil::weekday(day);
      bool any = false;
      for (const auto& [ordinal, wanted] : week_days_) {
        if (wanted != weekday) continue;
        if (ordinal == 0 || !ordinals_) {
          any = true;
        } else if (ordinal_in_month_) {
          // The 8th gives (8 - 1) / 7 + 1 = 2, the second such weekday of the month. From the end,
          // the 25th of a 31-day month gives (31 - 25) / 7 + 1 = 1, the last one.
          any = ordinal > 0 ? (ymd.day - 1) / 7 + 1 == ordinal
                            : (month_length - ymd.day) / 7 + 1 == -ordinal;
        } else {
          any = ordinal > 0 ? (year_day - 1) / 7 + 1 == ordinal
                            : (year_length - year_day) / 7 + 1 == -ordinal;
        }
        if (any) break;
      }
      if (!any) return false;
    }
    return true;
  }

  void add_times(std::int64_t day, std::vector<std::int64_t>& out) const {
    for (const int hour : hours_) {
      for (const int minute : minutes_) {
        for (const int second : seconds_) {
          out.push_back(day * day_seconds + hour * 3600 + minute * 60 + second);
        }
      }
    }
  }

  // Gathers the times of one daily, weekly, monthly or yearly period by testing its days in order.
  // `run` has already seen that `period_start` gives a value for this period, so the dereference
  // holds.
  void day_candidates(std::int64_t period, std::vector<std::int64_t>& out) const {
    const std::int64_t first = *period_start(period) / day_seconds;
    const auto consider = [&](std::int64_t day) {
      if (day_matches(day, civil::ymd_from_days(day))) add_times(day, out);
    };
    switch (rule_.frequency) {
      case Frequency::yearly: {
        const int year = civil::ymd_from_days(first).year;
        for (int month = 1; month <= 12; ++month) {
          if (!months_.empty() && !contains(months_, month)) continue;
          const std::int64_t begins = civil::days_from_ymd(year, month, 1);
          for (int d = 0; d < civil::days_in_month(year, month); ++d) consider(begins + d);
        }
        break;
      }
      case Frequency::monthly: {
        const civil::Ymd ymd = civil::ymd_from_days(first);
        if (!months_.empty() && !contains(months_, ymd.month)) break;
        for (int d = 0; d < civil::days_in_month(ymd.year, ymd.month); ++d) consider(first + d);
        break;
      }
      case Frequency::weekly:
        for (int d = 0; d < 7; ++d) consider(first + d);
        break;
      default:
        consider(first);
        break;
    }
  }

  // One period of an hourly, minutely or secondly rule. When the period's
  // day, hour or minute is ruled out, `next` moves past all of it at once.
  void sub_daily_candidates(std::int64_t at, std::vector<std::int64_t>& out,
                            std::int64_t& next) const {
    const std::int64_t day = floor_div(at, day_seconds);
    const std::int64_t of_day = at - day * day_seconds;
    const int hour = static_cast<int>(of_day / 3600);
    const int minute = static_cast<int>(of_day / 60 % 60);
    const int second = static_cast<int>(of_day % 60);
    // Sets `next` to the first period that begins at or after `civil_time`, rounding up. Take an
    // hourly rule with an interval of 7 and a base at 09:00: midnight is 15 hours on, 15 / 7
    // rounds up to 3, and period 3 begins 21 hours on, at 06:00. The `max` keeps the walk from
    // standing still.
    const auto skip_to = [&](std::int64_t civil_time) {
      const std::int64_t step = unit_ * rule_.interval;
      const std::int64_t period = floor_div(civil_time - sub_daily_base_ + step - 1, step);
      next = std::max(next, period);
    };
    if (!day_matches(day, civil::ymd_from_days(day))) {
      skip_to((day + 1) * day_seconds);
      return;
    }
    if (date_only_) {
      out.push_back(day * day_seconds);
      // Further periods of this day would give the same date again.
      skip_to((day + 1) * day_seconds);
      return;
    }
    if (!rule_.by_hour.empty() && !contains(rule_.by_hour, hour)) {
      skip_to(floor_div(at, 3600) * 3600 + 3600);
      return;
    }
    const std::int64_t hour_start = day * day_seconds + hour * 3600;
    // In an hourly rule BYMINUTE and BYSECOND add times within the hour. In a minutely rule
    // BYMINUTE can just rule periods out, and in a secondly rule BYSECOND does the same.
    if (rule_.frequency == Frequency::hourly) {
      for (const int m : minutes_) {
        for (const int s : seconds_) out.push_back(hour_start + m * 60 + s);
      }
      return;
    }
    if (!rule_.by_minute.empty() && !contains(rule_.by_minute, minute)) {
      skip_to(floor_div(at, 60) * 60 + 60);
      return;
    }
    if (rule_.frequency == Frequency::minutely) {
      for (const int s : seconds_) out.push_back(hour_start + minute * 60 + s);
      return;
    }
    if (!rule_.by_second.empty() && !contains(rule_.by_second, second)) return;
    out.push_back(at);
  }

  // Keeps the times whose position in the period is listed. With 5 candidates, 1 is index 0 and -1
  // is 5 - 1 = index 4; a position past either end is passed over, which may leave the period
  // empty.
  void select_positions(std::vector<std::int64_t>& candidates) const {
    if (rule_.by_set_position.empty() || candidates.empty()) return;
    const auto size = static_cast<int>(candidates.size());
    std::vector<std::int64_t> chosen;
    for (const int position : rule_.by_set_position) {
      const int index = position > 0 ? position - 1 : size + position;
      if (index >= 0 && index < size) chosen.push_back(candidates[index]);
    }
    // Positions come in the rule's order and may name one time twice, as 1 and -1 do with a single
    // candidate; `run` needs ascending, distinct times.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    candidates.swap(chosen);
  }

  const Rule& rule_;
  std::int64_t start_;
  bool date_only_;
  std::int64_t start_day_ = 0;
  civil::Ymd start_ymd_{};
  std::vector<int> months_, month_days_, hours_, minutes_, seconds_;
  std::vector<std::pair<int, int>> week_days_;
  bool ordinal_in_month_ = false;
  bool ordinals_ = false;
  std::int64_t week_start0_ = 0;
  std::int64_t unit_ = 1;
  std::int64_t sub_daily_base_ = 0;
};

}  // namespace

// The `until` argument is the limit that applies; the rule's own `until` is not read here. The
// Expansion lives for this one call, which keeps its reference to `rule` valid.
void expand(const Rule& rule, std::int64_t start, bool date_only,
            std::optional<std::int64_t> until, std::int64_t low, std::int64_t high,
            const std::function<bool(std::int64_t)>& each) {
  if (high < low) return;
  Expansion(rule, start, date_only).run(until, low, high, each);
}

}  // namespace tovrin::calendar_reader
