// The one HTTP server of the hosts: on 127.0.0.1 only, a thread for each
// connection, and the limits that bound what one client can hold (a deadline
// for a request's head and for its body, a size cap on the body, a write
// that stalls, connections per client). The loopback host and the window's
// control channel answer through it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovrin::platform {

struct ServerLimits {
  std::chrono::milliseconds head{5'000};        // from a request's start to its last header
  std::chrono::milliseconds body{60'000};       // for the whole body
  std::chrono::milliseconds keep_alive{5'000};  // idle between requests
  std::chrono::milliseconds write{5'000};       // an answer that the client does not take
  std::size_t body_bytes = 64u << 20;           // larger: 413 and the connection ends
  std::size_t connections_per_client = 128;     // more: the new one is closed
  std::size_t waiting_per_client = 32;          // still without an answer or a body; more: the oldest is closed
};

// A request whose head and body have arrived whole.
struct HttpRequest {
  std::string method;  // HEAD is answered as GET, without the body
  std::string path;    // decoded once
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> query;  // decoded

  std::string header(std::string_view name) const;  // "" when absent; names match in any case
  bool has_header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;
  // A body held elsewhere, sent as it is: `keep` holds it for as long as
  // the answer needs it.
  std::string_view bytes;
  std::shared_ptr<const void> keep;
  // A body without an end known in advance, sent in chunks: `next` waits for
  // more and gives it (an empty text is sent as nothing), or nothing at the
  // end; `done` runs once the answer has ended, however it ended.
  std::function<std::optional<std::string>()> next;
  std::function<void()> done;

  void set_content(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  HttpServer(ServerLimits limits, Handler handler);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:port (0: any free port); the port, or the reason it
  // could not.
  Result<int> start(int port);
  // Takes no new connection, lets the answers under way end (a short while
  // at most), then closes every connection and waits for their threads.
  void stop();

  static std::string too_large_text(const ServerLimits& limits);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrin::platform
