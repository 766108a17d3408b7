// Memory lines: which lines of a file count, their bodies and words, and the
// comparisons (negation, health, contradiction) built on them.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/text.h"
#include "files/files.h"
#include "memory/memory_internal.h"

namespace tovrin::memory {
namespace {

// Decides which lines of a memory file count and reduces them to words, so that lines worded
// differently can be compared. memory_lines picks the lines, memory_line_body strips bullets and
// stamp, and the word functions cut the body into runs of letters and digits. split_memory_line
// bundles the words, the sorted keys and the negation flag, and the conflict checks look only at
// that bundle. The functions keep no state, so they can be called in any order.
constexpr std::array<std::string_view, 40> STOP_WORDS = {
    "the", "a",    "an",   "is",   "are",  "was",  "were", "on",  "in",   "at",   "to",   "of",  "for", "and",
    "or",  "we",   "i",    "it",   "this", "that", "our",  "my",  "do",   "does", "not",  "no",  "with", "by",
    "from", "has", "have", "had",  "be",   "been", "will", "now", "out",  "up",   "goes", "go"};
// "no" and "not" are stop words as well and never reach a line's word list; the others do, and
// split_memory_line takes them out of the keys.
constexpr std::array<std::string_view, 11> NEGATION_WORDS = {"no",      "not",     "nor",     "none",    "never", "nobody",
                                                             "cannot", "nothing", "nowhere", "neither", "without"};
// Singular and plural are listed apart because mentions_health compares whole words and does not
// strip a final "s".
constexpr std::array<std::string_view, 22> HEALTH_WORDS = {
    "dose",       "doses",      "asthma",       "epipen",      "epipens",       "allergy",     "inhaler",    "inhalers",
    "allergic",   "allergies",  "medicine",     "medicines",   "diabetic",      "diabetes",    "condition",  "conditions",
    "intolerant", "intolerance", "medication",  "medications", "prescription", "prescriptions"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_alphanumeric(UChar32 c) {
  if (c < 0) return false;
  // The Alphabetic property covers more than letters, for instance the vowel signs of Indic
  // scripts, which would otherwise cut words apart.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_space(UChar32 c) { return c >= 0 && text::is_white_space(static_cast<char32_t>(c)); }

// Calls `each(code point, start, end)` for every character of `s`; an
// invalid byte counts as one character that is neither a letter nor a space.
template <class F>
void for_each_char(std::string_view s, F each) {
  std::int32_t i = 0;
  auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    each(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
  }
}

// The maximal runs of characters for which `keep` holds.
template <class F>
std::vector<std::string> runs(std::string_view s, F keep) {
  std::vector<std::string> out;
  std::string current;
  for_each_char(s, [&](UChar32 c, std::size_t a, std::size_t b) {
    if (keep(c)) {
      current.append(s.substr(a, b - a));
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before the next run is
      // collected.
      current.clear();
    }
  });
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The key words of a line as one text (no word holds a blank).
std::string conflict_key(const LineWords& line) {
  std::string key;
  // The blank after each word keeps different key sets apart: without it "car", "pet" and the
  // single word "carpet" would share one key.
  for (const auto& word : line.keys) (key += word) += ' ';
  return key;
}

bool starts_with_any_stamp(std::string_view s) {
  // The length test comes first because fixed positions are read after it. Only the shape is
  // checked, so "[2026-99-99]" passes as a stamp too.
  if (s.size() < 12 || s[0] != '[' || s[5] != '-' || s[8] != '-' || s[11] != ']') return false;
  for (std::size_t i : {1, 2, 3, 4, 6, 7, 9, 10})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

std::string trim_start(std::string_view s) { return std::string(text::trim_start(s)); }
std::string trim_end(std::string_view s) { return std::string(text::trim_end(s)); }
std::string trim(std::string_view s) { return std::string(text::trim(s)); }


std::vector<std::string> memory_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto raw : split_lines(text)) {
    std::string t = trim(raw);
    if (t.empty() || t.starts_with("#")) continue;
    if (t.starts_with("Things you asked Tovrin to remember") || t.starts_with("Written by Tovrin's first-run setup")) continue;
    std::string_view rest = t;
    while (!rest.empty() && (rest.front() == '-' || rest.front() == '*')) rest.remove_prefix(1);
    // The bullets are stripped only to judge what is left: "- (nothing picked yet)" and a bare
    // "---" are skipped, while a line that counts is returned with its bullet.
    std::string left = trim(rest);
    if (left.empty() || left == "(not described yet)" || left == "(nothing picked yet)" || left == "(nothing written yet)")
      continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::string memory_line_body(std::string_view line) {
  std::string t = trim(line);
  std::string_view rest = t;
  while (rest.starts_with("- ")) rest.remove_prefix(2);
  // "- [2026-03-14] Bin day is Tuesday" gives "Bin day is Tuesday". Without a "]" the text after
  // the bullets is returned.
  if (auto close = rest.find(']'); close != std::string_view::npos) return trim(rest.substr(close + 1));
  return std::string(rest);
}

std::vector<std::string> memory_line_words(std::string_view line) {
  std::vector<std::string> out;
  for (auto& piece : runs(memory_line_body(line), is_alphanumeric)) {
    // The size is in bytes, so "a" and "7" are dropped while a single accented letter, two bytes
    // long, is kept.
    if (piece.size() < 2) continue;
    for (auto& ch : piece)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (in(STOP_WORDS, piece)) continue;
    // A crude singular, so that "bins" and "bin" match; the length limit leaves short words such
    // as "gas" whole.
    if (piece.size() >= 4 && piece.back() == 's') piece.pop_back();
    // Checked again because losing the "s" can make a stop word: "ours" passes the first test and
    // becomes "our".
    if (in(STOP_WORDS, piece)) continue;
    out.push_back(std::move(piece));
  }
  return out;
}

bool mentions_negation(std::string_view line) {
  auto lowered = text::lower(memory_line_body(line));
  // Both forms of the apostrophe stay inside a run here, so "don't" arrives whole and its ending
  // can be tested. memory_line_words would cut it into "don" and "t".
  for (const auto& run : runs(lowered, [](UChar32 c) { return is_alphanumeric(c) || c == 0x27 || c == 0x2019; })) {
    if (in(NEGATION_WORDS, run) || run.ends_with("n't") || run.ends_with("n\u2019t")) return true;
  }
  return false;
}

bool mentions_health(std::string_view line) {
  auto lowered = text::lower(memory_line_body(line));
  for (const auto& run : runs(lowered, is_alphanumeric))
    if (in(HEALTH_WORDS, run)) return true;
  return false;
}

LineWords split_memory_line(std::string_view line) {
  // The negation is read from the line and not from the words, because "no" and "not" have already
  // been dropped from those as stop words.
  LineWords out{memory_line_words(line), {}, mentions_negation(line)};
  for (const auto& word : out.words)
    if (!in(NEGATION_WORDS, word)) out.keys.push_back(word);
  std::sort(out.keys.begin(), out.keys.end());
  // Sorted and without repeats, the keys of two lines can be compared with == whatever the word
  // order.
  out.keys.erase(std::unique(out.keys.begin(), out.keys.end()), out.keys.end());
  return out;
}

std::vector<std::string> line_key_words(std::string_view line) { return split_memory_line(line).keys; }

bool lines_conflict(const LineWords& a, const LineWords& b) {
  // "Grandma eats nuts" and "Grandma never eats nuts" both have the keys eat, grandma, nut, and
  // only one is negated, so they conflict. Without the test for empty keys, "it is" and "it is
  // not" would conflict as well, having nothing but stop words.
  return !a.keys.empty() && a.negation != b.negation && a.keys == b.keys;
}

bool lines_conflict(std::string_view a, std::string_view b) { return lines_conflict(split_memory_line(a), split_memory_line(b)); }

std::vector<std::pair<std::size_t, std::size_t>> conflicting_pairs(const std::vector<LineWords>& lines) {
  // Lines conflict only within one set of key words: each set's lines, with and without a negation.
  std::unordered_map<std::string, std::array<std::vector<std::size_t>, 2>> by_keys;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].keys.empty()) by_keys[conflict_key(lines[i])][lines[i].negation].push_back(i);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& [key, sides] : by_keys)
    for (auto i : sides[0])
      for (auto j : sides[1]) out.emplace_back(std::min(i, j), std::max(i, j));
  // The map is walked in no fixed order, so the sort is what makes the result the same each time.
  std::sort(out.begin(), out.end());
  return out;
}

std::string parse_note_line(std::string_view line) {
  std::string_view bullet;
  std::string_view rest = line;
  if (line.starts_with("- ") || line.starts_with("* ")) {
    bullet = line.substr(0, 2);
    rest = line.substr(2);
  }
  std::string trimmed = trim_start(rest);
  // A line that is nothing but a stamp is returned unchanged, so it does not turn into an empty
  // bullet.
  if (starts_with_any_stamp(trimmed) && trimmed.size() > 12)
    return std::string(bullet) + trim_start(std::string_view(trimmed).substr(12));
  return std::string(line);
}

}  // namespace tovrin::memory

namespace tovrin::memory {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_ascii_digits(std::string_view s) {
  // all_of is true for an empty range; without the first test "2026--14" would pass as a date in
  // line_numbers.
  return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// The piece without the characters that are not letters or digits at its
// two ends.
std::string trim_non_alphanumeric(std::string_view piece) {
  // The size of the piece stands for "nothing found yet", as no character can start there.
  // "(£45.50)," becomes "45.50": punctuation between the first and last letter or digit stays.
  std::size_t first = piece.size(), last = 0;
  for_each_char(piece, [&](UChar32 c, std::size_t a, std::size_t b) {
    if (!is_alphanumeric(c)) return;
    if (first == piece.size()) first = a;
    last = b;
  });
  if (first == piece.size()) return {};
  return std::string(piece.substr(first, last - first));
}

}  // namespace

std::vector<std::string> line_numbers(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& raw : runs(memory_line_body(line), [](UChar32 c) { return !is_space(c); })) {
    std::string piece = trim_non_alphanumeric(raw);
    std::vector<std::string_view> parts;
    std::string_view rest = piece;
    for (;;) {
      auto dash = rest.find('-');
      parts.push_back(rest.substr(0, dash));
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
    // Of a full date only the year is kept, so "2026-03-14" gives "2026". "12-34-56" does not
    // start with four digits and goes on to the digits below as "123456".
    if (parts.size() == 3 && parts[0].size() == 4 && all_ascii_digits(parts[0]) && all_ascii_digits(parts[1]) &&
        all_ascii_digits(parts[2])) {
      out.emplace_back(parts[0]);
      continue;
    }
    std::string digits;
    for (char c : piece)
      if (is_ascii_digit(c)) digits += c;
    // Separators and letters are ignored, so "1,200" and "1200" both give "1200" and "45.50" gives
    // "4550". A lone digit, as in "7pm", is not reported.
    if (digits.size() >= 2) out.push_back(std::move(digits));
  }
  return out;
}

}  // namespace tovrin::memory
