// The decision every tool call passes, the answers a card offers, waiting
// for the household across threads, the scope an answer is kept for, and the
// home run's gate.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "netlog/netlog.h"
#include "platform/shell_test_hooks.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin::mcp {
namespace approval_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::TestClock;
using testing::write_file;

// Calls and standing approvals below share this value, so a record matches until a test swaps in
// 64 of another letter to make it stale.
const std::string fp(64, 'a');

// Cases are compared by these names so that a failure prints the decision in words. The "?" is
// reached just for a value outside the four enumerators.
std::string show(ToolDecision d) {
  switch (d) {
    case ToolDecision::AskOnce: return "AskOnce";
    case ToolDecision::AskWithCopies: return "AskWithCopies";
    case ToolDecision::Run: return "Run";
    case ToolDecision::NotRun: return "NotRun";
  }
  return "?";
}

// Gives each test a fresh home folder, real files for the calls to name, and an empty set of chat
// approvals. As the table test records no chat answer, none of its Run results can come from one.
class Decision : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(file, "soup");
    fs::create_directories(home.household() / "Folder");
    write_file(home.household() / "HOUSE.md", "house");
  }
  // Counts what lies directly under tool-history. The folder may not exist yet, and iterating a
  // missing one would throw, so that counts as 0.
  std::size_t history_entries() const {
    const fs::path h = home.app_data() / "tool-history";
    if (!fs::exists(h)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(h), fs::directory_iterator()));
  }
  TempHome home;
  // Must stay declared after home: members are initialised in declaration order, and this one
  // reads home.
  const fs::path file = home.household() / "recipes" / "soup.md";
  ChatApprovals chat;
};

// Every row goes through the same steps: replace the standing approvals, decide, then compare the
// decision, the card's choices, the put-back key, the kept files and the copies on disk.
TEST_F(Decision, HintsOriginSettingsAndNamedFilesDecideTheCall) {
  // A hint that was not given is different from one given as false: a row with all three absent
  // asks once, while the low-risk rows carry explicit false values.
  const Hint absent = std::nullopt;
  const Json one{{"path", file.string()}};
  Json nine{{"paths", Json::array()}};
  // Makes nine paths, f0 to f8, all inside the household folder, so the row that uses them does
  // not depend on an outside path to be asked about.
  for (int i = 0; i < 9; ++i) nine["paths"].push_back((home.household() / ("f" + std::to_string(i))).string());
  const Json folder{{"path", (home.household() / "Folder").string()}};
  const CallOrigin keyed = CallOrigin::chat("c1");
  // A chat without a key has nothing to tie a "chat" answer to, so its card offers "once",
  // "always" and "deny".
  const CallOrigin keyless = CallOrigin::chat(std::nullopt);
  const CallOrigin routine = CallOrigin::routine_run("daily");

  // Rows fill this by position, so a new field must be added to every row. key and kept are
  // separate because they can differ: a routine call that is not run still reports its files but
  // has no put-back key.
  struct Case {
    const char* name;
    Hint ro, de, ow;
    Json args;
    CallOrigin origin;
    bool auto_approve, force_ask;
    std::vector<Allowed> allowed;
    ToolDecision want;
    std::vector<std::string> choices;
    bool key, kept;
  };
  // An approval without a routine holds in chats and in routine runs. One that names a routine
  // holds in that routine's runs alone, so for_daily lets neither a chat nor "weekly" through.
  const Allowed always{"files", "write", fp, std::nullopt};
  const Allowed for_daily{"files", "write", fp, "daily"};
  const Allowed for_weekly{"files", "write", fp, "weekly"};
  const Allowed stale{"files", "write", std::string(64, 'b'), std::nullopt};
  // Neighbouring rows differ in few inputs, to show which one decides. With soup.md and low-risk
  // hints, auto_approve gives Run; adding force_ask turns the same call into AskWithCopies; the
  // same force_ask in a routine gives NotRun, even with a matching standing approval. In the first
  // row both auto_approve and a matching approval are present, yet missing hints still make it
  // ask.
  const Case cases[] = {
      {"no hints", absent, absent, absent, one, keyed, true, false, {always}, ToolDecision::AskOnce, {"once", "deny"}, false, false},
      {"no hints, routine", absent, absent, absent, one, routine, true, false, {}, ToolDecision::NotRun, {}, false, false},
      {"read-only, open world absent", true, false, absent, one, keyed, false, false, {}, ToolDecision::AskOnce, {"once", "deny"}, false, false},
      {"read-only, destructive", true, true, false, Json{{"path", (home.household() / "HOUSE.md").string()}}, keyed, false, false, {}, ToolDecision::Run, {}, false, false},
      {"read-only, routine", true, false, false, one, routine, false, false, {}, ToolDecision::Run, {}, false, false},
      {"read-only mcp.json", true, false, false, Json{{"path", (home.household() / "mcp.json").string()}}, keyed, true, false, {}, ToolDecision::AskOnce, {"once", "deny"}, false, false},
      {"read-only settings", true, false, false, Json{{"path", (home.app_data() / "settings.json").string()}}, keyed, true, false, {}, ToolDecision::AskOnce, {"once", "deny"}, false, false},
      {"read-only outside", true, false, false, Json{{"path", "/etc/hosts"}}, keyed, true, false, {}, ToolDecision::AskOnce, {"once", "deny"}, false, false},
      {"low-risk, no file", absent, false, false, Json{{"text", "hi"}}, keyed, true, false, {}, ToolDecision::AskOnce, {"once", "deny"}, false, false},
      {"low-risk, nine files", false, false, false, nine, keyed, true, false, {}, ToolDecision::AskOnce, {"once", "deny"}, false, false},
      {"low-risk, a folder", false, false, false, folder, keyed, true, false, {}, ToolDecision::AskOnce, {"once", "deny"}, false, false},
      {"low-risk, auto", absent, false, false, one, keyed, true, false, {}, ToolDecision::Run, {}, true, true},
      {"low-risk, auto, forced", absent, false, false, one, keyed, true, true, {}, ToolDecision::AskWithCopies, {"once", "chat", "always", "deny"}, true, true},
      {"low-risk, no key", absent, false, false, one, keyless, false, false, {}, ToolDecision::AskWithCopies, {"once", "always", "deny"}, true, true},
      {"low-risk, always", absent, false, false, one, keyed, false, false, {always}, ToolDecision::Run, {}, true, true},
      {"low-risk, stale always", absent, false, false, one, keyed, false, false, {stale}, ToolDecision::AskWithCopies, {"once", "chat", "always", "deny"}, true, true},
      {"low-risk, routine's own", absent, false, false, one, keyed, false, false, {for_daily}, ToolDecision::AskWithCopies, {"once", "chat", "always", "deny"}, true, true},
      {"routine, allowed for it", absent, false, false, one, routine, false, false, {for_daily}, ToolDecision::Run, {}, true, true},
      {"routine, always", absent, false, false, one, routine, false, false, {always}, ToolDecision::Run, {}, true, true},
      {"routine, another routine", absent, false, false, one, routine, false, false, {for_weekly}, ToolDecision::NotRun, {}, false, true},
      {"routine, forced", absent, false, false, one, routine, true, true, {always}, ToolDecision::NotRun, {}, false, true},
  };
  for (const Case& c : cases) {
    // Saved for every row, even with an empty list, so that a record from the row before cannot
    // let this call run.
    ASSERT_TRUE(save_tools_always(c.allowed));
    // The tool is called "write" in every row, the read-only ones included, so the result has to
    // come from the hints and not from the name.
    ToolCallInfo call{"id-1", "files", "write", fp, c.args, c.ro, c.de, c.ow};
    DecisionResult r = decide_tool_call(call, c.origin, c.auto_approve, c.force_ask, chat);
    EXPECT_EQ(show(r.decision), show(c.want)) << c.name;
    EXPECT_EQ(approval_choices(r.decision, c.origin), c.choices) << c.name;
    EXPECT_EQ(r.put_back_key.has_value(), c.key) << c.name;
    EXPECT_EQ(r.kept_files.has_value(), c.kept) << c.name;
    if (c.kept) {
      // Exactly one file is expected, spelled as it was in the argument.
      EXPECT_EQ(*r.kept_files, std::vector<std::string>{file.string()}) << c.name;
    }
    // Copies exist exactly while there is a key.
    EXPECT_EQ(history_entries(), c.key ? 1u : 0u) << c.name;
    // Removes this row's copies so the next row counts from nothing; a leftover would spoil its
    // expected 0 or 1.
    if (r.put_back_key) discard_tool_copies(*r.put_back_key);
  }
}

// The steps build on one another: chat answers gather in the fixture's chat object and "always"
// goes to the file, so their order matters.
TEST_F(Decision, AnswersKeepTheirScope) {
  ToolCallInfo write{"id-1", "files", "write", fp, Json{{"path", file.string()}}, std::nullopt, false, false};
  // Same server and fingerprint as write, with just the tool changed, so an answer for one must
  // not be taken as an answer for the other.
  ToolCallInfo note = write;
  note.tool = "note";
  const CallOrigin a = CallOrigin::chat("A");
  const CallOrigin b = CallOrigin::chat("B");

  // The return value says whether this call may go ahead. Answers are matched by exact case, so
  // "Once" counts as a refusal.
  EXPECT_EQ(record_approval("once", write, a, chat), true);
  EXPECT_EQ(record_approval("deny", write, a, chat), false);
  EXPECT_EQ(record_approval("Once", write, a, chat), false);
  // None of the three answers above left anything behind: the same call in the same chat still
  // asks.
  EXPECT_EQ(decide_tool_call(write, a, false, false, chat).decision, ToolDecision::AskWithCopies);

  // "chat" holds in that chat only, and only until another chat's answer.
  EXPECT_EQ(record_approval("chat", write, a, chat), true);
  EXPECT_EQ(decide_tool_call(write, a, false, false, chat).decision, ToolDecision::Run);
  EXPECT_EQ(decide_tool_call(write, b, false, false, chat).decision, ToolDecision::AskWithCopies);
  // This answer is for a different tool, so when chat A has to ask again below, the cause is the
  // change of chat and not a new answer about write.
  EXPECT_EQ(record_approval("chat", note, b, chat), true);
  EXPECT_EQ(decide_tool_call(write, a, false, false, chat).decision, ToolDecision::AskWithCopies);
  // Keeping the chat that holds the approvals changes nothing; passing no chat drops them.
  chat.keep_only("B");
  EXPECT_TRUE(chat.holds("B", {"files", "note", fp}));
  chat.keep_only(std::nullopt);
  EXPECT_FALSE(chat.holds("B", {"files", "note", fp}));

  // "always" is a standing approval tied to the fingerprint.
  EXPECT_EQ(record_approval("always", write, a, chat), true);
  // The record names no routine and no chat, which is why chat B's call runs on the next line
  // although A gave the answer.
  EXPECT_EQ(load_tools_always(), (std::vector<Allowed>{{"files", "write", fp, std::nullopt}}));
  EXPECT_EQ(decide_tool_call(write, b, false, false, chat).decision, ToolDecision::Run);
  // The saved record still carries 64 times 'a', so the changed call no longer matches it and asks
  // again.
  write.fingerprint = std::string(64, 'c');
  EXPECT_EQ(decide_tool_call(write, b, false, false, chat).decision, ToolDecision::AskWithCopies);
}

// ------------------------------------------------------------ waiting

class Waiting : public ::testing::Test {
 protected:
  // Starts a waiter on its own thread; returns once its request is out.
  std::future<std::string> start(const std::string& id, std::vector<std::string> choices) {
    // A promise cannot be copied, so it is shared: the callback holds it too, and it stays alive
    // if start returns while the waiter's thread is still inside set_value.
    auto out = std::make_shared<std::promise<void>>();
    auto emitted = out->get_future();
    // The async policy is required: a deferred task would not run before get(), and the wait on
    // emitted below would never end. id and choices are captured by copy because the thread
    // outlives this call.
    auto answer = std::async(std::launch::async, [this, id, choices, out] {
      return approvals.wait(id, choices, [out] { out->set_value(); });
    });
    // Without this wait a test could call resolve before the request exists and get false.
    emitted.wait();
    return answer;
  }
  TestClock clock{5'000, TestClock::Sleep::none};
  // Declared after the clock it points to, so it is destroyed first.
  testing::ClockScope scope{&clock};
  ToolApprovals approvals;
};

TEST_F(Waiting, AnAnswerReachesItsWaiterOnce) {
  auto offered = start("a", {"once", "deny"});
  EXPECT_TRUE(approvals.resolve("a", "once"));
  // False whether the waiter has already woken or not, so the check does not depend on thread
  // timing.
  EXPECT_FALSE(approvals.resolve("a", "deny"));  // the first answer decides
  EXPECT_EQ(offered.get(), "once");
  EXPECT_FALSE(approvals.resolve("a", "once"));  // taken out by its waiter

  // An answer the card did not offer, or a card with no choices: "deny".
  auto not_offered = start("b", {"once", "deny"});
  // True means the answer reached a waiter, not that it was accepted; the waiter itself returns
  // "deny" for a choice it did not offer.
  EXPECT_TRUE(approvals.resolve("b", "always"));
  EXPECT_EQ(not_offered.get(), "deny");
  auto no_choices = start("c", {});
  EXPECT_TRUE(approvals.resolve("c", "once"));
  EXPECT_EQ(no_choices.get(), "deny");
  EXPECT_FALSE(approvals.resolve("never-asked", "once"));
}

TEST_F(Waiting, TenMinutesOnTheUptimeClockDeny) {
  auto waiting = start("slow", {"once", "deny"});
  // The limit is 600,000 ms. From 5,000 the clock goes to 604,999, one short of it, and the later
  // step of 1 reaches it exactly.
  clock.now += 599'999;
  // These 300 ms are real time, giving the waiter a chance to end too early while the test clock
  // stands still.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  clock.now += 1;
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "deny");
  EXPECT_FALSE(approvals.resolve("slow", "once"));
}

TEST_F(Waiting, ASecondRequestUnderTheSameIdEndsBothAsDeny) {
  auto first = start("same", {"once", "deny"});
  // start returns once the callback has run, so this also needs the second request to be sent out
  // although it ends as "deny". Nobody answers and the clock does not move: the clash alone ends
  // both.
  auto second = start("same", {"once", "deny"});
  EXPECT_EQ(first.get(), "deny");
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), "deny");
}

// ------------------------------------------------------------ the home run's gate

TEST(HomeGate, NotRunIsNeverCountedAndAskingWaitsForTheCard) {
  TempHome home;
  Registry registry;
  ToolApprovals approvals;
  std::vector<bool> counted;
  // Records each counted answer in order, so an empty list shows that nothing was counted.
  approvals.count_hook = [&](bool approved) { counted.push_back(approved); };
  platform::NullShell shell;

  // No such tool in the registry: no hints, so a routine leaves it unrun.
  HomeTurn routine{registry, approvals, shell, CallOrigin::routine_run("daily")};
  routine.id_prefix = "home";
  EXPECT_FALSE(gate_tool_call(routine, "home-assistant", "HassTurnOn", Json{{"name", "lamp"}}, "Turn on the lamp"));
  EXPECT_TRUE(counted.empty());
  EXPECT_TRUE(shell.events().empty());
  // The refused call stays pending under its id, made from the prefix and a number, until
  // finish_tool_call reports the result under that id and clears it.
  ASSERT_TRUE(routine.pending);
  EXPECT_EQ(routine.pending->id, "home-1");
  finish_tool_call(routine, "home-assistant", "HassTurnOn", Json{{"name", "lamp"}}, false,
                   "The user declined this tool call.");
  EXPECT_FALSE(routine.pending);
  ASSERT_EQ(shell.events().size(), 1u);
  // The whole text is compared, so the order of the keys and the explicit nulls are part of what
  // is checked.
  EXPECT_EQ(shell.events()[0].payload.dump(),
            R"({"id":"home-1","server":"home-assistant","tool":"HassTurnOn","ok":false,)"
            R"("result":"The user declined this tool call.","put_back":null,"run":null})");

  // In a chat it asks: the card's request has the choices, "tool-start"
  // goes out without them, and the call fails as the server is not running.
  HomeTurn chat{registry, approvals, shell, CallOrigin::chat("c1")};
  chat.id_prefix = "home";
  chat.run = "run-3";
  // The gate blocks until the card is answered, so it runs on its own thread while this one plays
  // the household.
  auto gate = std::async(std::launch::async, [&] {
    return gate_tool_call(chat, "home-assistant", "HassTurnOn", Json{{"name", "lamp"}}, "Turn on the lamp");
  });
  while (shell.events().size() < 2) std::this_thread::sleep_for(5ms);
  // Index 0 is still the routine's result event, as both turns share the shell. Numbering starts
  // again for each turn, so this card is "home-1" too.
  const auto request = shell.events()[1];
  EXPECT_EQ(request.name, "tool-request");
  EXPECT_EQ(request.payload.dump(),
            R"({"id":"home-1","server":"home-assistant","tool":"HassTurnOn","arguments":{"name":"lamp"},)"
            R"("action":"Turn on the lamp","choices":["once","deny"],"run":"run-3","staff":null,"reads":false})");
  EXPECT_TRUE(approvals.resolve("home-1", "once"));
  // get() also waits for the gate's thread to end, so counted is read after that thread is done.
  EXPECT_TRUE(gate.get());
  EXPECT_EQ(counted, std::vector<bool>{true});
  // The registry is empty, so the call itself fails, but its start event and its network log entry
  // are still made.
  auto ran = announce_tool_start(chat, "home-assistant", "HassTurnOn", Json{{"name", "lamp"}});
  EXPECT_EQ(ran.error(), "The tool 'home-assistant' is not running.");
  ASSERT_EQ(shell.events().size(), 3u);
  EXPECT_EQ(shell.events()[2].name, "tool-start");
  EXPECT_EQ(shell.events()[2].payload["choices"], Json::array());
  const auto log = netlog::snapshot();
  ASSERT_FALSE(log.empty());
  // Just the newest entry is compared, so anything logged earlier in the same process does not
  // matter.
  EXPECT_EQ(log.back().url, "mcp://home-assistant/HassTurnOn");
  EXPECT_EQ(log.back().purpose, "Tool call: home-assistant/HassTurnOn");
}

}  // namespace approval_tests
}  // namespace tovrin::mcp
