// Reading dates out of household text: the written forms the worked
// answers know, in the order they are tried at each position.
#include <algorithm>
#include <array>
#include <cstdint>

#include "answers/answers.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"

namespace tovrin::answers {

using namespace detail;

namespace {

constexpr std::array<std::string_view, 12> month_names = {"january", "february", "march",     "april",
                                                          "may",     "june",     "july",      "august",
                                                          "september", "october", "november", "december"};

bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned month_length(std::int64_t year, unsigned month) {
  static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : lengths[month - 1];
}

// The day number of a date that passes the check, else nothing. A year
// before year 0 is no date here, as its text would not read as one.
std::optional<std::int64_t> checked_day(std::int64_t year, std::uint64_t month, std::uint64_t day) {
  if (month < 1 || month > 12 || day < 1 || day > month_length(year, static_cast<unsigned>(month))) return std::nullopt;
  if (year < 0) return std::nullopt;
  return calendar::day_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

struct Digits {
  std::size_t count = 0;
  std::uint64_t value = 0;
};

Digits read_digits(std::string_view s, std::size_t q, std::size_t most) {
  Digits d;
  while (d.count < most && q + d.count < s.size() && is_digit(s[q + d.count])) {
    d.value = d.value * 10 + static_cast<std::uint64_t>(s[q + d.count] - '0');
    ++d.count;
  }
  return d;
}

struct MonthWord {
  unsigned month = 0;
  std::size_t end = 0;  // past the word and a "." right after it
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// For each first letter of a month name, the second letters that follow it
// in one, a bit for each of a..z.
constexpr std::array<std::uint32_t, 256> month_seconds = [] {
  std::array<std::uint32_t, 256> seconds{};
  for (std::string_view name : month_names) seconds[static_cast<unsigned char>(name[0])] |= 1u << (name[1] - 'a');
  return seconds;
}();

// With `fold` the text is read as if lower-cased (upper-case ASCII letters
// compare as lower-case ones), which spares plain ASCII texts a lowered copy.
std::optional<MonthWord> month_word(std::string_view s, std::size_t q, bool fold) {
  if (q >= s.size() || !is_ascii_letter(s[q])) return std::nullopt;
  if (q > 0 && is_ascii_letter(s[q - 1])) return std::nullopt;
  // Only a word of three letters or more that starts as a month name does
  // can be one.
  if (q + 2 >= s.size()) return std::nullopt;
  const char first = fold ? ascii_lower(s[q]) : s[q], second = fold ? ascii_lower(s[q + 1]) : s[q + 1];
  if (second < 'a' || second > 'z' || !((month_seconds[static_cast<unsigned char>(first)] >> (second - 'a')) & 1))
    return std::nullopt;
  std::size_t e = q;
  while (e < s.size() && is_ascii_letter(s[e])) ++e;
  if (e - q < 3 || e - q > 9) return std::nullopt;
  char folded[9];
  for (std::size_t i = 0; i < e - q; ++i) folded[i] = fold ? ascii_lower(s[q + i]) : s[q + i];
  std::string_view word(folded, e - q);
  for (unsigned m = 0; m < 12; ++m) {
    if (month_names[m][0] == word[0] && month_names[m].starts_with(word)) {
      if (e < s.size() && s[e] == '.') ++e;
      return MonthWord{m + 1, e};
    }
  }
  return std::nullopt;
}

std::size_t skip_suffix(std::string_view s, std::size_t q, bool fold) {
  if (q + 2 > s.size()) return q;
  char a = fold ? ascii_lower(s[q]) : s[q], b = fold ? ascii_lower(s[q + 1]) : s[q + 1];
  bool suffix = (a == 's' && b == 't') || (a == 'n' && b == 'd') || (a == 'r' && b == 'd') || (a == 't' && b == 'h');
  return suffix ? q + 2 : q;
}

std::size_t skip_spaces(std::string_view s, std::size_t q) {
  while (q < s.size() && s[q] == ' ') ++q;
  return q;
}

std::size_t skip_commas_spaces(std::string_view s, std::size_t q) {
  while (q < s.size() && (s[q] == ' ' || s[q] == ',')) ++q;
  return q;
}

bool digit_at(std::string_view s, std::size_t q) { return q < s.size() && is_digit(s[q]); }

struct Finder {
  std::string_view s;         // the searched text
  std::string_view original;  // the caller's text
  bool fold;                  // `s` is plain ASCII, read as if lower-cased
  bool allow_month_day;
  std::int64_t today;
  bool prefer_past;

  std::optional<FoundDate> found(std::size_t p, std::size_t end, std::optional<std::int64_t> day) const {
    if (!day) return std::nullopt;
    return FoundDate{p, end, *day};
  }

  std::optional<std::int64_t> complete(unsigned month, std::uint64_t day) const {
    std::optional<std::int64_t> best;
    const calendar::YearMonthDay now = calendar::civil_from_day(today);
    for (std::int64_t year : {now.year - 1, now.year, now.year + 1}) {
      auto candidate = checked_day(year, month, day);
      if (!candidate) continue;
      if (prefer_past) {
        if (*candidate <= today) best = candidate;
      } else {
        auto distance = [&](std::int64_t d) { return d > today ? d - today : today - d; };
        if (!best || distance(*candidate) < distance(*best)) best = candidate;
      }
    }
    return best;
  }

  std::optional<FoundDate> numbers(std::size_t p) const {
    Digits first = read_digits(s, p, 4);
    std::size_t after = p + first.count;
    char c = after < s.size() ? s[after] : '\0';
    if (first.count == 4 && (c == '-' || c == '/')) {
      Digits month = read_digits(s, after + 1, 2);
      if (month.count == 0) return std::nullopt;
      std::size_t month_end = after + 1 + month.count;
      char next = month_end < s.size() ? s[month_end] : '\0';
      if (month.count == 2 && (month_end >= s.size() || (next != c && !is_digit(next)))) {
        for (std::uint64_t day : {31, 30, 29, 28})
          if (auto d = checked_day(static_cast<std::int64_t>(first.value), month.value, day))
            return FoundDate{p, month_end, *d};
        return std::nullopt;
      }
      if (month_end >= s.size() || next != c) return std::nullopt;
      Digits day = read_digits(s, month_end + 1, 2);
      std::size_t day_end = month_end + 1 + day.count;
      if (day.count == 0 || digit_at(s, day_end)) return std::nullopt;
      return found(p, day_end, checked_day(static_cast<std::int64_t>(first.value), month.value, day.value));
    }
    if (first.count >= 3) return std::nullopt;

    // Numeric day and month with a four-digit year, the order settled by the values.
    if (c == '/' || c == '.') {
      Digits second = read_digits(s, after + 1, 2);
      std::size_t second_end = after + 1 + second.count;
      if (second.count > 0 && second_end < s.size() && s[second_end] == c) {
        Digits year = read_digits(s, second_end + 1, 4);
        std::size_t year_end = second_end + 1 + year.count;
        if (year.count == 4 && !digit_at(s, year_end)) {
          std::uint64_t a = first.value, b = second.value;
          std::optional<std::pair<std::uint64_t, std::uint64_t>> month_day;
          if (a >= 13 && b <= 12) month_day = std::pair{b, a};
          else if (a == b || (a <= 12 && b >= 13)) month_day = std::pair{a, b};
          if (month_day) {
            if (auto d = checked_day(static_cast<std::int64_t>(year.value), month_day->first, month_day->second))
              return FoundDate{p, year_end, *d};
          }
        }
      }
    }

    // Day and month word run together or joined by hyphens.
    {
      std::size_t q = after + (c == '-' ? 1 : 0);
      if (auto word = month_word(s, q, fold)) {
        std::size_t r = word->end;
        bool ok = true;
        if (c == '-') {
          if (r < s.size() && s[r] == '-') ++r;
          else ok = false;
        }
        if (ok) {
          Digits year = read_digits(s, r, 4);
          std::size_t year_end = r + year.count;
          bool year_ok = year.count == 4 || year.count == 2;
          bool clear_after = year_end >= s.size() || (!is_digit(s[year_end]) && !is_ascii_letter(s[year_end]));
          if (year_ok && clear_after) {
            std::int64_t y = static_cast<std::int64_t>(year.count == 4 ? year.value : 2000 + year.value);
            if (auto d = checked_day(y, word->month, first.value)) return FoundDate{p, year_end, *d};
          }
        }
      }
    }

    // Day, suffix, spaces, month word and a four-digit year.
    std::size_t q = skip_suffix(s, after, fold);
    if (q < s.size() && s[q] == ' ') {
      q = skip_spaces(s, q);
      if (auto word = month_word(s, q, fold)) {
        std::size_t r = skip_commas_spaces(s, word->end);
        Digits year = read_digits(s, r, 4);
        if (year.count == 4 && !digit_at(s, r + 4))
          return found(p, r + 4, checked_day(static_cast<std::int64_t>(year.value), word->month, first.value));
      }
    }
    return std::nullopt;
  }

  std::optional<FoundDate> month_first(std::size_t p) const {
    auto word = month_word(s, p, fold);
    if (!word) return std::nullopt;
    std::size_t q = word->end;
    if (q >= s.size() || s[q] != ' ') return std::nullopt;
    q = skip_spaces(s, q);
    Digits day = read_digits(s, q, 2);
    std::size_t day_end = q + day.count;
    if (day.count == 0 || digit_at(s, day_end)) return std::nullopt;
    std::size_t suffix_end = skip_suffix(s, day_end, fold);
    std::size_t r = skip_commas_spaces(s, suffix_end);
    Digits year = read_digits(s, r, 4);
    if (year.count == 4 && !digit_at(s, r + 4))
      return found(p, r + 4, checked_day(static_cast<std::int64_t>(year.value), word->month, day.value));
    if (!allow_month_day) return std::nullopt;
    if (word->month == 5 && original[p] != 'M') return std::nullopt;
    return found(p, suffix_end, complete(word->month, day.value));
  }
};

}  // namespace

std::optional<FoundDate> find_dates(std::string_view text, std::size_t start, bool allow_month_day, std::int64_t today,
                                    bool prefer_past) {
  if (start >= text.size()) return std::nullopt;
  // Plain ASCII is searched as it stands, folded while it is read; other
  // text is lower-cased first, and searched as written when that changes
  // its length.
  bool ascii = text::is_ascii(text);
  std::string lowered = ascii ? std::string() : lower(text);
  Finder f{ascii || lowered.size() != text.size() ? text : std::string_view(lowered),
           text,
           ascii,
           allow_month_day,
           today,
           prefer_past};
  const std::string_view s = f.s;
  for (std::size_t p = start; p < s.size(); ++p) {
    unsigned char b = static_cast<unsigned char>(s[p]);
    if ((b & 0xC0) == 0x80) continue;
    std::optional<FoundDate> date;
    if (is_digit(b) && (p == 0 || !is_digit(s[p - 1]))) date = f.numbers(p);
    else if (is_ascii_letter(b)) {
      date = f.month_first(p);
      // A month word starts no later than the first letter of a run of
      // letters, so the rest of the run is passed over.
      if (!date)
        while (p + 1 < s.size() && is_ascii_letter(static_cast<unsigned char>(s[p + 1]))) ++p;
    }
    if (date) return date;
  }
  return std::nullopt;
}

}  // namespace tovrin::answers
