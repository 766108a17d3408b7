/*
 * Carries a call to its server, turns the reply into plain text and tells the page how the call is
 * going. The home run uses three steps on one HomeTurn, in order: gate_tool_call numbers the call,
 * gets the decision and leaves the request in turn.pending; announce_tool_start compares the call
 * with that request and makes it; finish_tool_call takes the id from it, empties the slot and
 * records the outcome. Events pass through emit_quietly, so an exception from the page bridge does
 * not stop a call.
 */
#include "mcp/call.h"

#include <fmt/format.h>

#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "mcp/mcp.h"
#include "mcp/putback.h"
#include "netlog/netlog.h"
#include "platform/shell.h"

namespace tovrin::mcp {

namespace {

std::size_t count_chars(const std::string& text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" adds
  // one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The byte offset where the character numbered `n` begins.
std::size_t char_offset(const std::string& text, std::size_t n) {
  // In "aéb" character 2 is the "b" at byte 3, since the second byte of "é" is skipped. A number
  // at or past the end gives the full size, which substr accepts.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) return i;
    ++count;
  }
  return text.size();
}

Json strings_json(const std::vector<std::string>& words) {
  Json out = Json::array();
  for (const auto& w : words) out.push_back(w);
  return out;
}

void emit_quietly(platform::Shell& shell, const std::string& event, const Json& payload) {
  try {
    shell.emit(event, payload);
  } catch (...) {
    // The page missed it; a request it never saw ends as "deny".
  }
}

}  // namespace

Json to_json(const ToolRequestEvent& r) {
  Json out = Json::object();
  out["id"] = r.id;
  out["server"] = r.server;
  out["tool"] = r.tool;
  out["arguments"] = r.arguments;
  out["action"] = record::or_null(r.action);
  out["choices"] = strings_json(r.choices);
  out["run"] = record::or_null(r.run);
  out["staff"] = record::or_null(r.staff);
  out["reads"] = r.reads;
  return out;
}

Json to_json(const chat::ToolResultEvent& r) {
  Json out = Json::object();
  out["id"] = r.id;
  out["server"] = r.server;
  out["tool"] = r.tool;
  out["ok"] = r.ok;
  out["result"] = r.result;
  out["put_back"] = record::or_null(r.put_back);
  out["run"] = record::or_null(r.run);
  return out;
}

Result<std::string> call_tool(Registry& registry, const std::string& server, const std::string& tool,
                              const Json& arguments) {
  // Only this call's connection is held: the rest of the registry stays free.
  auto connection = registry.find(server);
  if (!connection) return fail(fmt::format(fmt::runtime(not_running_text), server));
  Value params = Value::object();
  params["name"] = tool;
  // The arguments change JSON type by way of text. Invalid UTF-8 is replaced during the dump,
  // because the library's default handling would throw instead.
  auto args = json_read::parse_value<Value>(arguments.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!args) return fail("The tool call's arguments could not be read: " + args.error().text() + ".");
  params["arguments"] = std::move(*args);
  auto reply = mcp_request(*connection, "tools/call", params);
  if (!reply) return fail(describe_mcp_failure(*connection, reply.error()));
  const Value& result = *reply;
  std::string text;
  // A result of another shape is no error here: it ends as an empty text.
  if (result.is_object())
    if (auto content = result.find("content"); content != result.end() && content->is_array())
      for (const auto& part : *content) {
        if (!part.is_object()) continue;
        if (auto t = part.find("text"); t != part.end() && t->is_string()) {
          // The line feed goes in front of a text part only when something precedes it. The parts
          // "a", an image and "b" become "a[image content omitted]", a line feed and "b".
          if (!text.empty()) text += '\n';
          text += text::clean_outside(t->get_ref<const std::string&>(), true);
        } else if (auto type = part.find("type"); type != part.end() && type->is_string()) {
          text += "[" + text::clean_outside(type->get_ref<const std::string&>()) + " content omitted]";
        }
      }
  // Read after the parts are joined, because the tool's own words become the error; the fixed
  // sentence is used only when there are none.
  if (result.is_object())
    if (auto error = result.find("isError"); error != result.end() && *error == true)
      return fail(text.empty() ? std::string(reported_error_text) : text);
  return text;
}

std::string cut_tool_result(const std::string& text) {
  // Counted and cut by characters, so a multi-byte character is never split. A text of 4,000 comes
  // back unchanged; one of 4,001 loses its last character and gains the note, which comes on top
  // of the limit.
  const std::size_t count = count_chars(text);
  if (count <= RESULT_LIMIT) return text;
  return text.substr(0, char_offset(text, RESULT_LIMIT)) +
         fmt::format("\n[cut here: Tovrin shows the first {} of {} characters]", RESULT_LIMIT, count);
}

void emit_tool_request(platform::Shell& shell, std::string_view event, const Json& request) {
  emit_quietly(shell, std::string(event), request);
}

void emit_tool_result(platform::Shell& shell, const chat::ToolResultEvent& result) {
  emit_quietly(shell, "tool-result", to_json(result));
}

std::string wait_for_approval(ToolApprovals& approvals, platform::Shell& shell, const ToolRequestEvent& request) {
  const Json payload = to_json(request);
  // The lambda may hold the payload by reference because wait runs it on this thread before
  // returning.
  return approvals.wait(request.id, request.choices, [&] { emit_tool_request(shell, "tool-request", payload); });
}

ToolCallInfo tool_call_info(Registry& registry, std::string id, std::string server, std::string tool, Json arguments) {
  ToolCallInfo info;
  info.id = std::move(id);
  info.server = std::move(server);
  info.tool = std::move(tool);
  info.arguments = std::move(arguments);
  // When no entry matches, the hints stay absent, and decide_tool_call then asks the household, or
  // refuses for a routine.
  for (const McpTool& t : registry_tools(registry))
    if (t.server == info.server && t.name == info.tool) {
      info.fingerprint = t.fingerprint;
      info.read_only = t.read_only_hint;
      info.destructive = t.destructive_hint;
      info.open_world = t.open_world_hint;
      break;
    }
  return info;
}

// ------------------------------------------------------------ the home run

bool gate_tool_call(HomeTurn& turn, const std::string& server, const std::string& tool, const Json& arguments,
                    const std::optional<std::string>& action) {
  // Raised before the decision, so a refused call uses up a number as well and no two gated calls
  // of a turn share an id. With the prefix "run" the first is "run-1".
  ++turn.counter;
  const std::string id = turn.id_prefix + "-" + std::to_string(turn.counter);
  ToolCallInfo info = tool_call_info(turn.registry, id, server, tool, arguments);
  ToolRequestEvent request{id, server, tool, arguments, action, {}, turn.run, turn.staff, false};
  DecisionResult decided =
      decide_tool_call(info, turn.origin, turn.auto_approve, false, turn.approvals.chat_approvals());
  bool may_run = false;
  switch (decided.decision) {
    case ToolDecision::Run:
      may_run = true;
      break;
    case ToolDecision::NotRun:
      break;
    case ToolDecision::AskOnce:
    case ToolDecision::AskWithCopies: {
      // The choices and the reads flag go into a copy. The request kept for "tool-start" has no
      // choices, since by then there is nothing left to answer.
      ToolRequestEvent asking = request;
      asking.choices = approval_choices(decided.decision, turn.origin);
      asking.reads = info.read_only == true && info.open_world == false;
      const std::string answer = wait_for_approval(turn.approvals, turn.shell, asking);
      auto recorded = record_approval(answer, info, turn.origin, turn.approvals.chat_approvals());
      // Recording fails only when "always" could not be stored. The household did say yes, so the
      // call still runs, and the next one asks again.
      may_run = recorded ? *recorded : answer != "deny";
      break;
    }
  }
  // The home run never offers Put It Back.
  if (decided.put_back_key) discard_tool_copies(*decided.put_back_key);
  // NotRun is left out because nobody was asked; a call that ran without a card counts as
  // approved.
  if (decided.decision != ToolDecision::NotRun) count_tool_approval(turn.approvals, may_run);
  // Kept after a refusal too, so that finish_tool_call can report the call under the id its card
  // had.
  turn.pending = std::move(request);
  return may_run;
}

Result<std::string> announce_tool_start(HomeTurn& turn, const std::string& server, const std::string& tool,
                                        const Json& arguments) {
  const std::string address = "mcp://" + server + "/" + tool;
  // A call that differs from the pending request in tool or arguments sends no "tool-start" and is
  // logged as a reading. Both log entries are written before the exchange, so a call that then
  // fails is in the log as well.
  if (turn.pending && turn.pending->tool == tool && turn.pending->arguments == arguments) {
    emit_tool_request(turn.shell, "tool-start", to_json(*turn.pending));
    netlog::netlog_record(address, "Tool call: " + server + "/" + tool, 0);
  } else {
    netlog::netlog_record(address, "Tool call: " + server + "/" + tool + " (reading a device, nothing changes)", 0);
  }
  auto result = call_tool(turn.registry, server, tool, arguments);
  if (!result && turn.note_feature_use) turn.note_feature_use("tool.call");
  return result;
}

void finish_tool_call(HomeTurn& turn, const std::string& server, const std::string& tool, const Json& arguments,
                      bool ok, const std::string& result) {
  // Copied out before the slot is emptied. Without a pending request the id is built from the
  // counter as it stands, which is not raised here.
  std::string id = turn.pending ? turn.pending->id : turn.id_prefix + "-" + std::to_string(turn.counter);
  turn.pending.reset();
  // The turn's record and the page's event share this shortened text, so they cannot differ.
  const std::string cut = cut_tool_result(result);
  turn.runs.push_back(chat::ToolRun{id, server, tool, ok, cut, arguments, std::nullopt, std::nullopt, false});
  emit_tool_result(turn.shell, chat::ToolResultEvent{id, server, tool, ok, cut, std::nullopt, turn.run});
}

}  // namespace tovrin::mcp
