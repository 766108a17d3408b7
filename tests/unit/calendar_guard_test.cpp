// Reply checks: the read-only notice for a claimed change, the calendar's
// answer for a day wrongly called free, and echoed file blocks taken out.
#include <gtest/gtest.h>

#include "calendar/calendar.h"

namespace tovrin::calendar {
namespace {

// The guard never builds this sentence itself: it receives it in the calendar part and must return
// it word for word when a reply wrongly calls the day free.
const std::string saturday_answer = "No. Saturday, December 19: Winter fair, all day (Us).";

// Both the user's message and the AI's reply decide the outcome. A claimed change is replaced only
// if the message asked for one, and a free-day claim only if the calendar part brings an answer
// line.
TEST(ReplyGuard, ChangeAndFreeDayClaims) {
  struct Case {
    const char* message;
    const char* reply;
    bool free_answer;  // a read calendar part with Saturday's answer line
    std::string expected;
    std::optional<std::string> source;
  };
  const std::string notice(read_only_notice);
  const char* football = "can we add football on saturday to the calendar";
  const Case cases[] = {
      {football, "I've added football to your calendar.", false, notice, "app"},
      {football, "I\u2019ve added football to your calendar.", false, notice, "app"},
      {football, "I can't add events, but you can add it in the Calendar app; nothing was added.", false,
       "I can't add events, but you can add it in the Calendar app; nothing was added.", std::nullopt},
      {football, "Football (added)", false, notice, "app"},
      {football, "You could say \"I added it\" to the family.", false, "You could say \"I added it\" to the family.",
       std::nullopt},
      {football, "Say \u201CI have booked it\u201D when done.", false, "Say \u201CI have booked it\u201D when done.",
       std::nullopt},
      {football, "I have not booked it, and I haven't moved anything.", false,
       "I have not booked it, and I haven't moved anything.", std::nullopt},
      {football, "Done: it is now cancelled.", false, notice, "app"},
      {football, "Added.", false, "Added.", std::nullopt},
      {"what's on our calendar", "I've added nothing.", false, "I've added nothing.", std::nullopt},
      {"add a meeting tomorrow", "It's scheduled for 10.", false, "It's scheduled for 10.", std::nullopt},
      {"add a meeting tomorrow", "It is scheduled for 10.", false, "It is scheduled for 10.", std::nullopt},
      {"add a meeting tomorrow", "It's booked.", false, notice, "app"},
      // A change claim wins over the free-day check.
      {"add a meeting saturday if we are free", "Yes, I've booked it.", true, notice, "app"},
      {"are we free saturday afternoon", "Yes, you're free.", true, saturday_answer, "calendar"},
      {"are we free saturday afternoon", "Saturday looks free to me.", true, saturday_answer, "calendar"},
      {"are we free saturday afternoon", "Saturday is not free.", true, "Saturday is not free.", std::nullopt},
      {"are we free saturday afternoon", "The garden is lovely.", true, "The garden is lovely.", std::nullopt},
      {"are we free saturday afternoon", "Yes, you're free.", false, "Yes, you're free.", std::nullopt},
      {"are we free saturday afternoon", "", true, "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<chat::CalendarPart> part;
    // The third member is the free-day answer. Without a part at all, the same "Yes, you're free."
    // passes unchanged, as the guard has nothing to set against it.
    if (c.free_answer) part = chat::CalendarPart{"rules", "days", saturday_answer, std::nullopt};
    chat::ChatReply reply;
    reply.reply = c.reply;
    chat::ChatReply out = guard_calendar_reply(c.message, part, reply);
    EXPECT_EQ(out.reply, c.expected) << c.message << " / " << c.reply;
    // The source is set only when the guard replaced the text: "app" for the notice, "calendar"
    // for the answer line. A reply left as it was keeps an empty source.
    EXPECT_EQ(out.source, c.source) << c.message << " / " << c.reply;
    EXPECT_EQ(out.read_calendar, c.free_answer) << c.reply;
  }
  // A read part without a free answer still marks the reply as read from the calendar.
  chat::ChatReply reply;
  // Joins both jobs of the guard: the file block goes, and the free-day claim left behind stays
  // because this part has no answer line to replace it.
  reply.reply = "<file name=\"a.md\">x</file>Yes, you're free.";
  auto out = guard_calendar_reply("are we free today", chat::CalendarPart{"rules", "days", std::nullopt, std::nullopt}, reply);
  EXPECT_EQ(out.reply, "Yes, you're free.");
  EXPECT_TRUE(out.read_calendar);
  EXPECT_EQ(out.source, std::nullopt);
}

TEST(ReplyGuard, FileBlocksAreTakenOut) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Once something is taken out, the whole text is tidied: "\r\n" becomes "\n", a run of blank
  // lines shrinks to one, and the edges are trimmed. So "A", a block, three line ends and "B" give
  // "A\n\nB". Within a line nothing is put in the gap, hence "xyz". An unclosed block takes only
  // the rest of its own line, so "After" survives.
  const Case cases[] = {
      {"a block between paragraphs", "First part.\n\n<file name=\"notes.md\">\nline\n\nmore\n</file>\n\nSecond part.",
       "First part.\n\nSecond part."},
      {"an unclosed block ends at its line", "Before\n<file name=\"x.txt\"> the rest of this line\nAfter",
       "Before\n\nAfter"},
      {"an unclosed block on the last line", "Kept <file name=\"x\"> dropped", "Kept"},
      {"a stray closing tag", "One</file> two", "One two"},
      {"\\r\\n lines", "A\r\n\r\n<file name=\"a\">b</file>\r\n\r\n\r\nB\r\n", "A\n\nB"},
      {"two blocks on one line", "x<file name=a>1</file>y<file name=b>2</file>z", "xyz"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_file_blocks(c.text), c.expected) << c.name;

  // Nothing found: byte for byte, blank lines, "\r" and edges included.
  for (const std::string& text : {std::string("  a\r\n\n\n\nb  \n"), std::string(""), std::string("<file>x</fil>")})
    EXPECT_EQ(strip_file_blocks(text), text);
}

}  // namespace
}  // namespace tovrin::calendar
