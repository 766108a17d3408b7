// A small blocking GET for the engine's own checks: the health address of
// the local engine and another computer's model list, through the one HTTP
// client set-up (platform/http_client.h).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace tovrin::engine {

struct GetReply {
  long status = 0;
  std::string body;
};

struct GetOptions {
  long timeout_ms = 10'000;
  std::optional<std::string> bearer;  // sent as "Authorization: Bearer KEY"
  // The most bytes of body read; past it the read ends (Failure::too_large).
  std::size_t max_body = 1u << 20;
};

// Any HTTP answer (whatever its status), or why there was none (refused,
// unresolvable, time limit, the body past its cap).
std::expected<GetReply, platform::http::Failure> http_get(const std::string& url, const GetOptions& options);

}  // namespace tovrin::engine
