// The tool loop: the conversation sent with the tool list as one-off
// requests, each tool call the AI asks for checked by the guard, decided,
// approved where needed and run, its result given back, until the AI answers
// in words (at most six requests ask for tools). Also the readers that tell
// whether a conversation carries text from outside the household.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "replies/replies.h"
#include "chat/turn.h"
#include "core/result.h"
#include "engine/engine.h"

namespace tovrin::chat {

inline constexpr std::string_view six_tries_text =
    "The AI kept asking to use tools without answering, so Tovrin stopped it after six tries.";
inline constexpr std::string_view setup_refusal_text =
    "Not run. A tool may not change mcp.json, the Agents, Memory, Routines or Beta folders, or HOUSE.md in your "
    "Tovrin folder, or Tovrin's own settings. You change those in Tovrin, or by hand.";
inline constexpr std::string_view folder_refusal_text =
    "Not run. This call names a folder that holds your Tovrin folder or Tovrin's settings, so the tool could reach "
    "them. Try a folder inside your home folder instead, such as ~/Documents.";
inline constexpr std::string_view too_deep_arguments_text =
    "Not run. The AI wrote this call's arguments nested deeper than 256 levels, more than Tovrin reads.";
inline constexpr std::string_view withheld_refusal_text =
    "Not run. Home Assistant's tools are not offered in a chat.";
inline constexpr std::string_view folder_finding = "a folder that holds them";
inline constexpr std::string_view declined_result_text = "The user declined this tool call.";
inline constexpr std::string_view declined_tool_message =
    "Not run. The person said no, so nothing was changed. Tell them plainly that it was not done.";
inline constexpr std::string_view unlisted_tool_name = "a tool the AI asked for";

// One tool of a running tool server.
struct ToolRow {
  std::string server;
  std::string name;
  std::string description;
  Json input_schema;
  std::optional<bool> read_only;
  std::optional<bool> destructive;
  std::optional<bool> open_world;
};
// {server, name, description, input_schema, read_only (when given)}.
Json tool_rows_json(const std::vector<ToolRow>& rows);

// One call as the decision sees it.
struct ToolCall {
  std::string id;  // "{AI's id}#{n}"
  std::string server;
  std::string tool;
  std::string description;
  std::optional<bool> read_only;
  std::optional<bool> destructive;
  std::optional<bool> open_world;
  Json arguments;
};

// Who the call is for: a routine run (no household at the page) or a
// conversation.
struct ApprovalContext {
  bool routine = false;
  std::optional<std::string> id;  // the conversation or routine id
};

struct ToolDecision {
  enum class Kind { run, ask, not_run };
  Kind kind = Kind::ask;
  // The key of copies kept of the household's files the call names; an ask
  // with copies offers "always".
  std::optional<std::string> copies;
  // The files whose copies were made, also when a call that was not run
  // threw them away again: a low-risk call.
  std::optional<std::vector<std::string>> kept_files;
};

// The "tool-result" payload's facts.
struct ToolResultEvent {
  std::string id;
  std::string server;
  std::string tool;
  bool ok = false;
  std::string result;
  std::optional<std::string> put_back;
  std::optional<std::string> run;
};

// Tool servers and tool calls, as the tool-server subsystem offers them.
// Until it is wired a turn offers no tools.
class ToolServices {
 public:
  virtual ~ToolServices() = default;
  // Brings up the enabled, approved servers; their rows or a failure text.
  virtual Result<std::vector<ToolRow>> start_mcp_servers() = 0;
  virtual std::vector<std::string> find_home_assistant() = 0;
  // The running servers' rows without those named.
  virtual std::vector<ToolRow> collect_tool_rows(const std::vector<std::string>& without) = 0;
  // Clears the approvals given "for this chat" unless they belong to it.
  virtual void keep_chat_approvals_for(const std::optional<std::string>& conversation) = 0;
  virtual ToolDecision decide_tool_call(const ToolCall& call, const ApprovalContext& ctx, bool auto_approve,
                                        bool force_ask) = 0;
  virtual Json approval_choices(bool routine, bool has_conversation, const ToolDecision& decision) = 0;
  // The approval request record of a call: id, server, tool, arguments,
  // action, choices [], run and staff null, reads false, in that order; the
  // loop fills choices, run, staff and reads in place.
  virtual Json clone_tool_request(const ToolCall& call) = 0;
  // Sends "tool-request" and waits for the household: "once", "always",
  // "chat" or "deny".
  virtual std::string wait_for_approval(const Json& request) = 0;
  // Stores the answer; true when it approves the call.
  virtual bool record_approval(const std::string& answer, const ToolCall& call, const ApprovalContext& ctx) = 0;
  virtual void count_tool_approval(bool approved) = 0;
  virtual void discard_tool_copies(const std::string& key) = 0;
  virtual void emit_tool_request(std::string_view event, const Json& request) = 0;
  virtual void emit_tool_result(const ToolResultEvent& result) = 0;
  virtual Result<std::string> call_tool(const std::string& server, const std::string& tool, const Json& arguments) = 0;
  // The result as the household sees it (its first 4,000 characters).
  virtual std::string cut_tool_result(const std::string& text) = 0;
  // The guard's first finding over the arguments: a text that reaches
  // something a tool may not touch.
  virtual std::optional<std::string> first_guard_finding(const Json& arguments) = 0;
};

// The list of functions sent to the AI: "{server}__{tool}".
Json model_tool_list(const std::vector<ToolRow>& rows);

// (opening tags, distinct names) of `<file name="...">` blocks.
std::pair<std::size_t, std::size_t> file_blocks(std::string_view text);
// (name, whole) of `<file name="..." whole="...">` blocks, distinct names in
// order of first appearance.
std::vector<std::pair<std::string, bool>> whole_file_blocks(std::string_view text);
bool carries_outside_text(std::string_view system_text, const Json& messages);

struct ToolLoopInput {
  engine::EngineTarget target;
  engine::SamplingOptions sampling;
  Json messages = Json::array();
  std::vector<ToolRow> rows;
  // Running servers whose tools are never offered (Home Assistant's): a call
  // the AI names on one anyway is refused before any card.
  std::vector<std::string> withheld;
  std::size_t result_cap = 6000;
  bool force_ask = false;
  ChatContext ctx;
};

// Blocks until the AI answers in words: run it on a worker.
Result<ChatReply> tool_loop(ChatApp& app, ToolServices& tools, const ToolLoopInput& input);

}  // namespace tovrin::chat
