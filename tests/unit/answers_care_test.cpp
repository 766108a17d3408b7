// Dates by how soon, recurring care and old checks.
#include "answers/answers.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/temp_home.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;

using testing::day;

// A file with `up` deadline lines from tomorrow on and `past` ones before today.
std::vector<FileText> dated(std::int64_t today, int up, int past) {
  // Days are plain day numbers, so adding i moves i days on. The past lines are written after the
  // upcoming ones and run backwards, so the order of the answer has to come from sorting.
  std::string text;
  for (int i = 1; i <= up; ++i) text += fmt::format("Item {} due {}\n", i, day_iso(today + i));
  for (int i = 1; i <= past; ++i) text += fmt::format("Old {} due {}\n", i, day_iso(today - i));
  return {{"d.md", text}};
}

// Expects a newline at the end of every line, the last included. The newlines are dropped, and the
// final one adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST(DatesAnswer, WhatIsListedAndTheNotice) {
  const std::int64_t today = day("2025-06-01");
  struct Case {
    int up, past;
    std::size_t listed;
    const char* first;
    const char* notice;  // empty: none
  };
  // Upcoming dates take the 40 places first and the latest past ones fill what is left. With 45
  // ahead, the list ends at 06-01 + 40 days = 07-11, leaving 5 later dates and all 10 past ones
  // out. With 30 ahead and 15 past, 10 past dates fit, back to 05-22, and 5 older ones do not. At
  // exactly 40 there is no notice.
  const Case cases[] = {
      {45, 10, 40, "- 2025-06-02 (tomorrow, within 7 days): Item 1 due (d.md)",
       "Tovrin lists only 40 of the 55 dates it found. Not listed: 5 after 2025-07-11 and 10 in the past. If the user "
       "asks for every date, or for one not listed here, say this list is not complete."},
      {30, 15, 40, "- 2025-05-22 (10 days ago, past): Old 10 due (d.md)",
       "Tovrin lists only 40 of the 45 dates it found. Not listed: 5 before 2025-05-22. If the user asks for every date, "
       "or for one not listed here, say this list is not complete."},
      {30, 10, 40, "- 2025-05-22 (10 days ago, past): Old 10 due (d.md)", ""},
      {0, 1, 1, "- 2025-05-31 (yesterday, past): Old 1 due (d.md)", ""},
  };
  for (const auto& c : cases) {
    auto answer = dates_answer(dated(today, c.up, c.past), today);
    ASSERT_TRUE(answer);
    auto lines = lines_of(*answer);
    EXPECT_EQ(lines[0], "Dates in all of the user's files for you, found by Tovrin, soonest first:");
    EXPECT_EQ(lines[1], c.first) << c.up << "/" << c.past;
    std::string notice = *c.notice ? c.notice : "";
    // One heading, the listed dates, and one more line only when there is a notice.
    EXPECT_EQ(lines.size(), 1 + c.listed + (notice.empty() ? 0 : 1)) << c.up << "/" << c.past;
    if (!notice.empty()) {
      EXPECT_EQ(lines.back(), notice);
    }
  }
  EXPECT_EQ(dates_answer({{"a.md", "nothing dated"}}, today), std::nullopt);
}

TEST(DatesAnswer, GroupsAndFileOrder) {
  const std::int64_t today = day("2025-06-01");
  std::string text;
  // The offsets sit on both sides of each group's limit: 7 and 8, 30 and 31, 90 and 91, with each
  // limit belonging to the nearer group. The past date is written last and must come out first.
  for (int days : {0, 7, 8, 30, 31, 90, 91, -2}) text += fmt::format("Ends {}\n", day_iso(today + days));
  // Both files hold 2025-06-03 and b.md is given first, so a.md leading on that day shows that
  // ties go by file name.
  auto answer = dates_answer({{"b.md", "Ends 2025-06-03\n"}, {"a.md", text + "Ends 2025-06-03\n"}}, today);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer,
            "Dates in all of the user's files for you, found by Tovrin, soonest first:\n"
            "- 2025-05-30 (2 days ago, past): Ends (a.md)\n"
            "- 2025-06-01 (today, within 7 days): Ends (a.md)\n"
            "- 2025-06-03 (in 2 days, within 7 days): Ends (a.md)\n"
            "- 2025-06-03 (in 2 days, within 7 days): Ends (b.md)\n"
            "- 2025-06-08 (in 7 days, within 7 days): Ends (a.md)\n"
            "- 2025-06-09 (in 8 days, within 30 days): Ends (a.md)\n"
            "- 2025-07-01 (in 30 days, within 30 days): Ends (a.md)\n"
            "- 2025-07-02 (in 31 days, within 90 days): Ends (a.md)\n"
            "- 2025-08-30 (in 90 days, within 90 days): Ends (a.md)\n"
            "- 2025-08-31 (in 91 days, later): Ends (a.md)\n");
}

TEST(RecurringCare, FilesByNameWithWhatIsNotRecorded) {
  std::vector<FileText> files = {{"b.md", "- Oil: 2026-01-01; every 6 months\n- Belt: not recorded"},
                                 {"a.md", "- Filter: 2026-03-01; every 1 month"},
                                 {"c.md", "- Chain: not recorded"}};
  // The files come out by name, not as given. From 03-15 it is 17 days to 04-01 and 108 to 07-01.
  // Items with nothing recorded are listed too, without a due date.
  EXPECT_EQ(recurring_care_answer(files, day("2026-03-15")),
            "Care that comes round again, worked out by Tovrin from the last time it was done and how often, soonest "
            "first in each file:\n"
            "a.md:\n"
            "- Filter: last 2026-03-01, every 1 month: 2026-03-01 + 1 month = 2026-04-01, in 17 days\n"
            "b.md:\n"
            "- Oil: last 2026-01-01, every 6 months: 2026-01-01 + 6 months = 2026-07-01, in 108 days\n"
            "- Belt: nothing recorded, so no due date or mileage\n"
            "c.md:\n"
            "- Chain: nothing recorded, so no due date or mileage\n");
  // Items with nothing recorded do not make an answer by themselves; above, c.md appears only
  // because other files have care with a date. No due date is worked out here, so the 0 for today
  // has no effect.
  EXPECT_EQ(recurring_care_answer({{"c.md", "- Chain: not recorded"}}, 0), std::nullopt);
}

TEST(StaleChecks, OldOrNeverDone) {
  std::vector<FileText> files;
  for (const char* name : {"Safety.md", "Basement.md"})
    files.push_back({name, testing::read_file(fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures/checks" / name)});
  // From 2025-01-02 to 2025-04-03 is 91 days, just over the limit. A day earlier, in the next
  // call, the smoke alarm is at 90 and moves to the closing count, which goes from 3 to 4.
  EXPECT_EQ(stale_checks_answer(files, day("2025-04-03")),
            "Checks more than 90 days old, or never done, oldest first:\n"
            "1. Boiler: never checked (Safety.md)\n"
            "2. CO alarm: never checked (Safety.md)\n"
            "3. Gutters: never checked (Safety.md)\n"
            "4. Smoke alarm: last checked 2025-01-02 (91 days ago) (Safety.md)\n"
            "The other 3 checks are 90 days old or less.\n");
  // 90 days is not old; "Mar 3" is the latest March 3 on or before today.
  EXPECT_EQ(stale_checks_answer(files, day("2025-04-02")),
            "Checks more than 90 days old, or never done, oldest first:\n"
            "1. Boiler: never checked (Safety.md)\n"
            "2. CO alarm: never checked (Safety.md)\n"
            "3. Gutters: never checked (Safety.md)\n"
            "The other 4 checks are 90 days old or less.\n");
  // March 3 of 2025 is still ahead on 2025-02-01, so the year before is used, 335 days back. The
  // line has no colon, so all of it serves as the check's name.
  EXPECT_EQ(stale_checks_answer({{"f.md", "Filter checked on Mar 3"}}, day("2025-02-01")),
            "Checks more than 90 days old, or never done, oldest first:\n"
            "1. Filter checked on Mar 3: last checked 2024-03-03 (335 days ago) (f.md)\n"
            "The other 0 checks are 90 days old or less.\n");
  // The checks are 31, 30 and 29 days old. Checks that are all recent get a sentence saying so,
  // which differs from the empty result below, where no check was found at all.
  EXPECT_EQ(stale_checks_answer({{"f.md", "A: checked 2025-01-01\nB: checked 2025-01-02\nC: checked Jan 3"}},
                                day("2025-02-01")),
            "None of your checks is more than 90 days old, and none was never done.\n");
  // The first line has neither a date nor a word that it was never done, and the second has no
  // name before its colon, so neither counts as a check.
  EXPECT_EQ(stale_checks_answer({{"f.md", "Alarm: checked\n: checked 2025-01-01"}}, day("2025-02-01")), std::nullopt);
}

}  // namespace
}  // namespace tovrin::answers
