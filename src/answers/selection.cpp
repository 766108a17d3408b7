// Worked-answer selection: the flags read from the question, the order the
// answers are computed in (the fitted ones share half of the room) and the
// order their texts follow the passages.
#include "answers/selection.h"

#include <array>

#include "answers/text_util.h"

namespace tovrin::answers {

namespace {

// Chooses the answers for one question by searching its lower-cased text for groups of phrases,
// then lays their texts out in prompt order. select_worked_answers first gathers the month rows,
// endorsements, day window, repeating charges and amounts and hands them together to
// fit_worked_answers with the room; the other answers are added around the fitted texts. One
// WorkingsCache serves the whole selection. worked_answers_tail turns the result, after the use-up
// blocks, into one string.
template <std::size_t N>
bool holds_any(std::string_view lowered, const std::array<std::string_view, N>& phrases) {
  for (std::string_view p : phrases)
    if (lowered.find(p) != std::string_view::npos) return true;
  return false;
}

// Entries are looked for as substrings of a lower-cased question, so they must be lower case, and
// "renew" also hits "renewal". The declared size must equal the number of phrases: a spare slot
// would be an empty view, which find locates in every text.
constexpr std::array<std::string_view, 9> kSubscription = {"subscription", "recurring",  "repeat",   "monthly", "renew",
                                                           "every month",  "membership", "auto-pay", "autopay"};
// "owe" also covers "owed" and "owes", but "owing" does not contain it and needs its own entry.
constexpr std::array<std::string_view, 15> kAmount = {"deductible", "premium", "limit",  "balance",  "payment",
                                                      "rent",       "deposit", "fee",    "tax",      "owing",
                                                      "excess",     "how much", "amount", "owe",     "cost"};
constexpr std::array<std::string_view, 7> kStale = {"check",        "stale",        "in a while",   "out of date",
                                                    "overdue for",  "haven't been", "hasn't been"};
constexpr std::array<std::string_view, 5> kCellar = {"worth", "value", "how many", "total", "count"};
constexpr std::array<std::string_view, 3> kGarden = {"week", "what needs doing", "to do"};
// These go through contains_word, not holds_any: as a substring, "plan" would also hit "plant".
constexpr std::array<std::string_view, 10> kMealWords = {"dinner", "lunch", "breakfast", "meal",    "menu",
                                                         "recipe", "cook",  "plan",      "tonight", "supper"};
constexpr std::array<std::string_view, 3> kMealPhrases = {"use up", "what can i make", "what can we make"};

// An answer that returns nothing leaves no entry, so the tail gets no separator without a text.
void add(std::vector<std::string>& texts, std::optional<std::string> text) {
  if (text) texts.push_back(std::move(*text));
}

}  // namespace

bool meal_question(std::string_view question) {
  std::string lowered = detail::lower(question);
  for (std::string_view w : kMealWords)
    if (contains_word(lowered, w)) return true;
  return holds_any(lowered, kMealPhrases);
}

SelectedAnswers select_worked_answers(const SelectionInput& input) {
  const std::string lowered = detail::lower(input.question);
  const auto& d = input.today;
  // Each file's lines and lowered lines, and its deadline dates and
  // recurring care, worked out once for every answer that reads them.
  WorkingsCache cache(d);
  WorkingsCache* shared = &cache;

  // The answers fitted into half of the room, computed in this order.
  std::vector<BankRow> rows = collect_bank_rows(input.answer_files);
  WorkedSections sections;
  if (auto month = bank_rows_answer(rows, input.question)) {
    sections.month_rows = std::move(month->rows);
    sections.month_totals = std::move(month->totals);
  }
  std::vector<EndorsementBlock> endorsements;
  if (lowered.find("endorsement") != std::string::npos) endorsements = endorsement_blocks(input.answer_files, lowered, shared);
  // The test on d must come first, because the call reads *d.
  if (d && window_days(lowered)) sections.days_window = days_window_answer(input.answer_files, lowered, *d, shared);
  // The same bank rows serve the month answer and this one. A room of 4'800 gives a limit of
  // 2'400.
  if (holds_any(lowered, kSubscription)) sections.repeating_charges = repeating_charges(rows, d, input.room / 2);  // longer never fits half the room
  if (holds_any(lowered, kAmount)) sections.amount_lines = amount_lines(input.answer_files, lowered, shared);
  FittedAnswers fitted = fit_worked_answers(endorsements, sections, input.room);

  SelectedAnswers out;
  out.meal = meal_question(input.question);
  out.passage_room = fitted.passage_room;
  // The first two run whatever the question says; without a day all three are skipped.
  if (d) {
    add(out.texts, dates_answer(input.other_files, *d, shared));
    add(out.texts, recurring_care_answer(input.other_files, *d, shared));
    if (holds_any(lowered, kStale)) add(out.texts, stale_checks_answer(input.answer_files, *d, shared));
  }
  add(out.texts, receipts_statement_answer(input.answer_files, shared));
  // Computed earlier but placed here: the order of these pushes, not the order of computing, is
  // what the prompt shows.
  for (std::string& text : fitted.texts) out.texts.push_back(std::move(text));
  if (holds_any(lowered, kCellar)) add(out.texts, cellar_answer(input.answer_files, shared));
  if (d && input.member_id == "garden-lawn" && holds_any(lowered, kGarden))
    add(out.texts, garden_week_answer(input.answer_files, *d, shared));
  return out;
}

// The separator also precedes the first text, so the tail can be appended directly to what comes
// before it; with nothing to add it is empty.
std::string worked_answers_tail(const std::vector<std::string>& use_up_lines, const SelectedAnswers& selected,
                                std::string_view separator) {
  std::string out;
  for (const std::string& line : use_up_lines) out += std::string(separator) + line;
  for (const std::string& text : selected.texts) out += std::string(separator) + text;
  return out;
}

}  // namespace tovrin::answers
