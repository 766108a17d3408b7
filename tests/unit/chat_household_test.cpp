// The household chat turn: its road with a scripted staff subsystem and
// calendar in process, and end to end through the loopback host against the
// test engine with a temporary HOME holding HOUSE.md and a memory folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "chat/chat.h"
#include "engine/engine.h"
#include "fake_engine_client.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/engine_folder.h"
#include "support/scripted_staff.h"
#include "support/temp_home.h"
#include "support/chat_messages.h"

namespace tovrin::chat {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedStaff;
using testing::write_file;

using testing::msg;
using testing::user;

// These tests send messages through the household chat turn and check the reply, its steps and the
// system text that reached the engine. One fixture calls the turn in process, with a scripted
// staff subsystem and calendar and a fake engine whose requests can be read back. The other starts
// the app as a process, invokes its commands and reads the requests from the record in its folder.
// In both, the list of completion requests is the evidence: its newest entry shows what the model
// was told, and an unchanged count shows that an answer was made without the model.
std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A calendar that answers every question about Saturday itself.
class SaturdayCalendar : public CalendarServices {
 public:
  // The match is on "Saturday" with a capital letter. Other questions give nullopt, which lets the
  // turn go on to its next step.
  std::optional<DirectAnswer> calendar_answer(std::string_view q) override {
    if (q.find("Saturday") == std::string_view::npos) return std::nullopt;
    return DirectAnswer{"Yes. Nothing is on Saturday.", "calendar"};
  }
  // A default classification and an unchanged reply keep the calendar from altering what the tests
  // compare.
  QuestionCalendar classify_question(std::string_view, std::string_view) override { return {}; }
  ChatReply guard_calendar_reply(std::string_view, const std::optional<CalendarPart>&, ChatReply r) override {
    return r;
  }
  std::string strip_file_blocks(std::string_view t) override { return std::string(t); }
};

// Each test gets its own temporary home, fake engine and scripted services. A test sets the staff
// route, the answer or the house file first and then calls turn.
class HouseholdTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    script = home.path() / "script.json";
    // The script has to exist before the engine starts, since its path is handed over in the
    // environment. An empty array scripts nothing.
    write_file(script, "[]");
    testing::FakeEngineOptions options;
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    ASSERT_TRUE(fake->wait_healthy());
    // The engine's record is set to running by hand, with the fake's port, so the turn finds a
    // running engine that the owner never started. The port is known once the fake is up, so this
    // comes after the health check. The lock is held while the state is replaced.
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = engine::status::Running{"m.gguf", fake->port()};
    staff.members["chef"] = StaffMember{"chef", "Chef", "Cooks.", {"Kitchen"}, {}, {}, false, ""};
    // The app gets plain pointers to members of this fixture and does not own them.
    app.staff = &staff;
    app.calendar = &calendar;
  }
  // The fake records other requests as well, such as those outside the chat path, so they are
  // filtered out before a test counts or indexes.
  std::vector<Json> completions() {
    std::vector<Json> out;
    for (auto& r : fake->requests())
      if (r["path"] == "/v1/chat/completions") out.push_back(r["json"]);
    return out;
  }
  Result<ChatReply> turn(const Json& messages, std::optional<std::vector<std::string>> ids) {
    return household_chat_turn(app, ChatContext{"c1", "run-7", std::nullopt, std::nullopt}, messages, ids);
  }

  // Members are destroyed in reverse order: the fake engine goes first, and the shell outlives the
  // engine owner and the app that refer to it. The temporary home goes last.
  testing::TempHome home;
  platform::NullShell shell;
  engine::Engine owner{shell};
  ChatApp app{.engine = owner, .shell = shell};
  ScriptedStaff staff;
  SaturdayCalendar calendar;
  fs::path script;
  std::unique_ptr<testing::FakeEngine> fake;
};

TEST_F(HouseholdTurn, ARoutedQuestionIsTheMembersReplyAskedOfThem) {
  staff.route = RoutedMember{"chef", "Chef"};
  PreparedPrompt p;
  p.prompt = "You are the chef.";
  staff.answer = p;
  // The house file is filled on purpose. Without the oven line, the later check that no household
  // context was sent would pass for lack of any context.
  write_file(home.household() / "HOUSE.md", "- The oven runs hot\n");
  auto reply = turn(user("What is for dinner?"), std::vector<std::string>{"chef"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->asked_staff, "chef");
  // The files step comes from the member's own answer, and the step saying who was asked is added
  // after it.
  ASSERT_EQ(reply->steps.size(), 2u);
  EXPECT_EQ(reply->steps[0].key, "files");
  EXPECT_EQ(reply->steps.back().key, "ask");
  EXPECT_EQ(reply->steps.back().text, "Asked Chef");
  EXPECT_EQ(reply->steps.back().staff, "chef");
  // Only the member's prompt reached the engine: no household context.
  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  // The check is on the start of the text, since the turn may add more after the member's prompt.
  EXPECT_TRUE(sent[0]["messages"][0]["content"].get<std::string>().starts_with("You are the chef."));
  EXPECT_EQ(sent[0]["messages"][0]["content"].get<std::string>().find("oven"), std::string::npos);
  std::vector<std::string> steps;
  for (auto& e : shell.events())
    if (e.name == "chat-step") steps.push_back(e.payload["state"].get<std::string>() + " " + e.payload["text"].get<std::string>());
  // The first and last step events are compared, so other steps may come between them. The wording
  // moves from "Asking" to "Asked" when the member is done.
  EXPECT_EQ(steps.front(), "running Asking Chef");
  EXPECT_EQ(steps.back(), "done Asked Chef");
}

TEST_F(HouseholdTurn, FixedAnswersComeBeforeRoutingAndNeedNoEngine) {
  // The route to the chef is set for the whole test, so a fixed answer that ran after routing
  // would show up as a reply from the chef.
  staff.route = RoutedMember{"chef", "Chef"};
  struct Case {
    Json messages;
    std::optional<std::vector<std::string>> staff;
    std::string reply;
    std::string source;
  };
  const std::string attached = "Why can't you read my files?\n\n[Attached file: list.txt]\nmilk and eggs and bread";
  const Case cases[] = {
      {user("Why can't you read my files?"), std::vector<std::string>{"chef"}, staff.note, "app"},
      {user("Are we free on Saturday?"), std::nullopt, "Yes. Nothing is on Saturday.", "calendar"},
      {user("Read this\n\n[Attached file: scan.pdf]\n12 3"), std::vector<std::string>{"chef"},
       "Tovrin found almost no text in scan.pdf, so it did not ask the AI. It may be a scan or a photo of a page. "
       "Type the part you need, or attach a screenshot of the page if you have a model that can see pictures.",
       "app"},
  };
  for (const auto& c : cases) {
    auto reply = turn(c.messages, c.staff);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->reply, c.reply);
    EXPECT_EQ(reply->source, c.source);
    // The calendar mark follows the source of the answer: it is set for the Saturday question and
    // stays unset for the two app replies.
    EXPECT_EQ(reply->read_calendar, c.source == "calendar");
    EXPECT_EQ(reply->asked_staff, std::nullopt);
  }
  // This is checked before the routed question below, so it covers the three fixed answers alone.
  EXPECT_TRUE(completions().empty());
  // With a file attached the same question goes to routing.
  staff.answer = DirectAnswer{"Chef's answer.", "app"};
  // The attached list.txt has enough text and is no PDF, so neither fixed reply applies. The
  // chef's answer is a direct one, so this turn needs no completion either.
  auto routed = turn(user(attached), std::vector<std::string>{"chef"});
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_EQ(routed->reply, "Chef's answer.");
  EXPECT_EQ(routed->asked_staff, "chef");
}

TEST_F(HouseholdTurn, AWindowOf10240GivesAHouseBudgetOf2750) {
  // The settings are saved before the turn, because the house budget depends on the saved context
  // length.
  Settings s = settings::load();
  s.context_length = 10240;
  s.parallel_slots = 1;
  ASSERT_TRUE(settings::save(s));
  // With its "- " prefix this line has 2,700 characters and the next has 50, which makes exactly
  // 2,750 without the line break between them. The third line, "- c", is three characters more and
  // must be left out. A budget one smaller would lose the second line.
  const std::string a = "- " + std::string(2698, 'a');
  const std::string b = "- " + std::string(48, 'b');
  write_file(home.household() / "HOUSE.md", a + "\n" + b + "\n- c\n");
  auto reply = turn(user("hello"), std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  const std::string system = sent[0]["messages"][0]["content"];
  // The two long lines must appear whole and next to each other, so a line cut in the middle fails
  // as well.
  EXPECT_NE(system.find(a + "\n" + b), std::string::npos);
  EXPECT_EQ(system.find("- c"), std::string::npos);
}

// ------------------------------------------------------------------ end to end

class HouseholdEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s;
    s.system_prompt = "You are Tovrin, the household's assistant.";
    folder.write_settings(s);
    const fs::path household = folder.home / "Tovrin";
    // The heading and the date are there to be removed: the prompt is later expected to hold this
    // entry as a plain bullet.
    write_file(household / "HOUSE.md", "# Our house\n\n- [2026-01-04] The boiler is in the cellar\n");
    // Both lines mention the boiler, so a question about it reads two lines from memory.
    write_file(household / "Memory" / "memory.md",
               "- [2026-02-01] The boiler code is 4471\n- [2026-02-02] The boiler was serviced in May\n");
  }
  // The engine's requests are read from a record file. If it cannot be read the list is empty, and
  // lines without a kind or path are skipped.
  std::vector<nlohmann::json> completions() {
    std::vector<nlohmann::json> out;
    if (auto lines = testing::read_record(folder.record.string()))
      for (auto& l : *lines)
        if (l.value("kind", "") == "request" && l.value("path", "") == "/v1/chat/completions") out.push_back(l["json"]);
    return out;
  }
  // With no request yet this gives an empty string, so a check for missing text needs another
  // check that a request was made.
  std::string last_system() {
    auto sent = completions();
    if (sent.empty()) return {};
    return sent.back()["messages"][0]["content"].get<std::string>();
  }
  testing::EngineFolder folder;
};

// Home control in this version: through the loopback host, a device request
// and a history question are both answered by the model, with no home reply.
TEST_F(HouseholdEndToEnd, DeviceRequestsGetTheModelsOrdinaryAnswer) {
  testing::AppProcess app(folder.options());
  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  int run = 0;
  for (const std::string text : {"turn off the kitchen lights", "When was the Great Wall of China built?"}) {
    // Each message gets its own run id, home-run-1 and home-run-2.
    const std::string id = "home-run-" + std::to_string(++run);
    auto r = app.invoke("chat", {{"messages", user(text)}, {"run", id}, {"conversation", "c1"}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    // The test engine echoes the user's text, so this exact reply shows that the answer came from
    // the model with nothing put in its place.
    EXPECT_EQ(r.body["reply"], "You said: " + text);
    EXPECT_TRUE(r.body["tools"].empty());
    EXPECT_EQ(occurrences(last_system(), safety_text), 1u);
  }
  // Events arrive apart from the command's response. Without this wait the loop below could run
  // over an empty list and pass without checking anything.
  ASSERT_TRUE(app.wait_for_event("chat-token", 5000));
  for (auto& [name, payload] : app.events())
    if (name == "chat-token") {
      EXPECT_EQ(payload.value("text", "").find("I didn't change"), std::string::npos);
    }
  // Two messages make two completions, so neither question caused an extra call to the model.
  EXPECT_EQ(completions().size(), 2u);
}

TEST_F(HouseholdEndToEnd, TheEngineGetsBaseHouseAndMemoryInOrderAndTheStepComesFirst) {
  testing::AppProcess app(folder.options());
  // This call comes before engine_start on purpose: it needs the engine to be off.
  auto off = app.invoke("chat", {{"messages", user("hello")}});
  EXPECT_EQ(off.status, 422);
  EXPECT_EQ(off.body, "The AI is off. Turn it on at the bottom left, then try again.");

  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();

  auto r = app.invoke("chat", {{"messages", user("Where is the boiler?\n\n[Attached file: a.txt]\nboiler notes")},
                               {"run", "run-1"}, {"conversation", "c1"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const std::string system = last_system();
  const auto base = system.find("You are Tovrin, the household's assistant.");
  // The entry is searched for together with its heading and without its date, whereas memory lines
  // keep theirs.
  const auto house = system.find(std::string(house_part_heading) + "\n\n- The boiler is in the cellar");
  const auto memory = system.find(memory_part_heading);
  EXPECT_EQ(base, 0u) << system;
  // A failed find gives npos, the largest value, so both positions have to be real before their
  // order means anything.
  ASSERT_NE(house, std::string::npos) << system;
  ASSERT_NE(memory, std::string::npos) << system;
  EXPECT_LT(house, memory);
  EXPECT_NE(system.find("- [2026-02-01] The boiler code is 4471"), std::string::npos);
  EXPECT_EQ(occurrences(system, safety_text), 1u);
  EXPECT_EQ(occurrences(system, attachment_instructions_text), 1u);
  // No staff list was sent with this message. An empty list, tried further down, does bring the
  // notice.
  EXPECT_EQ(system.find(folder_notice), std::string::npos);

  ASSERT_EQ(r.body["steps"].size(), 1u);
  EXPECT_EQ(r.body["steps"][0]["text"], "Read 2 lines from memory");
  EXPECT_TRUE(r.body["read_untrusted"].get<bool>());
  // The event stream reaches this test on its own connection: wait for the answer's text.
  std::vector<std::string> order;
  // This waits up to 400 times 25 ms, about ten seconds. The order is rebuilt from the full event
  // list on each pass, so no event is counted twice, and the run id keeps out events of other
  // turns.
  for (int i = 0; i < 400; ++i) {
    order.clear();
    for (auto& [name, payload] : app.events())
      if ((name == "chat-step" || name == "chat-token") && payload.value("run", "") == "run-1") order.push_back(name);
    if (std::find(order.begin(), order.end(), "chat-token") != order.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(order.empty());
  // The memory step must be shown before the first piece of the answer.
  EXPECT_EQ(order.front(), "chat-step");

  // An empty staff list brings the folder notice alone; a help question the help part.
  ASSERT_EQ(app.invoke("chat", {{"messages", user("How do I add a staff member?")}, {"staff", Json::array()}}).status,
            200);
  const std::string with_list = last_system();
  EXPECT_EQ(occurrences(with_list, folder_notice), 1u);
  EXPECT_EQ(with_list.find(staff_list_heading), std::string::npos);
  EXPECT_NE(with_list.find("You are Tovrin, a private assistant whose AI runs on this computer."), std::string::npos);
  // The previous message had a file and this one has none, so the instructions belong to a turn
  // and do not carry over.
  EXPECT_EQ(occurrences(with_list, attachment_instructions_text), 0u);

  // Messages that are no array still get an answer; a staff list of the wrong shape is refused.
  EXPECT_EQ(app.invoke("chat", {{"messages", "hello"}}).status, 200);
  // A string where a list of ids belongs stops the command before any answer, and the error names
  // both the argument and the command.
  auto bad = app.invoke("chat", {{"messages", user("hi")}, {"staff", "chef"}});
  EXPECT_EQ(bad.status, 422);
  EXPECT_NE(bad.body.get<std::string>().find("invalid args `staff` for command `chat`"), std::string::npos);

  // Attached PDFs with almost no text are answered without the engine.
  const std::size_t before = completions().size();
  auto scan = app.invoke("chat", {{"messages", user("What does it say?\n\n[Attached file: scan.pdf]\n1 2")}});
  ASSERT_EQ(scan.status, 200);
  EXPECT_TRUE(scan.body["reply"].get<std::string>().starts_with("Tovrin found almost no text in scan.pdf"));
  EXPECT_EQ(completions().size(), before);

  // Without the staff subsystem every member is unknown.
  auto member = app.invoke("agent_chat", {{"agentId", "chef"}, {"messages", user("hi")}});
  EXPECT_EQ(member.status, 422);
  EXPECT_EQ(member.body, "There is no staff member with that name.");
}

}  // namespace
}  // namespace tovrin::chat
