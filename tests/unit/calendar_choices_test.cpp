// The stored calendar choices: reading calendars.json leniently without
// ever moving it, and the page's choices as a save reads them.
#include <cstdlib>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/temp_home.h"

namespace tovrin::calendar {
namespace {

// Each case writes the file, loads it and reads it back, so one loop checks both the parsed
// choices and that the bytes stayed as they were.
TEST(CalendarChoices, LoadingIsLenientAndLeavesTheFileAlone) {
  testing::TempHome home;
  const auto path = home.app_data() / "calendars.json";
  EXPECT_EQ(calendar_choices_path().value(), path);
  EXPECT_TRUE(load_calendar_choices().empty());  // no file yet

  using Choices = std::vector<Choice>;
  struct Case {
    const char* name;
    std::string file;
    Choices choices;
  };
  // The list is taken whole or not at all: in "an entry without an id" the good entry "a" is lost
  // along with the bad one. A missing name or enabled falls back to "" or false.
  const Case cases[] = {
      {"whole", R"([{"id":"a","name":"Mum","enabled":true},{"id":"b","name":"","enabled":false}])",
       Choices{{"a", "Mum", true}, {"b", "", false}}},
      {"no name or enabled, an unknown key", R"([{"id":"a","colour":"red"},{"id":"b","enabled":true}])",
       Choices{{"a", "", false}, {"b", "", true}}},
      {"an entry without an id", R"([{"id":"a"},{"name":"b"}])", Choices{}},
      {"an id that is no text", R"([{"id":7}])", Choices{}},
      {"a repeated key", R"([{"id":"a","id":"b"}])", Choices{}},
      {"an object", R"({"id":"a"})", Choices{}},
      {"trailing text", R"([{"id":"a"}] x)", Choices{}},
      {"not UTF-8", "[{\"id\":\"\xff\"}]", Choices{}},
      {"empty", "", Choices{}},
  };
  for (const auto& c : cases) {
    testing::write_file(path, c.file);
    EXPECT_EQ(load_calendar_choices(), c.choices) << c.name;
    EXPECT_EQ(testing::read_file(path), c.file) << c.name;
  }
  // Even after the rejected contents, the folder holds no backup or renamed copy.
  for (const auto& entry : std::filesystem::directory_iterator(home.app_data()))
    EXPECT_EQ(entry.path().filename(), "calendars.json");
}

TEST(CalendarChoices, PageChoicesAreArraysOfObjectsWithAnId) {
  // Spaces around ids and names survive this step; names are trimmed later, by the save.
  EXPECT_EQ(choices_from_json(Json::parse(R"([{"id":" x ","name":" N ","enabled":true,"more":1},{"id":"y"}])")).value(),
            (std::vector<Choice>{{" x ", " N ", true}, {"y", "", false}}));
  struct Case {
    const char* json;
    const char* failure;
  };
  // An absent key may get a default, but a present one must have the right type: no name gives "",
  // while a null name fails. The id has no default.
  const Case cases[] = {
      {R"({"id":"x"})", "invalid type: map, expected a sequence"},
      {R"([{"name":"x"}])", "missing field `id`"},
      {R"(["x"])", "invalid type: string \"x\", expected struct Choice"},
      {R"([{"id":"x","enabled":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
      {R"([{"id":"x","name":null}])", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(choices_from_json(Json::parse(c.json)).error(), c.failure) << c.json;
}

TEST(CalendarChoices, WithoutHomeNothingIsWritten) {
  testing::TempHome home;
  const char* saved = std::getenv("HOME");
  // Copied because unsetenv can invalidate the pointer that getenv returned, and the value is
  // needed to put HOME back.
  std::string kept = saved ? saved : "";
  ::unsetenv("HOME");
  EXPECT_EQ(calendar_choices_path().error(), "HOME not set");
  EXPECT_EQ(calendar_save({{"a", "", true}}, {home.path()}).error(), "HOME not set");
  // Unlike the path and the save, loading has no error to report here: it yields an empty list.
  EXPECT_TRUE(load_calendar_choices().empty());
  ::setenv("HOME", kept.c_str(), 1);
}

}  // namespace
}  // namespace tovrin::calendar
