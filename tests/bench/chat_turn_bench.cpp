// Benchmark, not a test: the time from the household turn's call to its
// request reaching the test engine, with a memory folder of 200 notes and a
// 4,000-character HOUSE.md in a temporary HOME. The test engine stamps its
// first streamed piece with the monotonic clock as it writes it, so each
// figure also holds the engine's own answer start (an upper bound).
//
//   chat-turn-bench [rounds] [notes]   (default 30 rounds, 200 notes; 0 notes
//   and no HOUSE.md give the turn's fixed share)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "chat/chat.h"
#include "engine/engine.h"
#include "fake_engine_client.h"
#include "platform/shell_test_hooks.h"
#include "support/engine_access.h"

namespace fs = std::filesystem;
using tovrin::Json;

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  int notes = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200;
  char pattern[] = "/tmp/tovrin-chat-turn-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("TOVRIN_MEMORY_DIR");

  const std::vector<std::string> words = {"boiler", "garden", "school", "insurance", "recipe", "car", "passport",
                                          "router", "doctor", "heating", "bins", "keys", "dentist", "piano"};
  std::string house = "# Our house\n\n";
  for (int i = 0; house.size() < 4000; ++i)
    house += "- [2026-01-0" + std::to_string(1 + i % 9) + "] The " + words[i % words.size()] + " fact number " +
             std::to_string(i) + " for the household\n";
  if (notes > 0) write(home / "Tovrin" / "HOUSE.md", house.substr(0, 4000));
  for (int n = 0; n < notes; ++n)
    write(home / "Tovrin" / "Memory" / ("note-" + std::to_string(n) + ".md"),
          "- [2026-02-01] The " + words[n % words.size()] + " note " + std::to_string(n) + " says something useful\n");

  const fs::path script = home / "script.json";
  write(script, R"({"chunks": ["ok"], "stamp": true})");
  tovrin::testing::FakeEngineOptions options;
  options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
  auto fake = tovrin::testing::FakeEngine::start(options);
  if (!fake || !(*fake)->wait_healthy()) {
    std::fprintf(stderr, "the test engine did not start\n");
    return 1;
  }
  tovrin::platform::NullShell shell;
  tovrin::engine::Engine owner(shell);
  {
    auto& record = tovrin::engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = tovrin::engine::status::Running{"m.gguf", (*fake)->port()};
  }
  tovrin::chat::ChatApp app{.engine = owner, .shell = shell};
  const Json messages = Json::array({Json{{"role", "user"}, {"content", "Where is the boiler key?"}}});

  std::vector<double> ms;
  for (int r = 0; r < rounds + 1; ++r) {
    const std::int64_t start = now_ns();
    auto reply = tovrin::chat::household_chat_turn(app, {}, messages, std::nullopt);
    if (!reply) {
      std::fprintf(stderr, "turn failed: %s\n", reply.error().c_str());
      return 1;
    }
    auto at = reply->reply.rfind('@');
    if (at == std::string::npos) return 1;
    const std::int64_t reached = std::stoll(reply->reply.substr(at + 1));
    if (r > 0) ms.push_back(static_cast<double>(reached - start) / 1e6);  // the first round warms the caches
  }
  std::sort(ms.begin(), ms.end());
  const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  std::printf("chat call to engine request (%d notes%s), %d rounds:\n", notes,
              notes > 0 ? ", 4,000-character HOUSE.md" : ", no HOUSE.md", rounds);
  std::printf("  mean %.2f ms, median %.2f ms, p90 %.2f ms, max %.2f ms (target under 20 ms)\n", mean,
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
  fs::remove_all(home);
  return 0;
}
