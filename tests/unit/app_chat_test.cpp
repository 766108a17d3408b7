// The App's chat path: the chat commands run through the App's one chat
// handle, so a hook set on it after the commands are registered reaches the
// next turn; and every chat turn counts as use of the engine for its idle
// unload, while a scheduled routine run gives its stamp back. In-process,
// against the test engine started as the local engine, on a manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "chat/turn.h"
#include "fake_engine_client.h"
#include "platform/clock.h"
#include "platform/shell_test_hooks.h"
#include "routines/routines.h"
#include "settings/settings.h"
#include "support/chat_messages.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

constexpr std::string_view member_md =
    "---\nname: Home Chef\ndescription: Plans meals.\nfolders:\n  - ~/Tovrin/Kitchen\n---\nYou plan the meals.\n";

// The three chat commands, each with a message of its own.
struct ChatCommand {
  const char* command;
  Json args;
};
const ChatCommand chat_commands[] = {
    {"chat_raw", Json{{"messages", testing::user("raw hello")}}},
    {"chat", Json{{"messages", testing::user("household hello")}}},
    {"agent_chat", Json{{"agentId", "home-chef"}, {"messages", testing::user("chef hello")}}},
};

// A task command run on the calling thread, as a worker would run it.
Result<Json> run_chat_command(App& app, const ChatCommand& turn) {
  const dispatch::Command* command = app.commands.find(turn.command);
  if (!command) return fail(std::string("no command ") + turn.command);
  auto answer = command->run(dispatch::Args(turn.command, turn.args));
  if (!answer) return fail(std::move(answer).error().text);
  return std::move(*answer);
}

class AppChat : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home.household() / "Agents" / "home-chef" / "AGENT.md", std::string(member_md));
    write_file(home.household() / "Kitchen" / "soup.md", "# Leek soup\n");
    register_commands(app);
  }

  TempHome home;
  platform::NullShell shell;
  App app{shell};
};

// Home control's part as a stand-in: it answers every turn itself.
class AnsweringHome : public chat::HomeControl {
 public:
  int turns = 0;
  Result<chat::ChatReply> home_chat_turn(chat::ChatApp&, const chat::ChatContext&, const Json&,
                                         const std::optional<chat::CalendarPart>&) override {
    ++turns;
    chat::ChatReply reply;
    reply.reply = "The hall light is on.";
    return reply;
  }
};

TEST_F(AppChat, AHookSetAfterTheCommandsAreRegisteredReachesTheNextTurn) {
  AnsweringHome home_control;
  app.chat.home = &home_control;
  for (const ChatCommand& turn : chat_commands) {
    // No engine runs: only the hook can answer.
    auto reply = run_chat_command(app, turn);
    ASSERT_TRUE(reply) << turn.command << ": " << reply.error();
    EXPECT_EQ((*reply)["reply"], "The hall light is on.") << turn.command;
  }
  EXPECT_EQ(home_control.turns, 3);
}

// The engine started with the test engine on a clock that moves only when
// the test moves it; 5 idle minutes.
class AppIdle : public AppChat {
 protected:
  static constexpr std::int64_t minute = 60'000;
  static constexpr std::int64_t idle = 5 * minute;

  void SetUp() override {
    AppChat::SetUp();
    platform::set_clock(&clock);
    Settings s;
    s.idle_unload_minutes = 5;
    ASSERT_TRUE(settings::save(s));
    fs::create_directories(home.app_data() / "models");
    write_file(home.app_data() / "models" / "m.gguf", "GGUF");
    auto started = app.engine.start("m.gguf", testing::fake_engine_program());
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(std::holds_alternative<engine::status::Running>(*started)) << engine::engine_status_json(*started);
  }
  void TearDown() override { platform::set_clock(nullptr); }

  void advance(std::int64_t ms) { clock.set_ms(clock.now_ms() + ms); }
  bool loaded() { return app.engine.child().has_value(); }

  platform::ManualClock clock{1'773'403'200'000};
};

TEST_F(AppIdle, ChatTurnsKeepTheEngineLoadedUntilOneIdleTimeAfterTheLast) {
  // Twelve turns at half the idle time: six idle times since the start.
  for (int i = 0; i < 12; ++i) {
    advance(idle / 2);
    EXPECT_FALSE(app.engine.idle_unload_check()) << i;
    const ChatCommand& turn = chat_commands[i % 3];
    auto reply = run_chat_command(app, turn);
    ASSERT_TRUE(reply) << turn.command << ": " << reply.error();
    EXPECT_TRUE((*reply)["reply"].get<std::string>().starts_with("You said:")) << turn.command << " " << *reply;
  }
  ASSERT_TRUE(loaded());
  advance(idle - 1000);
  EXPECT_FALSE(app.engine.idle_unload_check());
  advance(1000);
  EXPECT_TRUE(app.engine.idle_unload_check());
  EXPECT_FALSE(loaded());
}

// The App's own home control, as this version builds it: a device request
// and a history question both get the model's ordinary answer, and the idle
// time counts from the last of them.
TEST_F(AppIdle, TheHomeTurnHandsDeviceRequestsToTheModelAndStampsTheUse) {
  ASSERT_EQ(app.chat.home, &app.home_control);
  for (const std::string text : {"turn off the kitchen lights", "Who built the pyramids?"}) {
    advance(idle - 1000);
    EXPECT_FALSE(app.engine.idle_unload_check()) << text;
    auto reply = run_chat_command(app, {"chat", Json{{"messages", testing::user(text)}}});
    ASSERT_TRUE(reply) << text << ": " << reply.error();
    EXPECT_EQ((*reply)["reply"], "You said: " + text);
    EXPECT_TRUE((*reply)["tools"].empty());
  }
  for (const auto& e : shell.events())
    if (e.name == "chat-token") {
      EXPECT_EQ(e.payload["text"].get<std::string>().find("I didn't change"), std::string::npos);
    }
  advance(idle - 1000);
  EXPECT_FALSE(app.engine.idle_unload_check());
  advance(1000);
  EXPECT_TRUE(app.engine.idle_unload_check());
}

TEST_F(AppIdle, AScheduledRoutineRunLeavesTheUnloadTimeWhereTheLastChatPutIt) {
  // Started and not used yet: it stays.
  advance(2 * idle);
  EXPECT_FALSE(app.engine.idle_unload_check());
  ASSERT_TRUE(run_chat_command(app, chat_commands[0]));
  advance(idle / 2);
  // An hourly routine last run two hours ago is due now; its run asks the household chat.
  write_file(home.household() / "Routines" / "routines.json",
             Json{{"routines", Json::array({Json{{"id", "r1"},
                                                 {"name", "Check the lights"},
                                                 {"enabled", true},
                                                 {"cadence", "hourly"},
                                                 {"time", "08:00"},
                                                 {"weekday", 0},
                                                 {"agentId", nullptr},
                                                 {"prompt", "Which lights are on?"},
                                                 {"lastRun", platform::clock().now_ms() - 2 * 3'600'000},
                                                 {"lastStatus", ""}}})}}
                 .dump());
  routines::scheduler_tick(app.routines);
  auto listed = routines::load_routines();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0].last_status, "ok");

  advance(idle / 2 - 1000);
  EXPECT_FALSE(app.engine.idle_unload_check());
  advance(1000);
  EXPECT_TRUE(app.engine.idle_unload_check());
}

}  // namespace
}  // namespace tovrin
