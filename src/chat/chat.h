// The chat as the rest of the application reaches it: the household turn and
// the staff member turn, the hooks other subsystems fill in, and the chat's
// commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "chat/context.h"
#include "chat/help.h"
#include "chat/hooks.h"
#include "chat/model_turn.h"
#include "chat/reply.h"
#include "chat/staff_services.h"
#include "chat/tool_loop.h"
#include "chat/turn.h"
#include "core/result.h"

namespace tovrin::chat {

// One message to Tovrin itself: fixed replies, routing to a staff member,
// or the household answer from the engine. `staff` absent: the page gave no
// staff list (no routing, no folder notice); empty: a list with no members.
Result<ChatReply> household_chat_turn(ChatApp& app, const ChatContext& ctx, const Json& messages,
                                      const std::optional<std::vector<std::string>>& staff);

// One message to the staff member `member_id`; every event carries the
// member's id as its staff.
Result<ChatReply> staff_chat_turn(ChatApp& app, const ChatContext& ctx, const std::string& member_id,
                                  const Json& messages);

// The blocks of a member's prompt as the files steps count them.
struct PromptFiles {
  std::size_t passages = 0;
  std::size_t passage_files = 0;
  std::vector<WholeFile> whole;
};
PromptFiles count_prompt_files(std::string_view prompt);

// The "files" step's lines for the files a member could not read, each
// distinct path once (its line worded by the staff subsystem).
std::vector<std::string> unread_detail(StaffServices& staff, const std::vector<UnreadFile>& unread);

// `chat` and `agent_chat`, both tasks, running their turns through `app`,
// the application's one chat handle, which outlives the table: a hook set
// on it reaches the next turn.
void add_chat_commands(dispatch::Table& table, ChatApp& app);

}  // namespace tovrin::chat
