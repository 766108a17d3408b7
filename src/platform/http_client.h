// The one HTTP client set-up (libcurl) behind every request the application
// makes: the engine's health checks and chat requests, another computer's
// model list, the model hub and its downloads, the updates, the tool
// servers' transports and the Home Assistant check. One rule for all of them:
//  - HTTP/1.1; certificates are checked against the system's trust store;
//  - redirects are followed, at most 5, only to http or https (to https
//    alone for a request marked `https_only`, which also refuses plain http
//    from the start), and only where the request's redirect rule allows: by
//    default to the same scheme, host and port as curl reads them, without a
//    user name or password (platform::Url::safe_for); a redirect the rule
//    does not follow is the final answer, taken by its own status;
//  - 30 seconds to connect (or the request's own limit), within the
//    request's overall time limit, which runs from sending until the body
//    has been read; or, for a request that sets a silence limit instead,
//    that long to connect and that long for each wait on the answer, however
//    long the whole answer takes;
//  - the body is read up to the request's cap and no further;
//  - the usual proxy variables are honoured, unless the request turns them
//    off, and a loopback address never goes through a proxy;
//  - a transfer looks at its cancel hook at least every 100 ms;
//  - no header of the client's own: only those the request lists, beside
//    Host and a body's Content-Length (no Accept, no form Content-Type, no
//    "Expect: 100-continue" round before a body).
// The network log stays with the callers: what an entry says depends on how
// the request went for them (a download is logged after its digest check).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::platform::http {

// True for localhost, 127.x.x.x and ::1, with or without scheme and port.
bool is_loopback_url(std::string_view address);

// For tests: every connection goes to 127.0.0.1:port whatever host the
// address names (the certificate is still checked against that host), the
// certificate authority in `ca_file` is the only one trusted, and no proxy is
// used.
struct TestRoute {
  std::string ca_file;
  std::uint16_t port = 0;
};

// Which redirects a request follows (within the schemes it may use).
enum class Redirects {
  none,         // a redirect is the final answer
  same_origin,  // only to where a secret meant for the first address may go
  any,
};

// The idle connections of the requests that name it, kept for the next of
// them: one connection's requests then reuse one socket. Requests of one
// session may run at once on several threads.
class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  friend class SessionLease;
  std::mutex mutex_;
  std::vector<void*> idle_;  // the client's connection caches
};

struct Request {
  Request(std::string url, long timeout_ms) : url(std::move(url)), timeout_ms(timeout_ms) {}

  std::string url;
  // Sent as the body of a POST when present; a GET otherwise.
  std::optional<std::string_view> body;
  // Another method ("DELETE"), in place of GET or POST.
  std::string method;
  // Whole header lines, "Name: value".
  std::vector<std::string> headers;
  // The overall limit, from sending until the body has been read; 0: none.
  long timeout_ms = 0;
  // Above 0: the transfer fails when nothing of the answer arrives for this
  // long, counted from sending and again from each piece (a body being sent
  // counts too); connecting must take no longer either.
  long silence_ms = 0;
  bool https_only = false;
  Redirects redirects = Redirects::same_origin;
  // Off: no proxy, whatever the environment says.
  bool proxy = true;
  long connect_ms = 30'000;
  // The most bytes of body a whole read takes (`fetch`); 0: no limit.
  std::size_t max_body = 0;
  // The largest piece handed to `Sink::on_body`; 0: the client's default.
  std::size_t read_size = 0;
  std::optional<TestRoute> route;
  // Where the connection is kept between requests; none: closed after this one.
  std::shared_ptr<Session> session;
};

// The final answer's status and headers.
struct Response {
  long status = 0;
  // Names in ASCII lower case, values trimmed, in the order they came.
  std::vector<std::pair<std::string, std::string>> headers;
  // The last value of a header of this name (given in lower case).
  std::optional<std::string> header(std::string_view name) const;
};

// How a streamed answer is taken in, on the calling thread. Any handler may
// stop the transfer by answering false.
struct Sink {
  // Once, when the headers of the final answer (after any redirects) have
  // arrived.
  std::function<bool(const Response& response)> on_response;
  // Each piece of the body as it arrives.
  std::function<bool(std::string_view bytes)> on_body;
  // Polled at least every 100 ms while the transfer waits, and between
  // pieces; true cancels.
  std::function<bool()> cancelled;
};

enum class End {
  complete,          // the body ended normally
  ended_early,       // the connection closed before the announced length
  stopped,           // a handler answered false
  cancelled,         // `Sink::cancelled` answered true
  no_answer,         // name lookup, connection, TLS, time-out or too many redirects before an answer
  refused_redirect,  // a redirect to a scheme the request may not use
  read_error,        // the answer came but its body could not be read (time-out included)
};

struct Outcome {
  End end = End::no_answer;
  // The final answer's status; 0 when none came.
  long status = 0;
  // For the failures: the client's own description, whether a time limit
  // (the overall one or the silence) ran out, and whether the body passed
  // the request's cap.
  std::string error;
  bool timed_out = false;
  bool too_large = false;
};

Outcome send(const Request& request, const Sink& sink);

// A whole answer, whatever its status.
struct Reply {
  long status = 0;
  std::string body;
};

struct Failure {
  End end = End::no_answer;  // no_answer, refused_redirect or read_error
  std::string text;          // the client's description ("the answer is longer than N bytes" past max_body)
  bool timed_out = false;
  bool too_large = false;
};

// `send` with the body read into memory.
std::expected<Reply, Failure> fetch(const Request& request);

}  // namespace tovrin::platform::http
