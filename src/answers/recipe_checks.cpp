// Recipe checks over a drafted recipe block: ingredients the steps use but
// the list forgot, closeness to the household's own recipes, whether the
// draft holds together, and the shopping list worked out from the pantry.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "answers/recipes.h"
#include "answers/text_util.h"

namespace tovrin::answers {

using detail::lower;
using detail::split_lines;
using detail::trim;
using detail::trim_start;
using detail::white_words;

namespace {

// Lower-case singular names, looked up in lower-cased text. The size must match the list: too
// small does not compile, and too large pads the array with empty words. Some entries contain
// others, as "coconut milk" contains "milk", and check_recipe_draft sorts that out.
constexpr std::array<std::string_view, 119> kIngredientWords = {
    "onion",      "shallot",     "garlic",       "ginger",      "carrot",       "celery",      "potato",
    "sweet potato", "tomato",    "bell pepper",  "chili",       "zucchini",     "courgette",   "eggplant",
    "aubergine",  "mushroom",    "spinach",      "kale",        "lettuce",      "cabbage",     "broccoli",
    "cauliflower", "pea",        "green bean",   "lentil",      "chickpea",     "corn",        "cucumber",
    "avocado",    "lemon",       "lime",         "orange",      "apple",        "banana",      "parsley",
    "cilantro",   "coriander",   "basil",        "thyme",       "rosemary",     "oregano",     "dill",
    "mint",       "chive",       "sage",         "bay leaf",    "paprika",      "cumin",       "turmeric",
    "curry powder", "curry paste", "chili flakes", "cinnamon",  "nutmeg",       "stock",       "broth",
    "bouillon",   "wine",        "vinegar",      "soy sauce",   "fish sauce",   "honey",       "maple syrup",
    "sugar",      "flour",       "cornstarch",   "breadcrumb",  "bread",        "tortilla",    "pita",
    "rice",       "quinoa",      "couscous",     "pasta",       "noodle",       "oat",         "butter",
    "cream",      "milk",        "yogurt",       "cheddar",     "parmesan",     "feta",        "mozzarella",
    "egg",        "chicken",     "beef",         "pork",        "lamb",         "sausage",     "bacon",
    "ham",        "turkey",      "fish",         "salmon",      "tuna",         "shrimp",      "tofu",
    "coconut milk", "olive oil", "sesame",       "peanut",      "almond",       "walnut",      "raisin",
    "mustard",    "mayonnaise",  "ketchup",      "tomato paste", "olive",       "caper",       "spring onion",
    "scallion",   "leek",        "lemon juice",  "black bean",  "kidney bean",  "white bean",  "hummus"};

// Names too common to mark a recipe; main_ingredient picks one only when a recipe has nothing
// else.
constexpr std::array<std::string_view, 17> kKitchenBasics = {
    "oil",   "olive oil", "butter", "onion", "garlic", "shallot", "salt",    "pepper", "water",
    "stock", "broth",     "flour",  "sugar", "lemon",  "lime",    "vinegar", "ginger"};

// Compared with whole lower-case title words. Shorter words need no entry, since title_words drops
// anything under three bytes.
constexpr std::array<std::string_view, 10> kTitleStopWords = {"and",  "the",  "for",   "our",    "with",
                                                              "easy", "best", "quick", "simple", "classic"};

// The blank after the mark is required, so a line opening with "**" is not taken for a bullet.
bool is_list_line(std::string_view line) {
  std::string_view t = trim_start(line);
  return t.starts_with("- ") || t.starts_with("* ");
}

// A line's text after its leading "#" characters, trimmed and lower-cased.
std::string heading_text(std::string_view line) {
  std::string_view t = trim(line);
  while (t.starts_with('#')) t.remove_prefix(1);
  return lower(trim(t));
}

// The first line whose trimmed text begins "# ", as a heading; empty when
// there is none.
std::string first_heading(std::string_view text) {
  for (std::string_view line : split_lines(text))
    if (trim(line).starts_with("# ")) return heading_text(line);
  return {};
}

// An empty `b` is found in every text; callers that may pass one have to guard against it.
bool contains(std::string_view a, std::string_view b) { return a.find(b) != std::string_view::npos; }

// The alternatives of a name such as "cheddar or parmesan".
std::vector<std::string> alternatives(std::string_view name) {
  // The blanks around "or" keep words such as "orange" whole. In "cheddar or parmesan" the cut is
  // at 7 and the next part starts at 11. A name without " or " comes back as the only part.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = name.find(" or ", start);
    parts.emplace_back(trim(name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
    if (at == std::string_view::npos) break;
    start = at + 4;
  }
  return parts;
}

// The mention is tested in both directions, so swapping the arguments does not change the result.
// The compound names must be equal in either case.
bool names_match(std::string_view draft, std::string_view theirs) {
  return compound_name(draft) == compound_name(theirs) &&
         (mentions_ingredient(draft, theirs) || mentions_ingredient(theirs, draft));
}

// One matching alternative of the household's ingredient is enough; the draft's own names are not
// split.
bool any_draft_matches(std::string_view theirs, const std::vector<std::string>& draft) {
  for (const std::string& alt : alternatives(theirs))
    for (const std::string& d : draft)
      if (names_match(d, alt)) return true;
  return false;
}

std::string lower_stem(const RecipeFile& file) { return lower(file.path.stem().string()); }

}  // namespace

std::string title_or_fallback(std::string_view text, std::string_view fallback) {
  return std::string(trim(text).empty() ? fallback : text);
}

// Compares singular words, so "Red Onions" becomes "red onion" and counts through its last word,
// "onion". The character before the basic must be a space, which keeps "rosewater" from counting
// as "water". The size test comes first because the index would otherwise wrap below zero.
bool is_kitchen_basic(std::string_view name) {
  std::string joined;
  for (const std::string& w : singular_words(lower(name))) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  for (std::string_view basic : kKitchenBasics) {
    if (joined == basic) return true;
    if (joined.size() > basic.size() && joined.ends_with(basic) && joined[joined.size() - basic.size() - 1] == ' ')
      return true;
  }
  return false;
}

// Cuts the text at everything that is not a letter and returns the singular words, without short
// ones and stop words. The stop words are lower case, so the caller passes lower-cased text:
// "quick lentil soup" gives "lentil" and "soup".
std::vector<std::string> title_words(std::string_view text) {
  std::vector<std::string> words;
  auto flush = [&](std::string_view word) {
    if (word.size() < 3) return;
    if (std::find(kTitleStopWords.begin(), kTitleStopWords.end(), word) != kTitleStopWords.end()) return;
    words.push_back(singular(word));
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0, i = 0;
  while (i < length) {
    std::int32_t at = i;
    UChar32 c;
    // U8_NEXT moves `i` past a whole code point, so accented letters stay inside their word; `at`
    // keeps the place where it began. Malformed bytes give a negative value and act as a
    // separator.
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isalpha(c)) {
      flush(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = i;
    }
  }
  // The last word has no separator after it. If nothing is left, the length check in `flush` drops
  // the empty piece.
  flush(text.substr(static_cast<std::size_t>(start)));
  return words;
}

// The result follows the order of the table, not of the text, and that order decides which
// ingredient check_recipe_draft reports first.
std::vector<std::string> named_ingredients(std::string_view text) {
  std::string lowered = lower(text);
  std::vector<std::string> found;
  for (std::string_view word : kIngredientWords)
    if (contains_word(lowered, word)) found.emplace_back(word);
  return found;
}

// The table words are singular, so both plural endings are tried: "carrot" is found as "carrots"
// and "tomato" as "tomatoes".
bool used_in_steps(std::string_view steps, std::string_view word) {
  std::string w(word);
  return contains_word(steps, w) || contains_word(steps, w + "s") || contains_word(steps, w + "es");
}

// Three choices in falling order: the first non-basic name that shares a word with the title, the
// first non-basic name, then simply the first name. For "lentil soup" with onion, carrot and red
// lentil, onion is passed over as a basic, carrot does not fit, and the result is "red lentil"
// with the word "lentil". The word is set only in the first case.
std::optional<MainIngredient> main_ingredient(std::string_view title, const std::vector<std::string>& names) {
  std::vector<std::string> words = title_words(lower(title));
  for (const std::string& name : names) {
    if (is_kitchen_basic(name)) continue;
    for (const std::string& word : words)
      if (contains_word(name, word)) return MainIngredient{name, word};
  }
  for (const std::string& name : names)
    if (!is_kitchen_basic(name)) return MainIngredient{name, std::nullopt};
  if (names.empty()) return std::nullopt;
  return MainIngredient{names.front(), std::nullopt};
}

// A draft is too close on either of two grounds: one title contains the other, or nearly all of
// the household recipe's ingredients are shared, the main one among them. `title` is compared as
// it stands against lower-cased names, so it has to be lower case already.
bool recipe_too_close(std::string_view title, const std::vector<std::string>& draft, const RecipeFile& theirs) {
  std::string stem = lower_stem(theirs);
  std::string heading = first_heading(theirs.text);
  auto either_holds = [&](const std::string& other) {
    // The minimum length stops a short name such as "soup" from matching many titles, and an empty
    // heading from matching all of them.
    return other.size() >= 6 && (contains(title, other) || contains(other, title));
  };
  if (title.size() >= 6 && (either_holds(stem) || either_holds(heading))) return true;

  std::vector<std::string> names = parse_recipe(theirs.text);
  std::size_t k = names.size();
  // One or two ingredients are too few to tell recipes apart.
  if (k < 3) return false;
  std::size_t shared = static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [&](const std::string& r) { return any_draft_matches(r, draft); }));
  // From five ingredients on, one may differ: 4 of 4 are needed, but 4 of 5 or 7 of 8 will do.
  if (shared < (k >= 5 ? k - 1 : k)) return false;

  auto main = main_ingredient(title_or_fallback(heading, stem), names);
  if (!main) return false;
  if (any_draft_matches(main->name, draft)) return true;
  // Last chance for a main ingredient found through the title: with "red lentil" and the word
  // "lentil", a draft listing "green lentil" still counts. Without such a word there is nothing
  // more to compare.
  if (!main->word) return false;
  return std::any_of(draft.begin(), draft.end(), [&](const std::string& d) { return contains_word(d, *main->word); });
}

// Gives no verdict without a complete recipe block or with an empty pantry. The closeness and the
// shopping list are filled in before the two consistency checks, so a verdict that returns early
// with a problem still carries them.
std::optional<RecipeVerdict> check_recipe_draft(std::string_view reply, const std::vector<PantryItem>& pantry,
                                                const std::vector<RecipeFile>& household) {
  auto block = find_recipe_block(reply);
  if (!block || pantry.empty()) return std::nullopt;
  std::string_view body = reply.substr(block->first, block->second - block->first);
  std::vector<std::string_view> lines = split_lines(body);

  std::string title;
  for (std::string_view line : lines) {
    if (trim(line).empty()) continue;
    title = heading_text(line);
    break;
  }
  std::vector<std::string> names = parse_recipe(body);

  // Bullets are the ingredients and other lines the method. Headings go to neither, so an
  // ingredient named only in a heading does not count as used.
  std::vector<std::string> listed, method;
  for (std::string_view line : lines) {
    if (is_list_line(line))
      listed.push_back(without_parentheses(line));
    else if (!trim_start(line).starts_with('#'))
      method.emplace_back(line);
  }
  auto join_lines = [](const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
    return out;
  };
  std::string ingredient_lines = join_lines(listed), steps = join_lines(method);

  std::vector<std::string> in_steps = named_ingredients(steps);
  // Looks for ingredients the steps use but the list lacks. A word inside a longer one also found
  // there is skipped, so "coconut milk" does not add "milk" as well. What remains joins `names`
  // and so takes part in the closeness check and the shopping list.
  for (const std::string& w : in_steps) {
    bool inside_other =
        std::any_of(in_steps.begin(), in_steps.end(), [&](const std::string& o) { return o != w && contains_word(o, w); });
    if (inside_other || contains_word(ingredient_lines, w)) continue;
    bool named = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return mentions_ingredient(n, w) || mentions_ingredient(w, n) || contains_word(n, w);
    });
    if (!named) names.push_back(w);
  }

  RecipeVerdict verdict;
  for (const RecipeFile& file : household) {
    // Only the first household recipe that is too close is named.
    if (recipe_too_close(title, names, file)) {
      verdict.too_close = file.path.filename().string();
      break;
    }
  }

  for (const std::string& name : names) {
    // A null result means the pantry does not have it, so the plain name is bought. Items on hand
    // or with an "expires ..." status are left off; others go on with their status, such as "milk
    // (past its date)".
    const PantryItem* item = pantry_item_for(name, pantry);
    if (item == nullptr) {
      verdict.to_buy.push_back(name);
    } else if (item->status != "on hand" && !item->status.starts_with("expires ")) {
      verdict.to_buy.push_back(lower(item->name) + " (" + item->status + ")");
    }
  }

  for (const std::string& w : named_ingredients(title)) {
    if (!contains_word(ingredient_lines, w) && !contains_word(ingredient_lines, w + "s")) {
      verdict.problem = "the title names " + w + ", which the ingredients do not list";
      return verdict;
    }
  }
  for (std::string_view line : lines) {
    if (!is_list_line(line)) continue;
    std::vector<std::string> words = named_ingredients(without_parentheses(line));
    // A line without any known ingredient word cannot be judged and is passed over.
    if (words.empty()) continue;
    // One used word clears the whole line, so a bullet offering two ingredients needs only one of
    // them in the steps.
    bool used = std::any_of(words.begin(), words.end(), [&](const std::string& w) { return used_in_steps(steps, w); });
    if (used) continue;
    // The message quotes the original line, with its parentheses and without its bullet.
    std::string_view shown = trim(line);
    while (!shown.empty() && (shown.front() == ' ' || shown.front() == '*' || shown.front() == '-')) shown.remove_prefix(1);
    verdict.problem = std::string(shown) + " is listed but no step uses it";
    return verdict;
  }
  return verdict;
}

}  // namespace tovrin::answers
