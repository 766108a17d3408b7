// The command logic against a scripted store and a clock that never waits.
#include "commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

#include "local_time.h"

namespace tovrin::calendar_reader {
namespace {

using namespace std::chrono_literals;

// Drives the command logic through run() with fakes for the platform, the calendar store and the
// clock, then checks the exit status, both output streams and what the store was asked. A test
// fills a World, run_with builds a FakePlatform on it, and the FakeStore that this platform opens
// takes its script from the World and writes its counters back there. The fakes hold the World by
// reference, so it has to outlive the run, and its counts add up when one World is run twice. The
// fixture pins TZ to Europe/Berlin, which gives day arguments and printed stamps fixed values.
enum class Answer { grant, refuse, never, grant_from_thread };

// Left as it is, a World has full access and one empty calendar list, so a test sets just what
// differs. The list of reads must not be empty, because the store uses its size minus one as the
// highest index.
struct World {
  int status = status_full_access;
  // Decides how status 4 is named: writeOnly when true, unknown when false.
  bool knows_write_only = true;
  // One list per read of the calendar list; the last one repeats.
  std::vector<std::vector<Calendar>> reads{{}};
  std::vector<Event> events;
  Answer answer = Answer::grant;

  // The fields from here on are results: the fakes write them and the tests read them after the
  // run.
  int stores_opened = 0;
  int requests = 0;
  int calendar_reads = 0;
  int refreshes = 0;
  int event_queries = 0;
  Instant asked_from{};
  Instant asked_to{};
  std::vector<std::string> asked_calendars;
};

// Plays the script in World. Access answers change world_.status itself, so a later status check
// sees the decision just as it would after a real prompt.
class FakeStore final : public CalendarStore {
 public:
  explicit FakeStore(World& world) : world_(world) {}
  ~FakeStore() override {
    // A std::thread destroyed while joinable ends the program, and the answering thread still uses
    // this store and its World, so it has to finish first.
    if (answerer_.joinable()) answerer_.join();
  }
  // Sets the new status before calling done(), so that whoever done() wakes already reads the
  // decision. For grant and refuse, done() runs before this method returns; for never, neither the
  // status nor the signal changes.
  void request_full_access(std::function<void()> done) override {
    ++world_.requests;
    switch (world_.answer) {
      case Answer::grant:
        world_.status = status_full_access;
        done();
        break;
      case Answer::refuse:
        world_.status = status_denied;
        done();
        break;
      case Answer::never:
        break;
      case Answer::grant_from_thread:
        // The lambda copies done, because the parameter is gone once this method returns, which
        // the short sleep makes likely to happen before the answer. One such request per store is
        // the limit: assigning to a thread that is still joinable ends the program.
        answerer_ = std::thread([this, done] {
          std::this_thread::sleep_for(10ms);
          world_.status = status_full_access;
          done();
        });
        break;
    }
  }
  std::vector<Calendar> calendars() override {
    const std::size_t read = static_cast<std::size_t>(world_.calendar_reads++);
    // Clamps the index so that the last list repeats. With three lists, reads 0, 1 and 2 take
    // their own list and read 3 takes list 2 again.
    return world_.reads[std::min(read, world_.reads.size() - 1)];
  }
  void refresh_sources() override { ++world_.refreshes; }
  std::vector<Event> events(Instant from, Instant to,
                            const std::vector<Calendar>& calendars) override {
    ++world_.event_queries;
    world_.asked_from = from;
    world_.asked_to = to;
    // Keeps the identifiers of the latest query alone, in the order in which they were passed.
    world_.asked_calendars.clear();
    for (const auto& calendar : calendars) world_.asked_calendars.push_back(calendar.identifier);
    // Returns the scripted events whatever the range and calendars, so a test of the query has to
    // look at the recorded arguments.
    return world_.events;
  }

 private:
  World& world_;
  std::thread answerer_;
};

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(World& world) : world_(world) {}
  int authorization_status() override { return world_.status; }
  bool knows_write_only() override { return world_.knows_write_only; }
  std::unique_ptr<CalendarStore> open_store() override {
    ++world_.stores_opened;
    return std::make_unique<FakeStore>(world_);
  }

 private:
  World& world_;
};

class FakeClock final : public Clock {
 public:
  // Records the pause and returns at once, so retry rounds cost a test no time.
  void sleep(std::chrono::milliseconds pause) override { sleeps.push_back(pause); }
  // Without block, a signal that has not been given counts as a timeout that has run out, and the
  // caller goes on immediately. The requested timeout is recorded in both cases.
  void wait(std::binary_semaphore& signal, std::chrono::seconds timeout) override {
    waits.push_back(timeout);
    // Only a test with an answering thread blocks, and only until it answers.
    if (block) {
      signal.acquire();
    } else {
      (void)signal.try_acquire();
    }
  }
  // When set, wait() has no time limit, so it belongs with an answer that calls done();
  // Answer::never would hang the test.
  bool block = false;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::chrono::seconds> waits;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// A test passes its own clock when it wants to inspect the recorded waits and sleeps, or to set
// block; otherwise a throwaway clock serves. Platform and streams are new for each call, while the
// World carries over.
Outcome run_with(World& world, const std::vector<std::string>& words, FakeClock* clock = nullptr) {
  FakePlatform platform(world);
  FakeClock own;
  std::ostringstream out, err;
  const int status = run(words, platform, clock ? *clock : own, out, err);
  return {status, out.str(), err.str()};
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Copies the text before setenv runs, since the pointer from getenv may not survive a change
    // to the variable. An unset TZ is kept apart from an empty one, because the C library treats
    // them differently.
    saved_tz_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ; setenv alone changes just the environment.
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

Calendar calendar(std::string id, std::string title, std::optional<Source> source = std::nullopt,
                  std::optional<std::vector<double>> color = std::nullopt) {
  return Calendar{std::move(id), std::move(title), std::move(source), std::move(color)};
}

// Depends on the fixture's TZ: the wall-clock time is read in the current local zone, which is
// Berlin only inside a CommandsTest.
Instant berlin(int year, int month, int day, int hour, int minute) {
  return from_local_wall_clock({year, month, day}, hour, minute, 0);
}

Event event(std::string calendar_id, std::optional<std::string> title, Instant start, Instant end,
            std::optional<std::string> location = std::nullopt, bool all_day = false) {
  return Event{std::move(calendar_id), std::move(title), start, end, all_day, std::move(location)};
}

const std::string general = std::string(general_usage) + "\n";
const std::string events_line = std::string(events_usage) + "\n";

// Command words must match exactly, so a capital letter or a stray space makes a word unknown. The
// first case has no words at all, the last has one empty word.
TEST_F(CommandsTest, MissingOrUnknownCommandWordIsAUsageError) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {}, {"Status"}, {"status "}, {" status"}, {"list"}, {""}}) {
    World world;
    const Outcome outcome = run_with(world, words);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, general);
    EXPECT_EQ(world.stores_opened, 0);
  }
}

// The numbers are written out here instead of the status constants, which ties the raw platform
// values to their names. Values outside 0 to 4 give unknown, and so does 4 when the platform does
// not know write-only access.
TEST_F(CommandsTest, StatusPrintsEveryAccessNameWithoutOpeningAStore) {
  struct Case {
    int status;
    bool knows_write_only;
    const char* line;
  };
  for (const Case& c : {Case{0, true, "{\"access\":\"notDetermined\"}\n"},
                        Case{1, true, "{\"access\":\"restricted\"}\n"},
                        Case{2, true, "{\"access\":\"denied\"}\n"},
                        Case{3, true, "{\"access\":\"fullAccess\"}\n"},
                        Case{4, true, "{\"access\":\"writeOnly\"}\n"},
                        Case{4, false, "{\"access\":\"unknown\"}\n"},
                        Case{7, true, "{\"access\":\"unknown\"}\n"},
                        Case{-1, true, "{\"access\":\"unknown\"}\n"}}) {
    World world;
    world.status = c.status;
    world.knows_write_only = c.knows_write_only;
    const Outcome outcome = run_with(world, {"status", "extra", "words"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.line);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(world.stores_opened, 0);
  }
}

// Where no request is expected, the scripted answer would change the status if it were asked for:
// a full-access World would turn to denied, a denied one to full access. An unwanted request
// therefore shows in the printed line as well as in the count.
TEST_F(CommandsTest, RequestAsksOnlyWhenUndecidedAndWaitsForTheAnswer) {
  struct Case {
    int status;
    Answer answer;
    int exit;
    const char* line;
    int requests;
  };
  for (const Case& c : {
           Case{status_not_determined, Answer::grant, 0, "{\"access\":\"fullAccess\"}\n", 1},
           Case{status_not_determined, Answer::refuse, 2, "{\"access\":\"denied\"}\n", 1},
           Case{status_not_determined, Answer::never, 2, "{\"access\":\"notDetermined\"}\n", 1},
           Case{status_full_access, Answer::refuse, 0, "{\"access\":\"fullAccess\"}\n", 0},
           Case{status_denied, Answer::grant, 2, "{\"access\":\"denied\"}\n", 0},
           Case{status_write_only, Answer::grant, 2, "{\"access\":\"writeOnly\"}\n", 0},
       }) {
    World world;
    world.status = c.status;
    world.answer = c.answer;
    FakeClock clock;
    const Outcome outcome = run_with(world, {"request", "ignored"}, &clock);
    EXPECT_EQ(outcome.status, c.exit);
    EXPECT_EQ(outcome.out, c.line);
    EXPECT_EQ(world.requests, c.requests);
    // The store is opened even when the decision has already been made and no request follows.
    EXPECT_EQ(world.stores_opened, 1);
    if (c.requests) {
      // One wait of five minutes. For Answer::never the fake clock returns at once, the status is
      // still undecided, and the command exits with 2.
      EXPECT_EQ(clock.waits, std::vector<std::chrono::seconds>{300s});
    } else {
      EXPECT_TRUE(clock.waits.empty());
    }
  }
}

TEST_F(CommandsTest, RequestTakesAnAnswerGivenOnAnotherThread) {
  World world;
  world.status = status_not_determined;
  world.answer = Answer::grant_from_thread;
  FakeClock clock;
  // Without this, the clock would try the signal once, most likely before the thread's 10 ms are
  // over, and the run would report notDetermined.
  clock.block = true;
  const Outcome outcome = run_with(world, {"request"}, &clock);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "{\"access\":\"fullAccess\"}\n");
}

TEST_F(CommandsTest, CalendarsAndEventsNeedFullAccess) {
  for (const int status : {status_not_determined, status_restricted, status_denied,
                           status_write_only, 9}) {
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"calendars"}, {"events", "2025-03-04", "2025-03-05", "a"}}) {
      World world;
      world.status = status;
      world.reads = {{calendar("a", "A")}};
      const Outcome outcome = run_with(world, words);
      EXPECT_EQ(outcome.status, 2);
      // Without access, both commands print the same line as status does. This second run uses the
      // same World, so the store count below covers both runs.
      EXPECT_EQ(outcome.out, run_with(world, {"status"}).out);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(world.stores_opened, 0);
    }
  }
}

// Covers the kind names too: a calendar without a source gets an empty account and kind local, and
// the unlisted source type 42 becomes other. Bday has just two colour components, so its color key
// is left out.
TEST_F(CommandsTest, CalendarsSortByAccountThenTitleKeepingStoreOrderForTies) {
  World world;
  world.reads = {{
      calendar("w2", "Work b", Source{"Work", source_caldav}, std::vector<double>{0.5, 0.0, 1.0}),
      calendar("h2", "Kids", Source{"Home", source_icloud}),
      calendar("none", "Zed"),
      calendar("w1", "Work a", Source{"Work", 42}),
      // "é" composed, then decomposed: equal titles, so store order stays.
      calendar("h1", "Caf\xC3\xA9", Source{"Home", source_local},
               std::vector<double>{1.0, 0.0, 0.0, 1.0}),
      calendar("h3", "Cafe\xCC\x81", Source{"Home", source_subscribed}),
      calendar("b", "Bday", Source{"Home", source_birthdays}, std::vector<double>{0.2, 0.4}),
      calendar("x", "Ex", Source{"Home", source_exchange}),
  }};
  const Outcome outcome = run_with(world, {"calendars", "ignored"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "[{\"account\":\"\",\"id\":\"none\",\"kind\":\"local\",\"title\":\"Zed\"},"
            "{\"account\":\"Home\",\"id\":\"b\",\"kind\":\"birthdays\",\"title\":\"Bday\"},"
            "{\"account\":\"Home\",\"color\":\"#ff0000\",\"id\":\"h1\",\"kind\":\"local\","
            "\"title\":\"Caf\xC3\xA9\"},"
            "{\"account\":\"Home\",\"id\":\"h3\",\"kind\":\"subscribed\",\"title\":\"Cafe\xCC\x81\"},"
            "{\"account\":\"Home\",\"id\":\"x\",\"kind\":\"exchange\",\"title\":\"Ex\"},"
            "{\"account\":\"Home\",\"id\":\"h2\",\"kind\":\"icloud\",\"title\":\"Kids\"},"
            "{\"account\":\"Work\",\"id\":\"w1\",\"kind\":\"other\",\"title\":\"Work a\"},"
            "{\"account\":\"Work\",\"color\":\"#8000ff\",\"id\":\"w2\",\"kind\":\"caldav\","
            "\"title\":\"Work b\"}]\n");
  // The first read already found calendars, so no refresh round is needed.
  EXPECT_EQ(world.refreshes, 0);
  EXPECT_EQ(world.calendar_reads, 1);
}

TEST_F(CommandsTest, EmptyCalendarListIsReadAgainAfterRefreshRounds) {
  {
    World world;  // stays empty
    FakeClock clock;
    const Outcome outcome = run_with(world, {"calendars"}, &clock);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "[]\n");
    // Eight rounds of refresh, 250 ms pause and new read follow the first read, which makes nine
    // reads and two seconds of pauses before the empty list is accepted.
    EXPECT_EQ(world.refreshes, 8);
    EXPECT_EQ(world.calendar_reads, 9);
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(8, 250ms));
  }
  {
    World world;  // accounts appear on the third read
    world.reads = {{}, {}, {calendar("a", "A")}};
    FakeClock clock;
    const Outcome outcome = run_with(world, {"events", "2025-03-04", "2025-03-05", "a"}, &clock);
    EXPECT_EQ(outcome.status, 0);
    // Reads one and two are empty and each leads to a refresh; read three finds the calendar and
    // ends the rounds, and the events are then queried once.
    EXPECT_EQ(world.refreshes, 2);
    EXPECT_EQ(world.calendar_reads, 3);
    EXPECT_EQ(clock.sleeps.size(), 2u);
    EXPECT_EQ(world.event_queries, 1);
  }
}

// The range must run forward, so an end day equal to the start day is refused, and days need the
// full form and must exist, which rules out 2025-02-30.
TEST_F(CommandsTest, BadEventArgumentsAreReportedBeforeAccess) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"events"},
           {"events", "2025-03-04", "2025-03-05"},
           {"events", "2025-03-04", "2025-03-05", "a", "b"},
           {"events", "2025-03-04", "2025-03-04", "a"},
           {"events", "2025-03-05", "2025-03-04", "a"},
           {"events", "2025-3-04", "2025-03-05", "a"},
           {"events", "2025-03-04", "2025-02-30", "a"},
           {"events", "2025-13-01", "2026-01-01", "a"},
           {"events", " 2025-03-04", "2025-03-05", "a"},
           {"events", "2025-03-04T00:00", "2025-03-05", "a"},
           {"events", "tomorrow", "2025-03-05", "a"},
       }) {
    World world;
    // With access denied, valid arguments would exit with 2, so the 1 below shows that the
    // arguments are checked first.
    world.status = status_denied;
    const Outcome outcome = run_with(world, words);
    EXPECT_EQ(outcome.status, 1) << words.size();
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, events_line);
    EXPECT_EQ(world.stores_opened, 0);
  }
}

TEST_F(CommandsTest, IdsThatNameNoCalendarGiveAnEmptyArrayWithoutAQuery) {
  // Identifiers are compared whole and with case: a prefix, a longer text and the calendar's title
  // all fail to match family-1. Lists of bare commas name nothing.
  for (const char* ids : {",", ",,", "", "fam", "family-1x", "Family"}) {
    World world;
    world.reads = {{calendar("family-1", "Family")}};
    // Would appear in the output if the store were queried without a calendar filter.
    world.events = {event("family-1", "x", berlin(2025, 3, 4, 9, 0), berlin(2025, 3, 4, 10, 0))};
    const Outcome outcome = run_with(world, {"events", "2025-03-04", "2025-03-05", ids});
    EXPECT_EQ(outcome.status, 0) << ids;
    EXPECT_EQ(outcome.out, "[]\n") << ids;
    EXPECT_EQ(world.calendar_reads, 1);
    EXPECT_EQ(world.event_queries, 0);
  }
}

TEST_F(CommandsTest, EventsAskForTheChosenCalendarsFromLocalMidnightToLocalMidnight) {
  World world;
  world.reads = {{calendar("c", "C"), calendar("a", "A"), calendar("b", "B")}};
  const Outcome outcome = run_with(world, {"events", "2025-03-29", "2025-03-31", ",b,,c,zz,"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "[]\n");
  // The order is that of the calendar list, not of the argument; the empty parts and the unknown
  // zz drop out.
  EXPECT_EQ(world.asked_calendars, (std::vector<std::string>{"c", "b"}));
  // Berlin moves to summer time on 2025-03-30: the days start at 23:00 and 22:00 UTC.
  EXPECT_EQ(world.asked_from.time_since_epoch().count(), 1743202800);  // 2025-03-28T23:00Z
  // The two days span 169200 seconds, or 47 hours, so adding 24 hours per day would miss the
  // second midnight.
  EXPECT_EQ(world.asked_to.time_since_epoch().count(), 1743372000);    // 2025-03-30T22:00Z
}

TEST_F(CommandsTest, EventsSortByStartThenTitleAndPrintEveryField) {
  World world;
  world.reads = {{calendar("a", "A"), calendar("b", "B")}};
  // The two events titled b start together and stay in store order. A missing title sorts and
  // prints as an empty one, ahead of later. The last three entries lack a calendar, a start or an
  // end and are dropped; an empty location is left out while a single space is kept.
  world.events = {
      event("a", "b", berlin(2025, 3, 4, 9, 0), berlin(2025, 3, 4, 9, 30), "Room 1"),
      event("b", "later", berlin(2025, 3, 4, 10, 0), berlin(2025, 3, 4, 11, 0), ""),
      event("a", "a", berlin(2025, 3, 4, 9, 0), berlin(2025, 3, 4, 9, 15), " "),
      event("b", "b", berlin(2025, 3, 4, 9, 0), berlin(2025, 3, 4, 9, 45)),
      event("a", std::nullopt, berlin(2025, 3, 4, 10, 0), berlin(2025, 3, 4, 10, 5)),
      event("a", "Film \"Up/Down\"", berlin(2025, 3, 4, 23, 30), berlin(2025, 3, 5, 0, 30)),
      event("b", "Trip", berlin(2025, 3, 4, 0, 0), berlin(2025, 3, 6, 23, 59), std::nullopt, true),
      Event{std::nullopt, "no calendar", berlin(2025, 3, 4, 8, 0), berlin(2025, 3, 4, 9, 0),
            false, std::nullopt},
      Event{"a", "no start", std::nullopt, berlin(2025, 3, 4, 9, 0), false, std::nullopt},
      Event{"a", "no end", berlin(2025, 3, 4, 8, 0), std::nullopt, false, std::nullopt},
  };
  const Outcome outcome = run_with(world, {"events", "2025-03-04", "2025-03-05", "a,b"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out,
            "[{\"allDay\":true,\"calendar\":\"b\",\"end\":\"2025-03-06T23:59\","
            "\"start\":\"2025-03-04T00:00\",\"title\":\"Trip\"},"
            "{\"allDay\":false,\"calendar\":\"a\",\"end\":\"2025-03-04T09:15\","
            "\"location\":\" \",\"start\":\"2025-03-04T09:00\",\"title\":\"a\"},"
            "{\"allDay\":false,\"calendar\":\"a\",\"end\":\"2025-03-04T09:30\","
            "\"location\":\"Room 1\",\"start\":\"2025-03-04T09:00\",\"title\":\"b\"},"
            "{\"allDay\":false,\"calendar\":\"b\",\"end\":\"2025-03-04T09:45\","
            "\"start\":\"2025-03-04T09:00\",\"title\":\"b\"},"
            "{\"allDay\":false,\"calendar\":\"a\",\"end\":\"2025-03-04T10:05\","
            "\"start\":\"2025-03-04T10:00\",\"title\":\"\"},"
            "{\"allDay\":false,\"calendar\":\"b\",\"end\":\"2025-03-04T11:00\","
            "\"start\":\"2025-03-04T10:00\",\"title\":\"later\"},"
            "{\"allDay\":false,\"calendar\":\"a\",\"end\":\"2025-03-05T00:30\","
            "\"start\":\"2025-03-04T23:30\",\"title\":\"Film \\\"Up\\/Down\\\"\"}]\n");
}

TEST_F(CommandsTest, AnEventWhoseTextIsNotUtf8PrintsNothingButKeepsTheExitStatus) {
  World world;
  world.reads = {{calendar("a", "A")}};
  // The byte FF cannot occur in UTF-8, so the text cannot be written as JSON.
  world.events = {event("a", "bad \xFF", berlin(2025, 3, 4, 9, 0), berlin(2025, 3, 4, 10, 0))};
  const Outcome outcome = run_with(world, {"events", "2025-03-04", "2025-03-05", "a"});
  EXPECT_EQ(outcome.status, 0);
  // Not even an empty array or a line end is written.
  EXPECT_EQ(outcome.out, "");
}

TEST(TextOrder, ComparesCodePointsAfterComposition) {
  EXPECT_TRUE(text_less("B", "a"));       // no case folding
  EXPECT_TRUE(text_less("z", "\xC3\xA9"));  // é after z: no locale
  // Neither title is less than the other, so they are equivalent. Compared as raw bytes, the
  // decomposed form would come first, since e is 0x65 and the composed é starts with 0xC3.
  EXPECT_FALSE(text_less("Cafe\xCC\x81", "Caf\xC3\xA9"));
  EXPECT_FALSE(text_less("Caf\xC3\xA9", "Cafe\xCC\x81"));
  // UTF-16 units would give the opposite order, because U+1F600 starts with the surrogate D83D,
  // which is below FF21.
  EXPECT_TRUE(text_less("\xEF\xBC\xA1", "\xF0\x9F\x98\x80"));  // U+FF21 before U+1F600
}

}  // namespace
}  // namespace tovrin::calendar_reader
