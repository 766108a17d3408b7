// Fitting the worked answers into half of a prompt's room: the endorsement
// first, then the sections in their fitting order, written in their reading
// order, with a note naming whatever was left out.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "answers/answers.h"
#include "answers/text_util.h"

namespace tovrin::answers {

using namespace detail;

namespace {

// Shares out half of the room among the worked answers and reports what is left for passages. The
// endorsement text goes in first, then each section is tried in a fixed order against what
// remains, a list being shortened until it fits. Accepted texts are then sorted by their place in
// this table, which is the order they are read in. Sections that did not fit are named in a
// closing note.
constexpr std::array<std::string_view, 5> output_order = {"the dates in the days asked about", "the month's rows",
                                                          "the month's totals", "the repeating charges",
                                                          "the lines that state an amount"};

// A label must match the table exactly; one that is not there gets rank 5 and comes after the
// rest.
std::size_t output_rank(std::string_view label) {
  auto it = std::find(output_order.begin(), output_order.end(), label);
  return static_cast<std::size_t>(it - output_order.begin());
}

// `n` must not exceed the number of lines. The more-note is added just when lines are left off,
// and the footer stays at any length.
std::string list_text(const AnswerSection& s, std::size_t n) {
  std::string out = s.header;
  for (std::size_t i = 0; i < n; ++i) out += s.lines[i] + "\n";
  if (n < s.lines.size() && s.more_note) out += s.more_note(s.lines.size() - n);
  return out + s.footer;
}

std::string endorsement_text(const std::vector<EndorsementBlock>& blocks, std::size_t room) {
  BlockList list;
  list.header = blocks.size() == 1
                    ? std::string("The endorsement this question names, found by Tovrin:\n")
                    : fmt::format("The endorsement this question names, found by Tovrin in {} files; each is its own, so "
                                  "say which file each comes from:\n",
                                  blocks.size());
  list.footer =
      "Answer what it covers from this endorsement and quote it. The policy's other endorsements are not part of this "
      "answer: do not list them as this endorsement's cover. For anything else the question asks, such as a "
      "deductible, use the rest of what you have.";
  for (const auto& b : blocks) list.blocks.push_back(FileBlock{b.file, b.lines, b.cut});
  std::string whole = csv_head(list, size_unknown());
  if (char_count(whole) <= room) return whole;
  // The same text with no file lines gives the cost of the header, footer and file wrappers.
  std::size_t frame = char_count(csv_head(list, size_zero()));
  std::size_t reserved = frame + 30 * blocks.size();
  // The test keeps the unsigned subtraction from wrapping. With room 4000, two blocks and a frame
  // of 700, reserved is 760 and each block gets 1620.
  std::size_t allowance = room > reserved ? (room - reserved) / blocks.size() : 0;
  // Even with an allowance of 0 up to three lines a block are kept, so this text can be longer
  // than `room`.
  return csv_head(list, file_char_count(list.blocks, allowance));
}

}  // namespace

FittedAnswers fit_worked_answers(const std::vector<EndorsementBlock>& blocks, const WorkedSections& sections,
                                 std::size_t room) {
  const std::size_t f = room / 2;
  std::size_t used = 0;
  FittedAnswers out;
  if (!blocks.empty()) {
    out.texts.push_back(endorsement_text(blocks, f));
    used = char_count(out.texts.back());
  }

  struct Taken {
    std::size_t rank;
    std::string text;
  };
  std::vector<Taken> taken;
  std::vector<std::string> left_out;
  // This is the order of claim on the room, not of reading: the month's totals are fitted before
  // its rows, though the rows are read first.
  for (const auto* slot : {&sections.days_window, &sections.month_totals, &sections.repeating_charges,
                           &sections.amount_lines, &sections.month_rows}) {
    // A section that is absent is skipped and not named as left out.
    if (!*slot) continue;
    const AnswerSection& s = **slot;
    // The endorsement may have used more than the half, and then nothing remains.
    std::size_t remaining = f > used ? f - used : 0;
    std::optional<std::string> text;
    if (s.too_long) {
      // Longer than any room it could be given here.
    } else if (s.form == AnswerSection::Form::Plain) {
      if (char_count(s.text) <= remaining) text = s.text;
    } else {
      // Counts down from the cap, or from all lines when there is none, so the first text that
      // fits keeps the most lines. A list with no lines never enters the loop and is left out.
      for (std::size_t n = std::min(s.cap.value_or(s.lines.size()), s.lines.size()); n >= 1; --n) {
        std::string built = list_text(s, n);
        if (char_count(built) <= remaining) {
          text = std::move(built);
          break;
        }
      }
    }
    if (!text) {
      left_out.push_back(s.label);
      continue;
    }
    used += char_count(*text);
    taken.push_back(Taken{output_rank(s.label), std::move(*text)});
  }
  // Stable, so sections of equal rank keep their fitting order.
  std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.rank < b.rank; });
  for (auto& t : taken) out.texts.push_back(std::move(t.text));
  if (!left_out.empty()) {
    std::string labels;
    for (std::size_t i = 0; i < left_out.size(); ++i) labels += (i > 0 ? ", " : "") + left_out[i];
    out.texts.push_back(
        fmt::format("Left out to fit the room this question has: {}. They exist; do not say there are none.", labels));
    // The note is added without being held to the half, but it is charged against the passages.
    used += char_count(out.texts.back());
  }
  // Taken from the whole room, so an unused part of the half goes to the passages: room 8000 with
  // 2500 used leaves 5500.
  out.passage_room = room > used ? room - used : 0;
  return out;
}

}  // namespace tovrin::answers
