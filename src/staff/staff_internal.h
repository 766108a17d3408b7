// The staff's own parts, for its sources and its tests: reading and
// checking a member's AGENT.md, the folder test, what a member's files give
// a question (whole files, passages, the files it cannot read), editing
// members, the stock members' files and the member's prompt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "answers/answers.h"
#include "core/result.h"
#include "retrieval/retrieval.h"
#include "staff/staff.h"

namespace tovrin::staff {

// ------------------------------------------------------------------ members

inline constexpr std::size_t max_id_bytes = 128;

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

Result<StaffMember> parse_agent_md(std::string_view id, std::string_view text);
// The most of an AGENT.md Tovrin reads: far above any real member's file.
inline constexpr std::uint64_t agent_md_limit = 4u << 20;
// The text of a member's file at `path`, or "cannot read {path}: {error}":
// unreadable, larger than agent_md_limit, or not UTF-8.
Result<std::string> read_agent_md_text(const fs::path& path);

Json staff_member_json(const StaffMember& member);

// ------------------------------------------------------------------ folders

// "~/..." as the home folder and the rest; anything else as it is.
fs::path expand_home(const fs::path& home, std::string_view entry);
// Starts "~/Tovrin/" and names a relative path below it, outside Beta.
bool is_household_subfolder(std::string_view entry);
// The whole folder test against `home`: the entry's place below the
// household folder, links followed, and not in Beta in any letter case.
bool resolve_staff_folder(const fs::path& home, std::string_view entry);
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

Json folder_stats_json(const FolderStats& stats);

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
// folders that fit `room` characters. Never fails. The files it cannot read
// (all of them, as collect_folder_files lists them) go to `unread` when one
// is given, from the same walk.
std::string build_staff_prompt(const StaffMember& member, std::string_view question, std::size_t room,
                               std::string_view today, const fs::path& home,
                               std::vector<UnreadFile>* unread = nullptr);

// ------------------------------------------------------------------ routing a household question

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

}  // namespace tovrin::staff
