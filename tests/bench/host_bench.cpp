// Benchmark of the loopback host: 2,000 get_settings over one kept-alive
// connection against the application, and the same number of requests
// against a minimal server on the same HTTP library answering the same
// bytes, in the same run (the two take turns in rounds of 50). Prints p50
// and p99 of each and their ratio. HOST_BENCH_COUNT sets the number of
// requests, HOST_BENCH_DEFAULTS that against the library's defaults.
// Then the cold start: from starting the process to the answer of its first
// command, the loopback host against a minimal server on the same library
// (minimal_http_server.cpp), HOST_BENCH_STARTS times each, taking turns.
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
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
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

// One server's connection and the times of its requests.
struct Target {
  Target(int port, std::string request) : port(port), request(std::move(request)) {}
  int port = 0;
  std::string request;
  int fd = -1;
  int reconnects = 0;
  std::vector<double> us;
};

// `count` requests on the target's kept connection, each timed; a closed
// connection is opened again and counted.
void run(Target& t, int count, bool keep) {
  std::string buffer;
  if (t.fd < 0) t.fd = connect_to(t.port);
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (!exchange(t.fd, t.request, buffer)) {
      ::close(t.fd);
      t.fd = connect_to(t.port);
      ++t.reconnects;
      if (!exchange(t.fd, t.request, buffer)) break;
    }
    if (keep) t.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (buffer.find("Connection: close") != std::string::npos) {
      ::close(t.fd);
      t.fd = connect_to(t.port);
      ++t.reconnects;
    }
  }
}

Figures figures(Target& t) {
  Figures f;
  f.reconnects = t.reconnects;
  std::sort(t.us.begin(), t.us.end());
  if (!t.us.empty()) {
    f.p50_us = t.us[t.us.size() / 2];
    f.p99_us = t.us[std::min(t.us.size() - 1, t.us.size() * 99 / 100)];
  }
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  return f;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds from starting the minimal server to its first answer.
double minimal_cold_start() {
  auto start = Clock::now();
  tovrin::platform::SpawnOptions spawn;
  spawn.out = tovrin::platform::Stream::pipe;
  auto child = tovrin::platform::spawn_process(TOVRIN_MINIMAL_SERVER, {}, spawn);
  if (!child) return 0;
  std::string line;
  char c;
  while (::read(child->stdout_fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(child->stdout_fd);
  auto at = line.find("127.0.0.1:");
  double ms = 0;
  if (at != std::string::npos) {
    httplib::Client client("127.0.0.1", std::stoi(line.substr(at + 10)));
    if (auto res = client.Post("/__shell/invoke/get_settings", "{}", "application/json"); res && res->status == 200)
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  tovrin::platform::kill_and_reap(child->pid);
  return ms;
}

// Milliseconds from starting the application on the loopback host to the
// answer of its first get_settings; the HOME has been through a first start.
double host_cold_start(const std::filesystem::path& home) {
  auto start = Clock::now();
  tovrin::testing::AppProcess app({.home = home, .executable = {}, .env = {}});
  bool answered = app.invoke("get_settings").status == 200;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return answered ? ms : 0;
}

}  // namespace

int main() {
  const int count = env_int("HOST_BENCH_COUNT", 2000);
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
  Target a(app.port(), app_request);
  Target m(minimal_port, minimal_request);
  run(a, 200, false);  // warm both up
  run(m, 200, false);
  // The two servers take turns in short rounds, so a busy machine weighs on
  // both alike.
  constexpr int round = 50;
  for (int done = 0; done < count; done += round) {
    run(a, round, true);
    run(m, round, true);
  }
  Figures fa = figures(a);
  Figures fm = figures(m);
  minimal.stop();
  listener.join();

  // The library's defaults, for reference: Nagle on, five requests per
  // connection. Each request waits on the delayed acknowledgement, so fewer.
  const int defaults_count = env_int("HOST_BENCH_DEFAULTS", 200);
  httplib::Server defaults;
  defaults.Post("/__shell/invoke/get_settings", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(settings, "application/json");
  });
  int defaults_port = defaults.bind_to_any_port("127.0.0.1");
  std::thread defaults_listener([&] { defaults.listen_after_bind(); });
  while (!defaults.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Target dt(defaults_port, request("127.0.0.1:" + std::to_string(defaults_port), ""));
  run(dt, defaults_count, true);
  Figures d = figures(dt);
  defaults.stop();
  defaults_listener.join();

  std::printf("%d get_settings over one connection\n", count);
  std::printf("  loopback host    p50 %8.1f us  p99 %8.1f us  reconnects %d\n", fa.p50_us, fa.p99_us, fa.reconnects);
  std::printf("  minimal server   p50 %8.1f us  p99 %8.1f us  reconnects %d\n", fm.p50_us, fm.p99_us, fm.reconnects);
  std::printf("  library defaults p50 %8.1f us  p99 %8.1f us  reconnects %d  (%d requests)\n", d.p50_us, d.p99_us,
              d.reconnects, defaults_count);
  std::printf("  ratio host/min   p50 %8.2f     p99 %8.2f   (target: within 1.5)\n", fa.p50_us / fm.p50_us,
              fa.p99_us / fm.p99_us);

  const int starts = env_int("HOST_BENCH_STARTS", 10);
  tovrin::testing::TempHome cold;
  host_cold_start(cold.path());  // the first start writes the HOME's folders and files
  minimal_cold_start();
  std::vector<double> host_ms, minimal_ms;
  for (int i = 0; i < starts; ++i) {
    host_ms.push_back(host_cold_start(cold.path()));
    minimal_ms.push_back(minimal_cold_start());
  }
  double host_start = median_of(host_ms), minimal_start = median_of(minimal_ms);
  std::printf("cold start to the first answer, median of %d\n", starts);
  std::printf("  loopback host    %8.1f ms\n", host_start);
  std::printf("  minimal server   %8.1f ms\n", minimal_start);
  std::printf("  ratio host/min   %8.2f\n", minimal_start > 0 ? host_start / minimal_start : 0);
  return 0;
}
