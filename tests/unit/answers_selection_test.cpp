// Which worked answers a question selects, and the order their texts take.
#include "answers/answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "calendar/calendar.h"
#include "support/temp_home.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures";

FileText fixture(const std::string& folder, const std::string& name) {
  return {name, testing::read_file(fixtures / folder / name)};
}

bool holds(const SelectedAnswers& s, const std::optional<std::string>& text) {
  return text && std::find(s.texts.begin(), s.texts.end(), *text) != s.texts.end();
}

TEST(WorkedAnswerSelection, MealQuestions) {
  const std::pair<const char*, bool> cases[] = {
      {"Any dinner ideas?", true},  {"Where is the dinnerware?", false}, {"Two dinners this week", true},
      {"What can we make?", true},  {"Help me use up the milk", true},   {"Cooking tonight", true},
      {"When is the bin day?", false}, {"A RECIPE please", true},
  };
  for (auto [question, meal] : cases) EXPECT_EQ(meal_question(question), meal) << question;
}

TEST(WorkedAnswerSelection, QuestionWordsChooseTheAnswers) {
  const std::int64_t today = *calendar::parse_day("2025-03-06");
  const std::vector<FileText> cellar = {fixture("cellar", "Cellar.md")};
  const std::vector<FileText> garden = {fixture("garden", "plan.md")};
  const auto cellar_text = cellar_answer(cellar);
  const auto garden_text = garden_week_answer(garden, today);
  ASSERT_TRUE(cellar_text);
  ASSERT_TRUE(garden_text);

  struct Case {
    const char* member;
    const char* question;
    const std::vector<FileText>* files;
    bool today;
    const std::optional<std::string>* expected;
    bool selected;
  };
  const Case cases[] = {
      {"wine", "Is the cellar worth much?", &cellar, true, &cellar_text, true},
      {"wine", "What wine do we have?", &cellar, true, &cellar_text, false},
      {"garden-lawn", "What needs doing this week?", &garden, true, &garden_text, true},
      {"home-chef", "What needs doing this week?", &garden, true, &garden_text, false},
      {"garden-lawn", "What needs doing this week?", &garden, false, &garden_text, false},
  };
  for (const auto& c : cases) {
    SelectionInput input{c.member, c.question, c.today ? std::optional(today) : std::nullopt, {}, *c.files, 4'800};
    EXPECT_EQ(holds(select_worked_answers(input), *c.expected), c.selected) << c.member << ": " << c.question;
  }
}

TEST(WorkedAnswerSelection, FittedAnswersBetweenTheAlwaysRunAndTheCellar) {
  const std::int64_t today = *calendar::parse_day("2025-03-06");
  std::vector<FileText> files = {fixture("bank", "chequing.csv"), fixture("cellar", "Cellar.md"),
                                 {"Account.md", "Current balance: $1,200.00\nCard limit: $5,000\n"}};
  SelectionInput input{"money", "What is my current balance, and the total worth of the cellar?", today, {}, files,
                       4'800};
  auto selected = select_worked_answers(input);

  std::vector<BankRow> rows = collect_bank_rows(files);
  WorkedSections sections;
  if (auto month = bank_rows_answer(rows, input.question)) {
    sections.month_rows = month->rows;
    sections.month_totals = month->totals;
  }
  std::string lowered = "what is my current balance, and the total worth of the cellar?";
  sections.amount_lines = amount_lines(files, lowered);
  auto fitted = fit_worked_answers({}, sections, 4'800);
  ASSERT_FALSE(fitted.texts.empty());

  std::vector<std::string> expected;
  if (auto r = receipts_statement_answer(files)) expected.push_back(*r);
  expected.insert(expected.end(), fitted.texts.begin(), fitted.texts.end());
  expected.push_back(*cellar_answer(files));
  EXPECT_EQ(selected.texts, expected);
  EXPECT_EQ(selected.passage_room, fitted.passage_room);

  EXPECT_EQ(worked_answers_tail({"U"}, SelectedAnswers{true, {"a", "b"}, 0}, "\n\n"), "\n\nU\n\na\n\nb");
}

}  // namespace
}  // namespace tovrin::answers
