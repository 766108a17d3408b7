// A blocking POST of a JSON body to an engine, with the body handed over
// piece by piece as it arrives, for the chat-completion requests (streamed
// and one-off), through the one HTTP client set-up (platform/http_client.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::engine {

struct PostOptions {
  // Overall limit from the moment the request is sent, reading included.
  long timeout_ms = 300'000;
  // Sent as the Authorization header when present.
  std::optional<std::string> authorization;
  // On: redirects to the same server are followed (platform/http_client.h);
  // off: a redirect answer is the answer, counted by its own status.
  bool follow_redirects = true;
  // Further whole header lines, "Name: value".
  std::vector<std::string> extra_headers;
  // The most bytes of body taken; past it the transfer ends with the error
  // "the answer is longer than N bytes". 0: no limit.
  std::size_t max_body = 0;
};

// How the answer is taken in, on the calling thread.
struct PostSink {
  // Once, when the headers of the final answer have arrived, with its status.
  std::function<void(long status)> on_headers;
  // Each piece of the body as it arrives (at most 8,192 bytes); false stops
  // the transfer at once.
  std::function<bool(std::string_view bytes)> on_body;
};

struct PostOutcome {
  // The final answer's status; 0 when no answer came.
  long status = 0;
  bool headers_arrived = false;
  // The sink asked to stop.
  bool stopped = false;
  // The transfer failed (before or after the headers): the client's own
  // description, and whether the time limit ran out.
  std::optional<std::string> error;
  bool timed_out = false;
};

// Sends `body` as application/json and feeds the answer to `sink`.
PostOutcome http_post_json(const std::string& url, std::string_view body, const PostOptions& options,
                           const PostSink& sink);

// An unsigned 32-bit count in an answer object ("prompt_tokens" of a
// "usage"); none when missing, negative, fractional or too large.
std::optional<std::uint32_t> answer_count(const Json& object, const char* key);

}  // namespace tovrin::engine
