// Home control's numbers and calls: the value and unit read from the
// household's words, and the Home Assistant tool call, question back or
// level step that one verb on one device becomes.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "home/words.h"

namespace tovrin::home {
namespace home_numbers_test {

constexpr ValueKind plain = ValueKind::plain, degrees = ValueKind::degrees, none = ValueKind::none;

// Numbers that belong to something else are passed over: in "at 6 turn the lights to 50" the 6 is
// a time, so 50 is the value. A unit overrides that reading, so "at 6 degrees" gives 6, and "one"
// counts in "one degree warmer" but not in "turn on one light".
TEST(HomeNumbers, ReadsTheValueAndItsUnit) {
  struct Case {
    const char* text;
    double number;
    // True only when a percent sign or its words follow the number. The kind stays plain in that
    // case, so a percentage is told apart by this flag and not by the kind.
    bool percent;
    ValueKind kind;
  };
  // Reading stops at the first character that can't continue the number: "1,000" gives 1, "5-10"
  // gives 5, and the full stop after "21.5." is left out.
  const Case cases[] = {
      {"set it to 40%", 40, true, plain},
      {"set it to forty percent", 40, true, plain},
      {"set it to 50 per cent", 50, true, plain},
      {"21°", 21, false, degrees},
      {"minus ten degrees", -10, false, degrees},
      {"negative 3", -3, false, plain},
      {"one degree warmer", 1, false, degrees},
      {"set it to 21.5.", 21.5, false, plain},
      {"in 10 minutes set the fan to 3", 3, false, plain},
      {"at 6 turn the lights to 50", 50, false, plain},
      {"at 6 degrees", 6, false, degrees},
      {"twenty-five", 25, false, plain},
      {"1,000", 1, false, plain},
      {"2 and a half", 2, false, plain},
      // A "-" that begins a word before a digit is a minus sign; any other
      // "-" splits words.
      {"set the freezer to -18°", -18, false, degrees},
      {"(-4.5 c)", -4.5, false, degrees},
      {"5-10", 5, false, plain},
      {"turn it up by 7 - 2", 7, false, plain},
  };
  // The exact comparison of doubles works because the fractions used, 21.5 and -4.5, have exact
  // binary forms. A row with a value such as 0.1 would depend on how the reader rounds.
  for (const auto& c : cases) EXPECT_EQ(read_home_number(c.text), (HomeValue{c.number, c.percent, c.kind})) << c.text;

  // Times, fractions, a lone "one" and words that are no numbers give none.
  for (const char* text : {"half past five", "turn on one light", "at twenty five", "at 7 pm", "at 7pm",
                           "up 1 quarter", "to infinity", "nothing here", ""})
    EXPECT_EQ(read_home_number(text).kind, none) << text;
}

TEST(HomeNumbers, NumbersAreSentWholeWhenWhole) {
  // A double of 21 would be written as "21.0" by the Json library, so a whole value has to be
  // stored as an integer to come out as "21".
  EXPECT_EQ(home_json_number(21.0).dump(), "21");
  EXPECT_EQ(home_json_number(21.5).dump(), "21.5");
  EXPECT_EQ(home_json_number(-18).dump(), "-18");
  // JSON has no way to write NaN or infinity, so both end up as null.
  EXPECT_EQ(home_json_number(std::nan("")).dump(), "null");
  EXPECT_EQ(home_json_number(std::numeric_limits<double>::infinity()).dump(), "null");
}

// The second name is a decoy: the calls and questions expected below use the first name, so
// picking the other one fails the test.
HomeDevice device(std::string name, std::string domain) { return HomeDevice{{std::move(name), "Other Name"}, std::move(domain), {}}; }

// The arguments are in a different order from the fields of HomeValue, with the kind before the
// percent flag, so that most rows can leave the flag out.
HomeValue value(double n, ValueKind kind = plain, bool percent = false) { return HomeValue{n, percent, kind}; }

TEST(HomeNumbers, ToolCallForEachVerbAndDomain) {
  struct Case {
    HomeVerb verb;
    const char* domain;
    HomeValue value;
    const char* tool;
    // The exact text of the arguments. The Json library sorts object keys, so a new row must list
    // them alphabetically, with "brightness" before "name" but "percentage" after it.
    const char* arguments;
  };
  // Locking maps to the turn-on tool and unlocking to turn-off, which is easy to reverse by
  // mistake. For set_level the domain picks both the tool and the key of the value, and on a
  // climate device it becomes a temperature. A plain number is enough where a percentage is meant,
  // as with 30 for the fan.
  const Case cases[] = {
      {HomeVerb::turn_on, "vacuum", {}, "vacuum__HassVacuumStart", R"({"name":"Thing"})"},
      {HomeVerb::turn_on, "light", {}, "intent__HassTurnOn", R"({"name":"Thing"})"},
      {HomeVerb::turn_off, "vacuum", {}, "vacuum__HassVacuumReturnToBase", R"({"name":"Thing"})"},
      {HomeVerb::turn_off, "switch", {}, "intent__HassTurnOff", R"({"name":"Thing"})"},
      {HomeVerb::open, "cover", {}, "intent__HassTurnOn", R"({"name":"Thing"})"},
      {HomeVerb::lock, "lock", {}, "intent__HassTurnOn", R"({"name":"Thing"})"},
      {HomeVerb::close, "valve", {}, "intent__HassTurnOff", R"({"name":"Thing"})"},
      {HomeVerb::unlock, "lock", {}, "intent__HassTurnOff", R"({"name":"Thing"})"},
      {HomeVerb::set_level, "light", value(40, plain, true), "light__HassLightSet",
       R"({"brightness":40,"name":"Thing"})"},
      {HomeVerb::set_level, "fan", value(30), "fan__HassFanSetSpeed", R"({"name":"Thing","percentage":30})"},
      {HomeVerb::set_level, "cover", value(50), "intent__HassSetPosition", R"({"name":"Thing","position":50})"},
      {HomeVerb::set_level, "humidifier", value(45), "humidifier__HassHumidifierSetpoint",
       R"({"humidity":45,"name":"Thing"})"},
      {HomeVerb::set_level, "media_player", value(20), "media_player__HassSetVolume",
       R"({"name":"Thing","volume_level":20})"},
      {HomeVerb::set_level, "climate", value(21, degrees), "climate__HassClimateSetTemperature",
       R"({"name":"Thing","temperature":21})"},
      {HomeVerb::set_position, "cover", value(30.5), "intent__HassSetPosition", R"({"name":"Thing","position":30.5})"},
      {HomeVerb::set_temperature, "climate", value(21.5, degrees), "climate__HassClimateSetTemperature",
       R"({"name":"Thing","temperature":21.5})"},
      {HomeVerb::set_temperature, "climate", value(21.0), "climate__HassClimateSetTemperature",
       R"({"name":"Thing","temperature":21})"},
      {HomeVerb::play, "media_player", {}, "media_player__HassMediaUnpause", R"({"name":"Thing"})"},
      {HomeVerb::pause, "media_player", {}, "media_player__HassMediaPause", R"({"name":"Thing"})"},
  };
  for (const auto& c : cases) {
    const HomeOutcome outcome = home_tool_call(c.verb, device("Thing", c.domain), c.value, std::nullopt);
    // The outcome holds one of several alternatives, and this pointer is null when it is a
    // question or a level step instead of a call.
    const auto* call = std::get_if<HomeOutcome::CallTool>(&outcome.step);
    // A failure here ends the whole test, so later rows are not run; going on would read through a
    // null pointer.
    ASSERT_NE(call, nullptr) << verb_wire_name(c.verb) << " " << c.domain;
    EXPECT_EQ(call->tool, c.tool) << verb_wire_name(c.verb) << " " << c.domain;
    // Comparing text is stricter than comparing Json values, which treat 21 and 21.0 as equal.
    // This way a whole temperature sent with a decimal point is caught.
    EXPECT_EQ(call->arguments.dump(), c.arguments) << verb_wire_name(c.verb) << " " << c.domain;
  }
}

TEST(HomeNumbers, QuestionsRefusalsAndSteps) {
  struct Case {
    HomeVerb verb;
    const char* name;
    const char* domain;
    HomeValue value;
    const char* said;
  };
  // A value of the wrong unit is treated like a missing one: 20 degrees for a light and 50% for a
  // thermostat both lead to a question. The switch has no level to set, so it gets a refusal even
  // though a usable 50 is given. Only the temperature question names no range.
  const Case cases[] = {
      {HomeVerb::set_level, "Desk Lamp", "light", value(20, degrees),
       "What brightness, from 0 to 100%, should I set Desk Lamp to?"},
      {HomeVerb::set_level, "Attic Fan", "fan", {}, "What speed, from 0 to 100%, should I set Attic Fan to?"},
      {HomeVerb::set_level, "Garage Door", "cover", {},
       "What position, from 0 to 100% open, should I set Garage Door to?"},
      {HomeVerb::set_level, "Bedroom", "humidifier", {}, "What humidity, from 0 to 100%, should I set Bedroom to?"},
      {HomeVerb::set_level, "Den TV", "media_player", value(3, degrees),
       "What volume, from 0 to 100%, should I set Den TV to?"},
      {HomeVerb::set_position, "Blind", "cover", {}, "What position, from 0 to 100% open, should I set Blind to?"},
      {HomeVerb::set_temperature, "Hall", "climate", value(50, plain, true), "What temperature should I set Hall to?"},
      {HomeVerb::set_level, "Hall", "climate", {}, "What temperature should I set Hall to?"},
      {HomeVerb::set_level, "Porch Plug", "switch", value(50), "I can't set Porch Plug through Home Assistant."},
      {HomeVerb::read, "Porch Plug", "switch", {}, "I can't check Porch Plug through Home Assistant."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(home_tool_call(c.verb, device(c.name, c.domain), c.value, std::nullopt),
              HomeOutcome{HomeOutcome::Say{c.said}})
        << c.said;

  const HomeDevice list = device("Shopping List", "todo");
  // Space and line breaks around the item are trimmed before it is sent, so the list receives "oat
  // milk".
  const HomeOutcome added = home_tool_call(HomeVerb::add_to_list, list, {}, "  oat milk \n");
  // Stops the test early, since std::get throws when the outcome holds another alternative.
  ASSERT_TRUE(std::holds_alternative<HomeOutcome::CallTool>(added.step));
  EXPECT_EQ(std::get<HomeOutcome::CallTool>(added.step).tool, "todo__HassListAddItem");
  EXPECT_EQ(std::get<HomeOutcome::CallTool>(added.step).arguments.dump(),
            R"({"item":"oat milk","name":"Shopping List"})");
  // An item of blanks only is treated like no item at all, and both lead to the question instead
  // of an empty list entry.
  for (std::optional<std::string_view> item : {std::optional<std::string_view>(" \t"), std::optional<std::string_view>()})
    EXPECT_EQ(home_tool_call(HomeVerb::add_to_list, list, {}, item),
              HomeOutcome{HomeOutcome::Say{"What should I add to Shopping List?"}});

  // A relative change gives no tool call here. The outcome carries the device's name and domain,
  // the amount and the direction, where true means up.
  EXPECT_EQ(home_tool_call(HomeVerb::step_up, device("Den TV", "media_player"), value(10), std::nullopt),
            (HomeOutcome{HomeOutcome::StepLevel{"Den TV", "media_player", value(10), true}}));
  // Unlike set_level, a step without an amount asks nothing: the empty value is passed on in the
  // step as it is.
  EXPECT_EQ(home_tool_call(HomeVerb::step_down, device("Hall", "climate"), {}, std::nullopt),
            (HomeOutcome{HomeOutcome::StepLevel{"Hall", "climate", {}, false}}));
}

}  // namespace home_numbers_test
}  // namespace tovrin::home
