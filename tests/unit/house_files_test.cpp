// The house plan's file commands: loading (and what is moved aside), the
// three checks and exact bytes of a save, and the copies kept by tag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "house/house.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Runs the load, save and keep-copy calls against a real house.json under a temporary home, then
// compares the answered value, the error text, stderr and the bytes left on disk. The calls take
// no path and fail when HOME is unset, so every test builds its TempHome first and reaches the
// same file through plan_path. Tests often write the file directly to set up a state that a save
// would refuse. The last two tests repeat the round trip through a running app, where outcomes
// arrive as a status and a JSON body.
fs::path plan_path(const TempHome& home) { return home.household() / "Household" / "house.json"; }

// The names in the Household folder that start with "house.json.corrupt".
int moved_aside(const TempHome& home) {
  int n = 0;
  // The iterator throws if the Household folder is missing, so it must exist before a test counts.
  for (const auto& entry : fs::directory_iterator(home.household() / "Household"))
    if (entry.path().filename().string().starts_with("house.json.corrupt-")) ++n;
  return n;
}

TEST(HouseLoad, EachKindOfFileIsAnsweredOrMovedAside) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool moved;
  };
  // A valid plan, so the 6 MiB case can fail on size alone: the spaces added after it are legal
  // JSON whitespace.
  const std::string plan = R"({"version":1,"rooms":[{"id":"r1","name":"Kitchen"}]})";
  const Case cases[] = {
      {"a missing file", [](const fs::path& p) { fs::create_directories(p.parent_path()); }, false},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, true},
      {"a 6 MiB file", [&](const fs::path& p) { write_file(p, plan + std::string(6u << 20, ' ')); }, true},
      {"Latin-1 text", [](const fs::path& p) { write_file(p, "{\"name\":\"Caf\xE9\"}"); }, true},
      {"text that is not JSON", [](const fs::path& p) { write_file(p, "{\"version\":1,"); }, true},
      {"two values", [](const fs::path& p) { write_file(p, "{} {}"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case keeps the count of moved files at 0 or 1.
    TempHome home;
    c.make(plan_path(home));
    ::testing::internal::CaptureStderr();
    // A missing file and an unusable one both answer null as a success; only the moved file and
    // the stderr line tell them apart.
    EXPECT_EQ(house::household_load().value(), Json(nullptr));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(moved_aside(home), c.moved ? 1 : 0);
    EXPECT_EQ(fs::exists(plan_path(home)), false) << "a file that cannot be a plan does not stay in place";
    if (!c.moved) {
      EXPECT_EQ(said, "");
      continue;
    }
    // The one line every store prints when it sets a file aside.
    fs::path moved;
    // The moved entry is the only one left in the folder, so whatever the loop assigns last is its
    // path.
    for (const auto& entry : fs::directory_iterator(plan_path(home).parent_path())) moved = entry.path();
    EXPECT_EQ(said, plan_path(home).string() + " could not be read and was moved to " + moved.string() + "\n");
  }
}

TEST(HouseLoad, AnyJsonValueIsAnsweredAsItIs) {
  TempHome home;
  // A load does not ask for an object, a version or rooms; those are checks of the save. The text
  // "null" answers the same value as a missing file, so the count below shows that it stayed in
  // place.
  for (const char* text : {R"({"rooms":[],"version":1,"name":"Caf\u00e9 \u2014 home"})", "[1,2]", "\"text\"", "null"}) {
    write_file(plan_path(home), text);
    EXPECT_EQ(house::household_load().value(), Json::parse(text));
  }
  EXPECT_EQ(moved_aside(home), 0);
}

TEST(HouseLoad, WithoutHomeItFails) {
  TempHome home;
  unsetenv("HOME");
  EXPECT_EQ(house::household_load().error(), "HOME not set");
  // This plan passes all three checks, leaving the unset HOME as the only reason to fail.
  EXPECT_EQ(house::household_save(Json::parse(R"({"version":1,"rooms":[]})")).error(), "HOME not set");
}

TEST(HouseSave, TheThreeChecksInOrderLeaveTheFileUntouched) {
  TempHome home;
  write_file(plan_path(home), "kept");
  // The order shows where two things are wrong at once: {"version":1.0} also lacks rooms, yet the
  // version is what gets reported. 1.0 is refused although it equals 1, because the version must
  // be written as an integer.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "house must be a JSON object"},
      {R"("house")", "house must be a JSON object"},
      {R"({"version":1.0,"rooms":[]})", "house.version must be 1"},
      {R"({"version":"1","rooms":[]})", "house.version must be 1"},
      {R"({"version":2,"rooms":[]})", "house.version must be 1"},
      {R"({"rooms":[]})", "house.version must be 1"},
      {R"({"version":1.0})", "house.version must be 1"},
      {R"({"version":1})", "house.rooms must be an array"},
      {R"({"version":1,"rooms":{}})", "house.rooms must be an array"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(house::household_save(Json::parse(text)).error(), error);
  }
  EXPECT_EQ(read_file(plan_path(home)), "kept");
}

TEST(HouseSave, WritesPrettyJsonWithKeysInByteOrderAndLoadsItBack) {
  TempHome home;  // the Household folder does not exist yet
  Json plan = Json::parse(R"({"version":1,"rooms":[{"w":2,"id":"r1","Name":"Caf\u00e9","floor":0}],
    "name":"Home","b":{"z":true,"a":null,"\u00e9":1.5,"A":[]},"empty":{}})");
  EXPECT_EQ(house::household_save(plan).value(), plan);
  // Byte order puts "A" (0x41) before "a" (0x61) and "z", and "é" (0xC3 0xA9) after all ASCII
  // keys. Escapes come out as UTF-8, empty containers stay on one line, and no newline ends the
  // file.
  EXPECT_EQ(read_file(plan_path(home)),
            "{\n"
            "  \"b\": {\n"
            "    \"A\": [],\n"
            "    \"a\": null,\n"
            "    \"z\": true,\n"
            "    \"\xC3\xA9\": 1.5\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"name\": \"Home\",\n"
            "  \"rooms\": [\n"
            "    {\n"
            "      \"Name\": \"Caf\xC3\xA9\",\n"
            "      \"floor\": 0,\n"
            "      \"id\": \"r1\",\n"
            "      \"w\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"version\": 1\n"
            "}");
  // Json keeps keys in insertion order, and the loaded plan has them sorted. Converting both sides
  // to nlohmann::json, which sorts keys, leaves only the content to compare.
  EXPECT_EQ(nlohmann::json(house::household_load().value()), nlohmann::json(plan));
}

TEST(HouseSave, APlanTheLoadWouldSetAsideIsRefusedAndTheStoredOneStays) {
  TempHome home;
  const Json stored = Json::parse(R"({"version":1,"rooms":[{"id":"k"}]})");
  ASSERT_TRUE(house::household_save(stored));
  // A name that brings the file to `size` bytes.
  auto plan_of = [](std::size_t size) {
    Json plan = Json::parse(R"({"version":1,"rooms":[],"name":""})");
    // Each 'x' adds exactly one byte to the text. The plan with an empty name takes 47 bytes, so a
    // size of 1000 needs 953 of them. A size below 47 would wrap around.
    plan["name"] = std::string(size - house::house_text(plan).size(), 'x');
    return plan;
  };
  Json many = Json::parse(R"({"version":1,"rooms":[]})");
  // The size counted is that of the indented text: a room takes 51 bytes plus its digits, about
  // 5.33 MiB in all, told as 5.4 because the figure is rounded up. Without indentation the same
  // rooms would take under 3 MiB and fit.
  for (int i = 0; i < 100000; ++i) many["rooms"].push_back(Json{{"id", "room-" + std::to_string(i)}, {"floor", 0}});
  const std::pair<Json, std::string> refused[] = {
      {plan_of(house::read_cap + 1),
       "the house plan is larger than the 5 MiB a house file may hold: it takes 5.1 MiB"},
      {many, "the house plan is larger than the 5 MiB a house file may hold: it takes 5.4 MiB"},
  };
  for (const auto& [plan, error] : refused) {
    EXPECT_EQ(house::household_save(plan).error(), error);
    EXPECT_EQ(nlohmann::json(house::household_load().value()), nlohmann::json(stored));
  }
  EXPECT_EQ(moved_aside(home), 0);
  // A plan of the largest size saves and loads back.
  const Json largest = plan_of(house::read_cap);
  ASSERT_TRUE(house::household_save(largest));
  EXPECT_EQ(fs::file_size(plan_path(home)), house::read_cap);
  EXPECT_EQ(nlohmann::json(house::household_load().value()), nlohmann::json(largest));
}

TEST(HouseSave, AFolderThatCannotBeMadeIsTold) {
  TempHome home;
  write_file(home.household() / "Household", "a file where the folder goes");
  auto saved = house::household_save(Json::parse(R"({"version":1,"rooms":[]})"));
  EXPECT_EQ(saved.error(), "could not create " + (home.household() / "Household").string() + ": " +
                               os_error_text(ENOTDIR));
}

TEST(HouseKeepCopy, KeptOncePerTagWithTheBytesAsRead) {
  TempHome home;
  // The line break and uneven spacing differ from what a save writes, so a copy made by parsing
  // and rewriting would not match.
  const std::string first = "{\"version\":1,\n \"rooms\":[]}";
  write_file(plan_path(home), first);
  // The mask turns 0666 into 0640, the mode expected below. It applies to the whole process, so it
  // is put back right after the call.
  mode_t old_mask = ::umask(027);
  auto copy = house::household_keep_copy("pre-rc9").value();
  ::umask(old_mask);
  fs::path expected = home.household() / "Household" / "house.pre-rc9.json";
  ASSERT_EQ(copy, expected);
  EXPECT_EQ(read_file(expected), first);
  EXPECT_EQ(testing::mode_of(expected), 0640u);

  // The plan now differs from the copy, so overwriting the copy would show. A tag already used
  // answers null, not an error.
  write_file(plan_path(home), R"({"version":1,"rooms":[1]})");
  EXPECT_EQ(house::household_keep_copy("pre-rc9").value(), std::nullopt);
  EXPECT_EQ(read_file(expected), first);
}

TEST(HouseKeepCopy, NothingToCopyAnswersNullAndMovesNothing) {
  TempHome home;
  fs::create_directories(plan_path(home).parent_path());
  EXPECT_EQ(house::household_keep_copy("pre-rc10").value(), std::nullopt);
  // A load would move this oversized file aside; keeping a copy leaves it where it is.
  write_file(plan_path(home), std::string((6u << 20), ' '));
  EXPECT_EQ(house::household_keep_copy("pre-rc10").value(), std::nullopt);
  EXPECT_TRUE(fs::exists(plan_path(home)));
  EXPECT_FALSE(fs::exists(home.household() / "Household" / "house.pre-rc10.json"));
}

TEST(HouseKeepCopy, TagsAreShortLowercaseNames) {
  TempHome home;
  write_file(plan_path(home), "{}");
  // The 33 letters are one past the limit, which the 32 accepted below pin down.
  for (std::string tag : {std::string("Pre"), std::string(), std::string(33, 'a'), std::string("a.b"), std::string("../x"), std::string("a b"), std::string("\xC3\xA9")}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(house::household_keep_copy(tag).error(), "the copy's tag must be a short lowercase name");
  }
  // The tags differ, so each makes a new copy in the same home and answers a path.
  for (std::string tag : {std::string("a-1"), std::string(32, 'z'), std::string("-")}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(house::household_keep_copy(tag).value().has_value());
  }
}

TEST(HouseCommands, ThroughTheLoopbackHostAPlanRoundTrips) {
  TempHome home;
  AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  EXPECT_EQ(app.invoke("household_load").body, Json(nullptr));
  Json plan = Json::parse(R"({"version":1,"name":"Our flat","rooms":[{"id":"k","name":"Kitchen","floor":0}]})");
  auto saved = app.invoke("household_save", {{"house", plan}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, plan);
  EXPECT_EQ(nlohmann::json(app.invoke("household_load").body), nlohmann::json(plan));

  // A plan that fails a check is answered with 422 and the bare error text.
  auto refused = app.invoke("household_save", {{"house", Json::parse(R"({"version":1.0,"rooms":[]})")}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, "house.version must be 1");
  auto copy = app.invoke("household_keep_copy", {{"tag", "pre-rc9"}});
  EXPECT_EQ(copy.body, (home.household() / "Household" / "house.pre-rc9.json").string());
}

// Whatever loads saves: the nesting cap counts from the plan, not from the
// request that carries it.
TEST(HouseCommands, APlanNestedAsDeepAsALoadAllowsSavesThroughTheLoopbackHost) {
  TempHome home;
  AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  // The plan object is the first level, its "deep" arrays the rest.
  auto plan_text = [](std::size_t levels) {
    // The object counts as one level, so 256 levels means 255 nested arrays. `levels` must be at
    // least 1.
    return R"({"rooms":[],"version":1,"deep":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const std::string stored = R"({"version":1,"rooms":[{"id":"k"}]})";
  struct Case {
    std::size_t levels;
    bool kept;
  };
  for (const Case& c : {Case{255, true}, Case{256, true}, Case{257, false}}) {
    SCOPED_TRACE(c.levels);
    const Json plan = Json::parse(plan_text(c.levels));
    write_file(plan_path(home), plan_text(c.levels));
    auto loaded = app.invoke("household_load");
    ASSERT_EQ(loaded.status, 200);
    EXPECT_EQ(nlohmann::json(loaded.body), c.kept ? nlohmann::json(plan) : nlohmann::json(nullptr));

    // Puts a known plan back, since the load has moved the 257-level file aside. It also ensures
    // that a later load can only see the deep plan if the save wrote it.
    write_file(plan_path(home), stored);
    // The request wraps the plan in an object of its own, so a 256-level plan travels at 257
    // levels and must still be accepted.
    auto saved = app.invoke("household_save", {{"house", plan}});
    if (c.kept) {
      ASSERT_EQ(saved.status, 200) << saved.body;
      EXPECT_EQ(nlohmann::json(app.invoke("household_load").body), nlohmann::json(plan));
    } else {
      // Too deep a plan is refused while the arguments are read, hence 400 and not the 422 of a
      // failed house check.
      EXPECT_EQ(saved.status, 400);
      EXPECT_TRUE(saved.body.get<std::string>().starts_with("the arguments are not JSON: nested deeper than 256 levels"))
          << saved.body;
      EXPECT_EQ(read_file(plan_path(home)), stored);
    }
  }
}

}  // namespace
}  // namespace tovrin
