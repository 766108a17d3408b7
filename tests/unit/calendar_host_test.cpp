// The calendar commands through the loopback host: the built application
// with the real calendar reader beside it, over a copy of the fixture store.
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin::calendar {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using testing::AppProcess;
using testing::read_file;
using testing::write_file;

// A test folder: the application in bin/, the reader beside it (the real
// one unless a script is given), a HOME, and the fixture store as the
// reader's data folder.
struct CalendarFolder {
  // Must stay the first field: members are initialized in declaration order, and the next three
  // paths are built from this one.
  fs::path root = testing::make_test_folder("calendar-");
  fs::path bin = root / "bin";
  fs::path home = root / "home";
  fs::path data = root / "data";

  // The order matters: bin must exist before the reader is copied into it, and data before the
  // store, since a recursive copy creates its target folder but not that folder's parents. Pass
  // false to start without a reader, then call reader_script if a scripted one is wanted.
  explicit CalendarFolder(bool real_reader = true) {
    testing::place_application(bin);
    if (real_reader) fs::copy_file(TOVRIN_CALENDAR_EXE, bin / "tovrin-calendar");
    fs::create_directories(home);
    fs::create_directories(data);
    // A copy, because tests write an access file into the store and the fixture must not change.
    fs::copy(fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures/calendar/household", store(), fs::copy_options::recursive);
  }
  ~CalendarFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the test program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Replaces whatever reader is in place. The body sees the reader's command as "$1".
  void reader_script(const std::string& body) const {
    write_file(bin / "tovrin-calendar", "#!/bin/sh\n" + body + "\n");
    ::chmod((bin / "tovrin-calendar").c_str(), 0755);
  }
  fs::path store() const { return data / "tovrin-calendar"; }
  fs::path choices() const { return home / "Library/Application Support/Tovrin/calendars.json"; }
  AppProcess::Options options() const {
    // HOME decides where the choices are stored and XDG_DATA_HOME where the reader finds its
    // store, so both point into the test folder and the user's own calendars stay out of reach.
    return {.home = home, .executable = bin / "tovrin-desktop", .env = {{"XDG_DATA_HOME", data.string()}}};
  }
};

// The fixture store's calendars as the reply lists them.
const OJson fixture_calendars = OJson::parse(R"([
  {"id":"birthdays","title":"Birthdays","account":"","kind":"local","color":null},
  {"id":"family-1","title":"Family","account":"Home","kind":"icloud","color":"#ff0000"},
  {"id":"Home/Kids","title":"Kids","account":"Home","kind":"local","color":null},
  {"id":"Work/board","title":"Board","account":"Work","kind":"exchange","color":"#663399"},
  {"id":"work-office","title":"Office","account":"Work","kind":"caldav","color":"#8000ff"}])");

// One running application serves all cases, so each changed access file must be noticed on the
// next call, without a restart.
TEST(CalendarCommands, StateForEachAccessListsCalendarsOnlyUnderFullAccess) {
  CalendarFolder folder;
  AppProcess app(folder.options());
  struct Case {
    const char* file;  // nullptr: no access file
    const char* access;
  };
  // The nullptr case has to come first: nothing deletes the access file once a later case has
  // written it.
  const Case cases[] = {{nullptr, "notDetermined"}, {"notDetermined", "notDetermined"}, {"denied", "denied"},
                        {"restricted", "restricted"}, {"writeOnly", "writeOnly"},       {"fullAccess", "fullAccess"}};
  for (const auto& c : cases) {
    if (c.file) write_file(folder.store() / "access", std::string(c.file) + "\n");
    auto reply = app.invoke("calendar_state");
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    // Comparing the dumped text also pins the order of the keys.
    EXPECT_EQ(reply.body.dump(),
              OJson({{"access", c.access},
                     {"calendars", std::string(c.access) == "fullAccess" ? fixture_calendars : OJson::array()},
                     {"choices", OJson::array()}})
                  .dump())
        << c.access;
  }
}

TEST(CalendarCommands, RequestGrantsOnlyWhatIsUndecided) {
  CalendarFolder folder;
  AppProcess app(folder.options());
  auto reply = app.invoke("calendar_request");
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["access"], "fullAccess");
  EXPECT_EQ(reply.body["calendars"], fixture_calendars);
  // A separate call shows that the grant was stored and was not just part of the request's reply.
  EXPECT_EQ(app.invoke("calendar_state").body["access"], "fullAccess");

  // A decision already made stands: asking again leaves "denied" in place and lists no calendars.
  write_file(folder.store() / "access", "denied\n");
  reply = app.invoke("calendar_request");
  EXPECT_EQ(reply.body["access"], "denied");
  EXPECT_EQ(reply.body["calendars"], OJson::array());
}

TEST(CalendarCommands, SaveStoresTheCleanedChoicesByteForByte) {
  CalendarFolder folder;
  write_file(folder.store() / "access", "fullAccess");
  AppProcess app(folder.options());
  // An accented letter takes more than one byte in UTF-8, so this name is over 60 bytes long. It
  // must be kept whole, which shows that the limit counts characters.
  const std::string sixty_accented = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "é";
    return s;
  }();
  const std::string sixty_one(61, 'n');
  struct Case {
    const char* name;
    OJson choices;
    std::string file;
  };
  // Names are trimmed before they are cut: cutting the padded 61-letter name first would leave 2
  // spaces and 58 letters, not the 60 expected. Ids are never trimmed, so "Home/Kids" and
  // "Home/Kids " remain two entries, though an id of just a space is dropped.
  const Case cases[] = {
      {"an id of one space", OJson::parse(R"([{"id":" ","name":"x","enabled":true}])"), "[]"},
      {"nothing", OJson::array(), "[]"},
      {"the same id twice: the first wins",
       OJson::parse(R"([{"id":"family-1","name":" Us ","enabled":true},{"id":"family-1","name":"Them","enabled":false}])"),
       "[\n  {\n    \"id\": \"family-1\",\n    \"name\": \"Us\",\n    \"enabled\": true\n  }\n]"},
      {"ids apart by a trailing space",
       OJson::parse(R"([{"id":"Home/Kids","enabled":true},{"id":"Home/Kids ","name":"","enabled":false}])"),
       "[\n  {\n    \"id\": \"Home/Kids\",\n    \"name\": \"\",\n    \"enabled\": true\n  },\n  {\n    \"id\": "
       "\"Home/Kids \",\n    \"name\": \"\",\n    \"enabled\": false\n  }\n]"},
      {"61 characters", OJson::array({OJson{{"id", "a"}, {"name", "  " + sixty_one + " "}, {"enabled", true}}}),
       "[\n  {\n    \"id\": \"a\",\n    \"name\": \"" + std::string(60, 'n') + "\",\n    \"enabled\": true\n  }\n]"},
      {"60 accented letters", OJson::array({OJson{{"id", "a"}, {"name", sixty_accented}, {"enabled", false}}}),
       "[\n  {\n    \"id\": \"a\",\n    \"name\": \"" + sixty_accented + "\",\n    \"enabled\": false\n  }\n]"},
  };
  for (const auto& c : cases) {
    // Each save replaces the whole stored list, so no case sees the entries of the one before.
    auto reply = app.invoke("calendar_save", {{"choices", c.choices}});
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body.dump();
    EXPECT_EQ(read_file(folder.choices()), c.file) << c.name;
    EXPECT_EQ(reply.body["access"], "fullAccess") << c.name;
    EXPECT_EQ(reply.body["calendars"], fixture_calendars) << c.name;
    EXPECT_EQ(reply.body["choices"], OJson::parse(c.file)) << c.name;
    // Asks again so that the choices come from the stored file and not only from the save's own
    // reply.
    EXPECT_EQ(app.invoke("calendar_state").body["choices"], OJson::parse(c.file)) << c.name;
  }

  // Arguments that are no list of choices are refused and write nothing.
  const std::string kept = read_file(folder.choices());
  // Covers a missing argument, an entry without an id and a value that is no array.
  for (const OJson& args : {OJson::object(), OJson{{"choices", OJson::parse(R"([{"name":"x"}])")}},
                            OJson{{"choices", "family-1"}}}) {
    auto reply = app.invoke("calendar_save", args);
    EXPECT_EQ(reply.status, 422) << args.dump();
    EXPECT_TRUE(reply.body.get<std::string>().starts_with("invalid args `choices` for command `calendar_save`: "))
        << reply.body.dump();
  }
  // The file still holds the last good case, so a refused save neither empties nor rewrites it.
  EXPECT_EQ(read_file(folder.choices()), kept);
}

TEST(CalendarCommands, WithoutAReaderAccessIsUnavailableWithTheStoredChoices) {
  CalendarFolder folder(false);
  const std::string stored = R"([{"id":"family-1","name":"Us","enabled":true},{"id":"gone"}])";
  write_file(folder.choices(), stored);
  AppProcess app(folder.options());
  auto reply = app.invoke("calendar_state");
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  // The reply fills in the defaults for "gone", but the file keeps its shorter form. With no
  // reader to list calendars, entries that match none are kept too.
  EXPECT_EQ(reply.body.dump(), R"({"access":"unavailable","calendars":[],"choices":[{"id":"family-1","name":"Us",)"
                               R"("enabled":true},{"id":"gone","name":"","enabled":false}]})");
  EXPECT_EQ(read_file(folder.choices()), stored);
}

TEST(CalendarCommands, AWaitingRequestHoldsUpNoOtherCommand) {
  CalendarFolder folder(false);
  // These two files are the handshake: the script creates the first once the request has reached
  // it, then polls for the second.
  const fs::path started = folder.root / "started";
  const fs::path release = folder.root / "release";
  // "request" waits for the test's release (giving up after 30 s with an
  // answer the test would notice).
  folder.reader_script("case \"$1\" in\n  request) touch '" + started.string() + "'\n    i=0\n    while [ ! -e '" +
                       release.string() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n" +
                       "    [ -e '" + release.string() +
                       R"(' ] && echo '{"access":"writeOnly"}' || echo '{"access":"denied"}' ;;)" +
                       "\n  *) echo '{\"access\":\"writeOnly\"}' ;;\nesac");
  AppProcess app(folder.options());
  testing::Reply request;
  // invoke blocks until the reply arrives, so the request gets its own thread. It writes to the
  // shared reply variable, which may be read only after the join.
  std::thread waiting([&] { request = app.invoke("calendar_request"); });
  for (int i = 0; i < 3000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
  // ends the whole program.
  EXPECT_TRUE(fs::exists(started));
  EXPECT_EQ(app.invoke("get_settings").status, 200);
  // Runs a second reader process while the first still waits; the script's other branch answers it
  // at once.
  EXPECT_EQ(app.invoke("calendar_state").body["access"], "writeOnly");
  write_file(release, "");
  waiting.join();
  EXPECT_EQ(request.status, 200);
  // If the commands had queued behind the request, the release would have come only after the
  // script gave up, and this would read "denied".
  EXPECT_EQ(request.body["access"], "writeOnly");
}

}  // namespace
}  // namespace tovrin::calendar
