#include "chat/tool_loop.h"

#include <algorithm>
#include <atomic>

#include "chat/helpers.h"
#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "settings/settings.h"

namespace tovrin::chat {

namespace {

constexpr int tool_request_limit = 6;
constexpr std::string_view cut_line = "\n(cut to fit this computer's AI window)";
static_assert(json_read::max_depth == 256, "too_deep_arguments_text names the reader's cap");

std::atomic<std::uint64_t> tool_call_counter{0};

// The first `n` code points of a UTF-8 text, or none when it is no longer.
std::optional<std::string> first_chars(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) return text.substr(0, i);
    ++count;
  }
  return std::nullopt;
}

const std::string* string_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Why a tool run of a turn was not done.
enum class NotDone { failed, declined, setup, folder, too_deep };

// The call's arguments: a text that reads as JSON becomes its value and any
// other text stays a text, except one nested past the reader's cap: that
// call fails, as nothing may walk such a value.
Result<Json> parse_arguments(const Json& function) {
  if (!function.is_object()) return nullptr;
  auto it = function.find("arguments");
  if (it == function.end()) return nullptr;
  if (!it->is_string()) return *it;
  auto parsed = json_read::parse_value(it->get_ref<const std::string&>());
  if (parsed) return std::move(*parsed);
  if (parsed.error().kind == json_read::Fault::Kind::too_deep) return fail(std::string(too_deep_arguments_text));
  return *it;
}

}  // namespace

Json tool_rows_json(const std::vector<ToolRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json row = Json::object();
    row["server"] = r.server;
    row["name"] = r.name;
    row["description"] = r.description;
    row["input_schema"] = r.input_schema;
    if (r.read_only) row["read_only"] = *r.read_only;
    out.push_back(std::move(row));
  }
  return out;
}

Json model_tool_list(const std::vector<ToolRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json function = Json::object();
    function["name"] = r.server + "__" + r.name;
    function["description"] = r.description;
    function["parameters"] =
        r.input_schema.is_object() ? r.input_schema : Json{{"type", "object"}, {"properties", Json::object()}};
    out.push_back(Json{{"type", "function"}, {"function", std::move(function)}});
  }
  return out;
}

namespace {
constexpr std::string_view file_tag = "<file name=\"";

// Calls `f(name, rest)` for each tag start, `rest` the text after the
// name's closing quote.
template <class F>
void each_file_tag(std::string_view text, F&& f) {
  for (std::size_t at = text.find(file_tag); at != std::string_view::npos; at = text.find(file_tag, at + 1)) {
    std::size_t start = at + file_tag.size();
    std::size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) return;
    f(std::string(text.substr(start, quote - start)), text.substr(quote + 1));
  }
}
}  // namespace

std::pair<std::size_t, std::size_t> file_blocks(std::string_view text) {
  std::size_t tags = 0;
  std::vector<std::string> names;
  each_file_tag(text, [&](std::string name, std::string_view rest) {
    if (!rest.starts_with(">")) return;
    ++tags;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  });
  return {tags, names.size()};
}

std::vector<std::pair<std::string, bool>> whole_file_blocks(std::string_view text) {
  std::vector<std::pair<std::string, bool>> out;
  constexpr std::string_view whole = " whole=\"";
  each_file_tag(text, [&](std::string name, std::string_view rest) {
    if (!rest.starts_with(whole)) return;
    bool is_whole = rest.substr(whole.size()).starts_with("true");
    for (const auto& [n, w] : out)
      if (n == name) return;
    out.emplace_back(std::move(name), is_whole);
  });
  return out;
}

bool carries_outside_text(std::string_view system_text, const Json& messages) {
  return file_blocks(system_text).first > 0 || !whole_file_blocks(system_text).empty() ||
         has_attached_file(messages) || has_picture_part(messages);
}

namespace {

// Whether the conversation already holds text from outside the household:
// files or pictures in it, or a tool's answer.
bool conversation_carries_outside_text(const Json& messages) {
  std::string system_text;
  for (const auto& m : messages)
    if (const auto* role = string_member(m, "role"); role && *role == "system") {
      if (const auto* content = string_member(m, "content")) system_text = *content;
      break;
    }
  if (carries_outside_text(system_text, messages)) return true;
  for (const auto& m : messages)
    if (const auto* role = string_member(m, "role"); role && *role == "tool") return true;
  return false;
}

// The message's tool calls, or none when it answers in words.
const Json* tool_calls_of(const Json& message) {
  if (!message.is_object()) return nullptr;
  auto it = message.find("tool_calls");
  if (it == message.end() || !it->is_array() || it->empty()) return nullptr;
  return &*it;
}

// Whether a later run of the same tool did what run `i` did not: any success
// mends a failure, while a declined or refused run is mended only by one with
// the same arguments.
bool mended_later(const std::vector<ToolRun>& runs, std::size_t i, NotDone why) {
  const ToolRun& r = runs[i];
  const bool same_arguments = why == NotDone::declined || why == NotDone::setup || why == NotDone::folder;
  for (std::size_t j = i + 1; j < runs.size(); ++j) {
    const ToolRun& later = runs[j];
    if (!later.ok || later.server != r.server || later.tool != r.tool) continue;
    if (same_arguments && later.arguments != r.arguments) continue;
    return true;
  }
  return false;
}

std::string not_done_note(const std::string& name, NotDone why) {
  switch (why) {
    case NotDone::declined:
      return "Not done: you chose Deny for " + name + ".";
    case NotDone::setup:
      return "Not done: " + name + " is not allowed to change how Tovrin is set up. You can do that in Tovrin.";
    case NotDone::folder:
      return "Not done: " + name +
             " is not allowed to use a folder that holds your Tovrin folder or Tovrin's settings. Ask again with "
             "a folder inside your home folder, such as Documents.";
    case NotDone::too_deep:
      return "Not done: the AI's request for " + name + " was nested too deeply to read.";
    case NotDone::failed:
      break;
  }
  return "Not finished: " + name + " returned an error.";
}

// The AI's words followed by one note for each distinct run left undone.
std::string reply_with_notes(const std::string& words, const std::vector<ToolRun>& runs,
                             const std::vector<NotDone>& ends) {
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const ToolRun& r = runs[i];
    if (r.ok || r.skipped || mended_later(runs, i, ends[i])) continue;
    std::string note = not_done_note(r.unlisted ? std::string(unlisted_tool_name) : r.tool, ends[i]);
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
  }
  if (notes.empty()) return words;
  std::string joined;
  for (const auto& n : notes) joined += (joined.empty() ? "" : "\n\n") + n;
  const std::string_view trimmed = text::trim_ascii(words);
  return trimmed.empty() ? joined : std::string(trimmed) + "\n\n" + joined;
}

// The call as the AI wrote it, with what the tool list says of its tool.
struct ReadCall {
  ToolCall call;
  std::string ai_id;
  // Why the arguments could not be read: nested too deeply.
  std::optional<std::string> unreadable;
  const ToolRow* row = nullptr;
};

ReadCall read_call(const Json& raw, const std::vector<ToolRow>& rows) {
  const std::string* given_id = string_member(raw, "id");
  ReadCall out{{}, given_id ? *given_id : "call", std::nullopt, nullptr};
  ToolCall& call = out.call;
  call.id = out.ai_id + "#" + std::to_string(++tool_call_counter);
  const Json function = raw.is_object() && raw.contains("function") ? raw.at("function") : Json(nullptr);
  const std::string* fname = string_member(function, "name");
  const std::string full = fname ? *fname : "";
  if (auto split = full.find("__"); split != std::string::npos) {
    call.server = full.substr(0, split);
    call.tool = full.substr(split + 2);
  } else {
    call.tool = full;
  }
  auto arguments = parse_arguments(function);
  if (arguments)
    call.arguments = std::move(*arguments);
  else
    out.unreadable = std::move(arguments.error());
  for (const auto& r : rows)
    if (r.server == call.server && r.name == call.tool) out.row = &r;
  if (out.row) {
    call.description = out.row->description;
    call.read_only = out.row->read_only;
    call.destructive = out.row->destructive;
    call.open_world = out.row->open_world;
  }
  return out;
}

// One turn's tool loop: the conversation so far, the runs and why each was
// not done, and the token counts of the last answer that gave them.
class ToolTurn {
 public:
  ToolTurn(ChatApp& app, ToolServices& tools, const ToolLoopInput& in)
      : app_(app),
        tools_(tools),
        in_(in),
        started_(platform::clock().now_ms()),
        tool_list_(model_tool_list(in.rows)),
        settings_(settings::load()),
        routine_(in.ctx.routine.has_value()),
        approval_{routine_, routine_ ? in.ctx.routine : in.ctx.conversation},
        messages_(in.messages.is_array() ? in.messages : Json::array()),
        outside_(conversation_carries_outside_text(messages_)) {
    if (!routine_) tools_.keep_chat_approvals_for(in.ctx.conversation);
  }

  Result<ChatReply> run() {
    for (int asked_for_tools = 0;;) {
      auto message = ask_the_ai();
      if (!message) return fail(message.error());
      const Json* calls = tool_calls_of(*message);
      if (!calls) return final_reply(*message);
      messages_.push_back(*message);
      ++asked_for_tools;
      for (const auto& raw : *calls) run_call(read_call(raw, in_.rows));
      if (asked_for_tools == tool_request_limit) return fail(std::string(six_tries_text));
    }
  }

 private:
  // One one-off request with the tool list; the AI's message.
  Result<Json> ask_the_ai() {
    engine::OneOffRequest request;
    request.base_url = in_.target.base_url;
    request.api_key = in_.target.api_key;
    request.model = in_.target.model;
    request.messages = messages_;
    request.temperature = in_.sampling.temperature;
    request.max_tokens = in_.sampling.max_tokens;
    request.thinking = in_.sampling.thinking;
    request.tools = tool_list_;
    auto answer = engine::complete_once(request);
    if (!answer) return fail(answer.error());
    if (answer->prompt_tokens) prompt_tokens_ = answer->prompt_tokens;
    if (answer->completion_tokens) completion_tokens_ = answer->completion_tokens;
    return std::move(answer->message);
  }

  // The answer in words, with the notes of what was not done, sent to the
  // page as one token.
  ChatReply final_reply(const Json& message) {
    const auto* content = string_member(message, "content");
    std::string reply = reply_with_notes(content ? *content : "", runs_, ends_);
    (void)emit_run_text(app_.shell, "chat-token", in_.ctx.run, reply);
    ChatReply out;
    out.reply = std::move(reply);
    if (const auto* reasoning = string_member(message, "reasoning_content")) out.reasoning = *reasoning;
    out.tools = std::move(runs_);
    out.prompt_tokens = prompt_tokens_;
    out.completion_tokens = completion_tokens_;
    std::int64_t elapsed = platform::clock().now_ms() - started_;
    out.ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    return out;
  }

  void tool_message(const std::string& ai_id, std::string content) {
    messages_.push_back(Json{{"role", "tool"}, {"tool_call_id", ai_id}, {"content", std::move(content)}});
  }

  // A call refused before any card: one "tool-result" and the refusal given
  // back to the AI.
  void refuse(const ReadCall& c, const std::string& refusal, NotDone why) {
    const ToolCall& call = c.call;
    ToolRun r{call.id,       call.server,  call.tool,   false, tools_.cut_tool_result(refusal), call.arguments,
              std::nullopt, std::nullopt, c.row == nullptr};
    tools_.emit_tool_result({r.id, r.server, r.tool, false, r.result, std::nullopt, in_.ctx.run});
    runs_.push_back(std::move(r));
    ends_.push_back(why);
    tool_message(c.ai_id, refusal);
  }

  // Refuses a call that cannot run at all: arguments too deep, a withheld
  // server, or (unless the tool only reads) the guard finding Tovrin's own
  // files in its arguments. True when it refused.
  bool refused_before_asking(const ReadCall& c) {
    if (c.unreadable) {
      refuse(c, *c.unreadable, NotDone::too_deep);
      return true;
    }
    if (std::ranges::find(in_.withheld, c.call.server) != in_.withheld.end()) {
      refuse(c, std::string(withheld_refusal_text), NotDone::failed);
      return true;
    }
    if (c.row && c.row->read_only == true) return false;
    auto finding = tools_.first_guard_finding(c.call.arguments);
    if (!finding) return false;
    const bool folder = *finding == folder_finding;
    refuse(c, std::string(folder ? folder_refusal_text : setup_refusal_text), folder ? NotDone::folder : NotDone::setup);
    return true;
  }

  // A call that needs the household's OK while no one is there to give it.
  void skip(const ReadCall& c, const ToolDecision& decision) {
    const ToolCall& call = c.call;
    std::string result = "Skipped: " + call.tool + " needs your OK";
    runs_.push_back(ToolRun{call.id, call.server, call.tool, false, result, call.arguments, std::nullopt,
                            decision.kept_files ? "low-risk" : "floor", c.row == nullptr});
    ends_.push_back(NotDone::failed);
    tool_message(c.ai_id, result + ". The household is away, so it did not run.");
  }

  // Asks the household when the decision says so; whether the call may run.
  bool approved(const ToolCall& call, const ToolDecision& decision, Json& request_record) {
    bool yes = true;
    if (decision.kind == ToolDecision::Kind::ask) {
      request_record["choices"] = tools_.approval_choices(routine_, in_.ctx.conversation.has_value(), decision);
      yes = tools_.record_approval(tools_.wait_for_approval(request_record), call, approval_);
    }
    tools_.count_tool_approval(yes);
    return yes;
  }

  // Runs an approved call; the tool's whole answer or its error.
  std::string call_the_tool(const ToolCall& call, ToolRun& r, Json& request_record) {
    request_record["choices"] = Json::array();
    tools_.emit_tool_request("tool-start", request_record);
    netlog::netlog_record("mcp://" + call.server + "/" + call.tool, "Tool call: " + call.server + "/" + call.tool, 0);
    auto result = tools_.call_tool(call.server, call.tool, call.arguments);
    outside_ = true;  // a tool's answer is text from outside the household
    if (!result) {
      if (app_.note_feature_use) app_.note_feature_use("tool.call");
      return "Tool error: " + result.error();
    }
    r.ok = true;
    return std::move(*result);
  }

  void run_call(const ReadCall& c) {
    if (refused_before_asking(c)) return;
    const ToolCall& call = c.call;
    const bool force = in_.force_ask || (outside_ && settings_.ask_after_reading);
    const ToolDecision decision = tools_.decide_tool_call(call, approval_, settings_.mcp_auto_approve, force);
    if (decision.kind == ToolDecision::Kind::not_run) return skip(c, decision);

    Json request_record = tools_.clone_tool_request(call);
    request_record["run"] = record::or_null(in_.ctx.run);
    request_record["staff"] = record::or_null(in_.ctx.staff);
    request_record["reads"] = call.read_only == true && call.open_world == false;
    const bool yes = approved(call, decision, request_record);

    ToolRun r{call.id, call.server, call.tool, false, "", call.arguments, std::nullopt, std::nullopt, c.row == nullptr};
    std::string full_result;
    if (!yes) {
      if (decision.copies) tools_.discard_tool_copies(*decision.copies);
      full_result = std::string(declined_result_text);
    } else {
      r.put_back = decision.copies;
      full_result = call_the_tool(call, r, request_record);
    }
    r.result = tools_.cut_tool_result(full_result);
    tools_.emit_tool_result({r.id, r.server, r.tool, r.ok, r.result, r.put_back, in_.ctx.run});
    runs_.push_back(std::move(r));
    ends_.push_back(yes ? NotDone::failed : NotDone::declined);

    if (!yes)
      tool_message(c.ai_id, std::string(declined_tool_message));
    else if (auto head = first_chars(full_result, in_.result_cap))
      tool_message(c.ai_id, *head + std::string(cut_line));
    else
      tool_message(c.ai_id, std::move(full_result));
  }

  ChatApp& app_;
  ToolServices& tools_;
  const ToolLoopInput& in_;
  const std::int64_t started_;
  const Json tool_list_;
  const Settings settings_;
  const bool routine_;
  const ApprovalContext approval_;
  Json messages_;
  bool outside_;
  std::vector<ToolRun> runs_;
  // Why each run was not done, beside it, for the notes the reply ends with.
  std::vector<NotDone> ends_;
  std::optional<std::uint32_t> prompt_tokens_, completion_tokens_;
};

}  // namespace

Result<ChatReply> tool_loop(ChatApp& app, ToolServices& tools, const ToolLoopInput& in) {
  return ToolTurn(app, tools, in).run();
}

}  // namespace tovrin::chat
