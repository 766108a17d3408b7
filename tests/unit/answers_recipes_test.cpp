// Recipe text (blocks, ingredient names, singulars, parentheses)
// and ingredient matching against pantry items.
#include "answers/recipes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "calendar/calendar.h"
#include "support/temp_home.h"

namespace tovrin::answers {
namespace {

using Names = std::vector<std::string>;

// The result is a pair of offsets into the reply, not a copy. The body starts after the whole
// opening line, so extra words there are skipped, and ends before the line break that precedes the
// closing fence. A fence directly under the opening line therefore gives nothing rather than an
// empty body.
TEST(RecipeBlock, FoundOnlyWithBothFences) {
  struct Case {
    std::string text;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"New recipe, not from your files.\n```recipe\n# Soup\n- leek\n```\nEnjoy", "# Soup\n- leek"},
      {"```recipe extra words\nbody\n```", "body"},
      {"```recipe", std::nullopt},
      {"```recipe\nbody without a fence", std::nullopt},
      {"```recipe\n```\n", std::nullopt},
      {"no block here", std::nullopt},
  };
  for (const auto& c : cases) {
    auto block = find_recipe_block(c.text);
    // A case without a body stops here, before the offsets are used.
    if (!c.body) {
      EXPECT_FALSE(block) << c.text;
      continue;
    }
    ASSERT_TRUE(block) << c.text;
    // substr takes a start and a length, so the end offset has to be turned into a length.
    EXPECT_EQ(c.text.substr(block->first, block->second - block->first), *c.body);
  }
}

// The same line is read in two ways. In a list of bullets alone a bullet may be prose or a label,
// so sentences such as "Add the onions and cook until soft." are rejected. Once numbered steps are
// present the bullets are taken for ingredients, and the same sentence is kept as a name. The
// numbered reading also trims less: "2 x 400 g tins chopped tomatoes" loses only its first number,
// against "tomatoes" in the other.
TEST(ParseRecipe, BothReadings) {
  const std::string numbered_head = "# Dish\n";
  // The line break before "1. " is what switches parse_recipe to the numbered reading; the tail
  // must follow the line under test directly.
  const std::string numbered_tail = "\n1. Cook it.\n";
  struct Case {
    const char* line;
    Names bulleted;
    Names numbered;
  };
  // Labels such as "Serves: 4" and "Makes 12" give no name in either reading. "Vegetarian" alone
  // is a label too, but "vegan cheese" is food. "Salt and pepper" vanishes while "Sea salt" stays,
  // and a semicolon splits one bullet into two names.
  const Case cases[] = {
      {"- 2 x 400 g tins chopped tomatoes", {"tomatoes"}, {"x 400 g tins chopped tomatoes"}},
      {"- Fresh parsley, chopped, for garnish", {"parsley"}, {"parsley"}},
      {"- Salt and pepper to taste", {}, {}},
      {"- Add the onions and cook until soft.", {}, {"add the onions and cook until soft"}},
      {"- Roughly chop a large bunch of fresh herbs for the top.", {}, {"chop a large bunch of fresh herbs"}},
      {"- 1 box pasta (rice)", {"pasta"}, {"pasta"}},
      {"- 50 g salted butter", {}, {}},
      {"- Sea salt", {"sea salt"}, {"sea salt"}},
      {"- 2 cloves garlic; 1 onion", {"garlic", "onion"}, {"garlic", "onion"}},
      {"- Serves: 4", {}, {}},
      {"- Prep time: 10 minutes", {}, {}},
      {"- Makes 12", {}, {}},
      {"- Vegetarian", {}, {}},
      {"- 2 tbsp cooking oil", {"cooking oil"}, {"cooking oil"}},
      {"- vegan cheese", {"vegan cheese"}, {"vegan cheese"}},
      {"- Milk: expires tomorrow", {}, {}},
      {"- Cumin to taste", {"cumin"}, {"cumin"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_recipe(std::string(c.line) + "\n"), c.bulleted) << "bulleted: " << c.line;
    EXPECT_EQ(parse_recipe(numbered_head + c.line + numbered_tail), c.numbered) << "numbered: " << c.line;
  }
}

TEST(ParseRecipe, ReadingChoiceAndRepeats) {
  // "\n1. " anywhere picks the numbered reading; so does a heading with a
  // line starting "1.".
  EXPECT_EQ(parse_recipe("Intro\n- Add salt\n1. Mix"), (Names{"add salt"}));
  // There is no "\n1. " here, since the step is indented and has no space after its dot; the
  // heading together with that line selects the numbered reading.
  EXPECT_EQ(parse_recipe("  # T\n- Add salt\n  1.Mix"), (Names{"add salt"}));
  // The same text without a heading falls back to the bulleted reading, where "Add salt" is an
  // instruction and gives no name.
  EXPECT_EQ(parse_recipe("Intro\n- Add salt\n  1.Mix"), (Names{}));
  // Repeats are found regardless of case, and the first place in the list is kept. The carriage
  // return must be trimmed for the first "onion" to equal the others.
  EXPECT_EQ(parse_recipe("- onion\r\n* Onion\n- leeks, onion\n"), (Names{"onion", "leeks"}));
  EXPECT_EQ(parse_recipe("- 2 (large (very)) eggs\n"), (Names{"eggs"}));
}

TEST(ListItemNames, MeasuresAtBothEnds) {
  // Unlike the bulleted reading of parse_recipe, which gives "tomatoes" for this text, the
  // preparation word stays.
  EXPECT_EQ(list_item_names("2 x 400 g tins chopped tomatoes"), (Names{"chopped tomatoes"}));
  // Counts at the front go, but "sprigs of" stays as part of the name. The piece "2 jars" is
  // nothing but a measure and leaves no name.
  EXPECT_EQ(list_item_names("A few Sprigs of Thyme, 2 jars"), (Names{"sprigs of thyme"}));
  // A measure at the end is cut as well, the empty piece between the semicolons is skipped, and
  // quotes and closing marks are stripped.
  EXPECT_EQ(list_item_names("flour 200 g; ; \"sugar\"!"), (Names{"flour", "sugar"}));
  EXPECT_TRUE(is_recipe_label("serves:"));
  EXPECT_FALSE(is_recipe_label("server"));
}

TEST(Singular, Rules) {
  // The ending decides: "ies" becomes "y" and "ves" becomes "f", but short words such as "pies"
  // and "ies" only lose their "s". Words in "ss" or "us" are left alone, or "hummus" would turn
  // into "hummu".
  const std::pair<const char*, const char*> cases[] = {
      {"berries", "berry"}, {"ies", "ie"},       {"leaves", "leaf"},    {"loaves", "loaf"},     {"halves", "half"},
      {"tomatoes", "tomato"}, {"peaches", "peach"}, {"radishes", "radish"}, {"glasses", "glass"}, {"boxes", "box"},
      {"xes", "x"},         {"glass", "glass"},   {"couscous", "couscous"}, {"hummus", "hummus"}, {"onions", "onion"},
      {"pies", "pie"},      {"rice", "rice"},     {"", ""},
  };
  for (auto [word, one] : cases) EXPECT_EQ(singular(word), one) << word;
  EXPECT_EQ(singular_words(" red  onions bay leaves"), (Names{"red", "onion", "bay", "leaf"}));
}

TEST(Parentheses, RemovedWithNesting) {
  // A closing parenthesis with no opening one is kept, while an unclosed one drops everything
  // after it. The spaces around a removed part stay, so callers can see two in a row or one at the
  // end.
  const std::pair<const char*, const char*> without[] = {
      {"a (b (c) d) e", "a  e"}, {"a) b", "a) b"}, {"a (b", "a "}, {"plain", "plain"}};
  for (auto [in, out] : without) EXPECT_EQ(without_parentheses(in), out) << in;
}

// Both modes match whole words and accept plurals, so "tea" is not found in "teaspoons" but
// "potato" is found in "potatoes". The strict mode also looks at the word in front: "ground cumin"
// is then another ingredient than cumin, while measures, sizes and containers ("tsp", "large",
// "tin canned") do not matter.
TEST(IngredientWords, WholeWordsAndContext) {
  struct Case {
    const char* text;
    const char* phrase;
    bool strict;
    bool found;
  };
  // In "ground cumin, cumin" the first occurrence is refused in strict mode and the second still
  // matches, so the search has to go on after a refusal. A hyphen separates words, which lets
  // "smoked-paprika" match. An empty phrase is never found.
  const Case cases[] = {
      {"2 teaspoons sugar", "tea", false, false},
      {"1 tbsp cornstarch", "corn", false, false},
      {"1 tsp ground cumin", "cumin", true, false},
      {"1 tsp ground cumin", "cumin", false, true},
      {"1 tsp cumin", "cumin", true, true},
      {"cumin seeds", "cumin", true, true},
      {"3 large potatoes", "potato", true, true},
      {"400g chickpeas", "chickpea", true, true},
      {"1 tin canned chickpeas", "chickpea", true, true},
      {"1 bunch parsley", "parsley", true, true},
      {"eggs (2)", "egg", true, true},
      {"spices: cumin", "cumin", true, true},
      {"smoked-paprika", "paprika", true, true},
      {"ground cumin, cumin", "cumin", true, true},
      {"eggplant", "egg", false, false},
      {"anything", "", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_ingredient_word(c.text, c.phrase, c.strict), c.found) << c.text << " / " << c.phrase;
}

// compound_name keeps just the two words that form the compound, in the singular and lower case,
// so "chicken stock cubes" becomes "chicken stock"; a plain word gives nothing. word_forms works
// the other way and adds a plural whose spelling changes, applied to the last word of the phrase.
TEST(IngredientWords, CompoundsAndForms) {
  EXPECT_EQ(compound_name("Sweet potatoes"), "sweet potato");
  EXPECT_EQ(compound_name("chicken stock cubes"), "chicken stock");
  EXPECT_EQ(compound_name("coconut milk"), "coconut milk");
  EXPECT_EQ(compound_name("milk"), std::nullopt);
  EXPECT_EQ(word_forms("bay leaf"), (Names{"bay leaf", "bay leaves"}));
  EXPECT_EQ(word_forms("berry"), (Names{"berry", "berries"}));
  EXPECT_EQ(word_forms("ay"), (Names{"ay"}));
}

// mentions_ingredient is the looser test and ingredient_is the stricter. "milk" is mentioned by
// "Coconut milk" without being it, and neither holds the other way round. Argument order therefore
// matters: "red onion" against "spring onions" is a mention, the reverse is not.
TEST(IngredientIs, BothWaysAndHeadWords) {
  struct Case {
    const char* name;
    const char* candidate;
    bool mentions;
    bool is;
  };
  const Case cases[] = {
      {"milk", "Coconut milk", true, false},
      {"coconut milk", "Milk", false, false},
      {"2 red onions, sliced", "red onion", true, true},
      {"2 red onions, sliced", "onion", true, true},
      {"red onion", "spring onions", true, false},
      {"spring onions", "red onion", false, false},
      {"eggs", "Egg noodles", false, false},
      {"sweet potatoes", "Sweet potato", true, true},
      {"ground cumin", "Cumin", false, false},
      {"fresh bay leaves", "bay leaf", true, true},
      {"", "milk", false, false},
      {"milk", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mentions_ingredient(c.name, c.candidate), c.mentions) << c.name << " / " << c.candidate;
    EXPECT_EQ(ingredient_is(c.name, c.candidate), c.is) << c.name << " / " << c.candidate;
  }
}

TEST(PantryItemFor, PrefersTheItemNamedInFull) {
  // This type is not PantryItem, so pantry_item_for has to work for other item types as well; a
  // name and a status are all these items have.
  struct Item {
    std::string name;
    std::string status;
  };
  const std::vector<Item> onions = {{"Onions", "on hand"}, {"Red onions", "low"}};
  // The result is a pointer that is null when nothing fits, so it is checked before the lines
  // below use it.
  ASSERT_NE(pantry_item_for("red onions", onions), nullptr);
  // "Onions" comes first and would also fit "red onions"; the item that matches in full has to win
  // over the order of the list.
  EXPECT_EQ(pantry_item_for("red onions", onions)->name, "Red onions");
  EXPECT_EQ(pantry_item_for("onions", onions)->name, "Onions");

  // Taking the first mention would report milk as on hand because of the coconut milk, though the
  // milk is out.
  const std::vector<Item> milks = {{"Coconut milk", "on hand"}, {"Milk", "out"}};
  ASSERT_NE(pantry_item_for("milk", milks), nullptr);
  EXPECT_EQ(pantry_item_for("milk", milks)->status, "out");

  const std::vector<Item> eggs = {{"Egg noodles", "on hand"}, {"Eggs", "out"}};
  EXPECT_EQ(pantry_item_for("eggs", eggs)->name, "Eggs");
  EXPECT_EQ(pantry_item_for("flour", eggs), nullptr);

  // Equal scores keep the earlier item.
  const std::vector<Item> twice = {{"Rice", "on hand"}, {"rice", "low"}};
  EXPECT_EQ(pantry_item_for("rice", twice)->status, "on hand");
}


// ------------------------------------------------------------------ recipes folder

namespace fs = std::filesystem;

const fs::path recipes_folder = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures" / "recipes" / "Recipes";
// Day counts in the tests below start from this date: 2026-03-04 is 2 days away, 2026-03-07 is 5
// and 2026-03-10 is 8.
const char* const kToday = "2026-03-02";

FileText fixture(const std::string& name) { return {name, testing::read_file(recipes_folder / name)}; }

// Pantry.md lies in the same folder but is not in this list, since the tests pass the pantry
// separately.
std::vector<FileText> fixture_recipes() {
  return {fixture("Lemon Chicken.md"), fixture("Lentil Soup.md"), fixture("Pancakes.md"),
          fixture("Spinach Frittata.md"), fixture("Summer pasta.md")};
}

// These are the recipes of fixture_recipes with full paths instead of bare names;
// check_recipe_draft still reports only the file name, such as "Lentil Soup.md".
std::vector<RecipeFile> household() {
  std::vector<RecipeFile> out;
  for (const FileText& f : fixture_recipes()) out.push_back({recipes_folder / f.name, "", f.text});
  return out;
}

std::vector<PantryItem> fixture_pantry() {
  // parse_day gives an optional that is dereferenced unchecked, so kToday must remain a valid
  // date.
  return pantry_dates_note(fixture("Pantry.md").text, true, *calendar::parse_day(kToday));
}

TEST(UseUpRecipes, SoonestFoodFirstOneRecipeAtATime) {
  const FileText pantry{"Pantry.md", "- Milk: best before 2026-03-04\n- Spinach: use by 2026-03-07\n"};
  // The recipes are passed in reverse of the expected order. A and B both use the Milk that
  // expires first, and A leads although B would also use up the Spinach.
  const std::vector<FileText> recipes = {{"C", "- spinach\n"}, {"B", "- milk\n- spinach\n"}, {"A", "- milk\n"}};
  auto lines = collect_use_up_lines(true, {pantry}, kToday, recipes);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "The recipe files above, in the order Tovrin suggests for using up first what expires first, each with "
            "what it uses from Pantry.md and what to buy for it (what Pantry.md lacks, has run out of or is low on):\n"
            "1. A: uses Milk (expires in 2 days); to buy: nothing\n"
            "2. B: uses Milk (expires in 2 days), Spinach (expires in 5 days); to buy: nothing\n"
            "3. C: uses Spinach (expires in 5 days); to buy: nothing\n");

  // Each of these three calls lacks one condition: the first argument is false, the pantry text
  // has no list, or there are no recipes. The result is then empty rather than a heading without
  // entries.
  EXPECT_TRUE(collect_use_up_lines(false, {pantry}, kToday, recipes).empty());
  EXPECT_TRUE(collect_use_up_lines(true, {{"Notes.md", "No list here.\n"}}, kToday, recipes).empty());
  EXPECT_TRUE(collect_use_up_lines(true, {pantry}, kToday, {}).empty());
}

TEST(UseUpRecipes, RanksBeyondTheWeekOutItemsAndNothingUsed) {
  const FileText pantry{"Pantry.md", "- Rice: best before 2026-03-10\n- Eggs: out\n- Flour\n- Oats: running low\n"};
  // These four cover the ranks from top to bottom: food with a date, food on hand, food that is
  // out, and nothing from the pantry. Oats that are running low count as used and are put on the
  // shopping list as well.
  const std::vector<FileText> recipes = {
      {"Bare", "- saffron\n- quinoa\n"}, {"Eggy", "- eggs\n"}, {"Later", "- rice\n"}, {"Plain", "- flour\n- oats\n"}};
  auto block = use_up_recipes_answer(pantry, calendar::parse_day(kToday), recipes);
  ASSERT_TRUE(block);
  // Eight days away is not within the week, but still sooner than no date.
  EXPECT_NE(block->find("1. Later: uses Rice (expires in 8 days); to buy: nothing\n"
                        "2. Plain: uses Flour (on hand), Oats (running low); to buy: oats (running low)\n"
                        "3. Eggy: uses Eggs (out); to buy: eggs (out)\n"
                        "4. Bare: uses nothing from Pantry.md; to buy: saffron, quinoa\n"),
            std::string::npos)
      << *block;
  // The combined shopping list is absent with four recipes; the next test has five.
  EXPECT_EQ(block->find("first five together"), std::string::npos);
}

TEST(UseUpRecipes, FiveRecipesGetTheCombinedList) {
  auto lines = collect_use_up_lines(true, {fixture("Pantry.md")}, kToday, fixture_recipes());
  ASSERT_EQ(lines.size(), 1u);
  // The combined list joins the single ones in recipe order and names each item once: eggs (out)
  // is needed for both Pancakes and Spinach Frittata but appears only where it first came up.
  // Within a recipe, foods the pantry does not have come before those that are out or low.
  const std::string expected =
      "1. Pancakes.md: uses Eggs (out), Butter (on hand), Milk (expires in 2 days); to buy: flour, eggs (out)\n"
      "2. Spinach Frittata.md: uses Eggs (out), Milk (expires in 2 days), Spinach (expires in 5 days); to buy: feta, "
      "chives, eggs (out)\n"
      "3. Lemon Chicken.md: uses Chicken thighs (on hand), Lemons (on hand); to buy: garlic, olive oil, thyme\n"
      "4. Lentil Soup.md: uses Onions (running low); to buy: red lentils, carrots, vegetable stock, onions (running "
      "low)\n"
      "5. Summer pasta.md: uses nothing from Pantry.md; to buy: pasta, tomatoes, basil\n"
      "To buy for the first five together: flour, eggs (out), feta, chives, garlic, olive oil, thyme, red lentils, "
      "carrots, vegetable stock, onions (running low), pasta, tomatoes, basil\n";
  // Only the end of the block is compared. Without this check a shorter block would make the
  // unsigned subtraction below wrap round, and substr would throw.
  ASSERT_GE(lines[0].size(), expected.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - expected.size()), expected) << lines[0];
}

TEST(RecipeChecks, TitlesBasicsAndMainIngredient) {
  // Filler words and the "&" are dropped and the rest is made singular, so titles can be compared
  // with ingredient names.
  EXPECT_EQ(title_words("the best sweet potatoes & bean stew"), (Names{"sweet", "potato", "bean", "stew"}));
  // The accented letters are two bytes each in UTF-8 and must not split a word or keep the final
  // "s" from being removed.
  EXPECT_EQ(title_words("caf\xC3\xA9 cr\xC3\xA8mes"), (Names{"caf\xC3\xA9", "cr\xC3\xA8me"}));
  for (const char* basic : {"Olive oil", "red wine vinegar", "chicken stock", "Onions", "garlic"})
    EXPECT_TRUE(is_kitchen_basic(basic)) << basic;
  // The basics are matched as whole names or words: "stockfish" is not stock, and "chicken" is no
  // basic though "chicken stock" is.
  for (const char* other : {"oil-free dressing", "stockfish", "chicken"}) EXPECT_FALSE(is_kitchen_basic(other)) << other;
  // An ingredient named in the title wins over list order, and the second member then holds the
  // title's word. Otherwise it is empty and the first ingredient that is not a kitchen basic is
  // chosen, which skips the olive oil in the next check.
  EXPECT_EQ(main_ingredient("Summer pasta", {"tomatoes", "pasta", "basil"}), (MainIngredient{"pasta", "pasta"}));
  EXPECT_EQ(main_ingredient("Supper", {"olive oil", "chickpeas"}), (MainIngredient{"chickpeas", std::nullopt}));
  EXPECT_EQ(main_ingredient("Supper", {"butter"}), (MainIngredient{"butter", std::nullopt}));
  EXPECT_EQ(main_ingredient("Supper", {}), std::nullopt);
  EXPECT_EQ(title_or_fallback("  ", "stem"), "stem");
  // Both the compound and the plain word inside it are reported, the plain one first.
  EXPECT_EQ(named_ingredients("Sweet potato and lime"), (Names{"potato", "sweet potato", "lime"}));
  // Taking something out again does not count as using it, even though the step names it; the bay
  // leaf case in Verdicts rests on this.
  EXPECT_FALSE(used_in_steps("remove the bay leaves", "bay leaf"));
  EXPECT_TRUE(used_in_steps("add the tomatoes", "tomato"));
}

std::string reply_with(const std::string& body) {
  // The line break before the closing fence is required: find_recipe_block gives no body without
  // it.
  return "New recipe, not from your files.\n```recipe\n" + body + "\n```\nEnjoy.";
}

TEST(RecipeChecks, Verdicts) {
  struct Case {
    const char* what;
    std::string body;
    RecipeVerdict verdict;
  };
  // A draft is too close when its title equals a household one regardless of case, or when it
  // shares most ingredients including the main one. Midweek bowl has three of its four in common
  // with Summer pasta.md; the variant without pasta passes, though tomatoes and basil remain.
  // "Soup" alone does not match "Lentil Soup".
  const Case cases[] = {
      {"same title", "# Lentil soup\n- 2 leeks\n\n1. Simmer the leeks.", {{"leeks"}, "Lentil Soup.md", "the title names lentil, which the ingredients do not list"}},
      {"short title never", "# Soup\n- 2 leeks\n- 1 potato\n\n1. Simmer the leeks and potato.",
       {{"leeks", "potato"}, std::nullopt, std::nullopt}},
      {"theirs with olives",
       "# Midweek bowl\n- 200 g pasta\n- 3 tomatoes\n- Basil\n- 50 g olives\n\n1. Cook the pasta, then add "
       "tomatoes, basil and olives.",
       {{"pasta", "tomatoes", "basil", "olives"}, "Summer pasta.md", std::nullopt}},
      {"main ingredient left out",
       "# Midweek bowl\n- 3 tomatoes\n- Basil\n- 50 g olives\n\n1. Chop the tomatoes, tear the basil, add olives.",
       {{"tomatoes", "basil", "olives"}, std::nullopt, std::nullopt}},
      {"four of five shared",
       "# Green eggs\n- 4 eggs\n- 1 bag spinach\n- 50 g feta\n- Chives\n- 2 tomatoes\n\n1. Wilt the spinach, beat "
       "the eggs, add feta, chives and tomatoes and bake.",
       {{"eggs (out)", "feta", "chives", "tomatoes"}, "Spinach Frittata.md", std::nullopt}},
      {"title names an unlisted ingredient",
       "# Carrot and ginger soup\n- 2 carrots\n- 1 l vegetable stock\n\n1. Simmer the carrots in the stock with "
       "ginger.",
       {{"carrots", "vegetable stock", "ginger"}, std::nullopt, "the title names ginger, which the ingredients do not list"}},
      {"listed but unused",
       "# Herb rice\n- 200 g rice\n  * 1 bay leaf\n- Salt and pepper\n\n1. Cook the rice, then remove the bay "
       "leaves.",
       {{"rice", "bay leaf"}, std::nullopt, "1 bay leaf is listed but no step uses it"}},
      {"unlisted onion bought",
       "# Quick eggs\n- 3 eggs\n- 10 g butter\n\n1. Fry the onion in the butter, then add the eggs.",
       {{"eggs (out)", "onions (running low)"}, std::nullopt, std::nullopt}},
  };
  // The pantry decides how things to buy are written. Eggs are out there and onions are low, so a
  // draft with an onion in its steps gets "onions (running low)" even if the list omits it, while
  // spinach and butter are in stock and not bought.
  const auto pantry = fixture_pantry();
  const auto theirs = household();
  // The three members are compared one by one, so a failure shows which part of the verdict
  // differs.
  for (const auto& c : cases) {
    auto verdict = check_recipe_draft(reply_with(c.body), pantry, theirs);
    ASSERT_TRUE(verdict) << c.what;
    EXPECT_EQ(verdict->to_buy, c.verdict.to_buy) << c.what;
    EXPECT_EQ(verdict->too_close, c.verdict.too_close) << c.what;
    EXPECT_EQ(verdict->problem, c.verdict.problem) << c.what;
  }
  // What the pantry does not name is bought under its own name.
  auto no_onions = check_recipe_draft(reply_with(cases[7].body), {{"Eggs", "on hand"}}, theirs);
  ASSERT_TRUE(no_onions);
  EXPECT_EQ(no_onions->to_buy, (Names{"butter", "onion"}));

  // An empty pantry gives no verdict at all, even for a draft that is judged when the pantry is
  // filled.
  EXPECT_FALSE(check_recipe_draft(reply_with(cases[0].body), {}, theirs));
  EXPECT_FALSE(check_recipe_draft("No recipe here.", pantry, theirs));
}

}  // namespace
}  // namespace tovrin::answers
