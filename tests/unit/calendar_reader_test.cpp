// Running the calendar reader: fake readers (shell scripts) in a folder of
// the test's own show each outcome of a run and of reading its output.
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/temp_home.h"

namespace tovrin::calendar {
namespace {

namespace fs = std::filesystem;
using testing::make_test_folder;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// A reader in a folder of its own that notes each run's arguments, one line
// a run, before `body` runs.
struct FakeReader {
  // Must stay above `log`, whose initialiser uses it: members are initialised in the order they
  // are declared.
  fs::path folder = make_test_folder("reader-");
  fs::path log = folder / "runs.log";

  // A mode without execute bits gives a program that is there but cannot be started.
  explicit FakeReader(const std::string& body, unsigned mode = 0755) {
    fs::path program = folder / "tovrin-calendar";
    // The arguments are logged before the body runs, so a run that is killed later still leaves
    // its line. "$*" joins them with spaces, as in "events 2026-12-17 2026-12-18
    // gone,home/family".
    write_file(program, "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n" + body + "\n");
    ::chmod(program.c_str(), mode);
  }
  ~FakeReader() {
    // The form with an error code reports a failed removal here instead of throwing, and an
    // exception leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  ReaderPlace place() const { return {folder}; }
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    // A reader that was never started has written no log. The stream then fails to open and the
    // list stays empty, which is how tests show that nothing ran.
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// A reader that prints `calendars` for "calendars" and `events` for
// "events", each with its exit status.
std::string answering(const std::string& calendars, const std::string& events, int events_status = 0) {
  // The JSON stands in single quotes inside the script, so it must not contain one itself. The
  // events are printed before the exit, so a status other than 0 still comes with output.
  return "case \"$1\" in\n  calendars) printf '%s\\n' '" + calendars + "' ;;\n  events) printf '%s\\n' '" + events +
         "'; exit " + std::to_string(events_status) + " ;;\nesac";
}

// A reading as its words, for comparing with the texts the household reads.
template <class T>
Result<T> worded(Reading<T> r) {
  if (r) return std::move(*r);
  // The text alone is kept. Tests that care about `retry_worth` look at the Reading itself.
  return fail(r.error().text);
}

const char* two_calendars =
    R"([{"id":"home/family","title":"Family","account":"Home","kind":"local","color":"#112233"},)"
    R"({"id":"work/board","title":"Board","account":"Work","kind":"caldav"}])";

TEST(CalendarReader, MissingOrNotAFileIsUnavailableAndStartsNothing) {
  fs::path empty = make_test_folder("no-reader-");
  fs::path folder = make_test_folder("folder-reader-");
  // A directory with the program's name exists but cannot be run, and it has to count as no reader
  // just as the empty folder does.
  fs::create_directory(folder / "tovrin-calendar");
  for (const fs::path& where : {empty, folder}) {
    ReaderPlace place{where};
    EXPECT_EQ(worded(run_calendar_helper({"status"}, place)).error(), "unavailable");
    EXPECT_EQ(worded(list_calendars(place)).error(), "unavailable");
    // The choice is enabled, so the reading gets past the check for chosen calendars and fails on
    // the reader itself. That failure is marked as worth a retry, unlike a refusal.
    auto chosen = read_chosen_events({{"home/family", "", true}}, "2026-12-17", 0, 0, place);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text, "unavailable");
    EXPECT_TRUE(chosen.error().retry_worth);
  }
  fs::remove_all(empty);
  fs::remove_all(folder);
}

TEST(CalendarReader, ExitStatusAndOutputOfARun) {
  struct Case {
    const char* name;
    std::string body;
    Result<ReaderOutput> expected;
  };
  // Status 0 gives the output, status 2 gives it with `not_allowed` set, and other endings fail
  // with the trimmed error output. The octal case starts with an em space and ends with a no-break
  // space, both trimmed, while the lone byte 377 becomes the replacement character EF BF BD. The
  // killed reader wrote no error output, so nothing follows the colon, and its "partial" is
  // discarded.
  const Case cases[] = {
      {"usage line, status 1",
       "echo 'usage: tovrin-calendar status | request | calendars | events FROM TO IDS' >&2; exit 1",
       fail("the calendar reader failed: usage: tovrin-calendar status | request | calendars | events FROM TO IDS")},
      {"status line, status 2", R"(echo '{"access":"denied"}'; exit 2)", ReaderOutput{R"({"access":"denied"})", true}},
      {"junk, status 0", "printf '  junk \\n'", ReaderOutput{"junk", false}},
      {"Unicode white space and a stray byte", "printf '\\342\\200\\203\\377ok\\302\\240\\n'",
       ReaderOutput{"\xEF\xBF\xBDok", false}},
      {"status 3 with output", "echo fine; echo 'went wrong ' >&2; exit 3", fail("the calendar reader failed: went wrong")},
      {"ended by a signal", "echo partial; kill -9 $$", fail("the calendar reader failed: ")},
  };
  for (const auto& c : cases) {
    FakeReader reader(c.body);
    auto got = worded(run_calendar_helper({"status"}, reader.place()));
    // Both sides must agree on success before anything is dereferenced; the branches below rely on
    // it.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name << ": " << (got ? got->text : got.error());
    if (got) {
      EXPECT_EQ(got->text, c.expected->text) << c.name;
      EXPECT_EQ(got->not_allowed, c.expected->not_allowed) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.expected.error()) << c.name;
    }
  }
}

TEST(CalendarReader, BothOutputsAreReadTogetherWhateverTheirSize) {
  // Each far over a pipe's buffer: reading one after the other would stall.
  FakeReader reader("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; exit 0");
  auto got = worded(run_calendar_helper({"calendars"}, reader.place()));
  ASSERT_TRUE(got) << got.error();
  // The error output of a run that ends with status 0 is read but does not appear in the text.
  EXPECT_EQ(got->text, std::string(300000, 'o'));
}

TEST(CalendarReader, AReaderThatCannotStartSaysWhy) {
  // With no execute bit set, starting the file is refused even for root. The file does exist, so
  // the outcome is a failed start with the system's reason, not "unavailable".
  FakeReader reader("exit 0", 0644);
  EXPECT_EQ(worded(run_calendar_helper({"status"}, reader.place())).error(),
            "the calendar reader did not start: Permission denied (os error 13)");
}

TEST(CalendarReader, AccessStatusLines) {
  struct Case {
    const char* line;
    CalendarAccess access;
  };
  // The five known words count when spelled exactly, in one JSON object with nothing after it.
  // Wrong capitals, a repeated key, trailing text, another type or an empty line all give
  // notDetermined, so a damaged line cannot pass for full access. "unavailable" is not accepted
  // from a reader either.
  const Case cases[] = {
      {R"({"access":"fullAccess"})", CalendarAccess::fullAccess},
      {R"({"access":"denied","extra":1})", CalendarAccess::denied},
      {R"({"access":"restricted"})", CalendarAccess::restricted},
      {R"({"access":"writeOnly"})", CalendarAccess::writeOnly},
      {R"({"access":"notDetermined"})", CalendarAccess::notDetermined},
      {R"({"access":"unknown"})", CalendarAccess::notDetermined},
      {R"({"access":"unavailable"})", CalendarAccess::notDetermined},
      {R"({"access":"FullAccess"})", CalendarAccess::notDetermined},
      {R"({"access":"fullAccess"} x)", CalendarAccess::notDetermined},
      {R"({"access":"fullAccess","access":"fullAccess"})", CalendarAccess::notDetermined},
      {R"({"access":true})", CalendarAccess::notDetermined},
      {R"(["fullAccess"])", CalendarAccess::notDetermined},
      {"not json at all", CalendarAccess::notDetermined},
      {"", CalendarAccess::notDetermined},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_access_status(c.line), c.access) << c.line;
  // The position in this list is the numeric value of the enum, so a value added or moved there
  // has to be matched here.
  const char* texts[] = {"notDetermined", "denied", "restricted", "writeOnly", "fullAccess", "unavailable"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(access_text(static_cast<CalendarAccess>(i)), texts[i]);
}

TEST(CalendarReader, ReadingTheCalendarList) {
  struct Case {
    const char* name;
    std::string body;
    Result<std::vector<CalendarInfo>> expected;
  };
  // A missing colour and a null one both read as nothing, and an empty account is accepted. One
  // bad entry fails the whole list, with a message that names the key or the type found.
  const Case cases[] = {
      {"colour given, missing and null; unknown keys ignored",
       answering(R"([{"id":"a","title":"A","account":"","kind":"local","color":"#112233","extra":[1]},)"
                 R"({"id":"b","title":"B","account":"Work","kind":"caldav"},)"
                 R"({"id":"c","title":"C","account":"Work","kind":"other","color":null}])",
                 "[]"),
       std::vector<CalendarInfo>{{"a", "A", "", "local", "#112233"},
                                 {"b", "B", "Work", "caldav", std::nullopt},
                                 {"c", "C", "Work", "other", std::nullopt}}},
      {"empty", answering("[]", "[]"), std::vector<CalendarInfo>{}},
      {"repeated key", answering(R"([{"id":"a","id":"b","title":"A","account":"","kind":"local"}])", "[]"),
       fail("the calendar reader's list did not read: duplicate field `id`")},
      {"no kind", answering(R"([{"id":"a","title":"A","account":""}])", "[]"),
       fail("the calendar reader's list did not read: missing field `kind`")},
      {"a title that is no text", answering(R"([{"id":"a","title":5,"account":"","kind":"local"}])", "[]"),
       fail("the calendar reader's list did not read: invalid type: integer `5`, expected a string")},
      {"not an array", answering(R"({"id":"a"})", "[]"),
       fail("the calendar reader's list did not read: invalid type: map, expected a sequence")},
      {"status 2", "echo '[]'; exit 2", fail(std::string(not_allowed_text))},
  };
  for (const auto& c : cases) {
    FakeReader reader(c.body);
    auto got = worded(list_calendars(reader.place()));
    EXPECT_EQ(got, c.expected) << c.name << ": " << (got ? "read" : got.error());
    // One run with the single argument "calendars": a list that does not read is not asked for
    // again at this level.
    EXPECT_EQ(reader.runs(), std::vector<std::string>{"calendars"}) << c.name;
  }
  FakeReader junk(answering("junk", "[]"));
  auto got = worded(list_calendars(junk.place()));
  ASSERT_FALSE(got);
  // The rest of the message depends on how the parser words a syntax error, so the fixed opening
  // is all that is compared.
  EXPECT_TRUE(got.error().starts_with("the calendar reader's list did not read: ")) << got.error();
}

TEST(CalendarReader, ReadingEvents) {
  const std::vector<Choice> one = {{"a", "", true}};
  struct Case {
    const char* name;
    std::string events;
    Result<std::vector<Event>> expected;
  };
  // A location that is null reads like one that is missing, and unknown keys such as "notes" are
  // ignored. allDay has no default: without it, or with 1 in place of true, the whole reading
  // fails.
  const Case cases[] = {
      {"with and without a place",
       R"([{"calendar":"a","title":"Dentist","start":"2026-12-17T09:00","end":"2026-12-17T10:00","allDay":false,)"
       R"("location":"High Street","notes":"x"},)"
       R"({"calendar":"a","title":"Camp","start":"2026-12-18T00:00","end":"2026-12-18T23:59","allDay":true,"location":null}])",
       std::vector<Event>{{"a", "Dentist", "2026-12-17T09:00", "2026-12-17T10:00", false, "High Street"},
                          {"a", "Camp", "2026-12-18T00:00", "2026-12-18T23:59", true, std::nullopt}}},
      {"no allDay", R"([{"calendar":"a","title":"T","start":"s","end":"e"}])",
       fail("the calendar reader's events did not read: missing field `allDay`")},
      {"allDay not a boolean", R"([{"calendar":"a","title":"T","start":"s","end":"e","allDay":1}])",
       fail("the calendar reader's events did not read: invalid type: integer `1`, expected a boolean")},
  };
  for (const auto& c : cases) {
    FakeReader reader(answering("[]", c.events));
    auto got = worded(read_calendar_events(one, "2026-12-17", 0, 1, reader.place()));
    EXPECT_EQ(got, c.expected) << c.name << ": " << (got ? "read" : got.error());
  }
  // The output "[]" would read as no events, but status 2 takes precedence and the refusal is
  // reported.
  FakeReader refused(answering("[]", "[]", 2));
  EXPECT_EQ(worded(read_calendar_events(one, "2026-12-17", 0, 1, refused.place())).error(), "Tovrin may not read calendars on this computer yet.");
}

TEST(CalendarReader, EventArgumentsAreTheDaysAndTheEnabledChoicesInOrder) {
  FakeReader reader(answering("[]", "[]"));
  // The disabled choice is left out and the other two ids are joined by a comma in their given
  // order. "stale one" is passed on although no list of calendars has confirmed it.
  const std::vector<Choice> choices = {{"off", "Off", false}, {"home/family", "", true}, {"stale one", "", true}};
  // The last offset is inclusive but the second date is not: 30 December plus 6 is 5 January, so 6
  // January is passed. For -1 to -1 the dates are the 29th and the 30th, which is one day.
  ASSERT_TRUE(worded(read_calendar_events(choices, "2026-12-30", 0, 6, reader.place())));
  ASSERT_TRUE(worded(read_calendar_events(choices, "2026-12-30", -1, -1, reader.place())));
  EXPECT_EQ(reader.runs(), (std::vector<std::string>{"events 2026-12-30 2027-01-06 home/family,stale one",
                                                     "events 2026-12-29 2026-12-30 home/family,stale one"}));

  EXPECT_EQ(worded(read_calendar_events(choices, "2026-12-3x", 0, 6, reader.place())).error(), "no date");
  // With nothing enabled this function succeeds with no events. read_chosen_events, tested below,
  // treats the same choices as a failure.
  EXPECT_EQ(worded(read_calendar_events({{"off", "", false}}, "2026-12-30", 0, 6, reader.place())), std::vector<Event>{});
  EXPECT_EQ(reader.runs().size(), 2u);  // neither of the last two ran the reader
}

TEST(CalendarReader, ChosenEventsAndWhetherToRetry) {
  const char* events = R"([{"calendar":"home/family","title":"Dentist","start":"2026-12-17T09:00",)"
                       R"("end":"2026-12-17T10:00","allDay":false}])";
  struct Case {
    const char* name;
    std::string body;
    std::vector<Choice> choices;
    // An empty text in the failure means that the wording is not compared, just whether to retry.
    std::optional<ReadFailure> failure;  // nothing: the reading succeeds
    std::vector<std::string> runs;
  };
  // One of the two still exists in the calendar list. That is enough for the reading to go on, and
  // the missing id is still passed to the reader.
  const std::vector<Choice> family = {{"gone", "", true}, {"home/family", "Us", true}};
  // The logged runs show how far each reading got: no run with nothing enabled, "calendars" alone
  // when the list fails or holds none of the choices, and both commands otherwise. Junk and a
  // failing reader are worth a retry; a refusal, a deleted calendar and too much output are not.
  const Case cases[] = {
      {"read", answering(two_calendars, events), family, std::nullopt,
       {"calendars", "events 2026-12-17 2026-12-18 gone,home/family"}},
      {"nothing enabled", answering(two_calendars, events), {{"home/family", "", false}},
       ReadFailure{std::string(nothing_chosen_text), false}, {}},
      {"the one chosen calendar deleted", answering(two_calendars, events), {{"gone", "", true}},
       ReadFailure{std::string(chosen_gone_text), false}, {"calendars"}},
      {"list refused", "exit 2", family, ReadFailure{std::string(not_allowed_text), false}, {"calendars"}},
      {"events refused", answering(two_calendars, events, 2), family,
       ReadFailure{std::string(not_allowed_text), false}, {"calendars", "events 2026-12-17 2026-12-18 gone,home/family"}},
      {"list junk", answering("junk", events), family, ReadFailure{"", true}, {"calendars"}},
      {"reader failing", "echo broken >&2; exit 1", family, ReadFailure{"the calendar reader failed: broken", true},
       {"calendars"}},
      {"events junk", answering(two_calendars, "[{"), family, ReadFailure{"", true},
       {"calendars", "events 2026-12-17 2026-12-18 gone,home/family"}},
      // Reading again would print as much again.
      {"events past the cap",
       "case \"$1\" in\n  calendars) printf '%s\\n' '" + std::string(two_calendars) +
           "' ;;\n  events) head -c 5000000 /dev/zero | tr '\\0' o ;;\nesac",
       family,
       ReadFailure{std::string(too_large_text), false}, {"calendars", "events 2026-12-17 2026-12-18 gone,home/family"}},
  };
  for (const auto& c : cases) {
    FakeReader reader(c.body);
    // Offsets 0 to 0 ask for a single day, which appears in the log as 2026-12-17 2026-12-18.
    auto got = read_chosen_events(c.choices, "2026-12-17", 0, 0, reader.place());
    EXPECT_EQ(reader.runs(), c.runs) << c.name;
    if (!c.failure) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text;
      EXPECT_EQ(got->calendars.size(), 2u);
      // Stops the test on another count, since the next line takes the first event.
      ASSERT_EQ(got->events.size(), 1u);
      EXPECT_EQ(got->events[0].title, "Dentist");
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    if (!c.failure->text.empty()) {
      EXPECT_EQ(got.error().text, c.failure->text) << c.name;
    }
    EXPECT_EQ(got.error().retry_worth, c.failure->retry_worth) << c.name;
  }
}

// The largest resident size this process has had, in KiB.
long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives this in KiB. It is a high-water mark that does not fall when memory is freed, so a
  // test can use just the growth between two calls.
  return usage.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(CalendarReader, OutputPastItsCapEndsTheRunWithItsSentence) {
  // Prints exactly as many bytes as the cap allows, with no newline, so that the first case sits
  // on the boundary.
  const std::string o_bytes = "head -c " + std::to_string(reader_output_cap) + " /dev/zero | tr '\\0' o";
  struct Case {
    const char* name;
    std::string body;
    Result<std::size_t> read;  // the size of the text read
  };
  // The cap is inclusive: that many bytes are read in full, and the "o" and newline that echo adds
  // are enough to fail. The last writer does not end by itself, so its run finishes only if the
  // reading side ends it.
  const Case cases[] = {
      {"the cap itself", o_bytes, reader_output_cap},
      {"a little past the cap", o_bytes + "; echo o", fail(std::string(too_large_text))},
      {"output without end", "exec cat /dev/zero", fail(std::string(too_large_text))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader(c.body);
    // Taken before the run, because earlier tests may already have raised the mark.
    const long peak_before = peak_kib();
    const auto start = std::chrono::steady_clock::now();
    auto got = worded(run_calendar_helper({"calendars"}, reader.place()));
    if (c.read)
      EXPECT_EQ(got ? got->text.size() : 0, *c.read) << (got ? "" : got.error());
    else
      EXPECT_EQ(got ? "read" : got.error(), c.read.error());
    // Loose bounds: the run ends at the cap, not when the writer stops.
    EXPECT_LT(seconds_since(start), 10.0);
    // At most 64 MiB of growth. Collecting the endless output without a limit would pass this
    // bound.
    EXPECT_LT(peak_kib() - peak_before, 64 * 1024);
  }
}

// The process with this id has ended (it may wait to be reaped).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat file for the id means that the process is gone and already reaped.
  if (!std::getline(stat, line)) return true;
  // The line looks like "123 (sleep) Z 1". The name in brackets may itself contain a bracket, so
  // the last one is searched for, and the state letter stands two characters after it. Z marks a
  // process that has ended but is not yet reaped.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(CalendarReader, ARunPastItsDeadlineIsUnavailableAndEndsWhatItStarted) {
  TempHome home;
  const fs::path started = home.path() / "started.pid";
  // "status" falls into the last branch, which starts a sleep in the background, writes down its
  // process id and waits. Ending the shell alone would leave that sleep running for ten minutes,
  // and the recorded id makes this visible.
  FakeReader reader("case \"$1\" in\n"
                    "  request) sleep 1; echo '{\"access\":\"fullAccess\"}' ;;\n"
                    "  calendars) echo '[]' ;;\n"
                    "  *) sleep 600 & echo $! > '" + started.string() + "'; wait ;;\nesac");
  ReaderPlace place = reader.place();
  place.deadline_ms = 300;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(calendar_state(place)["access"], "unavailable");
  EXPECT_LT(seconds_since(start), 10.0);
  const pid_t sleeper = std::stoi(read_file(started));
  // The child's end may show a little after the call returns, so it is polled for up to 500 times
  // 10 ms, about five seconds.
  for (int i = 0; i < 500 && !ended(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended(sleeper)) << "the reader's own child outlived it";

  // "request" waits for the household's answer on top of the deadline.
  EXPECT_EQ(calendar_request(place)["access"], "fullAccess");
  // The request slept for a second against a deadline of 300 ms and still succeeded, so its limit
  // is a longer one. Full access is then followed by reading the list, hence the third run.
  EXPECT_EQ(reader.runs(), (std::vector<std::string>{"status", "request", "calendars"}));

  // The list past the deadline after full access: unavailable too, not an empty list.
  FakeReader slow_list("case \"$1\" in\n"
                       "  status) echo '{\"access\":\"fullAccess\"}' ;;\n"
                       "  *) exec sleep 600 ;;\nesac");
  ReaderPlace slow = slow_list.place();
  slow.deadline_ms = 300;
  const Json state = calendar_state(slow);
  EXPECT_EQ(state["access"], "unavailable");
  EXPECT_EQ(state["calendars"], Json::array());
  // The status came in time, and the second run is the one that hit the deadline. Its failure
  // replaces the access already read.
  EXPECT_EQ(slow_list.runs(), (std::vector<std::string>{"status", "calendars"}));
}

TEST(CalendarReader, TheStopFlagEndsARunThatIsNotReadAgain) {
  // exec puts the sleep in the shell's own process, so ending the reader ends the sleep too.
  FakeReader reader("exec sleep 600");
  std::atomic<bool> stop{false};
  ReaderPlace place = reader.place();
  // The place keeps a pointer to the flag, so `stop` has to outlive each run that uses the place.
  place.stop = &stop;
  std::thread pressing([&] {
    // Waiting for the first log line makes sure that the flag is raised during a run and not
    // before it. The loop gives up after about ten seconds and raises the flag anyway, so the
    // reading cannot wait on it for ever.
    for (int i = 0; i < 1000 && reader.runs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto got = read_chosen_events({{"a", "", true}}, "2026-12-17", 0, 0, place);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would terminate the program.
  pressing.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, stopped_text);
  // A stop is final, so a caller that retries failures must not start the reader again after it.
  EXPECT_FALSE(got.error().retry_worth);
  EXPECT_LT(seconds_since(start), 10.0);
  // Once set, nothing more is started.
  EXPECT_EQ(worded(run_calendar_helper({"status"}, place)).error(), stopped_text);
  // The log still has one line: "events" did not follow the stopped list, and the later "status"
  // call did not reach the program.
  EXPECT_EQ(reader.runs(), std::vector<std::string>{"calendars"});
}

}  // namespace
}  // namespace tovrin::calendar
