// The usage report as the application feeds it: a failed engine start, a
// failed download and a failed Edit menu change counted under Send or Keep
// and nothing otherwise; a good start's time and family once a day; the
// day marked and its report written at start-up; the two page commands.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/menu.h"
#include "beta/beta.h"
#include "models/models.h"
#include "platform/shell_test_hooks.h"
#include "report_recorder.h"
#include "support/app_process.h"
#include "support/engine_folder.h"
#include "support/hub_session.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Puts an answer file in place before the application starts, so a test needs no beta_answer call.
// The choice is pasted in unescaped and must be a plain word. send_since stays null, so "send"
// here gives leave to count, but no_report_reason in the delivery tests treats such an answer as
// not given when it comes to sending.
void write_answer(const fs::path& app_data, const std::string& choice) {
  write_file(app_data / "beta-first-run.json",
             "{\"accepted\": \"2026-12-01\", \"app_version\": \"0.1.8\", \"delivery\": \"manual\", \"terms\": 4, "
             "\"choice\": \"" + choice + "\", \"send_since\": null}");
}

// Today's entry (as the application's clock has it), or none.
std::optional<beta::DayActivity> today(const fs::path& app_data) {
  // Reads the file from the test process and picks the day by this process's clock. That matches
  // an application in a child process while both run on real time, so the tests that give the
  // child a manual clock do not use this helper.
  auto map = beta::load_day_activity(app_data / "beta-activity.json");
  auto it = map.find(beta::day_key(beta::now_seconds()));
  if (it == map.end()) return std::nullopt;
  // Returned as a copy, because the map it points into ends with this function.
  return it->second;
}

// Turns the dispatcher's callback into a plain return value for the tests that hold an App in
// their own process. register_commands must have run on that App first. A refusal arrives as a
// JSON string, which becomes the error text of the Result; a refusal of another JSON type would
// throw in get<std::string>.
Result<Json> run_beta_command(App& app, const std::string& name, Json args) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto answered = answer->get_future();
  dispatch::dispatch(app.commands, app.tasks, {name, std::move(args), [answer](bool ok, const Json& v) {
                                                  answer->set_value(ok ? Result<Json>(v) : Result<Json>(fail(v.get<std::string>())));
                                                }});
  // Blocks until the callback has run, with no time limit, so a command that does not reply holds
  // the test here.
  return answered.get();
}

TEST(BetaApp, FailedEngineStartCountsOnlyWithLeave) {
  // Two choices that give leave, one that refuses it, and a last round in which *choice is false
  // and no answer file is written at all.
  for (const char* choice : {"keep", "send", "off", ""}) {
    testing::EngineFolder folder;
    if (*choice) write_answer(folder.app_data(), choice);
    // The variables go to the child process and steer the test engine: its start is to fail, and
    // no time is spent on loading first.
    testing::AppProcess app(folder.options({{"TOVRIN_FAKE_START_FAIL", "other"}, {"TOVRIN_FAKE_LOAD_MS", "0"}}));
    auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
    ASSERT_EQ(started.body.value("state", ""), "failed") << choice << ": " << started.body.dump();
    // Compared as string_view so that the text counts; == on two const char* would compare
    // addresses.
    bool allowed = std::string_view(choice) == "keep" || std::string_view(choice) == "send";
    auto day = today(folder.app_data());
    if (allowed) {
      ASSERT_TRUE(day) << choice;
      // Compares the whole list, so a second class or a repeated one fails the test too.
      EXPECT_EQ(day->error_classes, std::vector<std::string>{"engine.start"}) << choice;
      // A failed start has no time to report, even though the day has an entry.
      EXPECT_FALSE(day->engine_start_ms) << choice;
      // The start-up step marked the day and wrote its report.
      EXPECT_TRUE(day->opened) << choice;
      EXPECT_TRUE(fs::exists(folder.home / "Tovrin" / "Beta" / "reports" /
                             (beta::day_key(beta::now_seconds()) + ".json")))
          << choice;
    } else {
      // Without leave the file itself must be missing. An entry with zero counts would already be
      // a record of use.
      EXPECT_FALSE(fs::exists(folder.app_data() / "beta-activity.json")) << choice;
      EXPECT_FALSE(fs::exists(folder.home / "Tovrin" / "Beta")) << choice;
    }
    // Every round ends its own application and wants exit code 0; the captured stderr explains a
    // failure.
    EXPECT_EQ(app.quit(), 0) << app.stderr_text();
  }
}

TEST(BetaApp, GoodStartRecordsItsTimeAndFamilyOnceADay) {
  testing::EngineFolder folder;
  // The family is expected to come from the file name: Qwen3-tiny.gguf gives "qwen", whatever the
  // content says.
  write_file(folder.models() / "Qwen3-tiny.gguf", "GGUF test model");
  write_answer(folder.app_data(), "keep");
  // No load time is set here, unlike in the failed start above, so the engine's own 300 ms wait
  // applies and gives the lower bound checked below.
  testing::AppProcess app(folder.options());
  auto first = app.invoke("engine_start", {{"modelFile", "Qwen3-tiny.gguf"}});
  ASSERT_EQ(first.body.value("state", ""), "running") << first.body.dump();
  auto day = today(folder.app_data());
  ASSERT_TRUE(day);
  // Must stop the test when empty, since the lines below dereference the value.
  ASSERT_TRUE(day->engine_start_ms);
  // The test engine loads for 300 ms before it answers.
  EXPECT_GE(*day->engine_start_ms, 300u);
  // A generous ceiling of one minute in milliseconds. It catches a value in a finer unit or a
  // point in time stored as a duration.
  EXPECT_LT(*day->engine_start_ms, 60'000u);
  EXPECT_EQ(day->model_family, "qwen");

  app.invoke("engine_stop");
  // A second good start with a model of another name. If starts overwrote the day's entry, its
  // time and family would replace those of the first.
  auto second = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(second.body.value("state", ""), "running") << second.body.dump();
  auto later = today(folder.app_data());
  ASSERT_TRUE(later);
  // Equal to the first start's time, so the first good start of the day is the one that stays.
  EXPECT_EQ(later->engine_start_ms, day->engine_start_ms);
  EXPECT_EQ(later->model_family, "qwen");

  // The page's two commands through the host.
  auto noted = app.invoke("beta_note_feature", {{"name", "workshop.models"}});
  EXPECT_EQ(noted.status, 200);
  EXPECT_EQ(noted.body, Json());
  auto unknown = app.invoke("beta_note_feature", {{"name", "settings"}});
  // An unknown screen name is refused with 422 and the reason as a JSON string, and the report
  // below must not contain it.
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, "\"settings\" is not a screen this build knows; not recorded");
  auto written = app.invoke("beta_write_report");
  // The reply's body is the path of the written report, so the checks below read the file from
  // disk and not a copy in the reply.
  ASSERT_EQ(written.status, 200) << written.body.dump();
  Json report = Json::parse(read_file(written.body.get<std::string>()));
  EXPECT_EQ(report["features_opened"], Json::array({"workshop.models"}));
  EXPECT_EQ(report["model_family"], "qwen");
  // The report repeats the number in the day's entry, which ties the two files together.
  EXPECT_EQ(report["engine_start_ms"], *day->engine_start_ms);
  EXPECT_EQ(app.quit(), 0) << app.stderr_text();
}

// 2026-12-16 10:00:00 UTC on the application's manual clock.
constexpr std::int64_t ten_ms = 1'797'415'200'000;

// Polls every 50 ms. With the default of 15'000 that is 300 checks and one last check after the
// final sleep. Just the sleeps are counted, so a slow ok() makes the whole wait longer.
bool eventually(const std::function<bool()>& ok, int ms = 15'000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok();
}

TEST(BetaApp, AnswerStateAndTryAgainWhileTheReporterRuns) {
  testing::ReportRecorder recorder;
  // Answers are handed out in order: the reporter's own attempt gets 400, the retry from the page
  // gets 200.
  recorder.script({400, 200});
  testing::EngineFolder folder;
  testing::AppProcess app(folder.options(
      {{"TOVRIN_TEST_CLOCK_MS", std::to_string(ten_ms)}, {"TOVRIN_TEST_REPORT_ENDPOINT", recorder.endpoint()}}));
  auto answered = app.invoke("beta_answer", {{"choice", "send"}});
  ASSERT_EQ(answered.status, 200) << answered.body.dump();
  // No report existed for the day when Send was chosen, so sending starts with today and not
  // tomorrow.
  EXPECT_EQ(answered.body["send_since"], "2026-12-16");
  auto state = app.invoke("beta_state");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.body["endpoint"], recorder.endpoint());
  // Answering writes the day's report at once, which is why one is listed before any reporter
  // cycle is waited for.
  ASSERT_EQ(state.body["reports"].size(), 1u) << state.body.dump();
  EXPECT_EQ(state.body["reports"][0]["date"], "2026-12-16");
  EXPECT_EQ(state.body["reports"][0]["delivery"]["status"], "held");

  // Past midnight UTC the reporter's next cycle sends the day's report; the
  // server refuses it.
  app.control("clock", {{"set_ms", ten_ms + 14 * 3'600'000 + 600'000}});
  // The clock now stands at 10:00 plus 14 hours and 10 minutes, which is 00:10 on 2026-12-17, so
  // the report for the 16th is complete and due.
  ASSERT_TRUE(eventually([&] { return recorder.requests().size() == 1; })) << app.stderr_text();
  // The recorder sees the request before the application has dealt with the answer. Waiting for
  // the log line as well keeps the retry below from overtaking the first attempt.
  ASSERT_TRUE(eventually([&] {
    return app.stderr_text().find("beta report 2026-12-16: Failed after 1 attempt(s)\n") != std::string::npos;
  })) << app.stderr_text();
  EXPECT_EQ(recorder.requests()[0].headers.find("x-tovrin-report-date")->second, "2026-12-16");

  // Try Again Now, while the thread sleeps toward its next cycle.
  auto retried = app.invoke("beta_send_report", {{"date", "2026-12-16"}});
  ASSERT_EQ(retried.status, 200) << retried.body.dump();
  EXPECT_EQ(retried.body["status"], "sent");
  // The retry adds to the same record: one attempt by the reporter and one by the page.
  EXPECT_EQ(retried.body["attempts"], 2);
  EXPECT_EQ(recorder.requests().size(), 2u);
  state = app.invoke("beta_state");
  // Index 1, because the report for the 17th now stands before it; the list runs from the newest
  // day to the oldest.
  EXPECT_EQ(state.body["reports"][1]["delivery"]["status"], "sent") << state.body.dump();
  auto again = app.invoke("beta_send_report", {{"date", "2026-12-16"}});
  // Once a report is sent the page cannot send it again; the refusal comes as 422 with its reason.
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(again.body, "the report for 2026-12-16 was already sent, and a report is sent once");
  EXPECT_EQ(app.quit(), 0) << app.stderr_text();
}

TEST(BetaApp, WithTheBuildsEmptyEndpointNothingIsPosted) {
  testing::EngineFolder folder;
  testing::AppProcess app(folder.options({{"TOVRIN_TEST_CLOCK_MS", std::to_string(ten_ms)}}));
  auto state = app.invoke("beta_state");
  // The test is about a build with no endpoint of its own, so a build that has one skips it before
  // any answer is given.
  if (state.body["endpoint"] != "") GTEST_SKIP() << "this build names a report endpoint";
  ASSERT_EQ(app.invoke("beta_answer", {{"choice", "send"}}).status, 200);
  app.control("clock", {{"set_ms", ten_ms + 14 * 3'600'000 + 600'000}});
  const std::string refused =
      "beta report 2026-12-16: not sent, Tovrin sends reports only over a secure connection, so this one was not "
      "sent.\n";
  // Waiting for the refusal proves that the pass that would have sent the report has run. Without
  // it the checks below could succeed just because nothing had happened yet.
  ASSERT_TRUE(eventually([&] { return app.stderr_text().find(refused) != std::string::npos; })) << app.stderr_text();
  state = app.invoke("beta_state");
  // A report held back for want of an allowed endpoint uses up no attempt.
  for (const auto& r : state.body["reports"]) EXPECT_EQ(r["delivery"]["attempts"], 0) << r.dump();
  auto requests = app.invoke("net_activity");
  // Attempts that do go out are logged with a purpose starting "Beta report", so its absence shows
  // that none was made.
  EXPECT_EQ(requests.body.dump().find("Beta report"), std::string::npos) << requests.body.dump();
  EXPECT_EQ(app.quit(), 0) << app.stderr_text();
}

// Tool calls through the real filesystem server: one that runs without a
// card, one that errors, one allowed on its card and one declined, counted
// under Keep or Send only.
TEST(BetaApp, ToolCallsCountOnlyWithLeave) {
  const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";
  // The server comes from the node_modules folder of the test peers; the macro decides whether a
  // missing install skips or fails the test.
  SKIP_OR_FAIL_UNLESS_MCP_PEERS(fs::exists(peers / "node_modules" / ".bin" / "mcp-server-filesystem"));
  for (const char* choice : {"send", "off", ""}) {
    testing::EngineFolder folder;
    Settings settings;
    settings.mcp_enabled = true;
    folder.write_settings(settings);
    if (*choice) write_answer(folder.app_data(), choice);
    const fs::path docs = folder.home / "Tovrin" / "Docs";
    fs::create_directories(docs);
    write_file(docs / "list.md", "eggs");
    const fs::path script = folder.root / "script.json";
    write_file(script, "[]");
    // Names the server by its bare command and passes the Docs folder as its argument. The command
    // is found through the PATH set below.
    write_file(folder.home / "Tovrin" / "mcp.json",
               Json{{"mcpServers", {{"files", {{"command", "mcp-server-filesystem"}, {"args", {docs.string()}}}}}}}
                   .dump());
    // getenv may return null, which must not be turned into a std::string, hence the fallback
    // below. The peers' folder goes first so that its server is found before another of the same
    // name.
    const char* path = std::getenv("PATH");
    testing::AppProcess app(folder.options({{"PATH", (peers / "node_modules" / ".bin").string() + ":" + (path ? path : "")},
                                            {"TOVRIN_FAKE_SCRIPT", script.string()}}));
    Json waiting = app.invoke("mcp_waiting").body;
    // The server from mcp.json is not used straight away: it waits to be allowed, and the allow
    // call must hand back the name and fingerprint just listed.
    ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
    ASSERT_EQ(app.invoke("mcp_allow", {{"name", waiting[0]["name"]}, {"fingerprint", waiting[0]["fingerprint"]}}).status,
              200);
    ASSERT_EQ(app.invoke("engine_start", {{"modelFile", "tiny.gguf"}}).body.value("state", ""), "running");

    // Runs one chat turn with one tool call. The script gives the engine two replies, the tool
    // call and then the closing text, and is rewritten for each turn. With an answer given, the
    // turn is expected to stop at a card; without one it must finish by itself.
    auto call = [&](const std::string& run, const std::string& tool, const Json& arguments,
                    std::optional<std::string> answer) {
      write_file(script, Json::array({Json{{"tool_calls", Json::array({Json{{"id", run}, {"name", tool}, {"arguments", arguments}}})}},
                                      Json{{"content", "Done."}}})
                             .dump());
      // The chat command does not return while a card is open, so it runs on another thread and
      // leaves this one free to answer the card.
      auto chatted = std::async(std::launch::async, [&] {
        return app.invoke("chat", {{"messages", Json::array({Json{{"role", "user"}, {"content", "please"}}})},
                                   {"run", run},
                                   {"conversation", "c-" + run}});
      });
      if (answer) {
        Json request;
        // Events of earlier turns are still in the list, so the request is matched by run. It
        // stays null until found, which is what is_object tests.
        ASSERT_TRUE(eventually([&] {
          for (auto& [name, payload] : app.events())
            if (name == "tool-request" && payload.value("run", "") == run) request = payload;
          return request.is_object();
        }));
        app.invoke("resolve_tool_call", {{"id", request["id"]}, {"choice", *answer}});
      }
      ASSERT_EQ(chatted.get().status, 200) << run;
    };
    call("r1", "files__list_directory", Json{{"path", docs.string()}}, std::nullopt);
    // The missing file makes the tool report an error inside a turn that still ends with status
    // 200.
    call("r2", "files__read_text_file", Json{{"path", (docs / "missing.md").string()}}, std::nullopt);
    call("r3", "files__write_file", Json{{"path", (docs / "new.md").string()}, {"content", "new"}}, "once");
    call("r4", "files__write_file", Json{{"path", (docs / "no.md").string()}, {"content", "no"}}, "deny");
    // The disk shows what the cards did: the allowed write happened, the declined one did not.
    EXPECT_EQ(read_file(docs / "new.md"), "new");
    EXPECT_FALSE(fs::exists(docs / "no.md"));

    auto day = today(folder.app_data());
    if (std::string_view(choice) == "send") {
      ASSERT_TRUE(day) << choice;
      // r1 and r2 ran without a card and r3 was allowed, which makes three. r2 counts as approved
      // although it failed.
      EXPECT_EQ(day->tool_calls_approved, 3u);
      EXPECT_EQ(day->tool_calls_denied, 1u);
      // From r2 alone; the declined r4 is a denial and not an error.
      EXPECT_EQ(day->error_classes, std::vector<std::string>{"tool.call"});
    } else {
      EXPECT_FALSE(fs::exists(folder.app_data() / "beta-activity.json")) << choice;
    }
    EXPECT_EQ(app.quit(), 0) << app.stderr_text();
  }
}

// Runs the App inside the test process. Members are built in order and destroyed in reverse, so
// the temporary home and the shell exist before the App and outlast it.
class BetaAppInProcess : public ::testing::Test {
 protected:
  void answer(const std::string& choice) { write_answer(home.app_data(), choice); }
  // A day without an entry also reads as an empty list, so tests that mean "nothing was stored"
  // look for the file instead.
  std::vector<std::string> classes() {
    auto day = today(home.app_data());
    return day ? day->error_classes : std::vector<std::string>{};
  }
  TempHome home;
  platform::NullShell shell;
  App app{shell};
};

TEST_F(BetaAppInProcess, FailedEditMenuChangeNotesEditMenu) {
  register_commands(app);
  answer("keep");
  // No items registered, then items the host's menu bar does not have.
  auto missing = run_beta_command(app, "set_edit_menu", {{"undo", "Undo Typing"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(classes(), std::vector<std::string>{"edit.menu"});
  // Removing the file clears the first note; otherwise the second check would pass on what the
  // first command left behind.
  fs::remove(home.app_data() / "beta-activity.json");
  app.edit_menu_items = EditMenuItems{"undo", "redo"};
  auto refused = run_beta_command(app, "set_edit_menu", {{"undo", "Undo Typing"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(classes(), std::vector<std::string>{"edit.menu"});
  // Not without leave.
  fs::remove(home.app_data() / "beta-activity.json");
  // The same App goes on running, so the answer must be looked up at the time of the failure and
  // not kept from start-up.
  answer("off");
  ASSERT_FALSE(run_beta_command(app, "set_edit_menu", {{"undo", "Undo Typing"}}));
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-activity.json"));
}

TEST_F(BetaAppInProcess, FailedDownloadNotesDownloadButACancelOrARefusalDoesNot) {
  testing::HubSession session;
  const std::string body(4096, 'x');
  testing::HubRoute whole;
  whole.content_type = "application/octet-stream";
  whole.body = body;
  session.hub().route("/o/r/resolve/main/a.gguf", whole);
  answer("send");
  auto sink = [](const models::DownloadProgress&) {};
  // Refused before it was registered: another host.
  ASSERT_FALSE(models::download_file(app.downloads, {"https://example.com/o/r/resolve/main/a.gguf", "a.gguf", 4096, {}},
                                     sink));
  // A refusal before the download is registered is not counted, although the call itself returned
  // an error.
  EXPECT_TRUE(classes().empty());
  // The listed digest does not match what came.
  auto wrong = models::download_file(
      app.downloads, {testing::HubSession::url("/o/r/resolve/main/a.gguf"), "a.gguf", body.size(), std::string(64, 'a')},
      sink);
  // All 4096 bytes arrive, but their digest is not sixty-four times 'a', so this is a real failure
  // and is counted.
  ASSERT_FALSE(wrong);
  EXPECT_EQ(classes(), std::vector<std::string>{"download"});
  // A cancelled download is no failure.
  fs::remove(home.app_data() / "beta-activity.json");
  testing::HubRoute slow_route = whole;
  // 65536 bytes in pieces of 1024 make 64 pieces, slowed by 100 ms each, so the transfer is still
  // running when the cancel comes.
  slow_route.body = std::string(65536, 'y');
  slow_route.chunk_delay_ms = 100;
  slow_route.piece_bytes = 1024;
  session.hub().route("/o/r/resolve/main/slow.gguf", slow_route);
  // download_file blocks, so it gets its own thread. The loop after it repeats cancel until it
  // succeeds, since the download can be cancelled only once it has registered under its "hf:" key.
  auto slow = std::async(std::launch::async, [&] {
    return models::download_file(app.downloads, {testing::HubSession::url("/o/r/resolve/main/slow.gguf"), "slow.gguf", 65536, {}},
                                 sink);
  });
  while (!app.downloads.cancel("hf:slow.gguf")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto cancelled = slow.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), models::cancelled_text);
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-activity.json"));
  // The chat's tool loop counts through the same hook.
  ASSERT_TRUE(app.chat.note_feature_use);
  // The hook was set when the App was built; this test registers no commands.
  app.chat.note_feature_use("tool.call");
  EXPECT_EQ(classes(), std::vector<std::string>{"tool.call"});
}

// Engine starts, screen notes, approval counts and report writing all touch the same day at once.
// A read and a write back without a common lock would lose some of the changes, and the exact
// totals at the end would show it.
TEST_F(BetaAppInProcess, EightThreadsBesideEngineStartsLoseNoChange) {
  register_commands(app);
  answer("keep");
  write_file(home.app_data() / "models" / "gemma-tiny.gguf", "GGUF");
  constexpr int rounds = 20;
  // Set by the worker threads and checked once after the join.
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  // Engine starts and stops, each start recording under the engine's lock.
  threads.emplace_back([&] {
    for (int i = 0; i < 4; ++i) {
      auto started = app.engine.start("gemma-tiny.gguf", testing::fake_engine_program());
      if (!started || !std::holds_alternative<engine::status::Running>(*started)) failed = true;
      app.engine.stop();
    }
  });
  // t % 3 shares out the work: threads 0, 3 and 6 note screens, 1 and 4 count approvals, 2 and 5
  // write reports.
  for (int t = 0; t < 7; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // Starts as a successful JSON null, because count_tool_approval leaves r alone and that
        // branch must not count as failed.
        Result<Json> r = nullptr;
        if (t % 3 == 0)
          r = run_beta_command(app, "beta_note_feature",
                               {{"name", std::string(beta::screen_names[(t * rounds + i) % beta::screen_names.size()])}});
        else if (t % 3 == 1)
          beta::count_tool_approval(t == 1);
        else
          r = run_beta_command(app, "beta_write_report", Json::object());
        if (!r) failed = true;
      }
    });
  }
  // The day is read after every thread has ended, so no change can still be on its way.
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed);
  auto day = today(home.app_data());
  ASSERT_TRUE(day);
  // Threads 1 and 4 count approvals (1 approves, 4 declines).
  EXPECT_EQ(day->tool_calls_approved, static_cast<std::uint32_t>(rounds));
  EXPECT_EQ(day->tool_calls_denied, static_cast<std::uint32_t>(rounds));
  // Threads 0, 3 and 6 between them open every screen.
  EXPECT_EQ(day->features_opened.size(), beta::screen_names.size());
  EXPECT_TRUE(day->engine_start_ms);
  EXPECT_EQ(day->model_family, "gemma");
}

}  // namespace
}  // namespace tovrin
