#include "app/routine_chat.h"

#include "staff/staff.h"

namespace tovrin {

chat::ChatContext RoutineChatTurns::context(const routines::RunContext& run) const {
  // No conversation: a run's reply goes to its output file, not to a chat.
  return chat::ChatContext{std::nullopt, run.run_id, run.agent_id, run.routine_id};
}

Result<chat::ChatReply> RoutineChatTurns::household_chat_turn(const Json& messages, const routines::RunContext& run) {
  // A routine asks as the household would with no staff list on the page.
  return chat::household_chat_turn(chat_, context(run), messages, std::nullopt);
}

Result<chat::ChatReply> RoutineChatTurns::staff_chat_turn(const std::string& member, const Json& messages,
                                                          const routines::RunContext& run) {
  return chat::staff_chat_turn(chat_, context(run), member, messages);
}

std::optional<std::string> RoutineChatTurns::staff_name(const std::string& member) {
  auto found = staff::read_agent_md(member);
  if (!found) return std::nullopt;
  return found->name;
}

}  // namespace tovrin
