// The system text of a household turn, the instructions for attached files
// and pictures, and the engine job every chat turn that reaches the AI goes
// through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replies/replies.h"
#include "chat/turn.h"
#include "core/result.h"

namespace tovrin::chat {

extern const std::string_view folder_notice;
extern const std::string_view staff_list_heading;
extern const std::string_view attachment_instructions_text;
extern const std::string_view picture_instructions_text;

// A staff member as the household's staff list gives it.
struct StaffMember {
  std::string id;
  std::string name;
  std::string description;
  // Folder paths as written, possibly with "~/Tovrin/" in front and a "/" after.
  std::vector<std::string> folders{};
  std::vector<std::string> always_read{};
  std::optional<std::string> model{};
  bool browse = false;
  std::string instructions{};
};

// The base text trimmed, then each part present after a blank line.
std::string build_system_prompt(std::string_view base, const std::optional<std::string>& house,
                                const std::optional<std::string>& app_help, const std::optional<std::string>& memory,
                                const std::optional<std::string>& calendar_notice);

// The members whose id is listed, in the members' order, each once.
std::vector<StaffMember> pick_chosen_staff(const std::vector<StaffMember>& members, const std::vector<std::string>& ids);

// The folder notice and, when any member other than the builder is chosen,
// the heading and one line per member.
std::string staff_list_prompt(const std::vector<StaffMember>& chosen);

// The attachment instructions when a user message carries a file, then the
// picture instructions when one carries a picture.
Json attachment_instructions(const Json& messages);

// The engine job: names the turn in the engine queue, stamps the engine's
// last use, runs home control's part (or the model turn), records how long a
// timed reply took and leaves the queue on every path.
Result<ChatReply> run_engine_job(ChatApp& app, const ChatContext& ctx, const Json& messages,
                                 const std::optional<CalendarPart>& calendar);

// The run id the job's queue entry gets: the turn's run, else "other-N".
std::string job_run_id(const ChatContext& ctx);

}  // namespace tovrin::chat
