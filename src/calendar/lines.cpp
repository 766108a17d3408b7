// Events worded one day at a time: the time wording, the calendar's name,
// the order of the lines, and the texts put together from them.
#include <algorithm>

#include <fmt/format.h>

#include "calendar/calendar.h"
#include "core/text.h"

namespace tovrin::calendar {

namespace {

constexpr std::int64_t day_minutes = 1440;

// Rounds down for either sign. Plain division gives 0 for -1 / 1440, and the correction makes it
// -1, so minutes before day 0 fall on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string time_text(std::int64_t minute) { return fmt::format("{:02}:{:02}", minute / 60, minute % 60); }

// Starts from the title the calendar itself has and lets the household's own name replace it. The
// first enabled choice with this id decides; if its name is blank the title stays. An unknown id
// gives an empty name.
std::string calendar_name_of(const std::string& id, const CalendarNames& names) {
  std::string name;
  for (const CalendarInfo& c : names.calendars) {
    if (c.id == id) {
      name = c.title;
      break;
    }
  }
  for (const Choice& c : names.choices) {
    if (!c.enabled || c.id != id) continue;
    std::string_view own = text::trim(c.name);
    if (!own.empty()) name = std::string(own);
    break;
  }
  return name;
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// Turns stamps into minutes since day 0 and keeps the events that overlap the day, each worded as
// seen from that day. Events whose stamps cannot be read or do not fit 64 bits are left out, and a
// day that does not fit gives no lines.
std::vector<EventLine> event_lines_for_day(const std::vector<Event>& events, const CalendarNames& names,
                                           std::int64_t day) {
  std::vector<EventLine> lines;
  std::int64_t day_start = 0;
  std::int64_t next_start = 0;
  if (__builtin_mul_overflow(day, day_minutes, &day_start) || __builtin_add_overflow(day_start, day_minutes, &next_start))
    return lines;
  for (const Event& e : events) {
    auto start = parse_event_stamp(e.start);
    auto end = parse_event_stamp(e.end);
    if (!start || !end) continue;
    std::int64_t s = 0;
    std::int64_t t = 0;
    if (__builtin_mul_overflow(start->day, day_minutes, &s) || __builtin_add_overflow(s, start->minute, &s) ||
        __builtin_mul_overflow(end->day, day_minutes, &t) || __builtin_add_overflow(t, end->minute, &t))
      continue;
    // Both ranges exclude their end, so an event that ends at midnight is not on the day that
    // begins then.
    if (!(s < next_start && t > day_start)) continue;
    const std::int64_t sd = start->day;
    const std::int64_t ed = end->day;
    const std::int64_t sm = start->minute;
    const std::int64_t em = end->minute;

    EventLine line;
    if (e.all_day) {
      // Taking one minute off the end keeps an end at midnight from counting as one more day. An
      // event from the start of day 3 to the start of day 6 has t - 1 = 8639, so the span is 5 - 3
      // + 1 = 3, and day 4 reads "all day (day 2 of 3)".
      std::int64_t span = floor_div(t - 1, day_minutes) - floor_div(s, day_minutes) + 1;
      line.when = span <= 1 ? std::string("all day") : fmt::format("all day (day {} of {})", day - sd + 1, span);
    } else if (sd == day && ed == day) {
      line.when = fmt::format("{} to {}", time_text(sm), time_text(em));
    } else if (sd == day && ed == day + 1 && em == 0) {
      line.when = fmt::format("{} to midnight", time_text(sm));
    } else if (sd == day) {
      line.when = fmt::format("from {}, into {}", time_text(sm), weekday_name(ed));
    } else if (ed == day) {
      line.when = fmt::format("until {} (from {})", time_text(em), weekday_name(sd));
    } else {
      line.when = "all day (continues)";
    }
    std::string_view title = text::trim(e.title);
    line.title = title.empty() ? std::string("(no title)") : std::string(title);
    line.calendar_name = calendar_name_of(e.calendar, names);
    // The place carries its own ", at ", so the texts below can append it as it is and show
    // nothing when there is no location.
    if (e.location) line.place = ", at " + text::one_line(*e.location);
    // All-day events come first with -1, then events begun on an earlier day with 0, then the rest
    // by start minute. A timed event that starts at 00:00 shares 0 with the earlier ones, and the
    // title decides.
    line.sort_key = e.all_day ? -1 : (sd == day ? sm : 0);
    line.all_day = e.all_day;
    lines.push_back(std::move(line));
  }
  // Being stable, the sort leaves events with the same key and title in the order they were given.
  std::stable_sort(lines.begin(), lines.end(), [](const EventLine& a, const EventLine& b) {
    if (a.sort_key != b.sort_key) return a.sort_key < b.sort_key;
    return a.title < b.title;
  });
  return lines;
}

std::vector<std::string> day_event_blocks(const std::vector<EventLine>& lines) {
  std::vector<std::string> blocks;
  blocks.reserve(lines.size());
  for (const EventLine& l : lines) {
    // The calendar name follows in brackets, so brackets in the time wording are turned into a
    // comma: "all day (day 2 of 3)" becomes "all day, day 2 of 3".
    std::string when = replace_all(replace_all(l.when, " (", ", "), ")", "");
    blocks.push_back(fmt::format("{}, {} ({}){}", l.title, when, l.calendar_name, l.place));
  }
  return blocks;
}

// An empty day gives nullopt rather than a sentence, so the caller can word it for one day or skip
// it within a week.
std::optional<std::string> day_answer_line(const std::vector<Event>& events, const CalendarNames& names,
                                           std::int64_t day) {
  auto lines = event_lines_for_day(events, names, day);
  if (lines.empty()) return std::nullopt;
  return fmt::format("{}: {}.", day_label(day), text::join(day_event_blocks(lines), "; "));
}

// Either form ends in a newline, so classify_question can append the sections of several days one
// after another. An empty day gets an explicit line, which tells a day that was read and is empty
// from a day that was not read.
std::string day_section(std::int64_t day, std::int64_t today, const std::vector<EventLine>& lines) {
  std::string relative;
  if (day == today - 1)
    relative = "yesterday";
  else if (day == today)
    relative = "today";
  else if (day == today + 1)
    relative = "tomorrow";
  else if (day > today + 1)
    relative = fmt::format("in {} days", day - today);
  else
    relative = fmt::format("{} days ago", today - day);
  std::string out = fmt::format("{} {} ({}):", weekday_name(day), day_text(day), relative);
  if (lines.empty()) return out + " nothing on the calendar\n";
  out += '\n';
  for (const EventLine& l : lines) out += fmt::format("- {}: {} ({}){}\n", l.when, l.title, l.calendar_name, l.place);
  return out;
}

}  // namespace tovrin::calendar
