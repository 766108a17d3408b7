// Benchmark of the loopback host: 2,000 get_settings over one kept-alive
// connection against the application, and the same number of requests
// against a minimal server on the same HTTP library answering the same
// bytes, in the same run. Prints p50 and p99 of each and their ratio.
// Not a test: run it by hand (build/tests/bench/host-bench, or `make bench`).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/app_process.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request and its whole answer; false when the connection failed.
bool exchange(int fd, const std::string& request, std::string& buffer) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  buffer.clear();
  char chunk[16384];
  for (;;) {
    auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto at = buffer.find("Content-Length: ");
      std::size_t length = at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 16));
      if (buffer.size() >= head_end + 4 + length) return buffer.starts_with("HTTP/1.1 200");
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

struct Figures {
  double p50_us = 0, p99_us = 0;
  int reconnects = 0;
};

Figures run(int port, const std::string& request, int count) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  std::string buffer;
  Figures f;
  int fd = connect_to(port);
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (!exchange(fd, request, buffer)) {
      ::close(fd);
      fd = connect_to(port);
      ++f.reconnects;
      if (!exchange(fd, request, buffer)) break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (buffer.find("Connection: close") != std::string::npos) {
      ::close(fd);
      fd = connect_to(port);
      ++f.reconnects;
    }
  }
  ::close(fd);
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    f.p50_us = us[us.size() / 2];
    f.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  return f;
}

}  // namespace

int main() {
  constexpr int count = 2000;
  tovrin::testing::TempHome home;
  tovrin::testing::AppProcess::Options options;
  options.home = home.path();
  tovrin::testing::AppProcess app(options);
  std::string host = "127.0.0.1:" + std::to_string(app.port());
  std::string settings = app.invoke("get_settings").body.dump();

  // The minimal server with TCP_NODELAY and long-kept connections, so the
  // comparison measures the host's own work, not the library's defaults.
  httplib::Server minimal;
  minimal.set_tcp_nodelay(true);
  minimal.set_keep_alive_max_count(100000);
  minimal.Post("/__shell/invoke/get_settings", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(settings, "application/json");
  });
  int minimal_port = minimal.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { minimal.listen_after_bind(); });
  while (!minimal.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto request = [](const std::string& h, const std::string& auth) {
    return "POST /__shell/invoke/get_settings HTTP/1.1\r\nHost: " + h + "\r\n" + auth +
           "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  };
  std::string app_request = request(host, "Authorization: Bearer " + app.page_key() + "\r\n");
  std::string minimal_request = request("127.0.0.1:" + std::to_string(minimal_port), "");
  run(app.port(), app_request, 200);  // warm both up
  run(minimal_port, minimal_request, 200);
  Figures a = run(app.port(), app_request, count);
  Figures m = run(minimal_port, minimal_request, count);
  minimal.stop();
  listener.join();

  // The library's defaults, for reference: Nagle on, five requests per connection.
  httplib::Server defaults;
  defaults.Post("/__shell/invoke/get_settings", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(settings, "application/json");
  });
  int defaults_port = defaults.bind_to_any_port("127.0.0.1");
  std::thread defaults_listener([&] { defaults.listen_after_bind(); });
  while (!defaults.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Figures d = run(defaults_port, request("127.0.0.1:" + std::to_string(defaults_port), ""), count);
  defaults.stop();
  defaults_listener.join();

  std::printf("%d get_settings over one connection\n", count);
  std::printf("  loopback host    p50 %8.1f us  p99 %8.1f us  reconnects %d\n", a.p50_us, a.p99_us, a.reconnects);
  std::printf("  minimal server   p50 %8.1f us  p99 %8.1f us  reconnects %d\n", m.p50_us, m.p99_us, m.reconnects);
  std::printf("  library defaults p50 %8.1f us  p99 %8.1f us  reconnects %d\n", d.p50_us, d.p99_us, d.reconnects);
  std::printf("  ratio host/min   p50 %8.2f     p99 %8.2f   (target: within 1.5)\n", a.p50_us / m.p50_us,
              a.p99_us / m.p99_us);
  return 0;
}
