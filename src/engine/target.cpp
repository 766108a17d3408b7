/*
 * Decides where a request goes and what it carries, and turns failures into sentences. chat_target
 * picks the address, key and model from the engine state, the remote configuration and the
 * settings; the URL, header and body helpers then work from that target. The overloads form
 * layers: one copies from the handle under its lock, the next loads the settings if the local
 * engine runs, and the last uses only what it is given. The lock is therefore already released
 * when settings are loaded.
 */
#include "engine/target.h"

#include <cmath>

#include "core/json_read.h"
#include "core/text.h"
#include "models/models.h"
#include "netlog/netlog.h"

namespace tovrin::engine {
namespace {

Json widened(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

}  // namespace

// ------------------------------------------------------------------ targets

Result<EngineTarget> chat_target(const EngineStatus& state, const std::optional<RemoteConfig>& remote,
                                 const Settings& settings) {
  if (auto* running = std::get_if<status::Running>(&state)) {
    EngineTarget t;
    t.base_url = "http://127.0.0.1:" + std::to_string(running->port);
    // A key of blanks alone trims to nothing and is left unset, which keeps the rule that a
    // present api_key is never empty.
    std::string_view key = text::trim_ascii(settings.api_key);
    if (!key.empty()) t.api_key = std::string(key);
    return t;
  }
  if (std::holds_alternative<status::RunningRemote>(state)) {
    // The state can say remote while no configuration is given; this check comes before `remote`
    // is dereferenced.
    if (!remote) return fail(std::string(remote_not_set_up_text));
    EngineTarget t;
    t.base_url = remote->base_url;
    if (!remote->api_key.empty()) t.api_key = remote->api_key;
    t.model = remote->model;
    return t;
  }
  return fail(std::string(engine_off_text));
}

Result<EngineTarget> chat_target(const EngineStatus& state, const std::optional<RemoteConfig>& remote) {
  // Only the local engine's key comes from the settings.
  if (!std::holds_alternative<status::Running>(state)) return chat_target(state, remote, Settings{});
  return chat_target(state, remote, settings::load());
}

Result<TaskTarget> task_target(const EngineStatus& state, const std::optional<RemoteConfig>& remote,
                               const Settings& settings) {
  TOVRIN_TRY(target, chat_target(state, remote, settings));
  TaskTarget t{std::move(target), {}};
  // A local target names no model, so the file comes from the running state; a remote one uses its
  // configured model name.
  if (auto* running = std::get_if<status::Running>(&state))
    t.model_file = running->model;
  else
    t.model_file = t.target.model.value_or("");
  return t;
}

Result<TaskTarget> task_target(const EngineStatus& state, const std::optional<RemoteConfig>& remote) {
  if (!std::holds_alternative<status::Running>(state)) return task_target(state, remote, Settings{});
  return task_target(state, remote, settings::load());
}

namespace {
// State and configuration are copied under one lock so that they belong together. The pair is
// built before the guard is destroyed, and callers work on the copies alone.
std::pair<EngineStatus, std::optional<RemoteConfig>> copy_for_target(EngineHandle& h) {
  std::lock_guard lock(h.mutex);
  return {clone_engine_state(h.state), h.remote};
}
}  // namespace

Result<EngineTarget> chat_target(EngineHandle& h) {
  auto [state, remote] = copy_for_target(h);
  return chat_target(state, remote);
}

Result<TaskTarget> task_target(EngineHandle& h) {
  auto [state, remote] = copy_for_target(h);
  return task_target(state, remote);
}

// ------------------------------------------------------------------ request

SamplingOptions chat_sampling(const Settings& s, const std::optional<std::string>& running_model,
                              bool model_thinks) {
  SamplingOptions o;
  o.temperature = s.temperature;
  o.top_p = s.top_p;
  o.top_k = s.top_k;
  o.min_p = s.min_p;
  o.repeat_penalty = s.repeat_penalty;
  // A setting of 0 means no limit, so the option stays absent and no "max_tokens" is sent.
  if (s.max_tokens != 0) o.max_tokens = s.max_tokens;
  // The switch is only ever set to false here, and only for a local model that thinks; for others
  // it is left out of the body.
  if (running_model && model_thinks) o.thinking = false;
  return o;
}

SamplingOptions chat_sampling(const Settings& s, const std::optional<std::string>& running_model) {
  bool thinks = false;
  // A file the catalog does not know counts as not thinking.
  if (running_model)
    if (const auto* entry = catalog::catalog_model_for_file(*running_model)) thinks = entry->thinks;
  return chat_sampling(s, running_model, thinks);
}

void add_thinking_switch(Json& body, std::optional<bool> thinking) {
  if (!thinking) return;
  Json kwargs = Json::object();
  kwargs["enable_thinking"] = *thinking;
  body["chat_template_kwargs"] = std::move(kwargs);
}

Json chat_request_body(RequestKind kind, const EngineTarget& target, const Json& messages,
                       const SamplingOptions& s, const std::optional<Json>& tools) {
  const bool streaming = kind == RequestKind::streaming;
  Json body = Json::object();
  body["messages"] = messages;
  body["stream"] = streaming;
  // Asks for the token counts that the stream reader takes from "usage".
  if (streaming) body["stream_options"] = Json{{"include_usage", true}};
  if (target.model) body["model"] = *target.model;
  if (!streaming && tools) {
    body["tools"] = *tools;
    body["tool_choice"] = "auto";
  }
  if (s.temperature) body["temperature"] = widened(*s.temperature);
  // One-off requests carry only temperature, max_tokens and the thinking switch from the sampling
  // options; the rest are dropped without notice.
  if (streaming) {
    if (s.top_p) body["top_p"] = widened(*s.top_p);
    if (s.top_k) body["top_k"] = *s.top_k;
    if (s.min_p) body["min_p"] = widened(*s.min_p);
    if (s.repeat_penalty) body["repeat_penalty"] = widened(*s.repeat_penalty);
  }
  if (s.max_tokens && *s.max_tokens != 0) body["max_tokens"] = *s.max_tokens;
  add_thinking_switch(body, s.thinking);
  return body;
}

std::string chat_completions_url(const EngineTarget& target) {
  return normalize_base_url(target.base_url) + "/v1/chat/completions";
}

std::optional<std::string> authorization_header(const EngineTarget& target) {
  if (!target.api_key || target.api_key->empty()) return std::nullopt;
  return "Bearer " + *target.api_key;
}

void note_request(const std::string& url, const Json& messages, std::string_view default_purpose,
                  std::uint64_t body_bytes) {
  if (is_loopback_url(url)) return;
  netlog::netlog_record(url, request_purpose(messages, default_purpose), body_bytes);
}

// ------------------------------------------------------------------ addresses

std::string normalize_base_url(std::string_view address) {
  // Slashes go before the "/v1" test, or "/v1/" would slip past it, and again after it for an
  // address like "pc//v1". Just one "/v1" is removed.
  std::string s(text::trim_ascii(address));
  if (!s.starts_with("http://") && !s.starts_with("https://")) s.insert(0, "http://");
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.ends_with("/v1")) {
    s.resize(s.size() - 3);
    while (!s.empty() && s.back() == '/') s.pop_back();
  }
  return s;
}

std::string request_purpose(const Json& messages, std::string_view default_purpose) {
  if (messages.is_array()) {
    // A picture in any message decides, an earlier turn included, since the whole list is sent
    // each time.
    for (const auto& m : messages) {
      if (!m.is_object()) continue;
      auto content = m.find("content");
      if (content == m.end() || !content->is_array()) continue;
      for (const auto& part : *content) {
        if (!part.is_object()) continue;
        auto type = part.find("type");
        if (type != part.end() && type->is_string() && type->get_ref<const std::string&>() == "image_url")
          return std::string(purpose_picture);
      }
    }
  }
  return std::string(default_purpose);
}

// ------------------------------------------------------------------ failures

std::string shorten_text(std::string_view text) {
  // The limit counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped. The
  // cut falls where character 401 starts, so no character is split, and a text of exactly 400
  // comes back whole.
  constexpr std::size_t limit = 400;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count every byte that starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return std::string(text.substr(0, i)) + "\u2026";
      ++chars;
    }
  }
  return std::string(text);
}

std::optional<std::string> error_body_text(std::string_view body) {
  std::optional<std::string> winner;
  // The first text that is not blank wins and later offers are ignored, so the order of the calls
  // is the order of preference. {"error":{"message":" "},"message":"busy"} gives "busy".
  auto offer = [&winner](const Json& v) {
    if (winner || !v.is_string()) return;
    std::string_view t = text::trim_ascii(v.get_ref<const std::string&>());
    if (!t.empty()) winner = std::string(t);
  };
  if (auto parsed = json_read::parse_value(body); parsed && parsed->is_object()) {
    if (auto e = parsed->find("error"); e != parsed->end()) {
      if (e->is_object()) {
        if (auto m = e->find("message"); m != e->end()) offer(*m);
      } else {
        offer(*e);
      }
    }
    if (auto m = parsed->find("message"); m != parsed->end()) offer(*m);
  }
  // Plain text, HTML or JSON without a usable message is shown as the whole trimmed body.
  if (!winner) {
    std::string_view t = text::trim_ascii(body);
    if (!t.empty()) winner = std::string(t);
  }
  if (!winner) return std::nullopt;
  // The detail is shown to the household as the engine wrote it, less its
  // control and direction characters.
  std::string shown = text::clean_outside(*winner, true);
  // Cleaning can leave nothing, and the caller then names the status code alone. Shortening comes
  // last so that removed characters do not use up the 400.
  if (shown.empty()) return std::nullopt;
  return shorten_text(shown);
}

std::string engine_error_text(const HttpFailure& f) {
  if (!f.status) return "The AI did not answer. Details: " + f.transport_error;
  auto detail = error_body_text(f.body);
  if (!detail) return "The AI could not answer. Details: code " + std::to_string(*f.status) + ".";
  // Matched in lower case, so the engine's capitals do not matter. This one failure gets advice in
  // place of the engine's words and code.
  if (text::lower_ascii(*detail).find("context size") != std::string::npos)
    return "This is too much for the AI to read at once. Start a new chat, or attach less.";
  return "The AI could not answer. Details: " + std::to_string(*f.status) + " " + *detail;
}

}  // namespace tovrin::engine
