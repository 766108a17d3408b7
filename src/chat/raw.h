// The raw chat: one turn on exactly the messages the page sends, with no
// staff member, household context, memory, calendar or system text of its
// own, and its command.
#pragma once

#include <string_view>

#include "dispatch/dispatch.h"
#include "chat/reply.h"
#include "chat/turn.h"
#include "core/result.h"

namespace tovrin::chat {

extern const std::string_view no_messages_text;

// Runs the engine job on `messages` unchanged with an empty context (its
// events carry run null); anything but a non-empty array fails with
// no_messages_text.
Result<ChatReply> chat_raw(ChatApp& app, const Json& messages);

// Adds `chat_raw` (`messages`), a task answering the reply record, run
// through `app`, which outlives the table.
void add_raw_commands(dispatch::Table& t, ChatApp& app);

}  // namespace tovrin::chat
