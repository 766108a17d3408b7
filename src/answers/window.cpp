// Answers the staff prompt builds from the question's words: the asked
// endorsement cut out of a policy, the lines that state an amount, and the
// dates inside the window of days the question names.
#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "answers/answers.h"
#include "answers/text_util.h"

namespace tovrin::answers {

using namespace detail;

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// ------------------------------------------------------------------ endorsements

std::vector<EndorsementBlock> endorsement_blocks(const std::vector<FileText>& files, std::string_view lowered_question,
                                                WorkingsCache* cache) {
  // At most one block per file comes out, the one with the most text. Each matching heading opens
  // a block that runs to the next endorsement heading, to sixty lines or to the end of the file.
  std::vector<EndorsementBlock> out;
  auto names = endorsement_name_words(lowered_question);
  if (names.empty()) return out;
  for (const auto& file : files) {
    // Without a cache the pass is built inside `spare`, so `pass` and `lines` are valid for this
    // turn of the loop only.
    std::optional<FilePass> spare;
    FilePass& pass = WorkingsCache::pass_of(cache, file, spare);
    const auto& lines = pass.lines();
    // The lines whose lowered text names an endorsement.
    std::vector<bool> named(lines.size() + 1, false);
    for (std::size_t i : pass.lines_holding("endorsement")) named[i] = true;
    auto heading_like = [&](std::size_t j) {
      return contains(lines[j], "ENDORSEMENT") || !more_white_words_than(lines[j], 8);
    };
    std::optional<EndorsementBlock> best;
    std::size_t best_size = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A title may stand on the line above the one that says "endorsement", so either line
      // counts. `named` has one slot more than there are lines, and it stays false, so that i + 1
      // can be read for the last line.
      bool names_it = named[i] || named[i + 1];
      if (!names_it || !heading_like(i)) continue;
      std::string_view lowered = pass.lowered(i);
      // The asked name must be in line i itself, even when it is the line below that says
      // "endorsement"; one of its words is enough.
      if (!std::any_of(names.begin(), names.end(), [&](const std::string& w) { return contains(lowered, w); })) continue;
      std::size_t j = named[i] ? i + 1 : i + 2;
      bool cut = false;
      for (; j < lines.size(); ++j) {
        // Tested before the length, so a block of exactly sixty lines with a heading right after
        // it is not marked as cut.
        bool next_heading = named[j] && heading_like(j);
        if (next_heading) break;
        if (j == i + 60) {
          cut = true;
          break;
        }
      }
      j = std::min(j, lines.size());
      // A block's lines are copied only when it is the largest so far.
      std::size_t size = 0;
      for (std::size_t k = i; k < j; ++k) size += trim(lines[k]).size();
      // Strictly greater, so the earlier of two equal blocks stays. The size counts trimmed bytes,
      // so blank lines and indentation add nothing.
      if (!best || size > best_size) {
        EndorsementBlock block{file.name, {}, cut};
        block.lines.reserve(j - i);
        for (std::size_t k = i; k < j; ++k) block.lines.emplace_back(lines[k]);
        best = std::move(block);
        best_size = size;
      }
    }
    // A file whose largest block has under 200 bytes gives nothing, as when the name stands only
    // in a short list of titles.
    if (best && best_size >= 200) out.push_back(std::move(*best));
  }
  return out;
}

// ------------------------------------------------------------------ amount lines

std::optional<AnswerSection> amount_lines(const std::vector<FileText>& files, std::string_view lowered_question,
                                          WorkingsCache* cache) {
  static constexpr std::array<std::string_view, 16> terms = {
      "deductible", "premium",   "limit",     "balance",  "payment", "rent",       "deposit", "fee",
      "coverage",   "liability", "principal", "interest", "tax",     "assessment", "excess",  "owing"};
  std::vector<std::string_view> named;
  for (auto t : terms)
    if (contains(lowered_question, t)) named.push_back(t);
  // `named` is kept apart from `wanted` because its being empty also decides the wording of the
  // opening below. A question without an amount word searches for all the terms.
  const std::vector<std::string_view> wanted = named.empty() ? std::vector<std::string_view>(terms.begin(), terms.end()) : named;

  std::vector<std::string> entries;
  for (const auto& file : files) {
    // The break in the inner loop leaves only the current file; this one ends the walk over the
    // files once thirty entries are held.
    if (entries.size() >= 30) break;
    std::optional<FilePass> spare;
    FilePass& pass = WorkingsCache::pass_of(cache, file, spare);
    if (pass.lowered_name().ends_with(".csv")) continue;
    const auto& lines = pass.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (!contains(line, "$")) continue;
      std::string_view lowered = pass.lowered(i);
      // The terms match as parts of words, so "premiums" counts as "premium".
      if (!std::any_of(wanted.begin(), wanted.end(), [&](std::string_view t) { return contains(lowered, t); })) continue;
      // The line's own list marks come off before the entry gets its "- ": "  * Deductible: $500"
      // is shown as "Deductible: $500".
      std::string_view shown = trim(line);
      while (!shown.empty() && (shown.front() == ' ' || shown.front() == '*' || shown.front() == '-')) shown.remove_prefix(1);
      std::string entry = fmt::format("- {} ({})", shown, file.name);
      // The entry includes the file name, so a line repeated in one file is listed once, while the
      // same line in two differently named files is listed for both.
      if (std::find(entries.begin(), entries.end(), entry) != entries.end()) continue;
      entries.push_back(std::move(entry));
      if (entries.size() >= 30) break;
    }
  }
  if (entries.empty()) return std::nullopt;
  std::string slot;
  if (named.empty()) {
    slot = "an amount word";
  } else {
    // The words come in the order of `terms`, not of the question: one about a deposit and rent
    // gives "rent", "deposit", each in quotes.
    for (std::size_t i = 0; i < named.size(); ++i) slot += (i > 0 ? ", \"" : "\"") + std::string(named[i]) + "\"";
  }
  return AnswerSection::list(
      "the lines that state an amount",
      fmt::format("Every line in the user's files that puts a dollar amount beside {}, found by Tovrin, with its file:\n", slot),
      std::move(entries), "Name the file and quote the line for the amount you give; say which one applies when more than one could.",
      std::nullopt, more_lines_note);
}

// ------------------------------------------------------------------ the days asked about

namespace {

std::optional<std::int64_t> number_word(std::string_view w) {
  if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return is_digit(c); })) {
    std::int64_t value = 0;
    // Digits that do not fit 64 bits count as no number at all, rather than wrapping round to a
    // wrong one.
    for (char c : w)
      if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) return std::nullopt;
    return value;
  }
  static constexpr std::pair<std::string_view, std::int64_t> words[] = {
      {"a", 1},     {"one", 1},    {"two", 2},     {"three", 3},     {"four", 4},       {"five", 5},
      {"six", 6},   {"seven", 7},  {"eight", 8},   {"nine", 9},      {"ten", 10},       {"twelve", 12},
      {"fourteen", 14}, {"thirty", 30}, {"sixty", 60}, {"ninety", 90}, {"hundred", 100}};
  for (auto [word, value] : words)
    if (w == word) return value;
  return std::nullopt;
}

// The walk over the question's words; with `today`, a window whose last day
// would not fit 64 bits fails like an unreadable one.
std::optional<std::int64_t> find_window(std::string_view lowered_question, std::optional<std::int64_t> today) {
  auto words = alphanumeric_words(lowered_question);
  auto skip = [&](std::size_t j) {
    while (j < words.size() && (words[j] == "the" || words[j] == "next")) ++j;
    return j;
  };
  // A trigger word that leads to no readable number and unit is passed over, and the search goes
  // on from the next word. "Within the next two weeks" skips "the" and "next", reads 2 and "week",
  // and returns 14.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "next" && words[i] != "coming" && words[i] != "within") continue;
    std::size_t j = skip(i + 1);
    if (j >= words.size()) continue;
    auto number = number_word(words[j]);
    if (!number) continue;
    j = skip(j + 1);
    if (j >= words.size()) continue;
    std::string_view unit = words[j];
    while (unit.ends_with('s')) unit.remove_suffix(1);
    // A month counts as 30 days whatever the calendar says, so "next 3 months" is 90. Any other
    // unit gets 0 and is refused below.
    std::int64_t factor = unit == "day" ? 1 : unit == "week" ? 7 : unit == "month" ? 30 : 0;
    std::int64_t n, end;
    if (factor == 0 || __builtin_mul_overflow(*number, factor, &n)) continue;
    if (today && __builtin_add_overflow(*today, n, &end)) continue;
    return n;
  }
  return std::nullopt;
}

}  // namespace

// Without today's date only the count itself must fit 64 bits, so a huge window can be accepted
// here and still get no answer from days_window_answer.
std::optional<std::int64_t> window_days(std::string_view lowered_question) { return find_window(lowered_question, std::nullopt); }

std::optional<AnswerSection> days_window_answer(const std::vector<FileText>& files, std::string_view lowered_question,
                                                std::int64_t today, WorkingsCache* cache) {
  auto n = find_window(lowered_question, today);
  if (!n) return std::nullopt;
  // Cannot overflow, because find_window was given `today` and has already tried this same sum.
  const std::int64_t last_day = today + *n;

  auto lines = dated_lines(files, today, cache);
  for (const auto& file : mileage_answer(files, today, cache))
    for (const auto& entry : file.entries)
      if (entry.due_day)
        lines.push_back(DatedLine{day_iso(*entry.due_day), entry.text + ", next due as worked out by Tovrin", *entry.due_day,
                                  file.file});
  // The order by day is what makes the list run soonest first and lets the two searches at the end
  // stop at the nearest date. The other fields break ties, so that equal entries lie side by side
  // for the dedup.
  std::sort(lines.begin(), lines.end(), [](const DatedLine& a, const DatedLine& b) {
    return std::tie(a.day, a.date, a.text, a.file) < std::tie(b.day, b.date, b.text, b.file);
  });
  dedup_dated_lines(lines);

  std::string opening =
      fmt::format("The question asks about the next {} days, {} to {}. ", *n, day_iso(today), day_iso(last_day));
  // Both ends count: with today as day 100 and a window of 14, days 100 to 114 are inside, and
  // today's entries read "in 0 days".
  std::vector<std::string> inside;
  for (const auto& l : lines)
    if (l.day >= today && l.day <= last_day)
      inside.push_back(fmt::format("- {} (in {} days): {} ({})", l.date, l.day - today, l.text, l.file));
  const std::string label = "the dates in the days asked about";
  if (!inside.empty()) {
    return AnswerSection::list(
        label,
        opening +
            "These are the dates inside it that Tovrin could read in the user's files, soonest first; give each with "
            "what it is and its file. Tovrin cannot read every way a date is written, so the files may hold others: "
            "give any the passages show, and call no date outside the window inside it:\n",
        std::move(inside), "", 30, more_dates_note);
  }
  std::string text = opening +
                     "Tovrin's list of the dates it can read in the user's files has none inside it. Tovrin cannot read "
                     "every way a date is written (a date like 11/01/2026 is skipped), so do not say the files hold no "
                     "such date: say that Tovrin found none, give any date inside the window that the passages show, "
                     "and suggest checking the papers that matter.";
  // Reached only when nothing is inside the window, so each line is either before today or after
  // the last day. The first one past the end is the nearest later date.
  auto after = std::find_if(lines.begin(), lines.end(), [&](const DatedLine& l) { return l.day > last_day; });
  if (after != lines.end())
    text += fmt::format(" The next date Tovrin read after it is {} ({}, {}), in {} days.", after->date, after->text,
                        after->file, after->day - today);
  // Walks from the back, so the first hit is the most recent day before today.
  auto before = std::find_if(lines.rbegin(), lines.rend(), [&](const DatedLine& l) { return l.day < today; });
  if (before != lines.rend())
    text += fmt::format(" The latest date Tovrin read before today is {} ({}, {}), {} days ago, which has passed.",
                        before->date, before->text, before->file, today - before->day);
  return AnswerSection::plain(label, std::move(text));
}

}  // namespace tovrin::answers
