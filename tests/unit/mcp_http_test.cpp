// Address tool servers: the same-server rule and the event-stream lines,
// the headers with a stored token, streamable HTTP and the event stream
// against small raw peers on loopback that misbehave on purpose, the SDK's
// own server on 127.0.0.1, and the everything server (which listens on
// every interface) inside a network namespace the test makes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "netlog/netlog.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "platform/sockets.h"
#include "support/mcp_servers.h"
#include "support/peak_memory.h"
#include "support/recorder.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

// Passed to execve when the namespace test starts node, so the child sees the PORT that setenv put
// there just before.
extern char** environ;

namespace tovrin::mcp {
namespace http_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::write_file;

const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";

// ------------------------------------------------------------ tables

TEST(EventStreamEndpoint, ResolvedAgainstTheStreamAndCheckedForTheSameServer) {
  // `out` holds either the resolved URL or the foreign-endpoint error, whose text is the host and
  // port that the endpoint would have led to.
  struct Case {
    const char* stream;
    const char* data;
    McpResult<std::string> out;
  };
  // A relative path replaces the last segment of the stream's path, so "m" against /a/b/sse gives
  // /a/b/m, and blanks around the data are dropped. Port 80 written out matches an http stream
  // without a port, and host case does not matter. A backslash, a user name or another scheme is
  // refused even where host and port are the stream's own, so matching those two alone would not
  // pass this table.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9000/sse", "/messages?id=1", "http://127.0.0.1:9000/messages?id=1"},
      {"http://127.0.0.1:9000/sse", " messages ", "http://127.0.0.1:9000/messages"},
      {"http://127.0.0.1:9000/a/b/sse", "m", "http://127.0.0.1:9000/a/b/m"},
      {"http://h", "m", "http://h/m"},
      // Curl's own form is what is sent.
      {"http://localhost/sse", "HTTP://LOCALHOST:80/m", "http://LOCALHOST:80/m"},
      {"http://127.0.0.1:9000/sse", "http://127.1:9000/m", "http://127.0.0.1:9000/m"},
      {"http://127.0.0.1:9000/sse", "http://127.0.0.1:9000/a\\b", std::unexpected(McpError::foreign("127.0.0.1:9000"))},
      {"http://127.0.0.1:9000/sse", "http://me@127.0.0.1:9000/m", std::unexpected(McpError::foreign("127.0.0.1:9000"))},
      {"http://127.0.0.1:9000/sse", "https://127.0.0.1:9000/messages", std::unexpected(McpError::foreign("127.0.0.1:9000"))},
      {"http://127.0.0.1:9000/sse", "http://other:9000/m", std::unexpected(McpError::foreign("other:9000"))},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_endpoint(c.stream, c.data), c.out) << c.stream << " " << c.data;
}

TEST(EventStreamLines, EventsFromLines) {
  EventStreamParser p;
  std::vector<EventStreamParser::Event> got;
  // The lines make three events. Two data lines join as "a\nb"; the comment is dropped and the
  // "\r" after "endpoint" is stripped; a bare "data" counts as one empty data line, so that event
  // is still delivered. One space after the colon is removed and no more, which leaves " two
  // spaces" with its leading blank.
  for (const char* line : {"data: a", "data:b", "", ": comment", "event: endpoint\r", "id: 7", "data", "", "event: x",
                           "", "retry: 5", "data:  two spaces", ""})
    if (auto e = p.feed(line)) got.push_back(*e);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "message");
  EXPECT_EQ(got[0].data, "a\nb");
  EXPECT_EQ(got[1].name, "endpoint");
  EXPECT_EQ(got[1].data, "");
  // An event line alone ends nothing and its name does not carry over.
  EXPECT_EQ(got[2].name, "message");
  EXPECT_EQ(got[2].data, " two spaces");
}

// ------------------------------------------------------------ headers and tokens

// A store in memory that counts the look-ups made of it.
class CountingStore : public platform::MemorySecretStore {
 public:
  // The count goes up before the look-up runs, so a look-up that fails is counted too.
  std::expected<std::optional<std::string>, platform::LookupFailure> lookup_item(const std::string& name) override {
    ++asked;
    return MemorySecretStore::lookup_item(name);
  }
  std::atomic<int> asked{0};
};

class StoreScope {
 public:
  // The store is a member, so it exists before this body hands its address out, and the destructor
  // body withdraws the pointer before the member is destroyed. The destructor sets null and does
  // not restore an earlier store, so these scopes must not be nested.
  StoreScope() { platform::set_secret_store(&store); }
  ~StoreScope() { platform::set_secret_store(nullptr); }
  CountingStore store;
};

// Builds an entry in memory, so a test can connect to a peer without writing any configuration to
// disk.
McpServerEntry address(std::string name, std::string url, EntryKind kind = EntryKind::http,
                       std::map<std::string, std::string> headers = {}) {
  McpServerEntry e;
  e.name = std::move(name);
  e.transport.kind = kind;
  e.transport.url = std::move(url);
  e.transport.headers = std::move(headers);
  return e;
}

TEST(EntryHeaders, AStoredTokenComesLastAndAHandWrittenOneWins) {
  StoreScope s;
  // The stored token ends in a line break on purpose: it has to be trimmed before it goes into a
  // header line, which the expected "Bearer tok" shows.
  ASSERT_TRUE(s.store.store(token_secret_name("srv"), "label", "tok\r\n"));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The entry's own headers come in the map's byte order, where the capital "A" sorts before "b",
  // and the token is appended after them.
  EXPECT_EQ(build_entry_headers(address("srv", "http://h", EntryKind::http, {{"b", "2"}, {"A", "1"}})),
            (Pairs{{"A", "1"}, {"b", "2"}, {"Authorization", "Bearer tok"}}));
  EXPECT_EQ(s.store.asked, 1);
  EXPECT_EQ(build_entry_headers(address("srv", "http://h", EntryKind::sse, {{"authorization", "Basic x"}})),
            (Pairs{{"authorization", "Basic x"}}));
  EXPECT_EQ(s.store.asked, 1);  // a hand-written header means the store is not asked
  // A store that fails and one that cannot be reached give different texts from keychain_token,
  // but build_entry_headers reports neither: it leaves the Authorization header out, and the
  // connection can still be tried.
  s.store.set_failure("locked");
  EXPECT_EQ(keychain_token("srv"), std::unexpected(std::string("the password store failed: locked")));
  EXPECT_TRUE(build_entry_headers(address("srv", "http://h")).empty());
  s.store.set_failure(std::nullopt);
  s.store.set_reachable(false);
  EXPECT_EQ(keychain_token("srv"), std::unexpected(std::string("could not reach the password store: the secret store is not available")));
  EXPECT_TRUE(build_entry_headers(address("srv", "http://h")).empty());
  s.store.set_reachable(true);
  // A missing item is not an error: the look-up succeeds and holds an empty optional, so callers
  // have to check both layers.
  auto none = keychain_token("none");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(keychain_token("a\"b"), std::unexpected(std::string("'a\"b' cannot name an item in the password store")));
  EXPECT_TRUE(build_entry_headers(McpServerEntry{"p", {}, false}).empty());
}

// ------------------------------------------------------------ raw peers

struct RawRequest {
  std::string method;
  std::string target;
  std::vector<std::string> header_lines;  // in the order they came
  std::string body;

  // Names are compared without regard to case, as HTTP requires. The value starts two characters
  // past the colon, so this relies on the "Name: value" form. A header that was not sent gives an
  // empty string, which is how tests assert its absence.
  std::string header(std::string_view name) const {
    for (auto& h : header_lines) {
      auto colon = h.find(':');
      if (colon != std::string::npos && strcasecmp(h.substr(0, colon).c_str(), std::string(name).c_str()) == 0)
        return h.substr(colon + 2);
    }
    return {};
  }
  // Returns 0 for an empty body and for a message without an id. The handlers read 0 as "a
  // notification, or no message at all", which works because the client's own requests count from
  // 1.
  std::uint64_t id() const { return body.empty() ? 0 : Value::parse(body).value("id", std::uint64_t{0}); }
};

// A loopback HTTP/1.1 server whose handler writes the raw answer itself, so
// it can stall, stream or break as a test needs. Each connection has a
// thread; `stop` shuts every socket.
class RawPeer {
 public:
  using Handler = std::function<void(int fd, const RawRequest&)>;
  explicit RawPeer(Handler handler) : handler_(std::move(handler)) {
    // Port 0 lets the kernel choose a free port, and getsockname reads it back. The socket is
    // already listening before the accept thread starts, so `url` can be used as soon as the
    // constructor returns.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      for (;;) {
        // Blocks until a client connects. The destructor's shutdown of the listener makes this
        // call fail, and that failure is what ends the thread.
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~RawPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Once the accept thread has ended, no descriptor or thread can be added, so the steps below
    // see the complete lists.
    accept_.join();
    {
      std::lock_guard lock(mutex_);
      // Wakes threads blocked in read, and makes later sends fail, so that handlers which watch
      // for a failed send come to an end. A handler that loops without looking at its sends needs
      // a flag of its own, set by the test.
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the mutex, because a thread that is still recording a request needs it and
    // would otherwise never finish.
    for (auto& t : threads_) t.join();
    // Closed only after the joins: a descriptor number closed earlier could be given to another
    // socket while a handler still writes to it.
    for (int fd : fds_) ::close(fd);
  }
  std::string url(const std::string& path = "/mcp") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  // Returns a copy taken under the lock, so a test can look at the requests while connections are
  // still adding to them.
  std::vector<RawRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Writes all of `bytes`; false once the client has hung up (which a client
  // that refuses an answer may do before it has all of it).
  static bool sent(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; without it SIGPIPE would end the whole test
      // program.
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  static void send(int fd, const std::string& bytes) { (void)sent(fd, bytes); }
  // `extra` is pasted in before the blank line that ends the headers, so it must consist of whole
  // header lines, each with its own "\r\n". The exact Content-Length lets the client reuse the
  // connection for its next request.
  static std::string answer(int status, const std::string& type, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
  }

 private:
  // Each turn of the outer loop reads one request. `got` lives across turns, because one read may
  // bring the end of one request together with the start of the next on a kept-alive connection.
  void serve(int fd) {
    std::string got;
    char buf[8192];
    for (;;) {
      auto end = got.find("\r\n\r\n");
      while (end == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
        end = got.find("\r\n\r\n");
      }
      RawRequest r;
      std::string head = got.substr(0, end);
      std::size_t pos = head.find("\r\n");
      std::string first = head.substr(0, pos);
      r.method = first.substr(0, first.find(' '));
      // The target lies between the first and the last blank of the request line: in "POST /mcp
      // HTTP/1.1" these are at 4 and 9, which gives the four characters "/mcp".
      r.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      while (pos != std::string::npos && pos < head.size()) {
        std::size_t next = head.find("\r\n", pos + 2);
        // `pos` stands on the line break before a header, so the text starts two characters later
        // and runs to the next break. The last header has no break after it, since `head` was cut
        // at the blank line, and runs to the end.
        r.header_lines.push_back(head.substr(pos + 2, (next == std::string::npos ? head.size() : next) - pos - 2));
        pos = next;
      }
      // Without a Content-Length the body counts as empty. Chunked request bodies are not decoded,
      // so clients of this peer have to send a length.
      std::size_t length = 0;
      if (auto cl = r.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
      while (got.size() < end + 4 + length) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
      }
      r.body = got.substr(end + 4, length);
      // Removes just the request that was read (headers, the four bytes of the blank line and the
      // body) and keeps whatever follows for the next turn.
      got.erase(0, end + 4 + length);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test that has seen the answer will also find the
        // request. The lock is released before the handler is called, because a handler may stall
        // for seconds while the test reads `requests`.
        requests_.push_back(r);
      }
      handler_(fd, r);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread accept_;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::vector<RawRequest> requests_;
};

std::string reply_to(const RawRequest& r, const Value& result = Value::object()) {
  return Value{{"id", r.id()}, {"jsonrpc", "2.0"}, {"result", result}}.dump();
}

// A well-behaved streamable peer: JSON answers, a session id, 202 for notifications.
void good_handler(int fd, const RawRequest& r) {
  // Has to come before the id check: a DELETE has no body, so its id reads as 0 and it would get
  // the 202 meant for notifications.
  if (r.method == "DELETE") return RawPeer::send(fd, RawPeer::answer(200, "application/json", ""));
  if (r.id() == 0) return RawPeer::send(fd, RawPeer::answer(202, "application/json", ""));
  // Whatever is not tools/list gets the initialize result, a tools/call included. Tests that
  // replace the answer to a single call rely on this for all the rest of the conversation.
  Value result = r.body.find("\"tools/list\"") != std::string::npos
                     ? Value{{"tools", {{{"name", "t"}}}}}
                     : Value{{"protocolVersion", "2025-03-26"}, {"serverInfo", {{"name", "raw"}, {"version", "9"}}}};
  // The charset parameter checks that the client recognises JSON by its media type and not by the
  // whole header value. The session id is sent with each answer to a request.
  RawPeer::send(fd, RawPeer::answer(200, "application/json; charset=utf-8", reply_to(r, result), "Mcp-Session-Id: s-1\r\n"));
}

template <class F>
auto with_time_passing(testing::TestClock& clock, F request) {
  // The request runs on a thread of its own while this one moves the test clock forward 61 seconds
  // for every 150 ms it is still waiting. A one-minute limit thus runs out at the first step,
  // while a request that finishes quickly sees no time pass. There is no bound on the loop, so a
  // request that ignores the clock would keep it going.
  auto result = std::async(std::launch::async, request);
  while (result.wait_for(150ms) != std::future_status::ready) clock.now += 61'000;
  return result.get();
}

// A missing header gives the largest size_t, so the strictly rising order checked by the caller
// also fails when one of the headers is absent.
std::size_t index_of(const RawRequest& r, std::string_view prefix) {
  for (std::size_t i = 0; i < r.header_lines.size(); ++i)
    if (r.header_lines[i].starts_with(prefix)) return i;
  return std::string::npos;
}

TEST(StreamableHttp, HeadersInOrderSessionKeptAndEndedWithADelete) {
  StoreScope s;
  ASSERT_TRUE(s.store.store(token_secret_name("raw"), "label", "secret-token"));
  RawPeer peer(good_handler);
  auto c = connect_mcp_server(address("raw", peer.url(), EntryKind::http, {{"X-Extra", "1"}}));
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ((*c)->protocol_version, "2025-03-26");
  EXPECT_EQ((*c)->server_name, "raw");
  ASSERT_EQ((*c)->tools.size(), 1u);

  auto requests = peer.requests();
  // The three are initialize, the notification that follows it and tools/list. The session id and
  // the protocol version first become known from the answer to initialize, so that request cannot
  // carry them and the later ones must.
  ASSERT_EQ(requests.size(), 3u);
  const RawRequest& init = requests[0];
  EXPECT_EQ(init.header("Mcp-Session-Id"), "");
  EXPECT_EQ(init.header("MCP-Protocol-Version"), "");
  const RawRequest& list = requests[2];
  EXPECT_EQ(list.header("Mcp-Session-Id"), "s-1");
  EXPECT_EQ(list.header("MCP-Protocol-Version"), "2025-03-26");
  std::vector<std::size_t> order = {index_of(list, "Content-Type: application/json"),
                                    index_of(list, "Accept: application/json, text/event-stream"),
                                    index_of(list, "Mcp-Session-Id: "), index_of(list, "MCP-Protocol-Version: "),
                                    index_of(list, "X-Extra: 1"), index_of(list, "Authorization: Bearer secret-token")};
  // The token is the last header but for the body's length, which the client adds.
  std::size_t last = list.header_lines.size() - 1;
  // Where the body's length was added last, step back one line, so that the token is compared with
  // the last header the program itself supplied.
  if (list.header_lines[last].starts_with("Content-Length:")) --last;
  EXPECT_EQ(order.back(), last);
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << i;

  close_mcp_connection(**c);
  // Polls for up to a second (50 times 20 ms), so the check does not depend on the DELETE having
  // arrived by the time the close returns.
  for (int i = 0; i < 50 && peer.requests().size() < 4; ++i) std::this_thread::sleep_for(20ms);
  requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].method, "DELETE");
  EXPECT_EQ(requests[3].header("Mcp-Session-Id"), "s-1");
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer secret-token");

  // The log: one entry per POST with its purpose, and the close.
  std::vector<std::string> purposes;
  // The URL contains this peer's port, which keeps the log entries of other servers out of the
  // comparison.
  for (auto& e : netlog::snapshot())
    if (e.url == peer.url()) purposes.push_back(e.purpose);
  EXPECT_EQ(purposes, (std::vector<std::string>{"Tool raw: connecting", "Tool raw: talking to it",
                                                "Tool raw: asking what it can do", "Tool raw: closing the connection"}));
}

TEST(StreamableHttp, ABatchAnswerAndAStreamedAnswerBothReachTheRequest) {
  RawPeer peer([](int fd, const RawRequest& r) {
    if (r.id() == 0) return RawPeer::send(fd, RawPeer::answer(202, "application/json", ""));
    if (r.body.find("\"initialize\"") != std::string::npos) {
      // The reply with id 99 belongs to no request and stands first, so a client that took the
      // first element of the batch would return the wrong result.
      Value batch = Value::array({Value{{"id", 99}, {"jsonrpc", "2.0"}, {"result", {{"wrong", true}}}},
                                  Value::parse(reply_to(r, {{"batch", true}}))});
      return RawPeer::send(fd, RawPeer::answer(200, "application/json", batch.dump()));
    }
    // A stream with a notification first; the connection stays open after the reply.
    RawPeer::send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The two events end their lines differently, the first with "\n" and the second with "\r\n",
    // and arrive in a single chunk. The client has to split them itself and pass over the
    // notification.
    std::string events = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
                         "data: " + reply_to(r, {{"tools", {{{"name", "streamed"}}}}}) + "\r\n\r\n";
    char size[32];
    // A chunk starts with its size in hexadecimal. No zero-size chunk follows it, so the answer
    // has no end that the client could wait for.
    std::snprintf(size, sizeof size, "%zx\r\n", events.size());
    RawPeer::send(fd, size + events + "\r\n");
    // Holds the connection open for longer than the two seconds the test allows, so a client that
    // reads to the end of the stream is caught by the time check.
    std::this_thread::sleep_for(3s);
  });
  auto c = open_streamable_http("s", peer.url(), {});
  ASSERT_TRUE(c.has_value()) << c.error().text;
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(list_mcp_tools(**c));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // not read to the stream's end
  ASSERT_EQ((*c)->tools.size(), 1u);
  EXPECT_EQ((*c)->tools[0].name, "streamed");
}

TEST(StreamableHttp, TheServersOwnRequestsInAStreamedAnswerAreAnsweredWhileTheCallWaits) {
  // This state is declared before the peer, so it is destroyed after it: the peer's destructor
  // joins the threads that still use the mutex and the list.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<RawRequest> answers;
  // Returns false after ten real seconds without enough answers. The handler then gives up, so a
  // client that never answers cannot block the peer for good.
  auto wait_answers = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return answers.size() >= n; });
  };
  RawPeer peer([&](int fd, const RawRequest& r) {
    // A POST without a "method" is the client's answer to one of the server's questions. It
    // arrives on another connection, since the one that carries the call is still streaming, and
    // the notify wakes the handler waiting there.
    if (r.method == "POST" && r.body.find("\"method\"") == std::string::npos) {
      {
        std::lock_guard lock(mutex);
        answers.push_back(r);
      }
      arrived.notify_all();
      return RawPeer::send(fd, RawPeer::answer(202, "application/json", ""));
    }
    if (r.body.find("\"tools/call\"") == std::string::npos) return good_handler(fd, r);
    // Each question waits for its answer, as a server that needs it would.
    RawPeer::send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Each event goes out as a chunk of its own, at once, because the handler then waits for the
    // client to react to it.
    auto event = [&](const std::string& data) {
      std::string e = "data: " + data + "\n\n";
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", e.size());
      RawPeer::send(fd, size + e + "\r\n");
    };
    // The id is a string, and the answer has to return it as the same string, not as a number.
    event(R"({"id":"p-1","jsonrpc":"2.0","method":"ping"})");
    if (!wait_answers(1)) return;
    // The server's question uses the same id as the client's waiting call. A message with a
    // "method" is a request whatever its id, so taking this one for the call's reply would end the
    // call too early with the wrong content.
    event(Value{{"id", r.id()}, {"jsonrpc", "2.0"}, {"method", "elicitation/create"}, {"params", Value::object()}}.dump());
    if (!wait_answers(2)) return;
    event(reply_to(r, {{"answered", true}}));
    RawPeer::send(fd, "0\r\n\r\n");
  });
  auto c = connect_mcp_server(address("asks", peer.url()));
  ASSERT_TRUE(c.has_value()) << c.error();
  auto call = std::async(std::launch::async,
                         [&] { return mcp_request(**c, "tools/call", {{"name", "t"}, {"arguments", Value::object()}}); });
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << "the call waits for the reply wait's end";
  auto r = call.get();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)["answered"], true);
  std::lock_guard lock(mutex);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].body, R"({"id":"p-1","jsonrpc":"2.0","result":{}})");
  // The id is 3 because initialize took 1 and tools/list took 2; the notification between them has
  // none. A method that the client does not offer is answered with the JSON-RPC error for it, so
  // the server is not left waiting.
  EXPECT_EQ(answers[1].body, R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})");
  for (const RawRequest& a : answers) EXPECT_EQ(a.header("Mcp-Session-Id"), "s-1");
}

TEST(StreamableHttp, PeersThatNeverAnswerFailOnceTheClockPassesTheMinute) {
  testing::TestClock clock(5'000'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  // 202 to a request (its body is never read), and a stream kept alive with comments.
  RawPeer accepted([](int fd, const RawRequest&) { RawPeer::send(fd, RawPeer::answer(202, "application/json", "")); });
  std::atomic<bool> done{false};
  RawPeer kept_alive([&](int fd, const RawRequest&) {
    RawPeer::send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
    // Comments keep bytes flowing without ever completing an event, so it takes a limit on the
    // whole wait to end the request; a limit on silence would never be reached.
    while (!done) {
      RawPeer::send(fd, ": still here\n\n");
      std::this_thread::sleep_for(50ms);
    }
  });
  for (RawPeer* p : {&accepted, &kept_alive}) {
    auto c = with_time_passing(clock, [&] { return open_streamable_http("slow", p->url(), {}); });
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), McpError::too_slow());
  }
  // Lets the comment loop finish. The peer's destructor joins that thread and would otherwise wait
  // for it forever.
  done = true;
}

TEST(StreamableHttp, StatusesAndNonJsonAnswers) {
  struct Case {
    int status;
    std::string type, body;
    std::string words;
  };
  const std::vector<Case> cases = {
      {500, "text/plain", "boom", "The tool 'x' had a problem answering. Try again later. Details: 127.0.0.1:{}, code 500."},
      {301, "text/plain", "", "The tool 'x' did not accept the request. Details: 127.0.0.1:{}, code 301."},
      {200, "text/html", "<html>", "Tovrin could not reach the tool 'x'. Check that it is on. Details: 127.0.0.1:{}, the server answered with something other than JSON: "},
  };
  for (const auto& k : cases) {
    RawPeer peer([&](int fd, const RawRequest&) { RawPeer::send(fd, RawPeer::answer(k.status, k.type, k.body)); });
    auto c = connect_mcp_server(address("x", peer.url()));
    ASSERT_FALSE(c.has_value());
    std::string port = peer.url().substr(17, peer.url().find('/', 17) - 17);
    std::string words = k.words;
    words.replace(words.find("{}"), 2, port);
    // Only the beginning is compared, because in the non-JSON case the parser's own message
    // follows the expected words.
    EXPECT_TRUE(c.error().starts_with(words)) << c.error();
  }
}

// An event-stream peer: GET opens the stream and names `endpoint`; each POST
// is answered 202 and its reply goes over the stream. POSTs to the stream's
// own address get `post_status`.
class StreamPeer {
 public:
  // `on_call`, when given, answers a tools/call over the stream in its place.
  // "{port}" in `endpoint` stands for the peer's own port.
  StreamPeer(std::string endpoint, int post_status = 404, std::function<void(int stream_fd)> on_call = nullptr)
      : endpoint_(std::move(endpoint)), post_status_(post_status), on_call_(std::move(on_call)),
        peer_([this](int fd, const RawRequest& r) { handle(fd, r); }) {}
  // Runs before the members are destroyed, so the thread that holds the stream open leaves its
  // loop and the join in the raw peer's destructor can return.
  ~StreamPeer() { done_ = true; }
  std::string url() const { return peer_.url("/sse"); }
  RawPeer& raw() { return peer_; }

 private:
  void handle(int fd, const RawRequest& r) {
    if (r.method == "GET") {
      RawPeer::send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
      std::string endpoint = endpoint_;
      if (auto at = endpoint.find("{port}"); at != std::string::npos) endpoint.replace(at, 6, std::to_string(peer_.port()));
      // An empty endpoint leaves the stream open but unnamed, which is how a test makes a server
      // that never says where to post.
      if (!endpoint.empty()) RawPeer::send(fd, "event: endpoint\ndata: " + endpoint + "\n\n");
      {
        std::lock_guard lock(mutex_);
        stream_fd_ = fd;
      }
      while (!done_) std::this_thread::sleep_for(20ms);
      return;
    }
    // The default 404 is what sends an automatic entry on to the event stream: it first tries a
    // POST to this address and falls back with a GET.
    if (r.target == "/sse") return RawPeer::send(fd, RawPeer::answer(post_status_, "text/plain", ""));
    RawPeer::send(fd, RawPeer::answer(202, "text/plain", ""));
    if (r.id() == 0) return;
    Value result = r.body.find("tools/list") != std::string::npos ? Value{{"tools", {{{"name", "over-stream"}}}}} : Value::object();
    // The lock protects the descriptor of the stream and also keeps two replies from mixing on it,
    // since POSTs may come in on several connections. `on_call_` runs with the lock held, so it
    // must write to the descriptor it is given and not call back into this class.
    std::lock_guard lock(mutex_);
    if (on_call_ && r.body.find("\"tools/call\"") != std::string::npos) return on_call_(stream_fd_);
    RawPeer::send(stream_fd_, "data: " + reply_to(r, result) + "\n\n");
  }

  std::string endpoint_;
  int post_status_;
  std::function<void(int)> on_call_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  int stream_fd_ = -1;
  // Declared last, so it is built after the fields its threads use and destroyed before them, with
  // those threads joined.
  RawPeer peer_;
};

TEST(EventStream, AnAutoEntryFallsBackAndRepliesComeOverTheStream) {
  StreamPeer peer("messages?session=7");
  auto c = connect_mcp_server(address("auto", peer.url(), EntryKind::auto_));
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_EQ((*c)->tools.size(), 1u);
  EXPECT_EQ((*c)->tools[0].name, "over-stream");
  // The endpoint was relative to /sse, so the path becomes /messages and the query is kept.
  EXPECT_EQ(std::get<EventStreamTransport>((*c)->transport).post_url,
            peer.raw().url("/messages?session=7"));
  close_mcp_connection(**c);
}

TEST(EventStream, RefusalsAndEndpointFailures) {
  testing::TestClock clock(9'000'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  {
    // 401 is not retried over the event stream.
    StreamPeer peer("/m", 401);
    auto c = connect_mcp_server(address("tok", peer.url(), EntryKind::auto_));
    ASSERT_FALSE(c.has_value());
    EXPECT_TRUE(c.error().starts_with("The tool 'tok' refused the token. Check the token.")) << c.error();
    for (auto& r : peer.raw().requests()) EXPECT_NE(r.method, "GET");
  }
  {
    // The name is never looked up: the endpoint is compared with the stream's server and refused
    // before anything is sent to it.
    StreamPeer peer("http://elsewhere:1/m");
    auto c = connect_mcp_server(address("far", peer.url(), EntryKind::sse));
    ASSERT_FALSE(c.has_value());
    EXPECT_TRUE(c.error().ends_with("named elsewhere:1.")) << c.error();
  }
  {
    StreamPeer peer("");
    auto c = with_time_passing(clock, [&] { return connect_mcp_server(address("mute", peer.url(), EntryKind::sse)); });
    ASSERT_FALSE(c.has_value());
    EXPECT_TRUE(c.error().ends_with("opened a stream but never named its message endpoint.")) << c.error();
  }
  {
    // The error is expected to show the bare media type, without the parameter after the
    // semicolon.
    RawPeer plain([](int fd, const RawRequest&) { RawPeer::send(fd, RawPeer::answer(200, "text/html; x=1", "")); });
    auto c = connect_mcp_server(address("plain", plain.url(), EntryKind::sse));
    ASSERT_FALSE(c.has_value());
    EXPECT_TRUE(c.error().ends_with("did not open an event stream (it answered text/html).")) << c.error();
  }
}

// Endpoints that a splitter of its own would read as the stream's server but
// curl sends elsewhere, or that curl cannot read: none is used, and neither
// the token nor anything else reaches the other host.
TEST(EventStream, AnEndpointCurlWouldSendElsewhereIsRefusedAndTheOtherHostHearsNothing) {
  testing::Recorder other;  // on 127.0.0.2
  const std::string q = std::to_string(other.port());
  const std::string there = "127.0.0.2:" + q;
  struct Case {
    std::string endpoint;  // {port}: the stream's own port on 127.0.0.1
    // The host the error must name. It is empty for endpoints that curl cannot read, where the
    // kind of the error is checked and its text is not.
    std::optional<std::string> named;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:{port}\\@" + there + "/messages", there},
      {"http://127.0.0.1:{port}\\x:y@" + there + "/messages", there},
      {"HTTP://127.0.0.1:{port}\\\\@" + there + "/messages", there},
      {"http://127.0.0.1:{port}\\@" + there, there},
      {"//" + there + "/messages", there},
      {"http://127.0.0.1:{port}%40" + there + "/messages", std::nullopt},
      {"http://127.0.0.1:{port}@@" + there + "/messages", std::nullopt},
      {"http://[::1]:{port}@" + there + "/messages", std::nullopt},
      {"http://127.0.0.1:{port}@[::ffff:127.0.0.2]:" + q + "/messages", std::nullopt},
      {"http://127.0.0.1:+{port}/messages", std::nullopt},
  };
  for (const auto& c : cases) {
    StreamPeer peer(c.endpoint);
    auto opened = open_sse_transport("far", peer.url(), {{"Authorization", "Bearer secret-token"}});
    ASSERT_FALSE(opened.has_value()) << c.endpoint;
    EXPECT_EQ(opened.error().kind, McpError::Kind::ForeignEndpoint) << c.endpoint;
    if (c.named) {
      EXPECT_EQ(opened.error().text, *c.named) << c.endpoint;
    }
    // Only the GET that opened the stream may have arrived; a POST here would mean that an
    // endpoint had been used.
    for (auto& r : peer.raw().requests()) EXPECT_EQ(r.method, "GET") << c.endpoint;
  }
  EXPECT_EQ(other.connections(), 0);
}

// ------------------------------------------------------------ hostile peers

// A reply to `r` whose result is written out as it stands (no value of it is
// ever made here).
std::string raw_reply(const RawRequest& r, const std::string& result) {
  return "{\"id\":" + std::to_string(r.id()) + ",\"jsonrpc\":\"2.0\",\"result\":" + result + "}";
}

// A plain search in the body's text. Callers put the quotation marks into `what`, so it matches a
// whole JSON string and not part of a longer word.
bool asks(const RawRequest& r, std::string_view what) { return r.body.find(what) != std::string::npos; }

// Sends `unit` over and over until `total` bytes went or the client hung up.
void send_until(int fd, const std::string& unit, std::size_t total) {
  // The sending happens in the loop's condition, so a client that hangs up ends it at once. Whole
  // units are sent, which means the total can be passed by up to one unit less a byte.
  for (std::size_t went = 0; went < total && RawPeer::sent(fd, unit); went += unit.size()) {
  }
}

Value call_params(const char* tool) { return {{"name", tool}, {"arguments", Value::object()}}; }

TEST(HostileHttp, ADeepSchemaFailsThatServerAndAnOverflowingNumberThatCallOnly) {
  TempHome home;
  std::string schema;
  // Gives 70,000 objects inside one another, with the number 1 in the innermost and as many
  // closing braces after it.
  for (int i = 0; i < 70'000; ++i) schema += "{\"a\":";
  schema += "1" + std::string(70'000, '}');
  RawPeer deep([&](int fd, const RawRequest& r) {
    if (!asks(r, "\"tools/list\"")) return good_handler(fd, r);
    RawPeer::send(fd, RawPeer::answer(200, "application/json", raw_reply(r, R"({"tools":[{"name":"t","inputSchema":)" + schema + "}]}")));
  });
  RawPeer calls([](int fd, const RawRequest& r) {
    if (!asks(r, "\"overflow\"")) return good_handler(fd, r);
    RawPeer::send(fd, RawPeer::answer(200, "application/json", raw_reply(r, R"({"content":[],"n":1e400})")));
  });
  Value servers = {{"deep", {{"type", "http"}, {"url", deep.url()}}}, {"calls", {{"type", "http"}, {"url", calls.url()}}}};
  testing::write_servers(home, servers, {"deep", "calls"});

  Registry registry;
  auto tools = start_mcp_servers(registry);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ((*tools)[0].server, "calls");
  EXPECT_FALSE(registry.contains("deep"));
  auto refused = connect_mcp_server(address("deep", deep.url()));
  ASSERT_FALSE(refused.has_value());
  // Four levels are already open when the schema starts at column 70: the reply, its result, the
  // tools array and the tool. The 257th level is therefore the schema's 253rd brace, and at five
  // characters a level it stands at 70 + 252 * 5 = 1330. A change in the text of the reply, even a
  // longer id, moves this column.
  EXPECT_EQ(refused.error(), "Tovrin could not reach the tool 'deep'. Check that it is on. Details: " + url_host_text(deep.url()) +
                                 ", the server answered with something other than JSON: nested deeper than 256 levels at line 1 column 1330.");

  // The column is that of the number's last digit: 33 characters up to the result, 14 for the
  // opening brace and the content, 4 for the name, then five for 1e400, which makes 56.
  EXPECT_EQ(call_tool(registry, "calls", "overflow", Json::object()).error(),
            "Tovrin could not reach the tool 'calls'. Check that it is on. Details: " + url_host_text(calls.url()) +
                ", the server answered with something other than JSON: number overflow parsing '1e400' at line 1 column 56.");
  // The same connection is still usable: the answer that could not be read cost that one call and
  // nothing after it.
  EXPECT_TRUE(call_tool(registry, "calls", "other", Json::object()).has_value());
}

TEST(HostileHttp, EventStreamsEndAtTheirCapsWithinBoundedMemory) {
  const std::string mib(1u << 20, 'a');
  // Far above both the cap and the memory bound below, so a client that kept everything it was
  // sent would be noticed.
  const std::size_t sent = 512u << 20;
  // With neither a length nor chunks, the body lasts until the connection closes, so nothing in
  // the headers tells the client how much is coming.
  const std::string stream_head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  // A streamable peer whose answer to a call is an event stream of `unit`s.
  auto streamed = [&](std::string first, std::string unit) {
    // Captures by copy, because `first` and `unit` are parameters that are gone by the time the
    // peer calls the handler.
    return [=](int fd, const RawRequest& r) {
      if (!asks(r, "\"tools/call\"")) return good_handler(fd, r);
      RawPeer::send(fd, stream_head + first);
      send_until(fd, unit, sent);
    };
  };
  struct Case {
    const char* what;
    std::function<McpResult<std::unique_ptr<McpConnection>>()> open;
    McpError error;
  };
  // The two peers reach the cap in different ways: here one line grows without a line end, while
  // in the next each line is complete and the blank line that would finish the event never comes.
  RawPeer one_line(streamed("data: ", mib));
  RawPeer many_lines(streamed("", "data: " + mib + "\n"));
  StreamPeer channel("/m", 404, [&](int fd) {
    RawPeer::send(fd, "data: ");
    send_until(fd, mib, sent);
  });
  const std::vector<Case> cases = {
      {"a data line that never ends", [&] { return open_streamable_http("one", one_line.url(), {}); },
       McpError::too_large("an event of the answer")},
      {"an event of many data lines", [&] { return open_streamable_http("many", many_lines.url(), {}); },
       McpError::too_large("an event of the answer")},
      {"one event on the stream", [&] { return open_sse_transport("channel", channel.url(), {}); },
       McpError::too_large("an event of the stream")},
  };
  for (const auto& k : cases) {
    auto c = k.open();
    ASSERT_TRUE(c.has_value()) << k.what << ": " << c.error().text;
    // Started after the connection is open, so what is measured is the growth during the call and
    // not the cost of the set-up.
    testing::PeakGrowth peak;
    auto r = mcp_request(**c, "tools/call", call_params("t"));
    ASSERT_FALSE(r.has_value()) << k.what;
    EXPECT_EQ(r.error(), k.error) << k.what;
    // The cap and what reading up to it costs, not the 512 MiB sent.
    EXPECT_LT(peak.bytes(), 200u << 20) << k.what;
  }

  // Notifications without the reply: each is read and dropped, and the
  // answer's deadline ends the call however much comes.
  testing::TestClock clock(8'000'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  // The clock stands still until the peer has stopped sending. Otherwise the deadline could end
  // the call early, and the memory check would say nothing about the many notifications that came
  // before it.
  std::atomic<bool> all_sent{false};
  RawPeer notices([&](int fd, const RawRequest& r) {
    if (!asks(r, "\"tools/call\"")) return good_handler(fd, r);
    RawPeer::send(fd, stream_head);
    // Each of these is a complete event of a little over 1 MiB, so none reaches the cap alone. If
    // they were collected instead of dropped, their sum would break the memory bound.
    send_until(fd, R"(data: {"jsonrpc":"2.0","method":"notifications/message","params":{"data":")" + mib + "\"}}\n\n", sent);
    all_sent = true;
  });
  auto c = open_streamable_http("notices", notices.url(), {});
  ASSERT_TRUE(c.has_value()) << c.error().text;
  testing::PeakGrowth peak;
  auto call = std::async(std::launch::async, [&] { return mcp_request(**c, "tools/call", call_params("t")); });
  while (call.wait_for(100ms) != std::future_status::ready)
    if (all_sent) clock.now += 61'000;
  EXPECT_EQ(call.get().error(), McpError::too_slow());
  EXPECT_LT(peak.bytes(), 200u << 20);
}

// A message in an event is capped by its data, as it is on a program's line:
// the "data:" framing and line ends do not count, and the line feeds that
// join its data lines do. Both transports, at the cap and one byte past it.
TEST(HostileHttp, AnEventsCapCountsItsDataNotItsFraming) {
  const std::size_t cap = 64u << 20;
  // A reply of exactly `size` bytes, in one data line or in two joined by a
  // line feed after its first comma, each line ended by "\r\n".
  auto event = [](std::uint64_t id, std::size_t size, bool split) {
    const std::string head = "{\"id\":" + std::to_string(id) + ",";
    const std::string tail_start = "\"jsonrpc\":\"2.0\",\"result\":{\"p\":\"";
    // Here `framing` means the JSON around the padding: the head, the line feed that joins the two
    // data lines, the start of the tail and the three closing characters. Padding with the rest
    // makes the joined data exactly `size` bytes. The line feed falls after a comma, where JSON
    // allows white space.
    const std::size_t framing = head.size() + (split ? 1 : 0) + tail_start.size() + 3;
    const std::string tail = tail_start + std::string(size - framing, 'a') + "\"}}";
    return split ? "data: " + head + "\r\ndata: " + tail + "\r\n\r\n" : "data: " + head + tail + "\r\n\r\n";
  };
  struct Case {
    bool stream;  // the event stream, else a streamed answer to the POST
    bool split;
    std::size_t size;
  };
  for (const Case k : {Case{false, false, cap}, Case{false, true, cap}, Case{false, false, cap + 1},
                       Case{false, true, cap + 1}, Case{true, false, cap}, Case{true, true, cap},
                       Case{true, false, cap + 1}, Case{true, true, cap + 1}}) {
    const std::string what = std::string(k.stream ? "stream" : "answer") + (k.split ? ", two lines, " : ", one line, ") +
                             std::to_string(k.size);
    RawPeer answer([&](int fd, const RawRequest& r) {
      if (!asks(r, "\"tools/call\"")) return good_handler(fd, r);
      RawPeer::send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" +
                            event(r.id(), k.size, k.split));
    });
    // The stream peer's callback gets only a descriptor and not the request, so the id its reply
    // must carry is taken from the connection just before the call is made.
    std::uint64_t next_id = 0;  // the call's, once the connection is open
    StreamPeer channel("/m", 404, [&](int fd) { RawPeer::send(fd, event(next_id, k.size, k.split)); });
    auto c = k.stream ? open_sse_transport("s", channel.url(), {}) : open_streamable_http("a", answer.url(), {});
    ASSERT_TRUE(c.has_value()) << what << ": " << c.error().text;
    next_id = (*c)->next_id;
    auto r = mcp_request(**c, "tools/call", call_params("t"));
    // The cap itself is still allowed: 67,108,864 bytes pass and 67,108,865 fail, with one data
    // line or two.
    if (k.size <= cap) {
      ASSERT_TRUE(r.has_value()) << what << ": " << r.error().text;
      EXPECT_TRUE((*r)["p"].is_string()) << what;
    } else {
      ASSERT_FALSE(r.has_value()) << what;
      EXPECT_EQ(r.error(), McpError::too_large(k.stream ? "an event of the stream" : "an event of the answer")) << what;
    }
  }
}

TEST(HostileHttp, AJsonAnswerDrippedByteByByteEndsAtTheReplyWait) {
  testing::TestClock clock(7'000'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  std::atomic<bool> done{false};
  RawPeer drip([&](int fd, const RawRequest& r) {
    if (!asks(r, "\"tools/call\"")) return good_handler(fd, r);
    // The promised million bytes, sent one at a time every 50 ms, would take far longer than the
    // test runs. Blanks are allowed before a JSON value, so nothing sent so far is wrong in
    // itself.
    RawPeer::send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n");
    while (!done && ::send(fd, " ", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(50ms);
  });
  auto c = open_streamable_http("drip", drip.url(), {});
  ASSERT_TRUE(c.has_value()) << c.error().text;
  auto call = std::async(std::launch::async, [&] { return mcp_request(**c, "tools/call", call_params("t")); });
  // Ten seconds of uptime every 100 ms: never a minute without a byte, and
  // past the reply wait within a second.
  for (int i = 0; i < 100 && call.wait_for(100ms) != std::future_status::ready; ++i) clock.now += 10'000;
  // Read before the peer is told to stop, because the closing connection could itself end the call
  // and hide that the deadline had not.
  const bool ended = call.wait_for(0s) == std::future_status::ready;
  done = true;
  // Destroying a future from std::async waits for its thread. Closing the connection is meant to
  // release a call that is still running, so the failed assertion below can return.
  if (!ended) close_mcp_connection(**c);
  ASSERT_TRUE(ended);
  EXPECT_EQ(call.get().error(), McpError::too_slow());
}

// ------------------------------------------------------------ real peers

// A node peer started with a pipe on its standard output; its first line
// names the port.
struct NodePeer {
  pid_t pid = -1;
  int out = -1;
  int port = 0;
  // Reads a byte at a time so that nothing after the line end is taken from the pipe and lost to
  // the next call. It blocks until a line comes; when the peer's output ends it returns what it
  // has, which may be empty.
  std::string read_line() {
    std::string line;
    char ch;
    while (::read(out, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  // Also runs when an assertion leaves the test early, so no node process stays behind.
  ~NodePeer() {
    if (pid > 0) platform::kill_and_reap(pid);
    if (out >= 0) ::close(out);
  }
};

bool peers_installed() { return fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"); }

TEST(RealStreamableHttp, TheSdkServerKeepsItsSessionAndStreamsItsAnswers) {
  SKIP_OR_FAIL_UNLESS_MCP_PEERS(peers_installed());
  auto node = platform::find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
  ASSERT_TRUE(node);
  platform::SpawnOptions o;
  o.out = platform::Stream::pipe;
  o.err = platform::Stream::null;
  auto child = platform::spawn_process(*node, {(peers / "echo-server.mjs").string(), "http"}, o);
  ASSERT_TRUE(child.has_value());
  // Owns the process and the pipe from here on, before the first assertion that could leave the
  // test.
  NodePeer peer{child->pid, child->stdout_fd};
  std::string first = peer.read_line();
  ASSERT_TRUE(first.starts_with("PORT ")) << first;
  peer.port = std::stoi(first.substr(5));
  // The fixture refuses a peer that listens beyond loopback.
  for (auto& row : platform::list_sockets({peer.pid})) {
    if (row.connection.ends_with("(LISTEN)")) {
      ASSERT_TRUE(row.connection.starts_with("127.0.0.1:")) << row.connection;
    }
  }

  std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/mcp";
  auto c = connect_mcp_server(address("echo", url));
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ((*c)->server_name, "echo-peer");
  ASSERT_EQ((*c)->tools.size(), 1u);
  // A hint the server gave and one it left out must stay distinct: the second is an empty optional
  // and not false.
  EXPECT_EQ((*c)->tools[0].read_only_hint, std::optional<bool>(true));
  EXPECT_EQ((*c)->tools[0].destructive_hint, std::nullopt);
  auto r = mcp_request(**c, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "hi there"}}}});
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)["content"][0]["text"], "hi there");
  // Copied out while the connection is open, to compare with the lines the peer prints, the last
  // of which is written for the close itself.
  auto session = std::get<StreamableHttpTransport>((*c)->transport).session_id;
  ASSERT_TRUE(session);
  close_mcp_connection(**c);

  std::vector<std::string> lines;
  // Four POSTs (initialize, its notification, tools/list and tools/call) and one DELETE. Each line
  // holds the method, the session and the protocol version, with "-" for a header that was not
  // sent.
  for (int i = 0; i < 5; ++i) lines.push_back(peer.read_line());
  EXPECT_EQ(lines[0], "POST - -");  // initialize: no session, no protocol header
  for (int i = 1; i < 4; ++i) EXPECT_EQ(lines[i], "POST " + *session + " 2025-06-18") << i;
  EXPECT_EQ(lines[4], "DELETE " + *session + " -");
}

// In a network namespace of its own (a user namespace makes it possible
// without privileges), with only its loopback up, the everything server is
// started over streamable HTTP and then over the event stream and reached
// through both. Exit 77: namespaces are not allowed here.
int everything_in_own_namespace(const std::string& node) {
  // A new user namespace can only be entered by a process with a single thread, which is one
  // reason why this runs in a freshly forked child. The fixed ports below cannot clash with
  // anything outside, since the network namespace has its own.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 77;
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq up{};
  std::strcpy(up.ifr_name, "lo");
  if (::ioctl(s, SIOCGIFFLAGS, &up) != 0) return 2;
  up.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (::ioctl(s, SIOCSIFFLAGS, &up) != 0) return 3;
  ::close(s);
  std::string script = (peers / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js").string();
  auto start = [&](const char* mode, const char* port) -> pid_t {
    // The environment and the redirected output are changed only in the child. If execve fails,
    // the child must leave with _exit, or it would carry on as a second copy of this function.
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("PORT", port, 1);
      char* argv[] = {const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()), const_cast<char*>(mode), nullptr};
      ::execve(node.c_str(), argv, environ);
      ::_exit(127);
    }
    return pid;
  };
  auto connect = [](const McpServerEntry& e) {
    Result<std::unique_ptr<McpConnection>> c = fail("");
    // Node needs a moment before it listens, so connecting is tried up to 100 times with 100 ms
    // between tries. The last error is kept and returned; the empty failure above only gives `c` a
    // value to start from.
    for (int i = 0; i < 100; ++i) {
      c = connect_mcp_server(e);
      if (c) break;
      std::this_thread::sleep_for(100ms);
    }
    return c;
  };
  int code = 0;
  pid_t streamable = start("streamableHttp", "3101");
  {
    // The connection lives in this inner block, so it is destroyed while the server is still
    // running and not after the kill.
    auto c = connect(address("everything", "http://127.0.0.1:3101/mcp"));
    if (!c) {
      std::fprintf(stderr, "streamable: %s\n", c.error().c_str());
      code = 10;
    } else {
      auto& t = std::get<StreamableHttpTransport>((*c)->transport);
      auto r = mcp_request(**c, "tools/call", {{"name", "echo"}, {"arguments", {{"message", "ns"}}}});
      if (!t.session_id || (*c)->tools.size() < 3) code = 11;
      else if (!r || r->dump().find("ns") == std::string::npos) code = 12;
    }
  }
  ::kill(streamable, SIGKILL);
  ::waitpid(streamable, nullptr, 0);
  // Checked after the server has been killed and reaped, so a failed first half leaves no process
  // behind. Codes 10 to 12 come from this half and 20 to 22 from the next, which tells from the
  // exit status which step failed.
  if (code) return code;
  pid_t sse = start("sse", "3102");
  {
    // An automatic entry pointed at the event-stream address, so the fallback is tried against a
    // real server as well.
    auto c = connect(address("everything", "http://127.0.0.1:3102/sse", EntryKind::auto_));
    if (!c) {
      std::fprintf(stderr, "auto: %s\n", c.error().c_str());
      code = 20;
    } else {
      auto& t = std::get<EventStreamTransport>((*c)->transport);
      auto r = mcp_request(**c, "tools/call", {{"name", "echo"}, {"arguments", {{"message", "over the stream"}}}});
      if (!t.post_url.starts_with("http://127.0.0.1:3102/message?sessionId=")) code = 21;
      else if (!r || r->dump().find("over the stream") == std::string::npos) code = 22;
    }
  }
  ::kill(sse, SIGKILL);
  ::waitpid(sse, nullptr, 0);
  return code;
}

TEST(RealStreamableHttp, TheEverythingServerInANamespaceOfItsOwn) {
  SKIP_OR_FAIL_UNLESS_MCP_PEERS(peers_installed());
  auto node = platform::find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
  ASSERT_TRUE(node);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without returning into the test framework, which would otherwise run the
  // remaining tests and report them twice.
  if (pid == 0) ::_exit(everything_in_own_namespace(node->string()));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit code to read, so that case fails here before the code is
  // looked at.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace http_tests
}  // namespace tovrin::mcp
