// Benchmark of memory_status, which the page calls every 2 s while the
// memory section or the System view's memory widget is shown: the command
// through the loopback host against procps `ps -Ao pid=,rss=,comm=` over the
// same processes, taking turns. Prints the median and p90 of each and their
// ratio, with the processes as they are and again with 10× as many (idle
// sleepers added). MEMORY_BENCH_COUNT sets the rounds.
// Not a test: run it by hand (build/tests/bench/memory-status-bench).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/app_process.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::size_t process_count() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc"))
    if (e.path().filename().string().find_first_not_of("0123456789") == std::string::npos) ++n;
  return n;
}

void round_of(tovrin::testing::AppProcess& app, int count, const char* label) {
  std::vector<double> ours, peer;
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}};
  for (int i = 0; i < count; ++i) {
    auto t = Clock::now();
    auto reply = app.invoke("memory_status");
    ours.push_back(ms_since(t));
    if (reply.status != 200) {
      std::fprintf(stderr, "memory_status failed: %s\n", reply.body.dump().c_str());
      std::exit(1);
    }
    t = Clock::now();
    auto ps = tovrin::testing::run_program("/usr/bin/ps", {"-Ao", "pid=,rss=,comm="}, env, "");
    peer.push_back(ms_since(t));
    if (ps.status != 0) {
      std::fprintf(stderr, "ps failed: %s\n", ps.err.c_str());
      std::exit(1);
    }
  }
  double a = percentile(ours, 0.5), b = percentile(peer, 0.5);
  std::printf("%-28s %5zu processes  memory_status p50 %6.2f ms p90 %6.2f ms   ps p50 %6.2f ms p90 %6.2f ms   ratio %.2fx\n",
              label, process_count(), a, percentile(ours, 0.9), b, percentile(peer, 0.9), a / b);
}

}  // namespace

int main() {
  int count = 60;
  if (const char* n = std::getenv("MEMORY_BENCH_COUNT")) count = std::max(5, std::atoi(n));
  auto home = tovrin::testing::make_test_folder("memory-bench-");
  tovrin::testing::AppProcess::Options options;
  options.home = home;
  tovrin::testing::AppProcess app(options);
  app.invoke("memory_status");  // the first answer warms the page cache of /proc readers

  round_of(app, count, "as they are");

  // 10x the processes: idle sleepers, reaped at the end.
  std::size_t extra = process_count() * 9;
  std::vector<pid_t> sleepers;
  for (std::size_t i = 0; i < extra; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) sleepers.push_back(pid);
  }
  round_of(app, count, "with 10x the processes");
  for (pid_t pid : sleepers) ::kill(pid, SIGKILL);
  for (pid_t pid : sleepers) ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(home);
  return 0;
}
