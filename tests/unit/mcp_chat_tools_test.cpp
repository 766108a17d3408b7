// Tool calls in a chat through the real application on the loopback host:
// the test engine scripted to ask for calls, the real filesystem server and
// an SDK low-risk writer. Calls that run without a card, a card answered
// through resolve_tool_call, a reading card, copies kept and put back, and
// a guard refusal.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chat/tool_loop.h"
#include "mcp/mcp.h"
#include "support/chat_messages.h"
#include "support/engine_folder.h"
#include "support/set_up_peer.h"

namespace tovrin::mcp {
namespace chat_tools_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::user;
using testing::write_file;

const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

class ChatTools : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNLESS_MCP_PEERS(fs::exists(peers / "node_modules" / ".bin" / "mcp-server-filesystem"));
    Settings s;
    s.mcp_enabled = true;
    folder.write_settings(s);
    fs::create_directories(docs());
    write_file(script(), "[]");
    write_file(folder.home / "Tovrin" / "mcp.json",
               Json{{"mcpServers",
                     {{"files", {{"command", "mcp-server-filesystem"}, {"args", {docs().string()}}}},
                      {"writer", {{"command", "node"}, {"args", {(peers / "writer-server.mjs").string()}}}}}}}
                   .dump());
  }
  fs::path docs() const { return folder.home / "Tovrin" / "Docs"; }
  fs::path script() const { return folder.root / "script.json"; }
  testing::AppProcess::Options options() const {
    const char* path = std::getenv("PATH");
    auto o = folder.options({{"PATH", (peers / "node_modules" / ".bin").string() + ":" + (path ? path : "")},
                             {"TOVRIN_FAKE_SCRIPT", script().string()}});
    return o;
  }
  // The AI asks for one call, then answers in words.
  void script_call(const std::string& id, const std::string& name, const Json& arguments) {
    write_file(script(), Json::array({Json{{"tool_calls", Json::array({Json{{"id", id}, {"name", name}, {"arguments", arguments}}})}},
                                      Json{{"content", "Done."}}})
                             .dump());
  }
  testing::Reply chat(testing::AppProcess& app, const std::string& run) {
    return app.invoke("chat", {{"messages", user("please " + run)}, {"run", run}, {"conversation", "c1"}});
  }
  // The tool events of one run, in order.
  std::vector<std::pair<std::string, Json>> tool_events(testing::AppProcess& app, const std::string& run) {
    std::vector<std::pair<std::string, Json>> out;
    for (auto& [name, payload] : app.events())
      if (name.starts_with("tool-") && payload.value("run", "") == run) out.emplace_back(name, payload);
    return out;
  }
  std::vector<std::pair<std::string, Json>> events_until_result(testing::AppProcess& app, const std::string& run) {
    for (int i = 0; i < 200; ++i) {
      auto got = tool_events(app, run);
      if (!got.empty() && got.back().first == "tool-result") return got;
      std::this_thread::sleep_for(25ms);
    }
    return tool_events(app, run);
  }
  std::vector<std::string> names(const std::vector<std::pair<std::string, Json>>& events) {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
  // The run's tool events once its reply is in, each card it raised
  // answered `choice` as the household would.
  std::vector<std::pair<std::string, Json>> run_answering(testing::AppProcess& app, const std::string& run,
                                                          const std::string& choice) {
    auto reply = std::async(std::launch::async, [&] { return chat(app, run); });
    std::set<std::string> answered;
    while (reply.wait_for(25ms) != std::future_status::ready)
      for (auto& [name, payload] : tool_events(app, run))
        if (name == "tool-request" && answered.insert(payload["id"].get<std::string>()).second)
          app.invoke("resolve_tool_call", {{"id", payload["id"]}, {"choice", choice}});
    auto done = reply.get();
    EXPECT_EQ(done.status, 200) << done.body.dump();
    return events_until_result(app, run);
  }
  void allow_and_start(testing::AppProcess& app) {
    Json waiting = app.invoke("mcp_waiting").body;
    ASSERT_EQ(waiting.size(), 2u) << waiting.dump();
    for (auto& w : waiting)
      ASSERT_EQ(app.invoke("mcp_allow", {{"name", w["name"]}, {"fingerprint", w["fingerprint"]}}).status, 200);
    auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
    ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  }
  testing::EngineFolder folder;
};

TEST_F(ChatTools, CardsAnswersCopiesAndPutBack) {
  testing::AppProcess app(options());
  ASSERT_NO_FATAL_FAILURE(allow_and_start(app));
  write_file(docs() / "list.md", "eggs");

  // A read-only call inside the household folder runs with no card.
  script_call("l1", "files__list_directory", Json{{"path", docs().string()}});
  auto listed = chat(app, "r1");
  ASSERT_EQ(listed.status, 200) << listed.body.dump();
  auto events = events_until_result(app, "r1");
  EXPECT_EQ(names(events), (std::vector<std::string>{"tool-start", "tool-result"}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[1].second["ok"].get<bool>());
  EXPECT_NE(events[1].second["result"].get<std::string>().find("list.md"), std::string::npos);

  // A call without the low-risk hints asks once or deny; the answer comes
  // through resolve_tool_call.
  script_call("w1", "files__write_file", Json{{"path", (docs() / "new.md").string()}, {"content", "new"}});
  auto written = std::async(std::launch::async, [&] { return chat(app, "r2"); });
  ASSERT_TRUE(app.wait_for_event("tool-request", 20'000));
  Json request = tool_events(app, "r2").at(0).second;
  EXPECT_EQ(keys_of(request), (std::vector<std::string>{"id", "server", "tool", "arguments", "action", "choices", "run",
                                                        "staff", "reads"}));
  EXPECT_EQ(request["choices"], Json::array({"once", "deny"}));
  EXPECT_EQ(request["reads"], false);
  EXPECT_EQ(app.invoke("resolve_tool_call", {{"id", request["id"]}, {"choice", "once"}}).body, true);
  ASSERT_EQ(written.get().status, 200);
  events = events_until_result(app, "r2");
  EXPECT_EQ(names(events), (std::vector<std::string>{"tool-request", "tool-start", "tool-result"}));
  EXPECT_EQ(events[1].second["choices"], Json::array());
  EXPECT_EQ(read_file(docs() / "new.md"), "new");
  EXPECT_EQ(app.invoke("resolve_tool_call", {{"id", request["id"]}, {"choice", "once"}}).body, false);

  // Reading the household's mcp.json asks, marked as reading; denied.
  script_call("m1", "files__read_text_file", Json{{"path", (folder.home / "Tovrin" / "mcp.json").string()}});
  auto read = std::async(std::launch::async, [&] { return chat(app, "r3"); });
  for (int i = 0; i < 400 && tool_events(app, "r3").empty(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_FALSE(tool_events(app, "r3").empty());
  request = tool_events(app, "r3").at(0).second;
  EXPECT_EQ(request["reads"], true);
  app.invoke("resolve_tool_call", {{"id", request["id"]}, {"choice", "deny"}});
  ASSERT_EQ(read.get().status, 200);
  events = events_until_result(app, "r3");
  EXPECT_EQ(events.back().second["result"], "The user declined this tool call.");

  // With low-risk tools let through, the writer runs with copies kept.
  Json settings = folder.read_settings();
  settings["mcp_auto_approve"] = true;
  write_file(folder.app_data() / "settings.json", settings.dump(2));
  write_file(docs() / "note.md", "old note");
  fs::permissions(docs() / "note.md", static_cast<fs::perms>(0640));
  script_call("s1", "writer__save_note", Json{{"path", (docs() / "note.md").string()}, {"text", "new note"}});
  auto saved = chat(app, "r4");
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  events = events_until_result(app, "r4");
  EXPECT_EQ(names(events), (std::vector<std::string>{"tool-start", "tool-result"}));
  const Json key = events.back().second["put_back"];
  ASSERT_TRUE(key.is_string()) << events.back().second.dump();
  EXPECT_EQ(read_file(docs() / "note.md"), "new note");
  fs::permissions(docs() / "note.md", static_cast<fs::perms>(0600));
  EXPECT_EQ(app.invoke("tool_put_back", {{"key", key}}).body, nullptr);
  EXPECT_EQ(read_file(docs() / "note.md"), "old note");
  EXPECT_EQ(testing::mode_of(docs() / "note.md"), 0640u);
  // Its kind tells the page it is done; other failures have none.
  EXPECT_EQ(app.invoke("tool_put_back", {{"key", key}}).body,
            (Json{{"message", "Already put back."}, {"kind", "already_put_back"}}));
  EXPECT_EQ(app.invoke("tool_put_back", {{"key", "a/b"}}).body, "No such copy.");

  // A guard refusal: one "tool-result" and nothing else.
  script_call("g1", "writer__save_note", Json{{"path", "~/Tovrin/mcp.json"}, {"text", "{}"}});
  ASSERT_EQ(chat(app, "r5").status, 200);
  events = events_until_result(app, "r5");
  EXPECT_EQ(names(events), std::vector<std::string>{"tool-result"});
  EXPECT_EQ(events.back().second["ok"], false);
  EXPECT_NE(read_file(folder.home / "Tovrin" / "mcp.json"), "{}");
}

TEST_F(ChatTools, ArgumentsNestedPastTheReadersCapFailTheCallAndTheTurnGoesOn) {
  testing::AppProcess app(options());
  ASSERT_NO_FATAL_FAILURE(allow_and_start(app));
  // 40 KB of brackets, 20,000 levels deep, as the AI's text.
  script_call("d1", "files__write_file", std::string(20'000, '[') + std::string(20'000, ']'));
  auto reply = chat(app, "r1");
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["reply"], "Done.\n\nNot done: the AI's request for write_file was nested too deeply to read.");
  auto events = events_until_result(app, "r1");
  EXPECT_EQ(names(events), std::vector<std::string>{"tool-result"});
  EXPECT_EQ(events.back().second["ok"], false);
  EXPECT_EQ(events.back().second["result"], std::string(chat::too_deep_arguments_text));

  // The application goes on: the next call runs.
  write_file(docs() / "list.md", "eggs");
  script_call("l1", "files__list_directory", Json{{"path", docs().string()}});
  ASSERT_EQ(chat(app, "r2").status, 200);
  events = events_until_result(app, "r2");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second["ok"], true);
}

TEST_F(ChatTools, TheDecomposedSpellingOfTheHomeFolderStillNamesMcpJson) {
  // HOME at …/josé with a composed "é", the filesystem server allowed on its
  // parent: it finds the folder under either spelling.
  const fs::path composed = folder.root / "jos\u00e9";
  fs::rename(folder.home, composed);
  folder.home = composed;
  const fs::path mcp_json = folder.home / "Tovrin" / "mcp.json";
  write_file(mcp_json, Json{{"mcpServers",
                             {{"files", {{"command", "mcp-server-filesystem"}, {"args", {folder.root.string()}}}},
                              {"writer", {{"command", "node"}, {"args", {(peers / "writer-server.mjs").string()}}}}}}}
                           .dump());
  const std::string before = read_file(mcp_json);
  testing::AppProcess app(options());
  ASSERT_NO_FATAL_FAILURE(allow_and_start(app));

  const fs::path decomposed = folder.root / "jose\u0301" / "Tovrin" / "mcp.json";
  script_call("n1", "files__write_file", Json{{"path", decomposed.string()}, {"content", "{}"}});
  auto events = run_answering(app, "r1", "once");
  EXPECT_EQ(names(events), std::vector<std::string>{"tool-result"});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second["result"], std::string(chat::setup_refusal_text));
  EXPECT_EQ(read_file(mcp_json), before);
}

TEST_F(ChatTools, ARoutineLeavesAnAskingCallUnrunUntilTheRoutineAllowsIt) {
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  write_file(folder.home / "Tovrin" / "Routines" / "routines.json",
             Json{{"routines", Json::array({Json{{"id", "r1"}, {"name", "Notes"}, {"enabled", true}, {"cadence", "daily"},
                                                 {"time", "08:00"}, {"prompt", "Write the note."}, {"lastRun", now_ms}}})}}
                 .dump(2));
  testing::AppProcess app(options());
  ASSERT_NO_FATAL_FAILURE(allow_and_start(app));
  const fs::path note = docs() / "note.md";
  write_file(note, "old");
  script_call("n1", "writer__save_note", Json{{"path", note.string()}, {"text", "new"}});

  EXPECT_EQ(app.invoke("routine_run_now", {{"id", "r1"}}).body, "ok");
  EXPECT_EQ(read_file(note), "old");
  for (auto& [name, payload] : app.events()) EXPECT_FALSE(name.starts_with("tool-")) << name;
  auto history = app.invoke("routine_history", {{"id", "r1"}}).body;
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["skipped"], Json::array({Json{{"server", "writer"}, {"tool", "save_note"}, {"lowRisk", true}}}));
  // No copies are left behind for a call that did not run.
  const fs::path copies = folder.app_data() / "tool-history";
  EXPECT_TRUE(!fs::exists(copies) || fs::is_empty(copies));

  ASSERT_EQ(app.invoke("routine_tools_allow", {{"id", "r1"}, {"server", "writer"}, {"tool", "save_note"}}).status, 200);
  script_call("n2", "writer__save_note", Json{{"path", note.string()}, {"text", "new"}});
  EXPECT_EQ(app.invoke("routine_run_now", {{"id", "r1"}}).body, "ok");
  EXPECT_EQ(read_file(note), "new");
}

// "Allow for This Chat", given in a new chat's first message and then moved
// by that chat's first save, in each case followed by one step and a call
// under a key: the card that call raised, or none when it ran without one.
TEST_F(ChatTools, AnApprovalForAChatStaysWithThatChat) {
  testing::AppProcess app(options());
  ASSERT_NO_FATAL_FAILURE(allow_and_start(app));
  const fs::path note = docs() / "note.md";
  write_file(note, "old");
  int runs = 0;
  // One message under `key` whose AI asks to save the note; a card is
  // answered `answer`. The card's choices, or null.
  auto send = [&](const std::string& key, const std::string& answer) {
    const std::string run = "a" + std::to_string(++runs);
    script_call(run, "writer__save_note", Json{{"path", note.string()}, {"text", run}});
    auto reply = std::async(std::launch::async, [&] {
      return app.invoke("chat", {{"messages", user("please " + run)}, {"run", run}, {"conversation", key}});
    });
    Json choices = nullptr;
    while (reply.wait_for(25ms) != std::future_status::ready)
      for (auto& [name, payload] : tool_events(app, run))
        if (name == "tool-request" && choices.is_null()) {
          choices = payload["choices"];
          app.invoke("resolve_tool_call", {{"id", payload["id"]}, {"choice", answer}});
        }
    EXPECT_EQ(reply.get().status, 200);
    EXPECT_EQ(read_file(note), run) << "the call ran";
    return choices;
  };
  // A save as the page makes it: with the chat's id once it has one, and
  // the key its messages were sent with. The saved chat's id.
  auto save = [&](const std::optional<std::string>& id, const std::string& key) {
    Json args{{"title", "Notes"}, {"messages", user("please")}, {"conversation", key}};
    if (id) args["id"] = *id;
    return app.invoke("save_conversation", args).body.value("id", "");
  };
  const Json all = Json::array({"once", "chat", "always", "deny"});
  const Json without_chat = Json::array({"once", "always", "deny"});

  struct Case {
    const char* name;
    // The step after chat A's first save; the key of the call that follows.
    std::function<std::string(const std::string& a, const std::string& a_new)> step;
    Json card;
  };
  const Case cases[] = {
      {"the chat's next message, under the id its first save gave it",
       [](const std::string& a, const std::string&) { return a; }, nullptr},
      {"the new chat's own key, once the chat has its id",
       [](const std::string&, const std::string& a_new) { return a_new; }, all},
      {"a later save of the chat", [&](const std::string& a, const std::string&) {
         EXPECT_EQ(save(a, a), a);
         return a;
       }, nullptr},
      {"a new chat saved with the chat's key",
       [&](const std::string& a, const std::string&) { return save(std::nullopt, a); }, all},
      {"the chat deleted", [&](const std::string& a, const std::string&) {
         EXPECT_EQ(app.invoke("delete_conversation", {{"id", a}}).status, 200);
         return a;
       }, without_chat},
      {"another chat deleted", [&](const std::string& a, const std::string&) {
         const std::string other = save(std::nullopt, "new-900");
         EXPECT_EQ(app.invoke("delete_conversation", {{"id", other}}).status, 200);
         return a;
       }, nullptr},
  };
  int chats = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a_new = "new-" + std::to_string(++chats);
    ASSERT_EQ(send(a_new, "chat"), all);
    const std::string a = save(std::nullopt, a_new);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(send(c.step(a, a_new), "once"), c.card);
  }
}

}  // namespace chat_tools_tests
}  // namespace tovrin::mcp
