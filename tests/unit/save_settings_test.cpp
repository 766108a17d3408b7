// Saving settings: the native confirmations, the limits, the key, the other
// computer's key kept in the secret store, and the restart of a running
// local engine exactly when one of its five settings changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "engine/launch.h"
#include "fake_engine_client.h"
#include "platform/secrets.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "settings/settings.h"
#include "support/app_process.h"
#include "support/engine_access.h"
#include "support/engine_folder.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using tovrin::Json;
using tovrin::Settings;
using tovrin::testing::AppProcess;
using tovrin::testing::EngineFolder;

// ------------------------------------------------------------------ in process

namespace {

// The shell is declared before the engine because the engine is built from it and members are
// built in declaration order. Each test gets a fresh home, so no settings file is carried over.
struct SaveSettingsInProcess : ::testing::Test {
  tovrin::testing::TempHome home;
  tovrin::platform::NullShell shell;
  tovrin::engine::Engine engine{shell};
  tovrin::dispatch::Table commands;
  tovrin::platform::MemorySecretStore store;

  void SetUp() override {
    // Hands over the address of a fixture member, so the store must be unset again before the
    // fixture is destroyed.
    tovrin::platform::set_secret_store(&store);
    tovrin::engine::add_commands(commands, engine, shell);
  }
  // Runs while `store` is still alive. Without it the platform code would keep a pointer to a
  // destroyed store after the test.
  void TearDown() override { tovrin::platform::set_secret_store(nullptr); }

  // Goes through the command table as a page's call does, then reduces a failure to its text so
  // that tests can compare r.error() directly.
  tovrin::Result<Json> run(const Json& args) {
    auto* command = commands.find("save_settings");
    if (!command) return tovrin::fail("no save_settings");
    auto answer = command->run(tovrin::dispatch::Args("save_settings", args));
    if (!answer) return tovrin::fail(std::move(answer).error().text);
    return std::move(*answer);
  }
  // Sends the whole record under `new`. Tests of the partial form call run() with `changes`
  // instead, where only the named fields are touched.
  tovrin::Result<Json> save(const Settings& s) { return run({{"new", tovrin::settings::to_json(s)}}); }
};

}  // namespace

TEST(SaveSettingsLimits, NumbersScheduleAndKey) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> set;
    std::function<bool(const Settings&)> check;
  };
  // Values outside a range move to its nearest end: context 512 becomes 1024 and 200000 becomes
  // 131072. Zero is kept for context and idle minutes, but zero slots becomes 1. Schedule names
  // are matched with their case, so "Nightly" falls back to "weekly". A key of spaces only is
  // replaced by 32 lowercase hex digits, while " ab " keeps its spaces.
  std::vector<Case> cases = {
      {"context 512", [](Settings& s) { s.context_length = 512; }, [](const Settings& s) { return s.context_length == 1024; }},
      {"context 200000", [](Settings& s) { s.context_length = 200000; }, [](const Settings& s) { return s.context_length == 131072; }},
      {"context 0", [](Settings& s) { s.context_length = 0; }, [](const Settings& s) { return s.context_length == 0; }},
      {"temperature -1", [](Settings& s) { s.temperature = -1; }, [](const Settings& s) { return s.temperature == 0; }},
      {"temperature 3", [](Settings& s) { s.temperature = 3; }, [](const Settings& s) { return s.temperature == 2; }},
      {"slots 0", [](Settings& s) { s.parallel_slots = 0; }, [](const Settings& s) { return s.parallel_slots == 1; }},
      {"slots 12", [](Settings& s) { s.parallel_slots = 12; }, [](const Settings& s) { return s.parallel_slots == 8; }},
      {"idle 1", [](Settings& s) { s.idle_unload_minutes = 1; }, [](const Settings& s) { return s.idle_unload_minutes == 5; }},
      {"idle 5000", [](Settings& s) { s.idle_unload_minutes = 5000; }, [](const Settings& s) { return s.idle_unload_minutes == 1440; }},
      {"idle 0", [](Settings& s) { s.idle_unload_minutes = 0; }, [](const Settings& s) { return s.idle_unload_minutes == 0; }},
      {"Nightly", [](Settings& s) { s.dream_every = "Nightly"; }, [](const Settings& s) { return s.dream_every == "weekly"; }},
      {"off", [](Settings& s) { s.dream_every = "off"; }, [](const Settings& s) { return s.dream_every == "off"; }},
      {"nightly", [](Settings& s) { s.dream_every = "nightly"; }, [](const Settings& s) { return s.dream_every == "nightly"; }},
      {"blank key", [](Settings& s) { s.api_key = "   "; },
       [](const Settings& s) { return s.api_key.size() == 32 && s.api_key.find_first_not_of("0123456789abcdef") == std::string::npos; }},
      {"spaced key", [](Settings& s) { s.api_key = " ab "; }, [](const Settings& s) { return s.api_key == " ab "; }},
      {"port kept", [](Settings& s) { s.server_port = 4000; }, [](const Settings& s) { return s.server_port == 4000; }},
  };
  for (auto& c : cases) {
    Settings s;
    // A key that is not blank, so that a new one is made only in the case that blanks it.
    s.api_key = "k";
    c.set(s);
    auto limited = tovrin::settings::apply_limits(s);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(limited) << c.what;
    EXPECT_TRUE(c.check(*limited)) << c.what;
  }
}

TEST_F(SaveSettingsInProcess, DeclinedConfirmationKeepsThatSettingOffAndSavesTheRest) {
  Settings s;
  s.mcp_auto_approve = true;
  s.lan_enabled = true;
  s.theme = "dusk";
  // Answers are used up in the order the alerts appear: the tools alert gets false and the network
  // alert gets true. Swapping the two confirmations in the command would therefore fail this test.
  shell.script_alert_answers({false, true});
  auto r = save(s);
  ASSERT_TRUE(r) << r.error();
  // A save answers with the engine's status, and no engine was started here.
  EXPECT_EQ(r->dump(), R"({"state":"stopped"})");
  auto alerts = shell.alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].title, "Let low-risk tools run without asking?");
  EXPECT_EQ(alerts[1].title, "Share the AI on your home network?");
  EXPECT_EQ(alerts[1].confirm_label, "Turn On");
  // Reads the settings back from storage instead of trusting the answer, which carries only the
  // engine's state.
  Settings saved = tovrin::settings::load();
  EXPECT_FALSE(saved.mcp_auto_approve);
  EXPECT_TRUE(saved.lan_enabled);
  EXPECT_EQ(saved.theme, "dusk");

  // Already on: no alert this time.
  saved.mcp_auto_approve = false;
  ASSERT_TRUE(save(saved));
  // The shell keeps its alerts from both saves, so a total of two means the second save raised
  // none.
  EXPECT_EQ(shell.alerts().size(), 2u);
}

TEST_F(SaveSettingsInProcess, TheOtherComputersKeyGoesToTheSecretStore) {
  Settings s;
  s.last_remote = tovrin::RemoteConfig{"http://127.0.0.1:1234", "other-key", "m"};
  ASSERT_TRUE(save(s));
  std::string file = tovrin::testing::read_file(home.app_data() / "settings.json");
  // Searches the raw text of the file, which finds the key under whatever field it might have been
  // written.
  EXPECT_EQ(file.find("other-key"), std::string::npos);
  EXPECT_EQ(tovrin::settings::load().last_remote->base_url, "http://127.0.0.1:1234");
  EXPECT_EQ(store.contents().at(std::string(tovrin::settings::remote_key_secret)), "other-key");
  // A save of other fields leaves the key where it is.
  ASSERT_TRUE(run({{"changes", {{"theme", "dusk"}}}}));
  EXPECT_EQ(store.contents().at(std::string(tovrin::settings::remote_key_secret)), "other-key");

  // A whole record without last_remote means the other computer is forgotten, so its key must go
  // too. The partial save above did not name the field and so left the key alone.
  s.last_remote.reset();
  ASSERT_TRUE(save(s));
  EXPECT_TRUE(store.contents().empty());
}

// A host whose confirmation stays open until the test answers it.
class HeldAlertShell : public tovrin::platform::NullShell {
 public:
  // A promise can be set only once, so this shell can serve a single confirmation; a second one
  // would throw.
  std::promise<void> asked;
  std::promise<bool> answer;
  // Calls the base class so the alert goes through its usual handling, and drops the answer that
  // returns. It then reports that the question is open and blocks the calling thread until the
  // test sets `answer`.
  bool confirm(const tovrin::platform::Alert& alert) override {
    NullShell::confirm(alert);
    asked.set_value();
    return answer.get_future().get();
  }
};

TEST_F(SaveSettingsInProcess, TwoSavesOfDifferentFieldsAreBothKept) {
  // The fixture's engine and table are tied to its own shell, so this test builds a second set
  // around the held one. The home and the secret store still come from the fixture.
  HeldAlertShell held;
  tovrin::engine::Engine other_engine{held};
  tovrin::dispatch::Table table;
  tovrin::engine::add_commands(table, other_engine, held);
  auto save_changes = [&](const Json& changes) -> tovrin::Result<Json> {
    auto answer = table.find("save_settings")->run(tovrin::dispatch::Args("save_settings", Json{{"changes", changes}}));
    if (!answer) return tovrin::fail(std::move(answer).error().text);
    return std::move(*answer);
  };
  Settings start;
  // Written straight to the settings, since neither save below names this field. A partial save
  // that filled unnamed fields with defaults would turn it back to false.
  start.engine_key_notice_done = true;
  ASSERT_TRUE(tovrin::settings::save(start));

  // One page turns on low-risk tools and waits on the household's answer;
  // another page changes the look meanwhile.
  auto tools = std::async(std::launch::async, [&] { return save_changes({{"mcp_auto_approve", true}}); });
  // Ensures the first save is already inside its confirmation. Without this wait the second save
  // could run first and the two would not overlap.
  held.asked.get_future().wait();
  // Must finish while the alert is still open. A save that held a lock on the settings during the
  // question would hang here.
  ASSERT_TRUE(save_changes({{"theme", "dusk"}}));
  EXPECT_EQ(tovrin::settings::load().theme, "dusk");
  held.answer.set_value(true);
  ASSERT_TRUE(tools.get());

  Settings saved = tovrin::settings::load();
  // Both values survive only if the first save applies its change to the settings as they stand
  // after the answer, not to a copy read before it.
  EXPECT_TRUE(saved.mcp_auto_approve);
  EXPECT_EQ(saved.theme, "dusk");
  // What neither page named stays as the backend set it.
  EXPECT_TRUE(saved.engine_key_notice_done);
  // Names only the theme, so it raises no alert; the held shell has no second answer to give.
  auto wrong = save_changes({{"theme", 5}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("invalid args `changes` for command `save_settings`: ")) << wrong.error();
}

TEST_F(SaveSettingsInProcess, RefusalsSaveNothing) {
  Settings s;
  // Port 80 fits the field's type but lies below the allowed range.
  s.server_port = 80;
  auto r = save(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tovrin::engine::port_range_text);
  // These values do not fit a 16-bit port, so they are put into the JSON after conversion. They
  // must give the same range text as port 80, not a type error.
  for (Json port : {Json(70000), Json(-1)}) {
    Json record = tovrin::settings::to_json(s);
    record["server_port"] = port;
    auto beyond = run({{"new", record}});
    ASSERT_FALSE(beyond) << port;
    EXPECT_EQ(beyond.error(), tovrin::engine::port_range_text) << port;
  }
  // The file never existed, so any write before the check would show.
  EXPECT_FALSE(fs::exists(home.app_data() / "settings.json"));

  auto missing = run(Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `new` for command `save_settings`: command save_settings missing required key new");
  auto wrong = run({{"new", {{"theme", 5}}}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("invalid args `new` for command `save_settings`: ")) << wrong.error();
  EXPECT_FALSE(fs::exists(home.app_data() / "settings.json"));
}

TEST_F(SaveSettingsInProcess, NoRestartUnlessTheLocalEngineRuns) {
  // None of these states is a running local engine: one is still starting, one failed, and one
  // uses another computer.
  for (auto state : std::vector<tovrin::engine::EngineStatus>{
           tovrin::engine::status::Starting{"m.gguf"}, tovrin::engine::status::Failed{"x"},
           tovrin::engine::status::RunningRemote{"m", "http://h"}}) {
    {
      // The state is set by hand under the record's own mutex. The inner block releases it before
      // save(), whose answer reports this same state.
      auto& record = tovrin::engine::EngineTestAccess::record(engine);
      std::lock_guard lock(record.mutex);
      record.state = state;
    }
    Settings s = tovrin::settings::load();
    // Raises the stored port by one on each pass, so each save really changes something.
    s.server_port = static_cast<std::uint16_t>(s.server_port + 1);
    auto r = save(s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, tovrin::engine::to_engine_status(state));
  }
}

// ------------------------------------------------------------------ through the app

namespace {

std::string arg_after(const nlohmann::json& start, const std::string& flag) {
  auto argv = start.at("argv").get<std::vector<std::string>>();
  // Writing i + 1 < size() keeps an empty list from wrapping below zero and leaves room for the
  // value. A flag that is absent or last gives "".
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == flag) return argv[i + 1];
  return "";
}

}  // namespace

TEST(SaveSettingsRestart, RestartsExactlyWhenOneOfTheFiveChanged) {
  EngineFolder folder;
  Settings initial;
  initial.context_length = 1024;
  initial.api_key = "key-one";
  folder.write_settings(initial);
  AppProcess app(folder.options());
  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();

  struct Step {
    const char* what;
    std::function<void(Json&)> change;
    bool restarts;
  };
  auto port = tovrin::testing::free_loopback_port();
  ASSERT_TRUE(port);
  // The steps build on each other, since each starts from what the app has stored. Context 500 is
  // raised to 1024, the value the engine already runs with, so it must not restart.
  std::vector<Step> steps = {
      {"temperature", [](Json& s) { s["temperature"] = 1.5; }, false},
      {"parallel slots", [](Json& s) { s["parallel_slots"] = 4; }, false},
      {"context 500 is 1024 after the limit", [](Json& s) { s["context_length"] = 500; }, false},
      {"context 2048", [](Json& s) { s["context_length"] = 2048; }, true},
      {"fixed address", [&](Json& s) { s["server_enabled"] = true; s["server_port"] = *port; }, true},
      {"blank key", [](Json& s) { s["api_key"] = "  "; }, true},
  };
  // The engine_start above is the first recorded start.
  std::size_t expected_starts = 1;
  Json last = started.body;
  for (auto& step : steps) {
    Json s = app.invoke("get_settings").body;
    step.change(s);
    auto r = app.invoke("save_settings", {{"new", s}});
    ASSERT_EQ(r.status, 200) << step.what << r.body.dump();
    EXPECT_EQ(r.body.value("state", ""), "running") << step.what << r.body.dump();
    if (step.restarts) ++expected_starts;
    EXPECT_EQ(folder.starts().size(), expected_starts) << step.what;
    // Without a restart the whole answer must match the previous one, not just its state.
    if (!step.restarts) {
      EXPECT_EQ(r.body, last) << step.what;
    }
    last = r.body;
  }
  auto starts = folder.starts();
  // The first start plus three restarts, in step order: context 2048, fixed address, new key.
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(arg_after(starts[1], "--ctx-size"), "2048");
  EXPECT_EQ(arg_after(starts[2], "--port"), std::to_string(*port));
  EXPECT_EQ(last["port"], *port);
  std::string fresh_key = app.invoke("get_settings").body["api_key"];
  EXPECT_EQ(fresh_key.size(), 32u);
  EXPECT_EQ(starts[3]["env"].value("LLAMA_API_KEY", ""), fresh_key);
  // The start before the blank key still had the old one, so the new key arrived with the last
  // restart.
  EXPECT_EQ(starts[2]["env"].value("LLAMA_API_KEY", ""), "key-one");
}

TEST(SaveSettingsRestart, SettingsSavedDuringAStartApplyWhenItFinishes) {
  EngineFolder folder;
  Settings initial;
  initial.context_length = 4096;
  folder.write_settings(initial);
  AppProcess app(folder.options({{"TOVRIN_FAKE_LOAD_MS", "1500"}}));
  // Runs on its own thread because the call answers only once the engine is up, and the save has
  // to happen before that.
  auto start = std::async(std::launch::async, [&] { return app.invoke("engine_start", {{"modelFile", "tiny.gguf"}}); });
  // Waits for proof that loading has begun. A save sent too early would be used by the first
  // start, and there would be no second.
  ASSERT_TRUE(app.wait_for_event("engine-progress", 10000));
  Json s = app.invoke("get_settings").body;
  s["context_length"] = 8192;
  auto saved = app.invoke("save_settings", {{"new", s}});
  // The save answers at once with the starting state instead of waiting for the load.
  EXPECT_EQ(saved.body.dump(), R"({"state":"starting","model":"tiny.gguf"})");

  auto answer = start.get();
  EXPECT_EQ(answer.body.value("state", ""), "running") << answer.body.dump();
  // Counted after engine_start has answered, so the restart with 8192 must be complete by then.
  auto starts = folder.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(arg_after(starts[0], "--ctx-size"), "4096");
  EXPECT_EQ(arg_after(starts[1], "--ctx-size"), "8192");
}

TEST(SaveSettingsConfirm, OnlyTheControlChannelAnswersTheConfirmation) {
  tovrin::testing::TempHome home;
  AppProcess::Options o;
  o.home = home.path();
  AppProcess app(o);
  Json s = app.invoke("get_settings").body;
  s["lan_enabled"] = true;
  s["theme"] = "dusk";
  // The save does not answer until its dialog does, so it needs a thread of its own.
  auto save = std::async(std::launch::async, [&] { return app.invoke("save_settings", {{"new", s}}); });
  Json pending = app.pending_dialogs(10000);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["title"], "Share the AI on your home network?");
  EXPECT_EQ(pending[0]["buttons"], Json::array({"Turn On", "Cancel"}));
  Json body = {{"id", pending[0]["id"]}, {"answer", "Turn On"}};
  // Sends a well-formed answer to the right dialog, but with the page's key. Only the credentials
  // differ from a valid one.
  auto forged = app.request("POST", "/__shell/control/answer", body.dump(),
                            {{"Authorization", "Bearer " + app.page_key()}});
  EXPECT_NE(forged.status, 200);
  // The refused request must also leave the dialog open for the real answer.
  EXPECT_EQ(app.pending_dialogs(0).size(), 1u);
  app.control("answer", {{"id", pending[0]["id"]}, {"answer", "Cancel"}});
  auto r = save.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.dump(), R"({"state":"stopped"})");
  Json after = app.invoke("get_settings").body;
  EXPECT_EQ(after["lan_enabled"], false);
  EXPECT_EQ(after["theme"], "dusk");
}
