// The hosts' HTTP server on libmicrohttpd: the library parses requests and
// writes answers on a thread for each connection; a guard thread of ours
// holds each connection to the deadline of the phase it is in and to the
// per-client limits, ending a connection by shutting its socket down.
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <strings.h>
#include <thread>

namespace tovrin::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string address_text(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr && addr->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  else if (addr && addr->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
  return text;
}

MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](auto& h) { return same_name(h.first, name); });
}

std::optional<std::string> HttpRequest::param(std::string_view name) const {
  for (auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

std::string HttpServer::too_large_text(const ServerLimits& limits) {
  return "the request is larger than the " + std::to_string(limits.body_bytes >> 20) + " MiB this host accepts";
}

struct HttpServer::State {
  // One connection as the guard sees it.
  struct Connection {
    int fd = -1;
    std::string client;  // the peer's address
    SteadyClock::time_point accepted;
    // head: the request's head is arriving; body: its body is; answering: the
    // handler runs or the answer is being written; idle: between requests.
    enum class Phase { head, body, answering, idle } phase = Phase::head;
    bool answered_once = false;
    bool cut = false;  // shut down by the guard
    SteadyClock::time_point deadline = SteadyClock::time_point::max();
    SteadyClock::time_point stalled_since = SteadyClock::time_point::max();  // an answer the socket does not take
  };

  // One request from its head to its end.
  struct Exchange {
    HttpRequest request;
    bool too_large = false;
  };

  // An endless answer's state: the text given by `next` and not yet sent.
  struct Chunks {
    std::function<std::optional<std::string>()> next;
    std::function<void()> done;
    std::string pending;
    std::size_t at = 0;
  };

  ServerLimits limits;
  std::string keep_alive_hint;  // "timeout=S"
  Handler handler;
  MHD_Daemon* daemon = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  std::list<Connection> connections;
  bool stopping = false;
  std::thread guard;

  static Connection* of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  void set_phase(MHD_Connection* c, Connection::Phase phase, SteadyClock::time_point deadline) {
    std::lock_guard lock(mutex);
    if (Connection* conn = of(c)) {
      conn->phase = phase;
      conn->deadline = deadline;
      conn->stalled_since = SteadyClock::time_point::max();
      if (phase == Connection::Phase::answering) conn->answered_once = true;
    }
  }

  // Counts a new connection against its client: past the limit of those
  // still waiting for an answer, the oldest such is closed; past the limit
  // of all, the new one is unless one that waits can make room.
  static void on_connection(void* cls, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode code) {
    auto* s = static_cast<State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      std::lock_guard lock(s->mutex);
      s->connections.remove_if([&](const Connection& conn) { return &conn == *context; });
      *context = nullptr;
      return;
    }
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!fd) return;
    int on = 1;
    ::setsockopt(fd->connect_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection conn;
    conn.fd = fd->connect_fd;
    conn.client = address_text(peer ? peer->client_addr : nullptr);
    conn.accepted = SteadyClock::now();
    conn.deadline = conn.accepted + s->limits.head;
    std::lock_guard lock(s->mutex);
    std::size_t all = 0;
    std::vector<Connection*> waiting;
    for (auto& other : s->connections) {
      if (other.client != conn.client || other.cut) continue;
      ++all;
      if (!other.answered_once && other.phase != Connection::Phase::body) waiting.push_back(&other);
    }
    if (all >= s->limits.connections_per_client && waiting.empty()) {
      ::shutdown(conn.fd, SHUT_RDWR);
      return;
    }
    if (waiting.size() >= s->limits.waiting_per_client || all >= s->limits.connections_per_client) {
      Connection* oldest = *std::min_element(waiting.begin(), waiting.end(),
                                             [](auto* a, auto* b) { return a->accepted < b->accepted; });
      ::shutdown(oldest->fd, SHUT_RDWR);
      oldest->cut = true;
    }
    s->connections.push_back(std::move(conn));
    *context = &s->connections.back();
    s->wake.notify_one();
  }

  // A request line has arrived: on a kept connection the next head's
  // deadline starts.
  static void* on_request_line(void* cls, const char*, MHD_Connection* c) {
    auto* s = static_cast<State*>(cls);
    std::lock_guard lock(s->mutex);
    Connection* conn = of(c);
    if (conn && conn->phase == Connection::Phase::idle) {
      conn->phase = Connection::Phase::head;
      conn->deadline = SteadyClock::now() + s->limits.head;
    }
    return nullptr;
  }

  static void on_completed(void* cls, MHD_Connection* c, void** request, MHD_RequestTerminationCode) {
    auto* s = static_cast<State*>(cls);
    delete static_cast<Exchange*>(*request);
    *request = nullptr;
    s->set_phase(c, Connection::Phase::idle, SteadyClock::now() + s->limits.keep_alive);
  }

  static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                               const char* upload, std::size_t* upload_size, void** request) {
    auto* s = static_cast<State*>(cls);
    auto* ex = static_cast<Exchange*>(*request);
    if (!ex) return s->head_arrived(c, url, method, request);
    if (*upload_size) {
      // Past the cap the rest of the body is read and dropped (within the
      // body's deadline), so the client reads the refusal.
      if (!ex->too_large && ex->request.body.size() + *upload_size > s->limits.body_bytes) {
        ex->too_large = true;
        ex->request.body = std::string();
      }
      if (!ex->too_large) ex->request.body.append(upload, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    if (ex->too_large) return s->refuse_large(c);
    s->set_phase(c, Connection::Phase::answering, SteadyClock::time_point::max());
    HttpResponse res;
    s->handler(ex->request, res);
    return s->send(c, res);
  }

  MHD_Result head_arrived(MHD_Connection* c, const char* url, const char* method, void** request) {
    auto ex = std::make_unique<Exchange>();
    HttpRequest& req = ex->request;
    req.method = std::strcmp(method, "HEAD") == 0 ? "GET" : method;
    req.path = url;
    MHD_get_connection_values(c, MHD_HEADER_KIND, collect, &req.headers);
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect, &req.query);
    *request = ex.release();
    set_phase(c, Connection::Phase::body, SteadyClock::now() + limits.body);
    // A body announced over the cap is refused before it is read.
    std::string length = req.header("Content-Length");
    if (!length.empty()) {
      errno = 0;
      unsigned long long n = std::strtoull(length.c_str(), nullptr, 10);
      if (errno == ERANGE || n > limits.body_bytes) return refuse_large(c);
      req.body.reserve(n);
    }
    return MHD_YES;
  }

  // 413 with its text; the connection ends after it.
  MHD_Result refuse_large(MHD_Connection* c) {
    set_phase(c, Connection::Phase::answering, SteadyClock::time_point::max());
    HttpResponse res;
    res.status = 413;
    res.set_content(Json(too_large_text(limits)).dump(), "application/json");
    res.set_header("Connection", "close");
    return send(c, res);
  }

  MHD_Result send(MHD_Connection* c, HttpResponse& res) {
    MHD_Response* out = nullptr;
    if (res.next) {
      auto* chunks = new Chunks{std::move(res.next), std::move(res.done), {}, 0};
      out = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, next_chunk, chunks, end_chunks);
      if (!out) end_chunks(chunks);
    } else if (res.bytes.data()) {
      auto* keep = new std::shared_ptr<const void>(std::move(res.keep));
      out = MHD_create_response_from_buffer_with_free_callback_cls(
          res.bytes.size(), const_cast<char*>(res.bytes.data()),
          [](void* p) { delete static_cast<std::shared_ptr<const void>*>(p); }, keep);
      if (!out) delete keep;
    } else {
      auto* body = new std::string(std::move(res.body));
      out = MHD_create_response_from_buffer_with_free_callback_cls(
          body->size(), body->data(), [](void* p) { delete static_cast<std::string*>(p); }, body);
      if (!out) delete body;
    }
    if (!out) return MHD_NO;
    if (!res.content_type.empty()) MHD_add_response_header(out, "Content-Type", res.content_type.c_str());
    bool closing = false;
    for (auto& [name, value] : res.headers) {
      MHD_add_response_header(out, name.c_str(), value.c_str());
      closing = closing || (same_name(name, "Connection") && value == "close");
    }
    // How long a kept connection may idle, so a client does not send on one
    // just as it is closed.
    if (!closing) MHD_add_response_header(out, "Keep-Alive", keep_alive_hint.c_str());
    MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(res.status), out);
    MHD_destroy_response(out);
    return queued;
  }

  static ssize_t next_chunk(void* cls, std::uint64_t, char* buf, std::size_t max) {
    auto* chunks = static_cast<Chunks*>(cls);
    while (chunks->at >= chunks->pending.size()) {
      auto more = chunks->next();
      if (!more) return MHD_CONTENT_READER_END_OF_STREAM;
      chunks->pending = std::move(*more);
      chunks->at = 0;
    }
    std::size_t n = std::min(max, chunks->pending.size() - chunks->at);
    std::memcpy(buf, chunks->pending.data() + chunks->at, n);
    chunks->at += n;
    return static_cast<ssize_t>(n);
  }

  static void end_chunks(void* cls) {
    auto* chunks = static_cast<Chunks*>(cls);
    if (chunks->done) chunks->done();
    delete chunks;
  }

  // Ends each connection past the deadline of its phase, and each whose
  // answer the client has not taken for the write limit.
  void watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (connections.empty()) {
        wake.wait(lock);
        continue;
      }
      wake.wait_for(lock, std::chrono::milliseconds(100));
      auto now = SteadyClock::now();
      for (auto& conn : connections) {
        if (conn.cut) continue;
        bool late = now >= conn.deadline;
        if (conn.phase == Connection::Phase::answering) {
          pollfd p{conn.fd, POLLOUT, 0};
          bool takes = ::poll(&p, 1, 0) > 0;
          if (takes) conn.stalled_since = SteadyClock::time_point::max();
          else if (conn.stalled_since == SteadyClock::time_point::max()) conn.stalled_since = now;
          late = !takes && now - conn.stalled_since >= limits.write;
        }
        if (!late) continue;
        ::shutdown(conn.fd, SHUT_RDWR);
        conn.cut = true;
      }
    }
  }

  // True once no connection is reading a body or answering.
  bool quiet() {
    std::lock_guard lock(mutex);
    return std::none_of(connections.begin(), connections.end(), [](const Connection& c) {
      return !c.cut && (c.phase == Connection::Phase::body || c.phase == Connection::Phase::answering);
    });
  }
};

HttpServer::HttpServer(ServerLimits limits, Handler handler) : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->keep_alive_hint =
      "timeout=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.keep_alive).count());
  state_->handler = std::move(handler);
}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::start(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  State* s = state_.get();
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
  s->daemon = MHD_start_daemon(flags, static_cast<std::uint16_t>(port), nullptr, nullptr, &State::on_request, s,
                               MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
                               MHD_OPTION_CONNECTION_TIMEOUT, 0u,  // the guard keeps the deadlines
                               MHD_OPTION_NOTIFY_CONNECTION, &State::on_connection, s,
                               MHD_OPTION_URI_LOG_CALLBACK, &State::on_request_line, s,
                               MHD_OPTION_NOTIFY_COMPLETED, &State::on_completed, s, MHD_OPTION_END);
  if (!s->daemon) return fail("could not listen on 127.0.0.1");
  const MHD_DaemonInfo* info = MHD_get_daemon_info(s->daemon, MHD_DAEMON_INFO_BIND_PORT);
  s->guard = std::thread([s] { s->watch(); });
  return info ? static_cast<int>(info->port) : port;
}

void HttpServer::stop() {
  State* s = state_.get();
  if (!s->daemon) return;
  MHD_socket listening = MHD_quiesce_daemon(s->daemon);
  for (int i = 0; i < 40 && !s->quiet(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MHD_stop_daemon(s->daemon);
  s->daemon = nullptr;
  if (listening != MHD_INVALID_SOCKET) ::close(listening);
  {
    std::lock_guard lock(s->mutex);
    s->stopping = true;
  }
  s->wake.notify_all();
  s->guard.join();
}

}  // namespace tovrin::platform
