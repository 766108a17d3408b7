// Mileage and service intervals: when each piece of recurring care falls
// due, from the last time it was done and how often it recurs.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "answers/answers.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"

namespace tovrin::answers {

using namespace detail;

namespace {

// The unit is "km" or "mi", spelled as unit_name spells them, because distance_entry compares the
// two as text.
struct Reading {
  std::uint64_t value = 0;
  std::string unit;
  std::optional<std::string> date;
};

// Km and Mi are worked out by distance_entry from a reading, the others by time_entry from the
// calendar.
enum class Unit { Km, Mi, Day, Week, Month, Year };

struct Interval {
  std::uint64_t count = 0;
  Unit unit = Unit::Km;
};

// Expects a lower-case word. No value is not an error: intervals_of then tries to infer the unit
// from the rest of the item.
std::optional<Unit> unit_of_word(std::string_view w) {
  if (w == "km" || w == "kilometres" || w == "kilometers") return Unit::Km;
  if (w == "mi" || w == "mile" || w == "miles") return Unit::Mi;
  if (w == "day" || w == "days") return Unit::Day;
  if (w == "week" || w == "weeks") return Unit::Week;
  if (w == "month" || w == "months") return Unit::Month;
  if (w == "year" || w == "years") return Unit::Year;
  return std::nullopt;
}

// These names go into the answer text, and the distance ones are also compared with Reading::unit.
// Time units are singular here; time_entry adds the "s".
std::string_view unit_name(Unit u) {
  switch (u) {
    case Unit::Km: return "km";
    case Unit::Mi: return "mi";
    case Unit::Day: return "day";
    case Unit::Week: return "week";
    case Unit::Month: return "month";
    case Unit::Year: return "year";
  }
  return "";
}

// Index of the first non-white character at or after i, found from the length that remains: for
// "10 km" and i = 2, "km" is left, so 5 - 2 = 3. i must not exceed the size of s.
std::size_t skip_white(std::string_view s, std::size_t i) { return s.size() - trim_start(s.substr(i)).size(); }

std::optional<Reading> reading_of(std::string_view line, std::string_view lowered, std::int64_t today) {
  if (lowered.find("mileage") == std::string::npos && lowered.find("odometer") == std::string::npos) return std::nullopt;
  // Reading starts after the first colon, so a number in the label before it is not taken for the
  // mileage. Without a colon the whole line is used.
  std::size_t colon = lowered.find(':');
  std::size_t from = colon == std::string::npos ? 0 : colon + 1;
  std::string_view rest = std::string_view(lowered).substr(from);
  auto number = read_grouped_number(rest);
  if (!number) return std::nullopt;
  std::size_t after = skip_white(rest, number->end);
  Reading reading;
  reading.value = number->value;
  // Anything other than "mi" right after the number, including no unit at all, is read as
  // kilometres.
  reading.unit = rest.substr(after, 2) == "mi" ? "mi" : "km";
  if (auto date = find_dates(line, 0, true, today, true)) reading.date = day_iso(date->day);
  return reading;
}

// Reads at most two intervals joined by "or": "every 10,000 km or 12 months" gives 10000 Km and 12
// Month. Expects lower-case text and returns an empty list when there is no "every " with a number
// it can use.
std::vector<Interval> intervals_of(std::string_view lowered_item) {
  std::vector<Interval> out;
  std::size_t every = lowered_item.find("every ");
  if (every == std::string_view::npos) return out;
  std::size_t pos = every + 6;
  while (out.size() < 2) {
    std::string_view rest = lowered_item.substr(pos);
    auto number = read_grouped_number(rest);
    if (!number) break;
    std::size_t number_end = pos + number->end;
    std::size_t word_start = skip_white(lowered_item, number_end);
    std::size_t word_end = word_start;
    while (word_end < lowered_item.size() && is_ascii_letter(lowered_item[word_end])) ++word_end;
    auto unit = unit_of_word(lowered_item.substr(word_start, word_end - word_start));
    std::size_t resume = word_end;
    if (!unit) {
      // A bare number is taken as a distance only from 500 up, and only if " km" or " mi" appears
      // somewhere in the item; kilometres are tried first.
      if (number->value < 500) break;
      if (lowered_item.find(" km") != std::string_view::npos) unit = Unit::Km;
      else if (lowered_item.find(" mi") != std::string_view::npos) unit = Unit::Mi;
      else break;
      // The word after the number was not a unit, so it has to be read again. In "every 10,000 or
      // 12 months, last at 84,000 km" that word is the "or" that leads to the second interval.
      resume = number_end;
    }
    out.push_back(Interval{number->value, *unit});
    if (out.size() == 2) break;
    while (resume < lowered_item.size() && (lowered_item[resume] == ',' || lowered_item[resume] == ' ')) ++resume;
    if (lowered_item.substr(resume, 3) != "or ") break;
    pos = resume + 3;
  }
  return out;
}

// The due day of a month or year interval by the calendar: the day of the
// month kept, but not past the new month's last day.
std::optional<std::int64_t> add_months(std::int64_t from, std::uint64_t months) {
  auto date = calendar::civil_from_day(from);
  // Months are counted from zero so that division gives the year carry and the remainder the
  // month: November plus 3 is 10 + 3 = 13, one year on and month 2. The wide type keeps a huge
  // count from overflowing before the range check.
  __int128 total = static_cast<__int128>(date.month - 1) + months;
  __int128 year = date.year + total / 12;
  if (year > INT64_MAX) return std::nullopt;
  unsigned month = static_cast<unsigned>(total % 12) + 1;
  // Tries the same day, then earlier ones down to 28, until a date exists: 31 January 2024 plus
  // one month fails for 31 and 30 and settles on 29 February. Days below 28 skip this loop and are
  // handled after it.
  for (unsigned d = date.day; d >= 28; --d) {
    if (auto text = iso_date_text(static_cast<std::int64_t>(year), month, d)) return calendar::parse_day(*text);
    if (d == 28) break;
  }
  if (auto text = iso_date_text(static_cast<std::int64_t>(year), month, std::min(date.day, 28u)))
    return calendar::parse_day(*text);
  return std::nullopt;
}

// Adds the interval to the figure after " at " and compares the sum with the current reading. Last
// at 84,000 km, every 10,000 km, is due at 94,000; a reading of 90,500 leaves 3,500 to go. Without
// a last figure, or with a sum that does not fit, there is no entry.
std::optional<ServiceEntry> distance_entry(const Interval& interval, std::string_view name, std::string_view lowered_item,
                                           const std::optional<Reading>& reading, std::string_view note) {
  std::size_t at = lowered_item.find(" at ");
  if (at == std::string_view::npos) return std::nullopt;
  auto last = read_grouped_number(lowered_item.substr(at + 4));
  if (!last) return std::nullopt;
  std::uint64_t p = last->value, n = interval.count, due;
  // The sum must also fit a signed 64-bit number, because it or its distance from the reading is
  // stored in the signed gap.
  if (__builtin_add_overflow(p, n, &due) || due > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::string unit(unit_name(interval.unit));
  std::string sum = fmt::format("{} + {} = {} {}", grouped_number_text(p), grouped_number_text(n),
                                grouped_number_text(due), unit);
  ServiceEntry entry;
  entry.item_name = std::string(name);
  std::string status;
  // Kilometres and miles are not converted, so a reading in the other unit counts as none. Status
  // 4 puts these entries last, and the due figure serves as their gap so that they still sort
  // among themselves.
  if (!reading || reading->unit != unit) {
    status = "no current reading in the notes";
    entry.status = 4;
    entry.gap = static_cast<std::int64_t>(due);
  } else {
    std::uint64_t c = reading->value;
    std::string date_part = reading->date ? " on " + *reading->date : "";
    if (c < due) {
      status = fmt::format("now {} {}{}: {} {} to go", grouped_number_text(c), unit, date_part,
                           grouped_number_text(due - c), unit);
      entry.status = 3;
      entry.gap = static_cast<std::int64_t>(due - c);
    } else {
      // Keeps the cast and the negation below within the signed range. A reading equal to the due
      // figure also comes this way, with a gap of 0.
      if (c - due > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      status = fmt::format("now {} {}{}: overdue by {} {}", grouped_number_text(c), unit, date_part,
                           grouped_number_text(c - due), unit);
      entry.status = 0;
      entry.gap = -static_cast<std::int64_t>(c - due);
    }
  }
  entry.text = fmt::format("{0}: last at {1} {2}, every {3} {2}: {4}; {5}{6}", name, grouped_number_text(p), unit,
                           grouped_number_text(n), sum, status, note);
  return entry;
}

// Works from the date found in the item's line. Every step that could overflow leaves due empty,
// and one check after the switch then drops the entry. The status is 0 for overdue, 1 for due
// today and 2 for still to come.
std::optional<ServiceEntry> time_entry(const Interval& interval, std::string_view name, std::string_view line,
                                       std::int64_t today, std::string_view note) {
  auto last = find_dates(line, 0, true, today, true);
  if (!last) return std::nullopt;
  std::int64_t p = last->day;
  std::optional<std::int64_t> due;
  // A count too large for a signed number becomes -1 and is refused on the next line, before it
  // can reach the arithmetic.
  std::int64_t n = interval.count > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(interval.count);
  if (n < 0) return std::nullopt;
  std::int64_t sum;
  switch (interval.unit) {
    case Unit::Day:
      if (!__builtin_add_overflow(p, n, &sum)) due = sum;
      break;
    case Unit::Week:
      if (std::int64_t weeks; !__builtin_mul_overflow(n, 7, &weeks) && !__builtin_add_overflow(p, weeks, &sum)) due = sum;
      break;
    case Unit::Month:
      due = add_months(p, interval.count);
      break;
    case Unit::Year:
      // Years go through add_months as twelve months each, so 29 February plus one year falls on
      // 28 February.
      if (std::uint64_t months; !__builtin_mul_overflow(interval.count, 12u, &months)) due = add_months(p, months);
      break;
    default:
      break;
  }
  std::int64_t d;
  if (!due || __builtin_sub_overflow(*due, today, &d)) return std::nullopt;
  ServiceEntry entry;
  entry.item_name = std::string(name);
  entry.due_day = due;
  entry.gap = d;
  std::string status;
  if (d == 0) {
    status = "today: due now";
    entry.status = 1;
  } else if (d < 0) {
    // Negating d directly would overflow for the lowest 64-bit value. Adding one first and putting
    // it back afterwards gives the same number: for d = -3, 2 + 1 = 3.
    status = fmt::format("overdue: it fell due {} days ago", static_cast<std::uint64_t>(-(d + 1)) + 1);
    entry.status = 0;
  } else {
    status = d == 1 ? std::string("tomorrow") : fmt::format("in {} days", d);
    entry.status = 2;
  }
  std::string unit = std::string(unit_name(interval.unit)) + (interval.count == 1 ? "" : "s");
  entry.text = fmt::format("{0}: last {1}, every {2} {3}: {1} + {2} {3} = {4}, {5}{6}", name, day_iso(p),
                           interval.count, unit, day_iso(*due), status, note);
  return entry;
}

}  // namespace

namespace {

// Finds the file's current reading first, since every distance entry is measured against it
// wherever it stands in the file. Then each bullet yields either an unrecorded name or up to two
// entries, which are sorted by urgency.
ServiceFile service_file(FilePass& pass, std::int64_t today) {
  const auto& lines = pass.lines();
  // The last reading: only lines naming a mileage or an odometer can hold one.
  std::vector<std::size_t> named = pass.lines_holding("mileage");
  std::vector<std::size_t> odometer = pass.lines_holding("odometer");
  std::vector<std::size_t> either;
  // Merges the two line lists in order and keeps a line that holds both words only once. set_union
  // needs both inputs sorted.
  std::set_union(named.begin(), named.end(), odometer.begin(), odometer.end(), std::back_inserter(either));
  std::optional<Reading> reading;
  // Each later reading replaces the one before, so the last in file order wins, whatever dates the
  // readings carry.
  for (std::size_t i : either)
    if (auto r = reading_of(lines[i], pass.lowered(i), today)) reading = r;

  ServiceFile result;
  result.file = std::string(pass.name());
  std::string scratch;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view trimmed = trim(line);
    if (!trimmed.starts_with("- ") && !trimmed.starts_with("* ")) continue;
    std::string_view item = trimmed.substr(2);
    std::string name(trim(item.substr(0, item.find(':'))));
    std::string_view lowered = pass.lowered_piece(i, item, scratch);
    // An item saying that nothing was recorded, such as "not recorded", goes to its own list and
    // is not searched for intervals.
    if (lowered.find("recorded") != std::string::npos &&
        (lowered.find("no ") != std::string::npos || lowered.find("not ") != std::string::npos)) {
      result.unrecorded.push_back(name);
      continue;
    }
    auto intervals = intervals_of(lowered);
    std::string note = intervals.size() == 2 ? " (whichever of the two comes first)" : "";
    // Each interval gets its own entry, so an item with a distance and a time can appear twice,
    // each time with the note that the earlier one counts. An interval that cannot be worked out
    // is left out without affecting the other.
    for (const auto& interval : intervals) {
      bool distance = interval.unit == Unit::Km || interval.unit == Unit::Mi;
      auto entry = distance ? distance_entry(interval, name, lowered, reading, note)
                            : time_entry(interval, name, line, today, note);
      if (entry) result.entries.push_back(std::move(*entry));
    }
  }
  // Lower status comes first, then the smaller gap. Overdue gaps are negative, so the one furthest
  // past due leads its group. Ties keep the order of the file.
  std::stable_sort(result.entries.begin(), result.entries.end(), [](const ServiceEntry& a, const ServiceEntry& b) {
    return a.status != b.status ? a.status < b.status : a.gap < b.gap;
  });
  return result;
}

}  // namespace

std::vector<ServiceFile> mileage_answer(const std::vector<FileText>& files, std::int64_t today) {
  return mileage_answer(files, today, nullptr);
}

std::vector<ServiceFile> mileage_answer(const std::vector<FileText>& files, std::int64_t today, WorkingsCache* cache) {
  // The results hold day counts measured from today, so kept ones may be used only while the cache
  // was made for the same day.
  const bool keep = cache && cache->today() == today;
  std::vector<ServiceFile> out;
  for (const auto& file : files) {
    ServiceFile result;
    if (keep) {
      auto& workings = cache->workings(file);
      // Worked out once and then kept with the file's workings. The result below is a copy, so
      // moving it into the answer leaves the kept one whole.
      if (!workings.service) workings.service = service_file(workings.pass, today);
      result = *workings.service;
    } else {
      std::optional<FilePass> spare;
      result = service_file(WorkingsCache::pass_of(cache, file, spare), today);
    }
    // A file with neither an entry nor an unrecorded item is left out of the answer.
    if (!result.entries.empty() || !result.unrecorded.empty()) out.push_back(std::move(result));
  }
  return out;
}

}  // namespace tovrin::answers
