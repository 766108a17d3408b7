// Use-up recipes: the recipe files a prompt shows, matched against each
// pantry list among the whole files and put in the order that spends the
// soonest-expiring food first, one recipe at a time.
#include <algorithm>
#include <limits>
#include <tuple>

#include "answers/pantry.h"
#include "answers/recipes.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"

namespace tovrin::answers {

namespace {

// Ranks recipe files against a pantry list, so that food about to expire is used first.
// collect_use_up_lines tries each whole file as a pantry list when the question is about meals;
// use_up_recipes_answer matches every recipe to its items once, then places the recipes one at a
// time. Each placement may claim an expiring item, and claimed names no longer count for the
// recipes still waiting, so the ranking is worked out again every round.
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

struct UseUpRecipe {
  std::string name;
  std::vector<std::size_t> used;  // indices into the pantry, in pantry order
  std::vector<std::string> to_buy;
  std::size_t out = 0;
  // Ingredients that match no pantry item. Two of these plus one used item that is "out" give
  // missing 2, out 1 and three entries in to_buy.
  std::size_t missing = 0;
  std::string line;
};

// Days are compared only when both items have a date, so days_until of an undated item has no
// effect.
bool same_item(const PantryItem& a, const PantryItem& b) {
  if (a.name != b.name || a.status != b.status || a.has_date != b.has_date) return false;
  return !a.has_date || a.days_until == b.days_until;
}

std::string joined(const std::vector<std::string>& parts, std::string_view empty) {
  if (parts.empty()) return std::string(empty);
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

UseUpRecipe match_recipe(const FileText& recipe, const std::vector<PantryItem>& pantry, std::string_view pantry_name) {
  UseUpRecipe r;
  r.name = recipe.name;
  std::vector<std::string> missing;
  for (const std::string& name : parse_recipe(recipe.text)) {
    const PantryItem* item = pantry_item_for(name, pantry);
    if (item == nullptr) {
      if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
      continue;
    }
    bool seen = std::any_of(r.used.begin(), r.used.end(), [&](std::size_t i) { return same_item(pantry[i], *item); });
    // The subtraction is valid because pantry_item_for returns a pointer into this same vector.
    if (!seen) r.used.push_back(static_cast<std::size_t>(item - pantry.data()));
  }
  // Items were added in recipe order. soonest_unclaimed needs pantry order for its tie rule.
  std::sort(r.used.begin(), r.used.end());
  // Counted before used items join to_buy, so those do not raise it.
  r.missing = missing.size();
  r.to_buy = missing;
  std::vector<std::string> uses;
  for (std::size_t i : r.used) {
    const PantryItem& item = pantry[i];
    if (item.status == "out") ++r.out;
    uses.push_back(item.name + " (" + item.status + ")");
    // An item that is "out" is listed both as used and as to buy. The space after "expires"
    // matters: a status starting with "expired" fails the test and goes on the shopping list.
    if (item.status != "on hand" && !item.status.starts_with("expires "))
      r.to_buy.push_back(detail::lower(item.name) + " (" + item.status + ")");
  }
  r.line = uses.empty() ? "uses nothing from " + std::string(pantry_name) : "uses " + joined(uses, "");
  r.line += "; to buy: " + joined(r.to_buy, "nothing");
  return r;
}

// The used item with a date still ahead, not yet claimed, soonest (the first
// in pantry order on a tie); nothing when there is none.
std::optional<std::size_t> soonest_unclaimed(const UseUpRecipe& r, const std::vector<PantryItem>& pantry,
                                             const std::vector<std::string>& claimed) {
  std::optional<std::size_t> best;
  for (std::size_t i : r.used) {
    const PantryItem& item = pantry[i];
    // Zero days left still counts as ahead.
    if (!item.has_date || item.days_until < 0) continue;
    // Claims go by name, so another pantry row of the same name is claimed too.
    if (std::find(claimed.begin(), claimed.end(), item.name) != claimed.end()) continue;
    if (!best || item.days_until < pantry[*best].days_until) best = i;
  }
  return best;
}

}  // namespace

std::optional<std::string> use_up_recipes_answer(const FileText& pantry_file, std::optional<std::int64_t> today,
                                                 const std::vector<FileText>& recipes) {
  // The flag lets pantry_dates_note tell an unknown day from day 0.
  std::vector<PantryItem> pantry = pantry_dates_note(pantry_file.text, today.has_value(), today.value_or(0));
  if (pantry.empty() || recipes.empty()) return std::nullopt;

  std::vector<UseUpRecipe> left;
  for (const FileText& recipe : recipes) left.push_back(match_recipe(recipe, pantry, pantry_file.name));

  std::vector<UseUpRecipe> placed;
  std::vector<std::string> claimed;
  while (!left.empty()) {
    // Reads claimed by reference, so a recipe's key can change after each placement and must not
    // be kept between rounds.
    auto key = [&](const UseUpRecipe& r) {
      auto soonest = soonest_unclaimed(r, pantry, claimed);
      std::int64_t days = soonest ? pantry[*soonest].days_until : kNone;
      // Compared left to right, smaller first: expiry within 7 days, using anything at all, fewer
      // items out, any expiry, fewer missing, then name. A date 3 days off beats one 9 days off
      // even with more items out; between 9 and 12 days both first fields are kNone, so the count
      // of items out decides before the days.
      return std::make_tuple(days <= 7 ? days : kNone, r.used.empty(), r.out, days, r.missing, std::string_view(r.name));
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < left.size(); ++i)
      if (key(left[i]) < key(left[best])) best = i;
    // Must run before the move below empties this recipe. Only its soonest item is claimed: if two
    // recipes share milk with 2 days left, the second is then ranked by its next date, if it has
    // one.
    if (auto claim = soonest_unclaimed(left[best], pantry, claimed)) claimed.push_back(pantry[*claim].name);
    placed.push_back(std::move(left[best]));
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
  }

  std::string text = "The recipe files above, in the order Tovrin suggests for using up first what expires first, each "
                     "with what it uses from " +
                     pantry_file.name + " and what to buy for it (what " + pantry_file.name +
                     " lacks, has run out of or is low on):\n";
  for (std::size_t i = 0; i < placed.size(); ++i)
    text += std::to_string(i + 1) + ". " + placed[i].name + ": " + placed[i].line + "\n";
  if (placed.size() >= 5) {
    std::vector<std::string> together;
    // Only entries with identical text merge, and they keep the order in which they first appear.
    for (std::size_t i = 0; i < 5; ++i)
      for (const std::string& entry : placed[i].to_buy)
        if (std::find(together.begin(), together.end(), entry) == together.end()) together.push_back(entry);
    text += "To buy for the first five together: " + joined(together, "nothing") + "\n";
  }
  return text;
}

std::vector<std::string> collect_use_up_lines(bool about_meals, const std::vector<FileText>& whole_files,
                                              std::string_view today, const std::vector<FileText>& recipes) {
  std::vector<std::string> blocks;
  if (!about_meals) return blocks;
  std::optional<std::int64_t> day = calendar::parse_day(today);
  // Claims start afresh for each file. A file that yields no pantry items adds no block.
  for (const FileText& file : whole_files)
    if (auto block = use_up_recipes_answer(file, day, recipes)) blocks.push_back(std::move(*block));
  return blocks;
}

}  // namespace tovrin::answers
