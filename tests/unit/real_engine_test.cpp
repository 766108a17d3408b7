// The application against the real llama-server that the build links beside
// it, on a tiny model generated at test time: the start, the key, the stop,
// the idle unload on the test clock, the engine killed mid-reply, and the
// generated model's own promise that a reply streams whole (or, in its
// byte-favouring form, ends in the engine's error event).
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "engine/engine.h"
#include "engine/launch.h"
#include "engine/stream.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/app_process.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace fs = std::filesystem;
using tovrin::Json;
using tovrin::Settings;
using tovrin::testing::AppProcess;
using tovrin::testing::read_file;
using tovrin::testing::write_file;
namespace engine = tovrin::engine;

namespace {

const std::string household_key = "household-real-key-5678";

// The engine the build placed beside the application.
fs::path engine_program() {
  fs::path program = fs::path(TOVRIN_DESKTOP_EXE).parent_path() / "llama-server";
  if (!fs::exists(program))
    ADD_FAILURE() << program << " is missing: scripts/setup.sh builds llama-server when none is on PATH, "
                  << "and the build links it there";
  return program;
}

// The engine reads its thread count from its environment, which the app
// passes on. One thread is plenty for the tiny model, and keeps the engine
// quick while other tests keep every core busy (with all of them, its
// threads wait on each other for seconds a token).
const char* const engine_threads = "1";
std::map<std::string, std::string> engine_env() { return {{"LLAMA_ARG_THREADS", engine_threads}}; }

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tiny model, generated once into this test program's folder: test
// programs running at the same time wait for the first one to write it.
fs::path tiny_model(bool favour_bytes = false) {
  fs::path dir = fs::path(TOVRIN_TEST_BINARY_DIR) / "real-engine";
  fs::create_directories(dir);
  fs::path model = dir / (favour_bytes ? "tiny-bytes.gguf" : "tiny.gguf");
  fs::path script = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "tools" / "tiny_model.py";
  int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(lock, 0);
  ::flock(lock, LOCK_EX);
  std::error_code ec;
  bool fresh = fs::exists(model) && fs::last_write_time(model, ec) >= fs::last_write_time(script, ec);
  if (!fresh) {
    fs::path partial = model.string() + ".partial";
    std::string command = "/usr/bin/python3 '" + script.string() + "' --source '" + TOVRIN_LLAMA_SOURCE + "' " +
                          (favour_bytes ? "--favour-bytes " : "") + "'" + partial.string() + "'";
    EXPECT_EQ(run(command), 0) << command;
    fs::rename(partial, model, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  ::close(lock);
  return model;
}

// A HOME with the tiny model in the models folder and settings that keep the
// engine small, with a known key.
struct RealHome {
  fs::path home;
  explicit RealHome(const fs::path& at, bool favour_bytes = false, std::uint32_t idle_minutes = 30) : home(at) {
    fs::create_directories(models());
    fs::copy_file(tiny_model(favour_bytes), models() / "tiny.gguf");
    Settings s;
    s.api_key = household_key;
    s.context_length = 4096;
    s.parallel_slots = 1;
    s.idle_unload_minutes = idle_minutes;
    write_file(app_data() / "settings.json", tovrin::settings::to_file_text(s));
  }
  fs::path app_data() const { return home / "Library" / "Application Support" / "Tovrin"; }
  fs::path models() const { return app_data() / "models"; }
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "tovrin-real-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool gone(pid_t pid, int wait_ms = 5000) {
  for (int i = 0; i < wait_ms / 20; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool valid_utf8(const std::string& s) {
  try {
    (void)Json(s).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// One streamed chat straight from the engine: the data lines, in order.
std::vector<std::string> stream_chat(int port, const std::string& key) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  Json body = {{"messages", Json::array({{{"role", "user"}, {"content", "Say something."}}})},
               {"stream", true},
               {"max_tokens", 48},
               {"seed", 7}};
  httplib::Request request;
  request.method = "POST";
  request.path = "/v1/chat/completions";
  request.set_header("Authorization", "Bearer " + key);
  request.set_header("Content-Type", "application/json");
  request.body = body.dump();
  std::string buffer;
  std::vector<std::string> data;
  request.content_receiver = [&](const char* bytes, std::size_t n, std::uint64_t, std::uint64_t) {
    buffer.append(bytes, n);
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("data: ")) data.push_back(line.substr(6));
    }
    return true;
  };
  auto result = client.send(request);
  EXPECT_TRUE(result) << httplib::to_string(result.error());
  if (result) {
    EXPECT_EQ(result->status, 200);
  }
  return data;
}

}  // namespace

// ------------------------------------------------------------------ through the loopback host

TEST(RealEngine, StartsWithTheKeyInItsEnvironmentAnswersOnlyWithItAndStopsLeavingNoChild) {
  ASSERT_TRUE(fs::exists(engine_program()));
  TempDir dir;
  RealHome home(dir.path / "home");
  AppProcess app({.home = home.home, .executable = TOVRIN_DESKTOP_EXE, .env = engine_env()});

  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.status, 200) << started.body.dump() << app.stderr_text();
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  int port = started.body.at("port").get<int>();

  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << health->body;
  auto refused = client.Get("/v1/models");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401) << refused->body;
  auto wrong = client.Get("/v1/models", {{"Authorization", "Bearer not-the-key"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  auto models = client.Get("/v1/models", {{"Authorization", "Bearer " + household_key}});
  ASSERT_TRUE(models);
  ASSERT_EQ(models->status, 200) << models->body;
  auto listed = Json::parse(models->body);
  ASSERT_FALSE(listed.at("data").empty()) << models->body;
  EXPECT_NE(listed["data"][0].value("id", "").find("tiny.gguf"), std::string::npos) << models->body;

  // The one child is the engine: the key in its environment, never in its
  // arguments.
  auto children = children_of(app.pid());
  ASSERT_EQ(children.size(), 1u);
  pid_t engine_pid = children[0];
  std::string proc = "/proc/" + std::to_string(engine_pid);
  EXPECT_EQ(fs::canonical(proc + "/exe"), fs::canonical(engine_program()));
  auto argv = nul_separated(read_file(proc + "/cmdline"));
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[2], (home.models() / "tiny.gguf").string());
  for (auto& a : argv) EXPECT_EQ(a.find(household_key), std::string::npos) << a;
  auto env = nul_separated(read_file(proc + "/environ"));
  EXPECT_NE(std::find(env.begin(), env.end(), "LLAMA_API_KEY=" + household_key), env.end());

  auto stopped = app.invoke("engine_stop");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body.dump(), R"({"state":"stopped"})");
  EXPECT_TRUE(gone(engine_pid)) << "the engine is still there, or left unreaped";
  EXPECT_TRUE(children_of(app.pid()).empty());
  EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/health"));
}

// A damaged model file (a download cut short): the engine's own last lines,
// without the key and with the home folder written "~", under the sentence
// for an engine that closed, not one that blames memory (every failed load
// of this engine mentions "free device memory" while it sizes the model).
TEST(RealEngine, ADamagedModelFailsWithTheEnginesLastLinesAndNoBlameOnMemory) {
  ASSERT_TRUE(fs::exists(engine_program()));
  TempDir dir;
  RealHome home(dir.path / "home");
  std::string whole = read_file(home.models() / "tiny.gguf");
  write_file(home.models() / "tiny.gguf", whole.substr(0, 100'000));
  AppProcess app({.home = home.home, .executable = TOVRIN_DESKTOP_EXE, .env = engine_env()});

  auto r = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(r.body.value("state", ""), "failed") << r.body.dump();
  std::string message = r.body.value("message", "");
  EXPECT_TRUE(message.starts_with("The AI closed on its own while starting. Try again.\n\nDetails: llama-server "
                                  "exited during startup (exit code 1). Last lines it wrote:\n"))
      << message;
  EXPECT_NE(message.find("failed to load model"), std::string::npos) << message;
  EXPECT_NE(message.find("~/Library/Application Support/Tovrin/models/tiny.gguf"), std::string::npos) << message;
  EXPECT_EQ(message.find(home.home.string()), std::string::npos) << message;
  EXPECT_EQ(message.find(household_key), std::string::npos) << message;
  EXPECT_TRUE(children_of(app.pid()).empty());
}

// The generated model streams a whole reply from the engine: chunks in order,
// valid UTF-8, ended by [DONE]; its byte-favouring form makes the engine end
// the stream with an error event instead.
TEST(RealEngine, TheTinyModelStreamsWholeRepliesAndItsByteFormEndsInAnError) {
  ASSERT_TRUE(fs::exists(engine_program()));
  for (bool favour_bytes : {false, true}) {
    SCOPED_TRACE(favour_bytes ? "favouring bytes" : "plain");
    TempDir dir;
    RealHome home(dir.path / "home", favour_bytes);
    AppProcess app({.home = home.home, .executable = TOVRIN_DESKTOP_EXE, .env = engine_env()});
    auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
    ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump() << app.stderr_text();

    auto data = stream_chat(started.body.at("port").get<int>(), household_key);
    ASSERT_FALSE(data.empty());
    if (!favour_bytes) {
      EXPECT_EQ(data.back(), "[DONE]");
      std::string reply;
      for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        auto chunk = Json::parse(data[i]);
        ASSERT_FALSE(chunk.contains("error")) << data[i];
        for (auto& choice : chunk.at("choices"))
          if (choice.contains("delta") && choice["delta"].contains("content") && choice["delta"]["content"].is_string())
            reply += choice["delta"]["content"].get<std::string>();
      }
      EXPECT_GE(reply.size(), 10u) << reply;
      EXPECT_TRUE(valid_utf8(reply));
    } else {
      EXPECT_NE(data.back(), "[DONE]");
      auto last = Json::parse(data.back(), nullptr, false);
      ASSERT_FALSE(last.is_discarded()) << data.back();
      EXPECT_TRUE(last.contains("error")) << data.back();
    }
    app.invoke("engine_stop");
  }
}

// ------------------------------------------------------------------ in the process, on the test clock

TEST(RealEngine, AnIdleEngineIsUnloadedAfterTheChosenMinutesOfTestClock) {
  ASSERT_TRUE(fs::exists(engine_program()));
  tovrin::testing::TempHome temp;
  RealHome home(temp.path(), false, 5);
  ::setenv("LLAMA_ARG_THREADS", engine_threads, 1);
  // The start waits on a real process: sleeps really, and moves the test's
  // time by as much; the test moves it further itself.
  tovrin::testing::TestClock clock{10'000'000, tovrin::testing::TestClock::Sleep::real_moves_time};
  tovrin::platform::set_clock(&clock);
  tovrin::platform::NullShell shell;
  engine::Engine owner{shell};

  auto started = owner.start("tiny.gguf", engine_program());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(engine::state_text(*started), std::string("running"));
  auto child = owner.child();
  ASSERT_TRUE(child);
  pid_t pid = static_cast<pid_t>(child->pid);
  // Used once, as every chat turn uses it; the idle time runs from there.
  owner.stamp_use();

  clock.now += 5 * 60'000 - 1000;
  EXPECT_FALSE(owner.idle_unload_check());
  EXPECT_EQ(::kill(pid, 0), 0);

  clock.now += 1000;
  EXPECT_TRUE(owner.idle_unload_check());
  EXPECT_FALSE(owner.child());
  EXPECT_EQ(engine::state_text(owner.status()), std::string("stopped"));
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty());
  ASSERT_FALSE(shell.events().empty());
  EXPECT_EQ(shell.events().back().name, "engine-status");
  EXPECT_EQ(shell.events().back().payload.dump(), R"({"state":"stopped"})");
  tovrin::platform::set_clock(nullptr);
}

// A streamed chat through the app's own reader: the pieces arrive as events
// in order and make the whole reply; the byte-favouring model's error event
// ends the answer with a failure, not a reply cut short.
TEST(RealEngine, AStreamedChatArrivesInOrderAndWholeAndAnErrorEventIsReported) {
  ASSERT_TRUE(fs::exists(engine_program()));
  ::setenv("LLAMA_ARG_THREADS", engine_threads, 1);
  for (bool favour_bytes : {false, true}) {
    SCOPED_TRACE(favour_bytes ? "favouring bytes" : "plain");
    tovrin::testing::TempHome temp;
    RealHome home(temp.path(), favour_bytes);
    tovrin::platform::NullShell shell;
    engine::Engine owner{shell};
    auto started = owner.start("tiny.gguf", engine_program());
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(engine::state_text(*started), std::string("running"));

    Json messages = Json::array({{{"role", "user"}, {"content", "Say something."}}});
    auto job = engine::make_stream_request(owner, shell, messages, std::nullopt, "run-1");
    job.sampling.max_tokens = 48;
    auto reply = engine::stream_chat(job);
    std::string pieces;
    std::size_t count = 0;
    for (auto& e : shell.events()) {
      if (e.name != "chat-token") continue;
      EXPECT_EQ(e.payload.value("run", ""), "run-1");
      pieces += e.payload.at("text").get<std::string>();
      ++count;
    }
    if (!favour_bytes) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_FALSE(reply->cancelled);
      EXPECT_GE(count, 10u);
      EXPECT_EQ(reply->reply, pieces);
      EXPECT_EQ(reply->tokens, count);
      EXPECT_TRUE(valid_utf8(reply->reply));
      ASSERT_TRUE(reply->completion_tokens);
      EXPECT_LE(*reply->completion_tokens, 48u);
    } else {
      ASSERT_FALSE(reply) << reply->reply;
      EXPECT_TRUE(reply.error().starts_with("The AI could not answer. Details: 500 ")) << reply.error();
    }
    owner.stop();
  }
}

namespace {

// A shell that kills the engine as the first piece of a reply arrives.
class KillAtFirstPiece : public tovrin::platform::NullShell {
 public:
  pid_t engine = 0;
  void emit(const std::string& event, const Json& payload) override {
    NullShell::emit(event, payload);
    if (event == "chat-token" && engine > 0) ::kill(std::exchange(engine, 0), SIGKILL);
  }
};

}  // namespace

// The engine killed while a reply streams: the reply fails at once with its
// words, the engine is reaped and marked stopped with why, and the next
// message's start brings it back.
TEST(RealEngine, AnEngineKilledMidReplyIsReapedMarkedStoppedAndAnswersAgainOnceStarted) {
  ASSERT_TRUE(fs::exists(engine_program()));
  ::setenv("LLAMA_ARG_THREADS", engine_threads, 1);
  tovrin::testing::TempHome temp;
  RealHome home(temp.path());
  KillAtFirstPiece shell;
  engine::Engine owner{shell};
  auto started = owner.start("tiny.gguf", engine_program());
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(owner.child());
  const pid_t pid = static_cast<pid_t>(owner.child()->pid);
  shell.engine = pid;

  Json messages = Json::array({{{"role", "user"}, {"content", "Say something."}}});
  auto job = engine::make_stream_request(owner, shell, messages, std::nullopt, "run-1");
  job.sampling.max_tokens = 400;
  const auto asked = std::chrono::steady_clock::now();
  auto cut = engine::stream_chat(job);
  ASSERT_FALSE(cut) << cut->reply;
  EXPECT_TRUE(cut.error().starts_with(engine::stream_lost_text)) << cut.error();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));

  for (int i = 0; i < 250 && std::holds_alternative<engine::status::Running>(owner.status()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(owner.status(), engine::EngineStatus(engine::status::Stopped{
                                std::string(engine::engine_ended_text) +
                                "\n\nDetails: llama-server ended with signal 9 (SIGKILL)."}));
  EXPECT_TRUE(gone(pid)) << "the engine is still there, or left unreaped";
  EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty());

  started = owner.start("tiny.gguf", engine_program());
  ASSERT_TRUE(started) << started.error();
  auto again = engine::make_stream_request(owner, shell, messages, std::nullopt, "run-2");
  again.sampling.max_tokens = 16;
  auto answered = engine::stream_chat(again);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_FALSE(answered->reply.empty());
  owner.stop();
}
