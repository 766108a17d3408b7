// Text forms of the output: colours, stamps, day arguments and the printer.
#include "output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>

#include "folder_store.h"
#include "local_time.h"

namespace tovrin::calendar_reader {
namespace {

// Checks the text forms one function at a time, without a store or a command run: colours to and
// from hex, JSON records, event conversion, local stamps and days, and recorded access names. The
// JSON tests build a value with to_json and pass it through printed(), which captures what emit
// writes, including the line end. The time tests share the process-wide TZ variable, so they
// choose a zone before converting anything.
std::string printed(const nlohmann::ordered_json& value) {
  std::ostringstream out;
  emit(out, value);
  return out.str();
}

// Channels are limited to 0 to 1, scaled by 255 and rounded: 0.5 gives 127.5 and so 80, 0.1 gives
// 25.5 and so 1a. NaN comes out as ff. Components after the third are ignored, and fewer than
// three give no colour.
TEST(Hex, FollowsTheChannelRule) {
  using Components = std::optional<std::vector<double>>;
  struct Case {
    Components components;
    std::optional<std::string> text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {
           Case{std::vector<double>{1.0, 0.0, 0.0}, "#ff0000"},
           Case{std::vector<double>{0.5, 0.0, 1.0, 0.3}, "#8000ff"},
           Case{std::vector<double>{1.2, -0.1, nan}, "#ff00ff"},
           Case{std::vector<double>{0.999, 0.001, 0.2}, "#ff0033"},
           Case{std::vector<double>{0.1, 0.2, 0.4, 1.0, 7.0}, "#1a3366"},
           Case{std::vector<double>{0.1, 0.2}, std::nullopt},
           Case{std::vector<double>{}, std::nullopt},
           Case{std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(hex(c.components), c.text);
  }
}

// Results are compared through hex(), so a text that is no colour has to pass through both
// functions as nothing. Three digits are doubled, making 0A0 into 00aa00, and the alpha digits of
// the long form are dropped. Surrounding spaces and the case of names do not matter, but the #
// does.
TEST(ParseColor, ReadsHexFormsAndCssNames) {
  struct Case {
    const char* text;
    std::optional<std::string> hex;
  };
  for (const Case& c : {
           Case{"#FF0000FF", "#ff0000"},
           Case{"#8000ff", "#8000ff"},
           Case{" #0A0 ", "#00aa00"},
           Case{"#12345678", "#123456"},
           Case{"RebeccaPurple", "#663399"},
           Case{"teal", "#008080"},
           Case{"#12345", std::nullopt},
           Case{"#gg0000", std::nullopt},
           Case{"ff0000", std::nullopt},
           Case{"not-a-colour", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(hex(parse_color(c.text)), c.hex) << c.text;
  }
}

TEST(Emit, PrintsCompactSortedJsonWithEscapedSolidus) {
  EXPECT_EQ(printed(to_json(Status{"fullAccess"})), "{\"access\":\"fullAccess\"}\n");
  // A default nlohmann value prints as null, so an empty list has to be made an array explicitly.
  EXPECT_EQ(printed(to_json(std::vector<EventOut>{})), "[]\n");
  EXPECT_EQ(printed(to_json(std::vector<CalendarOut>{})), "[]\n");
  // A missing colour removes its key, while an empty account is still printed.
  EXPECT_EQ(printed(to_json(std::vector<CalendarOut>{
                {"id/1", "T", "", "local", std::nullopt},
                {"i", "Caf\xC3\xA9 \"\\\" \t\n", "A", "icloud", "#000000"}})),
            "[{\"account\":\"\",\"id\":\"id\\/1\",\"kind\":\"local\",\"title\":\"T\"},"
            "{\"account\":\"A\",\"color\":\"#000000\",\"id\":\"i\",\"kind\":\"icloud\","
            "\"title\":\"Caf\xC3\xA9 \\\"\\\\\\\" \\t\\n\"}]\n");
  EXPECT_EQ(printed(to_json(std::vector<EventOut>{
                {"c", "", "2025-03-04T09:00", "2025-03-04T10:00", false, std::nullopt},
                {"c", "t", "s", "e", true, " "}})),
            "[{\"allDay\":false,\"calendar\":\"c\",\"end\":\"2025-03-04T10:00\","
            "\"start\":\"2025-03-04T09:00\",\"title\":\"\"},"
            "{\"allDay\":true,\"calendar\":\"c\",\"end\":\"e\",\"location\":\" \","
            "\"start\":\"s\",\"title\":\"t\"}]\n");
  // C3 opens a two-byte sequence that 28 cannot complete, so emit writes nothing, not even the
  // line end.
  EXPECT_EQ(printed(to_json(Status{"\xC3\x28"})), "");
}

TEST(EventOut, LeavesOutEmptyLocationsAndFillsMissingTitles) {
  const Instant at{std::chrono::seconds{0}};
  const auto without = event_out(Event{"c", std::nullopt, at, at, false, ""});
  // Stops the test here if the event was dropped, as the next lines dereference the result.
  ASSERT_TRUE(without);
  EXPECT_EQ(without->title, "");
  EXPECT_FALSE(without->location);
  EXPECT_EQ(event_out(Event{"c", "t", at, at, false, " "})->location, " ");
  // An event without a calendar has no output form.
  EXPECT_FALSE(event_out(Event{std::nullopt, "t", at, at, false, std::nullopt}));
}

class LocalTimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // Has to come before any conversion in a test; tzset makes the C library read the variable
  // again.
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

TEST_F(LocalTimeTest, StampsAreWallClockMinutesOfTheCurrentZone) {
  const Instant at{std::chrono::seconds{1741390200}};  // 2025-03-07T23:30:00Z
  zone("UTC");
  EXPECT_EQ(local_stamp(at), "2025-03-07T23:30");
  zone("Europe/Berlin");
  EXPECT_EQ(local_stamp(at), "2025-03-08T00:30");
  // Seconds are cut off, not rounded: 59 seconds past the minute still gives the same stamp.
  EXPECT_EQ(local_stamp(at + std::chrono::seconds{59}), "2025-03-08T00:30");
  zone("America/New_York");
  EXPECT_EQ(local_stamp(at), "2025-03-07T18:30");
}

TEST_F(LocalTimeTest, DayArgumentsStartAtTheFirstInstantOfTheLocalDay) {
  zone("America/New_York");
  EXPECT_EQ(local_day("2025-03-09")->time_since_epoch().count(), 1741496400);  // 05:00Z
  // Just 82800 seconds, or 23 hours, after the previous midnight, because summer time began on
  // 2025-03-09 at 02:00.
  EXPECT_EQ(local_day("2025-03-10")->time_since_epoch().count(), 1741579200);  // 04:00Z
  EXPECT_EQ(local_day("2024-02-29")->time_since_epoch().count(), 1709182800);
  EXPECT_FALSE(local_day("2025-02-29"));
  EXPECT_FALSE(local_day("2025-00-10"));
  EXPECT_FALSE(local_day("2025-01-00"));
  EXPECT_FALSE(local_day("20250101"));
  EXPECT_FALSE(local_day("2025-01-01 "));
  // Has the right length and dashes, but a sign in place of a digit, which a plain number parser
  // could accept.
  EXPECT_FALSE(local_day("+025-01-01"));
  // São Paulo skipped midnight when summer time began: the day began at 01:00.
  zone("America/Sao_Paulo");
  EXPECT_EQ(local_stamp(*local_day("2018-11-04")), "2018-11-04T01:00");
  EXPECT_EQ(local_stamp(*local_day("2018-11-05")), "2018-11-05T00:00");
}

// Space around the name is ignored, but its case counts. Unknown text gives -1, which matches none
// of the statuses and which the status command prints as unknown.
TEST(AccessValue, ReadsTheRecordedNames) {
  EXPECT_EQ(access_value("fullAccess\n"), status_full_access);
  EXPECT_EQ(access_value(" denied "), status_denied);
  EXPECT_EQ(access_value("notDetermined"), status_not_determined);
  EXPECT_EQ(access_value("restricted"), status_restricted);
  EXPECT_EQ(access_value("writeOnly"), status_write_only);
  EXPECT_EQ(access_value("FullAccess"), -1);
  EXPECT_EQ(access_value(""), -1);
}

}  // namespace
}  // namespace tovrin::calendar_reader
