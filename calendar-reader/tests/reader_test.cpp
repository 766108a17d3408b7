// The built tovrin-calendar program over fixture folders of iCalendar files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = TOVRIN_CALENDAR_FIXTURES;

// A status of -1 means no exit code was collected: fork or waitpid failed, or a signal ended the
// child. Real exit codes run from 0 to 255, so the two cannot be confused.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// each byte as written, which the exact comparisons of output rely on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// child process is started to read it. Existing content is replaced.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own temporary tree and talks to the program through files, arguments and
// environment variables alone. The order within a test is to fill the data folder with install or
// write_file, then call reader and compare its result.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovrin-calendar-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The home folder is created but the data folder is not, so a test can start from a state
    // where the program has no folder at all.
    fs::create_directories(home());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path home() const { return root_ / "home"; }
  fs::path data_home() const { return root_ / "data"; }
  // This must stay in step with the XDG_DATA_HOME default in reader(): the program looks for its
  // tovrin-calendar folder below that path.
  fs::path folder() const { return data_home() / "tovrin-calendar"; }

  // A copy of the household fixture, with the access state given (none: no file).
  void install(const std::optional<std::string>& access, const fs::path& where) {
    // The copy that follows has no overwrite option, so it throws when a fixture file is already
    // in place. A test that installs twice into one folder has to remove it first.
    fs::create_directories(where);
    fs::copy(fixtures / "household", where, fs::copy_options::recursive);
    // With no access given, an access file that is already there stays as it is; none is written
    // and none is deleted.
    if (access) write_file(where / "access", *access + "\n");
  }
  void install(const std::optional<std::string>& access) { install(access, folder()); }

  // Runs the reader with only these variables set (XDG_DATA_HOME pointing at
  // the test's data folder unless `environment` overrides it).
  Finished reader(const std::vector<std::string>& words, const std::string& tz = "Europe/Berlin",
             std::map<std::string, std::string> environment = {}) const {
    // emplace leaves an entry the caller passed untouched, so HOME and XDG_DATA_HOME are mere
    // defaults. TZ is assigned instead, so the tz argument wins over an entry in the map.
    environment.emplace("HOME", home().string());
    environment.emplace("XDG_DATA_HOME", data_home().string());
    environment["TZ"] = tz;
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) {
      // An empty value removes the variable: {"XDG_DATA_HOME", ""} starts the child without
      // XDG_DATA_HOME, not with an empty one.
      if (!value.empty()) variables.push_back(name + "=" + value);
    }
    // Files take the output instead of pipes, so the parent can simply wait; a full pipe would
    // block a child that nobody reads from. Both files are truncated by the next run, so their
    // text is copied into the result before reader returns.
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    const pid_t child = fork();
    if (child == 0) {
      // The pointers refer to strings in words and variables, which must not change before execve
      // copies them. The casts only satisfy its signature, and the closing nullptr marks the end
      // of each list.
      std::vector<char*> argv{const_cast<char*>(TOVRIN_CALENDAR_EXE)};
      for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
      envp.push_back(nullptr);
      // The streams are redirected before execve because open descriptors carry over into the new
      // program. Reading from /dev/null gives it an immediate end of input, so it cannot wait for
      // a terminal.
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) ||
          !freopen("/dev/null", "r", stdin)) {
        // _exit skips the exit handlers and stream buffers inherited from the test process, which
        // exit would run and flush a second time. No test expects 127, so a failed launch shows up
        // as a wrong status.
        _exit(127);
      }
      // execve returns only when it fails, so the line after it is reached just in that case.
      execve(TOVRIN_CALENDAR_EXE, argv.data(), envp.data());
      _exit(127);
    }
    Finished run;
    int status = 0;
    // The checks run from left to right: waitpid is not called after a failed fork, and the exit
    // code is extracted only from a child that ended normally.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
  }

  fs::path root_;
};

const std::string general_usage =
    "usage: tovrin-calendar status | request | calendars | events FROM TO ID[,ID...]\n";
const std::string events_usage = "usage: tovrin-calendar events FROM TO ID[,ID...]\n";

// An empty account sorts first, then Home and Work, and within Work the title Board precedes
// Office. Keys are in alphabetical order, a slash is written as \/, and a calendar without a
// colour has no color key.
const std::string calendar_list =
    "[{\"account\":\"\",\"id\":\"birthdays\",\"kind\":\"local\",\"title\":\"Birthdays\"},"
    "{\"account\":\"Home\",\"color\":\"#ff0000\",\"id\":\"family-1\",\"kind\":\"icloud\","
    "\"title\":\"Family\"},"
    "{\"account\":\"Home\",\"id\":\"Home\\/Kids\",\"kind\":\"local\",\"title\":\"Kids\"},"
    "{\"account\":\"Work\",\"color\":\"#663399\",\"id\":\"Work\\/board\",\"kind\":\"exchange\","
    "\"title\":\"Board\"},"
    "{\"account\":\"Work\",\"color\":\"#8000ff\",\"id\":\"work-office\",\"kind\":\"caldav\","
    "\"title\":\"Office\"}]\n";

TEST_F(ReaderTest, BadCommandLinesPrintUsageAndExitOne) {
  // No access is recorded here, yet the cases expect exit 1 and not 2: the command line is judged
  // before the access state.
  install(std::nullopt);
  struct Case {
    std::vector<std::string> words;
    const std::string& usage;
  };
  // The range is half open, so FROM equal to TO covers no day and is refused like a reversed one.
  // 2025-02-29 is refused because 2025 is not a leap year.
  for (const Case& c : {
           Case{{}, general_usage},
           Case{{"STATUS"}, general_usage},
           Case{{"event", "2025-03-03", "2025-03-04", "family-1"}, general_usage},
           Case{{"events"}, events_usage},
           Case{{"events", "2025-03-03", "2025-03-04"}, events_usage},
           Case{{"events", "2025-03-03", "2025-03-04", "family-1", "x"}, events_usage},
           Case{{"events", "2025-03-04", "2025-03-04", "family-1"}, events_usage},
           Case{{"events", "2025-03-04", "2025-03-03", "family-1"}, events_usage},
           Case{{"events", "2025-02-29", "2025-03-04", "family-1"}, events_usage},
           Case{{"events", "2025/03/03", "2025-03-04", "family-1"}, events_usage},
       }) {
    const Finished run = reader(c.words);
    EXPECT_EQ(run.status, 1) << c.words.size();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.usage);
  }
}

TEST_F(ReaderTest, WithoutFullAccessCalendarsAndEventsExitTwoWithTheStatus) {
  struct Case {
    std::optional<std::string> recorded;
    std::string line;
  };
  for (const Case& c : {Case{std::nullopt, "{\"access\":\"notDetermined\"}\n"},
                        Case{"denied", "{\"access\":\"denied\"}\n"},
                        Case{"restricted", "{\"access\":\"restricted\"}\n"},
                        Case{"writeOnly", "{\"access\":\"writeOnly\"}\n"},
                        Case{"maybe", "{\"access\":\"unknown\"}\n"}}) {
    // Clearing the folder serves two needs: install cannot copy over the previous fixtures, and an
    // access file left from the last round would hide the case without one.
    fs::remove_all(folder());
    install(c.recorded);
    // The status command ignores the extra word and exits 0 whatever the state is. An absent file
    // reads as notDetermined, an unrecognised word such as "maybe" as unknown.
    const Finished status = reader({"status", "more"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, c.line);
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"calendars"}, {"events", "2025-03-03", "2025-03-31", "family-1"}}) {
      const Finished run = reader(words);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, c.line);
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST_F(ReaderTest, RequestRecordsFullAccessOnlyWhenNothingIsDecided) {
  // No folder at all yet: the request creates it.
  Finished run = reader({"request"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"access\":\"fullAccess\"}\n");
  EXPECT_EQ(read_file(folder() / "access"), "fullAccess\n");
  // This adds the fixtures beside the access file that the request just wrote, so the list below
  // also proves that the recorded state is honoured by the next run.
  install(std::nullopt);
  EXPECT_EQ(reader({"calendars"}).out, calendar_list);
  EXPECT_EQ(reader({"request"}).status, 0);

  // A decision already made is neither changed nor asked again: the request reports it with exit 2
  // and the file keeps its text.
  write_file(folder() / "access", "denied\n");
  run = reader({"request"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "{\"access\":\"denied\"}\n");
  EXPECT_EQ(read_file(folder() / "access"), "denied\n");
}

TEST_F(ReaderTest, FolderComesFromXdgDataHomeOrElseHome) {
  install("fullAccess", home() / ".local" / "share" / "tovrin-calendar");
  const std::string full = "{\"access\":\"fullAccess\"}\n";
  // An absolute XDG_DATA_HOME wins; an unset, empty or relative one falls back to HOME.
  EXPECT_EQ(reader({"status"}).out, "{\"access\":\"notDetermined\"}\n");
  // The empty value drops the variable from the child's environment, which leaves HOME to decide.
  EXPECT_EQ(reader({"status"}, "UTC", {{"XDG_DATA_HOME", ""}}).out, full);
  EXPECT_EQ(reader({"status"}, "UTC", {{"XDG_DATA_HOME", "relative/data"}}).out, full);
  // Both folders now exist with different states, so "denied" can only come from the one below
  // XDG_DATA_HOME.
  install("denied");
  EXPECT_EQ(reader({"status"}).out, "{\"access\":\"denied\"}\n");
}

TEST_F(ReaderTest, CalendarsListsEveryCalendarFileInAccountAndTitleOrder) {
  install("fullAccess");
  // The list holds no times, so it has to be identical in both zones.
  for (const char* tz : {"Europe/Berlin", "America/New_York"}) {
    const Finished run = reader({"calendars", "ignored"}, tz);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, calendar_list);
  }
}

// Arguments go into the JSON unescaped, so callers pass text that is escaped already, such as
// "Home\\/Kids". An empty location leaves the key out altogether.
std::string timed(const std::string& calendar, const std::string& start, const std::string& end,
                  const std::string& title, const std::string& location = "") {
  return "{\"allDay\":false,\"calendar\":\"" + calendar + "\",\"end\":\"" + end + "\"," +
         (location.empty() ? "" : "\"location\":\"" + location + "\",") + "\"start\":\"" + start +
         "\",\"title\":\"" + title + "\"}";
}

// The end is the last minute of the last day, not the following midnight: a trip from the 7th to
// the 9th ends at 2025-03-09T23:59.
std::string all_day(const std::string& calendar, const std::string& start, const std::string& end,
                    const std::string& title) {
  return "{\"allDay\":true,\"calendar\":\"" + calendar + "\",\"end\":\"" + end +
         "\",\"start\":\"" + start + "\",\"title\":\"" + title + "\"}";
}

// No records give "[]\n", the same text the program prints when nothing matches.
std::string array(const std::vector<std::string>& records) {
  std::string text = "[";
  for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
  return text + "]\n";
}

// Slash and quotes appear in their JSON-escaped form, while the dash and the accented letter stay
// as plain UTF-8 bytes.
const std::string parents = "Mum\\/Dad \\\"big\\\" day \xE2\x80\x94 Caf\xC3\xA9";

TEST_F(ReaderTest, EventsAreExpandedAndStampedInTheMachinesZone) {
  install("fullAccess");
  const std::vector<std::string> words{"events", "2025-03-03", "2025-03-31",
                                       "family-1,Home/Kids,nothing"};
  // All-day events are bound to dates and not to instants, so this one record serves both zones.
  const std::string ski = all_day("family-1", "2025-03-07T00:00", "2025-03-09T23:59", "Ski trip");

  Finished run = reader(words, "Europe/Berlin");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The id "nothing" matches no calendar and does not disturb the others. Events come by start
  // time, and where start and end are equal, Art stands before Football.
  EXPECT_EQ(run.out,
            array({
                timed("family-1", "2025-03-03T18:00", "2025-03-03T19:00", "Swimming"),
                timed("family-1", "2025-03-05T10:00", "2025-03-05T10:30", ""),
                timed("family-1", "2025-03-06T10:00", "2025-03-06T11:00", parents),
                ski,
                timed("family-1", "2025-03-07T23:30", "2025-03-08T00:30", "Late film", "Kino"),
                timed("Home\\/Kids", "2025-03-08T10:00", "2025-03-08T11:00", "Art"),
                timed("Home\\/Kids", "2025-03-08T10:00", "2025-03-08T11:00", "Football"),
                timed("family-1", "2025-03-10T19:00", "2025-03-10T20:00", "Swimming (late)",
                      "Pool"),
                timed("family-1", "2025-03-24T18:00", "2025-03-24T19:00", "Swimming"),
            }));

  // New York left winter time on 2025-03-09, Berlin only on the 30th.
  run = reader(words, "America/New_York");
  EXPECT_EQ(run.status, 0);
  // Swimming at 18:00 in Berlin is 12:00 here on the 3rd, six hours apart, but 13:00 on the 24th,
  // five hours apart. The entries at 10:00 on the 6th and 8th read the same in both lists, as
  // floating times do.
  EXPECT_EQ(run.out,
            array({
                timed("family-1", "2025-03-03T12:00", "2025-03-03T13:00", "Swimming"),
                timed("family-1", "2025-03-05T04:00", "2025-03-05T04:30", ""),
                timed("family-1", "2025-03-06T10:00", "2025-03-06T11:00", parents),
                ski,
                timed("family-1", "2025-03-07T17:30", "2025-03-07T18:30", "Late film", "Kino"),
                timed("Home\\/Kids", "2025-03-08T10:00", "2025-03-08T11:00", "Art"),
                timed("Home\\/Kids", "2025-03-08T10:00", "2025-03-08T11:00", "Football"),
                timed("family-1", "2025-03-10T14:00", "2025-03-10T15:00", "Swimming (late)",
                      "Pool"),
                timed("family-1", "2025-03-24T13:00", "2025-03-24T14:00", "Swimming"),
            }));
}

TEST_F(ReaderTest, EventsAreThoseThatTouchTheAskedDays) {
  install("fullAccess");
  const std::string ski = all_day("family-1", "2025-03-07T00:00", "2025-03-09T23:59", "Ski trip");
  // The last day of the trip; the film that began the evening before still runs
  // past midnight in Berlin but not in New York.
  EXPECT_EQ(reader({"events", "2025-03-08", "2025-03-09", "family-1"}, "Europe/Berlin").out,
            array({ski, timed("family-1", "2025-03-07T23:30", "2025-03-08T00:30", "Late film",
                              "Kino")}));
  EXPECT_EQ(reader({"events", "2025-03-09", "2025-03-10", "family-1"}, "America/New_York").out,
            array({ski}));
  // A yearly all-day event from long ago, and a daily one with excluded days.
  EXPECT_EQ(reader({"events", "2025-03-01", "2025-04-01", "birthdays"}, "America/New_York").out,
            array({all_day("birthdays", "2025-03-06T00:00", "2025-03-06T23:59", "Grandma")}));
  // TO is exclusive, so this asks for the 3rd, 4th and 5th. Standup is missing on the 4th, the
  // excluded day.
  EXPECT_EQ(reader({"events", "2025-03-03", "2025-03-06", "work-office"}, "Europe/Berlin").out,
            array({timed("work-office", "2025-03-03T09:30", "2025-03-03T09:45", "Standup"),
                   timed("work-office", "2025-03-03T22:00", "2025-03-04T00:00", "Late shift"),
                   timed("work-office", "2025-03-05T09:30", "2025-03-05T09:45", "Standup")}));
  // The late shift ends exactly where the day begins, and the 4th's standup is excluded.
  EXPECT_EQ(reader({"events", "2025-03-04", "2025-03-05", "work-office"}, "Europe/Berlin").out,
            "[]\n");
}

TEST_F(ReaderTest, IdsThatNameNoCalendarPrintAnEmptyArray) {
  install("fullAccess");
  // Ids are compared whole: "family" is just a prefix of family-1, "Family" is its title, and the
  // trailing space is not trimmed. A lone comma holds nothing but empty ids. An unmatched id is no
  // error, hence exit 0.
  for (const char* ids : {"family", "Family", "family-1 ", ",", "Work/.hidden", "Work/broken"}) {
    const Finished run = reader({"events", "2025-03-03", "2025-03-31", ids});
    EXPECT_EQ(run.status, 0) << ids;
    EXPECT_EQ(run.out, "[]\n") << ids;
  }
}

TEST_F(ReaderTest, DamagedFilesCostOnlyWhatIsDamagedAndLeaveStandardErrorQuiet) {
  using namespace std::string_literals;
  write_file(folder() / "access", "fullAccess\n");
  // The s suffix applies to the whole run of joined literals and keeps its length. As a plain C
  // string the text would stop at the \0 and lose the last two events.
  write_file(folder() / "Home" / "odd.ics",
             "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Odd \r\nnot a content line\r\n"
             ";no name:x\r\nEND:VTODO\r\n"
             "BEGIN:VEVENT\r\nUID:bad\r\nDTSTART:2025-03-03\r\nRRULE:FREQ=SOMETIMES\r\n"
             "END:VEVENT\r\n"
             "BEGIN:VEVENT\r\nUID:rule\r\nSUMMARY:Bad rule\r\nDTSTART:20250303T080000Z\r\n"
             "RRULE:FREQ=DAILY;BYMONTH=13\r\nEND:VEVENT\r\n"
             "BEGIN:VEVENT\r\nUID:nul\r\nSUMMARY:Kept\r\nDESCRIPTION:a \0 b\r\n"s
             "DTSTART:20250303T090000Z\r\nDTEND:20250303T100000Z\r\nEND:VEVENT\r\n"
             "BEGIN:VEVENT\r\nUID:cut\r\nSUMMARY:Cut off\r\nDTSTART:20250304T090000Z\r\n");
  Finished run = reader({"calendars"}, "UTC");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The trailing space of the name survives, and the stray lines around it cost the calendar
  // nothing.
  EXPECT_EQ(run.out,
            "[{\"account\":\"Home\",\"id\":\"Home\\/odd\",\"kind\":\"local\",\"title\":\"Odd \"}]\n");
  run = reader({"events", "2025-03-03", "2025-03-05", "Home/odd"}, "UTC");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The event whose start is written with dashes has no usable date and disappears. The one with
  // BYMONTH=13 loses its rule but keeps its own start, and the one without END:VEVENT still
  // counts. Without DTEND, a timed event ends when it starts.
  EXPECT_EQ(run.out, array({timed("Home\\/odd", "2025-03-03T08:00", "2025-03-03T08:00", "Bad rule"),
                            timed("Home\\/odd", "2025-03-03T09:00", "2025-03-03T10:00", "Kept"),
                            timed("Home\\/odd", "2025-03-04T09:00", "2025-03-04T09:00", "Cut off")}));
}

}  // namespace
