// The model hub's requests: one whole-answer GET for the hub's JSON interface
// and one streaming GET for file downloads, through the one HTTP client
// set-up (platform/http_client.h) marked HTTPS only: the hub's addresses are
// HTTPS, and a redirect to any other scheme is refused rather than sending
// the request, or a model file, in the clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace tovrin::models::hub {

// "https://" and the hub's host name, fixed at build time; no trailing "/".
inline constexpr std::string_view base_address = TOVRIN_HF_BASE;
// The host name alone (everything after "https://").
std::string_view host_name();

// For tests only: every connection goes to 127.0.0.1:port whatever host the
// address names (the certificate is still checked against that host), the
// certificate authority in `ca_file` is the only one trusted, and no proxy
// is used. nullopt restores the ordinary behaviour.
using TestRoute = platform::http::TestRoute;
void set_test_route(std::optional<TestRoute> route);

// For end-to-end tests of the whole application: when the environment holds
// TOVRIN_TEST_HUB as "PORT:CA_FILE" (a port on 127.0.0.1 and the test
// authority), the hub client is routed as set_test_route does. Read once, at
// start-up; anything else in it is ignored.
inline constexpr const char* test_route_env = "TOVRIN_TEST_HUB";
void route_from_environment();

enum class Trouble {
  no_answer,          // name lookup, connection, TLS, time-out, too many redirects
  insecure_redirect,  // a redirect to an address that is not HTTPS
  body,               // the answer arrived but its body could not be read whole
};

using Answer = platform::http::Reply;

struct Failure {
  Trouble trouble;
  std::string text;  // the client's own description
};

// One GET with an overall limit (body included) and a body limit; bodies of
// error statuses are read too. Any status is an answer.
struct WholeResult {
  std::optional<Answer> answer;
  std::optional<Failure> failure;
};
WholeResult get_whole(const std::string& url, long timeout_ms, std::size_t max_body);

// A streaming GET (see platform::http::Sink for the handlers). A cancel
// asked before the first piece of body takes effect once the headers are in.
using Stream = platform::http::Sink;
using StreamEnd = platform::http::End;
StreamEnd get_stream(const std::string& url, long timeout_seconds, std::size_t chunk_bytes, const Stream& stream);

}  // namespace tovrin::models::hub
