// The engine job queue and the page commands around requests: rows in order
// of arrival, "engine-queue" after every join and leave, slots and window
// taken from the engine that runs, and whether a request is in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "fake_engine_client.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/temp_home.h"

namespace tovrin::engine {
namespace {

using testing::TempHome;
using testing::write_file;

std::vector<std::string> runs_of(const Json& queue) {
  std::vector<std::string> out;
  for (const auto& row : queue.at("runs")) out.push_back(row.at("run").get<std::string>());
  return out;
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    add_commands(commands, owner, shell);
    ASSERT_TRUE(engine_queue_snapshot().empty());
  }
  void TearDown() override { EXPECT_TRUE(engine_queue_snapshot().empty()); }

  Json command(const std::string& name) {
    const auto* c = commands.find(name);
    EXPECT_NE(c, nullptr) << name;
    auto answer = c->run(dispatch::Args(name, Json::object()));
    EXPECT_TRUE(answer) << answer.error().text;
    return answer ? *answer : Json();
  }
  std::vector<std::vector<std::string>> queue_events() {
    std::vector<std::vector<std::string>> out;
    for (auto& e : shell.events())
      if (e.name == "engine-queue") out.push_back(runs_of(e.payload));
    return out;
  }
  void save_slots(std::uint32_t slots) {
    Settings s = settings::load();
    s.parallel_slots = slots;
    ASSERT_TRUE(settings::save(s));
  }

  TempHome home;
  platform::NullShell shell;
  Engine owner{shell};
  dispatch::Table commands;
};

TEST_F(Queue, EmptyQueueAndItsSlots) {
  for (auto [saved, slots] : {std::pair{0u, 1u}, std::pair{1u, 1u}, std::pair{4u, 4u}}) {
    save_slots(saved);
    EXPECT_EQ(command("engine_queue").dump(), R"({"runs":[],"slots":)" + std::to_string(slots) + "}");
  }
}

TEST_F(Queue, RowsInOrderOfArrivalOneRowPerRunUntilItsLastJobLeaves) {
  save_slots(2);
  {
    auto a = join_engine_queue(owner, shell, "run-1", std::nullopt, std::nullopt);
    auto b = join_engine_queue(owner, shell, "routine-r1-1700000000000", "home-chef", "r1");
    auto a2 = join_engine_queue(owner, shell, "run-1", "builder", std::nullopt);  // a second job of run-1
    auto c = join_engine_queue(owner, shell, "other-1", std::nullopt, std::nullopt);
    EXPECT_EQ(command("engine_queue").dump(),
              R"({"runs":[{"run":"run-1","staff":null,"routine":null},)"
              R"({"run":"routine-r1-1700000000000","staff":"home-chef","routine":"r1"},)"
              R"({"run":"other-1","staff":null,"routine":null}],"slots":2})");
    EXPECT_LT(a.ticket(), b.ticket());

    // run-1 stays listed while its second job is open, now at that job's
    // place and with its staff member.
    leave_engine_queue(a);
    EXPECT_TRUE(a.left());
    Json after = command("engine_queue");
    EXPECT_EQ(runs_of(after), (std::vector<std::string>{"routine-r1-1700000000000", "run-1", "other-1"}));
    EXPECT_EQ(after["runs"][1]["staff"], "builder");
    leave_engine_queue(a);  // leaving twice only tells the page again
    leave_engine_queue(a2);
    EXPECT_EQ(runs_of(command("engine_queue")), (std::vector<std::string>{"routine-r1-1700000000000", "other-1"}));
  }  // b and c leave as they go out of scope

  using Rows = std::vector<std::string>;
  EXPECT_EQ(queue_events(), (std::vector<Rows>{
                                {"run-1"},
                                {"run-1", "routine-r1-1700000000000"},
                                {"run-1", "routine-r1-1700000000000"},  // sent also when the rows stay
                                {"run-1", "routine-r1-1700000000000", "other-1"},
                                {"routine-r1-1700000000000", "run-1", "other-1"},
                                {"routine-r1-1700000000000", "run-1", "other-1"},
                                {"routine-r1-1700000000000", "other-1"},
                                {"routine-r1-1700000000000"},  // c leaves first: destroyed in reverse order
                                {},
                            }));
}

// Two engine jobs at once against the test engine: each joins, streams and
// leaves, one stopped part-way and one refused by the engine.
TEST_F(Queue, TwoConcurrentJobsShowInOrderAndLeaveHoweverTheyEnd) {
  auto script = home.path() / "script.json";
  write_file(script, R"([{"match":"slow","chunks":["a ","b ","c ","d ","e ","f ","g ","h"],"chunk_delay_ms":400},
                         {"match":"refuse","status":500,"error":{"error":"busy"},"delay_ms":600}])");
  testing::FakeEngineOptions options;
  options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
  auto engine = testing::FakeEngine::start(options);
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_TRUE((*engine)->wait_healthy());
  {
    auto& record = EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = status::Running{"m.gguf", (*engine)->port()};
  }
  auto job = [&](std::string run, std::string text) {
    QueueHolder ticket = join_engine_queue(owner, shell, run, std::nullopt, std::nullopt);
    Json messages = Json::array({Json{{"role", "user"}, {"content", text}}});
    return stream_chat(make_stream_request(owner, shell, messages, std::nullopt, run));
  };
  EXPECT_FALSE(command("engine_busy").get<bool>());
  auto first = std::async(std::launch::async, job, "run-1", "slow");
  for (int i = 0; i < 500 && queue_events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto second = std::async(std::launch::async, job, "run-2", "refuse");
  for (int i = 0; i < 500 && queue_events().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(runs_of(command("engine_queue")), (std::vector<std::string>{"run-1", "run-2"}));
  for (int i = 0; i < 500 && in_flight().load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(command("engine_busy").get<bool>());

  auto refused = second.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The AI could not answer. Details: 500 busy");
  command("cancel_chat");
  auto stopped = first.get();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(stopped->cancelled);

  using Rows = std::vector<std::string>;
  EXPECT_EQ(queue_events(), (std::vector<Rows>{{"run-1"}, {"run-1", "run-2"}, {"run-1"}, {}}));
  EXPECT_FALSE(command("engine_busy").get<bool>());
}

// The window and the slots follow the engine that runs, not settings saved
// since it started; with it stopped the settings count again.
TEST_F(Queue, WindowAndSlotsFollowTheOptionsTheEngineWasStartedWith) {
  Settings s;
  s.context_length = 8192;
  s.parallel_slots = 2;
  ASSERT_TRUE(settings::save(s));
  std::filesystem::create_directories(home.app_data() / "models");
  write_file(home.app_data() / "models" / "m.gguf", "GGUF test model");
  auto started = owner.start("m.gguf", testing::fake_engine_program());
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(std::holds_alternative<status::Running>(*started)) << engine_status_json(*started);

  EXPECT_EQ(command("context_window"), Json(4096));
  EXPECT_EQ(command("engine_queue")["slots"], 2);

  s.context_length = 32768;
  s.parallel_slots = 8;
  ASSERT_TRUE(settings::save(s));
  EXPECT_EQ(command("context_window"), Json(4096));
  EXPECT_EQ(command("engine_queue")["slots"], 2);

  owner.stop();
  EXPECT_TRUE(command("context_window").is_null());
  EXPECT_EQ(command("engine_queue")["slots"], 8);
}

TEST_F(Queue, CancelChatSetsTheFlagWithoutAnEngine) {
  chat_cancel_flag().store(false);
  EXPECT_TRUE(command("cancel_chat").is_null());
  EXPECT_TRUE(chat_cancel_flag().load());
  chat_cancel_flag().store(false);
}

}  // namespace
}  // namespace tovrin::engine
