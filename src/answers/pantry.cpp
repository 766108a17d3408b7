// Expiry dates and stock words of food lists.
#include "answers/pantry.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "answers/answers.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"

namespace tovrin::answers {

using detail::is_ascii_letter;
using detail::is_digit;

// Lower case, since they are searched for in lowered text. Their order has no effect:
// find_food_date_phrase picks the earliest match and, at the same place, the longest.
const std::vector<std::string_view> FOOD_DATE_PHRASES = {
    "best before", "best-before",     "best by",    "use by", "use-by",      "use before", "sell by", "sell-by",
    "expires on",  "expiration date", "expiration", "expires", "expired",    "expire",     "expiry date",
    "expiry",      "expiring",        "exp.",       "exp:",    "exp",        "good until", "good till", "bb",
};

namespace {

// Decodes the whole UTF-8 character that starts at the given byte. The position must lie inside
// the text. Malformed bytes give a negative value, which callers must expect.
UChar32 char_after(std::string_view s, std::size_t at) {
  UChar32 c;
  std::int32_t pos = static_cast<std::int32_t>(at);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, static_cast<std::int32_t>(s.size()), c);
  return c;
}

// The same for the character that ends just before the given byte; the position must be greater
// than zero.
UChar32 char_before(std::string_view s, std::size_t at) {
  UChar32 c;
  std::int32_t pos = static_cast<std::int32_t>(at);
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, pos, c);
  return c;
}

// The sign check comes first because malformed bytes decode to a negative value.
bool letter_or_digit(UChar32 c) { return c >= 0 && (u_isalpha(c) || u_isdigit(c)); }

bool has_letter_or_digit(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c;
    std::int32_t pos = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, static_cast<std::int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    if (letter_or_digit(c)) return true;
  }
  return false;
}

// Words that a "." after them does not end a sentence.
bool keeps_sentence(std::string_view word) {
  // Without these, the dot in "5 jan. 2025" would end the clause before the year was reached.
  static const std::string_view words[] = {"jan", "feb", "mar", "apr",  "jun", "jul", "aug",
                                           "sep", "sept", "oct", "nov", "dec", "exp"};
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// Out-of-stock and low-stock wording of one prepared clause.
bool has_phrase(std::string_view padded, std::string_view phrase) {
  // The spaces on both sides make this a whole-word test. It relies on the padded clause having
  // single spaces between words and one at each end.
  std::string needle = " " + std::string(phrase) + " ";
  return padded.find(needle) != std::string_view::npos;
}

// Returns "out", the clause's own wording when stock is low, or nothing. The clause must be lower
// case and stripped of closing punctuation, as pantry_status does, because some words are compared
// with the whole of it.
std::optional<std::string> clause_status(const std::string& clause) {
  auto words = detail::white_words(clause);
  std::string padded = " ";
  for (auto w : words) {
    padded += w;
    padded += ' ';
  }
  // These count only as the entire clause, since words such as "0" or "empty" mean something else
  // inside a longer one.
  static const std::string_view out_exact[] = {"0", "out", "none", "zero", "gone", "empty", "used up", "finished"};
  static const std::string_view out_phrases[] = {"none left", "all gone", "used up", "ran out", "run out",
                                                 "out of stock", "sold out", "0 left", "none in the house"};
  static const std::string_view nearly[] = {"running out", "nearly out", "almost out"};
  static const std::string_view low_phrases[] = {"running out", "nearly out", "almost out", "almost gone",
                                                 "nearly gone", "not much left", "a little left", "last one"};
  // After "low" these words describe the food, not the stock: "low fat" is no status, while
  // "running low" is.
  static const std::string_view low_not_stock[] = {"gi",  "fat",   "salt",   "carb",    "carbs",
                                                   "sugar", "sodium", "calorie", "lactose"};
  bool out = std::find(std::begin(out_exact), std::end(out_exact), clause) != std::end(out_exact) ||
             clause.starts_with("out ") ||
             std::any_of(std::begin(out_phrases), std::end(out_phrases),
                         [&](std::string_view p) { return has_phrase(padded, p); });
  // "almost out of stock" holds "out of stock" too, so the nearly-out wording has to cancel "out"
  // and let the clause be judged as low.
  if (out && std::none_of(std::begin(nearly), std::end(nearly),
                          [&](std::string_view p) { return has_phrase(padded, p); }))
    return std::string("out");
  bool low = false;
  for (std::size_t i = 0; i < words.size() && !low; ++i) {
    if (words[i] == "low-stock") low = true;
    if (words[i] != "low") continue;
    if (i + 1 == words.size() ||
        std::find(std::begin(low_not_stock), std::end(low_not_stock), words[i + 1]) == std::end(low_not_stock))
      low = true;
  }
  if (!low)
    low = std::any_of(std::begin(low_phrases), std::end(low_phrases),
                      [&](std::string_view p) { return has_phrase(padded, p); });
  if (low) return clause;
  return std::nullopt;
}

// Skips leading spaces, dashes and asterisks and cuts at the first of the given stop characters,
// so "- Milk: use by Friday" gives "Milk". With no stop character the rest of the line is the
// name.
std::string name_before_colon(std::string_view line, std::string_view stops) {
  auto t = detail::trim(line);
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '*' || t[i] == '-')) ++i;
  t = t.substr(i);
  auto cut = t.find_first_of(stops);
  if (cut != std::string_view::npos) t = t.substr(0, cut);
  return std::string(detail::trim(t));
}

// Where the date clause after a phrase ends in the lower-cased line.
std::size_t clause_end(std::string_view lowered, std::size_t from) {
  std::size_t end = lowered.size();
  // The nearest of these marks sets the outer limit; a sentence end before it can shorten the
  // clause further.
  for (std::string_view stop : {std::string_view("how we know"), std::string_view(";"), std::string_view("|")}) {
    auto at = lowered.find(stop, from);
    if (at != std::string_view::npos) end = std::min(end, at);
  }
  for (std::size_t i = from; i < end; ++i) {
    if (lowered[i] != '.') continue;
    // A dot ends the sentence only before white space or the end of the line, so the dots in
    // "05.01.2025" do not cut the date apart.
    bool closes = i + 1 == lowered.size() || u_isUWhiteSpace(char_after(lowered, i + 1));
    if (!closes) continue;
    std::size_t w = i;
    while (w > 0 && is_ascii_letter(static_cast<unsigned char>(lowered[w - 1]))) --w;
    if (keeps_sentence(lowered.substr(w, i - w))) continue;
    return i;
  }
  return end;
}

// The last day of a month word followed by a four-digit year in the clause.
std::optional<std::int64_t> month_and_year(std::string_view lowered, std::size_t from, std::size_t to) {
  static const std::string_view months[] = {"january", "february", "march",     "april",   "may",      "june",
                                            "july",    "august",   "september", "october", "november", "december"};
  std::size_t i = from;
  while (i < to) {
    auto c = static_cast<unsigned char>(lowered[i]);
    // Starts only at the first letter of a word, so a month's letters in the middle of another
    // word are not picked up.
    if (!is_ascii_letter(c) || (i > 0 && is_ascii_letter(static_cast<unsigned char>(lowered[i - 1])))) {
      ++i;
      continue;
    }
    std::size_t w = i;
    while (w < to && is_ascii_letter(static_cast<unsigned char>(lowered[w]))) ++w;
    std::string_view word = lowered.substr(i, w - i);
    i = w;
    // Three letters are the fewest that tell all the months apart; "ma" could be March or May.
    // Longer beginnings such as "sept" match as well.
    if (word.size() < 3) continue;
    int month = 0;
    for (int m = 0; m < 12; ++m)
      if (months[m].starts_with(word)) month = m + 1;
    if (month == 0) continue;
    std::size_t d = w;
    while (d < to && (lowered[d] == ' ' || lowered[d] == ',' || lowered[d] == '.')) ++d;
    std::size_t e = d;
    while (e < to && is_digit(static_cast<unsigned char>(lowered[e]))) ++e;
    // Exactly four digits are required, so in "march 5 2025" the 5 is not taken for a year.
    if (e - d != 4) continue;
    int year = std::stoi(std::string(lowered.substr(d, 4)));
    // Taking the first of the next month less one day gives the right length for every month, leap
    // years included: February 2028 becomes 1 March less one, the 29th. December moves on to
    // January of the next year.
    int next_year = month == 12 ? year + 1 : year;
    int next_month = month == 12 ? 1 : month + 1;
    auto first = calendar::parse_day(fmt::format("{:04}-{:02}-01", next_year, next_month));
    if (first) return *first - 1;
  }
  return std::nullopt;
}

// The day number is for sorting and counting, the text form for the answer.
struct DatedEntry {
  std::string name;
  std::int64_t day = 0;
  std::string date;
};

// Keeps the line's own wording from the date phrase on, so the answer can quote it.
struct UnreadableEntry {
  std::string name;
  std::string quoted;
};

bool is_bullet(std::string_view line) {
  auto t = detail::trim_start(line);
  return t.starts_with("- ") || t.starts_with("* ");
}

}  // namespace

// Returns the byte range of the earliest date phrase standing as its own word, or nothing. Expects
// lowered text.
std::optional<PhraseSpan> find_food_date_phrase(std::string_view lowered) {
  std::optional<PhraseSpan> best;
  for (auto phrase : FOOD_DATE_PHRASES) {
    // Phrases that end in a dot or colon already mark their own end, so a letter may follow them
    // directly.
    bool loose_end = phrase.ends_with('.') || phrase.ends_with(':');
    for (auto at = lowered.find(phrase); at != std::string_view::npos; at = lowered.find(phrase, at + 1)) {
      std::size_t end = at + phrase.size();
      if (at > 0 && letter_or_digit(char_before(lowered, at))) continue;
      if (!loose_end && end < lowered.size()) {
        UChar32 next = char_after(lowered, end);
        // A letter after the phrase means a longer word, as "exp" in "expensive". A digit is
        // accepted, so "exp2025" still counts.
        if (next >= 0 && u_isalpha(next)) continue;
      }
      // For the same start the longer phrase wins, so "expiry date" beats "expiry" and the date
      // search begins after the whole of it.
      if (!best || at < best->start || (at == best->start && end > best->end)) best = PhraseSpan{at, end};
      break;
    }
  }
  return best;
}

// Judges the text clause by clause, cutting at brackets, semicolons and commas, and returns the
// first status found: "2 litres, running low" gives "running low".
std::optional<std::string> pantry_status(std::string_view text) {
  std::string lowered = detail::lower(text);
  std::size_t start = 0;
  while (start <= lowered.size()) {
    std::size_t cut = lowered.find_first_of("();,", start);
    std::size_t end = cut == std::string::npos ? lowered.size() : cut;
    // Spaces, "!" and "." are taken off the end next, because clause_status compares some words
    // with the whole clause and "out!" must equal "out".
    std::string clause(detail::trim(std::string_view(lowered).substr(start, end - start)));
    while (!clause.empty() && (clause.back() == ' ' || clause.back() == '!' || clause.back() == '.')) clause.pop_back();
    if (!clause.empty())
      if (auto status = clause_status(clause)) return status;
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return std::nullopt;
}

// Sorts each line's item into dated, unreadable or undated, then writes one section for each group
// that has any. No value is returned when nothing is dated or unreadable, even if undated items
// were found.
std::optional<std::string> expiry_dates_answer(std::string_view file_name, std::string_view text, std::int64_t today) {
  std::vector<DatedEntry> dated;
  std::vector<std::string> undated;
  std::vector<UnreadableEntry> unreadable;
  // Name of the latest top-level bullet, which indented bullets below it may belong to.
  std::optional<std::string> current;

  for (auto line : detail::split_lines(text)) {
    std::string name = name_before_colon(line, ":;");
    auto colon = line.find(':');
    std::string_view stock_text = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    // Items that are out of stock are not reported as lacking a date or as having an unreadable
    // one; a date that can be read is still listed.
    bool out_of_stock = pantry_status(detail::trim(stock_text)) == std::optional<std::string>("out");
    bool bullet = is_bullet(line);
    bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');

    std::string entry_name = name;
    bool listable = false;
    // An indented bullet whose own name is a date phrase, such as "  - best before: ...",
    // describes the item above it, so its date goes under that item's name.
    if (bullet && indented && current && find_food_date_phrase(detail::lower(name))) {
      entry_name = *current;
    } else {
      if (bullet && !indented) current = name;
      // Any line that is not a bullet, a blank one included, ends the nesting, so a later indented
      // bullet cannot attach to an item from before the break.
      if (!bullet) current.reset();
      listable = bullet && !name.empty() && detail::char_count(name) <= 80 && !out_of_stock;
    }

    std::string lowered = detail::lower(line);
    auto phrase = find_food_date_phrase(lowered);
    // Positions found in the lowered line are used on the original one. If lowering changed the
    // byte length they no longer line up, and the line is treated as having no date phrase.
    if (!phrase || lowered.size() != line.size()) {
      if (listable && std::find(undated.begin(), undated.end(), name) == undated.end()) undated.push_back(name);
      continue;
    }

    std::size_t end = clause_end(lowered, phrase->end);
    std::optional<std::int64_t> day;
    // Cutting the line at the clause end keeps a date from a later remark from being taken as the
    // expiry.
    if (auto found = find_dates(line.substr(0, end), phrase->end, true, today, false)) day = found->day;
    if (!day) day = month_and_year(lowered, phrase->end, end);
    // With nothing readable after the phrase, as in "5 Jan 2025 (expiry)", the date must stand
    // before it. The loop keeps the last one found, the nearest to the phrase.
    if (!day && !has_letter_or_digit(line.substr(phrase->end))) {
      std::string_view before = line.substr(0, phrase->start);
      std::size_t at = 0;
      while (auto found = find_dates(before, at, true, today, false)) {
        day = found->day;
        at = found->end;
      }
    }
    if (day) {
      // This does not ask for a bullet, so a dated plain line is listed too.
      if (!entry_name.empty()) dated.push_back({entry_name, *day, day_iso(*day)});
    } else if (listable) {
      bool seen = std::any_of(unreadable.begin(), unreadable.end(), [&](const auto& u) { return u.name == name; });
      if (!seen) unreadable.push_back({name, std::string(detail::trim(line.substr(phrase->start)))});
    }
  }

  if (dated.empty() && unreadable.empty()) return std::nullopt;
  // An item can look undated on its own line and get its date from an indented bullet below it, so
  // names that turn up in either other list are removed.
  std::erase_if(undated, [&](const std::string& n) {
    return std::any_of(dated.begin(), dated.end(), [&](const auto& d) { return d.name == n; }) ||
           std::any_of(unreadable.begin(), unreadable.end(), [&](const auto& u) { return u.name == n; });
  });
  std::stable_sort(dated.begin(), dated.end(), [](const DatedEntry& a, const DatedEntry& b) {
    if (a.day != b.day) return a.day < b.day;
    return a.name < b.name;
  });

  std::string out = fmt::format("Expiry dates in {}, worked out by Tovrin, soonest first:\n", file_name);
  std::vector<std::string> later;
  for (const auto& d : dated) {
    std::int64_t days = d.day - today;
    // Today and the seventh day both count as within 7 days; the eighth is the first that is
    // later.
    std::string_view group = days < 0 ? "past" : days <= 7 ? "within 7 days" : "later";
    // pantry_dates_note takes this line apart again by its ": ", " (" and "), " marks and by the
    // word "past", so a change of wording or order here has to be made there too.
    out += fmt::format("- {}: {} ({}), {}\n", d.name, d.date, days_phrase(days), group);
    if (days > 7) later.push_back(d.name);
  }
  auto join = [](auto first, auto last) {
    std::string s;
    for (auto it = first; it != last; ++it) {
      if (!s.empty()) s += ", ";
      s += *it;
    }
    return s;
  };
  if (!later.empty())
    out += fmt::format(
        "Also dated in {}, later than 7 days (when asked what expires soon, name these on one closing \"Later:\" "
        "line, and never say there are none): {}.\n",
        file_name, join(later.begin(), later.end()));
  if (!undated.empty()) {
    // At most 40 names are written out: 45 undated items give 40 names and "and 5 more".
    std::size_t shown = std::min<std::size_t>(undated.size(), 40);
    std::string more = undated.size() > 40 ? fmt::format(", and {} more", undated.size() - 40) : std::string();
    out += fmt::format("No expiry date recorded in {}: {}{}.\n", file_name,
                       join(undated.begin(), undated.begin() + static_cast<std::ptrdiff_t>(shown)), more);
  }
  if (!unreadable.empty()) {
    std::vector<std::string> quoted;
    for (const auto& u : unreadable) quoted.push_back(fmt::format("{} (\"{}\")", u.name, u.quoted));
    out += fmt::format(
        "An expiry is written in {} but Tovrin could not read its date: {}. Quote it as written; never guess the "
        "date.\n",
        file_name, join(quoted.begin(), quoted.end()));
  }
  return out;
}

// Gives one entry for each "- " bullet with a usable name. Stock wording decides the status first,
// then a date, and "on hand" is the fallback.
std::vector<PantryItem> pantry_dates_note(std::string_view text, bool with_dates, std::int64_t today) {
  std::vector<PantryItem> items;
  for (auto line : detail::split_lines(text)) {
    auto t = detail::trim(line);
    if (!t.starts_with("- ")) continue;
    auto body = t.substr(2);
    auto colon = body.find(':');
    std::string name(detail::trim(body.substr(0, colon)));
    // This limit is in bytes, so a name with accented letters reaches it sooner.
    if (name.empty() || name.size() > 40) continue;
    std::string rest = colon == std::string_view::npos ? std::string() : detail::lower(body.substr(colon + 1));
    PantryItem item{name, {}, false, 0};
    auto status = pantry_status(rest);
    std::optional<std::string> dated_line;
    if (with_dates) {
      // Each line is answered alone, so an item's date must stand on its own line to be found
      // here, and the first item line of the answer is this one's.
      if (auto answer = expiry_dates_answer("list", line, today)) {
        auto lines = detail::split_lines(*answer);
        // The heading comes first. When the date was unreadable, the second line is a sentence and
        // not an item, and no date is set.
        if (lines.size() > 1 && lines[1].starts_with("- ")) {
          dated_line = std::string(lines[1]);
          auto sep = dated_line->find(": ");
          // The date text is the ten characters after the first ": ".
          if (auto day = calendar::parse_day(dated_line->substr(sep + 2, 10))) {
            item.has_date = true;
            item.days_until = *day - today;
          }
        }
      }
    }
    // Stock wording wins over the date in the status, but has_date and days_until stay set beside
    // it.
    if (status) {
      item.status = *status;
    } else if (dated_line) {
      // Searching from the end finds the brackets that the answer added, even when the name holds
      // brackets of its own. The text between them becomes the "expires ..." status, and what
      // follows "), " is the group.
      auto close = dated_line->rfind("), ");
      auto open = dated_line->rfind(" (", close);
      if (dated_line->substr(close + 3) == "past")
        item.status = "past its date";
      else
        item.status = "expires " + dated_line->substr(open + 2, close - open - 2);
    } else {
      item.status = "on hand";
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace tovrin::answers
