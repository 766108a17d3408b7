// The tool commands: thin readers and writers over mcp.json, the approvals,
// the standing approvals, the presets and the registry of live servers.
#include "mcp/commands.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "settings/settings.h"

namespace tovrin::mcp {

namespace {

// Turns a Status into a command's reply. A failure passes its error on, and success becomes JSON
// null, because the dispatcher expects a value even from a command that has nothing to report.
Result<Json> null_or(Status s) {
  if (!s) return fail(s.error());
  return nullptr;
}

std::string_view transport_word(EntryKind kind) {
  switch (kind) {
    case EntryKind::stdio: return "stdio";
    case EntryKind::http: return "http";
    case EntryKind::sse: return "sse";
    case EntryKind::auto_: return "auto";
  }
  // Reached only if kind holds a value outside the cases above. Without it control would run off
  // the end of a function that must return a view, which is undefined behaviour.
  return "auto";
}

// Orders by server first and looks at the name only when the servers are equal. The comparison is
// by bytes, so "Zeta" comes before "alpha", and two equal pairs give false both ways, as std::sort
// requires.
bool by_server_then_name(const McpTool& a, const McpTool& b) {
  return a.server != b.server ? a.server < b.server : a.name < b.name;
}

}  // namespace

// Either command and args or url is sent, depending on the kind. The env and headers maps are left
// out on purpose of this shape, so a token written there does not travel to the page with the row.
Json to_json(const ServerRow& row) {
  Json endpoint = Json::object();
  endpoint["transport"] = transport_word(row.endpoint.kind);
  if (row.endpoint.kind == EntryKind::stdio) {
    endpoint["command"] = row.endpoint.command;
    endpoint["args"] = row.endpoint.args;
  } else {
    endpoint["url"] = row.endpoint.url;
  }
  return record::fields({{"name", row.name}, {"endpoint", endpoint}, {"disabled", row.disabled}});
}

Json to_json(const WaitingEntry& entry) {
  return record::fields({{"name", entry.name},
                         {"kind", entry.kind},
                         {"runs", entry.runs},
                         {"settings", entry.settings},
                         {"fingerprint", entry.fingerprint}});
}

std::string shell_quote(std::string_view word) {
  auto bare = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
  };
  // The empty test matters because all_of is true for an empty range. Without it an empty argument
  // would disappear from the joined command line; with it the word falls through and comes out as
  // ''.
  if (!word.empty() && std::all_of(word.begin(), word.end(), bare)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens a new string: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::vector<std::string> entry_setting_names(const McpServerEntry& entry) {
  std::vector<std::string> names;
  // entry_of fills env only for programs and headers only for addresses, so the kind decides which
  // map has anything to name. The values are dropped here and never reach the waiting list.
  const auto& map = entry.is_program() ? entry.transport.env : entry.transport.headers;
  for (const auto& [name, value] : map) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Compares the fingerprint of each enabled entry as it is in mcp.json now with the one stored
// under its name. An approved entry that is edited later hashes differently and so turns up here
// again. The order is that of read_mcp_json, by name.
Result<std::vector<WaitingEntry>> waiting_entries() {
  TOVRIN_TRY(entries, read_mcp_json());
  auto allowed = load_tools_allowed();
  std::vector<WaitingEntry> out;
  for (const McpServerEntry& entry : entries) {
    if (entry.disabled) continue;
    std::string fingerprint = server_fingerprint(entry);
    auto it = allowed.find(entry.name);
    // Only an exact match is skipped. A name with no approval and a name approved with other
    // contents both go on to the list.
    if (it != allowed.end() && it->second == fingerprint) continue;
    WaitingEntry w;
    w.name = entry.name;
    if (entry.is_program()) {
      w.kind = "a program on this computer";
      // Each word is quoted by itself before joining, so the boundaries between arguments stay
      // visible: npx with the arguments -y and "my server" reads npx -y 'my server'.
      std::vector<std::string> words = {shell_quote(entry.transport.command)};
      for (const std::string& arg : entry.transport.args) words.push_back(shell_quote(arg));
      w.runs = text::join(words, " ");
    } else {
      w.kind = "a server at an address";
      w.runs = entry.transport.url;
    }
    w.settings = entry_setting_names(entry);
    w.fingerprint = std::move(fingerprint);
    out.push_back(std::move(w));
  }
  return out;
}

Status allow_entry(Registry& registry, const std::string& name, const std::string& fingerprint) {
  TOVRIN_TRY(entries, read_mcp_json());
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const McpServerEntry& e) { return e.name == name; });
  if (entry == entries.end()) return fail(fmt::format("mcp.json has no tool named {} now.", name));
  // The page hands back the fingerprint it displayed, and the entry is read and hashed afresh
  // here. If mcp.json was edited between showing and approving, the two differ and nothing is
  // stored, so an approval covers only what was on screen.
  if (server_fingerprint(*entry) != fingerprint)
    return fail(fmt::format(
        "{} changed in mcp.json since this page showed it. Look at what it runs now, then allow it again.", name));
  // The file is replaced as a whole on writing, so the existing approvals are loaded first and one
  // name is set among them.
  auto allowed = load_tools_allowed();
  allowed[name] = fingerprint;
  // The approval has to be on disk before the server is stopped. If the write fails, the function
  // returns here and a running server is left as it was.
  if (Status written = write_tools_allowed(allowed); !written) return written;
  stop_tool_server(registry, name);
  return {};
}

std::vector<LowRiskTool> low_risk_tools(Registry& registry) {
  std::vector<McpTool> tools = registry_tools(registry);
  std::sort(tools.begin(), tools.end(), by_server_then_name);
  std::vector<LowRiskTool> out;
  // The sort above already put the tools in their final order, and filtering keeps it. A tool
  // marked read-only is left out even when both other hints are false.
  for (const McpTool& t : tools)
    if (t.destructive_hint == false && t.open_world_hint == false && t.read_only_hint != true)
      out.push_back({t.server, t.name});
  return out;
}

std::vector<McpTool> collect_tool_rows(const std::vector<McpTool>& tools, const std::vector<std::string>& without) {
  std::vector<McpTool> out;
  for (const McpTool& t : tools)
    if (std::find(without.begin(), without.end(), t.server) == without.end()) out.push_back(t);
  // The stable sort keeps tools with the same server and name in the order the input had them, so
  // equal input gives equal output.
  std::stable_sort(out.begin(), out.end(), by_server_then_name);
  return out;
}

// The rows are filled by position, so the values must follow the field order of chat::ToolRow. The
// three hints sit side by side, and swapping them could still compile while changing their
// meaning.
std::vector<chat::ToolRow> to_tool_rows(const std::vector<McpTool>& tools) {
  std::vector<chat::ToolRow> rows;
  for (const McpTool& t : tools)
    rows.push_back({t.server, t.name, t.description, Json(t.input_schema), t.read_only_hint, t.destructive_hint,
                    t.open_world_hint});
  return rows;
}

// The setting is checked before the registry is read. Tools of the servers that
// find_home_assistant names are left out, and if that leaves no rows the answer is null, not an
// empty list.
Json console_tools(Registry& registry) {
  if (!settings::load().mcp_enabled) return nullptr;
  auto rows = collect_tool_rows(registry_tools(registry), find_home_assistant(registry));
  if (rows.empty()) return nullptr;
  return chat::model_tool_list(to_tool_rows(rows));
}

void add_commands(dispatch::Table& table, Registry& registry, platform::Shell&) {
  using dispatch::Args;
  using dispatch::Kind;
  // The handlers stay in the table after this function returns and copy this pointer, so the
  // registry must outlive the table.
  Registry* reg = &registry;

  // Standing approvals.
  table.add("tools_always", Kind::main_thread, [](const Args&) -> Result<Json> {
    auto records = current_standing_approvals();
    // Approvals bound to a routine are dropped here; routine_tools lists those, one routine at a
    // time.
    std::erase_if(records, [](const Allowed& r) { return r.routine.has_value(); });
    return standing_approvals_json(records);
  });
  table.add("tools_always_stop", Kind::main_thread, [](const Args& args) -> Result<Json> {
    TOVRIN_TRY(server, args.required<std::string>("server"));
    TOVRIN_TRY(tool, args.required<std::string>("tool"));
    // No routine is passed, so this addresses the approval that stands outside routines, while
    // routine_tools_stop passes an id.
    return null_or(remove_standing_approval(server, tool, std::nullopt));
  });
  table.add("routine_tools", Kind::main_thread, [](const Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    auto records = current_standing_approvals();
    // An empty optional is unequal to any string, so this removes approvals without a routine as
    // well as those of other routines.
    std::erase_if(records, [&](const Allowed& r) { return r.routine != id; });
    return standing_approvals_json(records);
  });
  table.add("routine_tools_allow", Kind::main_thread, [](const Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(server, args.required<std::string>("server"));
    TOVRIN_TRY(tool, args.required<std::string>("tool"));
    // The new approval carries the fingerprint the server is approved with now. A server without
    // one cannot be given a standing approval, and the command fails.
    auto fingerprint = approved_fingerprint(server);
    if (!fingerprint) return fail(fmt::format("{} is not set up in Workshop > Tools.", server));
    return null_or(add_standing_approval({server, tool, *fingerprint, id}));
  });
  table.add("routine_tools_stop", Kind::main_thread, [](const Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(server, args.required<std::string>("server"));
    TOVRIN_TRY(tool, args.required<std::string>("tool"));
    return null_or(remove_standing_approval(server, tool, id));
  });
  table.add("tools_low_risk", Kind::main_thread, [reg](const Args&) -> Result<Json> {
    Json out = Json::array();
    for (const LowRiskTool& t : low_risk_tools(*reg))
      out.push_back(record::fields({{"server", t.server}, {"tool", t.tool}}));
    return out;
  });

  // mcp.json, its approvals and the live servers.
  table.add("mcp_servers", Kind::main_thread, [](const Args&) -> Result<Json> {
    if (Status made = ensure_mcp_json(); !made) return fail(made.error());
    TOVRIN_TRY(entries, read_mcp_json());
    Json out = Json::array();
    for (const McpServerEntry& e : entries) out.push_back(to_json(ServerRow{e.name, e.transport, e.disabled}));
    return out;
  });
  table.add("mcp_tools", Kind::task, [reg](const Args&) -> Result<Json> {
    // This starts servers, whereas tools_low_risk and console_tools work from what the registry
    // already holds.
    TOVRIN_TRY(tools, start_mcp_servers(*reg));
    return chat::tool_rows_json(to_tool_rows(tools));
  });
  table.add("mcp_waiting", Kind::main_thread, [](const Args&) -> Result<Json> {
    TOVRIN_TRY(waiting, waiting_entries());
    Json out = Json::array();
    for (const WaitingEntry& w : waiting) out.push_back(to_json(w));
    return out;
  });
  table.add("mcp_allow", Kind::main_thread, [reg](const Args& args) -> Result<Json> {
    TOVRIN_TRY(name, args.required<std::string>("name"));
    TOVRIN_TRY(fingerprint, args.required<std::string>("fingerprint"));
    return null_or(allow_entry(*reg, name, fingerprint));
  });
  table.add("console_tools", Kind::main_thread, [reg](const Args&) -> Result<Json> { return console_tools(*reg); });
  table.add("mcp_restart", Kind::main_thread, [reg](const Args&) -> Result<Json> {
    // Only empties the registry. Nothing is started again here; that is left to a later start,
    // such as the one mcp_tools makes.
    reg->clear();
    return nullptr;
  });
  table.add("reveal_mcp_config", Kind::main_thread, [](const Args&) -> Result<Json> {
    // The file is created first if need be, so that there is something to open.
    if (Status made = ensure_mcp_json(); !made) return fail(made.error());
    return null_or(files::open_in_home("~/Tovrin/mcp.json"));
  });

  // The ready-made servers.
  table.add("preset_list", Kind::task, [](const Args&) -> Result<Json> {
    TOVRIN_TRY(rows, preset_rows());
    Json out = Json::array();
    for (const PresetRow& row : rows) out.push_back(to_json(row));
    return out;
  });
  table.add("preset_enable", Kind::task, [](const Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    // Accepted and not used in this version.
    TOVRIN_TRY(url, args.optional<std::string>("url"));
    TOVRIN_TRY(token, args.optional<std::string>("token"));
    (void)url;
    (void)token;
    TOVRIN_TRY(row, preset_enable(id));
    return to_json(row);
  });
  table.add("preset_disable", Kind::task, [reg](const Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(row, preset_disable(*reg, id));
    return to_json(row);
  });
  table.add("preset_forget", Kind::task, [reg](const Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(row, preset_forget(*reg, id));
    return to_json(row);
  });
  table.add("preset_check", Kind::task, [](const Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(check, preset_check(id));
    return to_json(check);
  });
}

}  // namespace tovrin::mcp
