// Food dates and stock words in the household's lists: the expiry dates of a
// file's items with how soon each falls, the stock status a piece of text
// states, and the items of a pantry list with their status. Pure functions
// of the texts and the day number they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::answers {

// The phrases that introduce a food date, in the order they are tried.
extern const std::vector<std::string_view> FOOD_DATE_PHRASES;

// Byte offsets of the food-date phrase in a lower-cased line that starts
// first (the longer one at the same place), standing as a word of its own:
// no letter or digit before it, no letter after it unless it ends in "." or
// ":". Nothing when the line holds none.
struct PhraseSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const PhraseSpan&) const = default;
};
std::optional<PhraseSpan> find_food_date_phrase(std::string_view lowered);

// The stock a text states: "out", the low-stock clause as written (lower
// case, "running low"), or nothing. The first clause that says either
// decides.
std::optional<std::string> pantry_status(std::string_view text);

// Every item of a file with an expiry date, soonest first, with the date,
// how soon it falls and its group; the listed items without one; and the
// expiries Tovrin could not read, quoted. Nothing when no item carries an
// expiry phrase.
std::optional<std::string> expiry_dates_answer(std::string_view file_name, std::string_view text, std::int64_t today);

// One "- name: ..." line of a pantry list.
struct PantryItem {
  std::string name;    // 1 to 40 bytes
  std::string status;  // "out", a low-stock text, "expires in 3 days", "past its date" or "on hand"
  bool has_date = false;
  std::int64_t days_until = 0;  // only when has_date
  bool operator==(const PantryItem&) const = default;
};

// The bullets of a pantry list in file order; with `with_dates`, each one's
// expiry measured against `today`.
std::vector<PantryItem> pantry_dates_note(std::string_view text, bool with_dates, std::int64_t today);

}  // namespace tovrin::answers
