// The system text a staff member answers from: instructions, today's dates,
// the files it cannot read, its always-read files whole with day counts and
// what is out, low or dated in them, then the passages of its folders.
#include <fmt/format.h>

#include <algorithm>

#include "answers/answers.h"
#include "answers/pantry.h"
#include "calendar/calendar.h"
#include "core/text.h"
#include "staff/staff_internal.h"

namespace tovrin::staff {
namespace {

constexpr std::string_view SCOPE_RULE =
    "Answer about exactly what the question names. When the files hold other things of the same kind, such as "
    "another endorsement, section, account or limit, they are not part of the answer: leave them out, or name them "
    "apart as something different. Never move a figure or a rule from one of them to another.";
constexpr std::string_view UNREAD_HEADING =
    "Files in your folders that Tovrin could not read, so you have not been given them:\n";
constexpr std::string_view UNREAD_CLOSING =
    "When the answer could be in one of them, say so and name the file; never say the files hold nothing about it.";
// This wording is tied to other code: "[cut here" has to match the start of CUT_MARKER, and the
// bracketed numbers are those with_day_counts writes. Change them together.
constexpr std::string_view WHOLE_FILES_HEADING =
    "These files are given to you from the top, every time, up to a limit. If a file ends with a line starting "
    "\"[cut here\", the rest of it was not given to you: say so with any count or total you work out from it. Use "
    "them for any count, total, list or date, and name the file. After each date Tovrin has written in brackets how "
    "many days it is from today; use that number, never work out days yourself. Never copy a file or its tags into "
    "your answer; give only the lines the question needs:\n";
constexpr std::string_view OTHER_FILES_HEADING =
    "Other files from the user's folders, newest first. They were not matched to this question; use them when it "
    "asks about the files in general (a plan from their recipes), and name the file:\n";
constexpr std::string_view ONLY_WHOLE_FILES =
    "No other passages from the user's files matched this question; the whole files above are what you have.";
// Further files are summed up in one line: 15 unread files give 12 lines and "and 3 more".
constexpr std::size_t unread_lines_shown = 12;

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Tests the shape only, so "2024-99-99" passes and is left for calendar::parse_day to judge. It
// reads ten characters without a bound, so the caller checks the length first.
bool looks_like_date(std::string_view t) {
  static constexpr std::string_view shape = "dddd-dd-dd";
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !ascii_digit(t[i]) : t[i] != '-') return false;
  return true;
}

std::string plain_last_name(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "";
  return text::scrub_utf8(name.native());
}

// The path below the first folder holding it, else its plain last name.
std::string shown_name(const fs::path& path, const std::vector<fs::path>& folders) {
  // Both paths are walked together, and the folder holds the file only if the folder's parts run
  // out first. The parts left are the name: for folder /h/Tovrin/Recipes, the file
  // /h/Tovrin/Recipes/soup/a.md is shown as "soup/a.md".
  for (const auto& folder : folders) {
    auto f = folder.begin();
    auto p = path.begin();
    while (f != folder.end() && p != path.end() && *f == *p) {
      ++f;
      ++p;
    }
    if (f != folder.end()) continue;
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return text::scrub_utf8(rest.native());
  }
  return plain_last_name(path);
}

std::string file_block(std::string_view name, std::string_view body) {
  return fmt::format("\n<file name=\"{}\">\n{}\n</file>\n", name, body);
}

}  // namespace

// Spells out common offsets so that the model need not work out dates. They are plain day counts,
// a year being 365 days. A day that cannot be parsed is repeated as given, without the other
// dates.
std::string dates_line(std::string_view today) {
  auto d = calendar::parse_day(today);
  if (!d) return fmt::format("Today is {}.", today);
  using calendar::day_text;
  return fmt::format(
      "Today is {}, {}. A week from today is {}; 30 days from today is {}; 90 days from today is {}. 30 days ago was "
      "{}; 90 days ago was {}; a year ago was {}.",
      calendar::weekday_name(*d), today, day_text(*d + 7), day_text(*d + 30), day_text(*d + 90), day_text(*d - 30),
      day_text(*d - 90), day_text(*d - 365));
}

// Keeps every character of the text and adds a bracket after dates that stand alone. With today at
// 2025-03-10, "use by 2025-03-15" becomes "use by 2025-03-15 (in 5 days)".
std::string with_day_counts(std::string_view text, std::int64_t today) {
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  while (p < text.size()) {
    if (text.size() - p < 10 || !looks_like_date(text.substr(p, 10))) {
      out += text[p++];
      continue;
    }
    char before = p > 0 ? text[p - 1] : '\0';
    bool has_after = p + 10 < text.size();
    char after = has_after ? text[p + 10] : '\0';
    // A digit on either side means these ten characters are a slice of a longer run. Only one
    // character is copied, so the scan goes on inside the run.
    if (ascii_digit(before) || (has_after && ascii_digit(after))) {
      out += text[p++];
      continue;
    }
    std::string_view date = text.substr(p, 10);
    out += date;
    p += 10;
    // By now p stands on the character after the date. A full stop with a letter or digit behind
    // it suggests a file name such as "2025-03-15.txt", which gets no count; a full stop that ends
    // a sentence does not prevent one.
    bool dotted_on = after == '.' && p + 1 < text.size() && (ascii_letter(text[p + 1]) || ascii_digit(text[p + 1]));
    if (ascii_letter(before) || before == '-' || before == '/' || before == '_') continue;
    if (has_after && (ascii_letter(after) || after == '_' || after == '/' || dotted_on)) continue;
    auto e = calendar::parse_day(date);
    if (!e) continue;
    // Both values are day numbers, so the difference is in days, negative for the past. The words
    // for -1 and 1 also avoid "1 days".
    std::int64_t gap = *e - today;
    if (gap == -1)
      out += " (yesterday)";
    else if (gap == 0)
      out += " (today)";
    else if (gap == 1)
      out += " (tomorrow)";
    else if (gap < 0)
      out += fmt::format(" ({} days ago)", -gap);
    else
      out += fmt::format(" (in {} days)", gap);
  }
  return out;
}

namespace {

std::vector<answers::FileText> to_answer_files(const std::vector<FileText>& items) {
  std::vector<answers::FileText> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back({item.name, item.text});
  return out;
}

}  // namespace

// A member without folders gets only the instructions and the dates, and unread_out is then left
// untouched. If today cannot be parsed the prompt is still built, without day counts or expiry
// lines. The whole files are not charged against room here; the passages are limited by it.
std::string build_staff_prompt(const StaffMember& member, std::string_view question, std::size_t room,
                               std::string_view today, const fs::path& home, std::vector<UnreadFile>* unread_out) {
  std::string out = member.instructions + "\n\n" + dates_line(today);
  if (member.folders.empty()) return out;
  auto day = calendar::parse_day(today);

  out += "\n\n";
  out += SCOPE_RULE;

  std::vector<fs::path> folders;
  std::size_t pos = 0;
  while (auto folder = next_staff_folder(member.folders, pos, home)) folders.push_back(std::move(*folder));
  // One walk over the folders gives the files that cannot be read, the
  // passages, and the texts the passages were cut from.
  FolderReading reading = read_staff_folders(folders);
  const auto& unread = reading.unread;
  if (!unread.empty()) {
    out += "\n\n";
    out += UNREAD_HEADING;
    for (std::size_t i = 0; i < unread.size() && i < unread_lines_shown; ++i)
      out += fmt::format("- {}: {}\n", shown_name(unread[i].path, folders), unread[i].reason);
    if (unread.size() > unread_lines_shown) out += fmt::format("- and {} more\n", unread.size() - unread_lines_shown);
    out += UNREAD_CLOSING;
  }
  // Must stay below the block above: unread refers to this same list, which is emptied by the
  // move.
  if (unread_out) *unread_out = std::move(reading.unread);

  // The first list holds the paths that passed the folder rules, the second only the files that
  // were read. The loop reports the difference.
  auto always = staff_folder_paths(member, home);
  auto whole = read_staff_files(member, home);
  for (const auto& path : always) {
    bool read = std::any_of(whole.begin(), whole.end(), [&](const WholeFile& w) { return same_file(w.path, path); });
    std::string name = plain_last_name(path);
    if (read || name.empty()) continue;
    out += fmt::format(
        "\n\n{} is not in the folder yet, so you have nothing to count from; say so and tell the user to create it.",
        name);
  }

  if (!whole.empty()) {
    out += "\n\n";
    out += WHOLE_FILES_HEADING;
    for (const auto& file : whole) {
      // cut_file_text puts the marker at the very end of a shortened text, so the ending tells a
      // cut file from a complete one.
      bool cut = std::string_view(file.text).ends_with(CUT_MARKER);
      out += fmt::format("\n<file name=\"{}\" whole=\"{}\">\n{}\n</file>\n", file.name, cut ? "false" : "true",
                         day ? with_day_counts(file.text, *day) : file.text);
      std::string low;
      // Stock on hand and the date statuses are skipped, leaving what the heading below calls out
      // or low. Dates are left to expiry_dates_answer.
      for (const auto& item : answers::pantry_dates_note(file.text, false, 0)) {
        if (item.status == "on hand" || item.status == "past its date" || item.status.starts_with("expires "))
          continue;
        low += fmt::format("- {}: {}\n", item.name, item.status);
      }
      if (!low.empty()) out += fmt::format("\nOut or low in {}, found by Tovrin:\n{}", file.name, low);
      if (day)
        if (auto expiry = answers::expiry_dates_answer(file.name, file.text, *day)) out += "\n" + *expiry;
    }
  }

  const auto& passages = reading.passages;
  // Grows with the room but never falls below six: a room of 12000 asks for 10 passages, one of
  // 3000 for 6.
  std::size_t asked = asked_passages(room);
  auto kept = choose_matched_passages(question, passages, asked, whole);
  std::vector<FileText> matched;
  for (const auto* p : kept) matched.push_back(name_passage(*p));
  auto others = other_file_passages(passages, whole, kept, member.browse, asked);
  // Takes texts out of reading.texts as it uses them, which saves reading those files again. Do
  // not rely on that map afterwards.
  auto other_files = other_files_list(passages, whole, &reading.texts);
  // Has to run before the next statement, which moves other_files away.
  auto answer_files = worked_answer_files(whole, other_files);
  auto selected = answers::select_worked_answers(
      {member.id, std::string(question), day ? std::optional<std::int64_t>(*day) : std::nullopt,
       std::move(other_files), std::move(answer_files), room});
  std::size_t passage_room = selected.passage_room;
  std::vector<answers::FileText> whole_texts;
  for (const auto& file : whole) whole_texts.push_back({file.name, file.text});

  out += "\n\n";
  if (!others.empty()) {
    if (!matched.empty()) {
      out += reference_passages_block(matched, passage_room) + "\n\n";
      std::size_t used = 0;
      for (const auto& m : matched) used += count_chars(m.text);
      // The sum can exceed the room, since reference_passages_block admits its first passage at
      // any length and the sum includes passages it left out. The test keeps the unsigned
      // subtraction from wrapping: 900 used of 700 leaves 0.
      passage_room = used > passage_room ? 0 : passage_room - used;
    }
    out += OTHER_FILES_HEADING;
    std::vector<answers::FileText> recipes = to_answer_files(matched);
    for (const auto& item : others) {
      std::size_t chars = count_chars(item.text);
      // Stops at the first passage that does not fit and does not look for a shorter one, so the
      // newest-first list has no gaps.
      if (chars > passage_room) break;
      passage_room -= chars;
      out += file_block(item.name, item.text);
      recipes.push_back({item.name, item.text});
    }
    out += answers::worked_answers_tail(answers::collect_use_up_lines(selected.meal, whole_texts, today, recipes),
                                        selected, "\n");
  } else if (matched.empty() && !whole.empty()) {
    // For an empty list reference_passages_block would tell the model to say that nothing was
    // found, which would contradict the whole files given above.
    out += ONLY_WHOLE_FILES;
    out += answers::worked_answers_tail({}, selected, "\n\n");
  } else {
    out += reference_passages_block(matched, passage_room);
    out += answers::worked_answers_tail(
        answers::collect_use_up_lines(selected.meal, whole_texts, today, to_answer_files(matched)), selected, "\n");
  }
  return out;
}

}  // namespace tovrin::staff
