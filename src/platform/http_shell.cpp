// The loopback host: the page served over HTTP on 127.0.0.1, commands as
// POST requests, events as one server-sent-event stream, and a control
// channel (its own key) that answers native alerts and file dialogs and
// raises menu choices, reopen, close, focus, drops and quit. For tests and
// machines without a display.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "core/assets.h"
#include "core/config.h"
#include "core/json_read.h"
#include "platform/bridge_script.h"
#include "platform/clock.h"
#include "platform/control.h"
#include "platform/file_dialog.h"
#include "platform/shell.h"

namespace tovrin::platform {
namespace {

constexpr std::string_view bridge_path = "/__host/bridge.js";

int signal_pipe[2] = {-1, -1};

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

// One item of the main loop's queue; `cancel` answers it when the loop ends
// before it runs.
struct MainItem {
  std::function<void()> run;
  std::function<void()> cancel;
};

struct Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> messages;
  bool closed = false;
};

// A command's answer for the connection that waits for it: given once (a
// later answer is dropped) and written out as text where it is given, so it
// crosses threads as text rather than as a copy of the value.
class CallAnswer {
 public:
  void give(bool ok, const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    {
      std::lock_guard lock(mutex_);
      if (given_) return;
      given_ = true;
      ok_ = ok;
      text_ = std::move(text);
      ready_.store(true, std::memory_order_release);
    }
    cv_.notify_one();
  }

  // Watches for the answer for a short while without sleeping: a command on
  // the main thread is mostly answered within that, and the connection is
  // then spared going to sleep and being woken.
  bool watch(std::chrono::microseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned i = 1;; ++i) {
      if (ready_.load(std::memory_order_acquire)) return true;
      __builtin_ia32_pause();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
  }

  // True once the answer is there; waits at most `limit` for it.
  bool wait_for(std::chrono::milliseconds limit) {
    if (ready_.load(std::memory_order_acquire)) return true;
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return given_; });
  }

  // The answer once it is there: success, and the value's text.
  std::pair<bool, std::string> take() {
    std::lock_guard lock(mutex_);
    return {ok_, std::move(text_)};
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> ready_{false};
  bool given_ = false;
  bool ok_ = false;
  std::string text_;
};

// Limits of the loopback host. Every connection gets a thread of its own,
// so no number of slow or idle clients can hold up another; the deadlines
// and per-client limits bound what one client can hold.
struct HostLimits {
  std::chrono::milliseconds headers{5'000};   // from a request's first byte to its last header
  std::chrono::milliseconds body{60'000};     // for the whole body
  std::size_t body_bytes = 64u << 20;         // larger: 413
  std::size_t connections_per_client = 128;   // more: the new one is closed
  std::size_t waiting_per_client = 32;        // still without headers; more: the oldest is closed
  std::size_t event_streams = 16;             // more: 429
};

using SteadyClock = std::chrono::steady_clock;

// One accepted connection as the guard sees it.
struct Connection {
  int fd = -1;
  std::string client;  // the peer's address
  int port = 0;        // the peer's port
  std::string local;   // our own address and port on it
  int local_port = 0;
  SteadyClock::time_point accepted;
  // The reading phase: a request's head, its body, or between requests.
  // Only the connection's own thread changes it, under the server's lock.
  enum class Phase { idle, head, body } phase = Phase::idle;
  bool answered_once = false;
  bool close_after = false;  // a deadline passed or the body is refused: no further request
  bool head_request = false;  // the request being answered is a HEAD: its answer has no body
  SteadyClock::time_point deadline = SteadyClock::time_point::max();
};

// A connection's socket as httplib reads and writes it; every read gives up
// at the deadline of the phase it belongs to. The socket is only waited on
// when it has nothing to give or cannot take more.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(Connection& c, std::mutex& m, const HostLimits& limits, std::chrono::milliseconds write_timeout)
      : c_(c), m_(m), limits_(limits), write_timeout_(write_timeout) {}

  bool is_readable() const override {
    return buffered() || wait(POLLIN, deadline_or(SteadyClock::now() + limits_.headers));
  }
  // Bytes already received and not yet read: the next request may be here.
  bool buffered() const { return begin_ < end_; }
  bool is_writable() const override { return wait(POLLOUT, SteadyClock::now() + write_timeout_); }

  ssize_t read(char* ptr, std::size_t size) override {
    // The phase is this thread's own: it is read without the lock and
    // changed under it, for the guard.
    if (c_.phase == Connection::Phase::idle) {
      std::lock_guard lock(m_);
      c_.phase = Connection::Phase::head;
      c_.deadline = SteadyClock::now() + limits_.headers;
    }
    // The library reads a request's head a byte at a time: a buffer keeps
    // that to one receive for what has arrived.
    if (!buffered()) {
      if (!flush()) return -1;
      ssize_t n = receive(MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        SteadyClock::time_point deadline;
        {
          std::lock_guard lock(m_);
          deadline = c_.deadline;
        }
        if (!wait(POLLIN, deadline)) {
          std::lock_guard lock(m_);
          c_.close_after = true;
          return -1;
        }
        n = receive(0);
      }
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, std::size_t size) override {
    bool starts_answer = c_.phase != Connection::Phase::idle || !c_.answered_once;
    if (starts_answer || c_.deadline != SteadyClock::time_point::max()) {
      std::lock_guard lock(m_);
      // The answer has begun: the next read starts the next request.
      c_.phase = Connection::Phase::idle;
      c_.answered_once = true;
      c_.deadline = SteadyClock::time_point::max();
    }
    // An answer's head whose body follows waits for it, so the two leave
    // in one send.
    if (held_.empty() && starts_answer && body_follows(std::string_view(ptr, size))) {
      held_.assign(ptr, size);
      return static_cast<ssize_t>(size);
    }
    if (held_.empty()) return send_all_or_some(ptr, size);
    ssize_t sent = send_held_with(ptr, size);
    return sent;
  }

  // Sends what is held back; false when the connection failed.
  bool flush() {
    if (held_.empty()) return true;
    return send_held_with(nullptr, 0) == 0;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.client;
    port = c_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local;
    port = c_.local_port;
  }
  ::socket_t socket() const override { return c_.fd; }

  static void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
      auto& a = reinterpret_cast<const sockaddr_in&>(addr);
      ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
      port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
      ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
      port = ntohs(a.sin6_port);
    }
    ip = text;
  }

 private:
  ssize_t receive(int flags) {
    ssize_t n;
    do {
      n = ::recv(c_.fd, buffer_.data(), buffer_.size(), flags);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  // A head that announces a body of some length, in answer to a request
  // other than HEAD: the library writes that body next.
  bool body_follows(std::string_view head) const {
    if (c_.head_request || !head.starts_with("HTTP/1.") || !head.ends_with("\r\n\r\n")) return false;
    constexpr std::string_view field = "\r\nContent-Length: ";
    auto at = head.find(field);
    if (at == std::string_view::npos) return false;
    at += field.size();
    bool digits = false, nonzero = false;
    for (; at < head.size() && head[at] >= '0' && head[at] <= '9'; ++at) {
      digits = true;
      nonzero = nonzero || head[at] != '0';
    }
    return digits && nonzero && head.substr(at).starts_with("\r\n");
  }

  // Waits until the socket takes more or the write deadline passes.
  bool writable() const { return wait(POLLOUT, SteadyClock::now() + write_timeout_); }

  ssize_t send_all_or_some(const char* ptr, std::size_t size) {
    for (;;) {
      ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !writable()) return -1;
    }
  }

  // Sends the held head and then as much of `ptr` as the socket takes in the
  // same call; the part of `ptr` sent, or -1.
  ssize_t send_held_with(const char* ptr, std::size_t size) {
    std::size_t head_sent = 0;
    for (;;) {
      iovec parts[2] = {{held_.data() + head_sent, held_.size() - head_sent}, {const_cast<char*>(ptr), size}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = size ? 2 : 1;
      ssize_t n = ::sendmsg(c_.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !writable()) {
          held_.clear();
          return -1;
        }
        continue;
      }
      std::size_t sent = static_cast<std::size_t>(n);
      if (head_sent + sent >= held_.size()) {
        sent -= held_.size() - head_sent;
        held_.clear();
        return static_cast<ssize_t>(sent);
      }
      head_sent += sent;
    }
  }

  SteadyClock::time_point deadline_or(SteadyClock::time_point fallback) const {
    std::lock_guard lock(m_);
    return c_.phase == Connection::Phase::idle ? fallback : c_.deadline;
  }

  bool wait(short events, SteadyClock::time_point deadline) const {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return false;
      pollfd p{c_.fd, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
      // Woken by the guard (the connection was dropped) or a second passed.
      std::lock_guard lock(m_);
      if (c_.fd < 0) return false;
      deadline = std::min(deadline, c_.deadline == SteadyClock::time_point::max() ? deadline : c_.deadline);
    }
  }

  Connection& c_;
  std::mutex& m_;
  const HostLimits& limits_;
  std::chrono::milliseconds write_timeout_;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
  std::string held_;  // an answer's head waiting for its body
};

// A thread for each connection, joined (by count) when the server stops.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    try {
      std::thread([this, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
      }).detach();
    } catch (...) {
      std::lock_guard lock(mutex_);
      --running_;
    }
  }
  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

// httplib's server with the host's own connection loop: deadlines on every
// read, per-client limits, TCP_NODELAY, and many requests per connection.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(HostLimits limits) : limits_(limits) {
    new_task_queue = [] { return new ThreadPerConnection(); };
    set_payload_max_length(limits_.body_bytes);
    set_keep_alive_max_count(100'000);
  }

  // The request's head has arrived; its body gets its own deadline.
  void head_done(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(req)) {
      c->phase = Connection::Phase::body;
      c->deadline = SteadyClock::now() + limits_.body;
      c->head_request = req.method == "HEAD";
    }
  }

  // Answers 413 before a body over the limit is read, and ends the
  // connection after the answer.
  bool refuse_large_body(const httplib::Request& req, httplib::Response& res) {
    std::string text = req.get_header_value("Content-Length");
    char* end = nullptr;
    errno = 0;
    unsigned long long length = text.empty() ? 0 : std::strtoull(text.c_str(), &end, 10);
    bool too_large = !text.empty() && (errno == ERANGE || (*end == '\0' && length > limits_.body_bytes));
    if (!too_large) return false;
    {
      std::lock_guard lock(mutex_);
      if (auto* c = find(req)) c->close_after = true;
    }
    res.status = 413;
    res.set_header("Connection", "close");
    return true;
  }

  const HostLimits& limits() const { return limits_; }

 private:
  Connection* find(const httplib::Request& req) {
    for (auto& c : connections_)
      if (c->port == req.remote_port && c->client == req.remote_addr) return c.get();
    return nullptr;
  }

  bool closing_after(const Connection& c) {
    std::lock_guard lock(mutex_);
    return c.close_after;
  }

  bool process_and_close_socket(::socket_t sock) override {
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_shared<Connection>();
    c->fd = sock;
    c->accepted = SteadyClock::now();
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
      GuardedStream::address_of(peer, c->client, c->port);
    sockaddr_storage local{};
    len = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) == 0)
      GuardedStream::address_of(local, c->local, c->local_port);
    bool admitted = admit(c);
    bool ok = false;
    if (admitted) {
      GuardedStream stream(*c, mutex_, limits_, std::chrono::seconds(write_timeout_sec_));
      for (std::size_t served = 0; served < keep_alive_max_count_; ++served) {
        // Between requests the connection may sit idle for the keep-alive
        // time; a request's first byte starts its head deadline.
        if (served > 0 && !stream.buffered() && !wait_readable(sock, std::chrono::seconds(keep_alive_timeout_sec_))) break;
        bool closing = served + 1 == keep_alive_max_count_ || svr_sock_ == INVALID_SOCKET;
        bool closed = false;
        ok = process_request(stream, closing, closed, [this](httplib::Request& req) { head_done(req); });
        // A head held for a body the library did not write goes out alone.
        if (!stream.flush()) ok = false;
        if (!ok || closed || closing || closing_after(*c)) break;
      }
    }
    {
      std::lock_guard lock(mutex_);
      std::erase(connections_, c);
      c->fd = -1;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  bool wait_readable(int fd, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
      if (left <= 0 || svr_sock_ == INVALID_SOCKET) return false;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 250)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  // Counts the connection against its client: past the limit of those
  // still waiting for a request head, the oldest such is closed; past the
  // limit of all, the new one is.
  bool admit(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mutex_);
    std::size_t all = 0;
    std::vector<Connection*> waiting;
    for (auto& other : connections_) {
      if (other->client != c->client) continue;
      ++all;
      if (!other->answered_once && other->phase != Connection::Phase::body) waiting.push_back(other.get());
    }
    if (all >= limits_.connections_per_client && waiting.empty()) return false;
    if (waiting.size() >= limits_.waiting_per_client || all >= limits_.connections_per_client) {
      Connection* oldest = *std::min_element(waiting.begin(), waiting.end(),
                                             [](auto* a, auto* b) { return a->accepted < b->accepted; });
      ::shutdown(oldest->fd, SHUT_RDWR);
      oldest->deadline = SteadyClock::time_point::min();
    }
    connections_.push_back(c);
    return true;
  }

  HostLimits limits_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

class HttpShell : public Shell {
 public:
  HttpShell(int port, std::string page_key, std::string control_key)
      : port_(port), page_key_(std::move(page_key)), control_(std::move(control_key)) {}

  void emit(const std::string& event, const Json& payload) override {
    std::string message = "event: " + event + "\ndata: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    std::lock_guard lock(subs_mutex_);
    for (auto& sub : subs_) {
      std::lock_guard sl(sub->mutex);
      sub->messages.push_back(message);
      sub->cv.notify_one();
    }
  }

  // Work for the main loop; dropped once the loop has ended.
  void post_main(std::function<void()> fn) override { post_main(std::move(fn), nullptr); }

  bool confirm(const Alert& alert) override {
    Json d = {{"kind", "alert"}, {"style", "warning"}, {"title", alert.title}, {"message", alert.message},
              {"buttons", Json::array({alert.confirm_label, "Cancel"})}};
    Json answer = control_.ask(std::move(d));
    return answer.is_string() && answer.get<std::string>() == alert.confirm_label;
  }

  std::optional<std::vector<std::string>> choose_files(const FileDialog& dialog) override {
    Json filters = Json::array();
    for (auto& f : dialog.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    Json d = {{"kind", "file"}, {"multiple", dialog.multiple}, {"directory", dialog.directory},
              {"title", dialog.title}, {"filters", filters}};
    Json answer = control_.ask(std::move(d));
    if (!answer.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (auto& p : answer)
      if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
  }

  Status set_menu_item(const std::string& id, const std::string& label, bool enabled) override {
    return menu_.set_item(id, label, enabled);
  }
  Status set_menu_checked(const std::string& id, bool checked) override { return menu_.set_checked(id, checked); }

  void request_exit(int code) override {
    hooks_.run_event(RunEvent::exit_requested);
    exit(code);
  }

  void show_window() override { visible_ = true; }
  void hide_window() override { visible_ = false; }
  void focus_window() override {}
  bool window_visible() override { return visible_; }

  void exit(int code) override {
    {
      std::lock_guard lock(main_mutex_);
      exit_code_ = code;
      exiting_ = true;
    }
    main_cv_.notify_all();
  }

  int run(Hooks hooks) override {
    hooks_ = std::move(hooks);
    // Termination signals become a quit, so children are cleaned up. The
    // handler only writes to a pipe (whichever thread the signal lands on);
    // a thread of ours reads it.
    if (::pipe2(signal_pipe, O_CLOEXEC) == 0) {
      struct sigaction action {};
      action.sa_handler = [](int) {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
      };
      sigemptyset(&action.sa_mask);
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
      std::thread([this] {
        char byte;
        while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        post_main([this] { request_exit(0); });
      }).detach();
    }

    // The menu bar exists before anything can choose from it.
    auto bar = hooks_.build_menu ? hooks_.build_menu() : Result<MenuBar>(MenuBar{});
    if (!bar) {
      std::fprintf(stderr, "could not build the application: %s\n", bar.error().c_str());
      return 1;
    }
    menu_.install(std::move(*bar));

    routes();
    if (port_ == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
      if (port_ <= 0) return startup_failure("no free port on 127.0.0.1");
    } else if (!server_.bind_to_port("127.0.0.1", port_)) {
      return startup_failure("port " + std::to_string(port_) + " on 127.0.0.1 is in use");
    }
    std::thread listener([this] { server_.listen_after_bind(); });
    std::printf("Tovrin is ready at http://127.0.0.1:%d/#key=%s\n", port_, page_key_.c_str());
    std::fflush(stdout);

    post_main([this] { hooks_.setup(); });
    std::deque<MainItem> left;
    while (true) {
      MainItem item;
      {
        std::unique_lock lock(main_mutex_);
        main_cv_.wait(lock, [&] { return !main_busy_ && (exiting_ || !main_queue_.empty()); });
        if (exiting_) {
          // Nothing more runs on the main thread: what is queued now and
          // whatever arrives later is answered at once.
          main_closed_ = true;
          left.swap(main_queue_);
          break;
        }
        item = std::move(main_queue_.front());
        main_queue_.pop_front();
        main_busy_ = true;
      }
      item.run();
      std::lock_guard lock(main_mutex_);
      main_busy_ = false;
    }
    for (auto& item : left)
      if (item.cancel) item.cancel();
    // Alerts and dialogs still waiting are answered as Cancel, so no task
    // waits on them past the quit.
    control_.close();
    hooks_.run_event(RunEvent::exit);
    {
      std::lock_guard lock(main_mutex_);
      abandon_calls_ = true;
    }
    main_cv_.notify_all();
    // Close the event streams, stop listening and let the answers in flight
    // (the quit's own among them) reach their callers before the process ends.
    {
      std::lock_guard lock(subs_mutex_);
      for (auto& sub : subs_) {
        std::lock_guard sl(sub->mutex);
        sub->closed = true;
        sub->cv.notify_one();
      }
    }
    server_.stop();
    listener.join();
    return exit_code_;
  }

 private:
  int startup_failure(const std::string& why) {
    std::fprintf(stderr, "could not start the loopback host: %s\n", why.c_str());
    return 1;
  }

  // Runs `fn` on the main thread and waits for its value; `closed` when the
  // main loop has ended and `fn` will never run.
  template <class T>
  T on_main_wait(std::function<T()> fn, T closed) {
    std::promise<T> done;
    auto f = done.get_future();
    post_main([&] { done.set_value(fn()); }, [&] { done.set_value(std::move(closed)); });
    return f.get();
  }

  void post_main(std::function<void()> fn, std::function<void()> cancel) {
    post_main(std::move(fn), std::move(cancel), false);
  }

  // Work for the main thread's one-at-a-time order. With `here`, work that
  // would run at once (the loop idle, nothing queued before it) runs on the
  // calling thread while the loop waits, sparing the hand-over to the loop
  // and back; anything else waits its turn in the queue.
  void post_main(std::function<void()> fn, std::function<void()> cancel, bool here) {
    {
      std::unique_lock lock(main_mutex_);
      if (main_closed_) {
        lock.unlock();
        if (cancel) cancel();
        return;
      }
      if (!here || main_busy_ || exiting_ || !main_queue_.empty()) {
        main_queue_.push_back({std::move(fn), std::move(cancel)});
        // Woken after the lock is let go, so the main loop does not wake
        // only to wait for it.
        lock.unlock();
        main_cv_.notify_one();
        return;
      }
      main_busy_ = true;
    }
    // The turn ends however `fn` ends; the loop needs waking only for what
    // came meanwhile.
    auto end_turn = [this] {
      bool waiting;
      {
        std::lock_guard lock(main_mutex_);
        main_busy_ = false;
        waiting = exiting_ || !main_queue_.empty();
      }
      if (waiting) main_cv_.notify_one();
    };
    try {
      fn();
    } catch (...) {
      end_turn();
      throw;
    }
    end_turn();
  }

  void quit() {
    hooks_.run_event(RunEvent::exit_requested);
    exit(0);
  }

  // The bearer header on every request; only the event stream, which a page
  // cannot give headers, also takes the key in its address.
  bool page_authorised(const httplib::Request& req) const {
    std::string key = bearer_token(req);
    if (key.empty() && req.path == "/__shell/events" && req.has_param("key")) key = req.get_param_value("key");
    return same_secret(key, page_key_);
  }

  static std::string too_large_text() {
    return "the request is larger than the " + std::to_string(HostLimits{}.body_bytes >> 20) + " MiB this host accepts";
  }

  static void refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(Json(text).dump(), "application/json");
  }

  void routes() {
    server_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (res.status == 413 && res.body.empty()) {
        refuse(res, 413, too_large_text());
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    }));
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (server_.refuse_large_body(req, res)) {
        refuse(res, 413, too_large_text());
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!loopback_request(req, port_)) {
        refuse(res, 403, "forbidden host or origin");
        return httplib::Server::HandlerResponse::Handled;
      }
      bool shell = req.path.starts_with("/__shell/");
      bool control = req.path.starts_with("/__shell/control/");
      if (control ? !control_.authorised(req) : shell && !page_authorised(req)) {
        refuse(res, 401, "unauthorised");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    server_.Post(R"(/__shell/invoke/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<Json> args;
      std::string name = req.matches[1];
      if (req.get_header_value("Content-Type") != "application/octet-stream") {
        // The body is the arguments object: each argument nests as deep as it may alone.
        auto parsed = req.body.empty() ? json_read::Read<Json>(Json::object()) : json_read::parse_message(req.body, 1);
        if (!parsed) {
          // Well-formed but for bytes that are not UTF-8: refused like any
          // argument the command cannot read.
          if (parsed.error().kind == json_read::Fault::Kind::not_utf8)
            return refuse(res, 422, "invalid args for command `" + name + "`: " + parsed.error().text());
          return refuse(res, 400, "the arguments are not JSON: " + parsed.error().text());
        }
        args = std::move(*parsed);
      }
      auto answer = std::make_shared<CallAnswer>();
      auto respond = [answer](bool ok, const Json& value) { answer->give(ok, value); };
      // The path is decoded once already; the name is taken as it stands.
      platform::Call call{name, std::move(args), respond};
      post_main([this, call = std::move(call)]() mutable { hooks_.invoke(std::move(call)); },
                [respond, name] { respond(false, Json(unexpected_failure_text(name))); }, true);
      answer->watch(std::chrono::microseconds(50));
      // Once the application has quit, a call still running is answered with
      // the failure, so no connection holds up the exit.
      while (!answer->wait_for(std::chrono::milliseconds(50))) {
        std::lock_guard lock(main_mutex_);
        if (abandon_calls_) respond(false, Json(unexpected_failure_text(name)));
      }
      auto [ok, text] = answer->take();
      res.status = ok ? 200 : 422;
      res.set_content(std::move(text), "application/json");
    });

    server_.Get("/__shell/events", [this](const httplib::Request&, httplib::Response& res) {
      auto sub = std::make_shared<Subscriber>();
      {
        std::lock_guard lock(subs_mutex_);
        if (subs_.size() >= server_.limits().event_streams)
          return refuse(res, 429, "too many event streams are open");
        subs_.insert(sub);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [sub](std::size_t, httplib::DataSink& sink) {
            std::unique_lock lock(sub->mutex);
            sub->cv.wait_for(lock, std::chrono::seconds(10), [&] { return sub->closed || !sub->messages.empty(); });
            if (sub->closed) return false;
            std::string out = sub->messages.empty() ? std::string(": keep-alive\n\n") : std::string();
            while (!sub->messages.empty()) {
              out += sub->messages.front();
              sub->messages.pop_front();
            }
            lock.unlock();
            return sink.write(out.data(), out.size());
          },
          [this, sub](bool) {
            std::lock_guard lock(subs_mutex_);
            subs_.erase(sub);
          });
    });

    server_.Post("/__shell/dialog/open", [this](const httplib::Request& req, httplib::Response& res) {
      auto options = json_read::parse_strict(req.body.empty() ? "{}" : req.body);
      FileDialog d = file_dialog_from_page(options ? *options : Json::object());
      auto paths = choose_files(d);
      Json out = paths ? (d.multiple ? Json(*paths) : (paths->empty() ? Json() : Json(paths->front()))) : Json();
      res.set_content(out.dump(), "application/json");
    });

    auto on_main = [this](std::function<void()> fn) {
      return [this, fn](const Json&) -> Result<Json> {
        post_main(fn);
        return nullptr;
      };
    };
    control_.install(
        server_,
        {{"menu",
          // A menu choice as a click makes it: a disabled item sends
          // nothing, a check item's mark flips before the event.
          [this](const Json& body) -> Result<Json> {
            std::string id = body.value("id", std::string());
            return on_main_wait<Result<Json>>([this, id]() -> Result<Json> {
              auto chosen = menu_.choose(id);
              if (!chosen) return fail(chosen.error());
              if (*chosen) hooks_.menu_event(**chosen);
              return Json(chosen->has_value());
            }, fail("the application is quitting"));
          }},
         {"menus", [this](const Json&) -> Result<Json> {
            return on_main_wait<Json>([this] { return to_json(menu_.bar()); }, Json());
          }},
         {"reopen", on_main([this] { hooks_.run_event(RunEvent::reopen); })},
         {"close", on_main([this] { hooks_.window_event(WindowEvent::close_requested); })},
         {"focus", on_main([this] { hooks_.window_event(WindowEvent::focused); })},
         {"blur", on_main([this] { hooks_.window_event(WindowEvent::blurred); })},
         {"quit", on_main([this] { request_exit(0); })},
         {"drop",
          [this](const Json& body) -> Result<Json> {
            emit("tovrin://drag-drop", Json{{"paths", body.value("paths", Json::array())},
                                            {"position", body.value("position", Json{{"x", 0}, {"y", 0}})}});
            return nullptr;
          }},
         {"clock",
          // The manual clock a test started the application on: {"set_ms": N}
          // moves it; the answer is the time it shows and whether every
          // sleeper a move woke has slept again.
          [](const Json& body) -> Result<Json> {
            ManualClock* manual = test_clock();
            if (!manual) return fail("this application runs on the system clock");
            if (body.contains("set_ms")) {
              if (!body["set_ms"].is_number_integer()) return fail("set_ms is a whole number of milliseconds");
              manual->set_ms(body["set_ms"].get<std::int64_t>());
            }
            return Json{{"now_ms", manual->now_ms()}, {"settled", manual->settled()}};
          }},
         {"state", [this](const Json&) -> Result<Json> {
            auto visible = std::make_shared<std::promise<bool>>();
            auto f = visible->get_future();
            post_main([this, visible] { visible->set_value(window_visible()); },
                      [this, visible] { visible->set_value(visible_); });
            return Json{{"visible", f.get()}};
          }}});

    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.path == "/" ? "/index.html" : req.path;
      if (path == bridge_path) {
        res.set_content(std::string(bridge_script()), "text/javascript; charset=utf-8");
        return;
      }
      const assets::Asset* asset = assets::find(path);
      if (!asset) return refuse(res, 404, "not found");
      res.set_header("Cache-Control", "no-store");
      std::string mime = assets::mime_type(path);
      if (path == "/index.html")
        res.set_header("Content-Security-Policy", config::with_connect_src(config::policy_for(path), "'self'"));
      // The stored Brotli bytes go out as they are to a client that takes
      // them; the page (which gets the bridge) and clients that do not take
      // Brotli get the text, decompressed once.
      if (path != "/index.html" && accepts_brotli(req)) {
        res.set_header("Content-Encoding", "br");
        res.set_header("Vary", "Accept-Encoding");
        return send_bytes(res, std::string_view(reinterpret_cast<const char*>(asset->data), asset->size), mime, nullptr);
      }
      auto body = decoded(*asset, path == "/index.html");
      if (!body) return refuse(res, 500, body.error());
      send_bytes(res, **body, mime, *body);
    });
  }

  static bool accepts_brotli(const httplib::Request& req) {
    const std::string header = req.get_header_value("Accept-Encoding");
    std::string_view list = header;
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      auto semi = item.find(';');
      std::string_view name = item.substr(0, semi), params = semi == std::string_view::npos ? "" : item.substr(semi + 1);
      auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
      };
      if (trim(name) != "br") continue;
      params = trim(params);
      if (params.starts_with("q=") && std::strtod(std::string(params.substr(2)).c_str(), nullptr) <= 0) return false;
      return true;
    }
    return false;
  }

  // A body of known length, written as it is (never compressed again);
  // `keep` holds the bytes for as long as the answer needs them.
  static void send_bytes(httplib::Response& res, std::string_view bytes, const std::string& mime,
                         std::shared_ptr<const std::string> keep) {
    res.set_content_provider(bytes.size(), mime,
                             [bytes, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes.data() + offset, length);
                             });
  }

  Result<std::shared_ptr<const std::string>> decoded(const assets::Asset& asset, bool page) {
    std::lock_guard lock(decoded_mutex_);
    auto& slot = decoded_[asset.path];
    if (slot) return slot;
    auto body = assets::decode(asset);
    if (!body) return fail(body.error());
    if (page) {
      // The bridge must exist before theme-boot.js looks for it.
      auto head = body->find("<head>");
      if (head != std::string::npos) body->insert(head + 6, "<script src=\"" + std::string(bridge_path) + "\"></script>");
    }
    slot = std::make_shared<const std::string>(std::move(*body));
    return slot;
  }

  int port_;
  std::string page_key_;
  ControlChannel control_;
  Hooks hooks_;
  GuardedServer server_{HostLimits{}};
  bool visible_ = true;
  MenuState menu_;  // main thread

  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<MainItem> main_queue_;
  bool main_busy_ = false;  // main-thread work is running, on the loop or on a caller
  bool exiting_ = false;
  bool main_closed_ = false;
  bool abandon_calls_ = false;
  int exit_code_ = 0;

  std::mutex subs_mutex_;
  std::set<std::shared_ptr<Subscriber>> subs_;

  std::mutex decoded_mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> decoded_;

};

}  // namespace

Result<std::unique_ptr<Shell>> make_http_shell() {
  std::string key = env_or("TOVRIN_SHELL_KEY", "");
  if (key.empty()) return fail("TOVRIN_SHELL_KEY is not set; the loopback host needs a key");
  std::string port_text = env_or("TOVRIN_HTTP_PORT", "1420");
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  if (*end != '\0' || port < 0 || port > 65535) return fail("TOVRIN_HTTP_PORT is not a port: " + port_text);
  std::string control = env_or("TOVRIN_CONTROL_KEY", "");
  if (!control.empty() && same_secret(control, key)) return fail("TOVRIN_CONTROL_KEY must differ from TOVRIN_SHELL_KEY");
  return std::unique_ptr<Shell>(std::make_unique<HttpShell>(static_cast<int>(port), key, control));
}

}  // namespace tovrin::platform
