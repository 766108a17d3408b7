#include "engine/http_get.h"

#include "platform/http_client.h"

namespace tovrin::engine {

Result<GetReply> http_get(const std::string& url, const GetOptions& options) {
  platform::http::Request request(url, options.timeout_ms);
  if (options.bearer) request.headers.push_back("Authorization: Bearer " + *options.bearer);
  auto reply = platform::http::fetch(request);
  if (!reply) return fail(reply.error().text);
  return GetReply{reply->status, std::move(reply->body)};
}

}  // namespace tovrin::engine
