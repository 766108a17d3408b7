// Events worded for one day: the time wording, the calendar's name, the
// order, and the texts built from the lines.
#include <gtest/gtest.h>

#include "calendar/calendar.h"

namespace tovrin::calendar {
namespace {

// value() throws on a date that does not parse, so a mistyped day fails the test instead of
// quietly testing some other day.
std::int64_t line_day(const char* text) { return parse_day(text).value(); }

Event timed(const char* title, const char* start, const char* end, const char* calendar = "work") {
  return Event{calendar, title, start, end, false, std::nullopt};
}
// The default calendar differs from that of timed(), so these events take their name from another
// entry of `names`. The ends passed below are 23:59 of the last day.
Event all_day(const char* title, const char* start, const char* end, const char* calendar = "kids") {
  return Event{calendar, title, start, end, true, std::nullopt};
}

// A line as one text: when | title | calendar | place | sort key.
std::vector<std::string> shown(const std::vector<EventLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    out.push_back(l.when + " | " + l.title + " | " + l.calendar_name + " | " + l.place + " | " +
                  std::to_string(l.sort_key) + (l.all_day ? " | all day" : ""));
  return out;
}

// The calendars' own titles come first, the household's choices second. A blank chosen name falls
// back to the title "Work", the first of two choices for "kids" wins and gives "Mum", and "gone"
// has no calendar, so its lines carry an empty name.
const CalendarNames names{
    {{"work", "Work", "Office", "caldav", std::nullopt}, {"kids", "Kids", "Home", "local", "#ff0000"}},
    {{"work", "   ", true}, {"kids", "Mum", true}, {"kids", "Ignored", true}, {"gone", "Off", false}},
};

TEST(EventLines, WordingAndOrderOfEachDay) {
  // 2026-12-14 is a Monday.
  const std::vector<Event> events = {
      timed("Late shift", "2026-12-14T22:00", "2026-12-15T02:00"),
      timed("Film", "2026-12-14T22:00", "2026-12-15T00:00"),
      timed("Conference", "2026-12-14T10:00", "2026-12-16T10:00"),
      timed("Ends at midnight", "2026-12-15T20:00", "2026-12-16T00:00"),
      timed("Midnight blip", "2026-12-17T00:00", "2026-12-17T00:00"),
      all_day("Camp", "2026-12-18T00:00", "2026-12-20T23:59"),
      all_day("Inset day", "2026-12-18T00:00", "2026-12-18T23:59"),
      timed("Bakery", "2026-12-18T00:00", "2026-12-18T00:30", "kids"),
      timed("b", "2026-12-18T09:00", "2026-12-18T10:00"),
      timed("a", "2026-12-18T09:00", "2026-12-18T09:30", "gone"),
      Event{"work", "   ", "2026-12-18T12:00", "2026-12-18T13:00", false, " Hall "},
      Event{"work", "a", "2026-12-18T09:00", "2026-12-18T11:00", false, "second"},
      timed("Unreadable", "2026-12-18 09:00", "2026-12-18T10:00"),
  };
  // Sort keys are minutes after midnight: 10:00 gives 600 and 22:00 gives 1320. Film and Late
  // shift tie there and stand in title order. An end at 00:00 of the next day reads "to midnight",
  // while a later one names the weekday it runs into.
  EXPECT_EQ(shown(event_lines_for_day(events, names, line_day("2026-12-14"))),
            (std::vector<std::string>{"from 10:00, into Wednesday | Conference | Work |  | 600",
                                      "22:00 to midnight | Film | Work |  | 1320",
                                      "from 22:00, into Tuesday | Late shift | Work |  | 1320"}));
  // Film has no line because its end, 00:00 on this day, is exclusive. Conference fills the whole
  // day but is still a timed event, so it gets key 0 rather than -1 and no all-day mark.
  EXPECT_EQ(shown(event_lines_for_day(events, names, line_day("2026-12-15"))),
            (std::vector<std::string>{"all day (continues) | Conference | Work |  | 0",
                                      "until 02:00 (from Monday) | Late shift | Work |  | 0",
                                      "20:00 to midnight | Ends at midnight | Work |  | 1200"}));
  EXPECT_EQ(shown(event_lines_for_day(events, names, line_day("2026-12-16"))),
            (std::vector<std::string>{"until 10:00 (from Monday) | Conference | Work |  | 0"}));
  // An event that starts and ends at the same midnight covers no time and gives no line.
  EXPECT_TRUE(event_lines_for_day(events, names, line_day("2026-12-17")).empty());
  // All-day lines have key -1 and so come before Bakery at 00:00. Titles settle the tie at 540,
  // where both "a" events precede "b". The start written with a space in place of the "T" is not
  // readable, and that event is dropped without disturbing the others.
  EXPECT_EQ(shown(event_lines_for_day(events, names, line_day("2026-12-18"))),
            (std::vector<std::string>{"all day (day 1 of 3) | Camp | Mum |  | -1 | all day",
                                      "all day | Inset day | Mum |  | -1 | all day",
                                      "00:00 to 00:30 | Bakery | Mum |  | 0",
                                      "09:00 to 09:30 | a |  |  | 540",
                                      "09:00 to 11:00 | a | Work | , at second | 540",
                                      "09:00 to 10:00 | b | Work |  | 540",
                                      "12:00 to 13:00 | (no title) | Work | , at Hall | 720"}));
  // Camp runs from the 18th to 23:59 on the 20th with both ends counted: three days, of which the
  // 19th is the second.
  EXPECT_EQ(shown(event_lines_for_day(events, names, line_day("2026-12-19"))),
            (std::vector<std::string>{"all day (day 2 of 3) | Camp | Mum |  | -1 | all day"}));
  EXPECT_EQ(shown(event_lines_for_day(events, names, line_day("2026-12-20"))),
            (std::vector<std::string>{"all day (day 3 of 3) | Camp | Mum |  | -1 | all day"}));
}

TEST(EventLines, BlocksAnswerLineAndSection) {
  const std::vector<Event> events = {
      Event{"kids", "Dentist", "2026-12-17T09:00", "2026-12-17T10:00", false, "High Street"},
      all_day("Football", "2026-12-17T00:00", "2026-12-17T23:59"),
      all_day("Camp", "2026-12-16T00:00", "2026-12-18T23:59", "work"),
      timed("Late shift", "2026-12-16T22:00", "2026-12-17T02:00", "other"),
  };
  const std::int64_t thursday = line_day("2026-12-17");
  auto lines = event_lines_for_day(events, names, thursday);
  // The bracketed part of the time wording turns into a comma clause, and the brackets hold the
  // calendar's name instead. Calendar "other" is in neither list of `names`, which leaves "()".
  EXPECT_EQ(day_event_blocks(lines),
            (std::vector<std::string>{"Camp, all day, day 2 of 3 (Work)", "Football, all day (Mum)",
                                      "Late shift, until 02:00, from Wednesday ()",
                                      "Dentist, 09:00 to 10:00 (Mum), at High Street"}));
  EXPECT_EQ(day_answer_line(events, names, thursday),
            "Thursday, December 17: Camp, all day, day 2 of 3 (Work); Football, all day (Mum); Late shift, until "
            "02:00, from Wednesday (); Dentist, 09:00 to 10:00 (Mum), at High Street.");
  // Camp ends on Friday, so Saturday has no lines. The result is then nothing at all, not an empty
  // sentence, and a caller has to word a free day itself.
  EXPECT_EQ(day_answer_line(events, names, thursday + 2), std::nullopt);

  // The second argument is today, here Wednesday, which makes Thursday "tomorrow". Unlike the
  // answer line, a section puts the time first and keeps its brackets.
  EXPECT_EQ(day_section(thursday, thursday - 1, lines),
            "Thursday 2026-12-17 (tomorrow):\n- all day (day 2 of 3): Camp (Work)\n- all day: Football (Mum)\n"
            "- until 02:00 (from Wednesday): Late shift ()\n- 09:00 to 10:00: Dentist (Mum), at High Street\n");
  struct Case {
    std::int64_t day;
    const char* text;
  };
  const Case empty_days[] = {
      {thursday + 2, "Saturday 2026-12-19 (in 2 days): nothing on the calendar\n"},
      {thursday, "Thursday 2026-12-17 (today): nothing on the calendar\n"},
      {thursday - 1, "Wednesday 2026-12-16 (yesterday): nothing on the calendar\n"},
      {thursday - 3, "Monday 2026-12-14 (3 days ago): nothing on the calendar\n"},
  };
  for (const auto& c : empty_days) EXPECT_EQ(day_section(c.day, thursday, {}), c.text);
}

}  // namespace
}  // namespace tovrin::calendar
