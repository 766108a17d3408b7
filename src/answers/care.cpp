// Dates by how soon they fall, recurring care with its due dates, and
// checks that are old or were never done.
#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "answers/answers.h"
#include "answers/text_util.h"

namespace tovrin::answers {

using namespace detail;

// ------------------------------------------------------------------ dates by how soon

namespace {

// The bounds are inclusive and tested from the nearest out, so the first match wins: 0 (today) and
// 7 both give "within 7 days", while 8 gives "within 30 days".
std::string_view group_of(std::int64_t days) {
  if (days < 0) return "past";
  if (days <= 7) return "within 7 days";
  if (days <= 30) return "within 30 days";
  if (days <= 90) return "within 90 days";
  return "later";
}

// One allowance shared by upcoming and past dates together, not 40 for each.
constexpr std::size_t dates_limit = 40;

}  // namespace

// Splits the dated lines around today, cuts each side from its far end, then merges what is left
// into one list. Gives nothing when no line holds a date.
std::optional<std::string> dates_answer(const std::vector<FileText>& files, std::int64_t today,
                                        WorkingsCache* cache) {
  auto lines = dated_lines(files, today, cache);
  if (lines.empty()) return std::nullopt;
  std::vector<DatedLine> upcoming, past;
  // Today counts as upcoming. The lines are copied, and `lines` keeps its full count for the
  // closing sentence.
  for (auto& l : lines) (l.day >= today ? upcoming : past).push_back(l);
  std::stable_sort(upcoming.begin(), upcoming.end(),
                   [](const DatedLine& a, const DatedLine& b) { return std::tie(a.day, a.file) < std::tie(b.day, b.file); });
  // Newest first, unlike the upcoming ones, so that cutting the tail drops the oldest dates.
  std::stable_sort(past.begin(), past.end(), [](const DatedLine& a, const DatedLine& b) {
    if (a.day != b.day) return a.day > b.day;
    return a.file < b.file;
  });

  std::vector<std::string> notes;
  std::size_t keep_upcoming = std::min(upcoming.size(), dates_limit);
  // Past dates get only the room that upcoming ones leave; the subtraction cannot wrap, as
  // `keep_upcoming` is at most the limit. With 35 upcoming and 20 past, 35 and 5 are kept and the
  // note counts 15 dropped.
  std::size_t keep_past = std::min(past.size(), dates_limit - keep_upcoming);
  if (keep_upcoming < upcoming.size())
    notes.push_back(fmt::format("{} after {}", upcoming.size() - keep_upcoming, upcoming[keep_upcoming - 1].date));
  if (keep_past < past.size()) {
    std::size_t dropped = past.size() - keep_past;
    // When upcoming dates fill the whole limit no past date is kept, so there is no last kept date
    // to name and `keep_past - 1` would wrap.
    notes.push_back(keep_past > 0 ? fmt::format("{} before {}", dropped, past[keep_past - 1].date)
                                  : fmt::format("{} in the past", dropped));
  }
  std::vector<DatedLine> kept(upcoming.begin(), upcoming.begin() + static_cast<std::ptrdiff_t>(keep_upcoming));
  kept.insert(kept.end(), past.begin(), past.begin() + static_cast<std::ptrdiff_t>(keep_past));
  // The past part was appended newest first, so the merged list has to be put back into date
  // order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const DatedLine& a, const DatedLine& b) { return std::tie(a.day, a.file) < std::tie(b.day, b.file); });

  std::string text = "Dates in all of the user's files for you, found by Tovrin, soonest first:\n";
  for (const auto& l : kept) {
    std::int64_t days = l.day - today;
    text += fmt::format("- {} ({}, {}): {} ({})\n", l.date, days_phrase(days), group_of(days), l.text, l.file);
  }
  if (!notes.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < notes.size(); ++i) joined += (i > 0 ? " and " : "") + notes[i];
    text += fmt::format(
        "Tovrin lists only {} of the {} dates it found. Not listed: {}. If the user asks for every date, or for one not "
        "listed here, say this list is not complete.\n",
        kept.size(), lines.size(), joined);
  }
  return text;
}

// ------------------------------------------------------------------ recurring care

std::optional<std::string> recurring_care_answer(const std::vector<FileText>& files, std::int64_t today,
                                                 WorkingsCache* cache) {
  auto results = mileage_answer(files, today, cache);
  // Names with nothing recorded are not enough for an answer on their own; at least one file must
  // have an entry.
  if (std::none_of(results.begin(), results.end(), [](const ServiceFile& f) { return !f.entries.empty(); }))
    return std::nullopt;
  // Orders the files only. Entries within a file stay in the order `mileage_answer` gave them.
  std::stable_sort(results.begin(), results.end(), [](const ServiceFile& a, const ServiceFile& b) { return a.file < b.file; });
  std::string text =
      "Care that comes round again, worked out by Tovrin from the last time it was done and how often, soonest first "
      "in each file:\n";
  for (const auto& f : results) {
    text += f.file + ":\n";
    for (const auto& e : f.entries) text += "- " + e.text + "\n";
    for (const auto& name : f.unrecorded) text += "- " + name + ": nothing recorded, so no due date or mileage\n";
  }
  return text;
}

// ------------------------------------------------------------------ old checks

namespace {

struct Check {
  std::optional<std::int64_t> day;  // none: never done
  std::string name;
  std::string file;
  // Compares day, name and file, which is what decides a duplicate in `stale_checks_answer`.
  bool operator==(const Check&) const = default;
};

}  // namespace

std::optional<std::string> stale_checks_answer(const std::vector<FileText>& files, std::int64_t today,
                                               WorkingsCache* cache) {
  std::vector<Check> checks;
  for (const auto& file : files) {
    std::optional<FilePass> spare;
    FilePass& pass = WorkingsCache::pass_of(cache, file, spare);
    const auto& lines = pass.lines();
    for (std::size_t i : pass.lines_holding("checked")) {
      std::string_view line = lines[i];
      std::string_view lowered = pass.lowered(i);
      std::size_t at = lowered.find("checked");
      // `at` is found in the lowered text but used on the original line, so a line whose length
      // changes when lowered is skipped.
      if (at == std::string::npos || lowered.size() != line.size()) continue;
      std::string_view name = trim(line);
      while (!name.empty() && (name.front() == ' ' || name.front() == '*' || name.front() == '-')) name.remove_prefix(1);
      // The name ends at the first colon or semicolon: "- Boiler: last checked 2024-03-01" gives
      // "Boiler". With neither, the whole line is the name.
      name = trim(name.substr(0, name.find_first_of(":;")));
      if (name.empty()) continue;
      std::string_view low = lowered;
      // A "never" after the word counts only directly, as "checked: never", so "last checked
      // 2024-03-01, never failed" still goes by its date.
      bool never = low.substr(0, at).find("never") != std::string_view::npos || low.substr(at).starts_with("checked: never") ||
                   low.find("not checked") != std::string_view::npos;
      Check check{std::nullopt, std::string(name), file.name};
      if (!never) {
        // The search starts at "checked", so earlier dates on the line are ignored. A month and
        // day without a year takes the latest year that is not after today: on 10 January 2025,
        // "checked Dec 20" means 2024.
        auto date = find_dates(line, at, true, today, true);
        if (!date) continue;
        check.day = date->day;
      }
      checks.push_back(std::move(check));
    }
  }
  if (checks.empty()) return std::nullopt;
  // Never done comes first, then the oldest. Comparing name and file last puts equal records side
  // by side, which `std::unique` needs.
  std::sort(checks.begin(), checks.end(), [](const Check& a, const Check& b) {
    if (a.day.has_value() != b.day.has_value()) return !a.day.has_value();
    if (a.day != b.day) return *a.day < *b.day;
    return std::tie(a.name, a.file) < std::tie(b.name, b.file);
  });
  checks.erase(std::unique(checks.begin(), checks.end()), checks.end());

  // Exactly 90 days is not yet old, 91 is. The empty day is tested first, before it is read.
  auto old = [&](const Check& c) { return !c.day || today - *c.day > 90; };
  std::size_t old_count = static_cast<std::size_t>(std::count_if(checks.begin(), checks.end(), old));
  if (old_count == 0) return std::string("None of your checks is more than 90 days old, and none was never done.\n");
  std::string text = "Checks more than 90 days old, or never done, oldest first:\n";
  std::size_t number = 0;
  for (const auto& c : checks) {
    if (!old(c)) continue;
    ++number;
    if (!c.day) text += fmt::format("{}. {}: never checked ({})\n", number, c.name, c.file);
    else
      text += fmt::format("{}. {}: last checked {} ({} days ago) ({})\n", number, c.name, day_iso(*c.day), today - *c.day,
                          c.file);
  }
  text += fmt::format("The other {} checks are 90 days old or less.\n", checks.size() - old_count);
  return text;
}

}  // namespace tovrin::answers
