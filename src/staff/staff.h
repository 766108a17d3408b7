// The household's staff members as other parts of the app reach them: each
// one a folder under ~/Tovrin/Agents holding an AGENT.md (a top section
// between lines of three dashes, then the member's instructions), read afresh
// on every call; the stock members' files, the staff commands of the page,
// the folder figures and the files a member cannot read, a member's answer
// to a question, the routing of a household question and the home chef's
// recipe writer. How the files are read, edited and turned into a prompt is
// the staff's own (staff/staff_internal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "replies/replies.h"
#include "core/result.h"
#include "engine/engine.h"

namespace tovrin::dispatch {
class Table;
}

namespace tovrin::staff {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ members

inline constexpr std::string_view NO_SUCH_MEMBER = "There is no staff member with that name.";

struct StaffMember {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> folders;
  std::optional<std::string> color;
  std::optional<std::string> initials;
  std::optional<std::string> model;
  std::vector<std::string> always_read;
  // Kept in memory only, never in the JSON form.
  std::string instructions;
  bool browse = false;
};

// The AGENT.md of a member (not checked to exist).
Result<fs::path> agent_md_path(std::string_view id);
// A member's file read afresh: the id error, "cannot read {path}: {error}",
// or the parse error.
Result<StaffMember> read_agent_md(std::string_view id);
// Every member whose file reads and parses, sorted by the bytes of the name
// (equal names in folder order). Never fails.
std::vector<StaffMember> load_staff_members();

// The entries that pass the folder test against HOME, expanded, in order.
std::vector<fs::path> existing_staff_folders(const std::vector<std::string>& entries);

// Writes every stock member whose AGENT.md is missing, and the stock
// folders that do not exist yet with their notes.
Status write_missing_stock_staff();
// Brings untouched stock members up to the current stock texts, adds the
// browse line and stock folders newer versions bring, and records the
// versions in agent_defaults.json.
Status seed_stock_staff();

// The staff commands of the page.
void add_commands(dispatch::Table& table);

// ------------------------------------------------------------------ files that cannot be read

struct UnreadFile {
  fs::path path;
  std::string reason;
};

std::string unread_file_line(const fs::path& path, std::string_view reason);
std::size_t dedupe_paths(const std::vector<UnreadFile>& list);
// The note on what the listed members' folders hold that Tovrin cannot read.
std::string report_unreadable_files(const std::vector<std::string>& ids);

// ------------------------------------------------------------------ folder figures

struct FolderStats {
  std::string folder;
  bool exists = false;
  std::uint64_t readable = 0;
  std::uint64_t described = 0;
  std::uint64_t pending = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> skipped_kinds;
  bool over_budget = false;
};

// One record per folder, in order; the newest-files budget over all of them.
std::vector<FolderStats> walk_folder(const std::vector<fs::path>& folders);

// ------------------------------------------------------------------ the staff answer task

// What the question's kinds add to a member's answer: the calendar part the
// turn hands to the AI, and a fixed note for the prompt.
struct QuestionKinds {
  std::optional<chat::CalendarPart> calendar;
  std::optional<std::string> note;
};

// A complete answer the calendar gave without the AI.
struct CalendarShortcut {
  std::string text;
  std::string source;
};

// What the member answers from.
struct PromptMaterial {
  std::string prompt;
  std::vector<std::string> cut_files;  // always-read files longer than Tovrin reads whole
  QuestionKinds question_kinds;
  std::size_t memory_lines = 0;
  std::vector<UnreadFile> unreadable;
};

using StaffAnswerContext = std::variant<CalendarShortcut, PromptMaterial>;

// The parts of other subsystems the answer task reads; an empty one gives
// nothing (no calendar answer, no kinds, no HOUSE.md or memory part, no step).
struct StaffAnswerHooks {
  std::function<std::optional<CalendarShortcut>(std::string_view question)> calendar_answer;
  std::function<QuestionKinds(std::string_view question, std::string_view today)> classify_question;
  std::function<std::optional<std::string>(std::size_t room)> house_md_prompt;
  std::function<std::optional<std::string>(std::string_view question)> memory_prompt;
  // The memory lines a memory part holds; empty: its lines that are not blank.
  std::function<std::size_t(const std::optional<std::string>& memory_part)> count_lines;
  // Sends the running "chat-step" with this key and text for the turn.
  std::function<void(std::string_view key, std::string_view text)> emit_step_running;
  // Today's local date; empty: this computer's clock and time zone.
  std::function<std::string()> today;
};

struct StaffAnswerInput {
  std::string question;
  std::string display_name;
  StaffMember member;
  std::size_t room = 4'800;
  std::size_t house_room = 1'500;
  StaffAnswerHooks hooks;
};

// The calendar's own answer, or the prompt with the HOUSE.md and memory
// parts and the kinds' note, the files not read and the always-read files
// that were cut. Opens the one "files" step. Fails only with "HOME not set".
Result<StaffAnswerContext> staff_answer_task(StaffAnswerInput input);

// One file a prompt carried: whole, or only its start.
struct ProgressItem {
  std::string name;
  bool whole = true;
};
// "Read a, the start of b and c".
std::string reading_progress_text(const std::vector<ProgressItem>& items);

// ------------------------------------------------------------------ routing a household question

// The chat's tests that keep a question from every member: the calendar
// answers it, or it is about Tovrin itself. An empty test says no.
struct RoutingChecks {
  std::function<bool(std::string_view question)> calendar_answers;
  std::function<bool(std::string_view question)> asks_about_app;
};

struct RoutedMember {
  std::string id;
  std::string name;
  bool operator==(const RoutedMember&) const = default;
};

// The member among `staff_ids` that answers a household question, or none:
// never with an attachment or for a question the chat answers itself; the
// member named, then the member of the question's words, then the member
// whose files match it best. Fails only with "HOME not set".
Result<std::optional<RoutedMember>> route_household_question(std::string_view question,
                                                             const std::vector<std::string>& staff_ids,
                                                             bool has_attachment, const RoutingChecks& checks);

// ------------------------------------------------------------------ the home chef's recipe writer

// What the recipe task is given: the member as read again, the model's
// reply, and the turn's engine request (its messages as JSON text, the
// engine target and the sampling values with the thinking switch).
struct RecipeTurnInput {
  StaffMember member;
  std::string reply;
  std::string messages_json;
  engine::EngineTarget target;
  engine::SamplingOptions sampling;
  // Where the household folder lies; empty: HOME.
  std::optional<fs::path> home;
  // Today's local date; empty: this computer's clock and time zone.
  std::optional<std::string> today;
};

// (failed, text): failed only when an engine request failed, text then the
// engine's error text; otherwise the reply to show.
using RecipeTurnResult = std::pair<bool, std::string>;

// The staff chat turn's recipe step: starts the task and waits for it.
RecipeTurnResult write_new_recipe(RecipeTurnInput input);

}  // namespace tovrin::staff
