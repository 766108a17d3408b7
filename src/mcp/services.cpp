/*
 * Adapts the chat's tool interface to this module's own functions, translating between the chat's
 * call, context and decision types and the ones used here. A call goes through decide_tool_call
 * first. If the decision is to ask, approval_choices gives the answers on offer,
 * clone_tool_request the event to show, wait_for_approval the answer and record_approval whether
 * the call may run. The registry, the waiting calls and the shell are held by reference and shared
 * with the rest of the program. The resolve_tool_call command reaches the same waiting calls from
 * the main thread.
 */
#include "mcp/services.h"

#include "mcp/call.h"
#include "mcp/mcp.h"
#include "mcp/putback.h"
#include "mcp/toolguard.h"

namespace tovrin::mcp {

namespace {

// A routine run without an id gets an empty one, while a chat passes its optional id on unchanged,
// so a chat without a conversation stays recognisable as such.
CallOrigin origin_of(const chat::ApprovalContext& ctx) {
  if (ctx.routine) return CallOrigin::routine_run(ctx.id.value_or(""));
  return CallOrigin::chat(ctx.id);
}

// Anything but an array gives an empty list, and entries that are not strings are skipped rather
// than converted.
std::vector<std::string> words_of(const Json& value) {
  std::vector<std::string> out;
  if (value.is_array())
    for (const auto& w : value)
      if (w.is_string()) out.push_back(w.get<std::string>());
  return out;
}

// A key that is absent and a key with a value of another type both read as nothing, so get never
// meets a value it can't convert.
std::optional<std::string> optional_text(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ToolCallInfo ChatToolServices::info_of(const chat::ToolCall& call) {
  return tool_call_info(registry_, call.id, call.server, call.tool, call.arguments);
}

Result<std::vector<chat::ToolRow>> ChatToolServices::start_mcp_servers() {
  TOVRIN_TRY(tools, mcp::start_mcp_servers(registry_));
  return to_tool_rows(tools);
}

std::vector<std::string> ChatToolServices::find_home_assistant() { return mcp::find_home_assistant(registry_); }

std::vector<chat::ToolRow> ChatToolServices::collect_tool_rows(const std::vector<std::string>& without) {
  return to_tool_rows(mcp::collect_tool_rows(registry_tools(registry_), without));
}

void ChatToolServices::keep_chat_approvals_for(const std::optional<std::string>& conversation) {
  approvals_.chat_approvals().keep_only(conversation);
}

// The call and its origin are built by info_of and origin_of, exactly as record_approval builds
// them, so a stored chat approval is looked up with the same details it was recorded with.
chat::ToolDecision ChatToolServices::decide_tool_call(const chat::ToolCall& call, const chat::ApprovalContext& ctx,
                                                      bool auto_approve, bool force_ask) {
  const DecisionResult r =
      mcp::decide_tool_call(info_of(call), origin_of(ctx), auto_approve, force_ask, approvals_.chat_approvals());
  chat::ToolDecision out;
  // Every decision other than Run and NotRun becomes a plain ask. Whether copies were made then
  // shows only in the put-back key, which approval_choices reads to tell the two kinds of asking
  // apart.
  out.kind = r.decision == ToolDecision::Run      ? chat::ToolDecision::Kind::run
             : r.decision == ToolDecision::NotRun ? chat::ToolDecision::Kind::not_run
                                                  : chat::ToolDecision::Kind::ask;
  out.copies = r.put_back_key;
  out.kept_files = r.kept_files;
  return out;
}

Json ChatToolServices::approval_choices(bool routine, bool has_conversation, const chat::ToolDecision& decision) {
  if (decision.kind != chat::ToolDecision::Kind::ask) return Json::array();
  // The caller says only whether there is a conversation, not which one, so the origin carries an
  // empty id in place of a real one.
  const CallOrigin origin = routine ? CallOrigin::routine_run("")
                                    : CallOrigin::chat(has_conversation ? std::optional<std::string>("") : std::nullopt);
  Json out = Json::array();
  for (const auto& w :
       mcp::approval_choices(decision.copies ? ToolDecision::AskWithCopies : ToolDecision::AskOnce, origin))
    out.push_back(w);
  return out;
}

Json ChatToolServices::clone_tool_request(const chat::ToolCall& call) {
  ToolRequestEvent request;
  request.id = call.id;
  request.server = call.server;
  request.tool = call.tool;
  request.arguments = call.arguments;
  // The action stays unset when the call has no description, so an empty text is never sent as
  // one.
  if (!call.description.empty()) request.action = call.description;
  return to_json(request);
}

// The event is sent from the callback handed to wait, not before it, which leaves the moment of
// sending to the code that registers the waiting call. The request goes out whole; only its id and
// choices are read here.
std::string ChatToolServices::wait_for_approval(const Json& request) {
  ToolRequestEvent r;
  r.id = optional_text(request, "id").value_or("");
  r.choices = words_of(request.value("choices", Json::array()));
  return approvals_.wait(r.id, r.choices, [&] { emit_tool_request("tool-request", request); });
}

bool ChatToolServices::record_approval(const std::string& answer, const chat::ToolCall& call,
                                       const chat::ApprovalContext& ctx) {
  auto recorded = mcp::record_approval(answer, info_of(call), origin_of(ctx), approvals_.chat_approvals());
  // "always" that could not be stored still lets this call run.
  return recorded ? *recorded : answer != "deny";
}

void ChatToolServices::count_tool_approval(bool approved) { mcp::count_tool_approval(approvals_, approved); }

void ChatToolServices::discard_tool_copies(const std::string& key) { mcp::discard_tool_copies(key); }

void ChatToolServices::emit_tool_request(std::string_view event, const Json& request) {
  mcp::emit_tool_request(shell_, event, request);
}

void ChatToolServices::emit_tool_result(const chat::ToolResultEvent& result) { mcp::emit_tool_result(shell_, result); }

Result<std::string> ChatToolServices::call_tool(const std::string& server, const std::string& tool,
                                                const Json& arguments) {
  return mcp::call_tool(registry_, server, tool, arguments);
}

std::string ChatToolServices::cut_tool_result(const std::string& text) { return mcp::cut_tool_result(text); }

std::optional<std::string> ChatToolServices::first_guard_finding(const Json& arguments) {
  if (auto verdict = first_guard_verdict(arguments)) return std::string(*verdict);
  return std::nullopt;
}

void add_call_commands(dispatch::Table& table, ToolApprovals& approvals) {
  using dispatch::Args;
  using dispatch::Kind;
  // The handler keeps a plain pointer, so the approvals must outlive the table.
  ToolApprovals* waiting = &approvals;
  table.add("resolve_tool_call", Kind::main_thread, [waiting](const Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(choice, args.required<std::string>("choice"));
    return Json(waiting->resolve(id, choice));
  });
  table.add("tool_put_back", Kind::main_thread, [](const Args& args) -> Answer<Json> {
    TOVRIN_TRY(key, args.required<std::string>("key"));
    // Success has nothing to report and answers null; a failure passes its own error on.
    if (auto done = tool_put_back(key); !done) return fail(done.error());
    return Json(nullptr);
  });
}

}  // namespace tovrin::mcp
