// Recipe text: the recipe block of a reply, ingredient names, singulars and
// the parenthesis clean-ups.
#include "answers/recipes.h"

#include <algorithm>
#include <array>

#include "answers/text_util.h"

namespace tovrin::answers {

using detail::is_digit;
using detail::lower;
using detail::split_lines;
using detail::trim;
using detail::trim_end;
using detail::trim_non_alnum;
using detail::trim_start;
using detail::white_words;

namespace {

// Exact, case-sensitive comparison against lower-case tables, so words have to be lower-cased
// before they are looked up.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// Used for recipes with numbered steps; list_item_names has its own table below, which differs in
// a few words, so a new measure may belong in both.
constexpr std::array<std::string_view, 34> kMeasureA = {
    "a",   "an",  "of",  "handful", "pinch", "g",     "kg",    "ml",    "l",     "cup",        "cups",        "tbsp",
    "tsp", "tablespoon", "tablespoons", "teaspoon", "teaspoons", "tin", "tins", "can", "cans", "bag", "bags", "box",
    "boxes", "head", "heads", "clove", "cloves", "block", "blocks", "sprig", "sprigs", "bunch"};

constexpr std::array<std::string_view, 39> kMeasureB = {
    "a",     "an",   "of",    "handful", "pinch",      "few",         "some",     "g",         "kg",    "ml",
    "l",     "cup",  "cups",  "tbsp",    "tsp",        "tablespoon",  "tablespoons", "teaspoon", "teaspoons", "tin",
    "tins",  "can",  "cans",  "bag",     "bags",       "box",         "boxes",    "head",      "heads", "clove",
    "cloves", "x",   "lb",    "lbs",     "oz",         "jar",         "jars",     "block",     "blocks"};

// Looked up for the first word of a bullet, to tell a method step from an ingredient. The accented
// spelling is written as its UTF-8 bytes.
constexpr std::array<std::string_view, 52> kStepWords = {
    "cook",  "melt",    "toss",    "brown",   "soften",   "add",     "fry",     "stir",   "simmer", "bake",  "boil",
    "heat",  "mix",     "serve",   "beat",    "whisk",    "chop",    "preheat", "roast",  "blend",  "pour",  "season",
    "combine", "place", "put",     "bring",   "cover",    "drain",   "remove",  "top",    "sprinkle", "grill", "saute",
    "saut\xC3\xA9", "let", "leave", "spread", "fold",     "garnish", "squeeze", "slice",  "dice",   "then",  "once",
    "when",  "while",   "after",   "meanwhile", "finally", "first",  "next",    "wilt"};

constexpr std::array<std::string_view, 17> kDescriptors = {
    "ripe",   "fresh",  "diced",  "dried",   "large",  "small",   "minced",  "sliced",  "finely",
    "peeled", "grated", "medium", "cooked",  "chopped", "roughly", "crushed", "shredded"};

// A name equal to one of these, or starting with one as a whole word, is a note and not an
// ingredient. "fresh" is also a descriptor, which comes off first when a word follows it, so
// "fresh basil" survives as "basil" and only a lone "fresh" is refused.
constexpr std::array<std::string_view, 26> kPreparation = {
    "cut",      "chopped", "minced",  "diced",  "sliced", "to",     "for",     "finely", "roughly",
    "optional", "peeled",  "drained", "rinsed", "juiced", "melted", "softened", "grated", "shredded",
    "halved",   "crushed", "beaten",  "divided", "plus",  "or",     "fresh",   "about"};

constexpr std::array<std::string_view, 22> kLabels = {
    "prep",    "cook",    "time",     "note",     "makes",      "yield",      "takes",      "total",
    "ready",   "vegan",   "notes",    "serves",   "yields",     "source",     "serving",    "cooking",
    "servings", "calories", "portions", "vegetarian", "difficulty", "preparation"};

// The leading blank means a phrase is cut only where something stands before it.
constexpr std::array<std::string_view, 5> kGarnish = {" for garnish", " to garnish", " for serving", " to serve",
                                                      " for the top"};

constexpr std::array<std::string_view, 5> kSeasoning = {"salt", "water", "pepper", "to taste", "salt and pepper"};

// Matched as whole words, so "stout" is not refused because of "out"; the phrases below are
// matched anywhere in the name.
constexpr std::array<std::string_view, 6> kPantryWords = {"expires", "tomorrow", "low", "out", "bought", "pantry"};
constexpr std::array<std::string_view, 4> kPantryPhrases = {"on hand", "best before", "use by", "to buy"};

// A quantity joined to its unit, such as "400g", counts as well.
bool starts_with_digit(std::string_view word) { return !word.empty() && is_digit(static_cast<unsigned char>(word[0])); }

// Joins the half-open range from `from` up to but not including `to`; an equal pair gives an empty
// string.
std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// Pieces of a text cut at every "," and ";".
std::vector<std::string_view> list_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The step past the last character closes the final piece. Pieces may be empty, as between two
  // commas, and callers have to skip them.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// Keeps the place of the first occurrence; the order matters because main_ingredient prefers
// earlier names.
void add_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

bool is_list_line(std::string_view trimmed) { return trimmed.starts_with("- ") || trimmed.starts_with("* "); }

// Decides which of the two line readers parse_recipe uses. A line starting "1. " anywhere after
// the first is enough; a text that opens with a heading also counts when the number is indented or
// has no blank after it.
bool numbered_reading(std::string_view text) {
  if (text.find("\n1. ") != std::string_view::npos) return true;
  if (!trim_start(text).starts_with("#")) return false;
  for (std::string_view line : split_lines(text))
    if (trim_start(line).starts_with("1.")) return true;
  return false;
}

// One ingredient line of a recipe with numbered steps: every comma or
// semicolon piece without garnish notes and its leading and trailing
// quantities and measures.
void read_numbered_line(std::string_view rest, std::vector<std::string>& names) {
  // Parentheses go before the cut, so a comma inside them does not split the line. "400 g red
  // lentils (rinsed), 1 bunch parsley to garnish" gives "red lentils" and "parsley".
  std::string cleaned = without_parentheses(rest);
  for (std::string_view raw : list_pieces(cleaned)) {
    std::string piece = lower(trim(raw));
    for (std::string_view phrase : kGarnish) {
      std::size_t at = piece.find(phrase);
      if (at != std::string::npos) piece.resize(at);
    }
    // These are views into `piece`, so the garnish phrases must be cut off before this and `piece`
    // left alone afterwards.
    std::vector<std::string_view> words = white_words(piece);
    auto measure = [](std::string_view w) { return starts_with_digit(w) || in(kMeasureA, w); };
    // Quantities come off both ends but never from the middle. When nothing else is there the two
    // indexes meet, and the empty name is dropped.
    std::size_t from = 0, to = words.size();
    while (from < to && measure(words[from])) ++from;
    while (to > from && measure(words[to - 1])) --to;
    std::string joined = join(words, from, to);
    std::string name(trim_non_alnum(joined));
    if (!name.empty()) add_once(names, std::move(name));
  }
}

// One list line of a recipe without numbered steps; a line that reads as a
// method step gives nothing.
void read_bulleted_line(std::string_view rest, std::vector<std::string>& names) {
  std::vector<std::string_view> words = white_words(rest);
  // Without numbered steps a bullet may be either an ingredient or a step. It is taken for a step
  // when its first word is a cooking verb or the like.
  std::string first = words.empty() ? std::string() : lower(detail::trim_non_letter(words[0]));
  std::vector<std::string> item_names = list_item_names(rest);
  bool step = in(kStepWords, first);
  // A final full stop alone is not enough; one piece must also have five words or more. "The
  // lentils go in with the tomatoes." has seven and is taken for a step, while "Red lentils."
  // stays an ingredient.
  if (!step && trim_end(rest).ends_with('.')) {
    step = std::any_of(item_names.begin(), item_names.end(),
                       [](const std::string& n) { return white_words(n).size() >= 5; });
  }
  if (step) return;
  for (std::string& name : item_names)
    if (!in(kSeasoning, name)) add_once(names, std::move(name));
}

// Recognises four shapes of a recipe's details: "yield: ...", "prep time: ...", a lone label such
// as "vegan", and a label followed by a number, as in "makes 12 muffins".
bool is_metadata(const std::vector<std::string_view>& words) {
  if (words.empty()) return false;
  if (words[0].ends_with(':') && is_recipe_label(words[0])) return true;
  if (words.size() >= 2 && words[1].ends_with(':') && is_recipe_label(words[1])) return true;
  if (words.size() == 1 && is_recipe_label(words[0])) return true;
  if (words.size() >= 2 && is_recipe_label(words[0]) && starts_with_digit(words[1])) return true;
  return false;
}

// The final filter over one collected name: descriptors off the front, and
// nothing for preparation notes, metadata, seasoning and pantry notes.
std::optional<std::string> filtered_name(std::string_view collected) {
  // The order matters: descriptors come off first, and the tests then see what is left. "finely
  // chopped" loses "finely" and is refused as the note "chopped", while "large red onion" becomes
  // "red onion". One word is always kept, so a name that is only a descriptor still reaches the
  // tests.
  std::vector<std::string_view> words = white_words(collected);
  std::size_t from = 0;
  while (words.size() - from >= 2 && in(kDescriptors, words[from])) ++from;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(from));
  std::string name = join(words, 0, words.size());
  for (std::string_view prep : kPreparation) {
    // A space has to follow the word, so "orange" is not refused for "or", nor "tomato" for "to".
    if (name == prep || (name.starts_with(prep) && name.size() > prep.size() && name[prep.size()] == ' '))
      return std::nullopt;
  }
  if (is_metadata(words)) return std::nullopt;
  // The ending comes off before the empty test, so "chili to taste" is kept as "chili" and a bare
  // "to taste" is refused.
  std::string_view rest = trim(name);
  while (rest.ends_with("to taste")) rest = trim(rest.substr(0, rest.size() - 8));
  std::string kept(rest);
  if (kept.empty() || kept.starts_with("salt") || kept.starts_with("pepper") || kept == "black pepper")
    return std::nullopt;
  for (std::string_view word : white_words(kept))
    if (in(kPantryWords, word)) return std::nullopt;
  for (std::string_view phrase : kPantryPhrases)
    if (kept.find(phrase) != std::string::npos) return std::nullopt;
  return kept;
}

}  // namespace

// Returns the half-open range of the block's body. It starts after the line with the opening fence
// and ends at the newline before the closing one: in "```recipe\nA\n```" the range is 10 to 11,
// just "A". An opening line without a newline, or a block never closed, gives nothing.
std::optional<std::pair<std::size_t, std::size_t>> find_recipe_block(std::string_view text) {
  std::size_t open = text.find("```recipe");
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t nl = text.find('\n', open);
  if (nl == std::string_view::npos) return std::nullopt;
  std::size_t start = nl + 1;
  // The search begins at the body, so the end can never lie before the start.
  std::size_t close = text.find("\n```", start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{start, close};
}

// Collects names with the reader that fits the text, then puts each through filtered_name. Names
// keep the order in which they were first listed.
std::vector<std::string> parse_recipe(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string> collected;
  if (numbered_reading(text)) {
    for (std::string_view line : lines) {
      std::string_view t = trim(line);
      if (is_list_line(t)) read_numbered_line(t.substr(2), collected);
    }
  } else {
    for (std::string_view line : lines) {
      // Cleaned line by line, so a "(" that is never closed swallows only the rest of its own
      // line. `t` is a view into `cleaned` and must not outlive this pass of the loop.
      std::string cleaned = without_parentheses(line);
      std::string_view t = trim(cleaned);
      if (is_list_line(t)) read_bulleted_line(t.substr(2), collected);
    }
  }
  std::vector<std::string> kept;
  for (const std::string& name : collected)
    if (auto k = filtered_name(name)) kept.push_back(std::move(*k));
  return kept;
}

// Splits a line into lower-case names without quantities, and unlike parse_recipe neither filters
// them nor removes repeats. "2 x 400g Tins Tomatoes; Few basil leaves" gives "tomatoes" and "basil
// leaves".
std::vector<std::string> list_item_names(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view piece : list_pieces(text)) {
    std::vector<std::string_view> words = white_words(piece);
    // The text still has its own capitals here, so each word is lower-cased for the lookup.
    auto measure = [](std::string_view w) { return starts_with_digit(w) || in(kMeasureB, lower(w)); };
    std::size_t from = 0, to = words.size();
    while (from < to && measure(words[from])) ++from;
    while (to > from && measure(words[to - 1])) --to;
    std::string joined = join(words, from, to);
    std::string name = lower(trim_non_alnum(joined));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Punctuation at the ends is ignored, so "serves:" is a label, but the word has to be lower case.
bool is_recipe_label(std::string_view word) { return in(kLabels, trim_non_alnum(word)); }

// Applies the first ending that fits, from the special to the general, and expects lower case.
// "berries" becomes "berry", "tomatoes" "tomato" and "lentils" "lentil"; a word that fits no rule
// comes back unchanged.
std::string singular(std::string_view w) {
  if (w.empty()) return {};
  // The length test leaves "pies" to the plain "s" rule, which gives "pie" and not "py".
  if (w.size() >= 5 && w.ends_with("ies")) return std::string(w.substr(0, w.size() - 3)) + "y";
  if (w.size() >= 6) {
    // These must precede the plain "s" rule, which would turn "leaves" into "leave".
    if (w.ends_with("leaves")) return std::string(w.substr(0, w.size() - 6)) + "leaf";
    if (w.ends_with("loaves")) return std::string(w.substr(0, w.size() - 6)) + "loaf";
    if (w.ends_with("halves")) return std::string(w.substr(0, w.size() - 6)) + "half";
  }
  if (w.ends_with("es")) {
    // Only these stems lose the whole "es", as in "radishes" and "boxes"; others, such as
    // "cloves", go on and lose just the "s".
    std::string_view stem = w.substr(0, w.size() - 2);
    if (stem.ends_with("to") || stem.ends_with("ch") || stem.ends_with("sh") || stem.ends_with("ss") ||
        stem.ends_with("x"))
      return std::string(stem);
  }
  // Has to come before the next rule, or "hummus" would become "hummu".
  if (w.ends_with("ss") || w.ends_with("us")) return std::string(w);
  if (w.ends_with('s')) return std::string(w.substr(0, w.size() - 1));
  return std::string(w);
}

std::vector<std::string> singular_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view w : white_words(text)) out.push_back(singular(w));
  return out;
}

// Counts the depth, so nested parentheses are removed as one. A ")" with no partner is kept, while
// a "(" that is never closed drops everything after it. The blanks on both sides stay, so callers
// have to trim or split the result.
std::string without_parentheses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t depth = 0;
  for (char c : text) {
    if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

}  // namespace tovrin::answers
