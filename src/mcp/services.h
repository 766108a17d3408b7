// The chat's tool services over the running servers, the waiting calls and
// the chat approvals slot: what a household, staff, Console or routine turn
// uses to offer tools and run the calls the AI asks for.
#pragma once

#include "chat/chat.h"
#include "dispatch/dispatch.h"
#include "mcp/approvals.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::mcp {

class Registry;

class ChatToolServices : public chat::ToolServices {
 public:
  ChatToolServices(Registry& registry, ToolApprovals& approvals, platform::Shell& shell)
      : registry_(registry), approvals_(approvals), shell_(shell) {}
  ChatToolServices(const ChatToolServices&) = delete;
  ChatToolServices& operator=(const ChatToolServices&) = delete;

  Result<std::vector<chat::ToolRow>> start_mcp_servers() override;
  std::vector<std::string> find_home_assistant() override;
  std::vector<chat::ToolRow> collect_tool_rows(const std::vector<std::string>& without) override;
  void keep_chat_approvals_for(const std::optional<std::string>& conversation) override;
  chat::ToolDecision decide_tool_call(const chat::ToolCall& call, const chat::ApprovalContext& ctx, bool auto_approve,
                                      bool force_ask) override;
  Json approval_choices(bool routine, bool has_conversation, const chat::ToolDecision& decision) override;
  Json clone_tool_request(const chat::ToolCall& call) override;
  std::string wait_for_approval(const Json& request) override;
  bool record_approval(const std::string& answer, const chat::ToolCall& call,
                       const chat::ApprovalContext& ctx) override;
  void count_tool_approval(bool approved) override;
  void discard_tool_copies(const std::string& key) override;
  void emit_tool_request(std::string_view event, const Json& request) override;
  void emit_tool_result(const chat::ToolResultEvent& result) override;
  Result<std::string> call_tool(const std::string& server, const std::string& tool, const Json& arguments) override;
  std::string cut_tool_result(const std::string& text) override;
  std::optional<std::string> first_guard_finding(const Json& arguments) override;

 private:
  ToolCallInfo info_of(const chat::ToolCall& call);

  Registry& registry_;
  ToolApprovals& approvals_;
  platform::Shell& shell_;
};

// resolve_tool_call and tool_put_back, on the main thread.
void add_call_commands(dispatch::Table& table, ToolApprovals& approvals);

}  // namespace tovrin::mcp
