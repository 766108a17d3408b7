#include "chat/model_turn.h"

#include <algorithm>

#include "chat/tool_loop.h"
#include "netlog/netlog.h"

namespace tovrin::chat {

std::uint64_t calendar_reserve(const std::optional<CalendarPart>& calendar) {
  if (!calendar) return 0;
  return estimate_tokens(calendar->instructions) + estimate_tokens(calendar->calendar_text) + 32;
}

std::size_t result_cap(std::optional<std::uint32_t> window) { return window && *window <= 4096 ? 2400 : 6000; }

std::optional<bool> thinking_switch(const std::optional<std::string>& local_model) {
  if (local_model && *local_model == no_thinking_model) return false;
  return std::nullopt;
}

namespace {

Json tool_call_pair(std::string_view id, std::string_view name) {
  return Json::array({Json{{"id", id}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", "{}"}}}}});
}

}  // namespace

bool probe_tool_template(const engine::EngineTarget& target) {
  const std::string url = engine::normalize_base_url(target.base_url) + "/apply-template";
  Json body = Json::object();
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", "?"}},
                                  Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", tool_call_pair("t", "t")}},
                                  Json{{"role", "tool"}, {"tool_call_id", "t"}, {"content", "."}}});
  const std::string text = body.dump();
  if (!engine::is_loopback_url(url)) netlog::netlog_record(url, probe_purpose, text.size());
  engine::PostOptions options;
  options.timeout_ms = probe_timeout_ms;
  options.authorization = engine::authorization_header(target);
  engine::PostSink sink;
  sink.on_body = [](std::string_view) { return true; };
  auto outcome = engine::http_post_json(url, text, options, sink);
  return !outcome.error && outcome.headers_arrived && outcome.status >= 200 && outcome.status < 300;
}

Json hand_over_calendar(ChatApp& app, const Json& messages, const std::optional<CalendarPart>& calendar) {
  if (!calendar) return messages;
  bool takes_tool_turns = false;
  if (auto target = app.engine.chat_target()) {
    auto answer = on_worker<bool>([&]() -> Result<bool> { return probe_tool_template(*target); });
    takes_tool_turns = answer && *answer;
  }
  if (!takes_tool_turns) return prepend_system_text(messages, calendar->instructions + "\n" + calendar->calendar_text);
  Json out = prepend_system_text(messages, calendar->instructions);
  out.push_back(Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", tool_call_pair("tovrin-calendar", "read_calendar")}});
  out.push_back(Json{{"role", "tool"}, {"tool_call_id", "tovrin-calendar"}, {"content", calendar->calendar_text}});
  return out;
}

Result<ChatReply> model_turn(ChatApp& app, const Json& messages, const Settings& settings,
                             const std::optional<CalendarPart>& calendar, const ChatContext& ctx) {
  const std::uint64_t reserve = calendar_reserve(calendar);

  std::vector<ToolRow> rows;
  std::vector<std::string> withheld;
  if (settings.mcp_enabled && app.tools) {
    ToolServices& tools = *app.tools;
    auto started = on_worker_json([&]() -> Result<Json> {
      auto up = tools.start_mcp_servers();
      // A failure to start (mcp.json unreadable) quietly means no tools.
      return Json(up.has_value());
    });
    if (!started) return fail(started.error());
    if (started->get<bool>()) {
      withheld = tools.find_home_assistant();
      rows = tools.collect_tool_rows(withheld);
      std::sort(rows.begin(), rows.end(), [](const ToolRow& a, const ToolRow& b) {
        return a.server != b.server ? a.server < b.server : a.name < b.name;
      });
    }
  }

  if (!rows.empty()) {
    std::uint64_t list_reserve = 0;
    try {
      list_reserve = estimate_tokens(tool_rows_json(rows).dump());
    } catch (...) {
      list_reserve = 0;
    }
    Json fitted = engine::fit_messages(app.engine, app.shell, settings, messages, list_reserve + reserve);
    fitted = hand_over_calendar(app, fitted, calendar);
    auto target = app.engine.chat_target();
    if (!target) return fail(target.error());
    ToolLoopInput input;
    input.target = std::move(*target);
    const auto local_model = app.engine.running_model();
    input.sampling = engine::chat_sampling(settings, local_model, false);
    input.sampling.thinking = thinking_switch(local_model);
    input.messages = std::move(fitted);
    input.rows = std::move(rows);
    input.withheld = std::move(withheld);
    input.result_cap = result_cap(engine::engine_window(app.engine, settings));
    input.force_ask = calendar.has_value();
    input.ctx = ctx;
    ToolServices& tools = *app.tools;
    return on_worker<ChatReply>([&]() { return tool_loop(app, tools, input); });
  }

  Json plain = engine::drop_tool_turns(messages);
  plain = engine::fit_messages(app.engine, app.shell, settings, plain, reserve);
  plain = hand_over_calendar(app, plain, calendar);
  engine::StreamJob job = engine::make_stream_request(app.engine, app.shell, std::move(plain), std::nullopt, ctx.run);
  job.sampling.thinking = thinking_switch(app.engine.running_model());
  return on_worker<ChatReply>([&]() { return engine::stream_chat(job); });
}

}  // namespace tovrin::chat
