// The chat's task commands: `chat` (a message to Tovrin) and `agent_chat`
// (a message to one staff member).
#include "dispatch/dispatch.h"
#include "chat/chat.h"
#include "conversations/conversations.h"
#include "core/json_read.h"

namespace tovrin::chat {

namespace {

// The optional list of staff ids: absent or null is no list.
Result<std::optional<std::vector<std::string>>> staff_ids(const dispatch::Args& args) {
  TOVRIN_TRY(value, args.optional<Json>("staff"));
  if (!value) return std::optional<std::vector<std::string>>();
  if (!value->is_array()) return fail(args.prefix("staff") + json_read::invalid_type(*value, "a sequence"));
  std::vector<std::string> ids;
  for (const auto& id : *value) {
    if (!id.is_string()) return fail(args.prefix("staff") + json_read::invalid_type(id, "a string"));
    ids.push_back(id.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(ids));
}

// A key that names no chat (a deleted chat's) is no key: what was allowed
// for that chat is not kept for it, and "for this chat" is not offered.
Result<ChatContext> page_context(const dispatch::Args& args) {
  ChatContext ctx;
  TOVRIN_TRY(conversation, args.optional<std::string>("conversation"));
  TOVRIN_TRY(run, args.optional<std::string>("run"));
  ctx.conversation = known_chat_key(std::move(conversation));
  ctx.run = std::move(run);
  return ctx;
}

}  // namespace

void add_chat_commands(dispatch::Table& table, ChatApp& app) {
  using dispatch::Kind;
  table.add("chat", Kind::task, [&app](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(messages, args.required<Json>("messages"));
    TOVRIN_TRY(staff, staff_ids(args));
    TOVRIN_TRY(ctx, page_context(args));
    TOVRIN_TRY(reply, household_chat_turn(app, ctx, messages, staff));
    return chat_reply_json(reply);
  });
  table.add("agent_chat", Kind::task, [&app](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("agentId"));
    TOVRIN_TRY(messages, args.required<Json>("messages"));
    if (!messages.is_array()) return fail(args.prefix("messages") + json_read::invalid_type(messages, "a sequence"));
    TOVRIN_TRY(ctx, page_context(args));
    TOVRIN_TRY(reply, staff_chat_turn(app, ctx, id, messages));
    return chat_reply_json(reply);
  });
}

}  // namespace tovrin::chat
