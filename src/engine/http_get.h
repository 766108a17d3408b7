// A small blocking GET for the engine's own checks: the health address of
// the local engine and another computer's model list, through the one HTTP
// client set-up (platform/http_client.h).
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace tovrin::engine {

struct GetReply {
  long status = 0;
  std::string body;
};

struct GetOptions {
  long timeout_ms = 10'000;
  std::optional<std::string> bearer;  // sent as "Authorization: Bearer KEY"
};

// Any HTTP answer (whatever its status), or the client's description of why
// there was none (refused, unresolvable, time limit).
Result<GetReply> http_get(const std::string& url, const GetOptions& options);

}  // namespace tovrin::engine
