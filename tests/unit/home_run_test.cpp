// The Home Assistant run's pure parts: the brightness rewrite, the live
// context parser, the state lines by domain, level steps, the range checks,
// how a call is named on its card and in the reply, and the read-back test.
#include <gtest/gtest.h>

#include "home/run.h"

namespace tovrin::home {
namespace home_run_test {

using nlohmann::json;

// The name comes last here so that it can be left out, but first in LiveReading. All the moves
// must keep that field order, since name and state are both strings and a swap would still
// compile.
LiveReading reading(std::string state, std::map<std::string, std::string> attributes, std::string name = "Dev") {
  return LiveReading{std::move(name), std::move(state), std::move(attributes)};
}

TEST(HomeLive, BrightnessRewrite) {
  // Values from 0 to 255 become whole percentages: 128 / 255 is 50.2, so 50%, and 1 / 255 is 0.4,
  // so 0%. Leading zeros are accepted however many there are. Text stays as it was when a quote is
  // unclosed, the number is above 255 or too long for an integer, the value is a word, or no space
  // follows the colon.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"brightness: 255", "brightness: 100%"},
      {"brightness: '128'", "brightness: 50%"},
      {"brightness: 1\nbrightness: 0", "brightness: 0%\nbrightness: 0%"},
      {"brightness: '128", "brightness: '128"},
      {"brightness: 300", "brightness: 300"},
      {"brightness: None", "brightness: None"},
      {"brightness:255", "brightness:255"},
      {"a brightness: 64 b, brightness: '255' c", "a brightness: 25% b, brightness: 100% c"},
      {"brightness: 0255", "brightness: 100%"},
      {"brightness: 00000000000000000000255", "brightness: 100%"},
      {"brightness: 99999999999999999999", "brightness: 99999999999999999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_brightness(c.in), c.out) << c.in;
}

TEST(HomeLive, ParserReadsOneBlock) {
  // The block is deliberately untidy: a carriage return, quoted and badly quoted values, a
  // repeated key and an indented line after the attributes have ended. The last brightness wins,
  // so 60% and not 50%, and "stray" must not become an attribute.
  const std::string text =
      "Live Context: devices\n"
      "- names: Lamp, Desk Lamp\r\n"
      "  domain: light\n"
      "  state: 'on'\n"
      "  attributes:\n"
      "    brightness: 50%\n"
      "    color: \"\"red\"'\n"
      "    brightness: 60%\n"
      "  areas: Office\n"
      "    stray: after the list\n"
      "- names: Hall Light\n"
      "  state: off\n"
      "  attributes:\n"
      "    brightness: 10%\n";
  // Found by its second name, ignoring case and outer spaces, yet the reading carries the first
  // name in the list, "Lamp".
  auto lamp = parse_live_context(text, " desk LAMP ");
  // ASSERT and not EXPECT, because the next line dereferences the optional and must not run when
  // it is empty.
  ASSERT_TRUE(lamp);
  EXPECT_EQ(*lamp, reading("on", {{"brightness", "60%"}, {"color", "red"}}, "Lamp"));
  // The second block has no domain line and must not take over anything from the first: its
  // brightness is 10%, with no colour.
  auto hall = parse_live_context(text, "hall light");
  ASSERT_TRUE(hall);
  EXPECT_EQ(*hall, reading("off", {{"brightness", "10%"}}, "Hall Light"));
  EXPECT_FALSE(parse_live_context(text, "Porch"));
  // Through a JSON object's "result" string.
  auto wrapped = parse_live_context(json{{"success", true}, {"result", text}}.dump(), "Lamp");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->state, "on");

  // Spaces and quotes are peeled off in turn until neither is left, so a double-quoted x inside
  // single quotes comes out bare.
  EXPECT_EQ(clean_live_value("  '\"x'\"  "), "x");
  EXPECT_EQ(clean_live_value(" '' "), "");
  // "None", "null" and blank values count as absent, just like a key that isn't there. Numbers may
  // carry spaces and several percent signs, so " 40 %% " reads as 40, while "x" is present as text
  // but gives no number.
  const LiveReading r = reading("on", {{"a", "None"}, {"b", "null"}, {"c", " "}, {"d", " 40 %% "}, {"e", "x"}});
  for (const char* key : {"a", "b", "c", "missing"}) EXPECT_FALSE(live_attribute(r, key)) << key;
  EXPECT_EQ(live_number(r, "d"), 40);
  EXPECT_FALSE(live_number(r, "a"));
  EXPECT_FALSE(live_number(r, "e"));

  // The same text read as a device list, in block order and with every name kept. A block without
  // a domain still counts and gets an empty one.
  const auto devices = live_context_devices(text);
  // Stops the test before the indexing below if a block was lost.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], (HomeDevice{{"Lamp", "Desk Lamp"}, "light", {"Office"}}));
  EXPECT_EQ(devices[1], (HomeDevice{{"Hall Light"}, "", {}}));
}

TEST(HomeLive, StateLinesByDomain) {
  // Each row gives a domain its own wording. A plural name takes "are", as in "Kitchen Lights are
  // on". Underscores in a state become spaces, so "heat_cool" reads "heat cool", but a sensor's
  // value is shown as it stands, so "very_good" keeps its underscore. Details that are absent or
  // "None" drop out of the sentence instead of being shown empty.
  struct Case {
    std::string name, domain;
    LiveReading r;
    std::string line;
  } cases[] = {
      {"Hall Thermostat", "climate", reading("heat_cool", {{"temperature", "21"}, {"current_temperature", "19.5"}}),
       "Right now, Hall Thermostat is heat cool, set to 21°, and it is 19.5° there now, as Home Assistant reports it."},
      {"Home", "weather", reading("partlycloudy", {{"temperature", "12"}, {"temperature_unit", "°C"}}),
       "Right now, Home says partlycloudy, 12°C, as Home Assistant reports it."},
      {"Home", "weather", reading("rainy", {}), "Right now, Home says rainy, as Home Assistant reports it."},
      {"Humidifier", "humidifier", reading("on", {{"humidity", "45"}}),
       "Right now, Humidifier is on, set to 45% humidity, as Home Assistant reports it."},
      {"Speaker", "media_player", reading("playing", {{"media_title", "Blue"}}),
       "Right now, Speaker is playing Blue, as Home Assistant reports it."},
      {"Speaker", "media_player", reading("playing", {}), "Right now, Speaker is playing, as Home Assistant reports it."},
      {"Kitchen Lights", "light", reading("on", {{"brightness", "50%"}}),
       "Right now, Kitchen Lights are on, at 50% brightness, as Home Assistant reports it."},
      {"Desk Lamp", "light", reading("on", {{"brightness", "None"}}),
       "Right now, Desk Lamp is on, as Home Assistant reports it."},
      {"Blind", "cover", reading("open", {{"current_position", "30"}}),
       "Right now, Blind is open, at 30%, as Home Assistant reports it."},
      {"Glass", "sensor", reading("21.5", {{"unit_of_measurement", "°C"}}),
       "Right now, Glass is 21.5 °C, as Home Assistant reports it."},
      {"Air", "sensor", reading("very_good", {}), "Right now, Air is very_good, as Home Assistant reports it."},
      {"Fan", "fan", reading("on", {{"percentage", "33"}}), "Right now, Fan is on, at 33% speed, as Home Assistant reports it."},
      {"Door", "lock", reading("un_locked", {}), "Right now, Door is un locked, as Home Assistant reports it."},
      {"Door", "lock", reading(" unavailable ", {}),
       "Home Assistant reports Door as unavailable, so I can't say what it is doing right now."},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_line(c.name, c.domain, c.r), c.line) << c.line;
  // No reading at all is worded differently from an "unavailable" state: here the read itself
  // failed, so no state is claimed.
  EXPECT_EQ(reading_line("Porch", "light", std::nullopt),
            "I couldn't read Porch from Home Assistant just now, so I can't say what it is doing.");
}

TEST(HomeLive, LevelSteps) {
  // A default value means the user gave no amount, so the step comes from the domain: a light that
  // is off goes from 0 to 20, and a thermostat from 20.5 to 21.5.
  const HomeValue none{};
  const HomeValue five{5, true, ValueKind::plain};
  const std::string cannot =
      "I didn't change anything: I couldn't read the current setting of {}. Say a number, like \"set it to 50%\".";
  // Fills the device name in for the two characters "{}". The placeholder has to stay in the text
  // above, because replace throws when find returns npos.
  auto cannot_for = [&](std::string name) {
    std::string out = cannot;
    out.replace(out.find("{}"), 2, name);
    return out;
  };
  // The amount's sign is ignored and up decides the direction: -3 degrees with up false takes 20
  // to 17, not 23. Percentages are held within 0 to 100 and rounded, so 3 - 5 gives 0 and 50 +
  // 12.5 gives 63. A cover without a position can only open or close fully, so a stated amount of
  // 5 cannot be planned. A missing reading, a missing current value or a domain without a level
  // gives no call either.
  struct Case {
    std::string domain;
    HomeValue value;
    bool up;
    std::optional<LiveReading> r;
    std::optional<HomeOutcome::CallTool> call;  // none: the cannot line
  } cases[] = {
      {"light", none, true, reading("off", {}), HomeOutcome::CallTool{"light__HassLightSet", {{"name", "D"}, {"brightness", 20}}}},
      {"light", five, false, reading("on", {{"brightness", "3%"}}),
       HomeOutcome::CallTool{"light__HassLightSet", {{"name", "D"}, {"brightness", 0}}}},
      {"light", none, true, reading("on", {}), std::nullopt},
      {"media_player", none, true, reading("on", {{"volume_level", "0.95"}}),
       HomeOutcome::CallTool{"media_player__HassSetVolume", {{"name", "D"}, {"volume_level", 100}}}},
      {"climate", none, true, reading("heat", {{"temperature", "20.5"}}),
       HomeOutcome::CallTool{"climate__HassClimateSetTemperature", {{"name", "D"}, {"temperature", 21.5}}}},
      {"climate", HomeValue{-3, false, ValueKind::degrees}, false, reading("heat", {{"temperature", "20"}}),
       HomeOutcome::CallTool{"climate__HassClimateSetTemperature", {{"name", "D"}, {"temperature", 17}}}},
      {"fan", HomeValue{12.5, false, ValueKind::plain}, true, reading("on", {{"percentage", "50"}}),
       HomeOutcome::CallTool{"fan__HassFanSetSpeed", {{"name", "D"}, {"percentage", 63}}}},
      {"cover", none, true, reading("closed", {{"device_class", "garage"}}),
       HomeOutcome::CallTool{"intent__HassTurnOn", {{"name", "D"}}}},
      {"cover", none, false, reading("opening", {}), HomeOutcome::CallTool{"intent__HassTurnOff", {{"name", "D"}}}},
      {"cover", five, true, reading("open", {}), std::nullopt},
      {"cover", none, true, reading("open", {{"current_position", "90"}}),
       HomeOutcome::CallTool{"intent__HassSetPosition", {{"name", "D"}, {"position", 100}}}},
      {"humidifier", none, false, reading("on", {{"humidity", "None"}}), std::nullopt},
      {"weather", none, true, reading("sunny", {{"temperature", "20"}}), std::nullopt},
      {"sensor", none, true, reading("20", {{"unit_of_measurement", "°C"}}), std::nullopt},
      {"light", none, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Planning works on a reading passed in, so the whole table runs without Home Assistant.
    auto planned = plan_step_from(c.r, HomeOutcome::StepLevel{"D", c.domain, c.value, c.up});
    if (c.call) {
      // The get<std::string> in the message is evaluated only when the assertion fails, when the
      // plan holds the refusal text; on success it would throw.
      ASSERT_TRUE(std::holds_alternative<HomeOutcome::CallTool>(planned)) << c.domain << " " << std::get<std::string>(planned);
      EXPECT_EQ(std::get<HomeOutcome::CallTool>(planned), *c.call) << c.domain;
      // JSON equality treats 20 and 20.0 as the same number. Comparing the dumped text as well
      // makes sure a whole level is sent as "20" and not "20.0".
      EXPECT_EQ(std::get<HomeOutcome::CallTool>(planned).arguments.dump(), c.call->arguments.dump()) << c.domain;
    } else {
      // Checked first because get throws on the wrong alternative, which would end the test
      // without showing which domain failed.
      ASSERT_TRUE(std::holds_alternative<std::string>(planned)) << c.domain;
      EXPECT_EQ(std::get<std::string>(planned), cannot_for("D"));
    }
  }
}

TEST(HomeWording, RangeChecks) {
  struct Case {
    std::string tool;
    json arguments;
    // Empty when the call may go ahead; otherwise the full sentence that tells the user nothing
    // was changed.
    std::optional<std::string> refusal;
  } cases[] = {
      {"light__HassLightSet", {{"brightness", 150}},
       "I didn't change anything: 150% isn't a brightness a light can take. What level would you like, from 0 to 100%?"},
      {"light__HassLightSet", {{"brightness", 50}, {"temperature", 500}},
       "I didn't change anything: 500 K isn't a colour temperature a light can take. What would you like instead?"},
      {"light__HassLightSet", {{"temperature", 500}}, std::nullopt},
      {"light__HassLightSet", {{"brightness", "80%"}}, std::nullopt},
      {"light__HassLightSet", {{"brightness", "lots"}}, std::nullopt},
      {"climate__HassClimateSetTemperature", {{"temperature", 95}}, std::nullopt},
      {"climate__HassClimateSetTemperature", {{"temperature", 95.5}},
       "I didn't change anything: 95.5° isn't a temperature I can set a thermostat to. What would you like it set to?"},
      {"climate__HassClimateSetTemperature", {{"temperature", 4}},
       "I didn't change anything: 4° isn't a temperature I can set a thermostat to. What would you like it set to?"},
      {"media_player__HassSetVolume", {{"volume_level", -1}},
       "I didn't change anything: -1% isn't a volume. What would you like, from 0 to 100%?"},
      {"intent__HassSetPosition", {{"position", "101 %"}},
       "I didn't change anything: 101% isn't a position it can open to. What would you like, from 0 to 100%?"},
      {"fan__HassFanSetSpeed", {{"percentage", 100}}, std::nullopt},
      {"humidifier__HassHumidifierSetpoint", {{"humidity", 100.25}},
       "I didn't change anything: 100.25% isn't a humidity it can be set to. What would you like, from 0 to 100%?"},
      {"intent__HassTurnOn", {{"brightness", 900}}, std::nullopt},
  };
  // The refusal repeats the number in its short form, so 150 appears as "150%" and 100.25 keeps
  // its decimals.
  for (const auto& c : cases) EXPECT_EQ(check_call_ranges(c.tool, c.arguments), c.refusal) << c.arguments.dump();
  // NaN is false in every ordered comparison, so a test for "below 0 or above 100" would let it
  // pass. It has to count as out of range, and the template "{}" shows the bare number after the
  // fixed opening.
  EXPECT_EQ(check_arg_range({{"v", std::nan("")}}, "v", 0, 100, "{}"), "I didn't change anything: nan");
}

TEST(HomeWording, TargetsAndActionTexts) {
  // Maps each name of a device to its domain. "Garage" is a second name of the cover, so a call
  // that uses it is still worded as opening.
  const DeviceDomains known = device_domains({HomeDevice{{"Front Door"}, "lock", {}},
                                              HomeDevice{{"Garage Door", "Garage"}, "cover", {}},
                                              HomeDevice{{"Desk Lamp"}, "light", {}}});
  // A name outranks the domain, and the domain may be a string or an array. A name shaped like an
  // entity id is made readable: "light.desk__lamp_2" becomes "Desk Lamp 2 (light)", with the
  // double underscore as one space. "Light.Desk" has capitals, so it is taken as an ordinary name.
  // A domain of the wrong type, such as 7, is ignored.
  struct Target {
    json arguments;
    std::string phrase;
  } targets[] = {
      {{{"domain", json::array({"light"})}}, "every light"},
      {{{"domain", "light"}, {"area", "Kitchen"}}, "every light in Kitchen"},
      {json::object(), "a device it does not name"},
      {{{"area", "Kitchen"}}, "everything in Kitchen"},
      {{{"name", "Desk Lamp"}, {"area", "Office"}}, "Desk Lamp in Office"},
      {{{"name", "light.desk__lamp_2"}}, "Desk Lamp 2 (light)"},
      {{{"name", "media_player.kitchen"}, {"domain", 7}}, "Kitchen (media player)"},
      {{{"name", "Light.Desk"}}, "Light.Desk"},
      {{{"domain", json::array({"media_player"})}}, "every media player"},
  };
  for (const auto& t : targets) EXPECT_EQ(target_phrase(known, t.arguments), t.phrase) << t.arguments.dump();

  // The same tool reads differently by domain: HassTurnOn locks a lock, opens a cover and runs a
  // scene. The domain comes from the known devices, regardless of case, or from the call's own
  // arguments, and the name is shown as the call spelled it.
  struct Action {
    std::string tool;
    json arguments;
    // Empty when no sentence fits: an intent without wording, or a volume call without its level.
    // A light call without settings still gets the general "change".
    std::optional<std::string> text;
  } actions[] = {
      {"intent__HassTurnOn", {{"name", "Front Door"}}, "Home Assistant: lock Front Door now"},
      {"intent__HassTurnOff", {{"name", "front door"}}, "Home Assistant: unlock front door now"},
      {"intent__HassTurnOn", {{"name", "Garage"}}, "Home Assistant: open Garage now"},
      {"intent__HassTurnOff", {{"domain", json::array({"light"})}}, "Home Assistant: turn off every light now"},
      {"intent__HassTurnOn", {{"name", "Movie"}, {"domain", "scene"}}, "Home Assistant: run Movie now"},
      {"light__HassLightSet", {{"name", "Desk Lamp"}, {"brightness", 40}, {"color", "red"}},
       "Home Assistant: set Desk Lamp: brightness 40%, colour red now"},
      {"light__HassLightSet", {{"name", "Desk Lamp"}}, "Home Assistant: change Desk Lamp now"},
      {"media_player__HassSetVolume", {{"name", "Speaker"}, {"volume_level", 40}},
       "Home Assistant: set the volume on Speaker to 40% now"},
      {"media_player__HassSetVolume", {{"name", "Speaker"}}, std::nullopt},
      {"climate__HassClimateSetTemperature", {{"name", "Hall"}, {"temperature", 21.5}},
       "Home Assistant: set Hall to 21.5° now"},
      {"todo__HassListAddItem", {{"name", "Shopping List"}, {"item", " milk "}},
       "Home Assistant: add \"milk\" to Shopping List now"},
      {"media_player__HassMediaSearchAndPlay", {{"name", "Speaker"}, {"search_query", "jazz"}},
       "Home Assistant: find and play \"jazz\" on Speaker now"},
      {"homeassistant__GetLiveContext", json::object(),
       "Home Assistant: read the current state of your devices (nothing changes) now"},
      {"vacuum__HassVacuumReturnToBase", {{"name", "Robot"}}, "Home Assistant: send Robot back to its dock now"},
      {"intent__HassNevermind", {{"name", "x"}}, std::nullopt},
  };
  for (const auto& a : actions) EXPECT_EQ(action_text(known, a.tool, a.arguments), a.text) << a.tool;

  // A done call no sentence words: the phrase, or the target without one.
  EXPECT_EQ(taken_line(known, "intent__HassTurnOn", {{"name", "Front Door"}}),
            "Home Assistant took the request to lock Front Door.");
  // HassNevermind has no action text, so the line falls back to naming the target.
  EXPECT_EQ(taken_line(known, "intent__HassNevermind", {{"name", "Desk Lamp"}}),
            "Home Assistant took the request for Desk Lamp.");
}

// Records a call that went through, with its result dumped to text because outcome_sentences reads
// the raw reply. The final true marks the call itself as successful; the failed list is empty
// unless given.
CallRecord done(std::string tool, json arguments, json success, json failed = json::array()) {
  json result = {{"response_type", "action_done"}, {"data", {{"success", success}, {"failed", failed}}}};
  return CallRecord{std::move(tool), std::move(arguments), result.dump(), true};
}

// A braced list of pairs that each start with a string becomes a JSON object, not an array. The
// part of the id before the dot is the domain, which picks the wording: "lock.front" gives
// "Locked".
json entity(std::string name, std::string id) { return {{"name", name}, {"type", "entity"}, {"id", id}}; }

TEST(HomeWording, OutcomeSentencesAndGrouping) {
  // Calls that only turn things on or off merge into one sentence, even with a lock and a cover
  // between them, and the sentence stands where the first of them was. Calls that set a value stay
  // separate, though one call that reached three devices names them together.
  struct Case {
    std::string label;
    std::vector<CallRecord> calls;
    // Calls that failed, replies that aren't JSON and empty success lists add nothing here. A
    // repeated name appears once, so two "Fan" entries give "Turned off Fan." Where the value is
    // missing or unusable the sentence is shortened: 3000 gives "Set L to 3000 K." but 300 gives
    // only "Set M."
    std::vector<std::string> sentences;
  } cases[] = {
      {"two lights off collapse",
       {done("intent__HassTurnOff", {{"name", "Desk Lamp"}}, {entity("Desk Lamp", "light.desk")}),
        done("intent__HassTurnOff", {{"name", "Hall Light"}}, {entity("Hall Light", "light.hall")})},
       {"Off now: Desk Lamp and Hall Light."}},
      {"two brightness calls stay apart",
       {done("light__HassLightSet", {{"name", "A"}, {"brightness", 20}}, {entity("A", "light.a")}),
        done("light__HassLightSet", {{"name", "B"}, {"brightness", 20}}, {entity("B", "light.b")})},
       {"Set A to 20% brightness.", "Set B to 20% brightness."}},
      {"one call with three names in its group",
       {done("light__HassLightSet", {{"brightness", 5}}, {entity("A", "light.a"), entity("B", "light.b"), entity("C", "light.c")})},
       {"Set A, B and C to 5% brightness."}},
      {"an area entry, a lock and a cover",
       {done("intent__HassTurnOn", {{"area", "Kitchen"}}, {{{"name", "Kitchen"}, {"type", "area"}, {"id", ""}}}),
        done("intent__HassTurnOn", {{"name", "Front Door"}}, {entity("Front Door", "lock.front")}),
        done("intent__HassTurnOn", {{"name", "Garage Door"}}, {entity("Garage Door", "cover.garage")}),
        done("intent__HassTurnOn", {{"name", "Desk Lamp"}}, {entity("Desk Lamp", "light.desk")})},
       {"On now: everything asked for in Kitchen and Desk Lamp.", "Locked Front Door.", "Opened Garage Door."}},
      {"a list call without an item, a repeat name, a failed call and an error",
       {done("todo__HassListAddItem", {{"name", "Shopping List"}}, {entity("Shopping List", "todo.shopping")}),
        done("intent__HassTurnOff", {}, {entity("Fan", "fan.x"), entity("Fan", "fan.x")}),
        CallRecord{"intent__HassTurnOff", {}, "boom", false},
        CallRecord{"intent__HassTurnOff", {}, "not json", true},
        done("intent__HassTurnOff", {}, json::array())},
       {"Added it to Shopping List.", "Turned off Fan."}},
      {"a nameless entry, a temperature set and a missing argument",
       {done("climate__HassClimateSetTemperature", {{"name", "Hall"}, {"temperature", 21}}, {entity("Hall", "climate.hall")}),
        done("media_player__HassSetVolume", {{"name", "S"}}, {json{{"type", "entity"}}}),
        done("light__HassLightSet", {{"temperature", 3000}}, {entity("L", "light.l")}),
        done("light__HassLightSet", {{"temperature", 300}}, {entity("M", "light.m")})},
       {"Set Hall to 21°.", "Set a device.", "Set L to 3000 K.", "Set M."}},
      {"a read-back report",
       {CallRecord{"media_player__HassSetVolume", {{"name", "Kitchen Speaker"}, {"volume_level", 40}},
                   json{{"response_type", "action_done"},
                        {"data", {{"success", {entity("Kitchen Speaker", "")}}, {"failed", json::array()}}},
                        {"tovrin", "read back"}}
                       .dump(),
                   true}},
       {"Set Kitchen Speaker to 40% volume."}},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_sentences(c.calls), c.sentences) << c.label;
}

// Reading a device back gives three answers, not two: cannot_tell means the call holds nothing to
// compare, which must not be reported as a failure.
TEST(HomeRunPieces, ReadBackVerdictsAndNoteNumbers) {
  struct Case {
    std::string tool;
    json arguments;
    LiveReading r;
    // Volume is asked for in percent but read as a fraction, so 40 matches "0.4". Small
    // differences are accepted: 50 against 50.5 counts as reached. If the reading lacks the value
    // the verdict is missed, but if the call lacks it, or it is blank, the verdict is cannot_tell.
    // Modes are compared without case or outer spaces. A search counts only while the device is
    // playing and the title contains the query, so the same title on a paused speaker is missed.
    ReadBack verdict;
  } cases[] = {
      {"media_player__HassSetVolume", {{"volume_level", 40}}, reading("on", {{"volume_level", "0.4"}}), ReadBack::reached},
      {"media_player__HassSetVolume", {{"volume_level", "40%"}}, reading("on", {{"volume_level", "0.3"}}), ReadBack::missed},
      {"media_player__HassSetVolume", {{"volume_level", 40}}, reading("on", {}), ReadBack::missed},
      {"media_player__HassSetVolume", json::object(), reading("on", {}), ReadBack::cannot_tell},
      {"intent__HassSetPosition", {{"position", 50}}, reading("open", {{"current_position", "50.5"}}), ReadBack::reached},
      {"humidifier__HassHumidifierMode", {{"mode", " Eco "}}, reading("on", {{"mode", "ECO"}}), ReadBack::reached},
      {"humidifier__HassHumidifierMode", {{"mode", " "}}, reading("on", {{"mode", "ECO"}}), ReadBack::cannot_tell},
      {"media_player__HassMediaSearchAndPlay", {{"search_query", "blue"}},
       reading("playing", {{"media_title", "Kind of Blue"}}), ReadBack::reached},
      {"media_player__HassMediaSearchAndPlay", {{"search_query", "blue"}},
       reading("paused", {{"media_title", "Kind of Blue"}}), ReadBack::missed},
      {"intent__HassTurnOn", {{"name", "x"}}, reading("on", {}), ReadBack::cannot_tell},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_reading(c.tool, c.arguments, c.r), c.verdict) << c.arguments.dump();
  // Rounds to one decimal and drops a trailing zero: 20.97 becomes 21.0 and is shown as "21",
  // while 20.5 keeps its decimal.
  EXPECT_EQ(note_number(20.97), "21");
  EXPECT_EQ(note_number(20.5), "20.5");
  EXPECT_EQ(note_number(20.7), "20.7");
  EXPECT_EQ(note_number(-0.5), "-0.5");
  // Pins the length of the fixed text, so an edit that makes it longer or shorter fails here.
  EXPECT_EQ(UNCONFIRMED_RESULT.size(), 116u);
  // By default only the part up to the first double underscore is removed; with true, everything
  // up to the last one. A name without a prefix comes back whole.
  EXPECT_EQ(intent_name("a__b__HassTurnOn"), "b__HassTurnOn");
  EXPECT_EQ(intent_name("a__b__HassTurnOn", true), "HassTurnOn");
  EXPECT_EQ(intent_name("GetDateTime"), "GetDateTime");
  // Unlike note_number, this keeps the JSON form of the number, so 21.0 and 21 give different
  // text. A blank string counts as no argument.
  EXPECT_EQ(arg_text({{"n", 21.0}}, "n"), "21.0");
  EXPECT_EQ(arg_text({{"n", 21}}, "n"), "21");
  EXPECT_EQ(arg_text({{"n", "  "}}, "n"), std::nullopt);
  EXPECT_EQ(arg_number({{"n", " 40%% "}}, "n"), 40);
  // A value that isn't text can't be quoted, so the sentence falls back to "it", as in "Added it
  // to Shopping List."
  EXPECT_EQ(quoted_arg({{"n", true}}, "n"), "it");
}

}  // namespace home_run_test
}  // namespace tovrin::home
