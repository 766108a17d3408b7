// Names of days and months, the reader's event stamps, and the day words of
// household questions.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

#include "calendar/calendar.h"
#include "core/text.h"

namespace tovrin::calendar {

namespace {

// Monday is 0, and the order must agree with weekday_number, since the indexes are subtracted from
// its results.
constexpr std::string_view lower_weekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                               "friday", "saturday", "sunday"};

// The weekday number of a lower-case weekday name, or of one with a final
// "s" when `plural` allows it.
std::optional<int> weekday_of_word(std::string_view word, bool plural) {
  for (int i = 0; i < 7; ++i) {
    if (word == lower_weekdays[i]) return i;
    // The length test allows exactly one extra letter: "mondays" gives 0, while "mondayish" is no
    // weekday.
    if (plural && word.size() == lower_weekdays[i].size() + 1 && word.starts_with(lower_weekdays[i]) &&
        word.back() == 's')
      return i;
  }
  return std::nullopt;
}

bool alphanumeric(UChar32 c) {
  // ASCII is settled here without asking ICU. Beyond it, letters and the three number categories
  // count, so "½" belongs to a word as a digit does.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Decodes the character at `at` (a byte that is not UTF-8 reads as a
// separator) and moves `at` past it.
UChar32 next_char(std::string_view text, std::size_t& at) {
  // The caller must make sure `at` is inside the text, because U8_NEXT reads a byte without
  // testing for the end. It counts in 32-bit integers, hence the casts, and gives a negative value
  // for malformed bytes.
  auto i = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  at = static_cast<std::size_t>(i);
  return c;
}

// The maximal runs of characters `in_word` accepts.
template <class InWord>
std::vector<std::string> runs(std::string_view text, InWord in_word) {
  std::vector<std::string> words;
  std::size_t at = 0;
  // npos means that no word is open; otherwise this is the byte where the open word began.
  std::size_t start = std::string_view::npos;
  while (at < text.size()) {
    std::size_t here = at;
    UChar32 c = next_char(text, at);
    bool inside = c >= 0 && in_word(c);
    if (inside && start == std::string_view::npos) start = here;
    if (!inside && start != std::string_view::npos) {
      words.emplace_back(text.substr(start, here - start));
      start = std::string_view::npos;
    }
  }
  // A word that reaches the end of the text meets no separator, so it is closed here.
  if (start != std::string_view::npos) words.emplace_back(text.substr(start));
  return words;
}

bool has(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The remainder in C++ takes the sign of the dividend, so 7 is added to bring it into 0 to 6: for
// -3, -3 + 7 = 4.
std::int64_t mod7(std::int64_t n) { return ((n % 7) + 7) % 7; }

// A whole number with an optional sign, fitting 64 bits.
std::optional<std::int64_t> signed_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
  }
  if (!negative && value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  // The negation is done unsigned, so a magnitude of 2^63 becomes INT64_MIN without signed
  // overflow.
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

}  // namespace

std::string_view month_name(unsigned month) {
  static constexpr std::string_view names[] = {"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
  // Months count from 1; a number outside 1 to 12 gives an empty name instead of reading past the
  // table.
  if (month < 1 || month > 12) return {};
  return names[month - 1];
}

// Adding 3 makes day 0 a Thursday in a week that starts with Monday as 0. Day -4 gives mod7(-1) =
// 6, a Sunday.
int weekday_number(std::int64_t day) { return static_cast<int>(mod7(day + 3)); }

std::string day_label(std::int64_t day) {
  YearMonthDay ymd = civil_from_day(day);
  return fmt::format("{}, {} {}", weekday_name(day), month_name(ymd.month), ymd.day);
}

// Turns a stamp into its day and the minutes after that day's midnight: "2024-05-06T09:30:00"
// gives 9 * 60 + 30 = 570. What follows the two minute characters is not looked at, so seconds or
// a zone change nothing.
std::optional<EventStamp> parse_event_stamp(std::string_view text) {
  std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto day = parse_day(text.substr(0, t));
  if (!day) return std::nullopt;
  std::string_view rest = text.substr(t + 1);
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = signed_number(rest.substr(0, colon));
  if (!hour) return std::nullopt;
  std::string_view two = rest.substr(colon + 1);
  if (two.size() < 2) return std::nullopt;
  two = two.substr(0, 2);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::int64_t minute;
  if (digit(two[0]) && digit(two[1])) {
    minute = (two[0] - '0') * 10 + (two[1] - '0');
  } else if ((two[0] == '+' || two[0] == '-') && digit(two[1])) {
    // A sign with one digit is also taken as the minutes: "12:-5" gives 720 - 5 = 715.
    minute = two[0] == '-' ? -(two[1] - '0') : two[1] - '0';
  } else {
    return std::nullopt;
  }
  std::int64_t minutes;
  // The hour may be any 64-bit number, so both steps are checked for overflow.
  if (__builtin_mul_overflow(*hour, 60, &minutes) || __builtin_add_overflow(minutes, minute, &minutes))
    return std::nullopt;
  return EventStamp{*day, minutes};
}

std::string normalise_question(std::string_view text) {
  std::string lowered = text::lower(text);
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    // The curly apostrophe is three bytes in UTF-8; two are skipped here and the third by the
    // loop's own step. A question typed with either apostrophe then reads alike.
    if (lowered.compare(i, 3, "\u2019") == 0) {
      out += '\'';
      i += 2;
    } else {
      out += lowered[i];
    }
  }
  return out;
}

std::vector<std::string> alphanumeric_words(std::string_view text) { return runs(text, alphanumeric); }

std::vector<std::string> hyphen_words(std::string_view text) {
  return runs(text, [](UChar32 c) { return c == '-' || alphanumeric(c); });
}

// Meant to be called repeatedly with the same `at`, which is left just past the word returned. The
// word is a view into the text, which must outlive it, and an apostrophe counts as part of it.
std::optional<std::string_view> next_word(std::string_view text, std::size_t& at) {
  auto in_word = [](UChar32 c) { return c == '\'' || alphanumeric(c); };
  while (at < text.size()) {
    std::size_t here = at;
    UChar32 c = next_char(text, at);
    if (c < 0 || !in_word(c)) continue;
    std::size_t end = at;
    while (end < text.size()) {
      std::size_t next = end;
      UChar32 d = next_char(text, next);
      if (d < 0 || !in_word(d)) break;
      end = next;
    }
    at = end;
    return text.substr(here, end - here);
  }
  return std::nullopt;
}

std::vector<std::string_view> space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // The loop runs one step past the last character so that a final word is closed too.
  // Neighbouring commas and spaces yield no empty words.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ' ') {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Gives days as offsets from today, sorted and without repeats. If today's date cannot be read,
// weekdays cannot be placed, and the answer is the seven days from today on.
std::vector<std::int64_t> day_offsets_from_words(std::string_view question, std::string_view today) {
  auto day = parse_day(today);
  if (!day) return {0, 1, 2, 3, 4, 5, 6};
  std::string text = normalise_question(question);
  std::vector<std::string> words = alphanumeric_words(text);
  const std::int64_t wd = weekday_number(*day);
  auto contains = [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; };

  // "next week" is also the start of "next weekend", so that phrase is ruled out first. The days
  // are the coming Monday to Sunday: on a Wednesday (2) they are 5 to 11. Other day words in the
  // question are then not considered.
  if (contains("next week") && !contains("next weekend")) {
    std::vector<std::int64_t> week;
    for (std::int64_t i = 7; i <= 13; ++i) week.push_back(i - wd);
    return week;
  }
  std::vector<std::int64_t> out;
  if (has(words, "today") || has(words, "tonight") || contains("this morning") || contains("this afternoon") ||
      contains("this evening"))
    out.push_back(0);
  // The longer phrase contains the word "tomorrow", so testing it first keeps offset 1 out.
  if (contains("day after tomorrow"))
    out.push_back(2);
  else if (has(words, "tomorrow"))
    out.push_back(1);
  if (has(words, "yesterday")) out.push_back(-1);
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto named = weekday_of_word(words[i], true);
    if (!named) continue;
    // On a Wednesday (2), "monday" gives mod7(0 - 2) = 5. Today's own name gives 0, or 7 right
    // after "next"; for another weekday "next" changes nothing, so "next friday" is 2.
    std::int64_t g = mod7(*named - wd);
    if (g == 0 && i > 0 && words[i - 1] == "next") g = 7;
    out.push_back(g);
  }
  if (has(words, "weekend") || has(words, "weekends")) {
    // On a Sunday only today is left of the weekend. Otherwise Saturday and the day after are
    // added: 3 and 4 on a Wednesday, 0 and 1 on a Saturday.
    if (wd == 6) {
      out.push_back(0);
    } else {
      std::int64_t saturday = mod7(5 - wd);
      out.push_back(saturday);
      out.push_back(saturday + 1);
    }
  }
  if (out.empty() || has(words, "week"))
    for (std::int64_t i = 0; i <= 6; ++i) out.push_back(i);
  // std::unique removes only neighbouring repeats, so the sort must come first. Repeats arise
  // when, say, "today" and "week" both add 0.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The words must form the whole phrase, as in "on friday" or "this friday"; one word too many, a
// plural or an empty list gives no offset. Today's own weekday gives 0.
std::optional<std::int64_t> day_phrase_offset(std::int64_t today, const std::vector<std::string>& words) {
  std::size_t at = 0;
  if (at < words.size() && words[at] == "on") ++at;
  std::size_t left = words.size() - at;
  if (left == 1 && words[at] == "today") return 0;
  if (left == 1 && words[at] == "tomorrow") return 1;
  // "this" is dropped only after the tests for "today" and "tomorrow", so "this tomorrow" is not
  // accepted.
  if (left == 2 && words[at] == "this") ++at, --left;
  if (left != 1) return std::nullopt;
  auto named = weekday_of_word(words[at], false);
  if (!named) return std::nullopt;
  return mod7(*named - weekday_number(today));
}

}  // namespace tovrin::calendar
