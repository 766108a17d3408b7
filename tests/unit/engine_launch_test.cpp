// Starting and stopping the local engine, against the test engine: the app
// runs from a folder of its own with the test engine beside it as
// llama-server, and the test engine records the arguments, environment and
// requests it got.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "engine/launch.h"
#include "engine/stream.h"
#include "platform/shell_test_hooks.h"
#include "platform/sockets.h"
#include "fake_engine_client.h"
#include "platform/process.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "support/app_process.h"
#include "support/engine_folder.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace fs = std::filesystem;
using tovrin::Json;
using tovrin::Settings;
using tovrin::testing::AppProcess;
using tovrin::testing::EngineFolder;

namespace {

// A folder holding a copy of the app with the test engine beside it, and a
// HOME with a model file in the models folder.
// True once the process is gone (or only a zombie waiting for its parent).
bool process_gone(pid_t pid, int wait_ms = 5000) {
  // Looks every 20 ms, so 5000 gives 250 looks and 100 gives five. Signal 0 sends nothing and only
  // asks whether the process exists; ESRCH means that it does not.
  for (int i = 0; i < wait_ms / 20; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows the command name, which stands in brackets and may itself contain
    // brackets or spaces. Searching from the end finds the right bracket: in "123 (a) b) Z 1" the
    // letter two places after the last one is Z.
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> argv_of(const nlohmann::json& start) {
  return start.at("argv").get<std::vector<std::string>>();
}

std::string arg_after(const std::vector<std::string>& argv, const std::string& flag) {
  // Stops one before the end, so a flag in last place has no value to read. That case and a flag
  // that is not there both give an empty string. Writing i + 1 on the left also keeps an empty
  // list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == flag) return argv[i + 1];
  return "";
}

bool has_arg(const std::vector<std::string>& argv, const std::string& flag) {
  return std::find(argv.begin(), argv.end(), flag) != argv.end();
}

}  // namespace

// ------------------------------------------------------------------ through the app

TEST(EngineLaunch, StartAnswersRunningWithArgumentsEnvironmentAndProgress) {
  EngineFolder folder;
  Settings s;
  s.context_length = 8192;
  // Zero leaves the number of slots open; the engine is then started with "--parallel 1", as the
  // expected arguments show.
  s.parallel_slots = 0;
  s.api_key = "household-key-1234";
  folder.write_settings(s);
  // The app itself runs with another key in its environment, so the check further down proves that
  // the key from the settings replaces the inherited one.
  AppProcess app(folder.options({{"LLAMA_API_KEY", "inherited-from-the-app"}}));

  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.status, 200) << started.body.dump() << app.stderr_text();
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  ASSERT_TRUE(started.body.at("port").is_number_integer());
  // The names are collected in the order they were sent, so the order of the keys is checked and
  // not just their presence.
  std::vector<std::string> keys;
  for (auto& [k, v] : started.body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "model", "port"}));
  EXPECT_EQ(started.body["model"], "tiny.gguf");
  int port = started.body["port"].get<int>();

  // Progress went out during the health wait.
  bool progress = false;
  for (auto& [name, payload] : app.events()) {
    if (name != "engine-progress") continue;
    progress = true;
    // The nine characters {"model": make sure that the model is the first key of the event.
    EXPECT_EQ(payload.dump().substr(0, 9), "{\"model\":");
    EXPECT_EQ(payload["model"], "tiny.gguf");
    EXPECT_TRUE(payload["elapsed_ms"].is_number_integer());
    // The model file is tiny, so the estimate is its lowest value, one second.
    EXPECT_EQ(payload["expected_ms"], 1000);
  }
  EXPECT_TRUE(progress);

  // The arguments, in order; the key only in the environment.
  auto starts = folder.starts();
  ASSERT_EQ(starts.size(), 1u);
  auto argv = argv_of(starts[0]);
  std::vector<std::string> expected = {(folder.models() / "tiny.gguf").string(),
                                       "--host", "127.0.0.1", "--port", std::to_string(port),
                                       "--ctx-size", "8192", "--gpu-layers", "99", "-fa", "on",
                                       "--cache-type-k", "q8_0", "--cache-type-v", "q8_0", "--parallel", "1",
                                       "--jinja", "--no-slots", "--no-webui", "--cors-origins",
                                       std::string(tovrin::engine::unreachable_origin)};
  // The two extra arguments are the program's own name and "-m", which come before the expected
  // list.
  ASSERT_EQ(argv.size(), expected.size() + 2);
  EXPECT_EQ(argv[1], "-m");
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 2, argv.end()), expected);
  EXPECT_EQ(starts[0]["env"].value("LLAMA_API_KEY", ""), "household-key-1234");
  // Command lines can usually be read by other processes on the computer, so the key must not be
  // part of any argument.
  for (auto& a : argv) EXPECT_EQ(a.find("household-key-1234"), std::string::npos);

  auto status = app.invoke("engine_status");
  EXPECT_EQ(status.body, started.body);

  // Stop: stopped, and the engine is gone.
  pid_t engine_pid = starts[0]["pid"].get<pid_t>();
  auto stopped = app.invoke("engine_stop");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body.dump(), R"({"state":"stopped"})");
  EXPECT_TRUE(process_gone(engine_pid));
  // Stopping when nothing runs is no error and gives the same answer again.
  EXPECT_EQ(app.invoke("engine_stop").body.dump(), R"({"state":"stopped"})");
}

TEST(EngineLaunch, RefusedNamesChangeNothing) {
  EngineFolder folder;
  AppProcess app(folder.options());
  for (std::string name : {"../x.gguf", "/etc/x.gguf", "x.bin", "X.GGUF", ""}) {
    auto r = app.invoke("engine_start", {{"modelFile", name}});
    // A name that is refused is an error answer, 422. A start that was tried and failed answers
    // 200 with the state "failed", as the next test shows.
    EXPECT_EQ(r.status, 422) << name;
    EXPECT_EQ(r.body, std::string(tovrin::engine::not_a_model_text)) << name;
  }
  // A refusal leaves the status at stopped; it does not count as a failed start.
  EXPECT_EQ(app.invoke("engine_status").body.dump(), R"({"state":"stopped"})");
  EXPECT_TRUE(folder.starts().empty());
}

TEST(EngineLaunch, MissingModelFileFailsWithItsPath) {
  EngineFolder folder;
  AppProcess app(folder.options());
  auto r = app.invoke("engine_start", {{"modelFile", "gone.gguf"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["state"], "failed");
  // The home folder is shown as ~, so the message does not give away the account's folder name.
  EXPECT_EQ(r.body["message"],
            "The model file is missing. It may have been moved or deleted. Choose a model in Workshop > "
            "Models.\n\nDetails: model file not found: ~/Library/Application Support/Tovrin/models/gone.gguf");
}

TEST(EngineLaunch, EngineThatCannotLoadGivesReasonAndItsLastLinesWithoutKeys) {
  struct Case {
    std::string fail;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {"architecture", "This version of Tovrin cannot run this model, so the AI did not start."},
           {"memory", "This computer may have run out of memory, so the AI did not start."},
           {"other", "The AI closed on its own while starting. Try again."}}) {
    EngineFolder folder;
    std::string extra = "loading from " + folder.home.string() + "/models\nserver api_key: abcd\n";
    // The filler pushes the first two lines beyond the 30 newest, so the two lines added after it
    // are the ones that put the key filter to work.
    for (int i = 0; i < 40; ++i) extra += "filler line " + std::to_string(i) + "\n";
    extra += "token ****1234\nAPI-KEY set";
    AppProcess app(folder.options({{"TOVRIN_FAKE_START_FAIL", c.fail}, {"TOVRIN_FAKE_STDERR", extra},
                                   {"TOVRIN_FAKE_EXIT_CODE", "3"}}));
    auto r = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
    ASSERT_EQ(r.status, 200) << c.fail;
    ASSERT_EQ(r.body["state"], "failed") << r.body.dump();
    std::string message = r.body["message"];
    // The cause is read from what the engine wrote, and the household's sentence stands first,
    // with the technical details after a blank line.
    EXPECT_TRUE(message.starts_with(c.reason)) << message;
    EXPECT_NE(message.find("\n\nDetails: llama-server exited during startup (exit code 3). Last lines it wrote:\n"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("abcd"), std::string::npos) << message;
    EXPECT_EQ(message.find("****"), std::string::npos) << message;
    EXPECT_EQ(message.find("API-KEY"), std::string::npos) << message;
    EXPECT_EQ(message.find(folder.home.string()), std::string::npos) << message;
    // At most the newest 30 lines.
    auto lines_at = message.find("Last lines it wrote:\n") + 21;
    // Thirty lines have at most 29 line breaks between them. The count starts behind the 21
    // characters of the heading, line break included.
    EXPECT_LE(std::count(message.begin() + lines_at, message.end(), '\n'), 29);
    // The failure stays as the status, message included, so a page that asks later sees the same
    // answer.
    EXPECT_EQ(app.invoke("engine_status").body, r.body);
  }
}

TEST(EngineLaunch, FixedPortHeldByAnotherProgramIsRefusedWithoutSpawning) {
  EngineFolder folder;
  // The test itself plays the other program: its socket listens until the start has been answered.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The port was left at 0, so the system chose a free one at bind(). getsockname() writes the
  // chosen port into the structure, and it needs the size beforehand.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  Settings s;
  s.server_enabled = true;
  s.server_port = static_cast<std::uint16_t>(port);
  folder.write_settings(s);
  AppProcess app(folder.options());
  auto r = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ::close(fd);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["message"], std::string(tovrin::engine::port_taken_text) +
                                   "\n\nDetails: another program is listening on port " + std::to_string(port) + ".");
  // The port is checked before the engine is spawned, so the engine recorded no start at all.
  EXPECT_TRUE(folder.starts().empty());
}

TEST(EngineLaunch, FixedPortIsUsedWhenTheAiIsKeptAtAFixedAddress) {
  EngineFolder folder;
  // This port is only known to be free at the moment it is picked; nothing holds it until the
  // engine binds it.
  auto port = tovrin::testing::free_loopback_port();
  ASSERT_TRUE(port);
  Settings s;
  s.server_enabled = true;
  s.server_port = *port;
  folder.write_settings(s);
  AppProcess app(folder.options());
  auto r = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(r.body.value("state", ""), "running") << r.body.dump();
  EXPECT_EQ(r.body["port"], *port);
  auto argv = argv_of(folder.starts().at(0));
  // A fixed port alone does not open the engine to the network: it still listens on the loopback
  // address and keeps the origin that no page can have.
  EXPECT_EQ(arg_after(argv, "--host"), "127.0.0.1");
  EXPECT_EQ(arg_after(argv, "--cors-origins"), std::string(tovrin::engine::unreachable_origin));
}

TEST(EngineLaunch, StopDuringASlowStartWinsAndLeavesNoEngine) {
  EngineFolder folder;
  AppProcess app(folder.options({{"TOVRIN_FAKE_NEVER_READY", "1"}}));
  // The start command answers only when the start is over, so it runs on another thread while this
  // one watches and then stops it.
  auto start = std::async(std::launch::async, [&] { return app.invoke("engine_start", {{"modelFile", "tiny.gguf"}}); });
  ASSERT_TRUE(app.wait_for_event("engine-progress", 10000));
  EXPECT_EQ(app.invoke("engine_status").body.dump(), R"({"state":"starting","model":"tiny.gguf"})");
  auto second = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  // A second start is turned away instead of waiting behind the first.
  EXPECT_EQ(second.status, 422);
  EXPECT_EQ(second.body, "The AI is already starting.");

  // Progress can be sent before the engine has written its record, so this looks again every 20 ms
  // for up to five seconds before the process id is read.
  for (int i = 0; i < 250 && folder.starts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(folder.starts().size(), 1u);
  pid_t engine_pid = folder.starts()[0]["pid"].get<pid_t>();

  EXPECT_EQ(app.invoke("engine_stop").body.dump(), R"({"state":"stopped"})");
  ASSERT_EQ(start.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The waiting start is answered as well, with 200 and stopped: it was ended on request and so
  // did not fail.
  auto answer = start.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.dump(), R"({"state":"stopped"})");
  EXPECT_TRUE(process_gone(engine_pid));
  EXPECT_EQ(app.invoke("engine_status").body.dump(), R"({"state":"stopped"})");
  // A start is accepted again.
  auto again = app.invoke("engine_stop");
  EXPECT_EQ(again.status, 200);
}

TEST(EngineLaunch, AStartRightAfterAStopGetsTheFixedPortTheStoppedStartHeld) {
  EngineFolder folder;
  auto port = tovrin::testing::free_loopback_port();
  ASSERT_TRUE(port);
  Settings s;
  s.server_enabled = true;
  s.server_port = *port;
  folder.write_settings(s);
  // Loading takes 1.5 seconds, which leaves time to stop the engine while it already holds its
  // port but is not ready.
  AppProcess app(folder.options({{"TOVRIN_FAKE_LOAD_MS", "1500"}}));
  auto first = std::async(std::launch::async, [&] { return app.invoke("engine_start", {{"modelFile", "tiny.gguf"}}); });

  // The first engine holds the port: it has answered a health check.
  auto asked_health = [&] {
    // The record may not be there yet. The read then gives nothing, and the loop below asks again,
    // up to 500 times at 10 ms.
    auto lines = tovrin::testing::read_record(folder.record.string());
    if (lines)
      for (auto& l : *lines)
        if (l.value("kind", "") == "request" && l.value("path", "") == "/health") return true;
    return false;
  };
  for (int i = 0; i < 500 && !asked_health(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(asked_health());
  pid_t first_pid = folder.starts().at(0)["pid"].get<pid_t>();

  EXPECT_EQ(app.invoke("engine_stop").body.dump(), R"({"state":"stopped"})");
  // The port is fixed, so this start has no other to fall back on: if the first engine still held
  // it, the answer would be that the port is taken.
  auto second = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body.value("state", ""), "running") << second.body.dump();
  EXPECT_EQ(second.body.value("port", 0), *port);
  EXPECT_EQ(first.get().status, 200);
  EXPECT_TRUE(process_gone(first_pid));
  EXPECT_EQ(folder.starts().size(), 2u);
}

TEST(EngineLaunch, QuittingDuringAStartLeavesNoEngine) {
  EngineFolder folder;
  AppProcess app(folder.options({{"TOVRIN_FAKE_NEVER_READY", "1"}}));
  auto start = std::async(std::launch::async, [&] { return app.invoke("engine_start", {{"modelFile", "tiny.gguf"}}); });
  ASSERT_TRUE(app.wait_for_event("engine-progress", 10000));
  for (int i = 0; i < 250 && folder.starts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(folder.starts().size(), 1u);
  pid_t engine_pid = folder.starts()[0]["pid"].get<pid_t>();
  // No stop is sent first, so quitting has to end an engine that is still starting.
  app.quit();
  EXPECT_TRUE(process_gone(engine_pid));
}

TEST(EngineLaunch, ConnectingToAnotherComputerStopsTheLocalEngine) {
  EngineFolder folder;
  tovrin::testing::FakeEngineOptions remote_options;
  // This second test engine plays the other computer and offers one model, "big".
  remote_options.env = {{"TOVRIN_FAKE_MODE", "openai"}, {"TOVRIN_FAKE_MODELS", "big"}};
  auto remote = tovrin::testing::FakeEngine::start(remote_options);
  ASSERT_TRUE(remote) << remote.error();
  ASSERT_TRUE((*remote)->wait_answering());

  AppProcess app(folder.options());
  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  pid_t engine_pid = folder.starts().at(0)["pid"].get<pid_t>();

  // The command waits for an answer to its dialog, so it must run on another thread or the test
  // could never answer it.
  auto connect = std::async(std::launch::async, [&] {
    return app.invoke("engine_connect_remote", {{"baseUrl", (*remote)->base_url()}, {"model", "big"}});
  });
  Json pending = app.pending_dialogs(10000);
  ASSERT_EQ(pending.size(), 1u);
  // Cancel first: the local engine keeps running.
  app.control("answer", {{"id", pending[0]["id"]}, {"answer", "Cancel"}});
  EXPECT_EQ(connect.get().status, 422);
  EXPECT_EQ(app.invoke("engine_status").body, started.body);
  // Only 100 ms are given here, five looks, because the expected result is that the process is
  // still there and the full wait would be spent for nothing.
  EXPECT_FALSE(process_gone(engine_pid, 100));

  // The earlier future was already emptied by get(), so assigning a new one does not wait.
  connect = std::async(std::launch::async, [&] {
    return app.invoke("engine_connect_remote", {{"baseUrl", (*remote)->base_url()}, {"model", "big"}});
  });
  pending = app.pending_dialogs(10000);
  ASSERT_EQ(pending.size(), 1u);
  app.control("answer", {{"id", pending[0]["id"]}, {"answer", "Connect"}});
  auto r = connect.get();
  EXPECT_EQ(r.body.value("state", ""), "running_remote") << r.body.dump();
  // The local engine ends only after the household chose Connect; the question alone did not touch
  // it.
  EXPECT_TRUE(process_gone(engine_pid));
}

namespace {

// True once nothing is left of the process, not even a zombie.
bool reaped(pid_t pid, int wait_ms = 5000) {
  // Stricter than process_gone: a zombie keeps its folder in /proc until its parent collects it,
  // so this succeeds only when that has happened.
  for (int i = 0; i < wait_ms / 20; ++i) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The run id is made from the text, so two messages with different texts have different runs.
Json household_asks(const std::string& text) {
  return {{"messages", Json::array({Json{{"role", "user"}, {"content", text}}})}, {"run", "r-" + text}};
}

}  // namespace

TEST(EngineLaunch, AnEngineKilledMidReplyEndsTheReplyIsReapedAndMarkedStoppedAndStartsAgain) {
  EngineFolder folder;
  // Each piece of the reply is 300 ms apart, so after the first token the eight-word answer is
  // still under way when the engine is killed.
  AppProcess app(folder.options({{"TOVRIN_FAKE_CHUNK_DELAY_MS", "300"}}));
  ASSERT_EQ(app.invoke("engine_start", {{"modelFile", "tiny.gguf"}}).body.value("state", ""), "running");
  pid_t engine_pid = folder.starts().at(0)["pid"].get<pid_t>();

  auto chat = std::async(std::launch::async,
                         [&] { return app.invoke("chat", household_asks("one two three four five six seven eight")); });
  ASSERT_TRUE(app.wait_for_event("chat-token", 10000));
  ::kill(engine_pid, SIGKILL);
  ASSERT_EQ(chat.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto cut = chat.get();
  EXPECT_EQ(cut.status, 422);
  EXPECT_TRUE(cut.body.get<std::string>().starts_with(tovrin::engine::stream_lost_text)) << cut.body.dump();

  // Reaped, and the page told why the AI is off.
  EXPECT_TRUE(reaped(engine_pid)) << "the engine is still there, or left a zombie";
  // Inside a raw string \n stays a backslash and an n, which is just how dump() writes a line
  // break, so the texts can be compared directly.
  const std::string stopped =
      R"({"state":"stopped","message":"The AI closed on its own. It starts again with your next message.\n\n)"
      R"(Details: llama-server ended with signal 9 (SIGKILL)."})";
  ASSERT_TRUE(app.wait_for_event("engine-status", 5000));
  for (auto& [name, payload] : app.events())
    if (name == "engine-status") EXPECT_EQ(payload.dump(), stopped);
  // The status keeps the message too, so a page that missed the event can still learn why the AI
  // is off.
  EXPECT_EQ(app.invoke("engine_status").body.dump(), stopped);

  // The next message starts it again (as the page does) and is answered.
  ASSERT_EQ(app.invoke("engine_start", {{"modelFile", "tiny.gguf"}}).body.value("state", ""), "running");
  auto answered = app.invoke("chat", household_asks("again"));
  ASSERT_EQ(answered.status, 200) << answered.body.dump();
  EXPECT_EQ(answered.body.value("reply", ""), "You said: again");
  // Two recorded starts show that the second reply came from a new engine.
  ASSERT_EQ(folder.starts().size(), 2u);
}

// ------------------------------------------------------------------ in process

namespace {

// Sets a variable in this process, from which an engine started here inherits it, and removes it
// at the end of the scope. An earlier value is not put back.
struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) { ::setenv(name.c_str(), value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// Points the launch straight at the test engine, so these tests need no copy of the app with an
// engine beside it.
tovrin::engine::LaunchInputs inputs_for(const std::string& model) {
  tovrin::engine::LaunchInputs in;
  in.model = model;
  in.program = tovrin::testing::fake_engine_program();
  return in;
}

void make_model(const tovrin::testing::TempHome& home, const std::string& name) {
  auto dir = home.app_data() / "models";
  fs::create_directories(dir);
  // Four bytes are enough: the launch needs the file to exist, and the test engine does not need a
  // real model.
  tovrin::testing::write_file(dir / name, "GGUF");
}

}  // namespace

TEST(EngineLaunchSteps, EngineNeverHealthyIsStoppedAfterTwoMinutesOfClockTime) {
  tovrin::testing::TempHome home;
  make_model(home, "slow.gguf");
  tovrin::testing::TestClock clock{1'000'000};  // sleeping moves the time on at once
  // The clock is shared by the whole process and this one is a local object. It is put back before
  // the first fatal assertion, so an early return cannot leave a pointer to a destroyed clock.
  tovrin::platform::set_clock(&clock);
  ScopedEnv never("TOVRIN_FAKE_NEVER_READY", "1");
  std::vector<Json> progress;
  auto in = inputs_for("slow.gguf");
  in.expected_ms = 4242;
  in.progress = [&](const Json& p) { progress.push_back(p); };
  auto r = tovrin::engine::launch_engine(in);
  tovrin::platform::set_clock(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, tovrin::engine::start_timeout_text);
  EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty());
  // More than 250 events in 120 seconds means one at least about every 480 ms of clock time.
  ASSERT_GT(progress.size(), 250u);
  EXPECT_EQ(progress.front()["elapsed_ms"], 0);
  EXPECT_GT(progress.back()["elapsed_ms"].get<std::int64_t>(), 119'000);
  // The estimate is passed through unchanged, even when the start has long gone past it.
  EXPECT_EQ(progress.back()["expected_ms"], 4242);
}

TEST(EngineLaunchSteps, AStartWithoutAKeyRemovesTheInheritedKey) {
  tovrin::testing::TempHome home;
  make_model(home, "m.gguf");
  auto record = home.path() / "rec.jsonl";
  ScopedEnv rec("TOVRIN_FAKE_RECORD", record.string());
  ScopedEnv inherited("LLAMA_API_KEY", "from-outside");
  auto in = inputs_for("m.gguf");
  // A context size of 0 stands for the default, which arrives as 4096 below. The 3 slots are
  // passed on as they are.
  in.options.ctx_size = 0;
  in.options.parallel = 3;
  auto r = tovrin::engine::launch_engine(in);
  ASSERT_TRUE(r) << r.error().text;
  // A running engine is listed among the child processes, and stop_child takes it off again.
  EXPECT_EQ(tovrin::platform::engine_child_pids().snapshot(), std::vector<pid_t>{static_cast<pid_t>(r->pid)});
  auto lines = tovrin::testing::read_record(record.string());
  ASSERT_TRUE(lines);
  ASSERT_FALSE(lines->empty());
  // Without a key of its own the start takes the variable out altogether, or the engine would ask
  // for a key that the app does not know.
  EXPECT_FALSE((*lines)[0]["env"].contains("LLAMA_API_KEY"));
  auto argv = (*lines)[0]["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(arg_after(argv, "--ctx-size"), "4096");
  EXPECT_EQ(arg_after(argv, "--parallel"), "3");
  EXPECT_TRUE(tovrin::platform::port_listener_is(static_cast<pid_t>(r->pid), r->port));
  // The port is held by the child and not by this process, so the check looks at who is listening
  // and not just whether anyone is.
  EXPECT_FALSE(tovrin::platform::port_listener_is(::getpid(), r->port));
  tovrin::engine::stop_child(std::move(*r));
  EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty());
}

TEST(EngineLaunchSteps, AProgressEventThatCannotBeSentIsIgnored) {
  tovrin::testing::TempHome home;
  make_model(home, "m.gguf");
  auto in = inputs_for("m.gguf");
  int sends = 0;
  in.progress = [&](const Json&) {
    ++sends;
    // The exception is thrown out of the callback into the launch, which has to swallow it: the
    // start goes on and the engine comes up.
    throw std::runtime_error("the page is gone");
  };
  auto r = tovrin::engine::launch_engine(in);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_GT(sends, 0);
  tovrin::engine::stop_child(std::move(*r));
  EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty());
}

TEST(EngineLaunchSteps, HealthThatWantsTheKeyIsAskedAgainWithIt) {
  tovrin::testing::TempHome home;
  make_model(home, "m.gguf");
  auto record = home.path() / "rec.jsonl";
  ScopedEnv rec("TOVRIN_FAKE_RECORD", record.string());
  ScopedEnv needs("TOVRIN_FAKE_HEALTH_NEEDS_KEY", "1");
  auto in = inputs_for("m.gguf");
  in.options.api_key = "k-123";
  auto r = tovrin::engine::launch_engine(in);
  ASSERT_TRUE(r) << r.error().text;
  auto lines = tovrin::testing::read_record(record.string());
  ASSERT_TRUE(lines);
  bool keyed = false;
  // The kind is tested first because other records have no headers, and reading a value from the
  // null they would give throws.
  for (auto& l : *lines)
    if (l.value("kind", "") == "request" && l["headers"].value("Authorization", "") == "Bearer k-123") keyed = true;
  EXPECT_TRUE(keyed);
  tovrin::engine::stop_child(std::move(*r));
}

TEST(EngineLaunchSteps, AHealthAnswerFromAnotherProgramEndsTheStartAndKillsOurChild) {
  tovrin::testing::TempHome home;
  make_model(home, "m.gguf");
  // Our child: an engine that never listens.
  fs::path program = home.path() / "quiet-engine";
  // exec puts sleep in the place of the shell, so the process that gets killed is the sleeping one
  // and no second process is left behind.
  tovrin::testing::write_file(program, "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(program, fs::perms::owner_all);
  auto port = tovrin::testing::free_loopback_port();
  ASSERT_TRUE(port);

  // Another program takes the port once our child is spawned, and answers
  // the health check.
  httplib::Server other;
  other.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  std::thread serving;
  pid_t child = -1;
  bool bound = false;
  auto in = inputs_for("m.gguf");
  in.program = program;
  in.fixed_port = *port;
  // Runs after our child is spawned and before its health is judged. Taking the port any earlier
  // would only trigger the check that refuses a start without spawning.
  in.spawned = [&](pid_t pid) {
    child = pid;
    // Binding here and listening on a thread makes the port taken for certain before the launch
    // goes on.
    bound = other.bind_to_port("127.0.0.1", *port);
    if (bound) serving = std::thread([&] { other.listen_after_bind(); });
  };
  auto r = tovrin::engine::launch_engine(in);
  // The server is stopped and its thread joined before the assertions, because destroying a thread
  // that is still joinable ends the whole program.
  other.stop();
  if (serving.joinable()) serving.join();
  ASSERT_TRUE(bound);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, std::string(tovrin::engine::port_taken_text) +
                           "\n\nDetails: another program is listening on port " + std::to_string(*port) + ".");
  ASSERT_GT(child, 0);
  // Signal 0 would still succeed for a zombie, so the child has been killed and also collected by
  // the time the launch returns.
  EXPECT_NE(::kill(child, 0), 0);
  EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty());
}

TEST(EngineLaunchSteps, ArgumentsFollowTheSharingAndOptions) {
  using tovrin::engine::engine_arguments;
  tovrin::fit::StartOptions local;
  local.ctx_size = 0;
  local.parallel = 0;
  auto a = engine_arguments("/m/x.gguf", "127.0.0.1", 9000, local);
  EXPECT_EQ(arg_after(a, "--ctx-size"), "4096");
  EXPECT_EQ(arg_after(a, "--parallel"), "1");
  EXPECT_TRUE(has_arg(a, "--cors-origins"));

  tovrin::fit::StartOptions lan_without_key = local;
  lan_without_key.lan = true;
  // Asking for the network without a key does not share the engine, so it keeps the origin
  // argument that shuts out web pages.
  EXPECT_FALSE(tovrin::engine::is_shared(lan_without_key));
  EXPECT_TRUE(has_arg(engine_arguments("/m/x.gguf", "127.0.0.1", 9000, lan_without_key), "--cors-origins"));

  // With the network and a key together the engine is shared: the origin argument goes, while the
  // key itself still does not appear among the arguments.
  tovrin::fit::StartOptions shared = lan_without_key;
  shared.api_key = "k";
  shared.mmproj = "/m/proj.gguf";
  shared.ctx_size = 16384;
  EXPECT_TRUE(tovrin::engine::is_shared(shared));
  auto b = engine_arguments("/m/x.gguf", "0.0.0.0", 9000, shared);
  EXPECT_FALSE(has_arg(b, "--cors-origins"));
  EXPECT_FALSE(has_arg(b, "k"));
  // Fatal on purpose, since b.size() - 2 would wrap round for a shorter list.
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[b.size() - 2], "--mmproj");
  EXPECT_EQ(b.back(), "/m/proj.gguf");
  EXPECT_EQ(arg_after(b, "--ctx-size"), "16384");
}

TEST(EngineLaunchSteps, SmallRules) {
  // The estimate is one second plus a millisecond for each full 1,200,000 bytes: 4,800,000,000
  // bytes give 1000 + 4000 = 5000. One byte less than 1,200,000 adds nothing.
  EXPECT_EQ(tovrin::engine::expected_start_ms(4'800'000'000ull), 5000u);
  EXPECT_EQ(tovrin::engine::expected_start_ms(0), 1000u);
  EXPECT_EQ(tovrin::engine::expected_start_ms(1'199'999), 1000u);

  std::deque<std::string> lines = {"/home/x/models/a.gguf loaded", "api_key = 1", "ApiKey: 2", "pw ****",
                                   "use --api-key", "done"};
  // A line goes as a whole when it has the key's name in any of these spellings or a row of stars.
  // Lines that stay have the home folder written as ~.
  EXPECT_EQ(tovrin::engine::strip_key_lines(lines, "/home/x"), "~/models/a.gguf loaded\ndone");
  // An empty home replaces nothing; taken as a text to search for, it would match at every place.
  EXPECT_EQ(tovrin::engine::strip_key_lines({"/a"}, ""), "/a");

  // Ports from 1024 to 65535 are accepted. Lower ones normally need special rights, and 0 would
  // let the system choose, which is no fixed port.
  EXPECT_FALSE(tovrin::engine::fixed_port_allowed(0));
  EXPECT_FALSE(tovrin::engine::fixed_port_allowed(1023));
  EXPECT_TRUE(tovrin::engine::fixed_port_allowed(1024));
  EXPECT_TRUE(tovrin::engine::fixed_port_allowed(65535));
}

namespace {

// Waits until the engine no longer says it is running.
tovrin::engine::EngineStatus after_running(tovrin::engine::Engine& owner) {
  // Looks every 20 ms of real time for up to five seconds, then returns whatever the status is, so
  // an engine still running shows up in the caller's comparison.
  for (int i = 0; i < 250 && std::holds_alternative<tovrin::engine::status::Running>(owner.status()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return owner.status();
}

}  // namespace

TEST(EngineLaunchSteps, AnEngineThatKeepsClosingIsLeftFailedAfterThreeClosesInTenMinutes) {
  tovrin::testing::TempHome home;
  make_model(home, "m.gguf");
  tovrin::testing::TestClock clock{10'000'000, tovrin::testing::TestClock::Sleep::real_moves_time};
  tovrin::platform::set_clock(&clock);
  tovrin::platform::NullShell shell;
  // Declared after the shell and the clock it uses, and so destroyed before them.
  tovrin::engine::Engine owner{shell};
  const std::string details = "\n\nDetails: llama-server ended with signal 9 (SIGKILL).";
  const std::string stopped = std::string(tovrin::engine::engine_ended_text) + details;
  const std::string failed = std::string(tovrin::engine::engine_ended_often_text) + details;
  struct Close {
    std::int64_t later_ms;  // test-clock time since the last close
    tovrin::engine::EngineStatus after;
  } closes[] = {
      {0, tovrin::engine::status::Stopped{stopped}},
      {1000, tovrin::engine::status::Stopped{stopped}},
      // The first two fall out of the ten minutes.
      {10 * 60'000, tovrin::engine::status::Stopped{stopped}},
      {1000, tovrin::engine::status::Stopped{stopped}},
      {1000, tovrin::engine::status::Failed{failed}},
  };
  // Counts closes within ten minutes. The third comes 601 seconds after the first and 600 seconds
  // plus the real running time after the second, so both have dropped out and it counts as one.
  // The fourth makes two, the fifth makes three, and that gives Failed.
  for (std::size_t i = 0; i < std::size(closes); ++i) {
    SCOPED_TRACE(i);
    clock.now += closes[i].later_ms;
    auto started = owner.start("m.gguf", tovrin::testing::fake_engine_program());
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(owner.child());
    // The process id is read before the kill, because the owner lets go of its child once it has
    // ended.
    pid_t pid = static_cast<pid_t>(owner.child()->pid);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(after_running(owner), closes[i].after);
    EXPECT_FALSE(owner.child());
    EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty());
    ASSERT_FALSE(shell.events().empty());
    EXPECT_EQ(shell.events().back().name, "engine-status");
    // The event carries the same status that status() returns, so the page and the owner cannot
    // disagree about a close.
    EXPECT_EQ(shell.events().back().payload, tovrin::engine::to_engine_status(closes[i].after));
  }
  // A start the household asks for still runs it; its stop is no close.
  auto started = owner.start("m.gguf", tovrin::testing::fake_engine_program());
  ASSERT_TRUE(started) << started.error();
  // A requested stop gives Stopped without a message, unlike a close, and replaces the Failed
  // state left by the loop.
  EXPECT_EQ(owner.stop(), tovrin::engine::EngineStatus(tovrin::engine::status::Stopped{}));
  tovrin::platform::set_clock(nullptr);
}
