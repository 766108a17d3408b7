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

// The call's arguments: a text that reads as JSON becomes its value and any
// other text stays a text, except one nested past the reader's cap: that
// call fails, as nothing may walk such a value.
// Why a tool run of a turn was not done.
enum class NotDone { failed, declined, setup, folder, too_deep };

// The call's arguments; its one failure is arguments nested too deeply.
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

Result<ChatReply> tool_loop(ChatApp& app, ToolServices& tools, const ToolLoopInput& in) {
  const std::int64_t started = platform::clock().now_ms();
  const Json tool_list = model_tool_list(in.rows);
  const Settings settings = settings::load();
  const bool routine = in.ctx.routine.has_value();
  if (!routine) tools.keep_chat_approvals_for(in.ctx.conversation);
  const ApprovalContext approval{routine, routine ? in.ctx.routine : in.ctx.conversation};

  Json messages = in.messages.is_array() ? in.messages : Json::array();
  bool outside = false;
  {
    std::string system_text;
    for (const auto& m : messages)
      if (const auto* role = string_member(m, "role"); role && *role == "system") {
        if (const auto* content = string_member(m, "content")) system_text = *content;
        break;
      }
    outside = carries_outside_text(system_text, messages);
    for (const auto& m : messages)
      if (const auto* role = string_member(m, "role"); role && *role == "tool") outside = true;
  }

  std::vector<ToolRun> runs;
  // Why each run was not done, beside it, for the notes the reply ends with.
  std::vector<NotDone> ends;
  std::optional<std::uint32_t> prompt_tokens, completion_tokens;
  int asked_for_tools = 0;

  while (true) {
    engine::OneOffRequest request;
    request.base_url = in.target.base_url;
    request.api_key = in.target.api_key;
    request.model = in.target.model;
    request.messages = messages;
    request.temperature = in.sampling.temperature;
    request.max_tokens = in.sampling.max_tokens;
    request.thinking = in.sampling.thinking;
    request.tools = tool_list;
    auto answer = engine::complete_once(request);
    if (!answer) return fail(answer.error());
    if (answer->prompt_tokens) prompt_tokens = answer->prompt_tokens;
    if (answer->completion_tokens) completion_tokens = answer->completion_tokens;
    const Json& message = answer->message;

    const Json* calls = nullptr;
    if (message.is_object())
      if (auto it = message.find("tool_calls"); it != message.end() && it->is_array() && !it->empty()) calls = &*it;

    if (!calls) {
      // The final answer.
      std::string text;
      if (const auto* content = string_member(message, "content")) text = *content;
      std::vector<std::string> notes;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        const ToolRun& r = runs[i];
        if (r.ok || r.skipped) continue;
        const NotDone why = ends[i];
        const bool declined = why == NotDone::declined;
        const bool refused = why == NotDone::setup || why == NotDone::folder;
        bool mended = false;
        for (std::size_t j = i + 1; j < runs.size() && !mended; ++j) {
          const ToolRun& later = runs[j];
          if (!later.ok || later.server != r.server || later.tool != r.tool) continue;
          if ((declined || refused) && later.arguments != r.arguments) continue;
          mended = true;
        }
        if (mended) continue;
        const std::string name = r.unlisted ? std::string(unlisted_tool_name) : r.tool;
        std::string note;
        if (declined)
          note = "Not done: you chose Deny for " + name + ".";
        else if (why == NotDone::setup)
          note = "Not done: " + name + " is not allowed to change how Tovrin is set up. You can do that in Tovrin.";
        else if (why == NotDone::folder)
          note = "Not done: " + name +
                 " is not allowed to use a folder that holds your Tovrin folder or Tovrin's settings. Ask again with "
                 "a folder inside your home folder, such as Documents.";
        else if (why == NotDone::too_deep)
          note = "Not done: the AI's request for " + name + " was nested too deeply to read.";
        else
          note = "Not finished: " + name + " returned an error.";
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
      }
      std::string reply = text;
      if (!notes.empty()) {
        std::string joined;
        for (const auto& n : notes) joined += (joined.empty() ? "" : "\n\n") + n;
        std::string trimmed = text;
        trimmed.erase(0, trimmed.find_first_not_of(" \t\n\r\f\v"));
        trimmed.erase(trimmed.find_last_not_of(" \t\n\r\f\v") + 1);
        reply = trimmed.empty() ? joined : trimmed + "\n\n" + joined;
      }
      (void)emit_run_text(app.shell, "chat-token", in.ctx.run, reply);
      ChatReply out;
      out.reply = std::move(reply);
      if (const auto* reasoning = string_member(message, "reasoning_content")) out.reasoning = *reasoning;
      out.tools = std::move(runs);
      out.prompt_tokens = prompt_tokens;
      out.completion_tokens = completion_tokens;
      std::int64_t elapsed = platform::clock().now_ms() - started;
      out.ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
      return out;
    }

    messages.push_back(message);
    ++asked_for_tools;

    for (const auto& raw : *calls) {
      const std::string* given_id = string_member(raw, "id");
      const std::string ai_id = given_id ? *given_id : "call";
      ToolCall call;
      call.id = ai_id + "#" + std::to_string(++tool_call_counter);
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
      call.arguments = arguments ? std::move(*arguments) : Json(nullptr);
      const ToolRow* row = nullptr;
      for (const auto& r : in.rows)
        if (r.server == call.server && r.name == call.tool) row = &r;
      if (row) {
        call.description = row->description;
        call.read_only = row->read_only;
        call.destructive = row->destructive;
        call.open_world = row->open_world;
      }
      auto tool_message = [&](std::string content) {
        messages.push_back(Json{{"role", "tool"}, {"tool_call_id", ai_id}, {"content", std::move(content)}});
      };

      // A call refused before any card: one "tool-result" and the refusal
      // given back to the AI.
      auto refuse = [&](const std::string& refusal, NotDone why) {
        ToolRun r{call.id, call.server, call.tool, false, tools.cut_tool_result(refusal), call.arguments,
                  std::nullopt, std::nullopt, row == nullptr};
        tools.emit_tool_result({r.id, r.server, r.tool, false, r.result, std::nullopt, in.ctx.run});
        runs.push_back(std::move(r));
        ends.push_back(why);
        tool_message(refusal);
      };
      if (!arguments) {
        refuse(arguments.error(), NotDone::too_deep);
        continue;
      }
      if (std::ranges::find(in.withheld, call.server) != in.withheld.end()) {
        refuse(std::string(withheld_refusal_text), NotDone::failed);
        continue;
      }
      // Guard: a call that could reach Tovrin's own files is refused.
      if (!(row && row->read_only == true)) {
        if (auto finding = tools.first_guard_finding(call.arguments)) {
          const bool folder = *finding == folder_finding;
          refuse(std::string(folder ? folder_refusal_text : setup_refusal_text), folder ? NotDone::folder : NotDone::setup);
          continue;
        }
      }

      const bool force = in.force_ask || (outside && settings.ask_after_reading);
      const ToolDecision decision = tools.decide_tool_call(call, approval, settings.mcp_auto_approve, force);

      if (decision.kind == ToolDecision::Kind::not_run) {
        std::string result = "Skipped: " + call.tool + " needs your OK";
        runs.push_back(ToolRun{call.id, call.server, call.tool, false, result, call.arguments, std::nullopt,
                               decision.kept_files ? "low-risk" : "floor", row == nullptr});
        ends.push_back(NotDone::failed);
        tool_message(result + ". The household is away, so it did not run.");
        continue;
      }

      Json request_record = tools.clone_tool_request(call);
      request_record["run"] = record::or_null(in.ctx.run);
      request_record["staff"] = record::or_null(in.ctx.staff);
      request_record["reads"] = call.read_only == true && call.open_world == false;
      bool approved = true;
      if (decision.kind == ToolDecision::Kind::ask) {
        request_record["choices"] = tools.approval_choices(routine, in.ctx.conversation.has_value(), decision);
        const std::string reply = tools.wait_for_approval(request_record);
        approved = tools.record_approval(reply, call, approval);
      }
      tools.count_tool_approval(approved);

      ToolRun r{call.id, call.server, call.tool, false, "", call.arguments, std::nullopt, std::nullopt, row == nullptr};
      std::string full_result;
      if (!approved) {
        if (decision.copies) tools.discard_tool_copies(*decision.copies);
        full_result = std::string(declined_result_text);
      } else {
        r.put_back = decision.copies;
        request_record["choices"] = Json::array();
        tools.emit_tool_request("tool-start", request_record);
        netlog::netlog_record("mcp://" + call.server + "/" + call.tool,
                              "Tool call: " + call.server + "/" + call.tool, 0);
        auto result = tools.call_tool(call.server, call.tool, call.arguments);
        if (!result) {
          if (app.note_feature_use) app.note_feature_use("tool.call");
          full_result = "Tool error: " + result.error();
        } else {
          full_result = std::move(*result);
          r.ok = true;
        }
        outside = true;  // a tool's answer is text from outside the household
      }
      r.result = tools.cut_tool_result(full_result);
      tools.emit_tool_result({r.id, r.server, r.tool, r.ok, r.result, r.put_back, in.ctx.run});
      runs.push_back(std::move(r));
      ends.push_back(approved ? NotDone::failed : NotDone::declined);

      if (!approved) {
        tool_message(std::string(declined_tool_message));
      } else if (auto head = first_chars(full_result, in.result_cap)) {
        tool_message(*head + std::string(cut_line));
      } else {
        tool_message(std::move(full_result));
      }
    }
    if (asked_for_tools == tool_request_limit) return fail(std::string(six_tries_text));
  }
}

}  // namespace tovrin::chat
