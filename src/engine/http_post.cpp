/*
 * Posts a JSON body, streams the answer to the caller's sink and sums up in a PostOutcome how the
 * exchange ended. The client's callbacks capture locals by reference, so they are valid only
 * during the send call. answer_count separately reads a count out of an answer's JSON.
 */
#include "engine/http_post.h"

#include <limits>

#include "platform/http_client.h"

namespace tovrin::engine {

PostOutcome http_post_json(const std::string& url, std::string_view body, const PostOptions& options,
                           const PostSink& sink) {
  platform::http::Request request(url, options.timeout_ms);
  request.body = body;
  request.read_size = 8192;
  request.headers.push_back("Content-Type: application/json");
  if (options.authorization) request.headers.push_back("Authorization: " + *options.authorization);
  for (const auto& line : options.extra_headers) request.headers.push_back(line);
  request.redirects = options.follow_redirects ? platform::http::Redirects::same_origin : platform::http::Redirects::none;
  request.max_body = options.max_body;

  PostOutcome outcome;
  platform::http::Sink http_sink;
  http_sink.on_response = [&](const platform::http::Response& response) {
    outcome.headers_arrived = true;
    if (sink.on_headers) sink.on_headers(response.status);
    return true;
  };
  // Without an on_body callback the whole body is read and discarded.
  http_sink.on_body = [&](std::string_view bytes) { return !sink.on_body || sink.on_body(bytes); };
  auto sent = platform::http::send(request, http_sink);
  outcome.status = sent.status;
  // Checked before the end is looked at, so a body past the cap is reported as an error and not as
  // a stop.
  if (sent.too_large) {
    outcome.error = std::move(sent.error);
    return outcome;
  }
  outcome.stopped = sent.end == platform::http::End::stopped;
  // A stop is an outcome of its own and leaves no error text.
  if (sent.end != platform::http::End::complete && !outcome.stopped) {
    outcome.error = std::move(sent.error);
    outcome.timed_out = sent.timed_out;
  }
  return outcome;
}

std::optional<std::uint32_t> answer_count(const Json& object, const char* key) {
  auto v = object.find(key);
  if (v == object.end() || !v->is_number_unsigned()) return std::nullopt;
  auto n = v->get<std::uint64_t>();
  // 4294967295 passes and 4294967296 gives nothing, where the cast alone would turn it into 0.
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace tovrin::engine
