// The garden's week over a folder of garden notes.
#include "answers/answers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/temp_home.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;

using testing::day;

// The files keep the order in which they are named, with no sorting, and a missing name shows up
// as whatever read_file makes of it.
std::vector<FileText> garden(std::vector<const char*> names) {
  std::vector<FileText> out;
  for (auto f : names) out.push_back({f, testing::read_file(fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures/garden" / f)});
  return out;
}

// The week is seven days counting today, so 6 March runs to 12 March and a job due on the 13th
// comes after it. Dated deadlines reach further: the garlic, 14 days off and past the week's end,
// still counts as this week's.
TEST(GardenWeek, ThisWeekComingUpAndFrostDates) {
  EXPECT_EQ(garden_week_answer(garden({"yard.md", "plan.md"}), day("2025-03-06")),
            "Your garden this week, Thursday 2025-03-06 to Wednesday 2025-03-12:\n"
            "This week's jobs:\n"
            "- Clean the pond: overdue: it fell due 2025-01-25 (40 days ago); last done 2025-01-15 (50 days ago)\n"
            "- Water the beds: due 2025-03-12 (in 6 days); last done 2025-03-05 (yesterday)\n"
            "- Plant garlic by 2025-03-20 (in 14 days)\n"
            "Coming up after this week:\n"
            "- Edge the lawn: due 2025-03-13 (in 7 days); last done 2025-03-06 (today)\n"
            "Dates, not jobs:\n"
            "- Last frost 2025-04-15 (in 40 days)\n"
            "- Last frost around 2025-05-10 (in 65 days)\n");  // October completes to last year's, which is past
}

TEST(GardenWeek, DeadlinesAndTheFrostReference) {
  auto plan = garden({"plan.md"});
  // Looks for the line only inside the named section, so a job listed under the wrong heading
  // fails the test.
  auto has_line = [](const std::optional<std::string>& text, std::string_view section, std::string_view line) {
    if (!text) return false;
    std::size_t at = text->find(section);
    // The section name carries its own colon, and the search starts just after it, so the next
    // ":\n" belongs to the following heading. With no further heading, the section runs to the end
    // of the text.
    std::size_t next = text->find(":\n", at + section.size());
    std::string_view rest = std::string_view(*text).substr(at, next == std::string::npos ? std::string::npos : next - at);
    return at != std::string::npos && rest.find(line) != std::string_view::npos;
  };
  // Fifteen days away, the garlic is coming up.
  EXPECT_TRUE(has_line(garden_week_answer(plan, day("2025-03-05")), "Coming up after this week:",
                       "- Plant garlic by 2025-03-20 (in 15 days)\n"));

  // The pots have no date of their own and take the first frost's, 20 October. From 8 October that
  // is 12 days away, within the 14 that count as this week's.
  auto october = garden_week_answer(plan, day("2025-10-08"));
  EXPECT_TRUE(has_line(october, "This week's jobs:",
                       "- Bring the pots in before frost (First frost 2025-10-20, in 12 days)\n"));
  // has_line accepts an empty result, but the checks below dereference it, so the test must stop
  // here without one.
  ASSERT_TRUE(october);
  EXPECT_TRUE(october->ends_with("Dates, not jobs:\n- First frost 2025-10-20 (in 12 days)\n")) << *october;
  // A season gives no date to work from, so such a job stays out of the answer.
  EXPECT_EQ(october->find("winter"), std::string::npos);
  EXPECT_EQ(october->find("Mow"), std::string::npos);
  EXPECT_NE(october->find("- Plant garlic by 2025-03-20 (overdue, 202 days ago)\n"), std::string::npos);

  // The same frost is now 20 days away, beyond the 14, so the job moves to the later section.
  EXPECT_TRUE(has_line(garden_week_answer(plan, day("2025-09-30")), "Coming up after this week:",
                       "- Bring the pots in before frost (First frost 2025-10-20, in 20 days)\n"));

  // Frost dates alone, or nothing that is a job: no answer.
  EXPECT_EQ(garden_week_answer({{"f.md", "First frost: Oct 20\n- Finish the fence before winter"}}, day("2025-10-08")),
            std::nullopt);
  // A job due in more than 60 days is left out; one with nothing due this week says so.
  EXPECT_EQ(garden_week_answer({{"f.md", "- Order seed by 2025-06-01\n- Prune before 2025-03-01"}}, day("2025-03-02")),
            "Your garden this week, Sunday 2025-03-02 to Saturday 2025-03-08:\n"
            "This week's jobs:\n"
            "- Prune before 2025-03-01 (overdue, yesterday)\n");
  // The seed is 30 days off, too far for this week but within the 60 that are shown, so the week's
  // section stays and says it is empty. In the case above, the order for 1 June is 91 days off and
  // the later heading disappears with it.
  EXPECT_EQ(garden_week_answer({{"f.md", "- Order seed by 2025-04-01"}}, day("2025-03-02")),
            "Your garden this week, Sunday 2025-03-02 to Saturday 2025-03-08:\n"
            "This week's jobs:\n"
            "- nothing due this week\n"
            "Coming up after this week:\n"
            "- Order seed by 2025-04-01 (in 30 days)\n");
}

}  // namespace
}  // namespace tovrin::answers
