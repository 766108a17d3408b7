// Which worked answers one question gets: most are chosen by the question's
// words, a few always run and decide for themselves, and the garden's week
// belongs to the garden member alone. Pure, like the answers it calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answers/answers.h"

namespace tovrin::answers {

struct SelectionInput {
  std::string member_id;
  std::string question;
  std::optional<std::int64_t> today;  // the day number, when today reads
  std::vector<FileText> other_files;  // files with passages that are not always read, read whole
  std::vector<FileText> answer_files; // the always-read files, then the other files
  std::size_t room = 4'800;
};

// The selected answers' texts in the order they follow the passages, the
// room the fitted answers leave the passages, and whether the question is
// about meals (for the use-up recipe blocks, which only some endings carry,
// before everything else).
struct SelectedAnswers {
  bool meal = false;
  std::vector<std::string> texts;
  std::size_t passage_room = 0;
};

// True when the question is about meals: "dinner", "recipe", "cook" and the
// like as whole words, or "use up", "what can i make", "what can we make".
bool meal_question(std::string_view question);

SelectedAnswers select_worked_answers(const SelectionInput& input);

// The prompt's worked-answer tail: each use-up block, then each selected
// text, each after `separator`.
std::string worked_answers_tail(const std::vector<std::string>& use_up_lines, const SelectedAnswers& selected,
                                std::string_view separator);

}  // namespace tovrin::answers
