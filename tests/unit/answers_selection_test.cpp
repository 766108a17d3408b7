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

// Checks which texts select_worked_answers puts in its result for a given question, member, day
// and set of files. The expected texts come either from calling the single answer functions on the
// same files, or from a marker phrase that the wanted answer contains. So these tests hold which
// answers are chosen and in what order, while the wording is left to the answer functions. Days
// are fixed by parsing a literal date, so nothing here depends on the clock.
const fs::path fixtures = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures";

// The folder is used only to find the file on disk; the FileText carries the bare name, so the
// answers see "Cellar.md" and not "cellar/Cellar.md".
FileText fixture(const std::string& folder, const std::string& name) {
  return {name, testing::read_file(fixtures / folder / name)};
}

// Compares whole texts, not parts of them. An empty optional gives false, which would let a case
// expecting "not selected" pass without testing anything; callers assert first that the text
// exists.
bool holds(const SelectedAnswers& s, const std::optional<std::string>& text) {
  return text && std::find(s.texts.begin(), s.texts.end(), *text) != s.texts.end();
}

TEST(WorkedAnswerSelection, MealQuestions) {
  // The near misses matter most: "dinners" counts as a meal word but "dinnerware" does not, so a
  // plain search for "dinner" would fail here. "A RECIPE please" holds that case is ignored.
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
  // Neighbouring rows change one thing at a time. The wine member gets the cellar answer for
  // "cellar worth" but not for "wine", so the member alone does not choose it. The garden answer
  // needs both the garden-lawn member and a day: changing either one drops it.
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

TEST(WorkedAnswerSelection, EdgeCaseQuestionsAndTheAnswersTheyCompute) {
  // One folder that every answer finds something in; each question is
  // checked for the answers its words choose and for those they do not.
  const std::vector<FileText> files = {
      fixture("bank", "chequing.csv"), fixture("checks", "Safety.md"), fixture("garden", "plan.md"),
      fixture("cellar", "Cellar.md"),
      {"Account.md", "Current balance: $1,200.00\nRent: $1,500 due 2025-03-20\n"}};
  enum Answer { amounts, repeating, window, stale, cellar, garden, dates, care };
  // Each marker must occur in one answer only, since it is searched for in all the texts joined
  // together. The window marker stops before the number of days, which changes with the question.
  const std::pair<Answer, std::string_view> markers[] = {
      {amounts, "puts a dollar amount beside"},
      {repeating, "Charges with the same payee and amount in two or more months"},
      {window, "The question asks about the next"},
      {stale, "Checks more than 90 days old"},
      {cellar, "Your cellar, counted and valued"},
      {garden, "Your garden this week"},
      {dates, "Dates in all of the user's files for you"},
      {care, "Care that comes round again"},
  };
  struct Case {
    const char* question;
    bool today;
    std::vector<Answer> computed;
  };
  const Case cases[] = {
      // "balance", and "rent" inside "current".
      {"What is my current balance?", true, {amounts, dates, care}},
      {"What is the current figure?", true, {amounts, dates, care}},
      // "count" inside "account" asks for the cellar.
      {"What is in the current account?", true, {amounts, cellar, dates, care}},
      // Names no number of days: no window.
      {"Which subscriptions renew next month?", true, {repeating, dates, care}},
      {"Is the cellar worth much?", true, {cellar, dates, care}},
      {"Which checks are overdue in the next 30 days?", true, {window, stale, dates, care}},
      {"What needs doing this week?", true, {garden, dates, care}},
      // Without today only the answers that need no day run.
      {"Which checks are overdue for the next 30 days, what needs doing this week, which subscriptions renew, and "
       "what is the cellar worth?",
       false,
       {repeating, cellar}},
  };
  const std::int64_t today = *calendar::parse_day("2025-03-06");
  for (const auto& c : cases) {
    // The room is three times the 4,800 used elsewhere. A section left out for lack of room
    // appears only by its label, so its marker would be missing even though the question chose it.
    SelectionInput input{"garden-lawn", c.question, c.today ? std::optional(today) : std::nullopt, files, files,
                         14'400};
    std::string all;
    for (const auto& text : select_worked_answers(input).texts) all += text + "\n";
    // Every marker is checked both ways: an answer absent from the row's list must also be absent
    // from the text.
    for (auto [answer, marker] : markers) {
      bool expected = std::find(c.computed.begin(), c.computed.end(), answer) != c.computed.end();
      EXPECT_EQ(all.find(marker) != std::string::npos, expected) << c.question << ": " << marker << "\n" << all;
    }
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
  // Must stay the lower-case form of input.question: amount_lines is given lowered text here,
  // while bank_rows_answer takes the question as it was typed.
  std::string lowered = "what is my current balance, and the total worth of the cellar?";
  sections.amount_lines = amount_lines(files, lowered);
  auto fitted = fit_worked_answers({}, sections, 4'800);
  // Without a fitted text, the order check below would say nothing about where these texts belong.
  ASSERT_FALSE(fitted.texts.empty());

  std::vector<std::string> expected;
  if (auto r = receipts_statement_answer(files)) expected.push_back(*r);
  expected.insert(expected.end(), fitted.texts.begin(), fitted.texts.end());
  expected.push_back(*cellar_answer(files));
  EXPECT_EQ(selected.texts, expected);
  // Equal rooms mean that the receipts and cellar texts are not charged against the room for
  // passages; only the fitted ones are.
  EXPECT_EQ(selected.passage_room, fitted.passage_room);

  // The tail begins with the separator, so it can be appended straight to a text; "U" comes ahead
  // of the selected answers.
  EXPECT_EQ(worked_answers_tail({"U"}, SelectedAnswers{true, {"a", "b"}, 0}, "\n\n"), "\n\nU\n\na\n\nb");
}

}  // namespace
}  // namespace tovrin::answers
