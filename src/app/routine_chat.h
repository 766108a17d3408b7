// The chat turns a routine run asks, through the application's one chat
// handle.
#pragma once

#include "chat/chat.h"
#include "routines/routines.h"

namespace tovrin {

class RoutineChatTurns : public routines::RoutineChat {
 public:
  explicit RoutineChatTurns(chat::ChatApp& chat) : chat_(chat) {}

  Result<chat::ChatReply> household_chat_turn(const Json& messages, const routines::RunContext& run) override;
  Result<chat::ChatReply> staff_chat_turn(const std::string& member, const Json& messages,
                                          const routines::RunContext& run) override;
  std::optional<std::string> staff_name(const std::string& member) override;

 private:
  chat::ChatContext context(const routines::RunContext& run) const;

  chat::ChatApp& chat_;
};

}  // namespace tovrin
