// The home chef's new recipes: a reply that holds a recipe block is checked
// by Tovrin against the household's own recipes and the member's pantry,
// drafted again by the AI when it is too close to one of theirs or does not
// hold together, cleaned of the model's pantry notes and given a shopping
// list that Tovrin works out itself.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answers/answers.h"
#include "engine/engine.h"
#include "staff/staff_internal.h"

namespace tovrin::staff {

namespace fs = std::filesystem;

// The household's recipes: every readable file of the member's folders
// other than its always-read files (so never the pantry), in folder and
// walk order, titled by its first "# " heading or its stem.
std::vector<answers::RecipeFile> household_recipe_files(const StaffMember& member, const fs::path& home);

// The checks of the reply's recipe block against the member's pantry (the
// items of its always-read files) and its household recipes; nothing when
// the reply has no block or the member no pantry item. `today` is a
// year-month-day text; pantry dates count only when it reads.
std::optional<answers::RecipeVerdict> check_recipe(const StaffMember& member, std::string_view reply,
                                                   const fs::path& home, std::string_view today);

// True for the model's pantry notes beside an ingredient: a date, "best
// before", "running low", "bought", "low", "out" and the like.
bool is_pantry_note(std::string_view text);
// The lines of a recipe block's body without the model's "To buy" lines and
// with the pantry notes taken off the ingredient lines.
std::vector<std::string> clean_recipe_lines(std::string_view body);
// The lines of a text without the "To buy" lines.
std::vector<std::string> lines_without_to_buy(std::string_view text);

inline constexpr std::string_view RECIPE_FIRST_LINE = "New recipe, not from your files.";

// Checks the reply's recipe, asks the AI again (one request at a time) at
// most three times when it is too close to one of the household's recipes
// and twice when it does not hold together, and gives the reply to show
// with Tovrin's shopping line; a reply without a recipe block or a member
// without pantry items gets the reply unchanged.
RecipeTurnResult recipe_turn(RecipeTurnInput input);
// Runs recipe_turn on a worker thread; the future is its join handle.
std::future<RecipeTurnResult> spawn_recipe_task(RecipeTurnInput input);

}  // namespace tovrin::staff
