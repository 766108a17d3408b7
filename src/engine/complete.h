// The one-off completion: one chat-completion request with "stream": false,
// the whole answer waited for, the model's message and the engine's token
// counts handed back. No page events; Stop does not reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/target.h"
#include "core/result.h"

namespace tovrin::engine {

inline constexpr std::string_view read_json_prefix = "Failed to read JSON: ";
// The most an answer may hold; a longer one fails with read_json_prefix and
// "the answer is longer than 16777216 bytes".
inline constexpr std::size_t one_off_answer_limit = 16u << 20;
inline constexpr std::string_view answer_timeout_text =
    "The AI took too long to answer, so Tovrin stopped waiting. Try again.\n\nDetails: ";

struct OneOffRequest {
  std::string base_url;
  Json messages = Json::array();
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;  // 0 counts as absent
  std::optional<bool> thinking;
  std::optional<Json> tools;  // only the chat's tool loop gives a list
  // The overall limit, reading included.
  long timeout_ms = request_timeout_seconds * 1000;
};

struct ChatCompletion {
  // The first choice's "message", null when the answer has none.
  Json message;
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
};

// Blocks the calling thread until the answer is read: run it on a worker.
Result<ChatCompletion> complete_once(const OneOffRequest& request);

}  // namespace tovrin::engine
