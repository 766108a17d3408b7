// The home chat turn: what mcp.json says of Home Assistant; the shipping
// build's turn (preparation, then the model turn, Home Assistant left alone);
// the home flow with its actions off (a scripted sort); and with both on,
// against the stand-in Home Assistant over a state script and the test
// engine, the cards answered through resolve_tool_call from another thread.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "chat/prompt.h"
#include "chat/tool_loop.h"
#include "dispatch/dispatch.h"
#include "fake_engine_client.h"
#include "home/decision.h"
#include "home/home.h"
#include "mcp/mcp.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/chat_messages.h"
#include "support/engine_access.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"

namespace tovrin::home {
namespace home_turn_test {

namespace fs = std::filesystem;
using testing::msg;
using testing::TempHome;
using testing::write_file;
using mcp::add_call_commands;
using mcp::ChatToolServices;
using mcp::find_home_assistant;
using mcp::read_mcp_json;
using mcp::Registry;
using mcp::server_fingerprint;
using mcp::start_mcp_entry;
using mcp::token_secret_name;
using mcp::ToolApprovals;
using mcp::Value;
using mcp::write_tools_allowed;

const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";
bool peers_installed() { return fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"); }

void write_mcp(const TempHome& home, const Value& servers) {
  write_file(home.household() / "mcp.json", Value{{"mcpServers", servers}}.dump());
}

TEST(HomeEntry, WhatMcpJsonSaysOfHomeAssistant) {
  TempHome home;
  auto http = [](std::string url, bool disabled = false) {
    Value v = {{"type", "http"}, {"url", std::move(url)}};
    if (disabled) v["disabled"] = true;
    return v;
  };
  struct Case {
    std::string label;
    std::optional<Value> servers;  // none: a file that is not JSON
    HomeEntryState state;
  } cases[] = {
      {"another letter case is no entry", Value{{"Home-Assistant", http("http://127.0.0.1:1/x")}}, HomeEntryState::none},
      {"an address ending in /api/mcp and slashes", Value{{"house", http("http://127.0.0.1:1/api/mcp///")}},
       HomeEntryState::on},
      {"a command's arguments do not count",
       Value{{"tool", {{"command", "node"}, {"args", {"http://127.0.0.1:1/api/mcp"}}}}}, HomeEntryState::none},
      {"all disabled",
       Value{{"home-assistant", http("http://127.0.0.1:1/x", true)}, {"b", http("http://h/api/mcp", true)}},
       HomeEntryState::off},
      {"one enabled", Value{{"home-assistant", http("http://127.0.0.1:1/x", true)}, {"b", http("http://h/api/mcp")}},
       HomeEntryState::on},
      {"unreadable", std::nullopt, HomeEntryState::none},
  };
  for (const auto& c : cases) {
    if (c.servers) write_mcp(home, *c.servers);
    else write_file(home.household() / "mcp.json", "{ not json");
    EXPECT_EQ(home_entry_state(read_mcp_json()), c.state) << c.label;
  }
  fs::remove(home.household() / "mcp.json");
  EXPECT_EQ(home_entry_state(read_mcp_json()), HomeEntryState::none) << "no file";
  EXPECT_EQ(home_run_id(1'765'000'000'123), "home-1765000000123");
  EXPECT_EQ(home_run_id(-5), "home-0");
}

// ------------------------------------------------------------------ fixtures

// The stand-in Home Assistant, with its request and call lines on a pipe.
struct FakeHass {
  explicit FakeHass(std::vector<std::string> args) {
    auto node = platform::find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (!node) return;
    args.insert(args.begin(), (peers / "fake-hass.mjs").string());
    platform::SpawnOptions o;
    o.out = platform::Stream::pipe;
    o.err = platform::Stream::null;
    auto child = platform::spawn_process(*node, args, o);
    if (!child) return;
    pid = child->pid;
    out = child->stdout_fd;
    std::string first = line(10'000);
    if (first.starts_with("PORT ")) port = std::stoi(first.substr(5));
  }
  ~FakeHass() {
    if (pid > 0) platform::kill_and_reap(pid);
    if (out >= 0) ::close(out);
  }
  std::string line(int wait_ms) {
    std::string text;
    char ch;
    for (;;) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0 || ::read(out, &ch, 1) != 1) return text;
      if (ch == '\n') return text;
      text += ch;
    }
  }
  // Every line until none comes for `quiet_ms`.
  std::vector<std::string> drain(int quiet_ms = 300) {
    std::vector<std::string> lines;
    for (std::string l = line(quiet_ms); !l.empty(); l = line(quiet_ms)) lines.push_back(l);
    return lines;
  }
  // The "CALL" lines among them.
  std::vector<std::string> calls(int quiet_ms = 300) {
    std::vector<std::string> out_calls;
    for (auto& l : drain(quiet_ms))
      if (l.starts_with("CALL ")) out_calls.push_back(l.substr(5));
    return out_calls;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  pid_t pid = -1;
  int out = -1;
  int port = 0;
};

// Real time, except that the run's half-second pauses move the time on and
// return at once; they are counted.
class PauseClock : public platform::Clock {
 public:
  std::int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offset;
  }
  std::int64_t monotonic_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           offset;
  }
  void sleep_ms(std::int64_t ms) override {
    if (ms == 500) {
      offset += ms;
      ++pauses;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::atomic<std::int64_t> offset{0};
  std::atomic<int> pauses{0};
};

class StoreScope {
 public:
  StoreScope() { platform::set_secret_store(&store); }
  ~StoreScope() { platform::set_secret_store(nullptr); }
  platform::MemorySecretStore store;
};

// Answers every card the shell is sent ("tool-request") through
// resolve_tool_call, with the choices in order ("deny" once they run out).
class CardAnswerer {
 public:
  CardAnswerer(platform::NullShell& shell, ToolApprovals& approvals, std::vector<std::string> choices)
      : shell_(shell), choices_(std::move(choices)), seen_(shell.events().size()) {
    add_call_commands(table_, approvals);
    thread_ = std::thread([this] { loop(); });
  }
  ~CardAnswerer() {
    stop_ = true;
    thread_.join();
  }
  int answered() const { return answered_; }

 private:
  void loop() {
    std::size_t seen = seen_;
    while (!stop_) {
      auto events = shell_.events();
      for (; seen < events.size(); ++seen) {
        if (events[seen].name != "tool-request") continue;
        const std::string choice = answered_ < static_cast<int>(choices_.size()) ? choices_[answered_] : "deny";
        const dispatch::Command* resolve = table_.find("resolve_tool_call");
        Json args = {{"id", events[seen].payload["id"]}, {"choice", choice}};
        // The card may not be waiting yet: try until it takes the answer.
        for (int i = 0; i < 200 && !stop_; ++i) {
          auto r = resolve->run(dispatch::Args("resolve_tool_call", args));
          if (r && *r == true) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ++answered_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  platform::NullShell& shell_;
  std::vector<std::string> choices_;
  dispatch::Table table_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::size_t seen_ = 0;
  std::thread thread_;
};

HomeSortAnswer sorted(HomeSortKind kind, std::vector<HomeAction> actions, bool other = false, bool acts = false,
                      bool elsewhere = false, bool later = false) {
  return HomeSortAnswer{kind, std::move(actions), other, acts, elsewhere, later};
}
HomeAction act(HomeVerb verb, std::string target, HomeEnd end = HomeEnd::none, std::string value = "") {
  return HomeAction{verb, std::move(target), std::move(value), end};
}

class HomeTurnBase : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock);
    script = home.path() / "script.json";
    write_file(script, Json{{"chunks", {"Model answer."}}}.dump());
    testing::FakeEngineOptions options;
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    ASSERT_TRUE(started) << started.error();
    engine_fake = std::move(*started);
    ASSERT_TRUE(engine_fake->wait_healthy());
    set_state(engine::status::Running{"m.gguf", engine_fake->port()});
    engine::chat_cancel_flag().store(false);
    chat.sort = [this](const engine::EngineTarget&, const Json& list) -> std::optional<HomeSortAnswer> {
      std::lock_guard lock(sort_mutex);
      sorted_lists.push_back(list);
      if (sort_answers.empty()) return std::nullopt;
      auto a = sort_answers.front();
      sort_answers.erase(sort_answers.begin());
      return a;
    };
  }
  void TearDown() override {
    registry.clear();
    platform::set_clock(nullptr);
  }
  void set_state(engine::EngineStatus state, std::optional<RemoteConfig> remote = std::nullopt) {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = std::move(state);
    record.remote = std::move(remote);
  }
  void tools_on(bool on) {
    Settings s = settings::load();
    s.mcp_enabled = on;
    ASSERT_TRUE(settings::save(s));
  }
  std::vector<Json> completions() {
    std::vector<Json> out;
    for (auto& r : engine_fake->requests())
      if (r["path"] == "/v1/chat/completions") out.push_back(r["json"]);
    return out;
  }
  // The events since the last reset.
  std::vector<platform::NullShell::Event> events() {
    auto all = shell.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  std::vector<platform::NullShell::Event> events(const std::string& name) {
    std::vector<platform::NullShell::Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void reset_events() { mark = shell.events().size(); }
  std::string tokens() {
    std::string out;
    for (auto& e : events("chat-token")) out += e.payload["text"].get<std::string>();
    return out;
  }

  PauseClock clock;
  TempHome home;
  StoreScope secrets;
  platform::NullShell shell;
  engine::Engine owner{shell};
  Registry registry;
  ToolApprovals approvals;
  ChatToolServices tool_services{registry, approvals, shell};
  HomeChat chat{registry, approvals};
  chat::ChatApp app{owner, shell, &tool_services, &chat, {}};
  fs::path script;
  std::unique_ptr<testing::FakeEngine> engine_fake;
  std::mutex sort_mutex;
  std::vector<HomeSortAnswer> sort_answers;
  std::vector<Json> sorted_lists;
  std::size_t mark = 0;
  const chat::ChatContext ctx{"c1", "run-7", std::nullopt, std::nullopt};
};

// ------------------------------------------------------------------ shipping

// The turn as the shipping build's switches give it.
class ShippingHome : public chat::HomeControl {
 public:
  explicit ShippingHome(HomeChat& chat) : chat_(chat) {}
  Result<chat::ChatReply> home_chat_turn(chat::ChatApp& app, const chat::ChatContext& ctx, const Json& messages,
                                         const std::optional<chat::CalendarPart>& calendar) override {
    return chat_.turn_with<false, false>(app, ctx, messages, calendar);
  }

 private:
  HomeChat& chat_;
};

TEST_F(HomeTurnBase, ShippingTurnAnswersEveryMessageWithTheModelAndLeavesHomeAssistantAlone) {
  SKIP_OR_FAIL_UNLESS_MCP_PEERS(peers_installed());
  const fs::path states = home.path() / "states.json";
  write_file(states, Json{{"devices", {{{"names", {"Kitchen Lights"}}, {"domain", "light"}, {"state", "on"}}}}}.dump());
  auto node = platform::find_program("node", std::getenv("PATH"));
  ASSERT_TRUE(node);
  ShippingHome shipping(chat);
  app.home = &shipping;
  tools_on(true);
  // Home Assistant by its name, and under another name by its address.
  for (const std::string entry : {"home-assistant", "hass"}) {
    SCOPED_TRACE(entry);
    registry.clear();
    FakeHass hass({"--home", states.string()});
    ASSERT_GT(hass.port, 0);
    write_mcp(home, {{entry, {{"type", "http"}, {"url", hass.base() + "/api/mcp"}}},
                     {"echo", {{"command", node->string()}, {"args", {(peers / "echo-server.mjs").string(), "stdio"}}}}});
    std::map<std::string, std::string> allowed;
    auto entries = read_mcp_json();
    ASSERT_TRUE(entries);
    for (auto& e : *entries) allowed[e.name] = server_fingerprint(e);
    ASSERT_TRUE(write_tools_allowed(allowed));
    secrets.store.store(token_secret_name(entry), "label", "good-token");
    // Started as the diagnostics server test starts it.
    for (auto& e : *entries)
      if (e.name == entry) {
        ASSERT_TRUE(start_mcp_entry(registry, e));
      }
    ASSERT_EQ(find_home_assistant(registry), std::vector<std::string>{entry});
    hass.drain();

    const std::size_t sent_before = completions().size();
    write_file(script, Json{{"chunks", {"Model answer."}}}.dump());
    for (const std::string text : {"turn off the kitchen lights", "Who built the pyramids?"}) {
      {
        auto& record = engine::EngineTestAccess::record(owner);
        std::lock_guard lock(record.mutex);
        record.last_used = 5;
      }
      const std::int64_t before = clock.monotonic_ms();
      auto reply = chat::run_engine_job(app, ctx, Json::array({msg("user", text)}), std::nullopt);
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->reply, "Model answer.") << text;
      EXPECT_EQ(tokens(), "Model answer.") << text;
      // The idle unload counts from this turn.
      ASSERT_TRUE(owner.last_use());
      EXPECT_GE(*owner.last_use(), before);
      EXPECT_TRUE(hass.drain().empty()) << text;
      reset_events();
    }
    auto sent = completions();
    ASSERT_EQ(sent.size(), sent_before + 2);
    for (std::size_t i = sent_before; i < sent.size(); ++i) {
      const Json& body = sent[i];
      EXPECT_EQ(body["messages"][0]["role"], "system");
      EXPECT_NE(body["messages"][0]["content"].get<std::string>().find(chat::safety_text), std::string::npos);
      ASSERT_TRUE(body.contains("tools")) << body.dump();
      for (const auto& tool : body["tools"]) {
        const std::string name = tool["function"]["name"];
        EXPECT_TRUE(name.starts_with("echo__")) << name;
      }
    }

    // A Home Assistant tool the AI names anyway is refused before any card
    // (one would be allowed here) and never reaches Home Assistant.
    write_file(script, Json::array({Json{{"tool_calls", Json::array({Json{{"id", "g1"},
                                                                          {"name", entry + "__intent__HassTurnOff"},
                                                                          {"arguments", {{"name", "Kitchen Lights"}}}}})}},
                                    Json{{"content", "Model answer."}}})
                           .dump());
    Result<chat::ChatReply> guessed = fail("not run");
    {
      CardAnswerer cards(shell, approvals, {"once"});
      guessed = chat::run_engine_job(app, ctx, Json::array({msg("user", "turn off the kitchen lights")}), std::nullopt);
      EXPECT_EQ(cards.answered(), 0);
    }
    ASSERT_TRUE(guessed) << guessed.error();
    ASSERT_EQ(guessed->tools.size(), 1u);
    EXPECT_EQ(guessed->tools[0].result, std::string(chat::withheld_refusal_text));
    EXPECT_TRUE(hass.calls().empty());
    reset_events();
  }
  EXPECT_TRUE(sorted_lists.empty());
}

// ------------------------------------------------------------------ flow on, actions off

using FlowOnly = HomeTurnBase;

TEST_F(FlowOnly, RepliesByTheChecksInOrder) {
  const auto device = sorted(HomeSortKind::device_request, {act(HomeVerb::turn_off, "the kitchen lights")}, false, true);
  const auto state = sorted(HomeSortKind::state_question, {act(HomeVerb::read, "the kitchen lights")});
  const auto other = sorted(HomeSortKind::not_device_request, {});
  RemoteConfig remote;
  remote.base_url = "http://127.0.0.1:" + std::to_string(engine_fake->port());
  remote.model = "m";
  struct Case {
    std::string label;
    bool tools;
    bool elsewhere;
    HomeSortAnswer answer;
    std::string message;
    std::string reply;
  } cases[] = {
      {"tools off", false, false, device, "turn off the kitchen lights",
       "I didn't change anything: tools are turned off in Workshop > Tools."},
      {"tools off, a state question", false, false, state, "are the kitchen lights on?",
       "I can't check that: tools are turned off in Workshop > Tools."},
      {"tools off, not about devices", false, false, other, "tell me a joke", "Model answer."},
      {"another computer's AI", true, true, device, "turn off the kitchen lights",
       "I didn't change anything: Home Assistant control works only with the AI running on this computer, not an AI on "
       "another computer."},
      {"not in this version", true, false, device, "turn off the kitchen lights",
       "I didn't change anything: Home Assistant control is not in this version of Tovrin."},
      {"not in this version, a state question", true, false, state, "are the kitchen lights on?",
       "I can't check that: Home Assistant control is not in this version of Tovrin."},
      {"not about devices", true, false, other, "what is the capital of France?", "Model answer."},
  };
  for (const auto& c : cases) {
    tools_on(c.tools);
    if (c.elsewhere) set_state(engine::status::RunningRemote{"m", remote.base_url}, remote);
    else set_state(engine::status::Running{"m.gguf", engine_fake->port()});
    sort_answers = {c.answer};
    reset_events();
    auto reply = chat.turn_with<true, false>(app, ctx, Json::array({msg("user", c.message)}), std::nullopt);
    ASSERT_TRUE(reply) << c.label << ": " << reply.error();
    EXPECT_EQ(reply->reply, c.reply) << c.label;
    EXPECT_EQ(tokens(), c.reply) << c.label;
    for (auto& e : events("chat-token")) EXPECT_EQ(e.payload["run"], "run-7") << c.label;
  }
}

TEST_F(FlowOnly, AnswersToTheAppsOwnQuestions) {
  tools_on(true);
  const Json later_asked = Json::array({msg("user", "turn on the porch light at 6"), msg("assistant", later_text)});
  auto with = [](Json list, const std::string& text) {
    list.push_back(msg("user", text));
    return list;
  };

  // "nope" to the not-later question.
  auto nope = chat.turn_with<true, false>(app, ctx, with(later_asked, "nope"), std::nullopt);
  ASSERT_TRUE(nope) << nope.error();
  EXPECT_EQ(nope->reply, "I didn't change anything.");
  EXPECT_TRUE(sorted_lists.empty());

  // "yes": the earlier request is handled again, its later flag cleared.
  sort_answers = {sorted(HomeSortKind::device_request, {act(HomeVerb::turn_on, "the porch light")}, false, true, false,
                         true)};
  reset_events();
  auto yes = chat.turn_with<true, false>(app, ctx, with(later_asked, "yes"), std::nullopt);
  ASSERT_TRUE(yes) << yes.error();
  EXPECT_EQ(yes->reply, "I didn't change anything: Home Assistant control is not in this version of Tovrin.");
  ASSERT_EQ(sorted_lists.size(), 1u);
  EXPECT_EQ(sorted_lists[0].back(), msg("user", "turn on the porch light at 6"));
  EXPECT_EQ(sorted_lists[0].size(), 2u);

  // An unrelated message after the question is handled afresh.
  sort_answers = {sorted(HomeSortKind::not_device_request, {})};
  reset_events();
  auto unrelated = chat.turn_with<true, false>(app, ctx, with(later_asked, "what's 2 and 2?"), std::nullopt);
  ASSERT_TRUE(unrelated) << unrelated.error();
  EXPECT_EQ(unrelated->reply, "Model answer.");

  // "no" to a guess question: the model answers the messages before it.
  const Json guess = Json::array({msg("user", "Is it sunny?"), msg("assistant", "Sunny, I think."),
                                  msg("user", "is the blind open?"),
                                  msg("assistant", "Do you mean your Living Room Blind? Say yes and I'll check it."),
                                  msg("user", "no")});
  sorted_lists.clear();
  reset_events();
  auto no = chat.turn_with<true, false>(app, ctx, guess, std::nullopt);
  ASSERT_TRUE(no) << no.error();
  EXPECT_EQ(no->reply, "Model answer.");
  EXPECT_TRUE(sorted_lists.empty());
  const auto sent = completions();
  ASSERT_FALSE(sent.empty());
  const Json& last = sent.back()["messages"];
  ASSERT_EQ(last.size(), 4u) << last.dump();
  EXPECT_EQ(last[3]["content"], "is the blind open?");
}

TEST_F(FlowOnly, WhatTheSortLeavesUnhandled) {
  tools_on(true);
  struct Case {
    std::string label;
    std::optional<HomeSortAnswer> answer;
    std::string message;
    std::string reply;
  } cases[] = {
      {"no sort answer, a direct command", std::nullopt, "turn off the kitchen light",
       "I didn't change anything: Tovrin reaches only the devices in this home that Home Assistant shares with it."},
      {"no sort answer, a question", std::nullopt, "who wrote Hamlet?", "Model answer."},
      {"acts, for later", sorted(HomeSortKind::not_device_request, {act(HomeVerb::turn_on, "oven")}, false, true, false,
                                 true),
       "preheat the oven tomorrow", std::string(later_text)},
      {"acts, nothing to do now", sorted(HomeSortKind::not_device_request, {}, false, true), "book me a taxi",
       "I didn't change anything: Tovrin reaches only the devices in this home that Home Assistant shares with it."},
  };
  for (const auto& c : cases) {
    sort_answers.clear();
    if (c.answer) sort_answers = {*c.answer};
    reset_events();
    auto reply = chat.turn_with<true, false>(app, ctx, Json::array({msg("user", c.message)}), std::nullopt);
    ASSERT_TRUE(reply) << c.label << ": " << reply.error();
    EXPECT_EQ(reply->reply, c.reply) << c.label;
  }
}

// ------------------------------------------------------------------ both on

Json device(std::string name, std::string domain, std::string state, Json attributes = Json::object()) {
  std::string id = domain + ".";
  for (char ch : name) id += ch == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return Json{{"names", {name}}, {"domain", domain}, {"id", id}, {"state", state}, {"attributes", attributes}};
}

class BothOn : public HomeTurnBase {
 protected:
  void SetUp() override {
    HomeTurnBase::SetUp();
    SKIP_OR_FAIL_UNLESS_MCP_PEERS(peers_installed());
    tools_on(true);
  }
  // The stand-in with `states` as its script, its entry under `name`
  // approved and its token kept.
  void start_hass(const Json& states, const std::string& name = "home-assistant") {
    const fs::path file = home.path() / "states.json";
    write_file(file, states.dump());
    registry.clear();
    hass.reset();
    hass = std::make_unique<FakeHass>(std::vector<std::string>{"--home", file.string()});
    ASSERT_GT(hass->port, 0);
    write_mcp(home, {{name, {{"type", "http"}, {"url", hass->base() + "/api/mcp"}}}});
    auto entries = read_mcp_json();
    ASSERT_TRUE(entries);
    ASSERT_TRUE(write_tools_allowed({{name, server_fingerprint(entries->front())}}));
    secrets.store.store(token_secret_name(name), "label", "good-token");
  }
  // One turn with the sort's answer and the cards' choices; the calls the
  // stand-in received (live context reads left out).
  chat::ChatReply turn(const Json& messages, std::optional<HomeSortAnswer> answer,
                       std::vector<std::string> choices = {"once"}) {
    sort_answers.clear();
    if (answer) sort_answers = {std::move(*answer)};
    reset_events();
    clock.pauses = 0;
    Result<chat::ChatReply> reply = fail("not run");
    {
      CardAnswerer cards(shell, approvals, std::move(choices));
      reply = chat.turn_with<true, true>(app, ctx, messages, std::nullopt);
      cards_answered = cards.answered();
    }
    EXPECT_TRUE(reply) << reply.error();
    calls.clear();
    reads = 0;
    for (auto& c : hass->calls())
      if (c.starts_with("homeassistant__GetLiveContext")) ++reads;
      else calls.push_back(c);
    check_tool_events();
    return reply ? *reply : chat::ChatReply{};
  }
  void check_tool_events() {
    for (auto& e : events()) {
      if (!e.name.starts_with("tool-")) continue;
      EXPECT_EQ(e.payload["run"], "run-7") << e.name;
      EXPECT_TRUE(e.payload["id"].get<std::string>().starts_with("home-")) << e.payload.dump();
      if (e.name == "tool-result") {
        EXPECT_TRUE(e.payload["put_back"].is_null());
      }
    }
    EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/Tovrin/tool-history") &&
                 !fs::is_empty(home.path() / "Library/Application Support/Tovrin/tool-history"));
  }
  static Json one(const std::string& text) { return Json::array({msg("user", text)}); }

  std::unique_ptr<FakeHass> hass;
  std::vector<std::string> calls;
  int reads = 0;
  int cards_answered = 0;
};

Json three_lights() {
  return Json{{"devices",
               {device("Desk Lamp", "light", "off"), device("Hall Light", "light", "off"),
                device("Porch Light", "light", "off")}}};
}

TEST_F(BothOn, WhichQuestionAndItsFollowUps) {
  start_hass(three_lights());
  const std::string ask = "turn on the light";
  auto asked = turn(one(ask), sorted(HomeSortKind::device_request, {act(HomeVerb::turn_on, "the light", HomeEnd::on)},
                                     false, true));
  const std::string question = "Which light should I turn on: Desk Lamp, Hall Light or Porch Light?";
  EXPECT_EQ(asked.reply, question);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(cards_answered, 0);

  struct FollowUp {
    std::string answer;
    std::optional<HomeSortAnswer> sort;
    std::vector<std::string> calls;
    std::string reply;
  } follow_ups[] = {
      {"the hall one", sorted(HomeSortKind::cannot_tell, {}), {R"(intent__HassTurnOn {"name":"Hall Light"})"},
       "Turned on Hall Light."},
      {"the second", std::nullopt, {R"(intent__HassTurnOn {"name":"Hall Light"})"}, "Turned on Hall Light."},
      {"both",
       sorted(HomeSortKind::cannot_tell, {}),
       {R"(intent__HassTurnOn {"name":"Desk Lamp"})", R"(intent__HassTurnOn {"name":"Hall Light"})",
        R"(intent__HassTurnOn {"name":"Porch Light"})"},
       "On now: Desk Lamp, Hall Light and Porch Light."},
      {"tell me a joke", sorted(HomeSortKind::not_device_request, {}), {}, "Model answer."},
  };
  for (const auto& f : follow_ups) {
    Json list = Json::array({msg("user", ask), msg("assistant", question), msg("user", f.answer)});
    // No sort answer at all ("the second"): the pending question still holds.
    auto reply = turn(list, f.sort, {"once", "once", "once"});
    EXPECT_EQ(reply.reply, f.reply) << f.answer;
    EXPECT_EQ(calls, f.calls) << f.answer;
    EXPECT_EQ(cards_answered, static_cast<int>(f.calls.size())) << f.answer;
  }
}

TEST_F(BothOn, GuessThenYesReadsTheDevice) {
  start_hass(Json{{"devices",
                   {device("Living Room Blind", "cover", "open", {{"current_position", 30}}),
                    device("Desk Lamp", "light", "on", {{"brightness", 128}})}}});
  auto asked = turn(one("is the blind open?"),
                    sorted(HomeSortKind::state_question, {act(HomeVerb::read, "the blind")}));
  const std::string question = "Do you mean your Living Room Blind? Say yes and I'll check it.";
  EXPECT_EQ(asked.reply, question);
  auto read = turn(Json::array({msg("user", "is the blind open?"), msg("assistant", question), msg("user", "yes")}),
                   sorted(HomeSortKind::cannot_tell, {}));
  EXPECT_EQ(read.reply, "Right now, Living Room Blind is open, at 30%, as Home Assistant reports it.");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(cards_answered, 0);
  auto lamp = turn(one("is the desk lamp on?"), sorted(HomeSortKind::state_question, {act(HomeVerb::read, "the desk lamp")}));
  EXPECT_EQ(lamp.reply, "Right now, Desk Lamp is on, at 50% brightness, as Home Assistant reports it.");
}

TEST_F(BothOn, CallsTheirSentencesAndNotes) {
  Json states = three_lights();
  states["devices"].push_back(device("Garage Door", "cover", "closed"));
  states["devices"].push_back(device("Kitchen Speaker", "media_player", "on", {{"volume_level", 0.2}}));
  states["devices"].push_back(device("Hall Thermostat", "climate", "heat", {{"temperature", 19}}));
  states["answers"] = {{"media_player__HassSetVolume", "silent"}, {"intent__HassTurnOff", {{"failed", {"Porch Light"}}}}};
  states["after"] = {{"media_player__HassSetVolume", {{{"attributes", {{"volume_level", 0.3}}}},
                                                      {{"attributes", {{"volume_level", 0.3}}}},
                                                      {{"attributes", {{"volume_level", 0.4}}}}}},
                     {"climate__HassClimateSetTemperature", {{{"attributes", {{"temperature", 20.7}}}}}},
                     {"intent__HassSetPosition", {{{"state", "opening"}, {"attributes", {{"current_position", 10}}}}}}};
  start_hass(states);
  const auto device_request = [](std::vector<HomeAction> actions, bool other = false) {
    return sorted(HomeSortKind::device_request, std::move(actions), other, true);
  };

  auto garage = turn(one("turn on the garage door"), device_request({act(HomeVerb::turn_on, "the garage door", HomeEnd::on)}));
  EXPECT_EQ(garage.reply, "Opened Garage Door.");
  EXPECT_EQ(calls, std::vector<std::string>{R"(intent__HassTurnOn {"name":"Garage Door"})"});
  ASSERT_EQ(garage.tools.size(), 1u);
  EXPECT_TRUE(garage.tools[0].id.starts_with("home-"));
  EXPECT_TRUE(garage.tools[0].ok);

  auto all_off = turn(one("turn off all the lights"), device_request({act(HomeVerb::turn_off, "all the lights", HomeEnd::off)}));
  EXPECT_EQ(all_off.reply, "Off now: Desk Lamp and Hall Light.\nPorch Light did not change.");
  EXPECT_EQ(calls, std::vector<std::string>{R"(intent__HassTurnOff {"domain":["light"]})"});

  auto declined = turn(one("turn on the desk lamp and is the hall light on?"),
                       device_request({act(HomeVerb::turn_on, "the desk lamp", HomeEnd::on),
                                       act(HomeVerb::read, "the hall light")}),
                       {"deny"});
  EXPECT_EQ(declined.reply,
            "I didn't change anything, since you chose Deny.\nRight now, Hall Light is off, as Home Assistant reports "
            "it.");
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(declined.tools.size(), 1u);
  EXPECT_EQ(declined.tools[0].result, "The user declined this tool call.");

  // Silent, read back: 0.3 twice, then 0.4.
  auto volume = turn(one("set the kitchen speaker to 40%"), device_request({act(HomeVerb::set_level, "the kitchen speaker", HomeEnd::value)}));
  EXPECT_EQ(volume.reply, "Set Kitchen Speaker to 40% volume.");
  EXPECT_EQ(calls, std::vector<std::string>{R"(media_player__HassSetVolume {"name":"Kitchen Speaker","volume_level":40})"});
  EXPECT_EQ(clock.pauses, 2);

  // Never 0.4 within the four readings.
  states["after"]["media_player__HassSetVolume"] = {{{"attributes", {{"volume_level", 0.3}}}}};
  start_hass(states);
  auto unconfirmed = turn(one("set the kitchen speaker to 40%"),
                          device_request({act(HomeVerb::set_level, "the kitchen speaker", HomeEnd::value)}));
  EXPECT_EQ(unconfirmed.reply,
            "Home Assistant accepted that but didn't say what changed, so I can't confirm it. Check the kitchen speaker "
            "to be sure.");
  EXPECT_EQ(clock.pauses, 3);
  EXPECT_EQ(reads, 1 + 4);

  auto thermostat = turn(one("set the hall thermostat to 21 degrees"),
                         device_request({act(HomeVerb::set_temperature, "the hall thermostat", HomeEnd::value)}));
  EXPECT_EQ(thermostat.reply, "I asked for 21°, but Hall Thermostat reports 20.7°.");
  EXPECT_EQ(clock.pauses, 2);

  auto moving = turn(one("open the garage door to 50%"),
                     device_request({act(HomeVerb::set_position, "the garage door", HomeEnd::value)}));
  EXPECT_EQ(moving.reply, "Garage Door is still moving to 50% open.");
  EXPECT_EQ(clock.pauses, 15);

  auto refused = turn(one("set the desk lamp to 150%"), device_request({act(HomeVerb::set_level, "the desk lamp", HomeEnd::value)}));
  EXPECT_EQ(refused.reply,
            "I didn't change anything: 150% isn't a brightness a light can take. What level would you like, from 0 to "
            "100%?");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(events("tool-request").empty());
}

TEST_F(BothOn, TheRestOfTheMessageGoesToTheModelAfterTheDeviceReply) {
  start_hass(three_lights());
  auto reply = turn(one("turn on the desk lamp and tell me a joke"),
                    sorted(HomeSortKind::device_request, {act(HomeVerb::turn_on, "the desk lamp", HomeEnd::on)}, true,
                           true));
  EXPECT_EQ(reply.reply, "Turned on Desk Lamp.\n\nModel answer.");
  EXPECT_EQ(tokens(), "Turned on Desk Lamp.\n\nModel answer.");
  ASSERT_EQ(reply.tools.size(), 1u);
  const auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  const std::string system = sent[0]["messages"][0]["content"];
  EXPECT_NE(system.find("The app has already handled the device part of the household's newest message and told "
                        "them: \"Turned on Desk Lamp.\". Answer only the rest of that message."),
            std::string::npos)
      << system;
  EXPECT_FALSE(sent[0].contains("tools"));
}

TEST_F(BothOn, TheSortAskedOfTheTestEngine) {
  start_hass(three_lights());
  chat.sort = sort_home_message;
  write_file(script, Json{{"content", R"({"kind":"device_request","actions":[{"verb":"turn_off","target":"the desk lamp",)"
                                      R"("value":"","end":"off"}],"other":false,"acts":true,"elsewhere":false,"later":false})"}}
                         .dump());
  auto reply = turn(one("turn off the desk lamp"), std::nullopt);
  EXPECT_EQ(reply.reply, "Turned off Desk Lamp.");
  EXPECT_EQ(calls, std::vector<std::string>{R"(intent__HassTurnOff {"name":"Desk Lamp"})"});
  const auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["messages"][0]["content"], std::string(HOME_SORT_PROMPT));
}

TEST_F(BothOn, AnEntryUnderAnotherNameIsHomeAssistantByItsAddress) {
  start_hass(three_lights(), "hass");
  auto reply = turn(one("turn on the desk lamp"),
                    sorted(HomeSortKind::device_request, {act(HomeVerb::turn_on, "the desk lamp", HomeEnd::on)}, false,
                           true));
  EXPECT_EQ(reply.reply, "Turned on Desk Lamp.");
  EXPECT_EQ(calls, std::vector<std::string>{R"(intent__HassTurnOn {"name":"Desk Lamp"})"});
  EXPECT_EQ(cards_answered, 1);
}

TEST_F(BothOn, ADoneCallWithoutItsOwnWordingSaysWhatWasAsked) {
  const std::pair<std::string, Json> answers[] = {
      {"plain text", "Turned on the lamp"},
      {"a query answer", R"({"speech":{},"response_type":"query_answer","data":{"success":[],"failed":[]}})"},
      {"nothing", ""},
  };
  for (const auto& [label, text] : answers) {
    Json states = three_lights();
    states["answers"] = {{"intent__HassTurnOn", {{"text", text}}}};
    start_hass(states);
    auto reply = turn(one("turn on the desk lamp"),
                      sorted(HomeSortKind::device_request, {act(HomeVerb::turn_on, "the desk lamp", HomeEnd::on)},
                             false, true));
    EXPECT_EQ(reply.reply, "Home Assistant took the request to turn on Desk Lamp.") << label;
    EXPECT_EQ(calls, std::vector<std::string>{R"(intent__HassTurnOn {"name":"Desk Lamp"})"}) << label;
    ASSERT_EQ(reply.tools.size(), 1u) << label;
    EXPECT_TRUE(reply.tools[0].ok) << label;
  }
}

TEST_F(BothOn, NoHomeAssistantRunning) {
  // An entry that is turned off: nothing starts.
  write_mcp(home, {{"home-assistant", {{"type", "http"}, {"url", "http://127.0.0.1:9/api/mcp"}, {"disabled", true}}}});
  sort_answers = {sorted(HomeSortKind::device_request, {act(HomeVerb::turn_off, "the kitchen lights", HomeEnd::off)},
                         false, true)};
  auto off = chat.turn_with<true, true>(app, ctx, one("turn off the kitchen lights"), std::nullopt);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->reply, "I didn't change anything: Home Assistant is turned off in Workshop > Tools.");
  write_mcp(home, {{"home-assistant", {{"type", "http"}, {"url", "http://127.0.0.1:9/api/mcp"}}}});
  sort_answers = {sorted(HomeSortKind::device_request, {act(HomeVerb::turn_off, "the kitchen lights", HomeEnd::off)},
                         false, true)};
  auto down = chat.turn_with<true, true>(app, ctx, one("turn off the kitchen lights"), std::nullopt);
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(down->reply,
            "I didn't change anything: Home Assistant isn't answering right now. Check that it is running, then try "
            "again.");
}

}  // namespace home_turn_test
}  // namespace tovrin::home
