/*
 * Lets only a non-empty array through to the engine job, with an empty context and no calendar.
 */
#include "chat/chat.h"

#include "chat/prompt.h"

namespace tovrin::chat {

const std::string_view no_messages_text = "no messages";

Result<ChatReply> chat_raw(ChatApp& app, const Json& messages) {
  if (!messages.is_array() || messages.empty()) return fail(std::string(no_messages_text));
  return run_engine_job(app, ChatContext{}, messages, std::nullopt);
}

void add_raw_commands(dispatch::Table& t, ChatApp& app) {
  t.add("chat_raw", dispatch::Kind::task, [&app](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(messages, args.optional<Json>("messages"));
    // A missing argument becomes JSON null, which is not an array, so it fails with
    // no_messages_text.
    TOVRIN_TRY(reply, chat_raw(app, messages.value_or(Json(nullptr))));
    return chat_reply_json(reply);
  });
}

}  // namespace tovrin::chat
