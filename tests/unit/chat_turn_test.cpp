// The engine job, the model turn, the calendar hand-over and the tool loop
// against the test engine, with a scripted stand-in for the tool servers and
// the null shell recording what the page is sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>

#include "chat/model_turn.h"
#include "chat/prompt.h"
#include "chat/chat.h"
#include "chat/tool_loop.h"
#include "engine/engine.h"
#include "fake_engine_client.h"
#include "models/models.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/temp_home.h"
#include "support/test_clock.h"
#include "support/chat_messages.h"
#include "core/text.h"

namespace tovrin::chat {
namespace {

using testing::TempHome;
using testing::write_file;

using testing::TestClock;

using testing::msg;
using testing::user;

// The tool servers as a test scripts them: decisions, approval answers and
// tool results, with every call recorded.
class ScriptedTools : public ToolServices {
 public:
  std::vector<ToolRow> rows;
  std::vector<std::string> home_assistant;
  bool start_fails = false;
  // Decision for every call; ask_after lists tools asked about.
  ToolDecision::Kind decision = ToolDecision::Kind::run;
  // Handed out with each decision, so by default a call counts as having kept files; the routine
  // test clears it.
  std::optional<std::vector<std::string>> kept_files = std::vector<std::string>{"/h/Tovrin/a.txt"};
  // The key of the saved copies that goes with each decision. It ends up in discarded when the
  // call is declined, or in the tool run's put_back when the call goes ahead.
  std::optional<std::string> copies;
  std::vector<std::string> answers;  // approval answers, in order ("deny" once they run out)
  // Result<std::string> is spelled out in the lambda because tests swap in other functions that
  // return an error through the same type.
  std::function<Result<std::string>(const std::string&, const Json&)> run = [](const std::string& tool, const Json&) {
    return Result<std::string>(tool + " done");
  };
  std::function<std::optional<std::string>(const std::string&)> finding = [](const std::string&) {
    return std::optional<std::string>();
  };

  // One entry for each decision asked for, so its size also tells how many calls got past the
  // guard.
  std::vector<bool> force_asks;
  std::vector<std::string> calls;
  std::vector<std::string> checked;
  std::vector<bool> counted;
  std::vector<std::string> discarded;
  // Approval requests and emitted events share one list in the order they came, each with its
  // event name, so tests can check what came last.
  std::vector<std::pair<std::string, Json>> requests;
  std::vector<ToolResultEvent> results;
  std::vector<std::optional<std::string>> kept_for;

  Result<std::vector<ToolRow>> start_mcp_servers() override {
    if (start_fails) return fail("mcp.json could not be read");
    return rows;
  }
  std::vector<std::string> find_home_assistant() override { return home_assistant; }
  // Leaves out whole servers by name, which is how rows of a Home Assistant server disappear from
  // the offer.
  std::vector<ToolRow> collect_tool_rows(const std::vector<std::string>& without) override {
    std::vector<ToolRow> out;
    for (const auto& r : rows)
      if (std::find(without.begin(), without.end(), r.server) == without.end()) out.push_back(r);
    return out;
  }
  void keep_chat_approvals_for(const std::optional<std::string>& c) override { kept_for.push_back(c); }
  ToolDecision decide_tool_call(const ToolCall&, const ApprovalContext&, bool, bool force_ask) override {
    force_asks.push_back(force_ask);
    return ToolDecision{decision, copies, kept_files};
  }
  Json approval_choices(bool, bool, const ToolDecision&) override { return Json::array({"once", "deny"}); }
  Json clone_tool_request(const ToolCall& call) override {
    // run, staff, reads and choices start out neutral, so values a test finds there were filled in
    // by the loop. The key order is checked too, in the test with the declined call.
    return Json{{"id", call.id},    {"server", call.server},  {"tool", call.tool}, {"arguments", call.arguments},
                {"action", nullptr}, {"choices", Json::array()}, {"run", nullptr},   {"staff", nullptr},
                {"reads", false}};
  }
  std::string wait_for_approval(const Json& request) override {
    requests.emplace_back("tool-request", request);
    // An empty list means refusal, so a test that forgets to script an answer does not let a tool
    // run by accident.
    if (answers.empty()) return "deny";
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  bool record_approval(const std::string& answer, const ToolCall&, const ApprovalContext&) override {
    // Three answers approve a call; every other word, including an unknown one, counts as a
    // refusal.
    return answer == "once" || answer == "always" || answer == "chat";
  }
  void count_tool_approval(bool approved) override { counted.push_back(approved); }
  void discard_tool_copies(const std::string& key) override { discarded.push_back(key); }
  void emit_tool_request(std::string_view event, const Json& request) override {
    requests.emplace_back(std::string(event), request);
  }
  void emit_tool_result(const ToolResultEvent& r) override { results.push_back(r); }
  Result<std::string> call_tool(const std::string&, const std::string& tool, const Json& arguments) override {
    calls.push_back(tool);
    return run(tool, arguments);
  }
  std::string cut_tool_result(const std::string& text) override {
    // Longer text is cut after 4000 bytes and gets a marker, so 7000 bytes become 4000 plus the
    // marker line.
    return text.size() > 4000 ? text.substr(0, 4000) + "\n…(cut)" : text;
  }
  // The scripted finding of the first string value that has one.
  std::optional<std::string> first_guard_finding(const Json& arguments) override {
    // Goes depth first through arrays and object values and stops at the first finding. Object
    // keys are not checked, and numbers, booleans and null give no finding.
    if (arguments.is_string()) {
      checked.push_back(arguments.get<std::string>());
      return finding(arguments.get<std::string>());
    }
    if (arguments.is_structured())
      for (const auto& value : arguments)
        if (auto f = first_guard_finding(value)) return f;
    return std::nullopt;
  }
};

// arguments may be an object or a plain string. Tests use both, since a model may send its
// arguments as text such as "{}".
Json tool_call(const std::string& id, const std::string& name, const Json& arguments) {
  return Json{{"id", id}, {"name", name}, {"arguments", arguments}};
}

class ChatTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the engine starts, so everything in the test runs on this clock. The
    // platform keeps only a pointer to a fixture member, which is why TearDown must take it back.
    platform::set_clock(&clock);
    script = home.path() / "script.json";
    write_file(script, "[]");
    auto started = start_engine({});
    ASSERT_TRUE(started);
    fake = std::move(started);
    set_state(engine::status::Running{"m.gguf", fake->port()});
    engine::chat_cancel_flag().store(false);
  }
  void TearDown() override { platform::set_clock(nullptr); }

  std::unique_ptr<testing::FakeEngine> start_engine(std::map<std::string, std::string> env) {
    testing::FakeEngineOptions options;
    options.env = std::move(env);
    // Set after the caller's variables, so each engine started here reads the fixture's script
    // even if a test passes its own environment.
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    // ASSERT cannot be used in a function that returns a value, so a failed start is noted here
    // and the null pointer tells the caller.
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    EXPECT_TRUE((*started)->wait_healthy());
    return std::move(*started);
  }
  void answer_with(const Json& reply) { write_file(script, reply.dump()); }
  void set_state(engine::EngineStatus state) {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = std::move(state);
  }
  void save_settings(const std::function<void(Settings&)>& change) {
    // Starts from the saved settings, so a test changes one field and keeps the others. Callers
    // must load again afterwards to see the change.
    Settings s = settings::load();
    change(s);
    ASSERT_TRUE(settings::save(s));
  }
  std::vector<Json> completions(testing::FakeEngine& e) {
    std::vector<Json> out;
    for (auto& r : e.requests())
      if (r["path"] == "/v1/chat/completions") out.push_back(r["json"]);
    return out;
  }
  std::vector<platform::NullShell::Event> events(const std::string& name) {
    std::vector<platform::NullShell::Event> out;
    for (auto& e : shell.events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  ToolLoopInput loop_input(const Json& messages, std::vector<ToolRow> rows) {
    ToolLoopInput in;
    // Dereferences the current target, so the engine must be in a running state when this is
    // called.
    in.target = *owner.chat_target();
    in.messages = messages;
    in.rows = std::move(rows);
    in.ctx.run = "run-9";
    in.ctx.conversation = "c1";
    return in;
  }

  TestClock clock{1'000'000, TestClock::Sleep::real, 10};
  TempHome home;
  platform::NullShell shell;
  engine::Engine owner{shell};
  ChatApp app{owner, shell, nullptr, nullptr, {}};
  std::filesystem::path script;
  std::unique_ptr<testing::FakeEngine> fake;
};

// ------------------------------------------------------------------ engine job

TEST_F(ChatTurn, RunLessJobsAreNumberedAndTheQueueIsSentOnEntryAndLeaving) {
  // The counter is shared by the whole process, so the test takes its current value and checks
  // only the distance from it. substr(6) cuts off "other-".
  std::string first = job_run_id({});
  std::string second = job_run_id({});
  ASSERT_TRUE(first.starts_with("other-"));
  EXPECT_EQ(second, "other-" + std::to_string(std::stoull(first.substr(6)) + 1));
  // A context with its own run keeps it and uses up no number, which the count further down
  // depends on.
  EXPECT_EQ(job_run_id(ChatContext{std::nullopt, "run-3", std::nullopt, std::nullopt}), "run-3");

  set_state(engine::status::Stopped{});
  auto off = run_engine_job(app, ChatContext{}, user("hi"), std::nullopt);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "The AI is off. Turn it on at the bottom left, then try again.");
  auto queue = events("engine-queue");
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].payload["runs"].size(), 1u);
  // first and first + 1 were taken by the two calls above, so first + 2 shows that the job takes
  // exactly one number.
  EXPECT_EQ(queue[0].payload["runs"][0]["run"], "other-" + std::to_string(std::stoull(first.substr(6)) + 2));
  // The leaving event is sent although the job failed, so the page does not keep a finished run in
  // its queue.
  EXPECT_TRUE(queue[1].payload["runs"].empty());
  EXPECT_TRUE(completions(*fake).empty());
}

TEST_F(ChatTurn, TheJobPutsTheSafetyTextOnceInTheFirstSystemMessageAndTimesTheReply) {
  answer_with({{"chunks", {"Hi", " there"}}});
  auto reply = run_engine_job(app, ChatContext{"c", "run-1", std::nullopt, std::nullopt},
                              Json::array({msg("system", "Base."), msg("user", "hello")}), std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->reply, "Hi there");
  auto sent = completions(*fake);
  ASSERT_EQ(sent.size(), 1u);
  // The caller's text stays in front and the safety text follows after a blank line. The message
  // count stays 2 because the existing system message is extended.
  EXPECT_EQ(sent[0]["messages"][0]["content"], "Base.\n\n" + std::string(safety_text));
  EXPECT_EQ(sent[0]["messages"].size(), 2u);
  for (auto& e : events("chat-token")) EXPECT_EQ(e.payload["run"], "run-1");
  auto times = models::load_reply_times();
  ASSERT_EQ(times.ms.count("m.gguf"), 1u);
  // The time is filed under the model's file name and is the same number the reply carries.
  EXPECT_EQ(times.ms["m.gguf"], std::vector<std::uint64_t>{reply->ms});
}

// Home control's part answered by a stand-in, to reach each timing rule.
class FixedHome : public HomeControl {
 public:
  ChatReply reply;
  // Returns the prepared reply without asking a model, so a test chooses text, time and flags
  // freely.
  Result<ChatReply> home_chat_turn(ChatApp&, const ChatContext&, const Json&,
                                   const std::optional<CalendarPart>&) override {
    return reply;
  }
};

TEST_F(ChatTurn, OnlyATimedReplyIsRecorded) {
  FixedHome fixed;
  app.home = &fixed;
  // Each variant below is this good reply with one thing changed, so each rule is tried alone.
  ChatReply good;
  good.reply = "Fine.";
  good.ms = 120;
  ChatReply cancelled = good;
  cancelled.cancelled = true;
  ChatReply with_tools = good;
  with_tools.tools.push_back(ToolRun{"a#1", "s", "t", true, "", nullptr, std::nullopt, std::nullopt});
  ChatReply silent = good;
  // White space alone counts as no answer, although the string is not empty.
  silent.reply = "  ";
  for (const ChatReply& r : {cancelled, with_tools, silent}) {
    fixed.reply = r;
    ASSERT_TRUE(run_engine_job(app, {}, user("x"), std::nullopt));
  }
  EXPECT_TRUE(models::load_reply_times().ms.empty());
  set_state(engine::status::RunningRemote{"big", "http://127.0.0.1:1"});
  fixed.reply = good;
  ASSERT_TRUE(run_engine_job(app, {}, user("x"), std::nullopt));
  EXPECT_TRUE(models::load_reply_times().ms.empty());
  set_state(engine::status::Running{"m.gguf", fake->port()});
  // The counter-check: the same good reply on a local model is recorded, and a single 120 in the
  // list proves that none of the turns above left an entry.
  ASSERT_TRUE(run_engine_job(app, {}, user("x"), std::nullopt));
  EXPECT_EQ(models::load_reply_times().ms["m.gguf"], std::vector<std::uint64_t>{120});
}

// ------------------------------------------------------------------ plain path

TEST_F(ChatTurn, ThePlainPathDropsToolTurnsAndSendsTheThinkingSwitchOnlyForItsModel) {
  // Two of these four messages belong to a tool call, the assistant message with tool_calls and
  // the tool result. Without them the engine must get just the two user messages.
  Json messages = Json::array({msg("user", "a"),
                               Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({1})}},
                               Json{{"role", "tool"}, {"tool_call_id", "x"}, {"content", "r"}}, msg("user", "b")});
  struct Case {
    std::string model;
    bool switched;
  } cases[] = {{"Qwen3-8B-Q4_K_M.gguf", true}, {"qwen3-8b-q4_k_m.gguf", false}, {"m.gguf", false}};
  // The name is compared with upper and lower case in mind: the lower-case spelling of the same
  // model gets no switch.
  for (const auto& c : cases) {
    set_state(engine::status::Running{c.model, fake->port()});
    ASSERT_TRUE(model_turn(app, messages, settings::load(), std::nullopt, {}));
    Json body = completions(*fake).back();
    // model_turn is called directly here. The safety text is added by the job around it, so no
    // system message raises the count.
    EXPECT_EQ(body["messages"].size(), 2u) << body.dump();
    EXPECT_FALSE(body.contains("max_tokens"));
    EXPECT_EQ(body.contains("chat_template_kwargs"), c.switched) << c.model;
    if (c.switched) {
      EXPECT_EQ(body["chat_template_kwargs"]["enable_thinking"], false);
    }
  }
}

TEST_F(ChatTurn, StopAnswersCancelledWithTheTextSoFar) {
  // Four chunks 150 ms apart leave time to stop after the first, so the reply is neither empty nor
  // complete.
  answer_with({{"chunks", {"One", " two", " three", " four"}}, {"chunk_delay_ms", 150}});
  std::thread stopper([&] {
    // Gives up after about 2 seconds and cancels anyway, so the test ends even when no token
    // comes.
    for (int i = 0; i < 400 && events("chat-token").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    engine::cancel_chat();
  });
  auto reply = model_turn(app, user("go"), settings::load(), std::nullopt, {});
  // The join has to come before the ASSERT, since leaving the test with a joinable thread would
  // end the process.
  stopper.join();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->cancelled);
  EXPECT_FALSE(reply->reply.empty());
  EXPECT_NE(reply->reply, "One two three four");
}

// ------------------------------------------------------------------ calendar

CalendarPart calendar() { return CalendarPart{"Use the calendar below.", "Mon: dentist at 9", std::nullopt, std::nullopt}; }

TEST_F(ChatTurn, CalendarReserveCountsBothTextsAnd32) {
  // Three characters count as one token, rounded up: 100 gives 34 and 300 gives 100, and with the
  // fixed 32 that is 166.
  EXPECT_EQ(calendar_reserve(CalendarPart{std::string(100, 'i'), std::string(300, 'c'), std::nullopt, std::nullopt}), 166u);
  EXPECT_EQ(calendar_reserve(std::nullopt), 0u);
  EXPECT_EQ(estimate_tokens(""), 0u);
  // Three two-byte letters are 6 bytes but count as 1 token, so characters are counted and not
  // bytes. "abcd" has one character more than three and gives 2.
  EXPECT_EQ(estimate_tokens("\xC3\xA9\xC3\xA9\xC3\xA9"), 1u);
  EXPECT_EQ(estimate_tokens("abcd"), 2u);
  // The limit lies exactly between 4096 and 4097, and an unknown window gets the larger cap.
  EXPECT_EQ(result_cap(4096), 2400u);
  EXPECT_EQ(result_cap(4097), 6000u);
  EXPECT_EQ(result_cap(std::nullopt), 6000u);
}

TEST_F(ChatTurn, ATemplateThatTakesToolTurnsGetsThePretendCallLast) {
  Json out = hand_over_calendar(app, Json::array({msg("system", "Base."), msg("user", "today?")}), calendar());
  ASSERT_EQ(out.size(), 4u);
  // The instructions join the system text, while the calendar itself travels in the tool message
  // at the end.
  EXPECT_EQ(out[0]["content"], "Base.\n\nUse the calendar below.");
  // The arguments are the string "{}" and not an object, and the id must equal the tool_call_id of
  // the next message, which ties the result to its call.
  EXPECT_EQ(out[2].dump(),
            R"({"role":"assistant","content":"","tool_calls":[{"id":"tovrin-calendar","type":"function","function":{"name":"read_calendar","arguments":"{}"}}]})");
  EXPECT_EQ(out[3].dump(), R"({"role":"tool","tool_call_id":"tovrin-calendar","content":"Mon: dentist at 9"})");
  std::vector<Json> probes;
  for (auto& r : fake->requests())
    if (r["path"] == "/apply-template") probes.push_back(r);
  // A single small request finds out whether the model's template accepts tool turns before the
  // real messages are built.
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]["body"],
            R"({"messages":[{"role":"user","content":"?"},{"role":"assistant","content":"","tool_calls":[{"id":"t","type":"function","function":{"name":"t","arguments":"{}"}}]},{"role":"tool","tool_call_id":"t","content":"."}]})");
  for (auto it = probes[0]["headers"].begin(); it != probes[0]["headers"].end(); ++it)
    EXPECT_NE(text::lower_ascii(it.key()), "authorization");
  // Nothing is kept: the next turn asks again; a turn without a calendar never asks.
  hand_over_calendar(app, user("x"), calendar());
  // Without a calendar the messages come back unchanged and nothing is asked.
  Json same = hand_over_calendar(app, user("x"), std::nullopt);
  EXPECT_EQ(same, user("x"));
  std::size_t count = 0;
  for (auto& r : fake->requests()) count += r["path"] == "/apply-template";
  // One probe for each of the two hand-overs with a calendar; the third call adds none.
  EXPECT_EQ(count, 2u);
  // A probe to the engine on this computer does not belong in the network activity log, which the
  // test in its own namespace complements for other computers.
  for (const auto& e : netlog::snapshot()) EXPECT_EQ(e.url.find("/apply-template"), std::string::npos) << e.url;
}

TEST_F(ChatTurn, ARefusedSlowOrMissingProbeGivesOneSystemText) {
  // Without tool turns, instructions and calendar share the system text, joined by a line break.
  const Json expected = msg("system", "Base.\n\nUse the calendar below.\nMon: dentist at 9");
  const Json messages = Json::array({msg("system", "Base."), msg("user", "today?")});
  auto refusing = start_engine({{"TOVRIN_FAKE_APPLY_TEMPLATE_STATUS", "500"}});
  // The delay has to be longer than the probe waits, so that the slow engine counts as one that
  // did not agree.
  auto slow = start_engine({{"TOVRIN_FAKE_APPLY_TEMPLATE_DELAY_MS", "3600"}});
  ASSERT_TRUE(refusing && slow);
  for (auto* e : {refusing.get(), slow.get()}) {
    set_state(engine::status::Running{"m.gguf", e->port()});
    Json out = hand_over_calendar(app, messages, calendar());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], expected);
  }
  // With no engine running there is nothing to ask, and the result must be the same as after a
  // refusal.
  set_state(engine::status::Stopped{});
  Json out = hand_over_calendar(app, messages, calendar());
  EXPECT_EQ(out[0], expected);
  EXPECT_EQ(out.size(), 2u);
}

// Inside a network namespace of its own (a new user namespace makes that
// possible without privileges), the child gives its loopback device the
// documentation address 192.0.2.1, answers one probe there and checks the
// network activity log. Exit 77: namespaces are not allowed here.
int probe_in_own_namespace() {
  // Linux refuses a new user namespace to a process with several threads. The forked child has
  // just one at this point, so this must come before the answering thread starts.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 77;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq up{};
  std::strcpy(up.ifr_name, "lo");
  if (ioctl(fd, SIOCGIFFLAGS, &up) != 0) return 2;
  // The loopback device of a new network namespace starts switched off, and no address on it can
  // be reached until it is up.
  up.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (ioctl(fd, SIOCSIFFLAGS, &up) != 0) return 3;
  ifreq alias{};
  // The alias name adds a second address to the loopback device and leaves its usual one in place.
  std::strcpy(alias.ifr_name, "lo:1");
  auto* sin = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  sin->sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.1", &sin->sin_addr);
  if (ioctl(fd, SIOCSIFADDR, &alias) != 0) return 4;
  close(fd);

  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.1", &addr.sin_addr);
  // The port was left at 0, so the system picks a free one. Listening before the probe starts
  // means its connection can wait in the queue even if the thread has not reached accept yet.
  if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(server, 4) != 0) return 5;
  socklen_t len = sizeof addr;
  // Reads back the port the system chose; the base address below needs it.
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread answer([server] {
    int c = accept(server, nullptr, nullptr);
    std::string got;
    char buf[4096];
    while (true) {
      auto end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto cl = got.find("Content-Length: ");
        std::size_t body = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
        // The request is complete once the header end, its 4 bytes and the announced body are
        // there. Closing with unread data could reset the connection before the probe has read its
        // answer.
        if (got.size() >= end + 4 + body) break;
      }
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)!write(c, reply, sizeof reply - 1);
    close(c);
  });
  // A proxy set in the environment could carry the request away from the address inside this
  // namespace.
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(v);
  const std::string base = "http://192.0.2.1:" + std::to_string(ntohs(addr.sin_port));
  // The address is not a loopback address, so the probe treats the engine as another computer's
  // AI, which is what makes it appear in the log.
  bool yes = probe_tool_template(engine::EngineTarget{base, std::string("k"), std::nullopt});
  answer.join();
  if (!yes) return 6;
  // Earlier tests of this process logged their tool calls; only the probe counts.
  std::vector<netlog::NetEvent> log;
  for (auto& e : netlog::snapshot())
    if (e.url.ends_with("/apply-template")) log.push_back(e);
  // 212 is the length in bytes of the probe's JSON body, the same text the calendar test compares.
  // A changed probe body needs both places updated.
  if (log.size() != 1 || log[0].url != base + "/apply-template" || log[0].purpose != probe_purpose ||
      log[0].bytes != 212)
    return 7;
  return 0;
}

TEST(ProbeLog, AProbeToAnotherComputersAiIsLogged) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without running exit handlers or the rest of the test program, so only
  // the parent reports results.
  if (pid == 0) _exit(probe_in_own_namespace());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespaces here";
  // A value from 2 to 7 names the step that failed in the child, since its own checks cannot
  // report through the test framework.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ------------------------------------------------------------------ tool loop

std::vector<ToolRow> files_rows() {
  // The tests count on read being marked read-only and write not, because the guard treats the two
  // differently.
  return {{"files", "read", "Reads a file.", Json{{"type", "object"}}, true, false, false},
          {"files", "write", "Writes a file.", Json{{"type", "object"}}, false, true, false}};
}

TEST_F(ChatTurn, ToolsOfferedThroughTheModelTurnAndHomeAssistantLeftOut) {
  ScriptedTools tools;
  tools.rows = files_rows();
  tools.rows.push_back({"ha", "lights", "", Json::object(), {}, {}, {}});
  tools.home_assistant = {"ha"};
  app.tools = &tools;
  // Must be saved before settings::load() is called for the turn, or the tools are not offered.
  save_settings([](Settings& s) { s.mcp_enabled = true; });
  // Each array entry answers one request: the first asks for the tool, the second gives the final
  // text after the tool has run.
  answer_with(Json::array({Json{{"tool_calls", Json::array({tool_call("c1", "files__read", Json{{"path", "a"}})})}},
                           Json{{"content", "It says hi."}, {"reasoning", "Read it."}}}));
  Json earlier = Json::array({msg("user", "a"), Json{{"role", "tool"}, {"tool_call_id", "x"}, {"content", "r"}},
                              msg("user", "read a")});
  auto reply = model_turn(app, earlier, settings::load(), std::nullopt, ChatContext{"c1", "run-2", {}, {}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->reply, "It says hi.");
  EXPECT_EQ(reply->reasoning, "Read it.");
  ASSERT_EQ(reply->tools.size(), 1u);
  auto sent = completions(*fake);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["messages"].size(), 3u);  // earlier tool turns stay in
  EXPECT_EQ(sent[0]["tool_choice"], "auto");
  // Three rows exist, but the one from the Home Assistant server is left out. The offered names
  // join server and tool with two underscores.
  ASSERT_EQ(sent[0]["tools"].size(), 2u);
  EXPECT_EQ(sent[0]["tools"][0]["function"]["name"], "files__read");
  auto tokens = events("chat-token");
  // The final text of a tool turn goes out in one event, unlike the chunks of the plain path.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].payload.dump(), R"({"run":"run-2","text":"It says hi."})");

  // Only Home Assistant, or servers that cannot start: the plain path.
  tools.rows = {{"ha", "lights", "", Json::object(), {}, {}, {}}};
  // Nothing is left to offer once this server is taken out, so the plain path runs and drops the
  // earlier tool message: 3 messages become 2.
  ASSERT_TRUE(model_turn(app, earlier, settings::load(), std::nullopt, {}));
  EXPECT_EQ(completions(*fake).back()["messages"].size(), 2u);
  EXPECT_FALSE(completions(*fake).back().contains("tools"));
  tools.rows = files_rows();
  // A server list that cannot start does not fail the turn; the model just answers without tools.
  tools.start_fails = true;
  ASSERT_TRUE(model_turn(app, earlier, settings::load(), std::nullopt, {}));
  EXPECT_FALSE(completions(*fake).back().contains("tools"));
}

TEST_F(ChatTurn, SixRequestsAskingForToolsRunThenStop) {
  ScriptedTools tools;
  // A single object instead of an array answers each request alike, so the model asks for a tool
  // without end.
  answer_with({{"tool_calls", Json::array({tool_call("c", "files__read", "{}")})}});
  auto six = tool_loop(app, tools, loop_input(user("loop"), files_rows()));
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error(), six_tries_text);
  // The calls of the sixth request still run, and only then does the loop give up. No text goes to
  // the page.
  EXPECT_EQ(tools.calls.size(), 6u);
  EXPECT_EQ(completions(*fake).size(), 6u);
  EXPECT_TRUE(events("chat-token").empty());

  ScriptedTools five;
  Json script = Json::array();
  // Five rounds of tools leave the sixth request for the answer, the most that still succeeds.
  // This script is a local value and hides the fixture's path of the same name; answer_with still
  // uses the path.
  for (int i = 0; i < 5; ++i) script.push_back({{"tool_calls", Json::array({tool_call("c", "files__read", "{}")})}});
  script.push_back({{"content", "Done."}, {"prompt_tokens", 50}, {"completion_tokens", 3}});
  answer_with(script);
  auto done = tool_loop(app, five, loop_input(user("loop5"), files_rows()));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->reply, "Done.");
  EXPECT_EQ(done->tools.size(), 5u);
  EXPECT_EQ(done->prompt_tokens, 50u);
  // This reply was not streamed, so no tokens were counted and there is no first-token time. The
  // engine's own prompt count is passed on.
  EXPECT_EQ(done->tokens, 0u);
  EXPECT_FALSE(done->first_token_ms);
  EXPECT_EQ(events("chat-token").size(), 1u);
  // Ids count across turns; the AI's own id goes back in the tool message.
  const auto& a = done->tools[0].id;
  const auto& b = done->tools[1].id;
  ASSERT_TRUE(a.starts_with("c#"));
  // The number after "c#" rises by one for each call, even when the model repeats its own id "c".
  EXPECT_EQ(std::stoull(b.substr(2)), std::stoull(a.substr(2)) + 1);
  EXPECT_GT(std::stoull(a.substr(2)), 6u);  // after the six calls of the turn before
  auto last = completions(*fake).back()["messages"];
  EXPECT_EQ(last[2]["tool_call_id"], "c");
  EXPECT_EQ(done->tools[0].arguments, Json::object());  // the string "{}" became {}
}

TEST_F(ChatTurn, GuardRefusalsSendAResultAndNothingElseReadOnlyToolsSkipIt) {
  ScriptedTools tools;
  tools.finding = [](const std::string& t) -> std::optional<std::string> {
    // The first rule matches the setup file and the second a folder that holds too much, and each
    // leads to a different refusal text.
    if (t == "~/Tovrin/mcp.json") return "mcp.json";
    if (t == "/") return std::string(folder_finding);
    return std::nullopt;
  };
  // All three calls come in one request. The last aims at the same path as the first, so the
  // outcome differs only because its tool is read-only.
  answer_with(Json::array(
      {Json{{"tool_calls", Json::array({tool_call("w1", "files__write", Json{{"path", "~/Tovrin/mcp.json"}}),
                                        tool_call("w2", "files__write", Json{{"dir", "/"}}),
                                        tool_call("r1", "files__read", Json{{"path", "~/Tovrin/mcp.json"}})})}},
       Json{{"content", "Sorry."}}}));
  auto reply = tool_loop(app, tools, loop_input(user("guard"), files_rows()));
  ASSERT_TRUE(reply) << reply.error();
  // Refused calls still give the page a result each, marked as not ok.
  ASSERT_EQ(tools.results.size(), 3u);
  EXPECT_FALSE(tools.results[0].ok);
  EXPECT_EQ(tools.results[0].result, setup_refusal_text);
  EXPECT_EQ(tools.results[1].result, folder_refusal_text);
  EXPECT_EQ(tools.calls, std::vector<std::string>{"read"});  // the read-only tool ran unguarded
  EXPECT_EQ(tools.counted.size(), 1u);
  // The two refused calls reach neither the decision nor the approval count; they are stopped
  // before it.
  EXPECT_EQ(tools.force_asks.size(), 1u);
  std::size_t starts = 0;
  for (auto& [event, r] : tools.requests) starts += event == "tool-start";
  EXPECT_EQ(starts, 1u);
  // Each refusal adds its own note after a blank line, so the user learns of it even if the
  // model's words do not mention it.
  EXPECT_EQ(reply->reply,
            "Sorry.\n\nNot done: write is not allowed to change how Tovrin is set up. You can do that in Tovrin.\n\n"
            "Not done: write is not allowed to use a folder that holds your Tovrin folder or Tovrin's settings. Ask "
            "again with a folder inside your home folder, such as Documents.");
  auto sent = completions(*fake).back()["messages"];
  // Index 2 follows the user message and the assistant's call, so it is the result of w1. The
  // model reads the same refusal the page shows.
  EXPECT_EQ(sent[2]["content"], setup_refusal_text);
}

TEST_F(ChatTurn, ARoutineRunSkipsWhatWouldAskAndSendsNoEvent) {
  ScriptedTools tools;
  tools.decision = ToolDecision::Kind::not_run;
  tools.kept_files.reset();
  answer_with(Json::array({Json{{"tool_calls", Json::array({tool_call("c", "files__write", "{}")})}},
                           Json{{"content", "Later."}}}));
  ToolLoopInput in = loop_input(user("routine"), files_rows());
  // A routine name in the context marks a run with nobody there to ask, which turns off the page
  // events and the chat approvals checked below.
  in.ctx.routine = "daily";
  auto reply = tool_loop(app, tools, in);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(tools.results.empty());
  EXPECT_TRUE(tools.kept_for.empty());
  ASSERT_EQ(reply->tools.size(), 1u);
  EXPECT_EQ(reply->tools[0].skipped, "floor");
  EXPECT_EQ(reply->tools[0].result, "Skipped: write needs your OK");
  // The skipped call stands in the tool list, and the reply gets no note about it.
  EXPECT_EQ(reply->reply, "Later.");
  // The model gets one sentence more than the stored result, which tells it why the call did not
  // run.
  EXPECT_EQ(completions(*fake).back()["messages"][2]["content"],
            "Skipped: write needs your OK. The household is away, so it did not run.");
}

TEST_F(ChatTurn, ADeclinedCallLeavesANoteUnlessTheSameCallRanLater) {
  struct Case {
    Json second_args;
    std::string reply;
  } cases[] = {{Json{{"p", 1}}, "Done."},
               {Json{{"p", 2}}, "Done.\n\nNot done: you chose Deny for write."}};
  for (const auto& c : cases) {
    ScriptedTools tools;
    tools.decision = ToolDecision::Kind::ask;
    // Both calls get this key. The declined one has its copies discarded and no put_back, while
    // the approved one keeps the key so the change can be taken back.
    tools.copies = "k1";
    tools.answers = {"deny", "once"};
    answer_with(Json::array({Json{{"tool_calls", Json::array({tool_call("a", "files__write", Json{{"p", 1}})})}},
                             Json{{"tool_calls", Json::array({tool_call("b", "files__write", c.second_args)})}},
                             Json{{"content", "Done."}}}));
    auto reply = tool_loop(app, tools, loop_input(user("decline"), files_rows()));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->reply, c.reply);
    EXPECT_EQ(tools.discarded, std::vector<std::string>{"k1"});
    EXPECT_EQ(tools.counted, (std::vector<bool>{false, true}));
    EXPECT_EQ(reply->tools[0].result, "The user declined this tool call.");
    EXPECT_FALSE(reply->tools[0].put_back);
    EXPECT_EQ(reply->tools[1].put_back, "k1");
    // The scripted record starts with run set to null, so this value shows that the loop fills it
    // in before asking.
    EXPECT_EQ(tools.requests[0].second["run"], "run-9");
    EXPECT_EQ(tools.requests[0].second["reads"], false);
    EXPECT_EQ(tools.requests[0].second["choices"], Json::array({"once", "deny"}));
    // "tool-start" carries the same record, its keys in order and no choices.
    ASSERT_EQ(tools.requests.back().first, "tool-start");
    std::vector<std::string> keys;
    for (auto it = tools.requests.back().second.begin(); it != tools.requests.back().second.end(); ++it)
      keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "server", "tool", "arguments", "action", "choices", "run", "staff",
                                              "reads"}));
    EXPECT_EQ(tools.requests.back().second["choices"], Json::array());
    EXPECT_EQ(completions(*fake).back()["messages"][2]["content"], declined_tool_message);
  }
  // A declined call and a reply of only white space: the note alone.
  ScriptedTools tools;
  tools.decision = ToolDecision::Kind::ask;
  // The name has no server part and the arguments are not JSON. The call is still asked about,
  // refused by default, and described in the note without a tool name.
  answer_with(Json::array({Json{{"tool_calls", Json::array({tool_call("a", "read", "not json")})}},
                           Json{{"content", "  \n"}}}));
  auto reply = tool_loop(app, tools, loop_input(user("decline2"), files_rows()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->reply, "Not done: you chose Deny for a tool the AI asked for.");
  EXPECT_EQ(reply->tools[0].server, "");
  // Text that cannot be parsed is kept as the string the model sent.
  EXPECT_EQ(reply->tools[0].arguments, "not json");
}

TEST_F(ChatTurn, ForceAskAfterReadingAndOnEveryCallOfACalendarTurn) {
  save_settings([](Settings& s) { s.ask_after_reading = true; });
  Json two = Json::array({Json{{"tool_calls", Json::array({tool_call("a", "files__read", "{}"),
                                                             tool_call("b", "files__read", "{}")})}},
                          Json{{"content", "ok"}}});
  answer_with(two);
  ScriptedTools plain;
  ASSERT_TRUE(tool_loop(app, plain, loop_input(user("after"), files_rows())));
  // The first call runs freely. Its result counts as read from then on, so the second call must
  // ask even though both came in one request.
  EXPECT_EQ(plain.force_asks, (std::vector<bool>{false, true}));
  save_settings([](Settings& s) { s.ask_after_reading = false; });
  answer_with(Json::array({Json{{"tool_calls", Json::array({tool_call("c", "files__read", "{}"),
                                                             tool_call("d", "files__read", "{}")})}},
                           Json{{"content", "ok"}}}));
  ScriptedTools cal;
  ToolLoopInput in = loop_input(user("cal"), files_rows());
  // Set by the caller, this makes the first call ask as well, although the setting is off here.
  in.force_ask = true;
  ASSERT_TRUE(tool_loop(app, cal, in));
  EXPECT_EQ(cal.force_asks, (std::vector<bool>{true, true}));
}

TEST_F(ChatTurn, ALongResultIsCutForTheAiAndForThePage) {
  ScriptedTools tools;
  // Longer than both limits: the model's copy is cut at 6000 and the page's copy at 4000, so the
  // two cuts can be told apart.
  const std::string big(7000, 'r');
  tools.run = [&](const std::string&, const Json&) { return Result<std::string>(big); };
  std::vector<std::string> classes;
  app.note_feature_use = [&](std::string_view c) { classes.emplace_back(c); };
  answer_with(Json::array({Json{{"tool_calls", Json::array({tool_call("a", "files__read", "{}")})}},
                           Json{{"content", "Long."}}}));
  auto reply = tool_loop(app, tools, loop_input(user("long"), files_rows()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(completions(*fake).back()["messages"][2]["content"],
            std::string(6000, 'r') + "\n(cut to fit this computer's AI window)");
  EXPECT_EQ(reply->tools[0].result, tools.cut_tool_result(big));
  EXPECT_EQ(tools.results[0].result, tools.cut_tool_result(big));
  // A successful call is not noted; the two failures below are.
  EXPECT_TRUE(classes.empty());

  // A failing tool: the error text both ways, its class counted, one note for equal failures.
  tools.run = [](const std::string&, const Json&) { return Result<std::string>(fail("server gone")); };
  // Different arguments make these two separate calls, yet the same failure leaves one note in the
  // reply. The class is still counted twice.
  answer_with(Json::array({Json{{"tool_calls", Json::array({tool_call("a", "files__read", Json{{"p", 1}}),
                                                             tool_call("b", "files__read", Json{{"p", 2}})})}},
                           Json{{"content", "Hm."}}}));
  auto failed = tool_loop(app, tools, loop_input(user("fail"), files_rows()));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->tools[0].result, "Tool error: server gone");
  EXPECT_EQ(failed->reply, "Hm.\n\nNot finished: read returned an error.");
  EXPECT_EQ(classes, (std::vector<std::string>{"tool.call", "tool.call"}));
}

// ------------------------------------------------------------------ workers

TEST(Worker, AnAbnormalEndBecomesOneWording) {
  // The exception must not leave the worker. Its text becomes part of an ordinary error that the
  // caller handles like any other.
  auto r = on_worker<int>([]() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), worker_failure_text("boom"));
  // A normal result passes through unchanged.
  EXPECT_EQ(on_worker<int>([]() -> Result<int> { return 4; }).value(), 4);
}


// ------------------------------------------------------------------ raw chat

TEST_F(ChatTurn, RawChatRefusesAnythingButANonEmptyListThroughItsCommand) {
  dispatch::Table table;
  add_raw_commands(table, app);
  // The pointer leads into the table, so the table must outlive its use.
  const dispatch::Command* command = table.find("chat_raw");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->kind, dispatch::Kind::task);
  // Five bodies that are no usable list: an empty one, an object, a string, null and no messages
  // key at all. They share one error text.
  for (const Json& body : {Json{{"messages", Json::array()}}, Json{{"messages", Json::object()}},
                           Json{{"messages", "hello"}}, Json{{"messages", nullptr}}, Json::object()}) {
    auto r = command->run(dispatch::Args("chat_raw", body));
    ASSERT_FALSE(r) << body.dump();
    EXPECT_EQ(r.error().text, "no messages") << body.dump();
  }
  EXPECT_TRUE(completions(*fake).empty());
  // The refusal comes before a job starts, so the queue shows no entry.
  EXPECT_TRUE(events("engine-queue").empty());
}

TEST_F(ChatTurn, RawChatSendsTheMessagesAsGivenWithRunLessEventsAndAnOtherQueueEntry) {
  answer_with({{"chunks", {"Plain", " answer"}}});
  dispatch::Table table;
  add_raw_commands(table, app);
  Json messages = Json::array({msg("user", "first"), msg("assistant", "reply"), msg("user", "second")});
  auto r = table.find("chat_raw")->run(dispatch::Args("chat_raw", Json{{"messages", messages}}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["reply"], "Plain answer");

  auto sent = completions(*fake);
  ASSERT_EQ(sent.size(), 1u);
  // Only the safety text goes first; no system prompt, house or memory lines.
  ASSERT_EQ(sent[0]["messages"].size(), 4u);
  EXPECT_EQ(sent[0]["messages"][0]["role"], "system");
  EXPECT_EQ(sent[0]["messages"][0]["content"], std::string(safety_text));
  // Each given message sits one place later than in the input because of the added first one.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[0]["messages"][i + 1]["role"], messages[i]["role"]);
    EXPECT_EQ(sent[0]["messages"][i + 1]["content"], messages[i]["content"]);
  }

  auto tokens = events("chat-token");
  ASSERT_FALSE(tokens.empty());
  for (auto& e : tokens) EXPECT_TRUE(e.payload["run"].is_null()) << e.payload.dump();
  auto queue = events("engine-queue");
  // One event on entry and one on leaving. Raw chat has no run, so its entry gets a numbered
  // "other-" id while its tokens carry null.
  ASSERT_EQ(queue.size(), 2u);
  ASSERT_EQ(queue[0].payload["runs"].size(), 1u);
  EXPECT_TRUE(queue[0].payload["runs"][0]["run"].get<std::string>().starts_with("other-"));
  EXPECT_TRUE(queue[0].payload["runs"][0]["staff"].is_null());
}

}  // namespace
}  // namespace tovrin::chat
