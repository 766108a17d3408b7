/*
 * Gathers what a household question is answered from: either a direct answer from the calendar, or
 * a set of prompt parts for the engine. household_context asks the calendar first, because a
 * direct answer or a cancellation ends the work before any notes are read. It then adds the house
 * notes, the best-ranked memory passages and, for questions about the app, its help. Notes that
 * are missing or unreadable leave their part absent and do not fail the call, while failing to
 * find their folder does. The calendar and the memory hooks may each be unset.
 */
#include "chat/context.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "chat/help.h"
#include "core/files.h"
#include "core/text.h"
#include "files/files.h"
#include "retrieval/retrieval.h"

namespace tovrin::chat {

namespace fs = std::filesystem;

// The lines are views into the text, which must outlive them. Text ending in a line end gives a
// last empty line, and empty text gives one empty line. A carriage return is dropped only before a
// line end.
std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

Result<std::optional<std::string>> house_md_prompt(std::uint64_t budget, const MemoryHooks& memory) {
  TOVRIN_TRY(home, household_dir());
  auto text = files::read_whole_file(home / "HOUSE.md");
  if (!text) return std::optional<std::string>();
  std::vector<std::string> health, others;
  for (auto raw : split_text_lines(*text)) {
    std::string_view line = text::trim(raw);
    if (line.empty() || line.starts_with('#')) continue;
    // The health test sees the line as written, before the note parser may reword it. A hook that
    // is not set counts the line as not about health, or keeps it unchanged.
    bool is_health = memory.mentions_health && memory.mentions_health(line);
    std::string kept = memory.parse_note_line ? memory.parse_note_line(line) : std::string(line);
    (is_health ? health : others).push_back(std::move(kept));
  }
  // Health lines go first so that they have first claim on the budget.
  health.insert(health.end(), others.begin(), others.end());
  std::string lines;
  std::uint64_t total = 0;
  std::size_t kept = 0;
  for (const auto& line : health) {
    // A line that does not fit is passed over, and later shorter ones may still go in: with a
    // budget of 10, lines of 6, 5 and 4 bytes keep the first and third. The joining line ends are
    // not counted.
    if (total + line.size() > budget) continue;
    total += line.size();
    if (kept++ > 0) lines += '\n';
    lines += line;
  }
  if (kept == 0) return std::optional<std::string>();
  return std::optional<std::string>(std::string(house_part_heading) + "\n\n" + lines);
}

namespace {

bool is_log_file(const fs::path& path) { return text::lower_ascii(path.filename().string()) == "log.md"; }

}  // namespace

Result<std::optional<std::string>> memory_prompt(std::string_view question) {
  TOVRIN_TRY(dir, retrieval::memory_dir());
  std::error_code ec;
  // With the error code a folder that cannot be opened throws nothing and simply means no memory
  // part.
  fs::directory_iterator it(dir, ec);
  if (ec) return std::optional<std::string>();
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory order is unspecified; sorting keeps the order of the items from depending on the
  // file system.
  std::sort(entries.begin(), entries.end());

  std::vector<retrieval::Passage> items;
  std::set<fs::path> note_files;
  for (const auto& path : entries) {
    std::string ext = text::lower_ascii(path.extension().string());
    if ((ext != ".txt" && ext != ".md") || is_log_file(path)) continue;
    auto text = files::read_whole_file(path);
    if (!text) continue;
    bool any = false;
    for (auto raw : split_text_lines(*text)) {
      std::string_view line = text::trim(raw);
      if (!line.starts_with("- ") && !line.starts_with("* ")) continue;
      if (text::trim(line.substr(2)).empty()) continue;
      items.push_back({path.string(), std::string(line)});
      any = true;
    }
    // Only a file that gave at least one list item counts as a note file. A text file without any
    // is left to the walk below, which may cut it into passages.
    if (any) note_files.insert(path);
  }
  // The passages of the folder's other files (note files are not read again).
  const retrieval::CandidateWalk walk = retrieval::walk_newest_files({dir});
  for (const auto& file : walk.files) {
    if (note_files.count(file.path) || is_log_file(file.path)) continue;
    retrieval::cut_passages(file.path, file.extension, file.size, walk.listing, items);
  }
  if (items.empty()) return std::optional<std::string>();
  auto ranked = retrieval::rank_passages(question, items, memory_items_ranked);
  if (ranked.empty()) return std::optional<std::string>();
  std::string part = std::string(memory_part_heading) + "\n";
  std::size_t total = 0;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    std::string_view text = ranked[i].passage->text();
    // The best passage is taken even when it alone exceeds the budget, so the part is never just a
    // heading. Later ones that do not fit are skipped, not ended at.
    if (i > 0 && total + text.size() > memory_budget) continue;
    total += text.size();
    part += "\n" + std::string(text) + "\n";
  }
  return std::optional<std::string>(std::move(part));
}

Result<HouseholdContext> household_context(std::string_view question, std::uint64_t house_budget,
                                           CalendarServices* calendar, const MemoryHooks& memory) {
  if (calendar)
    if (auto direct = calendar->calendar_answer(question)) return HouseholdContext(std::move(*direct));
  AnswerParts parts;
  std::string today = today_local_date();
  if (calendar) {
    QuestionCalendar kinds = calendar->classify_question(question, today);
    if (kinds.cancelled) return HouseholdContext(DirectAnswer{"", "", true});
    parts.calendar = std::move(kinds.part);
    parts.calendar_notice = std::move(kinds.notice);
  }
  TOVRIN_TRY(house, house_md_prompt(house_budget, memory));
  parts.house = std::move(house);
  TOVRIN_TRY(memory_part, memory_prompt(question));
  parts.memory = std::move(memory_part);
  if (asks_about_app(question)) parts.app_help = help_prompt(question);
  return HouseholdContext(std::move(parts));
}

std::size_t memory_line_count(const std::optional<std::string>& memory_part) {
  std::size_t lines = count_lines(memory_part);
  // One line is taken off for the part's heading; the test keeps a count of 0 from wrapping round.
  return lines > 0 ? lines - 1 : 0;
}

// The room grows with the window in two slopes that meet at 8192: 4096 gives 2400, 8192 gives
// 4800, 12288 gives 9600, and from 16384 on it stays at 14400. Small windows get at least 1600,
// and an unknown one is treated like 8192.
std::uint64_t staff_file_room(std::optional<std::uint64_t> window) {
  if (!window) return 4800;
  std::uint64_t w = *window;
  if (w < 8192) return std::max<std::uint64_t>(1600, w * 4800 / 8192);
  if (w < 16384) return 4800 + (w - 8192) * 9600 / 8192;
  return 14400;
}

}  // namespace tovrin::chat
