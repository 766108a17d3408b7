// The new-recipe writer: checks a drafted recipe, asks the AI for another
// draft when it is too close to the household's own or does not hold
// together, and writes the shopping list from the pantry under it.
#include "staff/recipe_writer.h"

#include <algorithm>

#include "calendar/calendar.h"
#include "core/json_read.h"
#include "core/text.h"
#include "files/files.h"
#include "memory/memory.h"

namespace tovrin::staff {

namespace {

// is_pantry_note looks for these anywhere in lower-cased text, so an entry must be lower case and
// unlikely to sit inside an ingredient's name.
constexpr std::string_view kPantryWords[] = {"pantry",      ".md",        "bought",      "you said",   "on hand",
                                             "best before", "use by",     "in stock",    "available",  "to buy",
                                             "running out", "running low", "past its date", "out of stock"};

// Takes off repeated endings, so "Stew.md.md" gives "Stew"; the match is case-sensitive and leaves
// "Stew.MD" alone.
std::string without_md(std::string name) {
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

// "{title} ({names})" for each household recipe, joined with "; ".
std::string their_recipes_text(const std::vector<answers::RecipeFile>& recipes) {
  std::vector<std::string> entries;
  for (const auto& recipe : recipes) {
    auto names = answers::parse_recipe(recipe.text);
    entries.push_back(names.empty() ? recipe.title : recipe.title + " (" + text::join(names, ", ") + ")");
  }
  return text::join(entries, "; ");
}

// The result follows a finished sentence in closeness_request, hence the leading space and the
// empty text for no names. Leek, egg and rice give " Leave out leek, egg and rice entirely."
std::string leave_out_text(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return " Leave out " + names[0] + " entirely.";
  std::vector<std::string> head(names.begin(), names.end() - 1);
  return " Leave out " + text::join(head, ", ") + " and " + names.back() + " entirely.";
}

// The quoted first line repeats RECIPE_FIRST_LINE by hand, here and in rewrite_request, so a
// change to one needs the others.
std::string closeness_request(std::string_view shown, std::string_view theirs, std::string_view leave_out) {
  return "(A new recipe only: not " + std::string(shown) +
         ", which is the household's own. Their recipes, and what each combines: " + std::string(theirs) +
         ". Your dish may share at most two ingredients with any one of these." + std::string(leave_out) +
         " Still mostly from what Pantry.md has on hand, in the same shape: the line \"New recipe, not from your "
         "files.\", then the ```recipe block.)";
}

std::string rewrite_request(std::string_view problem) {
  return "(Write this recipe again so it holds together: " + std::string(problem) +
         ". Every ingredient the title names is on the list, every ingredient on the list is used by a step in the "
         "amount listed, and a garnish or something to serve it with has its own line. Same shape: the line \"New "
         "recipe, not from your files.\", then the ```recipe block.)";
}

// Several drafts can be set aside for the same recipe, so names are compared after the ending is
// stripped and each is shown once, in order of first appearance.
std::string all_too_close_text(const std::vector<std::string>& set_aside) {
  std::vector<std::string> names;
  for (const std::string& name : set_aside) {
    std::string shown = without_md(name);
    if (std::find(names.begin(), names.end(), shown) == names.end()) names.push_back(shown);
  }
  return "Tovrin could not write a new recipe this time. Every draft was too close to one of yours (" +
         text::join(names, ", ") + "). Ask again, or say what to build it around.";
}

// The match is at the very start in any letter case, so callers must first strip indentation or
// list marks.
bool is_to_buy_line(std::string_view rest) {
  std::string lowered = text::lower(rest);
  return lowered.size() > 5 && lowered.starts_with("to buy");
}

// Whether a text holds four digits, "-", two digits, "-", two digits.
bool holds_iso_date(std::string_view t) {
  auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  // Adding 10 to i, rather than subtracting it from the size, keeps a short text from wrapping the
  // unsigned value. A 12-character text is tried at 0, 1 and 2, and i + 9 stays inside it. Only
  // the shape counts: 2024-99-99 passes.
  for (std::size_t i = 0; i + 10 <= t.size(); ++i) {
    if (digit(i) && digit(i + 1) && digit(i + 2) && digit(i + 3) && t[i + 4] == '-' && digit(i + 5) &&
        digit(i + 6) && t[i + 7] == '-' && digit(i + 8) && digit(i + 9))
      return true;
  }
  return false;
}

std::string stem_text(const fs::path& path) { return text::scrub_utf8(path.stem().string()); }

}  // namespace

std::vector<answers::RecipeFile> household_recipe_files(const StaffMember& member, const fs::path& home) {
  std::vector<fs::path> always = staff_folder_paths(member, home);
  std::vector<answers::RecipeFile> recipes;
  for (const auto& passage : gather_staff_files(member.folders, home)) {
    fs::path path(passage.path);
    if (std::any_of(always.begin(), always.end(), [&](const fs::path& a) { return same_file(a, path); })) continue;
    // One file can arrive as several passages. Later ones are appended to the entry with the same
    // path, so each file is one recipe, titled from its first passage.
    auto known = std::find_if(recipes.begin(), recipes.end(), [&](const auto& r) { return r.path == path; });
    if (known != recipes.end()) {
      known->text += '\n';
      known->text += passage.text();
      continue;
    }
    std::string title;
    for (std::string_view line : split_lines(passage.text())) {
      std::string t = trim(line);
      // "## Method" fails this test because its second character is not a space. A match always
      // has that space after the "#", so the search below finds a position.
      if (!t.starts_with("# ")) continue;
      title = trim(std::string_view(t).substr(t.find_first_not_of('#')));
      break;
    }
    if (title.empty()) title = stem_text(path);
    recipes.push_back({path, std::move(title), std::string(passage.text())});
  }
  return recipes;
}

std::optional<answers::RecipeVerdict> check_recipe(const StaffMember& member, std::string_view reply,
                                                   const fs::path& home, std::string_view today) {
  if (!answers::find_recipe_block(reply)) return std::nullopt;
  // An unreadable day does not stop the check: the flag passed below is false and the 0 beside it
  // is only a filler.
  std::optional<std::int64_t> day = calendar::parse_day(today);
  std::vector<answers::PantryItem> pantry;
  for (const WholeFile& file : read_staff_files(member, home)) {
    auto items = answers::pantry_dates_note(file.text, day.has_value(), day.value_or(0));
    pantry.insert(pantry.end(), items.begin(), items.end());
  }
  if (pantry.empty()) return std::nullopt;
  // The household files are read afresh for each draft checked.
  return answers::check_recipe_draft(reply, pantry, household_recipe_files(member, home));
}

bool is_pantry_note(std::string_view text) {
  std::string lowered = text::lower(text);
  if (lowered.size() >= 10 && holds_iso_date(lowered)) return true;
  for (std::string_view word : kPantryWords)
    if (lowered.find(word) != std::string::npos) return true;
  std::string t = trim(lowered);
  // These two count only as the whole text, since a search inside it would take "yellow onion" for
  // "low" and "trout" for "out".
  return t == "low" || t == "out";
}

std::vector<std::string> clean_recipe_lines(std::string_view body) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(body)) {
    std::string_view rest = text::trim_start(line);
    if (is_to_buy_line(rest)) continue;
    // Titles, steps and other lines without a list mark are kept exactly, so their commas and
    // brackets are not mistaken for pantry notes.
    if (!rest.starts_with("- ") && !rest.starts_with("* ")) {
      out.emplace_back(line);
      continue;
    }
    std::string_view kept = line;
    std::size_t aside = kept.find(" (");
    // Both the test and the cut run from the first " (" to the end of the line.
    if (aside != std::string_view::npos && is_pantry_note(kept.substr(aside))) kept = kept.substr(0, aside);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
      std::size_t comma = kept.find(", ", start);
      std::string_view piece = kept.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      // The first piece holds the list mark and the ingredient, so it stays whatever it says. "- 2
      // leeks, sliced, running low" splits in three, loses the last and becomes "- 2 leeks,
      // sliced".
      if (pieces.empty() || !is_pantry_note(piece)) pieces.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 2;
    }
    out.push_back(strip_parenthesised(text::join(pieces, ", ")));
  }
  return out;
}

// Unlike the check inside the block, this one also looks past dashes and asterisks, so "- **To
// buy:** milk" is dropped. Lines that stay keep their marks.
std::vector<std::string> lines_without_to_buy(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '*' || rest.front() == '-')) rest.remove_prefix(1);
    if (!is_to_buy_line(rest)) out.emplace_back(line);
  }
  return out;
}

// The first field of the result is true when the turn failed, and the text is then the error;
// otherwise the text is what to show.
RecipeTurnResult recipe_turn(RecipeTurnInput input) {
  std::optional<fs::path> home = input.home;
  if (!home) {
    auto found = text::home_folder();
    if (!found) return {true, "HOME not set"};
    home = *found;
  }
  const std::string today = input.today ? *input.today : memory::today_local_date();
  const StaffMember& member = input.member;

  std::string reply = input.reply;
  auto verdict = check_recipe(member, reply, *home, today);
  if (!verdict) return {false, reply};

  // A parse failure is reported only when another draft is needed, so a reply that passes its
  // first check does not depend on the messages.
  auto messages = json_read::parse_strict(input.messages_json);
  auto ask = [&](const std::string& instruction) -> Result<std::string> {
    if (!messages) return std::unexpected("The chat's messages could not be read: " + messages.error().text());
    return engine::stream_chat_quiet(*messages, input.target, input.sampling, instruction);
  };

  const std::vector<answers::RecipeFile> theirs = household_recipe_files(member, *home);
  const std::string theirs_text = their_recipes_text(theirs);
  // set_aside also counts the closeness requests made. leave_out grows across them, so a later
  // request still bans the ingredients named earlier.
  std::vector<std::string> set_aside, leave_out;
  int rewrites = 0;

  // Each pass either spends one of three closeness requests or one of two rewrites, or ends, so at
  // most five more drafts are asked for. Closeness comes first, and reply and verdict are replaced
  // together so that the verdict describes the reply in hand.
  while (true) {
    if (verdict->too_close && set_aside.size() < 3) {
      // This refers into the current verdict, so it must be used, and copied into set_aside,
      // before verdict is replaced below.
      const std::string& close = *verdict->too_close;
      // The verdict names a recipe by file name alone, so the first file of that name is taken.
      // Without a match the request still goes out, with no new ingredient to leave out.
      auto match = std::find_if(theirs.begin(), theirs.end(),
                                [&](const auto& r) { return r.path.filename().string() == close; });
      if (match != theirs.end()) {
        auto main = answers::main_ingredient(answers::title_or_fallback(match->title, stem_text(match->path)),
                                             answers::parse_recipe(match->text));
        if (main && std::find(leave_out.begin(), leave_out.end(), main->name) == leave_out.end())
          leave_out.push_back(main->name);
      }
      auto drafted = ask(closeness_request(without_md(close), theirs_text, leave_out_text(leave_out)));
      if (!drafted) return {true, drafted.error()};
      set_aside.push_back(close);
      auto next = check_recipe(member, *drafted, *home, today);
      // This must follow the push above: the third closeness request is the last, and if its draft
      // is again too close, no draft is shown. A draft that cannot be checked goes back as it is,
      // without a shopping line.
      if (set_aside.size() == 3 && next && next->too_close) return {false, all_too_close_text(set_aside)};
      if (!next) return {false, *drafted};
      reply = std::move(*drafted);
      verdict = std::move(next);
      continue;
    }
    if (verdict->problem && rewrites < 2) {
      auto drafted = ask(rewrite_request(*verdict->problem));
      if (!drafted) return {true, drafted.error()};
      auto next = check_recipe(member, *drafted, *home, today);
      if (!next) return {false, *drafted};
      reply = std::move(*drafted);
      verdict = std::move(next);
      ++rewrites;
      continue;
    }
    break;
  }

  // The two offsets mark the start and end of the block's body. Text before it is copied as it
  // stands, the body loses pantry notes and "To buy" lines, and the rest loses only "To buy"
  // lines.
  auto block = answers::find_recipe_block(reply);
  if (!block) return {false, reply};
  std::string text;
  for (const std::string& name : set_aside)
    text += "(Tovrin set aside a draft too close to your recipe " + without_md(name) + ".)\n\n";
  text += reply.substr(0, block->first);
  text += text::join(clean_recipe_lines(std::string_view(reply).substr(block->first, block->second - block->first)), "\n");
  text += text::join(lines_without_to_buy(std::string_view(reply).substr(block->second)), "\n");
  // The model's own "To buy" lines were removed above so that they cannot contradict this list,
  // which comes from the final draft's verdict.
  text += "\n\nTo buy, worked out by Tovrin from your pantry: " +
          (verdict->to_buy.empty() ? std::string("nothing") : text::join(verdict->to_buy, ", ")) + ".\n";
  return {false, text};
}

// The async policy forces a separate thread instead of running at get(). The task owns its input,
// and mutable lets it move that on. Dropping the future waits for the task to finish.
std::future<RecipeTurnResult> spawn_recipe_task(RecipeTurnInput input) {
  return std::async(std::launch::async, [input = std::move(input)]() mutable { return recipe_turn(std::move(input)); });
}

// Blocks until the worker is done; an exception thrown there is thrown again here.
RecipeTurnResult write_new_recipe(RecipeTurnInput input) { return spawn_recipe_task(std::move(input)).get(); }

}  // namespace tovrin::staff
