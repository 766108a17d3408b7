// Benchmark, not a test: how long a streamed piece takes from the moment the
// test engine writes it to the moment its "chat-token" event is handed to the
// page's host, over a long scripted answer. The test engine stamps each piece
// with the monotonic clock at its write; the host below reads the stamp when
// the event arrives. A reader that only takes the same stream in (no lines,
// no JSON, no events) gives the transport's own share for comparison.
//
//   stream-relay-bench [pieces] [delay_ms] [rounds]
//   (default 2000 pieces 1 ms apart, 3 rounds; the two readers take turns so
//   a busy machine weighs on both alike)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/http_post.h"
#include "fake_engine_client.h"
#include "platform/shell.h"

namespace {

using tovrin::Json;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The stamp at the end of a piece ("w@123456789"), or -1.
std::int64_t stamp_of(std::string_view text) {
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return -1;
  return std::stoll(std::string(text.substr(at + 1)));
}

// A host that notes, for every "chat-token", how long ago its piece left the
// engine.
class TimingShell : public tovrin::platform::Shell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::int64_t arrived = now_ns();
    if (event != "chat-token") return;
    std::int64_t sent = stamp_of(payload.at("text").get_ref<const std::string&>());
    std::lock_guard lock(mutex);
    if (first_event_ns == 0) first_event_ns = arrived;
    delays_ns.push_back(arrived - sent);
  }
  void post_main(std::function<void()> fn) override { fn(); }
  bool confirm(const tovrin::platform::Alert&) override { return false; }
  std::optional<std::vector<std::string>> choose_files(const tovrin::platform::FileDialog&) override {
    return std::nullopt;
  }
  void show_window() override {}
  void hide_window() override {}
  void focus_window() override {}
  bool window_visible() override { return true; }
  tovrin::Status set_menu_item(const std::string&, const std::string&, bool) override { return {}; }
  tovrin::Status set_menu_checked(const std::string&, bool) override { return {}; }
  void exit(int) override {}
  void request_exit(int) override {}
  int run(tovrin::platform::Hooks) override { return 0; }

  std::mutex mutex;
  std::vector<std::int64_t> delays_ns;
  std::int64_t first_event_ns = 0;
};

struct Figures {
  double mean_us, p50_us, p99_us, max_us;
};

Figures figures(std::vector<std::int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return static_cast<double>(ns[static_cast<std::size_t>(q * (ns.size() - 1))]) / 1000.0; };
  double mean = std::accumulate(ns.begin(), ns.end(), 0.0) / static_cast<double>(ns.size()) / 1000.0;
  return {mean, at(0.5), at(0.99), static_cast<double>(ns.back()) / 1000.0};
}

void print(const char* name, const Figures& f) {
  std::printf("%-34s mean %8.1f us   p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", name, f.mean_us, f.p50_us,
              f.p99_us, f.max_us);
}

}  // namespace

int main(int argc, char** argv) {
  const int pieces = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 1;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  std::string home_template = (std::filesystem::temp_directory_path() / "tovrin-bench-XXXXXX").string();
  if (!::mkdtemp(home_template.data())) return 1;
  std::filesystem::path home = home_template;
  ::setenv("HOME", home.c_str(), 1);

  std::vector<std::string> chunks;
  for (int i = 0; i < pieces; ++i) chunks.push_back("word" + std::to_string(i) + " ");
  auto script = home / "script.json";
  std::ofstream(script) << Json{{"chunks", chunks}, {"stamp", true}, {"chunk_delay_ms", delay_ms}}.dump();

  tovrin::testing::FakeEngineOptions options;
  options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
  // The engine starts as the household's would, with the test engine as its
  // program; it reads the script from its environment.
  ::setenv("TOVRIN_FAKE_SCRIPT", script.c_str(), 1);
  auto models = home / "Library" / "Application Support" / "Tovrin" / "models";
  std::filesystem::create_directories(models);
  std::ofstream(models / "bench.gguf") << "GGUF bench model";
  TimingShell shell;
  tovrin::engine::Engine engine(shell);
  auto started = engine.start("bench.gguf", tovrin::testing::fake_engine_program());
  if (!started || !std::holds_alternative<tovrin::engine::status::Running>(*started)) {
    std::fprintf(stderr, "the test engine did not start: %s\n",
                 started ? tovrin::engine::engine_status_json(*started).c_str() : started.error().c_str());
    return 1;
  }
  Json messages = Json::array({Json{{"role", "user"}, {"content", "Tell me a long story."}}});

  auto chat_target = engine.chat_target();
  if (!chat_target) return 1;
  tovrin::engine::EngineTarget target = *chat_target;
  const std::string body =
      tovrin::engine::chat_request_body(tovrin::engine::RequestKind::streaming, target, messages, {}).dump();
  std::vector<std::int64_t> transport_ns;
  double stream_ms = 0, first_event_ms = 0;
  for (int round = 0; round < rounds; ++round) {
    // The transport alone: the same answer taken in, each stamp read from
    // the raw bytes, no lines, no JSON, no events.
    std::string carry;
    tovrin::engine::PostSink sink;
    sink.on_body = [&](std::string_view bytes) {
      std::int64_t arrived = now_ns();
      carry.append(bytes);
      std::size_t done = 0;
      for (;;) {
        auto at = carry.find('@', done);
        auto end = at == std::string::npos ? std::string::npos : carry.find('"', at);
        if (end == std::string::npos) break;
        transport_ns.push_back(arrived - std::stoll(carry.substr(at + 1, end - at - 1)));
        done = end;
      }
      carry.erase(0, done);
      return true;
    };
    tovrin::engine::PostOptions options;
    options.authorization = tovrin::engine::authorization_header(target);
    tovrin::engine::http_post_json(tovrin::engine::chat_completions_url(target), body, options, sink);

    // The stream as a chat turn reads it.
    shell.first_event_ns = 0;
    std::int64_t began = now_ns();
    auto reply =
        tovrin::engine::stream_chat(tovrin::engine::make_stream_request(engine, shell, messages, std::nullopt, "run-1"));
    std::int64_t ended = now_ns();
    if (!reply) {
      std::fprintf(stderr, "the stream failed: %s\n", reply.error().c_str());
      return 1;
    }
    stream_ms += static_cast<double>(ended - began) / 1e6 / rounds;
    first_event_ms += static_cast<double>(shell.first_event_ns - began) / 1e6 / rounds;
  }

  std::printf("%d rounds of %d pieces, %d ms apart; a stream took %.1f ms; its first event came %.1f ms after the "
              "request\n",
              rounds, pieces, delay_ms, stream_ms, first_event_ms);
  if (shell.delays_ns.size() != static_cast<std::size_t>(pieces * rounds) || transport_ns.empty()) {
    std::fprintf(stderr, "expected %d events, got %zu\n", pieces * rounds, shell.delays_ns.size());
    return 1;
  }
  Figures relay = figures(shell.delays_ns);
  Figures transport = figures(transport_ns);
  print("engine write -> chat-token event", relay);
  print("engine write -> bytes in (transport)", transport);
  std::printf("added by Tovrin's stream reader: %.1f us per piece at the median\n", relay.p50_us - transport.p50_us);

  engine.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
