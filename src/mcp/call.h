// Running one approved tool call and the three events the page follows a
// call by ("tool-request", "tool-start", "tool-result"), the shortening of
// long results, and the home run's three steps for each Home Assistant tool:
// gate, announce and finish.
//
// Threads: call_tool holds only the call's own connection for its exchange
// (up to 60 s); the home run's steps run on its worker, never the main
// thread (the gate may wait on a card).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat.h"
#include "core/result.h"
#include "mcp/approvals.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::mcp {

class Registry;

inline constexpr std::size_t RESULT_LIMIT = 4000;
inline constexpr std::string_view not_running_text = "The tool '{}' is not running.";
inline constexpr std::string_view reported_error_text = "The tool reported an error.";

// Payload of "tool-request" and "tool-start".
struct ToolRequestEvent {
  std::string id;
  std::string server;
  std::string tool;
  Json arguments;
  std::optional<std::string> action;
  std::vector<std::string> choices;
  std::optional<std::string> run;
  std::optional<std::string> staff;
  bool reads = false;
};
// {id, server, tool, arguments, action, choices, run, staff, reads}.
Json to_json(const ToolRequestEvent& request);
// {id, server, tool, ok, result, put_back, run}.
Json to_json(const chat::ToolResultEvent& result);

// Sends "tools/call" on the server's connection; the result's text parts
// joined by line feeds, other typed parts as "[{type} content omitted]".
Result<std::string> call_tool(Registry& registry, const std::string& server, const std::string& tool,
                              const Json& arguments);
// The first 4,000 characters (not bytes) and a note of the full count.
std::string cut_tool_result(const std::string& text);

// Errors of the page bridge are ignored.
void emit_tool_request(platform::Shell& shell, std::string_view event, const Json& request);
void emit_tool_result(platform::Shell& shell, const chat::ToolResultEvent& result);

// Emits the request as "tool-request" and waits up to 600 s for the
// household's answer word ("deny" when none came).
std::string wait_for_approval(ToolApprovals& approvals, platform::Shell& shell, const ToolRequestEvent& request);

// The registry's entry of a tool: its fingerprint and hints (empty and
// absent when there is none).
ToolCallInfo tool_call_info(Registry& registry, std::string id, std::string server, std::string tool, Json arguments);

// The home run's turn, as its three steps read and write it.
struct HomeTurn {
  HomeTurn(Registry& r, ToolApprovals& a, platform::Shell& s, CallOrigin o)
      : registry(r), approvals(a), shell(s), origin(std::move(o)) {}
  Registry& registry;
  ToolApprovals& approvals;
  platform::Shell& shell;
  CallOrigin origin;
  bool auto_approve = false;
  std::string id_prefix;
  std::uint64_t counter = 0;
  std::optional<std::string> run;
  std::optional<std::string> staff;
  std::vector<chat::ToolRun> runs;
  std::optional<ToolRequestEvent> pending;
  // Records a feature's use ("tool.call" for a failed call); may be empty.
  std::function<void(std::string_view)> note_feature_use;
};

// True when the call may run; the request goes into the pending slot.
bool gate_tool_call(HomeTurn& turn, const std::string& server, const std::string& tool, const Json& arguments,
                    const std::optional<std::string>& action);
// "tool-start" for the gated request (when it is this call), the network
// log entry, then the call.
Result<std::string> announce_tool_start(HomeTurn& turn, const std::string& server, const std::string& tool,
                                        const Json& arguments);
// Records the call in the turn and emits "tool-result".
void finish_tool_call(HomeTurn& turn, const std::string& server, const std::string& tool, const Json& arguments,
                      bool ok, const std::string& result);

}  // namespace tovrin::mcp
