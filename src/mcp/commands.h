// The tool commands of the page (Tools, Routines and Console screens) and
// the pieces of them the chat's model turn uses too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/chat.h"
#include "core/result.h"
#include "dispatch/dispatch.h"
#include "mcp/mcp.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::mcp {

// An entry of mcp.json as the Tools page lists it.
struct ServerRow {
  std::string name;
  EntryTransport endpoint;
  bool disabled = false;
};
Json to_json(const ServerRow& row);

// An entry waiting for the household's approval.
struct WaitingEntry {
  std::string name;
  std::string kind;  // "a program on this computer" or "a server at an address"
  std::string runs;
  std::vector<std::string> settings;  // names only, byte order
  std::string fingerprint;
};
Json to_json(const WaitingEntry& entry);

struct LowRiskTool {
  std::string server;
  std::string tool;
};

// A word as a shell would take it: bare when it holds only letters, digits
// and "@%+=:,./_-", else in single quotes.
std::string shell_quote(std::string_view word);
// The names of an entry's env variables (program) or headers (address),
// in byte order.
std::vector<std::string> entry_setting_names(const McpServerEntry& entry);
// The enabled entries not approved as they stand, in order.
Result<std::vector<WaitingEntry>> waiting_entries();
// Approves the entry as the page showed it, then closes a running server of
// that name so that its next start uses the entry as approved.
Status allow_entry(Registry& registry, const std::string& name, const std::string& fingerprint);
// Tools whose destructive and open-world hints are both false and whose
// read-only hint is not true, by server then tool.
std::vector<LowRiskTool> low_risk_tools(Registry& registry);
// The tools whose server is not named in `without`, by server then tool
// (bytes).
std::vector<McpTool> collect_tool_rows(const std::vector<McpTool>& tools, const std::vector<std::string>& without);
std::vector<chat::ToolRow> to_tool_rows(const std::vector<McpTool>& tools);
// What an ordinary chat turn would offer the model now, in function-call
// form; null with tools off or nothing left. Starts nothing.
Json console_tools(Registry& registry);

void add_commands(dispatch::Table& table, Registry& registry, platform::Shell& shell);

}  // namespace tovrin::mcp
