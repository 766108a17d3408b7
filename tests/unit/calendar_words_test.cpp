// Day and month names, the reader's event stamps, and the day words of
// household questions.
#include <gtest/gtest.h>

#include "calendar/calendar.h"

namespace tovrin::calendar {
namespace {

// Pins, through tables of inputs and expected results, how calendar text is read: labels for day
// numbers, event stamps, the days a question asks about, and the word splitters. Days are plain
// counts with 1970-01-01 as day 0, negative before it. Question results are offsets from today,
// not day numbers. day_of turns the readable dates of the tables into counts, and a date that does
// not parse throws from value() and fails the test.
std::int64_t day_of(const char* text) { return parse_day(text).value(); }

TEST(DayNames, LabelsWeekdayNumbersAndMonths) {
  EXPECT_EQ(day_label(0), "Thursday, January 1");
  EXPECT_EQ(day_label(day_of("2026-12-17")), "Thursday, December 17");
  EXPECT_EQ(day_label(day_of("2027-03-07")), "Sunday, March 7");
  EXPECT_EQ(day_label(-1), "Wednesday, December 31");
  // Monday is 0 and Sunday 6. Day 0 is a Thursday, so the number works out as day + 3 modulo 7,
  // wrapped below zero: day -4 gives -1, which has to become 6.
  EXPECT_EQ(weekday_number(0), 3);   // Thursday
  EXPECT_EQ(weekday_number(4), 0);   // Monday 1970-01-05
  EXPECT_EQ(weekday_number(-4), 6);  // Sunday 1969-12-28
  EXPECT_EQ(month_name(1), "January");
  EXPECT_EQ(month_name(12), "December");
  EXPECT_EQ(month_name(0), "");
  EXPECT_EQ(month_name(13), "");
}

// The minute is hours times 60 plus minutes, and either may carry a sign: 09:05 gives 545, -01:30
// gives -60 + 30 = -30, 02:-5 gives 120 - 5 = 115. Minutes must fill two characters, so 09:5 is
// refused. Seconds or a zone offset after them change nothing.
TEST(EventStamp, ReadsDayAndMinuteAndRefusesOtherShapes) {
  const std::int64_t d = day_of("2026-12-17");
  struct Case {
    const char* text;
    std::optional<EventStamp> stamp;
  };
  const Case cases[] = {
      {"2026-12-17T09:05", EventStamp{d, 545}},
      {"2026-12-17T23:59:30", EventStamp{d, 1439}},
      {"2026-12-17T23:59+01:00", EventStamp{d, 1439}},
      {"2026-12-17T9:05", EventStamp{d, 545}},
      {"2026-12-17T-01:30", EventStamp{d, -30}},
      {"2026-12-17T+02:00", EventStamp{d, 120}},
      {"2026-12-17T02:-5", EventStamp{d, 115}},
      {"2026-12-17T25:00", EventStamp{d, 1500}},  // not range-checked
      {"2026-12-17T09:5", std::nullopt},
      {"2026-12-17T09:5Z", std::nullopt},
      {"2026-12-17 09:05", std::nullopt},
      {"2026-12-17T09", std::nullopt},
      {"2026-12-17T:05", std::nullopt},
      {"2026-12-17T+:05", std::nullopt},
      {"2026-13-17T09:05", std::nullopt},
      {"2026-12-17T99999999999999999999:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_event_stamp(c.text), c.stamp) << c.text;
}

// Weeks run Monday to Sunday, so next week is 5 to 11 from a Wednesday and 1 to 7 from a Sunday. A
// bare weekday may mean today; "next" only moves a match on today: on a Friday, "next friday" is
// 7, but on a Tuesday it is 3.
TEST(DayWords, OffsetsByTodaysWeekday) {
  using Days = std::vector<std::int64_t>;
  // The seven days from today are the answer when no day word is found or today's date does not
  // parse. "this week" gives them too, even beside "tomorrow".
  const Days week = {0, 1, 2, 3, 4, 5, 6};
  struct Case {
    const char* today;
    const char* question;
    Days days;
  };
  // 2026-12-16 is a Wednesday.
  const Case cases[] = {
      {"2026-12-16", "What's on next week?", {5, 6, 7, 8, 9, 10, 11}},
      {"2026-12-16", "anything on the weekend", {3, 4}},
      {"2026-12-16", "anything on next weekend", {3, 4}},
      {"2026-12-16", "tomorrow or friday", {1, 2}},
      {"2026-12-16", "next wednesday", {7}},
      {"2026-12-16", "wednesday", {0}},
      {"2026-12-16", "what do we have on Fridays", {2}},
      {"2026-12-16", "is the plumber coming?", week},
      {"2026-12-16", "tomorrow this week", week},
      {"2026-12-16", "the day after tomorrow", {2}},
      {"2026-12-16", "yesterday and today", {-1, 0}},
      {"2026-12-16", "anything THIS AFTERNOON", {0}},
      {"2026-12-16", "tonight or monday", {0, 5}},
      {"2026-12-20", "the weekend", {0}},                      // Sunday
      {"2026-12-20", "next week", {1, 2, 3, 4, 5, 6, 7}},      // Sunday
      {"2026-12-19", "this weekend", {0, 1}},                  // Saturday
      {"2026-12-15", "next friday", {3}},                      // Tuesday
      {"2026-12-18", "next friday", {7}},                      // Friday
      {"2026-12-18", "friday", {0}},                           // Friday
      {"2026-13-01", "tomorrow", week},                        // today does not read
  };
  for (const auto& c : cases) EXPECT_EQ(day_offsets_from_words(c.question, c.today), c.days) << c.today << " " << c.question;
}

// Stricter than the question reader: "next", plurals and trailing words are refused. Offsets only
// look forward, so from Wednesday "tuesday" is 6, not -1.
TEST(DayWords, PhraseOffsetTakesOnlyItsShapes) {
  const std::int64_t wednesday = day_of("2026-12-16");
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    std::optional<std::int64_t> offset;
  };
  const Case cases[] = {
      {{"on", "this", "friday"}, 2},
      {{"tomorrow"}, 1},
      {{"on", "today"}, 0},
      {{"wednesday"}, 0},
      {{"this", "tuesday"}, 6},
      {{"next", "friday"}, std::nullopt},
      {{"fridays"}, std::nullopt},
      {{"on", "this", "tomorrow"}, std::nullopt},
      {{"on", "on", "friday"}, std::nullopt},
      {{"friday", "evening"}, std::nullopt},
      {{"on"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(day_phrase_offset(wednesday, c.words), c.offset) << shown;
  }
}

TEST(DayWords, SplittingKeepsLettersAndDigitsOfEveryScript) {
  std::string text = normalise_question("Café NAÏVE ٣rd, IT\u2019s x-ray 2nd\u2014don't");
  EXPECT_EQ(text, "café naïve ٣rd, it's x-ray 2nd\u2014don't");
  // The three splitters differ only in what joins a word: here neither mark does, hyphen_words
  // keeps the hyphen, and next_word keeps the apostrophe.
  EXPECT_EQ(alphanumeric_words(text),
            (std::vector<std::string>{"café", "naïve", "٣rd", "it", "s", "x", "ray", "2nd", "don", "t"}));
  EXPECT_EQ(hyphen_words(text), (std::vector<std::string>{"café", "naïve", "٣rd", "it", "s", "x-ray", "2nd", "don", "t"}));

  std::vector<std::string> words;
  std::size_t at = 0;
  while (auto w = next_word(text, at)) words.emplace_back(*w);
  EXPECT_EQ(words, (std::vector<std::string>{"café", "naïve", "٣rd", "it's", "x", "ray", "2nd", "don't"}));
  // next_word moves the position forward on each call, so a new text has to start again from 0.
  at = 0;
  EXPECT_EQ(next_word("it\u2019s", at), "it");  // not normalised: the curly apostrophe separates

  EXPECT_EQ(space_words(" a, b  c,,d "), (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_TRUE(space_words(" ,, ").empty());
}

}  // namespace
}  // namespace tovrin::calendar
