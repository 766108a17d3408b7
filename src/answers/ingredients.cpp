// Ingredient matching: whether an ingredient name is a given grocery, not
// fooled by word fragments (tea in teaspoon), two-word groceries (coconut
// milk is not milk) or the words a recipe line dresses an ingredient in.
#include <algorithm>
#include <array>

#include "answers/answers.h"
#include "answers/recipes.h"
#include "answers/text_util.h"

namespace tovrin::answers {

using detail::is_ascii_letter;
using detail::is_digit;
using detail::lower;
using detail::trim_end;
using detail::white_words;

namespace {

// Entries are lower case and matched against text whose words were made singular. The first entry
// found wins, so "soy sauce and fish sauce" gives "soy sauce". Adding a grocery means raising the
// array size with it; a size larger than the list would leave empty names at the end.
constexpr std::array<std::string_view, 44> kCompounds = {
    "sweet potato",   "bell pepper",    "green bean",    "bay leaf",      "curry powder",  "curry paste",
    "chili flakes",   "soy sauce",      "fish sauce",    "maple syrup",   "coconut milk",  "tomato paste",
    "spring onion",   "black bean",     "kidney bean",   "white bean",    "peanut butter", "sour cream",
    "coconut cream",  "cream cheese",   "almond milk",   "oat milk",      "soy milk",      "rice milk",
    "tomato sauce",   "sesame oil",     "chicken stock", "beef stock",    "vegetable stock", "chicken broth",
    "beef broth",     "vegetable broth", "brown rice",   "rice noodle",   "rice vinegar",  "green onion",
    "garlic powder",  "onion powder",   "butter bean",   "goat cheese",   "cream of",      "egg noodle",
    "hot sauce",      "apple cider"};

// Words that may stand right before a one-word ingredient without changing what it is. The empty
// string is needed: context_before reduces a word with no ASCII letters, such as "½" or "+", to
// nothing, and that must still pass. A word left out here blocks the match, as "coconut" does
// before "milk".
constexpr std::array<std::string_view, 78> kContext = {
    "",        "a",        "an",      "the",     "of",      "with",     "and",     "or",          "some",
    "g",       "kg",       "ml",      "l",       "cup",     "cups",     "tbsp",    "tsp",         "tin",
    "tins",    "can",      "cans",    "bag",     "bags",    "box",      "boxes",   "head",        "block",
    "blocks",  "clove",    "cloves",  "large",   "medium",  "small",    "fresh",   "ripe",        "frozen",
    "red",     "yellow",   "white",   "whole",   "raw",     "cooked",   "dried",   "chopped",     "sliced",
    "diced",   "minced",   "grated",  "bunch",   "bunches", "stalk",    "stalks",  "sprig",       "sprigs",
    "slice",   "slices",   "loaf",    "loaves",  "lb",      "lbs",      "oz",      "jar",         "jars",
    "pack",    "packet",   "packets", "tablespoon", "tablespoons", "teaspoon", "teaspoons", "handful", "pinch",
    "dozen",   "tub",      "carton",  "bottle",  "canned",  "tinned"};

bool not_letter_at(std::string_view t, std::size_t i) {
  return i >= t.size() || !is_ascii_letter(static_cast<unsigned char>(t[i]));
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether the text before an occurrence allows a one-word ingredient there.
bool context_before(std::string_view text, std::size_t at) {
  // Expects lower-case text, because the word found is compared with kContext as it stands.
  // Nothing before the occurrence counts as allowed.
  std::string_view before = trim_end(text.substr(0, at));
  if (before.empty()) return true;
  char last = before.back();
  if (is_digit(static_cast<unsigned char>(last))) return true;
  if (last == '#' || last == '(' || last == ',' || last == '-' || last == '/' || last == ':') return true;
  // Walks back to the start of the last word, so for "a tin of chopped tomatoes" only "chopped" is
  // tested, not the words before it.
  std::size_t start = before.size();
  while (start > 0) {
    char c = before[start - 1];
    if (is_white(c) || c == '#' || c == '(' || c == '-') break;
    --start;
  }
  // Dropping everything but letters lets a quantity written against its unit pass: "400g" becomes
  // "g", which is in the list.
  std::string word;
  for (char c : before.substr(start))
    if (is_ascii_letter(static_cast<unsigned char>(c))) word += c;
  return std::find(kContext.begin(), kContext.end(), word) != kContext.end();
}

std::vector<std::string> lowered_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view w : white_words(lower(text))) words.emplace_back(w);
  return words;
}

}  // namespace

// Gives the table's own spelling of the two-word grocery in the text, or nothing. Joining the
// singular words with single spaces lets plurals and uneven spacing match the same entry, and
// gives ingredient_is two values it can compare directly.
std::optional<std::string> compound_name(std::string_view text) {
  std::string joined;
  for (const std::string& w : singular_words(lower(text))) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  for (std::string_view compound : kCompounds)
    if (contains_word(joined, compound)) return std::string(compound);
  return std::nullopt;
}

// Lists only the plurals that change the end of the word, such as "berry" to "berries" or "bay
// leaf" to "bay leaves". Plain "s" and "es" endings are left to find_ingredient_word, which
// accepts them after any form. The unchanged phrase always comes first.
std::vector<std::string> word_forms(std::string_view phrase) {
  std::vector<std::string> forms{std::string(phrase)};
  if (phrase.size() > 2 && phrase.ends_with('y')) forms.push_back(std::string(phrase.substr(0, phrase.size() - 1)) + "ies");
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kLeaves = {
      {{"leaf", "leaves"}, {"loaf", "loaves"}, {"half", "halves"}}};
  for (auto [one, many] : kLeaves)
    if (phrase.ends_with(one)) forms.push_back(std::string(phrase.substr(0, phrase.size() - one.size())) + std::string(many));
  return forms;
}

// Looks for the phrase as a whole word, with an optional "s" or "es" after it. "tea" fails in
// "teaspoon" because the "s" is followed by another letter, and in "steam" because a letter stands
// before it. With strict set, the word before must also pass context_before. Both strings must
// already be lower case.
bool find_ingredient_word(std::string_view text, std::string_view phrase, bool strict) {
  if (phrase.empty()) return false;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find(phrase, from);
    if (at == std::string_view::npos) return false;
    std::size_t end = at + phrase.size();
    bool left = at == 0 || !is_ascii_letter(static_cast<unsigned char>(text[at - 1]));
    bool right = not_letter_at(text, end) || (text[end] == 's' && not_letter_at(text, end + 1)) ||
                 (text.substr(end, 2) == "es" && not_letter_at(text, end + 2));
    if (left && right && (!strict || context_before(text, at))) return true;
    // A refused occurrence must not hide a later one: in "coconut milk, milk" the first "milk"
    // fails under strict and the second, after a comma, passes.
    from = at + 1;
  }
}

// Tries the whole name first, then for longer names the last word alone, so "cherry tomatoes" is
// found in "2 tomatoes". Only the last word is made singular.
bool mentions_ingredient(std::string_view text, std::string_view name) {
  std::vector<std::string> words = lowered_words(name);
  if (words.empty()) return false;
  std::string lowered = lower(text);
  std::string head = singular(words.back());
  std::string phrase;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) phrase += words[i] + ' ';
  phrase += head;
  // A name of several words is specific enough without the context check; a single word is not.
  for (const std::string& form : word_forms(phrase))
    if (find_ingredient_word(lowered, form, words.size() == 1)) return true;
  // The last word on its own has lost its qualifier, so it is held to the strict check like any
  // one-word name.
  if (words.size() >= 2) {
    for (const std::string& form : word_forms(head))
      if (find_ingredient_word(lowered, form, true)) return true;
  }
  return false;
}

// The compound names must be equal, or both absent. "coconut milk" against "milk" stops here,
// since one side has a compound and the other none. The candidate is searched for in the name, so
// swapping the arguments can change the answer.
bool ingredient_is(std::string_view name, std::string_view candidate) {
  return compound_name(name) == compound_name(candidate) && mentions_ingredient(name, candidate);
}

// No value means no match. Pairs compare their first part first, so an item named in full outranks
// a partial one whatever its length, and word count settles the rest: for "red onion", the item
// "red onion" scores (true, 2) and "onion" (true, 1).
std::optional<std::pair<bool, std::size_t>> pantry_match_score(std::string_view ingredient, std::string_view item_name) {
  if (!ingredient_is(ingredient, item_name)) return std::nullopt;
  std::string lowered_ingredient = lower(ingredient);
  std::string lowered_item = lower(item_name);
  bool in_full = lowered_ingredient.find(lowered_item) != std::string::npos ||
                 lowered_ingredient.find(singular(lowered_item)) != std::string::npos;
  return std::pair{in_full, white_words(item_name).size()};
}

}  // namespace tovrin::answers
