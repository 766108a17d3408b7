// Benchmark, not a test: the time Tovrin's stream reader adds per token
// against the real llama-server, as a ratio to a client that reads the same
// stream straight from the engine in the same run. The tiny generated model
// answers greedily (temperature 0), so every round streams the same tokens;
// the two readers take turns so a busy machine weighs on both alike.
//
//   real-relay-bench [max_tokens] [rounds]   (default 400 tokens, 5 rounds)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/http_post.h"
#include "engine/stream.h"
#include "platform/shell.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using tovrin::Json;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Notes when each "chat-token" event reaches the page's host.
class TimingShell : public tovrin::platform::Shell {
 public:
  void emit(const std::string& event, const Json&) override {
    if (event != "chat-token") return;
    std::lock_guard lock(mutex);
    arrivals.push_back(now_ns());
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
  std::vector<std::int64_t> arrivals;
};

// One stream's figures: pieces, time from the request to the last piece.
struct Round {
  std::size_t pieces = 0;
  double total_ms = 0;
  double per_piece_us() const { return pieces ? total_ms * 1000.0 / static_cast<double>(pieces) : 0; }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int max_tokens = argc > 1 ? std::atoi(argv[1]) : 400;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  std::string home_template = (fs::temp_directory_path() / "tovrin-bench-XXXXXX").string();
  if (!::mkdtemp(home_template.data())) return 1;
  fs::path home = home_template;
  ::setenv("HOME", home.c_str(), 1);
  fs::path models = home / "Library" / "Application Support" / "Tovrin" / "models";
  fs::create_directories(models);
  std::string make_model = "/usr/bin/python3 '" + std::string(TOVRIN_SOURCE_DIR) + "/tests/tools/tiny_model.py' --source '" +
                           TOVRIN_LLAMA_SOURCE + "' '" + (models / "tiny.gguf").string() + "'";
  if (std::system(make_model.c_str()) != 0) {
    std::fprintf(stderr, "could not make the tiny model: %s\n", make_model.c_str());
    return 1;
  }
  tovrin::Settings s;
  s.temperature = 0;
  s.max_tokens = static_cast<std::uint32_t>(max_tokens);
  s.context_length = 4096;
  s.parallel_slots = 1;
  if (!tovrin::settings::save(s)) return 1;

  // Few threads: on a machine busy with other work, a thread per core spends
  // its time waiting for the slowest one.
  ::setenv("LLAMA_ARG_THREADS", "2", 0);
  TimingShell shell;
  tovrin::engine::Engine engine(shell);
  auto started = engine.start("tiny.gguf", TOVRIN_LLAMA_SERVER);
  if (!started || !std::holds_alternative<tovrin::engine::status::Running>(*started)) {
    std::fprintf(stderr, "llama-server did not start: %s\n",
                 started ? tovrin::engine::engine_status_json(*started).c_str() : started.error().c_str());
    return 1;
  }
  Json messages = Json::array({Json{{"role", "user"}, {"content", "Tell me a long story."}}});
  auto job = tovrin::engine::make_stream_request(engine, shell, messages, std::nullopt, "run-1");
  const std::string body =
      tovrin::engine::chat_request_body(tovrin::engine::RequestKind::streaming, job.target, job.messages, job.sampling)
          .dump();

  std::vector<Round> direct, relayed;
  for (int round = 0; round < rounds; ++round) {
    // Straight from the engine: every "data:" line that carries content, up
    // to "[DONE]" (the engine keeps the connection open after it).
    Round d;
    std::string carry;
    std::int64_t began = now_ns(), last = began;
    tovrin::engine::PostSink sink;
    sink.on_body = [&](std::string_view bytes) {
      carry.append(bytes);
      std::size_t end;
      while ((end = carry.find('\n')) != std::string::npos) {
        if (carry.compare(0, 12, "data: [DONE]") == 0) return false;
        if (carry.compare(0, 6, "data: ") == 0 && carry.find("\"content\":\"", 0) < end) {
          ++d.pieces;
          last = now_ns();
        }
        carry.erase(0, end + 1);
      }
      return true;
    };
    tovrin::engine::PostOptions options;
    options.authorization = tovrin::engine::authorization_header(job.target);
    tovrin::engine::http_post_json(tovrin::engine::chat_completions_url(job.target), body, options, sink);
    d.total_ms = static_cast<double>(last - began) / 1e6;
    direct.push_back(d);

    // The same stream as a chat turn reads it, to its last event.
    shell.arrivals.clear();
    began = now_ns();
    auto reply = tovrin::engine::stream_chat(job);
    if (!reply || shell.arrivals.empty()) {
      std::fprintf(stderr, "the stream failed: %s\n", reply ? "no events" : reply.error().c_str());
      return 1;
    }
    relayed.push_back({shell.arrivals.size(), static_cast<double>(shell.arrivals.back() - began) / 1e6});
  }

  std::vector<double> d_us, r_us;
  for (auto& r : direct) d_us.push_back(r.per_piece_us());
  for (auto& r : relayed) r_us.push_back(r.per_piece_us());
  double d_med = median(d_us), r_med = median(r_us);
  std::printf("%d rounds, %zu pieces straight from llama-server, %zu chat-token events through Tovrin\n", rounds,
              direct.back().pieces, relayed.back().pieces);
  std::printf("per piece (median of rounds): straight %.1f us, through Tovrin %.1f us: ratio %.3f, %.1f us added\n",
              d_med, r_med, d_med > 0 ? r_med / d_med : 0.0, r_med - d_med);

  engine.stop();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
