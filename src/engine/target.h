// Where a request to the AI goes and what it looks like on the wire: the
// target of the running engine, the chat-completion body, the address
// helpers, the sentences the household sees when a request fails, and the
// folder of model files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/handle.h"
#include "core/result.h"
#include "platform/http_client.h"
#include "settings/settings.h"

namespace tovrin::engine {

inline constexpr std::string_view engine_off_text = "The AI is off. Turn it on at the bottom left, then try again.";
inline constexpr std::string_view remote_not_set_up_text =
    "The other computer's AI is not set up. Check Workshop > Engine.";

inline constexpr std::string_view purpose_picture = "Picture to another computer's AI";
inline constexpr std::string_view purpose_chat_turn = "Chat turn to another computer's AI";
inline constexpr std::string_view purpose_one_off = "One-off request to another computer's AI";

// Every chat-completion request has this overall limit, reading included.
inline constexpr long request_timeout_seconds = 300;

struct EngineTarget {
  std::string base_url;                // without a trailing "/v1"
  std::optional<std::string> api_key;  // never empty when present
  std::optional<std::string> model;    // sent as the body's "model"
  bool operator==(const EngineTarget&) const = default;
};

// A target for background tasks, with the model's file name (empty when the
// target names none) for the capability checks.
struct TaskTarget {
  EngineTarget target;
  std::string model_file;
  bool operator==(const TaskTarget&) const = default;
};

// The target of the engine state (copied by the caller under the handle's
// lock); the local key comes from the settings, loaded here or given.
Result<EngineTarget> chat_target(const EngineStatus& state, const std::optional<RemoteConfig>& remote);
Result<EngineTarget> chat_target(const EngineStatus& state, const std::optional<RemoteConfig>& remote,
                                 const Settings& settings);
Result<TaskTarget> task_target(const EngineStatus& state, const std::optional<RemoteConfig>& remote);
Result<TaskTarget> task_target(const EngineStatus& state, const std::optional<RemoteConfig>& remote,
                               const Settings& settings);

// Locks the handle, copies what the targets need and releases it.
Result<EngineTarget> chat_target(EngineHandle& h);
Result<TaskTarget> task_target(EngineHandle& h);

// ------------------------------------------------------------------ request

// Sampling options a request may carry; absent ones are not sent.
struct SamplingOptions {
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<float> min_p;
  std::optional<float> repeat_penalty;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> thinking;
  bool operator==(const SamplingOptions&) const = default;
};

// The options of a chat turn. `model_thinks` says whether the model the
// local engine runs is a catalog model marked as thinking; it only counts
// when `running_model` is set (the local engine runs).
SamplingOptions chat_sampling(const Settings& settings, const std::optional<std::string>& running_model,
                              bool model_thinks);
// The same, asking the catalog whether the running model thinks.
SamplingOptions chat_sampling(const Settings& settings, const std::optional<std::string>& running_model);

enum class RequestKind { streaming, one_off };

// The body of a chat-completion request: the messages as given, "stream",
// and the members the kind allows (tools only for one-off requests).
Json chat_request_body(RequestKind kind, const EngineTarget& target, const Json& messages,
                       const SamplingOptions& sampling, const std::optional<Json>& tools = std::nullopt);

// Sets "chat_template_kwargs" to {"enable_thinking": switch} when present.
void add_thinking_switch(Json& body, std::optional<bool> thinking);

// normalize_base_url(target.base_url) + "/v1/chat/completions".
std::string chat_completions_url(const EngineTarget& target);

// "Bearer KEY" when the target has a key.
std::optional<std::string> authorization_header(const EngineTarget& target);

// Writes the network activity entry for a request about to be sent, unless
// the address is on this machine. `body_bytes` is the serialised body's size.
void note_request(const std::string& url, const Json& messages, std::string_view default_purpose,
                  std::uint64_t body_bytes);

// ------------------------------------------------------------------ addresses

// Trimmed, "http://" added when no scheme, trailing "/" and one final "/v1"
// removed.
std::string normalize_base_url(std::string_view address);

// True for localhost, 127.x.x.x and ::1, with or without scheme and port.
using platform::http::is_loopback_url;

// "Picture to another computer's AI" when a message carries an image_url
// part, else the default.
std::string request_purpose(const Json& messages, std::string_view default_purpose);

// ------------------------------------------------------------------ failures

// A request that failed: no answer at all (transport, with the HTTP client's
// description), or an answer with status 400 or above and its body.
struct HttpFailure {
  std::optional<int> status;      // absent: transport failure
  std::string body;               // the error answer's body as text
  std::string transport_error;    // the client's description
};

std::string engine_error_text(const HttpFailure& failure);

// The server's own message in an error body, shortened; none when empty.
std::optional<std::string> error_body_text(std::string_view body);

// More than 400 characters: the first 400 and "…".
std::string shorten_text(std::string_view text);

}  // namespace tovrin::engine
