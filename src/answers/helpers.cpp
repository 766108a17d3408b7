// The small helpers every worked answer shares: word matching, CSV fields,
// money, dates and day distances, the more-notes and whole-file blocks.
#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "answers/answers.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"

namespace tovrin::answers {

using namespace detail;

// Gives the other answers their common parts: section values, word tests, money, day texts and
// cut-down file blocks. Money is held as whole cents and days as day numbers, and text that cannot
// be read, or a sum that overflows, comes back as an empty optional. For file blocks, a measure
// tells csv_head how many lines of each block to show, and the three measures here show all, none,
// or as many as an allowance covers.
AnswerSection AnswerSection::plain(std::string label, std::string text) {
  AnswerSection s;
  s.form = Form::Plain;
  s.label = std::move(label);
  s.text = std::move(text);
  return s;
}

// `text` stays empty in this form. An empty `cap` sets no limit on the lines, and an empty
// `more_note` leaves shortened lists without a note.
AnswerSection AnswerSection::list(std::string label, std::string header, std::vector<std::string> lines,
                                  std::string footer, std::optional<std::size_t> cap, MoreNote more_note) {
  AnswerSection s;
  s.form = Form::List;
  s.label = std::move(label);
  s.header = std::move(header);
  s.lines = std::move(lines);
  s.footer = std::move(footer);
  s.cap = cap;
  s.more_note = more_note;
  return s;
}

// ------------------------------------------------------------------ words

bool contains_word(std::string_view text, std::string_view word) {
  // An empty word would be found at each position without moving the search on, and the loop might
  // not end.
  if (word.empty()) return false;
  std::string lowered = lower(text);
  std::string_view t = lowered;
  auto not_letter_at = [&](std::size_t i) { return i >= t.size() || !is_ascii_letter(t[i]); };
  std::size_t from = 0;
  while (true) {
    std::size_t at = t.find(word, from);
    if (at == std::string_view::npos) return false;
    std::size_t end = at + word.size();
    bool before_ok = at == 0 || !is_ascii_letter(t[at - 1]);
    bool after_ok = not_letter_at(end) || (t[end] == 's' && not_letter_at(end + 1)) ||
                    (t.substr(end, 2) == "es" && not_letter_at(end + 2));
    if (before_ok && after_ok) return true;
    from = end;
  }
}

// Splits one CSV line into trimmed fields. The line "Nails, 2"" long",12.50 gives two fields,
// Nails, 2" long and 12.50: the comma inside the quotes stays, and the doubled quote becomes one.
std::vector<std::string> quoted_phrases(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.emplace_back(trim(field));
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field has no comma after it, so it is added here. An empty line therefore gives one
  // empty field, and an unclosed quote takes in the rest of the line.
  fields.emplace_back(trim(field));
  return fields;
}

namespace {

// Covers more than decimal digits: letter numbers such as Roman numeral signs and others such as
// one half count as well.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::vector<std::string> alphanumeric_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::int32_t i = 0, n = static_cast<std::int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  while (i < n) {
    std::int32_t at = i;
    UChar32 c;
    // Moves `i` past one code point and sets `c` below zero for bytes that are not valid UTF-8;
    // those end a word like punctuation does.
    U8_NEXT(bytes, i, n, c);
    if (c >= 0 && is_alphanumeric(c)) {
      current.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has no promised content, so it is cleared before the next word.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Expects a question already in lower case, as the common words are compared exactly. "what does
// the water backup endorsement cover" leaves "water" and "backup", in the order asked and with
// repeats kept.
std::vector<std::string> endorsement_name_words(std::string_view lowered_question) {
  static constexpr std::string_view common[] = {
      "what",    "does",     "do",       "my",  "the",   "endorsement", "endorsements", "cover", "covers",
      "include", "includes", "say",      "says", "mean", "on",          "policy",       "and",   "are",
      "for",     "how",      "much",     "which", "with", "that",       "this",         "is"};
  std::vector<std::string> out;
  for (auto& word : alphanumeric_words(lowered_question)) {
    // The length is in bytes.
    if (word.size() < 3) continue;
    if (std::find(std::begin(common), std::end(common), word) != std::end(common)) continue;
    out.push_back(word);
  }
  return out;
}

// ------------------------------------------------------------------ money

std::optional<std::int64_t> skip_money_prefix(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && (t.front() == '$' || t.front() == ' ')) t.remove_prefix(1);
  std::string digits;
  for (char c : t)
    if (c != ',') digits += c;
  std::string_view rest = digits;
  std::size_t point = rest.find('.');
  std::string_view whole = rest.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : rest.substr(point + 1);
  if (whole.empty() || fraction.size() > 2) return std::nullopt;
  auto all_digits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c); }); };
  if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t cents = 0;
  for (char c : whole) {
    // Tested before the multiplication, because signed overflow is undefined; the test at the end
    // does the same for the step to cents.
    if (cents > (max - (c - '0')) / 10) return std::nullopt;
    cents = cents * 10 + (c - '0');
  }
  std::int64_t part = 0;
  // Fills the cents up to two digits, so "5" counts as 50 and no fraction as 0.
  for (std::size_t i = 0; i < 2; ++i) part = part * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (cents > (max - part) / 100) return std::nullopt;
  return cents * 100 + part;
}

namespace {

// Adding one before the negation and again after it lets the lowest 64-bit value through, which
// has no positive counterpart in the signed type.
std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

}  // namespace

// Two decimals and no thousands commas at any size: -123456 gives "-$1234.56".
std::string signed_money_text(std::int64_t cents) {
  std::uint64_t m = magnitude(cents);
  return fmt::format("{}${}.{:02}", cents < 0 ? "-" : "", m / 100, m % 100);
}

// Whole dollars are grouped and have no decimals, so 123450000 gives "$1,234,500". An amount with
// cents is written ungrouped, as 123456 gives "$1234.56".
std::string money_text(std::int64_t cents) {
  std::uint64_t m = magnitude(cents);
  std::string sign = cents < 0 ? "-" : "";
  if (m % 100 != 0) return fmt::format("{}${}.{:02}", sign, m / 100, m % 100);
  return sign + "$" + grouped_number_text(m / 100);
}

std::optional<std::int64_t> add_money(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// True means the payee is to be left out of spending. The words are looked for anywhere in the
// lowered name, not as whole words.
bool not_spending_payee(std::string_view payee) {
  static constexpr std::string_view words[] = {"payroll",  "deposit",         "mortgage",   "loan", "rent",
                                               "transfer", "payment - thank", "e-transfer", "pmt"};
  std::string lowered = lower(payee);
  for (auto w : words)
    if (lowered.find(w) != std::string::npos) return true;
  return false;
}

// ------------------------------------------------------------------ days

CalendarDate format_day(std::int64_t day) {
  auto date = calendar::civil_from_day(day);
  return CalendarDate{date.year, date.month, date.day};
}

// The text is read as a day and written out again, and must come back the same. A date that is not
// in the calendar, such as February 30, gives nothing.
std::optional<std::string> iso_date_text(std::int64_t year, unsigned month, unsigned day) {
  std::string text = fmt::format("{:04}-{:02}-{:02}", year, month, day);
  auto read = calendar::parse_day(text);
  if (!read || calendar::day_text(*read) != text) return std::nullopt;
  return text;
}

// Does no checking: the year must be at most 9999 and the month and day below 100, or the bytes
// are not digits. Year 987 is written "0987".
void append_iso_digits(std::string& out, unsigned year, unsigned month, unsigned day) {
  const char text[10] = {static_cast<char>('0' + year / 1000),    static_cast<char>('0' + year / 100 % 10),
                         static_cast<char>('0' + year / 10 % 10), static_cast<char>('0' + year % 10),
                         '-',
                         static_cast<char>('0' + month / 10),     static_cast<char>('0' + month % 10),
                         '-',
                         static_cast<char>('0' + day / 10),       static_cast<char>('0' + day % 10)};
  out.append(text, sizeof text);
}

std::string day_iso(std::int64_t day) {
  // Years 0 to 9999 written digit by digit, as the calendar writes them.
  auto date = calendar::civil_from_day(day);
  if (date.year < 0 || date.year > 9999) return calendar::day_text(day);
  std::string out;
  append_iso_digits(out, static_cast<unsigned>(date.year), date.month, date.day);
  return out;
}

std::string days_phrase(std::int64_t days) {
  if (days == 0) return "today";
  if (days == 1) return "tomorrow";
  if (days == -1) return "yesterday";
  if (days > 1) return fmt::format("in {} days", days);
  // Reached just for days below -1; magnitude() keeps even the lowest value from overflowing.
  return fmt::format("{} days ago", magnitude(days));
}

// Works on the first code point rather than the first byte, so an accented letter is not split.
// Text that starts with invalid UTF-8 is returned as it is.
std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  if (c < 0) return std::string(text);
  const auto first = static_cast<std::size_t>(i);
  return text::upper(text.substr(0, first)) + std::string(text.substr(first));
}

// Reads a number at the front and also returns the position just after it, counted from the start
// of the text with its leading space: " 1,250 miles" gives 1250 and 6. Commas are skipped wherever
// they fall, one after the last digit included.
std::optional<GroupedNumber> read_grouped_number(std::string_view text) {
  std::size_t start = text.size() - trim_start(text).size();
  std::size_t i = start;
  std::uint64_t value = 0;
  bool any_digit = false;
  bool overflow = false;
  for (; i < text.size() && (is_digit(text[i]) || text[i] == ','); ++i) {
    if (text[i] == ',') continue;
    any_digit = true;
    // On overflow the builtins store a wrapped value, so the flag decides and the number is
    // refused once the scan ends.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(text[i] - '0'), &value))
      overflow = true;
  }
  if (!any_digit || overflow) return std::nullopt;
  return GroupedNumber{value, i};
}

std::string grouped_number_text(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Removes just neighbours that are equal, so the rows must be sorted first.
void dedup_dated_lines(std::vector<DatedLine>& lines) {
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

// ------------------------------------------------------------------ more-notes

std::string more_dates_note(std::size_t n) { return fmt::format("- and {} more dates inside it, not shown here\n", n); }
std::string more_lines_note(std::size_t n) { return fmt::format("- and {} more such lines, not shown here\n", n); }
std::string more_rows_note(std::size_t n) {
  return fmt::format("- and {} more rows, not listed here but counted in the totals below\n", n);
}

// ------------------------------------------------------------------ whole-file blocks

LineCountMeasure size_unknown() {
  return [](std::size_t) { return std::numeric_limits<std::size_t>::max(); };
}

LineCountMeasure size_zero() {
  return [](std::size_t) { return std::size_t{0}; };
}

// Finds for each block how many lines the allowance covers, counting a line's trimmed characters
// and one for its line break. At least three lines are kept if the block has them. With lines of
// 19 characters, an allowance of 100 keeps five, and one of 50 keeps three although they count 60.
LineCountMeasure file_char_count(const std::vector<FileBlock>& blocks, std::size_t allowance) {
  std::vector<std::size_t> counts;
  for (const auto& block : blocks) {
    std::size_t sum = 0, answer = block.lines.size();
    for (std::size_t k = 0; k < block.lines.size(); ++k) {
      sum += char_count(trim(block.lines[k])) + 1;
      if (sum > allowance && k >= 3) {
        answer = k;
        break;
      }
    }
    counts.push_back(answer);
  }
  // The counts are moved into the function, so it stays usable after the blocks are gone. An index
  // past them means no cut.
  return [counts = std::move(counts)](std::size_t index) {
    return index < counts.size() ? counts[index] : std::numeric_limits<std::size_t>::max();
  };
}

// Writes the header, each file's block with a note on how much is shown, and the footer.
std::string csv_head(const BlockList& list, const LineCountMeasure& measure) {
  std::string out = list.header;
  for (std::size_t i = 0; i < list.blocks.size(); ++i) {
    const auto& block = list.blocks[i];
    std::size_t total = block.lines.size();
    std::size_t n = std::min(total, measure(i));
    // A cut made by the measure is named first; the 60-line note is for a block already cut that
    // is shown with all the lines it has.
    std::string note = n < total        ? fmt::format("its first {} of {} lines only; the rest of it is in the file", n, total)
                       : block.cut_at_60 ? std::string("its first 60 lines only; the rest of it is in the file")
                                         : std::string("in full");
    std::string body;
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0) body += '\n';
      body += block.lines[k];
    }
    // The body is trimmed, so blank lines at its ends are counted in the note but not shown.
    out += fmt::format("From {}, {}:\n<file name=\"{}\">\n{}\n</file>\n", block.name, note, block.name, trim(body));
  }
  out += list.footer;
  return out;
}

}  // namespace tovrin::answers
