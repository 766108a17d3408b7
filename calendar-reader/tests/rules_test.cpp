// Reading events from iCalendar text, rule by rule. Every expected minute is
// worked out by hand from the iCalendar rules (RFC 5545), written in UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "ical_reader.h"
#include "local_time.h"

namespace tovrin::calendar_reader {
namespace {

// gmtime_r ignores TZ, so stamps stay in UTC whatever zone a test has set. Seconds are cut off,
// and the text is 16 characters long for four-digit years, which starts() depends on.
std::string utc_stamp(Instant at) {
  const std::time_t t = at.time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &tm);
  return text;
}

// The body must consist of whole lines that end in CRLF, as event() returns them; otherwise
// END:VCALENDAR would be glued to its last line.
std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tovrin//Test//EN\r\n" + body +
         "END:VCALENDAR\r\n";
}

// One VEVENT of the given lines.
std::string event(const std::vector<std::string>& lines) {
  std::string text = "BEGIN:VEVENT\r\n";
  // An entry may hold a CRLF of its own, which is how a test writes a folded line.
  for (const std::string& line : lines) text += line + "\r\n";
  return text + "END:VEVENT\r\n";
}

// The tests call the reader in this process, so the zone is process-wide state. Each test starts
// in UTC, where local days and floating times equal the UTC stamps; one that needs another zone
// must call zone() before read(), because the asked days are converted there.
class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override { zone("UTC"); }
  void TearDown() override {
    // Removing the variable alone is not enough: tzset makes the C library drop the zone it has
    // cached, so the last test's zone does not leak into later code.
    unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    // The 1 lets the call replace a value that is already set; with 0 a second call to zone()
    // would change nothing.
    setenv("TZ", tz, 1);
    tzset();
  }

  // The events of [from, to) (local days), in time order, as
  // "start end title" with both stamps in UTC.
  static std::vector<std::string> read(const std::string& text, const char* from, const char* to) {
    std::istringstream in(text);
    // Both dates are dereferenced without a check, so callers must pass real dates in the form
    // YYYY-MM-DD. The last day is exclusive: from 2025-03-03 to 2025-03-04 asks for one day.
    std::vector<Event> events = read_events(in, "c", *local_day(from), *local_day(to));
    // Tests compare whole lists, so the order has to be fixed. Events with the same start keep the
    // order in which read_events returned them.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return *a.start < *b.start; });
    std::vector<std::string> out;
    for (const Event& e : events) {
      std::string line = utc_stamp(*e.start) + " " + utc_stamp(*e.end);
      // An event without a title gives the two stamps and no trailing space, so a missing title
      // differs visibly from an empty one.
      if (e.title) line += " " + *e.title;
      out.push_back(line);
    }
    return out;
  }

  static std::vector<std::string> starts(const std::string& text, const char* from,
                                         const char* to) {
    std::vector<std::string> out;
    // The first 16 characters are the start stamp, for example "2025-03-03T09:00"; the end and the
    // title are dropped.
    for (const std::string& line : read(text, from, to)) out.push_back(line.substr(0, 16));
    return out;
  }
};

TEST_F(RulesTest, TitlesAndLocationsArePassedOnUntouched) {
  struct Case {
    std::string summary, location;
    std::string title, place;
  };
  for (const Case& c : {
           Case{"SUMMARY:Germany: Epiphany ", "LOCATION: ", "Germany: Epiphany ", " "},
           Case{"SUMMARY:  two spaces first", "LOCATION:\t", "  two spaces first", "\t"},
           Case{"SUMMARY;LANGUAGE=en:Tea\\, cake\\; and\\nmore", "LOCATION:Hall\\\\2",
                "Tea, cake; and\nmore", "Hall\\2"},
       }) {
    // This calls read_events directly because read() leaves the location out of its lines.
    std::istringstream in(calendar(event({"UID:a", "DTSTART;VALUE=DATE:20250106", c.summary,
                                          c.location})));
    const auto events = read_events(in, "c", *local_day("2025-01-06"), *local_day("2025-01-07"));
    // The assertion ends the test here, since events[0] would be out of bounds on an empty result.
    ASSERT_EQ(events.size(), 1u) << c.summary;
    EXPECT_EQ(events[0].title, c.title);
    EXPECT_EQ(events[0].location, c.place);
  }
}

TEST_F(RulesTest, PeriodDatesKeepTheirOwnLength) {
  const std::string text = calendar(event({
      "UID:p",
      "SUMMARY:Walk",
      "DTSTART:20240906T120000Z",
      "DTEND:20240906T130000Z",
      "RDATE;VALUE=PERIOD:20240913T120000Z/PT2H,20240920T120000Z/20240920T153000Z",
      "RDATE:20240927T120000Z",
      "RDATE;VALUE=PERIOD;TZID=Europe/Berlin:20240930T100000/PT1H",
  }));
  // The PT2H period runs from 12:00 to 14:00 and the one with an explicit end stops at 15:30. The
  // plain date on the 27th borrows the hour between DTSTART and DTEND. In the last one, 10:00 in
  // Berlin is 08:00 UTC, as summer time still applies on 30 September.
  EXPECT_EQ(read(text, "2024-09-01", "2024-10-01"),
            (std::vector<std::string>{
                "2024-09-06T12:00 2024-09-06T13:00 Walk",
                "2024-09-13T12:00 2024-09-13T14:00 Walk",
                "2024-09-20T12:00 2024-09-20T15:30 Walk",
                "2024-09-27T12:00 2024-09-27T13:00 Walk",
                "2024-09-30T08:00 2024-09-30T09:00 Walk",
            }));
}

// Each onset is written in the local time that holds before the change: 02:00 at +01:00 in March
// and 03:00 at +02:00 in October are both 01:00 UTC. In 2025 these last Sundays fall on 30 March
// and 26 October.
const std::string custom_zone =
    "BEGIN:VTIMEZONE\r\nTZID:Custom Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:19810329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19961027T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

TEST_F(RulesTest, LocalTimesThatRepeatTakeTheFirstAndSkippedOnesTheOffsetBefore) {
  // The day and next fields bound the asked range in UTC, the zone in force during the loop, and
  // utc is the one start expected in it.
  struct Case {
    std::string start;
    const char *day, *next;
    const char* utc;
  };
  // 01:30 on 2007-11-04 occurs twice in New York; the first is at -04:00, so 05:30 UTC. 02:30 on
  // 2007-03-11 does not occur at all; with the earlier offset of -05:00 it becomes 07:30 UTC,
  // which clocks there show as 03:30.
  for (const Case& c : {
           // New York set its clocks back at 02:00 EDT and forward at 02:00 EST.
           Case{"TZID=America/New_York:20071104T013000", "2007-11-04", "2007-11-05",
                "2007-11-04T05:30"},
           Case{"TZID=America/New_York:20070311T023000", "2007-03-11", "2007-03-12",
                "2007-03-11T07:30"},
           Case{"TZID=America/New_York:20070311T013000", "2007-03-11", "2007-03-12",
                "2007-03-11T06:30"},
           Case{"TZID=Europe/Berlin:20250330T023000", "2025-03-30", "2025-03-31",
                "2025-03-30T01:30"},
           Case{"TZID=Europe/Berlin:20251026T023000", "2025-10-26", "2025-10-27",
                "2025-10-26T00:30"},
           // The same rules, from a zone the file defines.
           Case{"TZID=Custom Berlin:20250330T023000", "2025-03-30", "2025-03-31",
                "2025-03-30T01:30"},
           Case{"TZID=Custom Berlin:20251026T023000", "2025-10-26", "2025-10-27",
                "2025-10-26T00:30"},
           Case{"TZID=Custom Berlin:20250715T120000", "2025-07-15", "2025-07-16",
                "2025-07-15T10:00"},
           Case{"TZID=Custom Berlin:20250115T120000", "2025-01-15", "2025-01-16",
                "2025-01-15T11:00"},
       }) {
    // The zone definition stands in every text, though just the cases that name Custom Berlin
    // refer to it; the others show that its presence does not affect them.
    const std::string text = calendar(custom_zone + event({"UID:x", "DTSTART;" + c.start}));
    EXPECT_EQ(starts(text, c.day, c.next), std::vector<std::string>{c.utc}) << c.start;
  }
  // A floating time read in the machine's zone follows the same rule.
  zone("America/New_York");
  // Start and end are resolved separately: 01:30 takes the first pass at -04:00, while 02:00 comes
  // after the change at -05:00. The event therefore lasts an hour and a half although its clock
  // times are 30 minutes apart.
  EXPECT_EQ(read(calendar(event({"UID:f", "DTSTART:20071104T013000", "DTEND:20071104T020000"})),
                 "2007-11-04", "2007-11-05"),
            std::vector<std::string>{"2007-11-04T05:30 2007-11-04T07:00"});
  EXPECT_EQ(starts(calendar(event({"UID:g", "DTSTART:20070311T023000"})), "2007-03-11",
                   "2007-03-12"),
            std::vector<std::string>{"2007-03-11T07:30"});
  // An occurrence of a series that falls into the gap.
  zone("UTC");
  // 02:30 on 30 March is skipped in Berlin. The occurrence is kept and read at +01:00, which gives
  // 01:30 UTC, the same as a week earlier.
  EXPECT_EQ(starts(calendar(event({"UID:w", "DTSTART;TZID=Europe/Berlin:20250323T023000",
                                   "RRULE:FREQ=WEEKLY;COUNT=2"})),
                   "2025-03-20", "2025-04-10"),
            (std::vector<std::string>{"2025-03-23T01:30", "2025-03-30T01:30"}));
}

TEST_F(RulesTest, DayAndWeekDurationsKeepTheWallClockExactOnesDoNot) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  // Berlin moved from +01:00 to +02:00 on 2025-03-30.
  for (const Case& c : {
           // P1D leads from noon to noon, which is 23 hours here: 11:00 to 10:00 UTC. PT24H counts
           // real hours and ends at 13:00 in Berlin, 11:00 UTC. P1DT2H applies the day first and
           // then two exact hours, so 10:00 UTC becomes 12:00.
           Case{{"DTSTART;TZID=Europe/Berlin:20250329T120000", "DURATION:P1D"},
                {"2025-03-29T11:00 2025-03-30T10:00"}},
           Case{{"DTSTART;TZID=Europe/Berlin:20250329T120000", "DURATION:PT24H"},
                {"2025-03-29T11:00 2025-03-30T11:00"}},
           Case{{"DTSTART;TZID=Europe/Berlin:20250329T120000", "DURATION:P1DT2H"},
                {"2025-03-29T11:00 2025-03-30T12:00"}},
           Case{{"DTSTART;TZID=Europe/Berlin:20250325T120000", "DURATION:P1W"},
                {"2025-03-25T11:00 2025-04-01T10:00"}},
           // A series with a DURATION gives each occurrence the same wall-clock days …
           Case{{"DTSTART;TZID=Europe/Berlin:20250322T120000", "DURATION:P1D",
                 "RRULE:FREQ=WEEKLY;COUNT=2"},
                {"2025-03-22T11:00 2025-03-23T11:00", "2025-03-29T11:00 2025-03-30T10:00"}},
           // … one with a DTEND the same exact length.
           Case{{"DTSTART;TZID=Europe/Berlin:20250322T120000",
                 "DTEND;TZID=Europe/Berlin:20250323T120000", "RRULE:FREQ=WEEKLY;COUNT=2"},
                {"2025-03-22T11:00 2025-03-23T11:00", "2025-03-29T11:00 2025-03-30T11:00"}},
       }) {
    // The UID is added here, which leaves index 1 of the case's own lines as its DURATION or
    // DTEND; the failure message below prints that line.
    std::vector<std::string> lines{"UID:d"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(read(calendar(event(lines)), "2025-03-20", "2025-04-10"), c.expected)
        << c.lines[1];
  }
}

TEST_F(RulesTest, ThisAndFutureOverridesChangeEveryLaterOccurrence) {
  // Overrides first: their place in the file does not matter.
  const std::string text = calendar(
      event({"UID:swim", "RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Europe/Berlin:20250317T180000",
             "DTSTART;TZID=Europe/Berlin:20250317T190000",
             "DTEND;TZID=Europe/Berlin:20250317T203000", "SUMMARY:Swimming (new time)"}) +
      event({"UID:swim", "RECURRENCE-ID;TZID=Europe/Berlin:20250331T180000",
             "DTSTART;TZID=Europe/Berlin:20250331T170000",
             "DTEND;TZID=Europe/Berlin:20250331T180000", "SUMMARY:Swimming (early)"}) +
      event({"UID:swim", "SUMMARY:Swimming", "DTSTART;TZID=Europe/Berlin:20250303T180000",
             "DTEND;TZID=Europe/Berlin:20250303T190000", "RRULE:FREQ=WEEKLY;COUNT=6"}) +
      event({"UID:other", "SUMMARY:Other", "DTSTART:20250310T120000Z",
             "RRULE:FREQ=WEEKLY;COUNT=2"}));
  // The override from the 17th moves the later dates by an hour and makes them 90 minutes long.
  // The 31st has an override of its own, which wins for that day alone, and 7 April returns to the
  // new time. Overridden dates still use up the COUNT of 6, and the other UID is untouched.
  EXPECT_EQ(read(text, "2025-03-01", "2025-05-01"),
            (std::vector<std::string>{
                "2025-03-03T17:00 2025-03-03T18:00 Swimming",
                "2025-03-10T12:00 2025-03-10T12:00 Other",
                "2025-03-10T17:00 2025-03-10T18:00 Swimming",
                "2025-03-17T12:00 2025-03-17T12:00 Other",
                "2025-03-17T18:00 2025-03-17T19:30 Swimming (new time)",
                "2025-03-24T18:00 2025-03-24T19:30 Swimming (new time)",
                // Summer time from the 30th: 17:00 and 19:00 in Berlin.
                "2025-03-31T15:00 2025-03-31T16:00 Swimming (early)",
                "2025-04-07T17:00 2025-04-07T18:30 Swimming (new time)",
            }));
  // The asked day lies after the override's own date, so the change has to be carried forward even
  // when neither the 17th nor the original start is in range.
  EXPECT_EQ(read(text, "2025-04-07", "2025-04-08"),
            std::vector<std::string>{"2025-04-07T17:00 2025-04-07T18:30 Swimming (new time)"});
}

// Seconds since 1970 of a UTC date and time, by the C library.
std::int64_t utc(int year, int month, int day, int hour = 0, int minute = 0) {
  // Zeroing the structure first leaves seconds and the summer time flag at 0. Years count from
  // 1900 and months from 0, hence the two subtractions.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // timegm reads the fields as UTC whatever TZ says, where mktime would apply the local zone.
  return timegm(&tm);
}

std::string stamp_of(std::int64_t seconds) {
  return utc_stamp(Instant{std::chrono::seconds{seconds}});
}

TEST_F(RulesTest, OldSeriesReachTheAskedDaysWhateverTheirAge) {
  // Hourly since 1950: every hour of the asked day.
  std::vector<std::string> hours;
  // Each event lasts 30 minutes, so the one from 23:00 the day before is over by midnight and
  // exactly 24 remain.
  for (int h = 0; h < 24; ++h) hours.push_back(stamp_of(utc(2025, 3, 3, h)));
  EXPECT_EQ(starts(calendar(event({"UID:h", "DTSTART:19500101T000000Z", "DTEND:19500101T003000Z",
                                   "RRULE:FREQ=HOURLY"})),
                   "2025-03-03", "2025-03-04"),
            hours);

  // Every seven minutes since 1950-01-01 00:05.
  const std::int64_t first = utc(1950, 1, 1, 0, 5), day = utc(2025, 3, 3);
  std::vector<std::string> sevens;
  // Adding 419 before the division rounds up to a multiple of 420 seconds, the first start at or
  // after midnight. Here the distance divides evenly, so the series hits 00:00 itself and runs to
  // 23:55, 206 starts in all.
  for (std::int64_t t = first + (day - first + 419) / 420 * 420; t < day + 86400; t += 420) {
    sevens.push_back(stamp_of(t));
  }
  EXPECT_EQ(starts(calendar(event({"UID:m", "DTSTART:19500101T000500Z",
                                   "RRULE:FREQ=MINUTELY;INTERVAL=7"})),
                   "2025-03-03", "2025-03-04"),
            sevens);

  // The 50,000th day since 1900 is the last of a counted daily series.
  const std::int64_t last = utc(1900, 1, 1) + 49999LL * 86400;
  const std::string last_day = stamp_of(last).substr(0, 10);
  const std::string day_after = stamp_of(last + 86400).substr(0, 10);
  const std::string daily = calendar(event({"UID:d", "DTSTART;VALUE=DATE:19000101",
                                            "RRULE:FREQ=DAILY;COUNT=50000"}));
  // The series has to be counted correctly to its very end: one too few and this day would be
  // empty, one too many and the check after it would find an event.
  EXPECT_EQ(starts(daily, last_day.c_str(), day_after.c_str()),
            std::vector<std::string>{last_day + "T00:00"});
  EXPECT_TRUE(starts(daily, day_after.c_str(), stamp_of(last + 2 * 86400).substr(0, 10).c_str())
                  .empty());

  // Mondays and Thursdays since 1950-01-02 (a Monday): the 7,000th is the
  // Thursday of week 3,499 after the first.
  const std::int64_t seventh = utc(1950, 1, 2, 9) + (3499LL * 7 + 3) * 86400;
  const std::string seventh_day = stamp_of(seventh).substr(0, 10);
  // The range covers two weeks from the last occurrence, so the Mondays and Thursdays that would
  // follow it show that COUNT stops the series.
  EXPECT_EQ(starts(calendar(event({"UID:w", "DTSTART:19500102T090000Z",
                                   "RRULE:FREQ=WEEKLY;BYDAY=MO,TH;COUNT=7000"})),
                   seventh_day.c_str(), stamp_of(seventh + 14 * 86400).substr(0, 10).c_str()),
            std::vector<std::string>{stamp_of(seventh)});
  // Ten hourly occurrences are used up by 09:00 on the first day in 1950, so the search for 2025
  // has to end with nothing.
  EXPECT_TRUE(starts(calendar(event({"UID:c", "DTSTART:19500101T000000Z",
                                     "RRULE:FREQ=HOURLY;COUNT=10"})),
                     "2025-03-03", "2025-03-04")
                  .empty());
}

TEST_F(RulesTest, RecurrenceRulesFollowTheExamplesOfTheStandard) {
  // The from and to dates cut off rules that have no end. The exdate is a whole content line, and
  // empty where a case has none.
  struct Case {
    std::string start, rule;
    const char *from, *to;
    std::vector<std::string> days;  // at 09:00
    std::string exdate = "";
  };
  // WKST decides which weeks INTERVAL=2 skips. Starting on Tuesday 5 August 1997, a week from
  // Monday still includes Sunday the 10th; a week from Sunday puts the 10th into the skipped week,
  // so the next Sunday taken is the 17th. In the UNTIL case the limit is midnight on the 24th, so
  // 09:00 that day is already too late.
  const std::vector<Case> cases = {
      {"19970930", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "1997-09-01", "1998-04-01",
       {"1997-09-30", "1997-10-31", "1997-11-28", "1997-12-31", "1998-01-30", "1998-02-27",
        "1998-03-31"}},
      {"19970512", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", "1997-01-01", "2000-01-01",
       {"1997-05-12", "1998-05-11", "1999-05-17"}},
      {"19970902", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13", "1997-09-01", "2001-01-01",
       {"1998-02-13", "1998-03-13", "1998-11-13", "1999-08-13", "2000-10-13"},
       "EXDATE:19970902T090000"},
      {"19961105", "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
       "1996-01-01", "2005-01-01", {"1996-11-05", "2000-11-07", "2004-11-02"}},
      {"19970928", "FREQ=MONTHLY;BYMONTHDAY=-3", "1997-09-01", "1998-03-01",
       {"1997-09-28", "1997-10-29", "1997-11-28", "1997-12-29", "1998-01-29", "1998-02-26"}},
      {"19970902", "FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=TU,TH;COUNT=8", "1997-01-01",
       "1998-01-01",
       {"1997-09-02", "1997-09-04", "1997-09-16", "1997-09-18", "1997-09-30", "1997-10-02",
        "1997-10-14", "1997-10-16"}},
      {"19970805", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", "1997-08-01",
       "1997-09-30", {"1997-08-05", "1997-08-10", "1997-08-19", "1997-08-24"}},
      {"19970805", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", "1997-08-01",
       "1997-09-30", {"1997-08-05", "1997-08-17", "1997-08-19", "1997-08-31"}},
      {"19970519", "FREQ=YEARLY;BYDAY=20MO", "1997-01-01", "2000-01-01",
       {"1997-05-19", "1998-05-18", "1999-05-17"}},
      {"19970915", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5", "1997-01-01", "1998-01-01",
       {"1997-09-15", "1997-09-30", "1997-10-15", "1997-10-30", "1997-11-15"}},
      {"19970101", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200", "1997-01-01",
       "2010-01-01",
       {"1997-01-01", "1997-04-10", "1997-07-19", "2000-01-01", "2000-04-09", "2000-07-18",
        "2003-01-01", "2003-04-10", "2003-07-19", "2006-01-01"}},
      // Days that a month does not have are no occurrences.
      {"20070131", "FREQ=MONTHLY;COUNT=4", "2007-01-01", "2008-01-01",
       {"2007-01-31", "2007-03-31", "2007-05-31", "2007-07-31"}},
      {"19971220", "FREQ=DAILY;UNTIL=19971224T000000Z", "1997-12-01", "1998-01-01",
       {"1997-12-20", "1997-12-21", "1997-12-22", "1997-12-23"}},
      {"20240229", "FREQ=YEARLY", "2024-01-01", "2033-01-01", {"2024-02-29", "2028-02-29",
       "2032-02-29"}},
  };
  for (const Case& c : cases) {
    // The times are floating and the zone is UTC, so 09:00 in the text is 09:00 in the stamps.
    std::vector<std::string> lines{"UID:r", "DTSTART:" + c.start + "T090000", "RRULE:" + c.rule};
    // The Friday-the-13th case starts on a Tuesday, which its rule does not match. DTSTART would
    // still count as an occurrence, so the EXDATE takes it out.
    if (!c.exdate.empty()) lines.push_back(c.exdate);
    std::vector<std::string> expected;
    for (const std::string& day : c.days) expected.push_back(day + "T09:00");
    EXPECT_EQ(starts(calendar(event(lines)), c.from, c.to), expected) << c.rule;
  }
  // Every twenty minutes from 09:00 to 16:40, each day.
  const auto day = starts(calendar(event({"UID:t", "DTSTART:19970902T090000",
                                          "RRULE:FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;"
                                          "BYMINUTE=0,20,40"})),
                          "1997-09-03", "1997-09-04");
  // Eight hours with three minutes each give 24 starts. The asked day is the second of the series,
  // so all of them come from the rule and none from DTSTART itself. The assertion also guards the
  // element accesses below.
  ASSERT_EQ(day.size(), 24u);
  EXPECT_EQ(day.front(), "1997-09-03T09:00");
  EXPECT_EQ(day[1], "1997-09-03T09:20");
  EXPECT_EQ(day.back(), "1997-09-03T16:40");
}

TEST_F(RulesTest, VendorPrefixedZonesReadAsTheZoneTheyEndIn) {
  // The list holds C strings, and each one is turned into a std::string for its round of the loop.
  for (const std::string tzid : {
           "Europe/Berlin",
           "/mozilla.org/20070129_1/Europe/Berlin",
           "/freeassociation.sourceforge.net/Tzfile/Europe/Berlin",
           "/freeassociation.sourceforge.net/Europe/Berlin",
           "/softwarestudio.org/Olson_20011030_5/Europe/Berlin",
           "\"/mozilla.org/20070129_1/Europe/Berlin\"",
       }) {
    // Even a VTIMEZONE of the same name that says otherwise gives way.
    std::string name = tzid;
    // Quotes belong to the parameter's syntax and not to the name, so the VTIMEZONE has to carry
    // the name without them for the two to match.
    if (name.front() == '"') name = name.substr(1, name.size() - 2);
    const std::string wrong = "BEGIN:VTIMEZONE\r\nTZID:" + name +
                              "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                              "TZOFFSETFROM:+0500\r\nTZOFFSETTO:+0500\r\nEND:STANDARD\r\n"
                              "END:VTIMEZONE\r\n";
    // Each spelling is read without and with the contradicting zone. Berlin's summer offset makes
    // 10:00 into 08:00 UTC; the +05:00 of the VTIMEZONE would give 05:00.
    for (const std::string& zones : {std::string{}, wrong}) {
      EXPECT_EQ(starts(calendar(zones + event({"UID:z", "DTSTART;TZID=" + tzid +
                                                            ":20250715T100000"})),
                       "2025-07-15", "2025-07-16"),
                std::vector<std::string>{"2025-07-15T08:00"})
          << tzid;
    }
  }
  // A name the system does not know takes the file's VTIMEZONE, or else floats.
  const std::string mars =
      "BEGIN:VTIMEZONE\r\nTZID:Mars/Olympus\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0500\r\nTZOFFSETTO:+0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  const std::string start = "DTSTART;TZID=Mars/Olympus:20250715T100000";
  // The definition comes after the event that uses it and still applies: 10:00 at +05:00 is 05:00
  // UTC. Without it the time floats and stays 10:00, as the machine's zone is UTC here.
  EXPECT_EQ(starts(calendar(event({"UID:m", start}) + mars), "2025-07-15", "2025-07-16"),
            std::vector<std::string>{"2025-07-15T05:00"});
  EXPECT_EQ(starts(calendar(event({"UID:m", start})), "2025-07-15", "2025-07-16"),
            std::vector<std::string>{"2025-07-15T10:00"});
}

TEST_F(RulesTest, ANulByteCostsOnlyTheLineThatHoldsIt) {
  using namespace std::string_literals;
  // Each literal with a \0 needs the s suffix, or the string would end at that byte and the test
  // would read shortened text. In the last event the byte sits in the folded continuation of
  // LOCATION.
  const std::string text = calendar(
      "X-WR-CALNAME:Fam\0ily\r\nNAME:Family\r\n"s +
      event({"UID:a", "SUMMARY:First", "DESCRIPTION:bad \0 byte"s, "DTSTART:20250303T090000Z"}) +
      event({"UID:b", "SUMMARY:Sec\0ond"s, "DTSTART:20250303T100000Z"}) +
      event({"UID:c", "SUMMARY:Third", "LOCATION:long\r\n  fol\0ded"s,
             "DTSTART:20250303T110000Z"}));
  // The second event loses its SUMMARY and so shows two bare stamps, but its start is intact. The
  // others lose a line that read() does not print and come through complete.
  EXPECT_EQ(read(text, "2025-03-03", "2025-03-04"),
            (std::vector<std::string>{"2025-03-03T09:00 2025-03-03T09:00 First",
                                      "2025-03-03T10:00 2025-03-03T10:00",
                                      "2025-03-03T11:00 2025-03-03T11:00 Third"}));
  std::istringstream in(text);
  const auto properties = read_calendar_properties(in, {"X-WR-CALNAME", "NAME"});
  // The result is an optional, so the test has to stop here before the map inside it is accessed.
  ASSERT_TRUE(properties);
  // The damaged name is absent from the map altogether, not stored in a shortened form, while NAME
  // on the next line is still read.
  EXPECT_FALSE(properties->contains("X-WR-CALNAME"));
  EXPECT_EQ(properties->at("NAME"), "Family");
}

TEST_F(RulesTest, CalendarPropertiesAreReadWithoutTheEvents) {
  // Properties of the calendar after its events still count; those of
  // events, alarms and a second VCALENDAR do not.
  std::istringstream in(calendar(event({"UID:a", "NAME:event", "DTSTART:20250303T090000Z",
                                        "BEGIN:VALARM", "COLOR:red", "END:VALARM"}) +
                                 "COLOR:#00ff00\r\n") +
                        calendar("NAME:Second\r\n"));
  const auto properties = read_calendar_properties(in, {"NAME", "COLOR"});
  ASSERT_TRUE(properties);
  // NAME occurs twice in the input, once inside the event and once in the second VCALENDAR, so a
  // reader that mixed up nesting or read on too far would find one of them.
  EXPECT_FALSE(properties->contains("NAME"));
  // The alarm's COLOR:red comes first in the text, so this value also shows that nested properties
  // neither win nor block the later one.
  EXPECT_EQ(properties->at("COLOR"), "#00ff00");
  // Without a VCALENDAR there is no result at all, which differs from the empty map of a calendar
  // that lacks the asked names.
  std::istringstream none("BEGIN:VEVENT\r\nEND:VEVENT\r\n");
  EXPECT_FALSE(read_calendar_properties(none, {"NAME"}));
}

}  // namespace
}  // namespace tovrin::calendar_reader
