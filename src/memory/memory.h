// The household's memory as other parts of the app reach it: making
// memory.md, the "remember that ..." step of a chat, where a thing to remember
// should go, the memory commands of the page and the tidy and its schedule.
// The files, the line analysis, the guarded writes, the proposal store and
// the tidy's steps are the memory's own (memory/memory_internal.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "engine/engine.h"

namespace tovrin::dispatch {
class Table;
}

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

// Makes the memory folder and memory.md; upgrades an old starter line in
// the default folder's memory.md (a failed upgrade is said on standard error).
Status ensure_memory_file();

// Whether a word of the line's body is a health word.
bool mentions_health(std::string_view line);
// The line without its date stamp ("- [2026-03-14] x" -> "- x").
std::string parse_note_line(std::string_view line);

// Today's date on this computer's clock and time zone, as YYYY-MM-DD.
std::string today_local_date();

// The thing to remember of a "remember that …" request in the newest user message of a
// chat's message list, or nothing.
std::optional<std::string> find_remember_request(const Json& messages);

// Where a thing to remember should go, asked of this computer's AI when its
// model passed the filing test, otherwise Always in mind with the reason;
// stored as a waiting proposal (an equal one waiting comes back as it is).
// The chat's remember step and memory_classify call it.
Result<Proposal> suggest_memory_place(engine::Engine& engine, std::string_view to_remember);

// The chat window in tokens per slot that the Always-in-mind budget follows;
// none when there is no window to go by.
using WindowSource = std::function<std::optional<std::uint64_t>()>;

// The memory commands the page calls.
void add_commands(dispatch::Table& table, WindowSource window);

// ------------------------------------------------------------ tidy

struct TidyCounts {
  std::uint64_t queued = 0;  // questions and merge proposals queued
  std::uint64_t failed = 0;  // groups that got no proposal although tried
  bool operator==(const TidyCounts&) const = default;
};

// The tidy of the running engine: the AI off, another computer's AI not set
// up, or a model that failed the filing test are refused before anything runs.
Result<TidyCounts> run_memory_tidy(engine::Engine& engine);

// What is remembered about the tidy between runs.
struct DreamState {
  std::optional<std::int64_t> last_run;
  std::string last_status;
  std::string fingerprint;
  std::uint64_t queued = 0;
  bool operator==(const DreamState&) const = default;
};

// Nothing when the file is missing, unreadable or not exactly a state.
std::optional<DreamState> load_dream_state(const fs::path& path);
// Writes the state whole; a damaged file it replaces is set aside first.
// Failures are not reported.
void save_dream_state(const fs::path& path, const DreamState& state);
// "dream-schedule.json" in the application data folder.
Result<fs::path> dream_state_path();
// The stamps of the listed memory files, sorted and joined with ";".
std::string fingerprint_memory_files();
void record_tidy_result(std::string_view fingerprint, std::uint64_t queued);

// memory_classify, memory_dream and dream_schedule.
void add_tidy_commands(dispatch::Table& table, engine::Engine& engine);

}  // namespace tovrin::memory
