// What a chat turn asks of the household's staff members: the members, one
// member's definition, which member answers a household question, the note
// on files they cannot read, and the member's prepared answer. Owner: the
// staff subsystem, which implements StaffServices; until it is wired there
// are no members, no routing and no staff chat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/hooks.h"
#include "chat/prompt.h"
#include "replies/replies.h"
#include "core/result.h"

namespace tovrin::chat {

struct ChatApp;

// One file of a member's folders that is not fully read, and why (a
// lower-case phrase). The same path may come more than once.
struct UnreadFile {
  std::string path;
  std::string reason;
};

// The member's system prompt, complete, with what the turn reports of it.
struct PreparedPrompt {
  std::string prompt;
  std::optional<CalendarPart> calendar;
  std::vector<UnreadFile> unread;
  // Names of files carried whole that hold more than cut_file_chars characters.
  std::vector<std::string> cut_files;
  std::size_t memory_lines = 0;
};

// A calendar answer made without the AI, or the prepared prompt.
using StaffAnswer = std::variant<DirectAnswer, PreparedPrompt>;

// The member that answers a household question in Tovrin's place.
struct RoutedMember {
  std::string id;
  std::string name;
};

// Files a member's prompt carries whole hold at most this many characters.
inline constexpr std::uint64_t cut_file_chars = 6000;

// One file a prompt carries whole (or only its start).
struct WholeFile {
  std::string name;
  bool whole = true;
};

class StaffServices {
 public:
  virtual ~StaffServices() = default;
  // Every member whose AGENT.md reads and parses, sorted by name; empty when
  // the Agents folder cannot be listed.
  virtual std::vector<StaffMember> load_staff_members() = 0;
  // The member with that id or name, or "There is no staff member with that
  // name." or "cannot read {path}: {reason}".
  virtual Result<StaffMember> read_agent_md(std::string_view id) = 0;
  // The member among `ids` that answers the household's question, or none
  // (Tovrin answers). Reads files: call it from work on a worker.
  virtual std::optional<RoutedMember> route_household_question(std::string_view newest_text,
                                                               const std::vector<std::string>& ids,
                                                               bool carries_file_or_picture) = 0;
  // The note on what in those members' folders Tovrin cannot read. Reads
  // files: call it from work on a worker.
  virtual Result<std::string> report_unreadable_files(const std::vector<std::string>& ids) = 0;
  // The member's direct calendar answer or prepared prompt, with file room R
  // and house budget H in characters. Sends the "files" running step. Reads
  // files: call it from work on a worker.
  virtual Result<StaffAnswer> staff_answer_task(ChatApp& app, const ChatContext& ctx, std::string_view question,
                                                const StaffMember& member, std::uint64_t file_room,
                                                std::uint64_t house_budget) = 0;
  // "- {file} (in {folder}): {reason}."
  virtual std::string unread_file_line(std::string_view path, std::string_view reason) = 0;
  // The number of distinct paths, compared part by part.
  virtual std::size_t dedupe_paths(const std::vector<UnreadFile>& unread) = 0;
  // "Read a, the start of b and c".
  virtual std::string reading_progress_text(const std::vector<WholeFile>& files) = 0;
};

}  // namespace tovrin::chat
