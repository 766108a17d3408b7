// The household's staff members: each one a folder under ~/Tovrin/Agents
// holding an AGENT.md (a top section between lines of three dashes, then the
// member's instructions). The files are the only store: every call reads
// them afresh. Also what a member's files give a question (whole files,
// passages, the files it cannot read) and the folder figures the page shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "answers/answers.h"
#include "chat/reply.h"
#include "core/result.h"
#include "retrieval/retrieval.h"

namespace tovrin::dispatch {
class Table;
}

namespace tovrin::staff {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ members

inline constexpr std::size_t max_id_bytes = 128;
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

// The lines of a text split at "\n" (a "\r" before it dropped with it); no
// empty last line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);
// White_Space trimmed at both ends.
std::string trim(std::string_view s);
// Every ' and " removed from both ends.
std::string_view unquote(std::string_view s);

// The usable values of the top section's lines, or nothing.
std::optional<std::string> usable_color(std::string_view value);
std::optional<std::string> usable_initials(std::string_view value);
std::optional<std::string> usable_model(std::string_view value);

// 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_id(std::string_view id);

// $HOME/Tovrin/Agents.
Result<fs::path> agents_dir();
// The AGENT.md of a member (not checked to exist).
Result<fs::path> agent_md_path(std::string_view id);

Result<StaffMember> parse_agent_md(std::string_view id, std::string_view text);
// The most of an AGENT.md Tovrin reads: far above any real member's file.
inline constexpr std::uint64_t agent_md_limit = 4u << 20;
// The text of a member's file at `path`, or "cannot read {path}: {error}":
// unreadable, larger than agent_md_limit, or not UTF-8.
Result<std::string> read_agent_md_text(const fs::path& path);
// A member's file read afresh: the id error, "cannot read {path}: {error}",
// or the parse error.
Result<StaffMember> read_agent_md(std::string_view id);
// Every member whose file reads and parses, sorted by the bytes of the name
// (equal names in folder order). Never fails.
std::vector<StaffMember> load_staff_members();

Json staff_member_json(const StaffMember& member);

// ------------------------------------------------------------------ folders

// "~/..." as the home folder and the rest; anything else as it is.
fs::path expand_home(const fs::path& home, std::string_view entry);
// Starts "~/Tovrin/" and names a relative path below it, outside Beta.
bool is_household_subfolder(std::string_view entry);
// The whole folder test against `home`: the entry's place below the
// household folder, links followed, and not in Beta in any letter case.
bool resolve_staff_folder(const fs::path& home, std::string_view entry);
// The entries that pass the test against HOME, expanded, in order.
std::vector<fs::path> existing_staff_folders(const std::vector<std::string>& entries);
// From `pos` on: the next entry of `folders` that passes against `home`,
// expanded, with `pos` moved past it; nothing at the end.
std::optional<fs::path> next_staff_folder(const std::vector<std::string>& folders, std::size_t& pos,
                                          const fs::path& home);
// The member's always-read files that lie in folders it reads, in order.
std::vector<fs::path> staff_folder_paths(const StaffMember& member, const fs::path& home);
// The entries trimmed, without trailing "/", empty and repeated ones
// dropped; the first that fails the folder test is refused.
Result<std::vector<std::string>> check_staff_folder(const std::vector<std::string>& entries);
// The text with its folder blocks replaced by one block of `entries`.
Result<std::string> rewrite_folders(std::string_view id, std::string_view text, const std::vector<std::string>& entries);

// ------------------------------------------------------------------ whole files and passages

inline constexpr std::size_t whole_file_chars = 6'000;
inline constexpr std::string_view CUT_MARKER = "[cut here: the file is longer than Tovrin reads whole]";

struct WholeFile {
  fs::path path;
  std::string name;
  std::string text;
};

// The passages of the readable files of the folders that pass the test.
std::vector<retrieval::Passage> gather_staff_files(const std::vector<std::string>& folders, const fs::path& home);
// The always-read files, read whole and cut at 6,000 characters.
std::vector<WholeFile> read_staff_files(const StaffMember& member, const fs::path& home);
// Takes paths from the front of `paths` until one reads; nothing when used up.
std::optional<WholeFile> cut_file_text(std::span<const fs::path>& paths);

// ------------------------------------------------------------------ files that cannot be read

struct UnreadFile {
  fs::path path;
  std::string reason;
};

// Unicode scalar values of a UTF-8 text.
std::size_t count_chars(std::string_view text);
// Equal byte for byte or part by part.
bool same_file(const fs::path& a, const fs::path& b);
// The form same_file compares: the parts, each followed by a zero byte. Two
// paths are the same file exactly when their keys are equal.
std::string same_file_key(const fs::path& path);

std::vector<UnreadFile> collect_folder_files(const std::vector<fs::path>& folders);

// What one walk over a member's readable folders gives its prompt: what
// collect_folder_files and the passages of the folders give, and the text
// each file's passages were cut from, by the passages' path (for files whose
// path is UTF-8 as it stands), shared with the passages.
struct FolderReading {
  std::vector<UnreadFile> unread;
  std::vector<retrieval::Passage> passages;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> texts;
};
FolderReading read_staff_folders(const std::vector<fs::path>& folders);
// The unread files of a walk in the order met, and each entry's reason and
// file as a key, so a file met again with the same reason is found at once.
struct UnreadList {
  std::vector<UnreadFile> files;
  std::unordered_set<std::string> listed;
};
void why_not_read(const retrieval::FileListing& older, const fs::path& path, std::string_view extension,
                  std::uint64_t size, UnreadList& list);
std::string unread_file_line(const fs::path& path, std::string_view reason);
std::size_t dedupe_paths(const std::vector<UnreadFile>& list);
// The note on what the listed members' folders hold that Tovrin cannot read.
std::string report_unreadable_files(const std::vector<std::string>& ids);
// The name followed by "'" when it ends in "s", else by "'s".
std::string possessive(std::string_view name);

// ------------------------------------------------------------------ passages of a prompt

// A file's name and text, as the worked answers read them.
using FileText = answers::FileText;

// max(6, room / 1200).
std::size_t asked_passages(std::size_t room);
FileText name_passage(const retrieval::Passage& passage);

// The ranked passages, each file's best first, then each one's second and
// so on; the first `asked` taken, then those of whole files dropped.
std::vector<const retrieval::Passage*> files_in_turn(const std::vector<retrieval::ScoredPassage>& ranked,
                                                     std::size_t asked, const std::vector<WholeFile>& whole);
std::vector<const retrieval::Passage*> choose_matched_passages(std::string_view question,
                                                               const std::vector<retrieval::Passage>& passages,
                                                               std::size_t asked, const std::vector<WholeFile>& whole);
// The first passages of other files, newest files first, for a member that
// browses or when nothing matched, until `asked` passages are given.
std::vector<FileText> other_file_passages(const std::vector<retrieval::Passage>& passages,
                                          const std::vector<WholeFile>& whole,
                                          const std::vector<const retrieval::Passage*>& matched, bool browse,
                                          std::size_t asked);
// One item per file with passages that is not a whole file: its whole text.
// A text kept in `texts` from the walk that cut the passages is taken from
// there (and dropped from it) instead of reading the file again.
std::vector<FileText> other_files_list(const std::vector<retrieval::Passage>& passages,
                                       const std::vector<WholeFile>& whole,
                                       std::unordered_map<std::string, std::shared_ptr<const std::string>>* texts = nullptr);
// The whole files read again whole, then the other files, equal names joined.
std::vector<FileText> worked_answer_files(const std::vector<WholeFile>& whole, const std::vector<FileText>& others);
std::string reference_passages_block(const std::vector<FileText>& items, std::size_t room);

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

Json folder_stats_json(const FolderStats& stats);
// One record per folder, in order; the newest-files budget over all of them.
std::vector<FolderStats> walk_folder(const std::vector<fs::path>& folders);

// ------------------------------------------------------------------ editing members

// "~/" and the part below the home folder, or the path as it is.
std::string tilde_path(const fs::path& home, const fs::path& path);
// The text without the relative-day asides written after dates
// ("2026-10-03 (in 3 days)" becomes "2026-10-03").
std::string strip_parenthesised(std::string_view text);
// The id a new member gets from its name ("Garden & Lawn" -> "garden-lawn").
std::string draft_id(std::string_view name);

struct CheckedDraft {
  StaffMember member;  // read under the id "draft"
  std::string id;
};
Result<CheckedDraft> check_agent_draft(std::string_view draft);
Result<StaffMember> create_agent(std::string_view agent_md);
Result<StaffMember> set_agent_folders(std::string_view id, const std::vector<std::string>& folders);
Result<StaffMember> set_agent_look(std::string_view id, const std::optional<std::string>& color,
                                   const std::optional<std::string>& initials);
Result<StaffMember> set_agent_model(std::string_view id, const std::optional<std::string>& model);
// Adds "{prefix}/{name}" for each folder below `folder` a member may be given.
void list_grantable_folders(const fs::path& folder, const std::string& prefix, int depth,
                            std::vector<std::string>& found);
Result<std::vector<std::string>> grantable_folders();
// Saves a recipe or the pantry a member wrote; the path written, as shown.
Result<std::string> save_agent_file(std::string_view id, std::string_view kind, std::string_view text);

// ------------------------------------------------------------------ stock members

// The lines of the top section as written and the body after it; nothing
// without a closing line.
struct FrontMatter {
  std::vector<std::string> lines;
  std::string body;
};
std::optional<FrontMatter> split_front_matter(std::string_view text);
std::vector<std::string> user_added_always_read(const StaffMember& current, const StaffMember& stock,
                                                const std::vector<StaffMember>& older);
// 64 lower-case hexadecimal digits of the text's SHA-256.
std::string sha256_hex(std::string_view bytes);

// Writes every stock member whose AGENT.md is missing, and the stock
// folders that do not exist yet with their notes.
Status write_missing_stock_staff();
// Brings untouched stock members up to the current stock texts, adds the
// browse line and stock folders newer versions bring, and records the
// versions in agent_defaults.json.
Status seed_stock_staff();

// The staff commands of the page.
void add_commands(dispatch::Table& table);

// ------------------------------------------------------------------ the member's prompt

// "Today is Friday, 2026-03-13. A week from today is ...", or "Today is {today}."
// when the text is not a date.
std::string dates_line(std::string_view today);
// The text with how far each free-standing YYYY-MM-DD date lies from `today`
// written after it: "2026-03-14 (tomorrow)"; dates inside names and codes
// are left alone.
std::string with_day_counts(std::string_view text, std::int64_t today);
// The system text a member answers from: its instructions, the dates, the
// files it cannot read, its always-read files whole, and the passages of its
// folders that fit `room` characters. Never fails.
std::string build_staff_prompt(const StaffMember& member, std::string_view question, std::size_t room,
                               std::string_view today, const fs::path& home);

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

// True when any word equals any entry of the list byte for byte.
bool matches_any_word(const std::vector<std::string>& words, std::span<const std::string_view> list);

// How well a member's best passage matches a question.
struct QuestionScore {
  double score = 0;
  std::size_t matched = 0;  // question terms found in the best passage
  std::size_t terms = 0;    // the question's terms
};
// Nothing when no passage scores above zero.
std::optional<QuestionScore> score_staff_question(std::string_view question,
                                                  const std::vector<retrieval::Passage>& passages);

// The id a question names a member by ("home chef", "garden & lawn"), or nothing.
std::optional<std::string> spoken_member(std::string_view question);
// The stock member a question's words point to, or nothing.
std::optional<std::string> word_family_member(std::string_view question);

// The member among `staff_ids` that answers a household question, or none:
// never with an attachment or for a question the chat answers itself; the
// member named, then the member of the question's words, then the member
// whose files match it best. Fails only with "HOME not set".
Result<std::optional<RoutedMember>> route_household_question(std::string_view question,
                                                             const std::vector<std::string>& staff_ids,
                                                             bool has_attachment, const RoutingChecks& checks);

}  // namespace tovrin::staff

// The home chef's recipe writer, declared beside the rest.
#include "staff/recipe_writer.h"
