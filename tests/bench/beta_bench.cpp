// Benchmark of the usage report's hot path: BETA_BENCH_COUNT (2,000)
// beta_note_feature calls under Keep, each a whole rewrite and flush of
// beta-activity.json on the main thread, against get_settings on the same
// application over the same kept-alive connection, in turns of 50. Prints
// p50 and p99 of each (target: beta_note_feature p50 under 5 ms).
// Not a test: run it by hand (build/tests/bench/beta-bench, or `make bench`).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/app_process.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double p50_ms = 0, p99_ms = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

}  // namespace

int main() {
  const char* count_env = std::getenv("BETA_BENCH_COUNT");
  const int count = count_env && *count_env ? std::atoi(count_env) : 2000;
  tovrin::testing::TempHome home;
  tovrin::testing::write_file(home.app_data() / "beta-first-run.json",
                              "{\"accepted\": \"2026-12-01\", \"app_version\": \"0.1.8\", \"delivery\": \"manual\", "
                              "\"terms\": 4, \"choice\": \"keep\", \"send_since\": null}\n");
  tovrin::testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});

  httplib::Client client("127.0.0.1", app.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers headers{{"Authorization", "Bearer " + app.page_key()}};
  const char* screens[] = {"chat", "workshop.models", "workshop.network", "household.memory"};
  auto call = [&](const std::string& command, const std::string& body) {
    auto start = Clock::now();
    auto res = client.Post("/__shell/invoke/" + command, headers, body, "application/json");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!res || res->status != 200) {
      std::fprintf(stderr, "%s failed\n", command.c_str());
      std::exit(1);
    }
    return ms;
  };
  for (int i = 0; i < 100; ++i) {  // warm up
    call("get_settings", "{}");
    call("beta_note_feature", "{\"name\": \"chat\"}");
  }
  std::vector<double> note, settings;
  constexpr int round = 50;
  for (int done = 0; done < count; done += round) {
    for (int i = 0; i < round; ++i)
      note.push_back(call("beta_note_feature", std::string("{\"name\": \"") + screens[(done + i) % 4] + "\"}"));
    for (int i = 0; i < round; ++i) settings.push_back(call("get_settings", "{}"));
  }
  Figures n = figures(note), s = figures(settings);
  std::printf("beta_note_feature x%zu: p50 %.3f ms, p99 %.3f ms (target p50 < 5 ms)\n", note.size(), n.p50_ms,
              n.p99_ms);
  std::printf("get_settings      x%zu: p50 %.3f ms, p99 %.3f ms\n", settings.size(), s.p50_ms, s.p99_ms);
  std::printf("ratio p50: %.2f\n", s.p50_ms > 0 ? n.p50_ms / s.p50_ms : 0.0);
  return 0;
}
