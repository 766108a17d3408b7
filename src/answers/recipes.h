// Recipes: the recipe block of a reply, the ingredient names of a recipe
// text, the singular of a word, the parenthesis clean-up, and the rule
// that decides whether an ingredient name is a given grocery. Every function
// here is pure: it works from the texts it is given and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answers/answers.h"
#include "answers/pantry.h"

namespace tovrin::answers {

// ------------------------------------------------------------------ recipe text

// The body of the first "```recipe" block of a reply: from the start of the
// line after the opening fence up to the line break before the first
// "\n```" after it, as byte positions. Nothing when either is missing.
std::optional<std::pair<std::size_t, std::size_t>> find_recipe_block(std::string_view text);

// The ingredient names of a recipe text, lower-cased, in order of first
// appearance and without repeats. A text with numbered steps reads every
// bullet as an ingredient line; otherwise bullets that read as method steps
// are passed over. Quantities, measures, descriptors, garnish notes,
// seasoning and recipe metadata are dropped.
std::vector<std::string> parse_recipe(std::string_view text);

// The names of one ingredient list item such as "2 x 400 g tins tomatoes,
// basil": each comma or semicolon piece without its leading and trailing
// measure words and numbers, lower-cased; empty pieces skipped.
std::vector<std::string> list_item_names(std::string_view text);

// True when the word, without the punctuation around it, is a recipe
// metadata word ("serves", "prep", "calories" and the like).
bool is_recipe_label(std::string_view word);

// The singular of a lower-cased word: berries berry, leaves leaf, tomatoes
// tomato, onions onion; glass and couscous unchanged.
std::string singular(std::string_view word);
// Each white-space separated word of a text through `singular`.
std::vector<std::string> singular_words(std::string_view text);

// The text with every parenthesised part removed, nesting counted; an
// unclosed "(" drops the rest, a ")" with none open stays.
std::string without_parentheses(std::string_view text);


// ------------------------------------------------------------------ ingredients

// The two-word grocery a text names ("sweet potato", "coconut milk", ...),
// compared word by word in the singular; nothing when it names none.
std::optional<std::string> compound_name(std::string_view text);

// The written forms a phrase is looked for under: itself, then "ies" for a
// final "y" and "leaves", "loaves", "halves" for "leaf", "loaf", "half".
std::vector<std::string> word_forms(std::string_view phrase);

// True when the lower-cased text holds the phrase as a whole word (a plural
// "s" or "es" allowed). Strict also asks that the word before it is a
// quantity, unit, article or listed descriptor, or that the phrase starts
// the text or follows a digit or one of "#(,-/:".
bool find_ingredient_word(std::string_view text, std::string_view phrase, bool strict);

// True when the text mentions the ingredient name, in full or, for a name of
// several words, by its last word after a quantity or descriptor.
bool mentions_ingredient(std::string_view text, std::string_view name);

// True when the name is the candidate ingredient: both name the same
// two-word grocery (or neither does) and the name mentions the candidate.
bool ingredient_is(std::string_view name, std::string_view candidate);

// The score of a pantry item's name as the item an ingredient is: whether
// the ingredient names it in full, then its word count. Nothing when the
// ingredient is not that item.
std::optional<std::pair<bool, std::size_t>> pantry_match_score(std::string_view ingredient, std::string_view item_name);

// The pantry item an ingredient is: of the items it is, the one it names in
// full with the most words, the earlier on a tie; nothing when it is none.
// Works over any item type with a `name` text.
template <class Item>
const Item* pantry_item_for(std::string_view ingredient, const std::vector<Item>& items) {
  const Item* best = nullptr;
  std::pair<bool, std::size_t> best_score{};
  for (const Item& item : items) {
    auto score = pantry_match_score(ingredient, item.name);
    if (!score) continue;
    if (best == nullptr || *score > best_score) {
      best = &item;
      best_score = *score;
    }
  }
  return best;
}

// ------------------------------------------------------------------ use-up recipes

// For one pantry list: the recipe files in the order that uses up first what
// expires first, each with what it uses from the list and what to buy for it,
// and with five recipes or more the shopping of the first five together.
// Nothing when the list has no items or there is no recipe file. `today` is
// the day number the pantry's dates are counted from, when known.
std::optional<std::string> use_up_recipes_answer(const FileText& pantry_file, std::optional<std::int64_t> today,
                                                 const std::vector<FileText>& recipes);

// The use-up block of each whole file that reads as a pantry list, in order;
// nothing when the question is not about meals. `today` is a
// year-month-day text.
std::vector<std::string> collect_use_up_lines(bool about_meals, const std::vector<FileText>& whole_files,
                                              std::string_view today, const std::vector<FileText>& recipes);

// ------------------------------------------------------------------ recipe checks

// One of the household's own recipes: its path, its title (its first "# "
// heading, else the file's stem) and its text as gathered.
struct RecipeFile {
  std::filesystem::path path;
  std::string title;
  std::string text;
};

// What Tovrin found in a drafted recipe: the shopping list in ingredient
// order; the file name of the household recipe it is too close to; why it
// does not hold together.
struct RecipeVerdict {
  std::vector<std::string> to_buy;
  std::optional<std::string> too_close;
  std::optional<std::string> problem;
  bool operator==(const RecipeVerdict&) const = default;
};

// The ingredient a recipe is built on, with the title word it was found by.
struct MainIngredient {
  std::string name;
  std::optional<std::string> word;
  bool operator==(const MainIngredient&) const = default;
};

// The text when its trimmed form is not empty, else the fallback.
std::string title_or_fallback(std::string_view text, std::string_view fallback);
// Oil, butter, onion, salt, stock and the like, also at the end of a longer
// name ("red wine vinegar", "chicken stock").
bool is_kitchen_basic(std::string_view name);
// The words of a lower-cased title cut at every character that is not a
// letter, without short and stop words, each in the singular.
std::vector<std::string> title_words(std::string_view text);
// The ingredient words the text names, in the vocabulary's order.
std::vector<std::string> named_ingredients(std::string_view text);
// True when the steps name the word itself, or it with "s" or "es" added.
bool used_in_steps(std::string_view steps, std::string_view word);
// The first name that is not a kitchen basic and holds a title word; else
// the first that is not a basic; else the first name.
std::optional<MainIngredient> main_ingredient(std::string_view title, const std::vector<std::string>& names);

// True when a draft with this lower-cased title and these ingredient names
// is the household recipe under its own title, or theirs with things added.
bool recipe_too_close(std::string_view title, const std::vector<std::string>& draft, const RecipeFile& theirs);

// The checks of the recipe block of a reply against the pantry's items and
// the household's recipes; nothing when the reply has no block or the
// pantry no item.
std::optional<RecipeVerdict> check_recipe_draft(std::string_view reply, const std::vector<PantryItem>& pantry,
                                                const std::vector<RecipeFile>& household);

}  // namespace tovrin::answers
