// The Inbox: the folder ~/Tovrin/Inbox where the household puts documents,
// what of it may be offered for filing, the AI's filing suggestion for one
// file, and the moves the household asks for (file, put back, add, trash,
// take out of the Trash). Nothing here keeps a record of what it moved: the
// page holds the Filed and Trashed records that undo a move.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "dispatch/dispatch.h"
#include "core/result.h"
#include "engine/engine.h"
#include "core/filing_prompt.h"
#include "platform/shell.h"
#include "settings/settings.h"

namespace tovrin::inbox {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ listing

// Why an entry is never offered for filing.
enum class SkipKind { SystemJunk, Program, Folder, Downloading, Ours };

// "system_junk", "program", "folder", "downloading", "ours".
std::string_view skip_word(SkipKind kind);

// The first rule that matches, comparing names lower-cased in ASCII only:
// system files and hidden entries, programs (folders too), folders,
// unfinished downloads, the Inbox's own read-me; nothing for the rest.
std::optional<SkipKind> inbox_skip_kind(std::string_view name, bool folder);

struct InboxItem {
  std::string name;               // lossy UTF-8
  std::uint64_t bytes = 0;        // the entry's own size; 0 when unreadable
  std::uint64_t modified_ms = 0;  // 0 when unreadable or before 1970
  std::optional<SkipKind> skip;
};
Json to_json(const InboxItem& item);

// The Inbox's entries, newest first (equal times in the folder's order);
// empty when the folder is missing or cannot be opened. Never creates it.
std::vector<InboxItem> inbox_list();

// ------------------------------------------------------------------ filing suggestions

// The folders documents are filed into, relative to ~/Tovrin, spelled
// exactly (case matters), in the order of the filing prompt
// (core/filing_prompt.h).
inline constexpr std::array<std::string_view, 16> filing_folders = {
    "Recipes",          "Receipts/Groceries",  "Receipts/Utilities", "Receipts/Home",
    "Receipts/Vehicle", "Receipts/Health",     "Textbooks",          "Garden",
    "Vehicles",         "Wine",                "Property/Insurance", "Property/Mortgage",
    "Property/Taxes",   "Property/Warranties", "Property/Manuals",   "Property/Leases",
};

// True when `folder` is exactly one of the sixteen.
bool is_filing_folder(std::string_view folder);

inline constexpr std::size_t filing_text_chars = 1'200;
inline constexpr std::uint32_t filing_min_confidence = 85;

struct FilingSuggestion {
  std::string name;
  std::optional<std::string> folder;  // set only for a confident known folder
  std::uint32_t confidence = 0;
  std::optional<std::string> note;    // set exactly when folder is not
  bool operator==(const FilingSuggestion&) const = default;
};
Json to_json(const FilingSuggestion& s);

// Whether the model (file name or path) may file documents: a catalog model
// that may file, lying in the models folder with exactly the catalog's size.
// The refusal sentence otherwise.
Status check_filing_model(std::string_view model);

// The two-line user message for one Inbox file and its text.
std::string filing_user_message(std::string_view name, std::string_view text);

// The suggestion the model's reply text gives for the file `name`.
FilingSuggestion read_filing_answer(std::string_view name, std::string_view content);

// Reads the Inbox file's first text, asks the model at `target` and reads
// its answer; fails only with the path's or the request's failure text.
Result<FilingSuggestion> ask_filing_model(std::string_view name, const engine::EngineTarget& target);

// The background target, the model gate, then ask_filing_model.
Result<FilingSuggestion> suggest_folder(engine::Engine& engine, std::string_view name);

// ------------------------------------------------------------------ filing, undo and trash

struct Filed {
  std::string name;
  std::string folder;
  std::string filed_as;
  bool operator==(const Filed&) const = default;
};
struct Trashed {
  std::string name;
  std::string trashed_as;  // the item's full path in the Trash
  bool operator==(const Trashed&) const = default;
};
Json to_json(const Filed& f);
Json to_json(const Trashed& t);
// From an object with these keys, or an array of the values in key order.
Result<Filed> filed_from_json(const Json& value);
Result<Trashed> trashed_from_json(const Json& value);

// A single plain file name: not empty, no "/", not "." or "..".
bool check_file_name(std::string_view name);

// A path in `folder` for `name` that does not exist yet: the name, else
// "{stem} 2{ending}" up to 999, else "{stem} duplicate{ending}" untested.
Result<fs::path> unique_target_name(const fs::path& folder, std::string_view name);

// Copies the open `source` (its bytes and permission bits) to the
// household-relative `target` through a hidden temporary copy beside it,
// flushed to the disk and then hard-linked into place, so an existing file
// is never replaced.
Status copy_into_folder(const OpenFile& source, std::string_view target);

Result<Filed> inbox_file(std::string_view name, std::string_view folder);
Status inbox_unfile(const Filed& filed);
// The file's name in the Inbox.
Result<std::string> inbox_add(std::string_view path);
Result<Trashed> inbox_trash(std::string_view name);
// The item's name in the Inbox.
Result<std::string> inbox_untrash(const Trashed& trashed);

// Tests only: runs just before each move or link into a target, with the
// target's path.
void set_before_move_hook(std::function<void(const fs::path& target)> hook);

// ------------------------------------------------------------------ picture descriptions

// The text part of every picture request: four lines, no line feed at the end.
extern const std::string_view DESCRIBE_PROMPT;

// An unattended pass handles at most this many pictures, one pass a minute,
// once the engine has been left alone for 90 seconds.
inline constexpr std::size_t unattended_picture_limit = 6;
inline constexpr std::int64_t describe_pass_ms = 60'000;
inline constexpr std::int64_t describe_idle_ms = 90'000;

inline constexpr std::string_view stopped_by_household = "You stopped it.";
inline constexpr std::string_view stopped_for_question = "The AI was needed for a question, so the rest will wait.";

// Where pictures go: the target, the model named in the descriptions,
// whether it is this computer's engine and whether its model can see.
struct DescribeTarget {
  engine::EngineTarget target;
  std::string model;
  bool local = false;
  bool sees = false;
};

// This computer's engine running a model (loopback, the settings' key, no
// request model; it sees when its vision companion file is there), or
// another computer's AI (its address, key and model; taken to see);
// nothing in every other state.
std::optional<DescribeTarget> local_engine_url(engine::Engine& engine);

// Set while a batch runs (at most one, unattended or on demand), and the
// household's stop request, cleared when a batch starts.
std::atomic<bool>& describing_pictures();
std::atomic<bool>& describe_cancel();

struct DescribeOutcome {
  std::optional<std::string> stopped;
  std::uint64_t described = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t failed = 0;
  std::uint64_t remaining = 0;
};
// {described, unreadable, failed, remaining, stopped}.
Json to_json(const DescribeOutcome& outcome);

// Whether a model's reply counts as a description rather than a refusal.
bool check_description(std::string_view reply);

// The pictures of the folders that wait for a description, each once, in
// path order.
std::vector<fs::path> pending_pictures(const std::vector<fs::path>& folders);

// What the describer reads of the rest of the application.
struct DescribeServices {
  engine::Engine& engine;
  platform::Shell& shell;
  // The existing folders of every staff member, in one list.
  std::function<std::vector<fs::path>()> staff_folders;
  // One staff member's existing folders in its own order; nothing when no
  // member has that id.
  std::function<std::optional<std::vector<fs::path>>(std::string_view id)> member_folders;
  // The picture read as an attachment: its data URL, nothing when it was
  // read as text, or why it could not be read.
  std::function<Result<std::optional<std::string>>(const fs::path& picture)> read_picture;
};

// Describes the waiting pictures of the folders one at a time, writing a
// description record for each and sending "images-described". The
// unattended kind handles at most six and gives way to any AI request.
DescribeOutcome describe_waiting_pictures(DescribeServices& services, const DescribeTarget& target, bool on_demand,
                                          const std::vector<fs::path>& folders);

// One pass of the describer thread: only with this computer's engine, a
// model that sees, no request in flight and 90 seconds since the engine's
// last use, over every staff member's folders. True when a batch ran.
bool describe_pass(DescribeServices& services);

// The describer thread's body: a pass every 60 seconds on the process's
// clock, forever.
[[noreturn]] void describe_pictures_batch(DescribeServices services);

// The describer thread, detached with the background stack.
Status start_picture_describer(DescribeServices services);

// describe_images_now for one staff member, on the calling thread.
Result<DescribeOutcome> describe_images_now(DescribeServices& services, std::string_view agent_id);

// ------------------------------------------------------------------ commands

// inbox_list, inbox_classify, inbox_file, inbox_unfile, inbox_add,
// inbox_trash and inbox_untrash.
void add_commands(dispatch::Table& table, engine::Engine& engine);

// describe_images_now and describe_images_cancel. `services` lives as long
// as the table.
void add_describe_commands(dispatch::Table& table, DescribeServices& services);

}  // namespace tovrin::inbox
