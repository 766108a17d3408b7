// Routines: the strict reading of the routines file and its status write,
// the due rule in two time zones, one run with its output file, events and
// history, the run by hand, and the scheduler's ticks and tidy turn on a
// test clock, with a scripted stand-in for the chat turns.
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "core/outside.h"
#include "dispatch/dispatch.h"
#include "engine/engine.h"
#include "fake_engine_client.h"
#include "memory/memory_internal.h"
#include "platform/clock.h"
#include "platform/shell_test_hooks.h"
#include "routines/routines.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/engine_folder.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using routines::Routine;
using routines::RunRecord;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Drives the routines code from its JSON file to its results, at three depths. Plain tests call
// the parsing and slot functions directly; the fixture tests run routines and scheduler ticks
// inside the test process, with a settable clock, a temporary home, a recording shell and a
// scripted chat; the last fixture starts the application as its own process. A tick reads
// routines.json, compares each slot with the last run, and leads to an output file, a history
// line, a status and events, which the tests then read back. Clock, time zone and running flag are
// process-wide, so the fixtures set them up and put back the zone and clock.
constexpr const char* filing_model = "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
// In bytes. RoutinesTidy stretches an empty file to this length, so the model has its expected
// name and size without any content.
constexpr std::uint64_t filing_model_size = 2'019'377'696;
// A POSIX rule, so no zone database is needed: UTC-5 in winter, UTC-4 from the second Sunday in
// March to the first Sunday in November. In September 08:00 here is 12:00 UTC.
constexpr const char* us_zone = "EST5EDT,M3.2.0,M11.1.0";

using testing::TestClock;

// Sets the process's time zone for the life of the object and puts the former one back at the end.
// TZ belongs to the whole process, so two scopes must nest and not overlap in other ways.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The old value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", zone, 1);
    // The C library keeps its own zone data; tzset makes it read the changed variable.
    tzset();
  }
  ~ZoneScope() {
    // A variable that was not set before is removed again, because an empty TZ is not the same as
    // none.
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> old_;
};

// Milliseconds of a UTC time.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm t{};
  // The tm structure counts years from 1900 and months from 0, so September 2026 is stored as 126
  // and 8.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // Unlike mktime, timegm ignores TZ, so expected times do not depend on the zone under test.
  // Seconds become milliseconds here.
  return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

// The chat turns as a test scripts them.
class ScriptedChat : public routines::RoutineChat {
 public:
  // Called for each turn to make its result. Tests replace it to return an error, a cut-off reply
  // or tool runs, or to throw.
  std::function<Result<chat::ChatReply>()> answer = [] {
    chat::ChatReply r;
    r.reply = "Here is the plan.";
    return Result<chat::ChatReply>(r);
  };
  // Optional hook that runs inside a turn, before the answer is made.
  std::function<void()> during;
  // One entry for each turn: the staff member's id, or nullopt for the household chat, with the
  // run's context.
  std::vector<std::pair<std::optional<std::string>, routines::RunContext>> calls;
  // The messages of each turn, at the same index as its entry in calls.
  std::vector<Json> messages;

  Result<chat::ChatReply> household_chat_turn(const Json& m, const routines::RunContext& run) override {
    return take(std::nullopt, m, run);
  }
  Result<chat::ChatReply> staff_chat_turn(const std::string& member, const Json& m,
                                          const routines::RunContext& run) override {
    return take(member, m, run);
  }
  // Knows one id only; for others the result is nullopt.
  std::optional<std::string> staff_name(const std::string& member) override {
    if (member == "home-chef") return "Home Chef";
    return std::nullopt;
  }

 private:
  // Both kinds of turn end here. The call is recorded before the answer is made, so a turn whose
  // answer throws is still counted.
  Result<chat::ChatReply> take(std::optional<std::string> member, const Json& m, const routines::RunContext& run) {
    calls.emplace_back(std::move(member), run);
    messages.push_back(m);
    if (during) during();
    return answer();
  }
};

// Members are built in the order they are declared, and that order matters: the engine needs the
// shell, and the app needs engine, shell and chat. Destruction goes the other way, so the zone is
// restored last.
class Routines : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the surrounding environment must not influence the tests.
    unsetenv("TOVRIN_MEMORY_DIR");
    platform::set_clock(&clock);
    fs::create_directories(home.household());
    // The running flag is shared by the whole process, so a value left by an earlier test would
    // make this one look busy.
    routines::routine_running().store(false);
  }
  // Runs before the members are destroyed, so the global clock pointer is cleared while the clock
  // it points to still exists.
  void TearDown() override { platform::set_clock(nullptr); }

  fs::path routines_file() { return home.household() / "Routines" / "routines.json"; }
  void write_routines(const Json& list) { write_file(routines_file(), Json{{"routines", list}}.dump(2)); }
  // A weekly routine for Monday at 08:00 (weekday 0 is Sunday). The prompt has two lines so that
  // the quoting of each line shows in the output file.
  Json chef(std::int64_t last_run) {
    return Json{{"id", "r1"},        {"name", "Monday meal plan"}, {"enabled", true},
                {"cadence", "weekly"}, {"time", "08:00"},          {"weekday", 1},
                {"agentId", "home-chef"}, {"prompt", "Plan meals\nfor the week"}, {"lastRun", last_run},
                {"lastStatus", ""}};
  }
  // Writes the state straight into the engine's record, under the record's mutex. No engine
  // process is started.
  void set_state(engine::EngineStatus state) {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = std::move(state);
  }
  // The second value is a port. These tests answer chat turns from ScriptedChat, so nothing has to
  // listen there.
  void engine_on() { set_state(engine::status::Running{filing_model, 1}); }
  // The events since the last mark.
  std::vector<platform::NullShell::Event> recent() {
    // The mark is clamped to the list's size, so the start iterator can never lie past the end.
    auto all = shell.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : recent()) out.push_back(e.name);
    return out;
  }
  std::size_t count_events(const std::string& name) {
    std::size_t n = 0;
    for (auto& e : recent()) n += e.name == name;
    return n;
  }
  // Fails the test unless exactly one routine is loaded, but still returns a default one for an
  // empty list, since front() on it would be undefined.
  Routine first_routine() {
    auto list = routines::load_routines();
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? Routine{} : list.front();
  }
  // One JSON record to a line, in a file named after the routine's id.
  fs::path history_file(const std::string& id = "r1") {
    return home.household() / "Routines" / "history" / (id + ".jsonl");
  }

  ZoneScope zone{us_zone};
  TestClock clock;
  TempHome home;
  platform::NullShell shell;
  engine::Engine owner{shell};
  ScriptedChat chat;
  routines::RoutineApp app{owner, shell, &chat};
  // Index into the shell's event list. A test sets it to the current size to leave earlier events
  // out of recent() and count_events().
  std::size_t mark = 0;
};

// ------------------------------------------------------------ the file

TEST_F(Routines, OneBadRecordEmptiesTheWholeList) {
  // A valid record stands before the one under test, so a reader that merely dropped bad records
  // would return 1 where 0 is expected.
  const Json good = Json{{"id", "good"}};
  struct Case {
    std::string what;
    std::string text;
    std::size_t routines;
  };
  // Two records make the file, hence 2 when both are good. Cases that need a number or key Json
  // cannot express write their text by hand, with one record.
  auto file = [&](const Json& bad) { return Json{{"routines", Json::array({good, bad})}}.dump(); };
  std::vector<Case> cases = {
      {"an id only", file(Json{{"id", "x"}}), 2},
      {"a null prompt", file(Json{{"id", "x"}, {"prompt", nullptr}}), 0},
      {"a null name", file(Json{{"id", "x"}, {"name", nullptr}}), 0},
      {"no id", file(Json{{"name", "x"}}), 0},
      {"lastRun 1.5", file(Json{{"id", "x"}, {"lastRun", 1.5}}), 0},
      {"weekday as text", file(Json{{"id", "x"}, {"weekday", "1"}}), 0},
      {"enabled as a number", file(Json{{"id", "x"}, {"enabled", 1}}), 0},
      {"negative numbers", file(Json{{"id", "x"}, {"weekday", -1}, {"lastRun", -5}}), 2},
      {"2^63 - 1", R"({"routines": [{"id": "x", "lastRun": 9223372036854775807}]})", 1},
      {"2^63", R"({"routines": [{"id": "x", "lastRun": 9223372036854775808}]})", 0},
      {"a repeated key", R"({"routines": [{"id": "x", "name": "a", "name": "b"}]})", 0},
      {"the array form", R"({"routines": [["x", "Plan", true, "daily"]]})", 1},
      {"an empty array record", R"({"routines": [[]]})", 0},
      {"a record that is text", R"({"routines": ["x"]})", 0},
      {"an empty file", "", 0},
      {"an empty object", "{}", 0},
      {"routines as an object", R"({"routines": {"id": "x"}})", 0},
      {"not JSON", "routines", 0},
  };
  for (const auto& c : cases) {
    write_file(routines_file(), c.text);
    EXPECT_EQ(routines::load_routines().size(), c.routines) << c.what;
  }
  // A missing file counts as an empty list, not as an error.
  fs::remove(routines_file());
  EXPECT_TRUE(routines::load_routines().empty());

  // The second record is in array form, where position decides the field: id, name, enabled,
  // cadence, time, weekday, agent, prompt, last run. Its last status is left out and becomes
  // empty.
  write_file(routines_file(), R"({"routines": [{"id": "x"}, ["y", "Plan", true, "daily", "7:30", 2, null, "p", 5]]})");
  auto list = routines::load_routines();
  ASSERT_EQ(list.size(), 2u);
  // With an id alone, the other fields take defaults; a routine without "enabled" is therefore
  // off.
  EXPECT_EQ(list[0], (Routine{"x", "", false, "", "", 0, std::nullopt, "", std::nullopt, ""}));
  EXPECT_EQ(list[1], (Routine{"y", "Plan", true, "daily", "7:30", 2, std::nullopt, "p", 5, ""}));
  // Writing out names every field, with null for a missing agent or last run.
  EXPECT_EQ(routines::to_json(list[0]),
            (Json{{"id", "x"}, {"name", ""}, {"enabled", false}, {"cadence", ""}, {"time", ""}, {"weekday", 0},
                  {"agentId", nullptr}, {"prompt", ""}, {"lastRun", nullptr}, {"lastStatus", ""}}));
}

TEST_F(Routines, TheStatusWriteRewritesKeysInByteOrderAndKeepsUnknownOnes) {
  write_file(routines_file(),
             "{\n  \"routines\": [\n    {\"name\": \"A\", \"id\": \"r1\", \"note\": \"keep\", \"prompt\": \"p\"},\n"
             "    {\"id\": \"r1\", \"name\": \"second\"}\n  ],\n  \"version\": 1\n}\n");
  // Without a time, no lastRun is added. Two records share the id r1, and just the first is
  // changed.
  ASSERT_TRUE(routines::record_routine_status("r1", std::nullopt, "waiting: the engine is off"));
  EXPECT_EQ(read_file(routines_file()),
            "{\n  \"routines\": [\n    {\n      \"id\": \"r1\",\n      \"lastStatus\": \"waiting: the engine is off\",\n"
            "      \"name\": \"A\",\n      \"note\": \"keep\",\n      \"prompt\": \"p\"\n    },\n    {\n"
            "      \"id\": \"r1\",\n      \"name\": \"second\"\n    }\n  ],\n  \"version\": 1\n}");
  // With a time, both lastRun and lastStatus are set; the second r1 still stays as it was.
  ASSERT_TRUE(routines::record_routine_status("r1", 1'790'000'000'000, "ok"));
  auto list = routines::load_routines();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].last_run, 1'790'000'000'000);
  EXPECT_EQ(list[0].last_status, "ok");
  EXPECT_EQ(list[1].last_status, "");

  struct Case {
    std::string text;
    std::string error;
  };
  // Errors from the strict reader begin with the file's path, unlike those for a missing list or
  // routine.
  const std::string shown = routines_file().string() + ": ";
  // The columns can be counted. In the overflow case the number starts at column 35 and its last
  // character is at 39. In the nesting case the brackets also start at 35, so column 290 holds the
  // 256th; the enclosing object is one level itself, which makes that bracket level 257.
  for (const auto& c : std::vector<Case>{
           {R"({"routines": {"id": "r1"}})", "routines.json has no routines list"},
           {R"([])", "routines.json has no routines list"},
           {R"({"routines": [{"id": 1}, "r1"]})", "no routine r1"},
           // Read as the routines are: the whole file, strictly.
           {R"({"routines": [{"id": "r1"}], "n": 1e400})", shown + "number overflow parsing '1e400' at line 1 column 39"},
           {R"({"routines": [{"id": "r1"}], "d": )" + std::string(300, '[') + std::string(300, ']') + "}",
            shown + "nested deeper than 256 levels at line 1 column 290"},
           {R"({"routines": [{"id": "r1", "id": "r1"}]})", shown + "duplicate field `id`"}}) {
    write_file(routines_file(), c.text);
    auto written = routines::record_routine_status("r1", 5, "ok");
    ASSERT_FALSE(written) << c.text;
    EXPECT_EQ(written.error(), c.error);
    // A refused write must leave the file byte for byte as it was, so the user's own text is not
    // lost.
    EXPECT_EQ(read_file(routines_file()), c.text);
  }
  fs::remove(routines_file());
  auto missing = routines::record_routine_status("r1", 5, "ok");
  ASSERT_FALSE(missing);
  // The reason after the path comes from the system, so the test fixes the beginning only.
  EXPECT_TRUE(missing.error().starts_with("cannot read " + routines_file().string() + ": ")) << missing.error();
}

TEST(RoutineTime, LeadingNumbersAndTimes) {
  struct Case {
    std::string text;
    std::int64_t n;
  };
  // White space, including the no-break space, is skipped, then a sign and digits are read up to
  // the first other character. No digits gives 0, and so does a number too large for 64 bits,
  // while the largest one that fits is kept.
  for (const auto& c : std::vector<Case>{{"08", 8}, {" 7 ", 7}, {"\u00a07pm", 7}, {"+5", 5}, {"-3", -3}, {"am", 0},
                                         {"", 0}, {"-", 0}, {"99999999999999999999", 0}, {"9223372036854775807", INT64_MAX}})
    EXPECT_EQ(routines::parse_leading_int(c.text), c.n) << c.text;
  using Time = std::pair<std::int64_t, std::int64_t>;
  // An empty time means 08:00, but a blank one means midnight, because the default applies to the
  // empty string alone.
  EXPECT_EQ(routines::routine_time(""), (Time{8, 0}));
  EXPECT_EQ(routines::routine_time(" "), (Time{0, 0}));
  EXPECT_EQ(routines::routine_time("7"), (Time{7, 0}));
  EXPECT_EQ(routines::routine_time("8:5:9"), (Time{8, 5}));
  // Hours and minutes are not limited to a clock's range; the slot calculation carries the excess
  // over into the next day.
  EXPECT_EQ(routines::routine_time("25:90"), (Time{25, 90}));
}

// ------------------------------------------------------------ the due rule

TEST(RoutineDueRule, SlotsInAZoneWithDaylightSavingTime) {
  ZoneScope zone(us_zone);
  struct Case {
    std::string what;
    std::string cadence, time;
    std::int64_t weekday;
    // Both are UTC milliseconds: the moment of asking, and the latest slot at or before it.
    std::int64_t now, slot;
  };
  // 2026-09-21 is a Monday; daylight-saving time is on (UTC-4).
  std::vector<Case> cases = {
      {"daily before 08:00", "daily", "08:00", 0, utc(2026, 9, 21, 11, 59), utc(2026, 9, 20, 12, 0)},
      {"daily at 08:00", "daily", "08:00", 0, utc(2026, 9, 21, 12, 0), utc(2026, 9, 21, 12, 0)},
      {"weekly Monday seen on Wednesday", "weekly", "08:00", 1, utc(2026, 9, 23, 14, 0), utc(2026, 9, 21, 12, 0)},
      {"weekly Monday at Monday 07:59", "weekly", "08:00", 1, utc(2026, 9, 21, 11, 59), utc(2026, 9, 14, 12, 0)},
      {"another word is weekly on Sunday", "monthly", "08:00", 0, utc(2026, 9, 23, 14, 0), utc(2026, 9, 20, 12, 0)},
      {"weekday 9 is Tuesday", "weekly", "08:00", 9, utc(2026, 9, 23, 14, 0), utc(2026, 9, 22, 12, 0)},
      {"weekday -1 is Saturday", "weekly", "08:00", -1, utc(2026, 9, 23, 14, 0), utc(2026, 9, 19, 12, 0)},
      {"hourly at 10:59", "hourly", "", 0, utc(2026, 9, 21, 14, 59), utc(2026, 9, 21, 14, 0)},
      {"hourly at 11:00", "hourly", "", 0, utc(2026, 9, 21, 15, 0), utc(2026, 9, 21, 15, 0)},
      {"time 7", "daily", "7", 0, utc(2026, 9, 21, 14, 0), utc(2026, 9, 21, 11, 0)},
      {"time 25:90", "daily", "25:90", 0, utc(2026, 9, 21, 14, 0), utc(2026, 9, 21, 6, 30)},
      {"time empty", "daily", "", 0, utc(2026, 9, 21, 14, 0), utc(2026, 9, 21, 12, 0)},
      {"time blank", "daily", " ", 0, utc(2026, 9, 21, 14, 0), utc(2026, 9, 21, 4, 0)},
      // 02:30 does not exist on 2026-03-08; the slot keeps the offset before the change.
      {"02:30 on the spring-forward day", "daily", "02:30", 0, utc(2026, 3, 8, 16, 0), utc(2026, 3, 8, 7, 30)},
      // 01:30 happens twice on 2026-11-01; the slot is the second one.
      {"01:30 on the fall-back day", "daily", "01:30", 0, utc(2026, 11, 1, 17, 0), utc(2026, 11, 1, 6, 30)},
  };
  // Traced for 25:90: local midnight on 21 September is 04:00 UTC, and 26 h 30 min later is 06:30
  // UTC on the 22nd. That is after now, so the slot is a day earlier. Weekdays wrap modulo 7: 9
  // becomes 2 and -1 becomes 6. On the clock-change days both slots use UTC-5, so 02:30 is 07:30
  // UTC and 01:30 is 06:30 UTC.
  for (const auto& c : cases) {
    // Prompt and enabled keep their defaults: the slot depends on cadence, time and weekday, while
    // is_due looks at the rest.
    Routine r;
    r.cadence = c.cadence;
    r.time = c.time;
    r.weekday = c.weekday;
    EXPECT_EQ(routines::latest_due_slot(r, c.now), c.slot) << c.what;
  }
}

TEST(RoutineDueRule, SlotsInAZoneWithAHalfHourOffset) {
  // At UTC+5:30, 08:00 local is 02:30 UTC. Local hours begin at half past a UTC hour, so an hourly
  // slot rounded in UTC would be wrong: 10:59 local is 05:29 UTC and its slot is 04:30, not 05:00.
  ZoneScope zone("Asia/Kolkata");
  struct Case {
    std::string what;
    std::string cadence;
    std::int64_t weekday;
    std::int64_t now, slot;
  };
  std::vector<Case> cases = {
      {"daily before 08:00", "daily", 0, utc(2026, 9, 21, 2, 29), utc(2026, 9, 20, 2, 30)},
      {"daily at 08:00", "daily", 0, utc(2026, 9, 21, 2, 30), utc(2026, 9, 21, 2, 30)},
      {"weekly Monday seen on Wednesday", "weekly", 1, utc(2026, 9, 23, 10, 0), utc(2026, 9, 21, 2, 30)},
      {"weekly Monday at Monday 07:59", "weekly", 1, utc(2026, 9, 21, 2, 29), utc(2026, 9, 14, 2, 30)},
      {"hourly at 10:59", "hourly", 0, utc(2026, 9, 21, 5, 29), utc(2026, 9, 21, 4, 30)},
      {"hourly at 11:00", "hourly", 0, utc(2026, 9, 21, 5, 30), utc(2026, 9, 21, 5, 30)},
  };
  for (const auto& c : cases) {
    Routine r;
    r.cadence = c.cadence;
    r.time = "08:00";
    r.weekday = c.weekday;
    EXPECT_EQ(routines::latest_due_slot(r, c.now), c.slot) << c.what;
  }
}

TEST(RoutineDueRule, OnlyAnEnabledRoutineWithAPromptWhoseSlotIsAfterItsLastRun) {
  ZoneScope zone(us_zone);
  // The last run was 30 seconds after yesterday's slot. At 07:59 the latest slot is still
  // yesterday's, which that run covers; at 08:00 a new one begins.
  Routine r{"r", "n", true, "daily", "08:00", 0, std::nullopt, "p", utc(2026, 9, 20, 12, 0, 30), ""};
  EXPECT_FALSE(routines::is_due(r, utc(2026, 9, 21, 11, 59)));
  EXPECT_TRUE(routines::is_due(r, utc(2026, 9, 21, 12, 0)));
  // The comparison is strict: a last run equal to the slot covers it. Otherwise a run started
  // exactly on time would be repeated.
  r.last_run = utc(2026, 9, 21, 12, 0);
  EXPECT_FALSE(routines::is_due(r, utc(2026, 9, 21, 12, 1)));  // ran exactly at the slot
  // No last run at all leaves nothing to compare with, so the latest slot is due.
  r.last_run.reset();
  EXPECT_TRUE(routines::is_due(r, utc(2026, 9, 21, 12, 1)));
  // White space counts as no prompt.
  r.prompt = " \n ";
  EXPECT_FALSE(routines::is_due(r, utc(2026, 9, 21, 12, 1)));
  r.prompt = "p";
  r.enabled = false;
  EXPECT_FALSE(routines::is_due(r, utc(2026, 9, 21, 12, 1)));
}

// ------------------------------------------------------------ one run

TEST_F(Routines, ARunSavesItsAnswerUnderATimedNameWithAQuotedPromptAndSkippedTools) {
  // 08:00:05 local time. The output's name keeps hours and minutes, hence 0800.
  clock.now = utc(2026, 9, 21, 12, 0, 5);
  chat.answer = [] {
    chat::ChatReply r;
    r.reply = "Monday: soup.";
    // The same tool skipped three times must appear once, both in the record and in the file.
    for (int i = 0; i < 3; ++i) {
      chat::ToolRun t;
      t.server = "web";
      t.tool = "search";
      t.skipped = "low-risk";
      r.tools.push_back(t);
    }
    // This tool did run: its skipped field is not set, so it must not be listed among the skipped
    // ones.
    chat::ToolRun ran;
    ran.server = "files";
    ran.tool = "read";
    r.tools.push_back(ran);
    chat::ToolRun asked;
    asked.server = "mail";
    asked.tool = "send";
    asked.skipped = "needs approval";
    r.tools.push_back(asked);
    return Result<chat::ChatReply>(r);
  };
  write_routines(Json::array({chef(0)}));
  // Called directly, without scheduler or by-hand entry. That is why two events follow here and no
  // routines-changed.
  RunRecord record = routines::run_routine(app, first_routine(), "manual");
  // The id joins the routine's id and the start time in milliseconds.
  const std::string run_id = "routine-r1-" + std::to_string(clock.now);
  EXPECT_EQ(record.status, "ok");
  EXPECT_TRUE(record.ok);
  EXPECT_EQ(record.output, "Routines/output/r1/2026-09-21-0800.md");
  EXPECT_EQ(record.trigger, "manual");
  // Only the reason "low-risk" sets the third field; a tool that needs approval is listed with
  // false.
  EXPECT_EQ(record.skipped, (std::vector<routines::SkippedTool>{{"web", "search", true}, {"mail", "send", false}}));
  // The title is followed by the local time and the staff member's name, then the prompt with each
  // line quoted, then the answer. There is no line break at the end.
  EXPECT_EQ(read_file(home.household() / *record.output),
            "# Monday meal plan\n\nRan 2026-09-21 08:00 \u00b7 Home Chef\n\n> Plan meals\n> for the week\n\n"
            "Monday: soup.\n\nSkipped: search needs your OK\n\nSkipped: send needs your OK");
  ASSERT_EQ(chat.calls.size(), 1u);
  EXPECT_EQ(chat.calls[0].first, "home-chef");
  EXPECT_EQ(chat.calls[0].second.run_id, run_id);
  EXPECT_EQ(chat.calls[0].second.routine_id, "r1");
  EXPECT_EQ(chat.calls[0].second.routine_name, "Monday meal plan");
  // The chat gets the prompt unchanged, as a single user message; the quoting belongs to the file
  // alone.
  EXPECT_EQ(chat.messages[0], Json::array({Json{{"role", "user"}, {"content", "Plan meals\nfor the week"}}}));
  auto events = recent();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "run-started");
  EXPECT_EQ(events[0].payload, (Json{{"run", run_id}, {"staff", "home-chef"}, {"routine", "Monday meal plan"},
                                     {"outcome", nullptr}, {"ms", nullptr}}));
  EXPECT_EQ(events[1].name, "run-ended");
  // Both events carry the same keys, null at the start and filled in at the end. The duration is 0
  // because the test clock stands still during the run.
  EXPECT_EQ(events[1].payload, (Json{{"run", run_id}, {"staff", "home-chef"}, {"routine", "Monday meal plan"},
                                     {"outcome", "done"}, {"ms", 0}}));
}

TEST_F(Routines, TheRunsStatusSaysHowItEnded) {
  clock.now = utc(2026, 9, 21, 12, 0);
  struct Case {
    std::string what;
    std::function<Result<chat::ChatReply>()> answer;
    std::optional<std::string> agent;
    std::string status;
    bool file;
    std::string outcome;
  };
  // A reply that was cut off still carries text, so the run gets an output file although its
  // status is not ok.
  auto cancelled = [] {
    chat::ChatReply r;
    r.reply = "Half an ans";
    r.cancelled = true;
    return Result<chat::ChatReply>(r);
  };
  std::vector<Case> cases = {
      {"the chat fails", [] { return Result<chat::ChatReply>(fail(std::string(engine::engine_off_text))); },
       "home-chef", "failed: The AI is off. Turn it on at the bottom left, then try again.", false, "failed"},
      {"cut off", cancelled, "home-chef", "stopped part way", true, "stopped"},
      {"the household chat", [] { return Result<chat::ChatReply>(chat::ChatReply{}); }, std::nullopt, "ok", true,
       "done"},
  };
  int n = 0;
  for (const auto& c : cases) {
    mark = shell.events().size();
    chat.answer = c.answer;
    // Each case has its own id, c1 to c3, so the output folder of one cannot satisfy the check of
    // another.
    Routine r{"c" + std::to_string(++n), "Check", true, "daily", "", 0, c.agent, "Anything?", std::nullopt, ""};
    RunRecord record = routines::run_routine(app, r, "schedule");
    EXPECT_EQ(record.status, c.status) << c.what;
    EXPECT_EQ(record.output.has_value(), c.file) << c.what;
    // After a failed chat not even the routine's output folder may exist.
    EXPECT_EQ(fs::exists(home.household() / "Routines" / "output" / r.id), c.file) << c.what;
    ASSERT_EQ(recent().size(), 2u);
    EXPECT_EQ(recent()[1].payload["outcome"], c.outcome) << c.what;
    if (c.what == "the household chat") {
      // An empty reply still gives a file with heading, time and prompt. Without a staff member
      // the name is left out after the time, and the events carry null for staff.
      EXPECT_EQ(read_file(home.household() / *record.output), "# Check\n\nRan 2026-09-21 08:00\n\n> Anything?\n\n");
      EXPECT_EQ(recent()[0].payload["staff"], nullptr);
    }
  }

  // An output folder that cannot be made.
  write_file(home.household() / "Routines" / "output" / "blocked", "a file");
  // The id equals the name of the plain file just written, so its output folder cannot be created.
  // The chat itself succeeds; the run fails at saving.
  Routine blocked{"blocked", "B", true, "daily", "", 0, std::nullopt, "p", std::nullopt, ""};
  chat.answer = [] { return Result<chat::ChatReply>(chat::ChatReply{}); };
  RunRecord record = routines::run_routine(app, blocked, "schedule");
  EXPECT_TRUE(record.status.starts_with("failed: could not write the output. ")) << record.status;
  EXPECT_FALSE(record.output);
  EXPECT_FALSE(record.ok);
}

// ------------------------------------------------------------ history

TEST_F(Routines, AHugeHistoryIsReadFromItsEnd) {
  // A gigabyte before the newest records (sparse): only its end is read, by
  // the listing and by the trim after the next run.
  write_routines(Json::array({chef(0)}));
  fs::path file = history_file();
  write_file(file, "");
  // Growing the file leaves a hole that reads as zero bytes and takes almost no disk space.
  fs::resize_file(file, std::uintmax_t{1} << 30);
  std::string tail;
  for (int i = 1; i <= 3; ++i)
    tail += R"({"startedMs":)" + std::to_string(i) + R"(,"ms":0,"ok":true,"status":"ok","output":null,"trigger":"manual"})" "\n";
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    // The line break first ends the run of zeros. Without it the zeros and the first record would
    // form one line, and that record would be unreadable.
    out << "\n" << tail;
  }
  auto history = routines::routine_history("r1", 20);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u) << history->dump();
  // Records were written as 1, 2, 3; the listing gives the newest first.
  EXPECT_EQ((*history)[0]["startedMs"], 3);

  RunRecord r{4, 2, true, "ok", "Routines/output/r1/a.md", "manual", {}};
  routines::append_run_history("r1", r);
  // The trim removed the zeros: the file now holds the three old records and the new one, nothing
  // else.
  EXPECT_EQ(read_file(file), tail + routines::to_json(r).dump() + "\n");
}

TEST_F(Routines, TheHistoryIsCutOnlyPastItsSizeAndReadNewestFirst) {
  write_routines(Json::array({chef(0)}));
  RunRecord r{1, 2, true, "ok", "Routines/output/r1/a.md", "manual", {}};
  std::string lines;
  // Three hundred short lines stay far below the size limit, so the append must keep them all even
  // though there are more than 200.
  for (int i = 0; i < 300; ++i) lines += R"({"startedMs":)" + std::to_string(i) + R"(,"ms":0,"ok":true,"status":"ok","output":null,"trigger":"schedule"})" "\n";
  write_file(history_file(), lines);
  routines::append_run_history("r1", r);
  EXPECT_EQ(read_file(history_file()), lines + routines::to_json(r).dump() + "\n");
  // Appending to the history also updates routines.json: lastRun takes the record's start time, 1,
  // and lastStatus its status.
  EXPECT_EQ(first_routine().last_run, 1);
  EXPECT_EQ(first_routine().last_status, "ok");

  // Padding takes each line past 300 bytes, so 1,000 lines come to more than 300,000.
  std::string padding(300, 'x');
  std::string big;
  for (int i = 0; i < 1000; ++i)
    big += R"({"startedMs":)" + std::to_string(i) + R"(,"ms":0,"ok":false,"status":")" + padding +
           R"(","output":null,"trigger":"schedule","skipped":[]})" "\n";
  // Guards the test itself: with a smaller file there would be no trim and the checks below would
  // mean nothing.
  ASSERT_GT(big.size(), 262'144u);
  write_file(history_file(), big);
  routines::append_run_history("r1", r);
  const std::string trimmed = read_file(history_file());
  auto kept = outside::split_lines(trimmed);
  // Of the 1,000 old lines, numbered 0 to 999, the last 199 stay. With the new record that makes
  // 200, so the first one kept is 801.
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_TRUE(kept.front().starts_with(R"({"startedMs":801,)")) << kept.front().substr(0, 40);
  EXPECT_EQ(kept.back(), routines::to_json(r).dump());

  write_file(history_file(),
             R"({"startedMs":1,"ms":5,"ok":true,"status":"ok","output":"o.md","trigger":"manual"})" "\n"
             R"({"startedMs":2,"ms":5,"ok":true,"status":"ok","output":null})" "\n"
             "not a record\n\n"
             R"({"startedMs":3,"ms":5,"ok":false,"status":"x","trigger":"schedule","skipped":[{"server":"s","tool":"t","lowRisk":true}]})" "\r\n"
             R"({"startedMs":4,"ms":5,"ok":true,"status":"ok","output":null,"trigger":"manual"} tail)" "\n"
             R"({"startedMs":5,"ms":5,"ok":true,"status":"ok","output":null,"trigger":"manual","skipped":[{"server":"s"}]})" "\n");
  auto history = routines::routine_history("r1", 20);
  ASSERT_TRUE(history);
  // Members missing from the file are filled in: a null output for record 3, an empty skipped list
  // for record 1.
  EXPECT_EQ(*history, (Json::array({Json{{"startedMs", 3}, {"ms", 5}, {"ok", false}, {"status", "x"}, {"output", nullptr},
                                         {"trigger", "schedule"},
                                         {"skipped", Json::array({Json{{"server", "s"}, {"tool", "t"}, {"lowRisk", true}}})}},
                                    Json{{"startedMs", 1}, {"ms", 5}, {"ok", true}, {"status", "ok"}, {"output", "o.md"},
                                         {"trigger", "manual"}, {"skipped", Json::array()}}})));
  EXPECT_EQ(routines::routine_history("r1", 0), Json::array());
  // A valid id without a history file gives an empty list, while an id that would lead out of the
  // folder is an error.
  EXPECT_EQ(routines::routine_history("nothing-yet", 20), Json::array());
  EXPECT_FALSE(routines::routine_history("../out", 20));

  dispatch::Table table;
  routines::add_commands(table, app);
  // Goes through the command table, because the default limit and the checks on the arguments
  // belong to the command, not to routine_history itself.
  auto call = [&](const Json& args) { return table.find("routine_history")->run(dispatch::Args("routine_history", args)); };
  write_file(history_file(), lines);
  auto defaults = call(Json{{"id", "r1"}});
  ASSERT_TRUE(defaults);
  // Without a limit the newest 20 of the 300 records come back, starting with 299.
  ASSERT_EQ(defaults->size(), 20u);
  EXPECT_EQ((*defaults)[0]["startedMs"], 299);
  for (const Json& bad : {Json(-1), Json(1.5), Json("3")}) EXPECT_FALSE(call(Json{{"id", "r1"}, {"limit", bad}})) << bad;
}

// ------------------------------------------------------------ by hand

TEST_F(Routines, ARunByHandIsSkippedWithTheEngineOffOrAnotherRunUnderWay) {
  clock.now = utc(2026, 9, 21, 12, 0);
  write_routines(Json::array({chef(5)}));
  auto missing = routines::routine_run_now(app, "r9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no routine r9");

  // With the engine off the skip is stored as the status and announced, but lastRun stays 5, so
  // the routine's slot is not used up.
  auto off = routines::routine_run_now(app, "r1");
  EXPECT_EQ(off, "skipped: the engine is off");
  EXPECT_EQ(first_routine().last_status, "skipped: the engine is off");
  EXPECT_EQ(first_routine().last_run, 5);
  EXPECT_EQ(event_names(), std::vector<std::string>{"routines-changed"});

  engine_on();
  mark = shell.events().size();
  const std::string before = read_file(routines_file());
  {
    // Holds the process-wide flag as a run under way would. The braces matter: the flag must be
    // released before the next run by hand.
    routines::RunningFlag other;
    ASSERT_TRUE(other.held());
    EXPECT_EQ(routines::routine_run_now(app, "r1"), "skipped: another routine is running");
  }
  // A clash with another run leaves no trace, in contrast to the engine being off: no status, no
  // event, no chat turn.
  EXPECT_EQ(read_file(routines_file()), before);
  EXPECT_TRUE(recent().empty());
  EXPECT_TRUE(chat.calls.empty());

  EXPECT_EQ(routines::routine_run_now(app, "r1"), "ok");
  // The page is told of the change after the run has ended.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"run-started", "run-ended", "routines-changed"}));
  EXPECT_EQ(first_routine().last_run, clock.now);
  EXPECT_EQ(first_routine().last_status, "ok");
  // The run has to give the flag back, or later runs would be skipped as if one were still going.
  EXPECT_FALSE(routines::routine_running().load());
  auto history = routines::routine_history("r1", 20);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0]["trigger"], "manual");
}

// ------------------------------------------------------------ the scheduler

TEST_F(Routines, APastSlotRunsOnceAndTheEngineOffWaitsWithOneStatus) {
  clock.now = utc(2026, 9, 21, 11, 59);
  // Last run just after the previous Monday's slot, so at 07:59 this Monday nothing is due yet.
  write_routines(Json::array({chef(utc(2026, 9, 14, 12, 0, 30))}));
  engine_on();
  routines::scheduler_tick(app);
  EXPECT_TRUE(chat.calls.empty());

  clock.now = utc(2026, 9, 21, 12, 0, 40);
  routines::scheduler_tick(app);
  // The second tick at the same moment finds a last run later than the slot and does nothing.
  routines::scheduler_tick(app);
  ASSERT_EQ(chat.calls.size(), 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"run-started", "run-ended", "routines-changed"}));
  EXPECT_TRUE(fs::exists(home.household() / "Routines" / "output" / "r1" / "2026-09-21-0800.md"));
  EXPECT_EQ(first_routine().last_run, clock.now);
  const std::string history = read_file(history_file());
  EXPECT_EQ(outside::split_lines(history).size(), 1u);

  // The engine off across three weekly slots: one waiting status, one run after.
  set_state(engine::status::Stopped{});
  mark = shell.events().size();
  std::optional<std::string> tidy_state_when_waiting;
  // One tick a day for 21 days passes the slots of 28 September, 5 October and 12 October.
  for (int day = 0; day < 21; ++day) {
    clock.now += 24LL * 3600 * 1000;
    routines::scheduler_tick(app);
    // Taken once, at the first tick that leaves the waiting status. Earlier ticks had no routine
    // due, so the tidy had its turns and its file exists.
    if (!tidy_state_when_waiting && first_routine().last_status == "waiting: the engine is off")
      tidy_state_when_waiting = read_file(home.app_data() / "dream-schedule.json");
  }
  ASSERT_TRUE(tidy_state_when_waiting);
  EXPECT_EQ(first_routine().last_status, "waiting: the engine is off");
  // The status is written and announced when it changes, not again on the ticks that find it the
  // same.
  EXPECT_EQ(count_events("routines-changed"), 1u);
  EXPECT_EQ(chat.calls.size(), 1u);
  // The waiting routine kept the tidy from its turn all along.
  EXPECT_EQ(read_file(home.app_data() / "dream-schedule.json"), *tidy_state_when_waiting);
  engine_on();
  // Three missed slots lead to one run: its start time is later than all of them, so the second
  // tick has nothing due.
  routines::scheduler_tick(app);
  routines::scheduler_tick(app);
  EXPECT_EQ(chat.calls.size(), 2u);
  EXPECT_EQ(first_routine().last_status, "ok");
}

TEST_F(Routines, ANewDailyRoutineFirstRunsAtItsFirstSlotAfterItWasMade) {
  // Made at 07:58 for 08:00: by the page (counted as run when made) or
  // written without a last run.
  const std::int64_t made = utc(2026, 9, 21, 11, 58);
  for (bool with_last_run : {true, false}) {
    SCOPED_TRACE(with_last_run ? "lastRun at its making" : "no lastRun");
    chat.calls.clear();
    // The second pass must not profit from what the scheduler noted about r1 in the first.
    app.first_seen.clear();
    clock.now = made;
    Json daily = chef(made);
    daily["cadence"] = "daily";
    // By the due rule alone, a routine without a last run would be due at once for yesterday's
    // 08:00. The scheduler must hold it back until a slot after it first saw the routine.
    if (!with_last_run) daily["lastRun"] = nullptr;
    write_routines(Json::array({daily}));
    engine_on();
    for (int minute = 0; minute <= 3; ++minute) {
      clock.now = made + minute * 60'000LL;
      routines::scheduler_tick(app);
      // Ticks come at 07:58, 07:59, 08:00 and 08:01: none for the first two, one run at 08:00, and
      // no second one after it.
      EXPECT_EQ(chat.calls.size(), minute < 2 ? 0u : 1u) << minute << " minutes after its making";
    }
    EXPECT_EQ(first_routine().last_run, made + 2 * 60'000LL);
  }
}

TEST_F(Routines, ABusyTickWritesNothingAndAThrowingRunIsRecordedWithoutHistory) {
  clock.now = utc(2026, 9, 21, 12, 5);
  // A last run at 0 makes the routine due, so the ticks below hold back because something is busy
  // and not for lack of work.
  write_routines(Json::array({chef(0)}));
  engine_on();
  const std::string before = read_file(routines_file());
  {
    // Counts as a chat in progress until the brace closes; the tick has to leave the engine to it.
    engine::InFlight chat_in_flight;
    routines::scheduler_tick(app);
  }
  {
    routines::RunningFlag by_hand;
    routines::scheduler_tick(app);
  }
  EXPECT_EQ(read_file(routines_file()), before);
  EXPECT_TRUE(chat.calls.empty());
  EXPECT_FALSE(fs::exists(home.app_data() / "dream-schedule.json"));  // the due routine kept the tidy from its turn

  // An exception in place of an error result: the tick must catch it, or it would end the test
  // here.
  chat.answer = []() -> Result<chat::ChatReply> { throw std::runtime_error("boom"); };
  routines::scheduler_tick(app);
  EXPECT_EQ(first_routine().last_status, "failed: Tovrin hit an internal error running this routine");
  // The failed attempt counts as the last run, so the slot is used and the next tick does not try
  // again.
  EXPECT_EQ(first_routine().last_run, clock.now);
  EXPECT_FALSE(fs::exists(history_file()));
  // The flag is released even when the run ends by an exception.
  EXPECT_FALSE(routines::routine_running().load());
}

TEST_F(Routines, AScheduledRunDoesNotCountAsUseOfTheEngineARunByHandDoes) {
  clock.now = utc(2026, 9, 21, 12, 5);
  write_routines(Json::array({chef(0)}));
  engine_on();
  // A known value, far from the test clock, shows whether a later stamp got through.
  owner.mark_used(1000);
  // Marks the engine as used from inside the turn. During a scheduled run that stamp must have no
  // effect, so last_use stays 1000.
  chat.during = [&] { owner.stamp_use(); };
  routines::scheduler_tick(app);
  ASSERT_EQ(chat.calls.size(), 1u);
  EXPECT_EQ(owner.last_use(), 1000);

  // The same stamp during a run by hand counts and takes the clock's time.
  EXPECT_EQ(routines::routine_run_now(app, "r1"), "ok");
  EXPECT_EQ(owner.last_use(), clock.now);
}

// Adds what the memory tidy needs: a model file of the right name and size, a fake engine on a
// real port whose answers come from a script file, and a memory file with two nearly equal notes.
class RoutinesTidy : public Routines {
 protected:
  void SetUp() override {
    // The base goes first: it sets the clock and creates the household folder.
    Routines::SetUp();
    fs::path models = home.app_data() / "models";
    fs::create_directories(models);
    write_file(models / filing_model, "");
    // Extends the empty file without writing data, so it reports about 2 GB but takes up almost no
    // space.
    ASSERT_EQ(::truncate((models / filing_model).c_str(), static_cast<off_t>(filing_model_size)), 0);
    write_file(script, "[]");
    testing::FakeEngineOptions options;
    // The fake gets the script's path, not its text, so a test can change the answers later by
    // rewriting the file.
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    ASSERT_TRUE(fake->wait_healthy());
    // The notes overlap, which gives the tidy something to propose.
    write_file(memory_md(), "- spare key blue tin\n- spare key tin\n");
  }
  fs::path memory_md() { return home.household() / "Memory" / "memory.md"; }
  fs::path state_file() { return home.app_data() / "dream-schedule.json"; }
  // Empty when there is no usable state, as before the first tick.
  std::optional<memory::DreamState> state() { return memory::load_dream_state(state_file()); }
  // Loads the settings, changes how often the tidy runs and saves them, leaving the other settings
  // as they are.
  void every(const std::string& value) {
    Settings s = settings::load();
    s.dream_every = value;
    ASSERT_TRUE(settings::save(s));
  }
  // Uses home from the base class, which is complete before this member is initialised.
  fs::path script = home.path() / "script.json";
  std::unique_ptr<testing::FakeEngine> fake;
};

TEST_F(RoutinesTidy, TheTidyTurnStoresABaselineThenTidiesAtItsSlotOnlyWhenMemoryChanged) {
  // Wednesday 2026-09-23, a weekly tidy on Sundays at 03:00.
  clock.now = utc(2026, 9, 23, 14, 0);
  // No state exists yet, so this tick tidies nothing. It stores the time and the fingerprint of
  // the memory files as the point to compare with.
  routines::scheduler_tick(app);
  auto baseline = state();
  ASSERT_TRUE(baseline);
  EXPECT_EQ(*baseline, (memory::DreamState{clock.now, "", memory::fingerprint_memory_files(), 0}));

  // The Sunday slot with nothing changed: stored even with the engine off.
  clock.now = utc(2026, 9, 27, 7, 1);
  // Sunday 03:01 local time, one minute past the slot. The fingerprint is unchanged, so the slot
  // is closed without a model.
  routines::scheduler_tick(app);
  EXPECT_EQ(*state(), (memory::DreamState{clock.now, "nothing new since the last tidy", baseline->fingerprint, 0}));

  // Changed memory waits for the engine, with one write of its status.
  write_file(memory_md(), "- spare key blue tin\n- spare key tin\n- the back door key\n");
  clock.now = utc(2026, 10, 4, 7, 1);
  routines::scheduler_tick(app);
  auto waiting = state();
  EXPECT_EQ(waiting->last_status, "waiting: the engine is off");
  // Waiting does not move the last run, so the slot stays due until the tidy can happen.
  EXPECT_EQ(waiting->last_run, utc(2026, 9, 27, 7, 1));
  // The added space is a marker: it would vanish if the state were saved again.
  write_file(state_file(), read_file(state_file()) + " ");
  routines::scheduler_tick(app);
  EXPECT_TRUE(read_file(state_file()).ends_with(" "));  // not written again

  // An engine on another computer is no substitute for the local one; the tidy waits on, and the
  // new reason replaces the old status.
  set_state(engine::status::RunningRemote{"big", "http://127.0.0.1:1"});
  routines::scheduler_tick(app);
  EXPECT_EQ(state()->last_status, "waiting: another computer's AI is in use");

  set_state(engine::status::Running{filing_model, fake->port()});
  // The fake's next answer names one of the two overlapping notes, which becomes the single
  // proposal.
  write_file(script, Json{{"content", R"({"line": "spare key blue tin"})"}}.dump());
  // Taken before the tick; the stored state must carry this value, so that unchanged memory counts
  // as nothing new next time.
  const std::string changed = memory::fingerprint_memory_files();
  mark = shell.events().size();
  routines::scheduler_tick(app);
  EXPECT_EQ(*state(), (memory::DreamState{clock.now, "1 change to review", changed, 1}));
  ASSERT_EQ(recent().size(), 1u);
  EXPECT_EQ(recent()[0].name, "memory-dreamed");
  // The event's payload is the number of proposals.
  EXPECT_EQ(recent()[0].payload, Json(1));
  EXPECT_EQ(memory::load_proposals().size(), 1u);
  EXPECT_FALSE(routines::routine_running().load());
}

TEST_F(RoutinesTidy, OffWritesNothingNightlyIsDailyAndAFailedTidyWaitsWithItsError) {
  every("off");
  clock.now = utc(2026, 9, 23, 14, 0);
  routines::scheduler_tick(app);
  EXPECT_FALSE(fs::exists(state_file()));
  // With the tidy off, an existing state must stay untouched too, though its last run is days old.
  memory::save_dream_state(state_file(), memory::DreamState{utc(2026, 9, 20, 0, 0), "", "old", 0});
  const std::string before = read_file(state_file());
  routines::scheduler_tick(app);
  EXPECT_EQ(read_file(state_file()), before);

  // Nightly: due at today's 03:00 (07:00 UTC); a model that fails the
  // filing test keeps it waiting with the refusal.
  every("nightly");
  // Another model name, on the same working fake: the refusal comes from the check on the model
  // and not from a failed connection.
  set_state(engine::status::Running{"mine.gguf", fake->port()});
  routines::scheduler_tick(app);
  EXPECT_EQ(state()->last_status, "waiting: This model is too small to tidy memory safely. Qwen 3 Small can do it.");
  EXPECT_EQ(state()->last_run, utc(2026, 9, 20, 0, 0));
  // The refusal has to come before any chat request. Other requests, such as those that ask
  // whether the server is up, are allowed.
  for (const auto& request : fake->requests()) EXPECT_NE(request["path"], "/v1/chat/completions");
}

// ------------------------------------------------------------ the application

// The application on the loopback host, on a manual clock under TZ, moved
// from outside through the control channel.
class RoutinesApp : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s;
    s.idle_unload_minutes = 0;
    folder.write_settings(s);
    // No agentId is given, so this routine uses the household chat. Its last run is just after
    // yesterday's slot.
    write_file(folder.home / "Tovrin" / "Routines" / "routines.json",
               Json{{"routines", Json::array({Json{{"id", "r1"}, {"name", "Morning"}, {"enabled", true},
                                                   {"cadence", "daily"}, {"time", "08:00"}, {"prompt", "Any news?"},
                                                   {"lastRun", utc(2026, 9, 20, 12, 0, 30)}}})}}
                   .dump(2));
    // Zone and start time go in through the environment, since the clock must hold from the first
    // tick: 07:58 local, two minutes before the slot.
    app = std::make_unique<testing::AppProcess>(folder.options(
        {{"TZ", us_zone}, {std::string(platform::test_clock_env), std::to_string(utc(2026, 9, 21, 11, 58))}}));
  }
  // Sets the clock in the other process and confirms the new time before waiting for a tick. The
  // checks in here end only this helper, not the calling test.
  void move_clock(std::int64_t ms) {
    auto moved = app->control("clock", Json{{"set_ms", ms}});
    ASSERT_EQ(moved.status, 200) << moved.body.dump();
    ASSERT_EQ(moved.body["now_ms"], ms);
    // The scheduler's tick is quick; give it the moment it takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // Reads the file itself and not an answer of the application, so it shows what was really
  // stored.
  Json routine() {
    return Json::parse(read_file(folder.home / "Tovrin" / "Routines" / "routines.json"))["routines"][0];
  }
  // Keeps the run events and routines-changed, in the order received; others would make an exact
  // comparison depend on unrelated parts.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [name, payload] : app->events())
      if (name.starts_with("run-") || name == "routines-changed") out.push_back(name);
    return out;
  }

  // Declared before the process, so that the process is destroyed first, while its folder still
  // exists.
  testing::EngineFolder folder;
  std::unique_ptr<testing::AppProcess> app;
};

TEST_F(RoutinesApp, TheSchedulerWaitsOnceForTheEngineAndRunsTheRoutineOnceItIsOn) {
  // Three days with the engine off: one waiting status.
  move_clock(utc(2026, 9, 21, 12, 0, 30));
  // Together with the move before the loop, four daily slots pass, 21 to 24 September.
  for (int day = 1; day <= 3; ++day) move_clock(utc(2026, 9, 21 + day, 12, 0, 30));
  EXPECT_EQ(routine()["lastStatus"], "waiting: the engine is off");
  EXPECT_EQ(routine()["lastRun"], utc(2026, 9, 20, 12, 0, 30));
  EXPECT_EQ(names(), std::vector<std::string>{"routines-changed"});

  // By hand with the engine off: stored and answered.
  auto by_hand = app->invoke("routine_run_now", {{"id", "r1"}});
  EXPECT_EQ(by_hand.status, 200);
  EXPECT_EQ(by_hand.body, "skipped: the engine is off");
  // An unknown id is refused without an event, so it adds nothing to the list compared at the end.
  EXPECT_EQ(app->invoke("routine_run_now", {{"id", "r9"}}).body, "no routine r9");

  auto started = app->invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  const std::int64_t tick = utc(2026, 9, 24, 12, 2);
  // The skip by hand changed the status but not the last run, so the slot of the 24th is still
  // open at 08:02 and the tick can use it.
  move_clock(tick);
  ASSERT_TRUE(app->wait_for_event("run-ended", 5000)) << app->stderr_text();
  // The run-ended event comes before the last run is stored, so the file is polled for up to about
  // five seconds.
  for (int i = 0; i < 50 && routine()["lastRun"] != tick; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(routine()["lastRun"], tick);
  auto history = app->invoke("routine_history", {{"id", "r1"}});
  ASSERT_EQ(history.status, 200);
  // One record for four missed slots; the waiting and the skip left none.
  ASSERT_EQ(history.body.size(), 1u);
  EXPECT_EQ(history.body[0]["trigger"], "schedule");
  EXPECT_EQ(history.body[0]["startedMs"], tick);
  EXPECT_EQ(app->invoke("routine_history", {{"id", "r1"}, {"limit", -1}}).status, 422);
  // The first change is the waiting status, the second the skip by hand; the last follows the run.
  std::vector<std::string> expected = {"routines-changed", "routines-changed", "run-started", "run-ended",
                                       "routines-changed"};
  // The final event may still be on its way, so the list gets up to about five seconds to reach
  // its length before the exact comparison.
  for (int i = 0; i < 50 && names().size() < expected.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(names(), expected);
}

}  // namespace
}  // namespace tovrin
