// The chat turns as the rest of the application reaches them: the household
// turn, the staff member turn and the raw turn, the hooks other subsystems
// fill in, and the chat's commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "chat/context.h"
#include "chat/help.h"
#include "chat/hooks.h"
#include "chat/model_turn.h"
#include "replies/replies.h"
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

// The raw chat: one turn on exactly the messages the page sends, with no
// staff member, household context, memory, calendar or system text of its
// own.
extern const std::string_view no_messages_text;

// Runs the engine job on `messages` unchanged with an empty context (its
// events carry run null); anything but a non-empty array fails with
// no_messages_text.
Result<ChatReply> chat_raw(ChatApp& app, const Json& messages);

// Adds `chat_raw` (`messages`), a task answering the reply record, run
// through `app`, which outlives the table.
void add_raw_commands(dispatch::Table& t, ChatApp& app);

}  // namespace tovrin::chat
