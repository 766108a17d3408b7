/*
 * Runs one blocking GET through the shared HTTP client; an answer with an error status still comes
 * back as a reply, and only a failed fetch becomes the error value.
 */
#include "engine/http_get.h"

#include "platform/http_client.h"

namespace tovrin::engine {

std::expected<GetReply, platform::http::Failure> http_get(const std::string& url, const GetOptions& options) {
  platform::http::Request request(url, options.timeout_ms);
  request.max_body = options.max_body;
  if (options.bearer) request.headers.push_back("Authorization: Bearer " + *options.bearer);
  auto reply = platform::http::fetch(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return GetReply{reply->status, std::move(reply->body)};
}

}  // namespace tovrin::engine
