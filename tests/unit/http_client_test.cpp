// The one HTTP client set-up against a plain server on loopback: the
// redirect rule, the proxy rule for loopback addresses and the headers a
// request carries. The HTTPS side (certificates, HTTPS-only redirects, body
// limits) is met through the model hub's tests over the test authority.
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/recorder.h"

namespace tovrin::testing {
namespace {

namespace http = platform::http;

// /hop/N redirects to /hop/N-1 until /hop/0 answers "arrived"; /echo answers
// with the body it was sent (a POST) or nothing (a GET), and keeps the
// request.
class PlainServer {
 public:
  PlainServer() {
    server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.status = 302;
        res.set_header("Location", "/hop/" + std::to_string(n - 1));
      }
    });
    server_.Get("/away", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    server_.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "ftp://127.0.0.1:1/file");
    });
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        kept_.push_back(req);
      }
      res.set_content(req.body, "application/json");
    };
    server_.Post("/echo", echo);
    server_.Get("/echo", echo);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PlainServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::vector<httplib::Request> kept() {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<httplib::Request> kept_;
};

struct Seen {
  int responses = 0;
  long status = 0;
  std::optional<std::string> length;
  std::string body;
};

http::Outcome get(const std::string& url, Seen& seen, http::Redirects redirects = http::Redirects::same_origin) {
  http::Sink sink;
  sink.on_response = [&](const http::Response& response) {
    ++seen.responses;
    seen.status = response.status;
    seen.length = response.header("content-length");
    return true;
  };
  sink.on_body = [&](std::string_view bytes) {
    seen.body.append(bytes);
    return true;
  };
  http::Request request(url, 10'000);
  request.redirects = redirects;
  return http::send(request, sink);
}

TEST(HttpClient, RedirectsAreFollowedFiveTimesAndOnlyToHttp) {
  PlainServer server;
  struct Case {
    std::string path;
    http::End end;
    int responses;  // how often the handler saw an answer
  } cases[] = {
      {"/hop/5", http::End::complete, 1},
      {"/hop/6", http::End::no_answer, 0},
      {"/elsewhere", http::End::refused_redirect, 0},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto outcome = get(server.url(c.path), seen);
    EXPECT_EQ(outcome.end, c.end) << c.path << ": " << outcome.error;
    EXPECT_EQ(seen.responses, c.responses) << c.path;
  }
  Seen seen;
  ASSERT_EQ(get(server.url("/hop/2"), seen).end, http::End::complete);
  // Only the final answer reaches the handler, with its own length.
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.length, "7");
  EXPECT_EQ(seen.body, "arrived");
}

// By default a redirect is followed only to where curl reads the same
// scheme, host and port, without user name or password; any other is the
// answer itself, and the other host hears nothing.
TEST(HttpClient, RedirectsElsewhereAreTheAnswerUnlessTheRequestAllowsThem) {
  PlainServer server;
  Recorder elsewhere;  // on 127.0.0.2
  const std::string port = server.url("").substr(server.url("").rfind(':') + 1);
  const std::string there = "127.0.0.2:" + std::to_string(elsewhere.port());
  auto away = [&](const std::string& to) { return server.url("/away?to=" + httplib::detail::encode_query_param(to)); };
  using R = http::Redirects;
  struct Case {
    std::string url;
    R rule;
    long status;
  } cases[] = {
      {server.url("/hop/1"), R::none, 302},
      {away("/hop/0"), R::same_origin, 200},
      {away("http://localhost:" + port + "/hop/0"), R::same_origin, 302},
      {away("http://localhost:" + port + "/hop/0"), R::any, 200},
      {away("http://me@127.0.0.1:" + port + "/hop/0"), R::same_origin, 302},
      {away("http://127.0.0.1:" + port + "\\@" + there + "/hop/0"), R::same_origin, 302},
      {away("http://127.0.0.1:" + port + "\\x:y@" + there + "/hop/0"), R::same_origin, 302},
      {away("HTTP://127.0.0.1:" + port + "\\\\@" + there), R::same_origin, 302},
      {away("//" + there + "/hop/0"), R::same_origin, 302},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto outcome = get(c.url, seen, c.rule);
    EXPECT_EQ(outcome.end, http::End::complete) << c.url << ": " << outcome.error;
    EXPECT_EQ(seen.status, c.status) << c.url;
    EXPECT_EQ(seen.responses, 1) << c.url;
  }
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(HttpClient, LoopbackAddressesNeverGoThroughTheProxy) {
  PlainServer server;
  // A proxy that is not there: a request sent to it would fail.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, "http://127.0.0.1:9", 1);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    Seen seen;
    auto outcome = get(server.url("/hop/0", host), seen);
    EXPECT_EQ(outcome.end, http::End::complete) << host << ": " << outcome.error;
    EXPECT_EQ(seen.body, "arrived") << host;
  }
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
}

// Requests that name one session reuse its connection; others each open
// their own (seen by the server as the client's port).
TEST(HttpClient, ASessionKeepsItsConnectionBetweenRequests) {
  PlainServer server;
  auto session = std::make_shared<http::Session>();
  for (bool shared : {true, true, false, false}) {
    http::Request request(server.url("/echo"), 10'000);
    if (shared) request.session = session;
    ASSERT_TRUE(http::fetch(request).has_value());
  }
  auto kept = server.kept();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].remote_port, kept[1].remote_port);
  EXPECT_NE(kept[1].remote_port, kept[2].remote_port);
  EXPECT_NE(kept[2].remote_port, kept[3].remote_port);
}

TEST(HttpClient, ARequestCarriesOnlyTheHeadersItLists) {
  PlainServer server;
  // Long enough that a client left to itself would first ask "Expect: 100-continue".
  const std::string body = "{\"text\":\"" + std::string(200'000, 'x') + "\"}";
  struct Case {
    std::string name;
    std::optional<std::string> body;
    std::vector<std::string> headers;
    // Every header that arrives beside Host, with its value (Content-Length aside).
    std::map<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a bare GET", std::nullopt, {}, {}},
      {"a GET with its Accept", std::nullopt, {"Accept: application/json"}, {{"Accept", "application/json"}}},
      {"a POST", body, {"Content-Type: application/json", "Authorization: Bearer k"},
       {{"Authorization", "Bearer k"}, {"Content-Length", ""}, {"Content-Type", "application/json"}}},
      {"a POST without a type", "{}", {}, {{"Content-Length", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request request(server.url("/echo"), 10'000);
    if (c.body) request.body = *c.body;
    request.headers = c.headers;
    auto reply = http::fetch(request);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.body.value_or(""));

    auto kept = server.kept();
    ASSERT_FALSE(kept.empty());
    std::map<std::string, std::string> seen;
    for (const auto& [name, value] : kept.back().headers) {
      // The peer facts httplib adds, and the Host every request needs.
      if (name == "Host" || name.starts_with("LOCAL_") || name.starts_with("REMOTE_")) continue;
      seen[name] = name == "Content-Length" ? "" : value;
    }
    EXPECT_EQ(seen, c.expected);
  }
}

}  // namespace
}  // namespace tovrin::testing
