// The household's memory: the Markdown files that hold what Tovrin was asked
// to remember, which lines in them count as memory lines, how a line is
// reduced to words for comparison, and the guarded writes (append a line,
// remove a line, refuse links, make and upgrade memory.md). Nothing here
// locks; callers that write hold the files' write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovrin::memory {

namespace fs = std::filesystem;

// Where a memory line lives. A Folder place carries a household-relative
// folder name such as "Property/Insurance".
struct MemoryPlace {
  enum class Kind { House, Folder, Memory, Setup };
  Kind kind = Kind::House;
  std::string folder;  // Folder places only

  static MemoryPlace house() { return {Kind::House, {}}; }
  static MemoryPlace memory() { return {Kind::Memory, {}}; }
  static MemoryPlace setup() { return {Kind::Setup, {}}; }
  static MemoryPlace in_folder(std::string name) { return {Kind::Folder, std::move(name)}; }
  bool operator==(const MemoryPlace&) const = default;
};

// "House", "Memory", "Setup" or {"Folder": name}.
Json to_json(const MemoryPlace& place);
Result<MemoryPlace> place_from_json(const Json& value);
// "HOUSE", "MEMORY", "SETUP" or the folder's name.
std::string place_key(const MemoryPlace& place);

inline constexpr std::string_view STARTER_LINE =
    "Things you asked Tovrin to remember. Tovrin looks these up when a question is about them.";
extern const std::vector<std::string_view> OLD_STARTER_LINES;
// The household folders whose NOTES.md is a memory place, in order.
extern const std::vector<std::string_view> NOTE_FOLDERS;

// TOVRIN_MEMORY_DIR when set (as it is, also empty), else ~/Tovrin/Memory.
Result<fs::path> memory_folder();
// ~/Tovrin/Memory from HOME, whatever TOVRIN_MEMORY_DIR says.
Result<fs::path> default_memory_dir();

// HOUSE.md first (always), then memory.md, household.md and each NOTE_FOLDERS
// entry's NOTES.md that is an ordinary file.
std::vector<std::pair<MemoryPlace, fs::path>> list_memory_files();
// (file path, display name) of a place; a Folder name outside ~/Tovrin is refused.
Result<std::pair<fs::path, std::string>> place_file(const MemoryPlace& place);

// ------------------------------------------------------------ line analysis

// The memory lines of a text, trimmed: headings, starter and setup header
// lines, empty bullets and setup placeholders are skipped.
std::vector<std::string> memory_lines(std::string_view text);
// The line without bullets and date stamp.
std::string memory_line_body(std::string_view line);
// The content words of a line, in text order (duplicates kept).
std::vector<std::string> memory_line_words(std::string_view line);
bool mentions_negation(std::string_view line);
bool mentions_health(std::string_view line);
// The sorted distinct words without negations.
std::vector<std::string> line_key_words(std::string_view line);
// True when the two lines say the same thing, one with a negation.
bool lines_conflict(std::string_view a, std::string_view b);
// The line without its date stamp ("- [2026-03-14] x" -> "- x").
std::string parse_note_line(std::string_view line);

// Unicode White_Space trimmed at both ends, at the start or at the end.
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
// The lines between "\n", one "\r" before each dropped; no empty last line
// after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

// ------------------------------------------------------------ writes

// "{} is a link, so the app does not write or delete it" when `path` itself is a link.
Status refuse_linked_file(const fs::path& path);
// Appends `line` and a line feed (a missing final line feed first).
Status write_memory_text(const fs::path& path, std::string_view line);
// Removes the first line equal (trimmed) to `line`; rewrites the file with "\n" endings.
Status remove_memory_lines(const fs::path& path, std::string_view line);
// True when a line of the file, trimmed, equals `line` trimmed; false when unreadable.
bool file_has_line(const fs::path& path, std::string_view line);
// Makes the memory folder and memory.md; upgrades an old starter line in
// the default folder's memory.md (a failed upgrade is said on standard error).
Status ensure_memory_file();
// One piece of memory.md with its line ending: an old starter line becomes
// STARTER_LINE, anything else comes back unchanged.
std::string upgrade_starter_line(std::string_view piece);

}  // namespace tovrin::memory

// ------------------------------------------------------------ proposals

namespace tovrin::memory {

// A waiting memory change: a new line for a place, a merge that replaces
// lines, or (with two `which` lines) a question which of two lines is true.
struct Proposal {
  std::string id;
  std::string text;
  MemoryPlace destination;
  std::vector<std::string> supersedes;
  std::optional<std::string> valid_on;
  std::optional<std::string> reason;
  std::uint64_t made_ms = 0;
  std::vector<std::string> which;
  std::vector<MemoryPlace> which_in;
  bool health = false;

  bool is_question() const { return which.size() == 2; }
  bool operator==(const Proposal&) const = default;
};

Json to_json(const Proposal& proposal);
// Strict: id, text, destination and made_ms required; missing lists read
// empty, missing optional texts null, missing health false.
Result<Proposal> proposal_from_json(const Json& value);

// Held by every change of the proposal store and the answered ids, so that
// two changes at once never lose one of them. Recursive: a command that holds
// it across several steps may call add_proposal and take_proposal inside.
std::recursive_mutex& store_lock();

// The stored proposals in file order; a missing or broken store reads empty.
std::vector<Proposal> load_proposals();
// Writes the whole store atomically; a store that does not parse is set aside first.
Status save_proposals(const std::vector<Proposal>& proposals);
// The ids of questions answered with keep both; any failure reads empty.
std::vector<std::string> load_answered_proposals();
// Adds an id to the answered ids (once).
Status record_answered_proposal(const std::string& id);

// FNV-1a over the trimmed text and the place keys.
std::string proposal_id(const Proposal& proposal);
// The proposal as it now stands in the store (an equal one already waiting
// comes back unchanged; an answered question comes back unstored).
Result<Proposal> add_proposal(Proposal proposal);
// Removes every proposal with the id; "no proposal {}" when none has it.
Status take_proposal(std::string_view id);
// The question between an existing line and a new one (unsaved, id empty).
Proposal two_line_question(const MemoryPlace& first_place, std::string_view first_line, const MemoryPlace& second_place,
                           std::string_view second_line);

}  // namespace tovrin::memory

// ------------------------------------------------------------ remembering

namespace tovrin::dispatch {
class Table;
}

namespace tovrin::memory {

// Today's date on this computer's clock and time zone, as YYYY-MM-DD.
std::string today_local_date();
// "- [date] fact" with every line feed of the fact made a blank.
std::string memory_line(std::string_view date, std::string_view fact);

// The fact of a "remember that …" request in the newest user message of a
// chat's message list, or nothing.
std::optional<std::string> find_remember_request(const Json& messages);
// Appends the fact to memory.md at once and queues the questions it raises.
Status remember(std::string_view text);
// Every memory line that contradicts `line` (just written to `file` of
// `place`) becomes a waiting two-line question. Never fails.
void queue_conflict_questions(const MemoryPlace& place, const fs::path& file, std::string_view line);

// The chat window in tokens per slot that the Always-in-mind budget follows;
// none when there is no window to go by.
using WindowSource = std::function<std::optional<std::uint64_t>()>;

// The memory commands the page calls.
void add_commands(dispatch::Table& table, WindowSource window);

}  // namespace tovrin::memory

// ------------------------------------------------------------ commands' work

namespace tovrin::memory {

struct Approval {
  std::string id;
  std::string wrote_to;
  std::string line;
  std::vector<std::string> logged;
};
Json to_json(const Approval& approval);

// Writes the proposal's line to its place (retiring its superseded lines
// to LOG.md when `replace`), then removes the proposal. Holds the write lock.
Result<Approval> approve_proposal(std::string_view id, bool replace);
// Answers a two-line question: keep both (nothing), or keep line 0 or 1.
Status keep_line(std::string_view id, std::optional<std::uint64_t> keep);
// The Always-in-mind budget for a chat window of `window` tokens (none: 4000).
std::uint64_t house_budget(std::optional<std::uint64_t> window);
// The bytes HOUSE.md's lines use, date stamps left out.
std::uint64_t house_used();

}  // namespace tovrin::memory
