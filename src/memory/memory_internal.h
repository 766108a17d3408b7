// The memory's own parts, for its sources and its tests: the Markdown files
// that hold what Tovrin was asked to remember, which lines in them count as
// memory lines, how a line is reduced to words for comparison, the guarded
// writes (append a line, remove a line, refuse links, make and upgrade
// memory.md), the proposal store, the place question and the tidy's steps.
// Nothing here locks; callers that write hold the files' write lock.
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

#include "core/filing_prompt.h"
#include "core/outside.h"
#include "core/result.h"
#include "memory/memory.h"

namespace tovrin::memory {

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
// The sorted distinct words without negations.
std::vector<std::string> line_key_words(std::string_view line);
// A line split once into what the comparisons below look at.
struct LineWords {
  std::vector<std::string> words;  // memory_line_words
  std::vector<std::string> keys;   // line_key_words
  bool negation = false;           // mentions_negation
};
LineWords split_memory_line(std::string_view line);
// True when the two lines say the same thing, one with a negation.
bool lines_conflict(std::string_view a, std::string_view b);
bool lines_conflict(const LineWords& a, const LineWords& b);
// Every pair (i < j) of the lines that conflict, in order of i then j; found
// through the lines' key words, so the time grows with the lines and the
// pairs, not with every pair of lines.
std::vector<std::pair<std::size_t, std::size_t>> conflicting_pairs(const std::vector<LineWords>& lines);

// Unicode White_Space trimmed at both ends, at the start or at the end
// (text::trim and its kin), as a string of its own.
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
// The lines of a text, by the one splitter's rule.
using outside::split_lines;

// ------------------------------------------------------------ writes

// "{} is a link, so the app does not write or delete it" when `path` itself is a link.
Status refuse_linked_file(const fs::path& path);
// Appends `line` and a line feed (a missing final line feed first).
Status write_memory_text(const fs::path& path, std::string_view line);
// Removes the first line equal (trimmed) to `line`; rewrites the file with "\n" endings.
Status remove_memory_lines(const fs::path& path, std::string_view line);
// True when a line of the file, trimmed, equals `line` trimmed; false when unreadable.
bool file_has_line(const fs::path& path, std::string_view line);
// One piece of memory.md with its line ending: an old starter line becomes
// STARTER_LINE, anything else comes back unchanged.
std::string upgrade_starter_line(std::string_view piece);

}  // namespace tovrin::memory

// ------------------------------------------------------------ proposals

namespace tovrin::memory {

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

namespace tovrin::memory {

// "- [date] thing to remember" with every line feed of it made a blank.
std::string memory_line(std::string_view date, std::string_view to_remember);

// Appends the thing to remember to memory.md at once and queues the questions it raises.
Status remember(std::string_view text);
// Every memory line that contradicts `line` (just written to `file` of
// `place`) becomes a waiting two-line question. Never fails.
void queue_conflict_questions(const MemoryPlace& place, const fs::path& file, std::string_view line);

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

// ------------------------------------------------------------ asking the AI

namespace tovrin::memory {

// The JSON object of an AI reply read leniently: the message's "content"
// text from its first "{" to its last "}", parsed; nothing when that fails
// or is not an object.
std::optional<Json> reply_object(const Json& message);

}  // namespace tovrin::memory

// ------------------------------------------------------------ place suggestion

namespace tovrin::memory {

inline constexpr std::string_view reason_ai_off = "Tovrin suggests Always in mind because the AI was not on.";
inline constexpr std::string_view reason_remote =
    "Tovrin suggests Always in mind. You are using another computer's AI, so Tovrin does not send the line there to "
    "choose a folder.";
inline constexpr std::string_view reason_model_prefix = "Tovrin suggests Always in mind. ";
inline constexpr std::string_view reason_no_answer =
    "Tovrin suggests Always in mind because the AI did not answer when asked which folder fits.";
inline constexpr std::string_view reason_not_sure =
    "Tovrin suggests Always in mind because the AI was not sure which folder fits.";

// A place the AI names is taken only at this confidence (0 to 100) or more.
inline constexpr std::int64_t place_threshold = 85;

// The system message of the place question: the head, one line per note
// folder with what belongs there as the filing prompt describes it (the
// folder's own name when the prompt has no line for it), and the rules.
std::string place_prompt(std::string_view filing_prompt = FILING_PROMPT);

// Asks the AI at `target` where the thing to remember goes: a place, nothing when the AI
// is not sure (or its reply cannot be read), or the failed request's text.
// Blocks until the answer is read.
Result<std::optional<MemoryPlace>> ask_memory_place(const engine::EngineTarget& target, std::string_view to_remember);

// The "- " line of the place's file that best matches the thing to remember, if any.
std::optional<std::string> superseded_line(const MemoryPlace& place, std::string_view to_remember);

}  // namespace tovrin::memory

// ------------------------------------------------------------ tidy

namespace tovrin::memory {

inline constexpr std::string_view TIDY_PROMPT =
    "You tidy a household's memory. You are given several lines the household asked you to remember, which all seem "
    "to be about the same thing.\n"
    "\n"
    "Write ONE line that replaces all of them.\n"
    "\n"
    "Rules:\n"
    "- Keep every fact. Every name, number, date, amount and place in the originals must appear in your line.\n"
    "- If the lines disagree, keep both readings rather than picking one. Say \"was X, now Y\".\n"
    "- Do not add anything that is not in the originals.\n"
    "- One sentence, no date stamp, no bullet.\n"
    "\n"
    "Reply with JSON only: {\"line\": \"<the one line>\"}";

inline constexpr std::string_view TIDY_REASON =
    "Tidying up: these lines say much the same thing. Nothing is deleted. The originals move to your Memory log.";

// A group never holds more lines than this.
inline constexpr std::size_t tidy_group_limit = 6;

// The lines of one file (trimmed, as memory_lines gives them) put into
// groups that look like one remembered thing, in the order the groups were made; groups
// of a single line are dropped.
std::vector<std::vector<std::string>> group_memory_lines(const std::vector<std::string>& lines);
// The same, of lines already split (`split[i]` of `lines[i]`). A line is
// matched only with the open groups that hold its rarest word or whose
// rarest word it holds, found through indexes from words to groups.
std::vector<std::vector<std::string>> group_memory_lines(const std::vector<std::string>& lines,
                                                         const std::vector<LineWords>& split);
// The numbers of a line's body that a merged line must keep.
std::vector<std::string> line_numbers(std::string_view line);
// The merged line of the AI's reply, or nothing.
std::optional<std::string> merged_line(const Json& message);
// Whether a merged line is shorter than the bodies and keeps every number
// and word of the group.
bool merged_line_accepted(std::string_view merged, const std::vector<std::string>& group);
// The body of the shortest line whose words cover the whole group.
std::optional<std::string> covering_body(const std::vector<std::string>& group);

// One pass over every memory file: contradicting pairs become questions,
// each group of alike lines one merge proposal. Sends its requests to
// `target` one at a time. Blocks.
TidyCounts tidy_memory(const engine::EngineTarget& target);

}  // namespace tovrin::memory

// ------------------------------------------------------------ tidy schedule

namespace tovrin::memory {

// The file's text: pretty, members in order, no line feed after the "}".
std::string dream_state_text(const DreamState& state);

// "path:modified-ms:bytes" of a memory file, or nothing when it cannot be
// examined or was modified before 1970.
std::optional<std::string> memory_file_stamp(const fs::path& path);

// "nothing to merge", "1 change to review", "N changes to review".
std::string tidy_result_status(std::uint64_t queued);

// {"every", "last_run_ms", "last_status", "queued"}.
Json dream_schedule();
// A tidy now: records the fingerprint taken before it; {"queued", "failed"}.
Result<Json> memory_dream(engine::Engine& engine);

}  // namespace tovrin::memory
