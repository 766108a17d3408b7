// The HTTPS client for the model hub: one whole-answer GET for the hub's
// JSON interface and one streaming GET for file downloads. Both speak HTTPS
// only (a redirect to any other scheme is refused), verify certificates
// against the system's trust store, honour the usual proxy variables and
// send no header of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::models::hub {

// "https://" and the hub's host name, fixed at build time; no trailing "/".
inline constexpr std::string_view base_address = TOVRIN_HF_BASE;
// The host name alone (everything after "https://").
std::string_view host_name();

// For tests only: every connection goes to 127.0.0.1:port whatever host the
// address names (the certificate is still checked against that host), the
// certificate authority in `ca_file` is the only one trusted, and no proxy
// is used. nullopt restores the ordinary behaviour.
struct TestRoute {
  std::string ca_file;
  std::uint16_t port = 0;
};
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

struct Answer {
  long status = 0;
  std::string body;
};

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

// A streaming GET. `on_response` runs once with the final status (after any
// redirects) and the raw Content-Length value, before any body; `on_chunk`
// gets the body piece by piece (at most `chunk_bytes` each); either may stop
// the transfer by answering false. `cancelled` is polled while the transfer
// waits for data as well as between chunks.
struct Stream {
  std::function<bool(long status, const std::optional<std::string>& content_length)> on_response;
  std::function<bool(const char* data, std::size_t size)> on_chunk;
  std::function<bool()> cancelled;
};

enum class StreamEnd {
  complete,           // the body ended normally
  ended_early,        // the connection closed before the announced length
  stopped,            // a handler answered false
  cancelled,          // `cancelled` answered true
  no_answer,          // no response at all
  insecure_redirect,  // refused a redirect that leaves HTTPS
  read_error,         // the body could not be read (time-out included)
};
StreamEnd get_stream(const std::string& url, long timeout_seconds, std::size_t chunk_bytes, const Stream& stream);

}  // namespace tovrin::models::hub
