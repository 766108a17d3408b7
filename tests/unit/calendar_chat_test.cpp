// Calendar questions through the chat commands, end to end on the loopback
// host: the built application with the test engine and the real calendar
// reader (behind a wrapper that notes each run) over a copy of the fixture
// store, on a test clock that makes Thursday 2025-03-06 today.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "calendar/calendar.h"
#include "support/engine_folder.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::read_file;
using testing::write_file;

Json asked(const std::string& text) { return Json::array({Json{{"role", "user"}, {"content", text}}}); }

constexpr const char* tomorrow_line =
    "Friday, March 7: Ski trip, all day, day 1 of 3 (Family); Late film, 22:30 to 23:30 (Family), at Kino.";

class CalendarChatEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write_settings(Settings{});
    const fs::path bin = folder.exe.parent_path();
    const fs::path real = folder.root / "reader" / "tovrin-calendar";
    fs::create_directories(real.parent_path());
    fs::copy_file(TOVRIN_CALENDAR_EXE, real);
    write_file(bin / "tovrin-calendar",
               "#!/bin/sh\necho \"$1\" >> '" + runs_log.string() + "'\nexec '" + real.string() + "' \"$@\"\n");
    ::chmod((bin / "tovrin-calendar").c_str(), 0755);
    const fs::path store = folder.root / "data" / "tovrin-calendar";
    fs::create_directories(store.parent_path());
    fs::copy(fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures/calendar/household", store, fs::copy_options::recursive);
    write_file(store / "access", "fullAccess\n");
    write_file(folder.app_data() / "calendars.json", R"([{"id":"family-1","name":"","enabled":true}])");
    write_file(script, Json::array({Json{{"match", "football"}, {"content", "I've added it to your calendar."}},
                                    Json{{"match", "soup"},
                                         {"content", "Here it is.\n\n<file name=\"soup.md\">\n# Leek soup\n</file>\n\n"
                                                     "Simmer it."}}})
                           .dump());
    app = std::make_unique<testing::AppProcess>(folder.options({{"TZ", "UTC"},
                                                                {"TOVRIN_TEST_CLOCK_MS", "1741262400000"},
                                                                {"XDG_DATA_HOME", (folder.root / "data").string()},
                                                                {"TOVRIN_FAKE_SCRIPT", script.string()}}));
    write_file(folder.home / "Tovrin" / "Kitchen" / "soup.md", "# Leek soup\n");
    auto started = app->invoke("engine_start", {{"modelFile", "tiny.gguf"}});
    ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  }

  std::vector<nlohmann::json> completions() {
    std::vector<nlohmann::json> out;
    if (auto lines = testing::read_record(folder.record.string()))
      for (auto& l : *lines)
        if (l.value("kind", "") == "request" && l.value("path", "") == "/v1/chat/completions") out.push_back(l["json"]);
    return out;
  }
  std::vector<std::string> runs() {
    std::vector<std::string> lines;
    std::ifstream in(runs_log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> step_keys(const Json& reply) {
    std::vector<std::string> keys;
    for (const auto& s : reply["steps"]) keys.push_back(s.value("key", ""));
    return keys;
  }

  testing::EngineFolder folder;
  fs::path runs_log = folder.root / "runs.log";
  fs::path script = folder.root / "script.json";
  std::unique_ptr<testing::AppProcess> app;
};

TEST_F(CalendarChatEndToEnd, HouseholdQuestionsAnsweredReadOrCorrected) {
  // A plain day question: the app's own answer, the engine not asked.
  auto r = app->invoke("chat", {{"messages", asked("what's on tomorrow?")}, {"run", "r1"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body.value("reply", ""), tomorrow_line);
  EXPECT_EQ(r.body.value("source", ""), "calendar");
  EXPECT_TRUE(completions().empty());
  EXPECT_EQ(runs(), (std::vector<std::string>{"calendars", "events"}));

  // Another calendar question: both calendar steps, and the day sections reach the engine.
  r = app->invoke("chat", {{"messages", asked("when is the dentist?")}, {"run", "r2"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(step_keys(r.body), std::vector<std::string>{"calendar"});
  EXPECT_EQ(r.body["steps"][0]["text"], "Checked your calendar");
  EXPECT_TRUE(r.body.value("read_calendar", false)) << r.body.dump();
  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  const std::string request = sent.back()["messages"].dump();
  EXPECT_NE(request.find("Thursday 2025-03-06 (today):"), std::string::npos) << request;
  EXPECT_NE(request.find("- all day (day 1 of 3): Ski trip (Family)"), std::string::npos) << request;
  EXPECT_NE(request.find("Wednesday 2025-03-12 (in 6 days):"), std::string::npos) << request;

  // A claimed change becomes the read-only notice.
  r = app->invoke("chat", {{"messages", asked("can we add football on saturday to the calendar")}, {"run", "r3"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body.value("reply", ""), calendar::read_only_notice);
  EXPECT_EQ(r.body.value("source", ""), "app");
  EXPECT_EQ(completions().size(), 2u);

  // A change request is refused without the reader.
  const std::size_t before = runs().size();
  r = app->invoke("chat", {{"messages", asked("please add the dentist to our calendar tomorrow")}, {"run", "r4"}});
  EXPECT_EQ(r.body.value("reply", ""), calendar::read_only_notice);
  EXPECT_EQ(runs().size(), before);
  EXPECT_EQ(completions().size(), 2u);

  // A month is more than the week read: the calendar step says what was left out.
  r = app->invoke("chat", {{"messages", asked("what is on this month?")}, {"run", "r5"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["steps"][0]["detail"],
            Json::array({"Tovrin read your calendar only from Thursday, March 6 to Wednesday, March 12, so the other "
                         "days you asked about are left out."}))
      << r.body.dump();
  EXPECT_NE(completions().back()["messages"].dump().find("Only Thursday, March 6 to Wednesday, March 12 were read"),
            std::string::npos);
}

TEST_F(CalendarChatEndToEnd, StaffPathsLeaveCalendarAnswersToTheCalendar) {
  // Routing judges the question's shape; the one reading is the context's.
  auto r = app->invoke(
      "chat", {{"messages", asked("what's on tomorrow?")}, {"staff", Json::array({"home-chef"})}, {"run", "s1"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_FALSE(r.body.contains("asked_staff")) << r.body.dump();
  EXPECT_EQ(r.body.value("reply", ""), tomorrow_line);
  EXPECT_EQ(runs(), (std::vector<std::string>{"calendars", "events"}));

  // A member's own chat answers it from the calendar, without looking in its files.
  r = app->invoke("agent_chat", {{"agentId", "home-chef"}, {"messages", asked("what's on tomorrow?")}, {"run", "s2"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body.value("reply", ""), tomorrow_line);
  EXPECT_EQ(r.body.value("source", ""), "calendar");
  for (const auto& [name, payload] : app->events())
    if (name == "chat-step" && payload.value("run", "") == "s2") ADD_FAILURE() << payload.dump();
  EXPECT_TRUE(completions().empty());

  // A member's reply that echoes a file block comes back without it.
  r = app->invoke("agent_chat",
                  {{"agentId", "home-chef"}, {"messages", asked("how long does the soup simmer")}, {"run", "s3"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body.value("reply", ""), "Here it is.\n\nSimmer it.");
}

TEST_F(CalendarChatEndToEnd, CalendarTextFromOutsideReachesRepliesAndTheAICleaned) {
  // A title, a location and a calendar name with a bell, a right-to-left
  // override and an isolate, as a calendar shared from outside may hold them;
  // the location's lines and tab read as parts of one line.
  write_file(folder.root / "data" / "tovrin-calendar" / "Home" / "odd.ics",
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Od\a\u202Ed\r\nX-WR-RELCALID:odd-1\r\n"
             "BEGIN:VEVENT\r\nUID:odd-dentist\r\nSUMMARY:Den\atist \u202Egnp.exe\r\n"
             "LOCATION:High\u2066 Street\a\\n\tSpringfield\\N\u00A0\\nHall\tB\r\nDTSTART:20250307T090000\r\nDTEND:20250307T100000\r\n"
             "END:VEVENT\r\nEND:VCALENDAR\r\n");
  write_file(folder.app_data() / "calendars.json", R"([{"id":"odd-1","name":"","enabled":true}])");

  auto r = app->invoke("chat", {{"messages", asked("what's on tomorrow?")}, {"run", "o1"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body.value("reply", ""), "Friday, March 7: Dentist gnp.exe, 09:00 to 10:00 (Odd), at High Street, Springfield, Hall, B.");

  r = app->invoke("chat", {{"messages", asked("when is the dentist?")}, {"run", "o2"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  const std::string request = sent.back()["messages"].dump();
  EXPECT_NE(request.find("- 09:00 to 10:00: Dentist gnp.exe (Odd), at High Street, Springfield, Hall, B\\n"), std::string::npos) << request;
  for (const char* mark : {"\\u0007", "\u202E", "\u2066"}) EXPECT_EQ(request.find(mark), std::string::npos) << mark;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(CalendarChatEndToEnd, StopEndsATurnThatWaitsOnTheReader) {
  const fs::path reader = folder.exe.parent_path() / "tovrin-calendar";
  const std::string wrapper = read_file(reader);
  // A reader that never answers.
  write_file(reader, "#!/bin/sh\necho \"$1\" >> '" + runs_log.string() + "'\nexec sleep 600\n");
  struct Case {
    const char* command;
    const char* question;
  };
  const Case cases[] = {
      {"chat", "what's on tomorrow?"},     // the app's own answer
      {"chat", "when is the dentist?"},    // the calendar text for the AI
      {"agent_chat", "when is the dentist?"},  // a member's own chat
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ": " + c.question);
    fs::remove(runs_log);
    Json args = {{"messages", asked(c.question)}, {"run", "stop"}};
    if (std::string(c.command) == "agent_chat") args["agentId"] = "home-chef";
    testing::Reply reply;
    std::thread asking([&] { reply = app->invoke(c.command, args); });
    for (int i = 0; i < 1000 && runs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_EQ(app->invoke("cancel_chat").status, 200);
    asking.join();
    EXPECT_LT(seconds_since(pressed), 4.0);
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_TRUE(reply.body.value("cancelled", false)) << reply.body.dump();
    EXPECT_EQ(reply.body.value("reply", "?"), "");
    EXPECT_EQ(runs(), std::vector<std::string>{"calendars"}) << "a stopped reading is not tried again";
  }
  EXPECT_TRUE(completions().empty());

  // A Stop pressed while nothing reads does not end the next question's reading.
  write_file(reader, wrapper);
  EXPECT_EQ(app->invoke("cancel_chat").status, 200);
  auto r = app->invoke("chat", {{"messages", asked("what's on tomorrow?")}, {"run", "after"}});
  EXPECT_EQ(r.body.value("reply", ""), tomorrow_line) << r.body.dump();
}

}  // namespace
}  // namespace tovrin
