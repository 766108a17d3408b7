// The home request decision over small device lists: the refusals, the
// answers to pending questions, the actions with their own parts of the
// message, the state questions; the question texts and their reading back.
#include <gtest/gtest.h>

#include <ostream>

#include "home/decision.h"
#include "platform/shell_test_hooks.h"

namespace tovrin::home {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in tovrin::home and
// not in the test namespace below. Without it a failed comparison would print the outcome as raw
// bytes.
void PrintTo(const HomeOutcome& o, std::ostream* os) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        // if constexpr drops the branches that do not fit the type. With a plain if, each
        // alternative would have to have the fields of all the others, and this would not compile.
        if constexpr (std::is_same_v<T, HomeOutcome::CallTool>) *os << "Call " << s.tool << " " << s.arguments.dump();
        if constexpr (std::is_same_v<T, HomeOutcome::StepLevel>) *os << "Step " << s.name << (s.up ? " up" : " down");
        if constexpr (std::is_same_v<T, HomeOutcome::Say>) *os << "Say '" << s.text << "'";
        if constexpr (std::is_same_v<T, HomeOutcome::ReadState>) {
          *os << "Read";
          // Prints for example "Read Hall/light", with one name/domain pair for each device.
          for (const auto& [name, domain] : s.devices) *os << " " << name << "/" << domain;
        }
      },
      o.step);
}

namespace home_decision_test {

using Outcomes = std::vector<HomeOutcome>;
using Devices = std::vector<HomeDevice>;
using K = HomeSortKind;
using E = HomeEnd;
using V = HomeVerb;

// Devices in these tests differ only in name and domain; the third field stays empty.
HomeDevice dev(std::string name, std::string domain) { return HomeDevice{{std::move(name)}, std::move(domain), {}}; }

// An expected call is compared as a whole: the tool, the argument keys and their values all have
// to match.
HomeOutcome call(std::string_view tool, nlohmann::json arguments) {
  return HomeOutcome{HomeOutcome::CallTool{std::string(tool), std::move(arguments)}};
}
// The argument is the device's own name, such as "Hall", whatever words the message used for it.
HomeOutcome on(std::string name) { return call(TOOL_TURN_ON, {{"name", std::move(name)}}); }
HomeOutcome off(std::string name) { return call(TOOL_TURN_OFF, {{"name", std::move(name)}}); }
// The level is a whole percentage, so "half" is expected as 50.
HomeOutcome brightness(std::string name, int level) {
  return call(TOOL_LIGHT_SET, {{"name", std::move(name)}, {"brightness", level}});
}
HomeOutcome say(std::string text) { return HomeOutcome{HomeOutcome::Say{std::move(text)}}; }
// The domain goes along with each name, so a read that finds the right name under the wrong domain
// also fails.
HomeOutcome read(std::vector<std::pair<std::string, std::string>> devices) {
  return HomeOutcome{HomeOutcome::ReadState{std::move(devices)}};
}

// The two fields between the actions and elsewhere are fixed at false and true, so no case here
// varies them. Only the kind, the actions and the last two flags change.
HomeSortAnswer sorted(K kind, std::vector<HomeAction> actions, bool elsewhere = false, bool later = false) {
  return HomeSortAnswer{kind, std::move(actions), false, true, elsewhere, later};
}
// Takes the end before the value, unlike HomeAction itself, so that the many actions without a
// value can leave it out.
HomeAction act(V verb, std::string target, E end, std::string value = "") {
  return HomeAction{verb, std::move(target), std::move(value), end};
}

// The order matters: contexts refer to devices by index, so {1} means Hall, and questions name the
// lights in this order.
const Devices three_lights = {dev("Desk", "light"), dev("Hall", "light"), dev("Porch", "light")};

// A context in which the home has just asked which of the three lights was meant. The verb and
// value belong to the earlier request; the answer supplies only the device, and the two are joined
// into the action. A default value stands for a request without a number.
HomeContext asked_which(V verb, HomeValue value = {}) {
  HomeContext context;
  context.which = WhichQuestion{{"Desk", "Hall", "Porch"}, verb, value};
  return context;
}

// One row of a table. The sort answer is given by hand, so the tests cover only the decision made
// from it. An empty expected list means that the decision takes no step and leaves the message to
// others.
struct Case {
  const char* what;
  Devices devices;
  HomeSortAnswer sort;
  const char* message;
  HomeContext context;
  Outcomes expected;
};

// EXPECT and not ASSERT, so one failing row does not hide the rows after it; the row's own
// description is printed with the failure.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(decide_home_request(c.devices, c.sort, c.message, c.context), c.expected) << c.what;
}

TEST(HomeDecision, ElsewhereAndLater) {
  // With a single light, "the kitchen light" has one match, so the rows using it cannot end in a
  // which question.
  const Devices kitchen = {dev("Kitchen Light", "light")};
  // What is said depends on what the actions would do in this home. If they would work, the reply
  // offers to do it here; if nothing fits, it says what can be reached; if they only lead to a
  // question, that question is asked unchanged. The second row sets both flags and gets the text
  // about the home, so elsewhere goes before later. A state question is read at once although
  // later is set.
  run_cases({
      {"elsewhere, a device named",
       kitchen,
       sorted(K::device_request, {act(V::turn_off, "the kitchen light", E::off)}, true),
       "Turn off the kitchen light at my brother's place",
       {},
       {say("I can only change things in this home. Do it here, on Kitchen Light?")}},
      {"elsewhere, every light of the home",
       three_lights,
       sorted(K::device_request, {act(V::turn_off, "all the lights", E::off)}, true, true),
       "turn off all the lights at the cottage",
       {},
       {say("I can only change things in this home. Do it here, on every light?")}},
      {"elsewhere, nothing here fits",
       kitchen,
       sorted(K::device_request, {act(V::turn_on, "the sauna", E::on)}, true),
       "turn on the sauna at the lake house",
       {},
       {say("I didn't change anything: Tovrin reaches only the devices in this home that Home Assistant shares "
            "with it.")}},
      {"elsewhere, but only a question comes of it here",
       three_lights,
       sorted(K::device_request, {act(V::turn_on, "the light", E::on)}, true),
       "turn on the light at the office",
       {},
       {say("Which light should I turn on: Desk, Hall or Porch?")}},
      {"later",
       three_lights,
       sorted(K::device_request, {act(V::turn_on, "the lights", E::on)}, false, true),
       "Turn on the lights in 10 minutes",
       {},
       {say("I can't do that later, only now. Want me to do it now?")}},
      {"a state question is neither",
       kitchen,
       sorted(K::state_question, {act(V::read, "the kitchen light", E::none)}, false, true),
       "is the kitchen light on tonight",
       {},
       {read({{"Kitchen Light", "light"}})}},
  });
}

TEST(HomeDecision, AnswersToAPendingWhichQuestion) {
  // These two sort answers carry no actions, so any step in the rows that use them comes from the
  // pending question and the words of the message.
  const HomeSortAnswer unclear = sorted(K::cannot_tell, {});
  const HomeSortAnswer other = sorted(K::not_device_request, {});
  // The answer picks options and the pending question gives the verb and value: "desk" after a
  // pending 40 becomes a brightness of 40. "both" takes all three lights although it suggests two,
  // "porc" still finds Porch, and "the fourth" of three gives no step. A device request counts as
  // an answer only if its verb is the pending one: "turn on the hall one" turns on Hall alone,
  // even though the sort answer says "the lights", while "turn off the porch" is handled as a new
  // command.
  run_cases({
      {"the hall one", three_lights, unclear, "the hall one", asked_which(V::turn_on), {on("Hall")}},
      {"a typo in the name", three_lights, unclear, "porc", asked_which(V::turn_on), {on("Porch")}},
      {"both", three_lights, unclear, "both", asked_which(V::turn_on), {on("Desk"), on("Hall"), on("Porch")}},
      {"all of them", three_lights, unclear, "all of them please", asked_which(V::turn_off),
       {off("Desk"), off("Hall"), off("Porch")}},
      {"the second", three_lights, unclear, "the second", asked_which(V::turn_on), {on("Hall")}},
      {"the last one", three_lights, unclear, "the last one", asked_which(V::turn_on), {on("Porch")}},
      {"an ordinal past the options", three_lights, unclear, "the fourth", asked_which(V::turn_on), {}},
      {"no", three_lights, other, "no", asked_which(V::turn_on), {}},
      {"tell me a joke", three_lights, other, "tell me a joke", asked_which(V::turn_on), {}},
      {"the pending value", three_lights, unclear, "desk", asked_which(V::set_level, {40, true, ValueKind::plain}),
       {brightness("Desk", 40)}},
      {"a state question's options are read", three_lights, unclear, "hall", asked_which(V::read),
       {read({{"Hall", "light"}})}},
      {"a new command with another verb leaves the question",
       three_lights,
       sorted(K::device_request, {act(V::turn_off, "the porch", E::off)}),
       "turn off the porch",
       asked_which(V::turn_on),
       {off("Porch")}},
      {"the same verb answers it",
       three_lights,
       sorted(K::device_request, {act(V::turn_on, "the lights", E::on)}),
       "turn on the hall one",
       asked_which(V::turn_on),
       {on("Hall")}},
  });
}

TEST(HomeDecision, DeviceActions) {
  // A device of another domain is present so that a request for the door has to be matched by
  // name, and so that a verb the door lacks can be refused by its name.
  const Devices with_door = {dev("Garage Door", "cover"), dev("Desk", "light")};
  // The verb alone does not settle the tool. A step up with "up to 60" in the message is a
  // brightness of 60, and a step or a level that ends in off is a turn-off. In the row with two
  // levels, 30 and 50 come from each action's own part of the message. All the lights go out in
  // one call by domain, not three by name. "It" and "the other one" go by the indexes in the
  // context: {1} is Hall, and the other one beside {0} is Hall too.
  run_cases({
      {"degrees for a light ask for a brightness",
       {dev("Bedroom Light", "light")},
       sorted(K::device_request, {act(V::set_level, "the bedroom light", E::value, "20 degrees")}),
       "Set the bedroom light to 20 degrees",
       {},
       {say("What brightness, from 0 to 100%, should I set Bedroom Light to?")}},
      {"a cover turned on is opened",
       with_door,
       sorted(K::device_request, {act(V::turn_on, "the garage door", E::on)}),
       "Turn on the garage door",
       {},
       {on("Garage Door")}},
      {"every light of the home in one call",
       three_lights,
       sorted(K::device_request, {act(V::turn_off, "all the lights", E::off)}),
       "turn off all the lights",
       {},
       {call(TOOL_TURN_OFF, {{"domain", {"light"}}})}},
      {"several fit: the question",
       three_lights,
       sorted(K::device_request, {act(V::set_level, "the light", E::value, "40")}),
       "set the light to 40",
       {},
       {say("Which light should I set to 40%: Desk, Hall or Porch?")}},
      {"each action reads its own number",
       three_lights,
       sorted(K::device_request, {act(V::set_level, "the desk light", E::value, "30"),
                                  act(V::set_level, "the hall light", E::value, "fifty")}),
       "set the desk light to 30 and the hall light to 50",
       {},
       {brightness("Desk", 30), brightness("Hall", 50)}},
      {"half, not half past",
       three_lights,
       sorted(K::device_request, {act(V::set_level, "the desk light", E::value, "half")}),
       "set the desk light to half",
       {},
       {brightness("Desk", 50)}},
      {"a step up to a number is a level",
       three_lights,
       sorted(K::device_request, {act(V::step_up, "the desk light", E::up)}),
       "turn the desk light up to 60",
       {},
       {brightness("Desk", 60)}},
      {"a step that ends off is turned off",
       three_lights,
       sorted(K::device_request, {act(V::step_down, "the desk light", E::off)}),
       "dim the desk light all the way",
       {},
       {off("Desk")}},
      {"a level without a number but with off",
       three_lights,
       sorted(K::device_request, {act(V::set_level, "the porch light", E::value, "off")}),
       "set the porch light off",
       {},
       {off("Porch")}},
      {"the one just used",
       three_lights,
       sorted(K::device_request, {act(V::turn_off, "it", E::off)}),
       "turn it off",
       HomeContext{{1}, std::nullopt, std::nullopt},
       {off("Hall")}},
      {"the other one",
       {dev("Desk", "light"), dev("Hall", "light")},
       sorted(K::device_request, {act(V::turn_on, "the other one", E::on)}),
       "now the other one",
       HomeContext{{0}, std::nullopt, std::nullopt},
       {on("Hall")}},
      {"a device that cannot do it",
       with_door,
       sorted(K::device_request, {act(V::lock, "the garage door", E::none)}),
       "lock the garage door",
       {},
       {say("I can't lock Garage Door through Home Assistant.")}},
      {"added to the only list",
       {dev("Shopping List", "todo"), dev("Desk", "light")},
       sorted(K::device_request, {act(V::add_to_list, "", E::none, "bananas")}),
       "add bananas",
       {},
       {call(TOOL_LIST_ADD, {{"name", "Shopping List"}, {"item", "bananas"}})}},
  });
}

TEST(HomeDecision, DevicesThatAreNotShared) {
  // One is named a lamp and one a light, yet the reply counts both as lights: it goes by the
  // domain and not by the name.
  const Devices lamps = {dev("Desk Lamp", "light"), dev("Hall Light", "light")};
  // The part the four replies share. It starts in mid-sentence because the device's name comes
  // before it.
  const std::string expose =
      " with Tovrin. If it is in Home Assistant, turn on Expose for it there, under Settings > Voice assistants > "
      "Expose.";
  // The target loses its "the" and gains capitals, so "the garage light" is shown as Garage Light.
  // The shared lights are listed only when the target says what kind of thing it is: "the sauna"
  // gets no list, although a light is shared. One light and several have wordings of their own.
  // The opening about changing nothing belongs to commands, since a state question asked for no
  // change.
  run_cases({
      {"a named device",
       {dev("Desk", "light")},
       sorted(K::device_request, {act(V::turn_on, "the sauna", E::on)}),
       "turn on the sauna",
       {},
       {say("I didn't change anything: Home Assistant doesn't share a device called Sauna" + expose)}},
      {"a named light, with the ones that are shared",
       lamps,
       sorted(K::device_request, {act(V::turn_on, "the garage light", E::on)}),
       "turn on the garage light",
       {},
       {say("I didn't change anything: Home Assistant doesn't share a device called Garage Light" + expose +
            " The lights it shares are Desk Lamp and Hall Light.")}},
      {"a named light, with the one that is shared",
       {dev("Desk Lamp", "light")},
       sorted(K::device_request, {act(V::turn_on, "the garage light", E::on)}),
       "turn on the garage light",
       {},
       {say("I didn't change anything: Home Assistant doesn't share a device called Garage Light" + expose +
            " The only light it shares is Desk Lamp.")}},
      {"a state question leaves out the prefix",
       {dev("Desk", "light")},
       sorted(K::state_question, {act(V::read, "the sauna", E::none)}),
       "is the sauna on?",
       {},
       {say("Home Assistant doesn't share a device called Sauna" + expose)}},
  });
}

TEST(HomeDecision, StateQuestionsAndGuesses) {
  // One cover and one light, so the noun "blind" points at a single device without being its full
  // name.
  const Devices blind = {dev("Living Room Blind", "cover"), dev("Desk", "light")};
  HomeContext guessed;
  // The guess is in lower case while the device is "Living Room Blind"; the read below still finds
  // the device and reports its own spelling.
  guessed.guesses = std::vector<std::string>{"living room blind"};
  // A noun that fits one device is still only a guess and is confirmed first, while the full name
  // is read at once. After a guess, "yes" reads the device even though the sort answer cannot
  // tell. "no" ends it without a step even though that row's sort answer holds a turn-on action,
  // so the refusal is looked at before the actions. Any other command goes ahead as a new one. The
  // question about rain has no target and is read from the weather device.
  run_cases({
      {"a guess by the noun",
       blind,
       sorted(K::state_question, {act(V::read, "the blind", E::none)}),
       "Is the blind open?",
       {},
       {say("Do you mean your Living Room Blind? Say yes and I'll check it.")}},
      {"yes to the guess", blind, sorted(K::cannot_tell, {}), "yes", guessed, {read({{"Living Room Blind", "cover"}})}},
      {"no to the guess", blind, sorted(K::device_request, {act(V::turn_on, "the desk", E::on)}), "no", guessed, {}},
      {"something else after the guess",
       blind,
       sorted(K::device_request, {act(V::turn_on, "the desk", E::on)}),
       "turn on the desk",
       guessed,
       {on("Desk")}},
      {"the exact name is read at once",
       blind,
       sorted(K::state_question, {act(V::read, "the living room blind", E::none)}),
       "Is the living room blind open?",
       {},
       {read({{"Living Room Blind", "cover"}})}},
      {"the weather",
       {dev("Home", "weather"), dev("Desk", "light")},
       sorted(K::state_question, {act(V::read, "", E::none)}),
       "is it raining?",
       {},
       {read({{"Home", "weather"}})}},
      {"several fit: which to check",
       three_lights,
       sorted(K::state_question, {act(V::read, "the light", E::none)}),
       "is the light on?",
       {},
       {say("Which light should I check: Desk, Hall or Porch?")}},
      {"not for the home", three_lights, sorted(K::not_device_request, {}), "tell me a joke", {}, {}},
  });
}

TEST(HomeDecision, PartsAreCutOnCharacterBoundaries) {
  // "İ" is 2 bytes and lower-cases to 3, so every offset in the lower-cased
  // message lies past the same place in the message itself.
  const std::string message = "İİİİİİ ÅSet the desk light to 30 and the hall light to 50";
  // The actions carry no value, so 30 and 50 can only come from the message. "Set" starts at byte
  // 15 there, after 12 bytes of "İ", a space and the 2 bytes of "Å", but at byte 21 in the
  // lower-cased copy. Offsets used without mapping them back would cut six bytes too late.
  const auto sort = sorted(K::device_request, {act(V::set_level, "the desk light", E::value),
                                               act(V::set_level, "the hall light", E::value)});
  EXPECT_EQ(decide_home_request(three_lights, sort, message, {}), (Outcomes{brightness("Desk", 30), brightness("Hall", 50)}));
  // A target that itself holds such characters, and an empty target that
  // takes the whole message.
  const Devices odd = {dev("İİ Desk", "light"), dev("Hall", "light")};
  // The name appears in three spellings: "İİ desk" as the target, "İİ DESK" in the message and "İİ
  // Desk" on the device. The result has to carry the device's own.
  const auto two = sorted(K::device_request, {act(V::set_level, "İİ desk", E::value),
                                              act(V::set_level, "the hall", E::value)});
  EXPECT_EQ(decide_home_request(odd, two, "set İİ DESK to 20 and the hall to 5", {}),
            (Outcomes{brightness("İİ Desk", 20), brightness("Hall", 5)}));
  // An empty target gives no place to cut at, so the number is looked for in the whole message and
  // the device comes from the context, where {0} is "İİ Desk".
  const auto bare = sorted(K::device_request, {act(V::step_up, "", E::up)});
  // "by 5%" is an amount and not a level, so the result is a step of 5 percent upwards and no
  // brightness call.
  EXPECT_EQ(decide_home_request(odd, bare, "ŸİİÅ brighter by 5% please", HomeContext{{0}, std::nullopt, std::nullopt}),
            (Outcomes{HomeOutcome{HomeOutcome::StepLevel{"İİ Desk", "light", {5, true, ValueKind::plain}, true}}}));
}

TEST(HomeQuestions, JoinedNamesAndTexts) {
  using Names = std::vector<std::string>;
  // Commas stand between the earlier names and the joining word before the last, with no comma in
  // front of it. The word is "and" unless another is given; a single name is returned bare.
  EXPECT_EQ(join_names({"Desk"}), "Desk");
  EXPECT_EQ(join_names({"Desk", "Hall"}), "Desk and Hall");
  EXPECT_EQ(join_names({"Desk", "Hall", "Porch"}), "Desk, Hall and Porch");
  EXPECT_EQ(join_names({"Desk", "Hall", "Porch"}, "or"), "Desk, Hall or Porch");
  // The last argument adds the sentence about all of them after the question mark.
  EXPECT_EQ(which_question("light", "turn on", Names{"Desk", "Hall"}, true),
            "Which light should I turn on: Desk or Hall? You can also say all of them.");
  // Several names take "these" and "them"; the guess for a single device, further up, is worded
  // with "your" and "it".
  EXPECT_EQ(guess_question({"Desk", "Hall"}), "Do you mean these: Desk and Hall? Say yes and I'll check them.");
  struct Phrase {
    HomeVerb verb;
    HomeValue value;
    const char* phrase;
  };
  // Whole numbers are written without decimals, and 40.5 keeps its fraction. A plain level gets a
  // percent sign even when its percent flag is false, and a plain temperature gets a degree sign,
  // but a step of 2 without the flag stays "by 2", since no unit is known for it. Without a value
  // only the bare verb remains.
  for (const auto& p : std::vector<Phrase>{
           {V::set_level, {40, false, ValueKind::plain}, "set to 40%"},
           {V::set_level, {40.5, true, ValueKind::plain}, "set to 40.5%"},
           {V::set_level, {21, false, ValueKind::degrees}, "set to 21°"},
           {V::set_level, {}, "set"},
           {V::set_temperature, {21, false, ValueKind::plain}, "set to 21°"},
           {V::set_position, {30, true, ValueKind::plain}, "open to 30%"},
           {V::set_position, {}, "open"},
           {V::step_up, {10, true, ValueKind::plain}, "turn up by 10%"},
           {V::step_down, {2, false, ValueKind::plain}, "turn down by 2"},
           {V::step_down, {}, "turn down"},
           {V::play, {}, "resume"},
       })
    EXPECT_EQ(which_verb_phrase(p.verb, p.value), p.phrase);
}

// Every question the decision asks is read back by the exchange reader to
// the options, verb and value it was asked with, and the reading asks the
// very same question again, byte for byte. Four questions say less than the
// decision knew, so their reading is what their words say: "set to 40%"
// for a plain level of 40 (the question writes "%", the reader takes the
// percent), "set to 21°" for a level in degrees (a "°" reads as a
// temperature), "open" for the open verb (it reads as a position, as
// "set" with no number reads as a level).
TEST(HomeQuestions, ReadBackToWhatWasAsked) {
  // Names of one and two words are mixed, so splitting the options at spaces would break the
  // second-to-last name and fail.
  const std::vector<std::string> options = {"Desk Lamp", "Hall Upstairs", "Porch"};
  // verb and value are what goes into the question; read_verb and read_value are what the reader
  // must get back from its words.
  struct Asked {
    HomeVerb verb;
    HomeValue value;
    HomeVerb read_verb;
    HomeValue read_value;
  };
  std::vector<Asked> all;
  // Going through the table means that a verb added to HOME_VERBS is tested here without further
  // work. The five skipped verbs can carry a value and are added by hand below, each with and
  // without one.
  for (const auto& row : HOME_VERBS) {
    if (row.verb == V::set_level || row.verb == V::set_temperature || row.verb == V::set_position ||
        row.verb == V::step_up || row.verb == V::step_down)
      continue;
    // An open verb writes just "open", the same word as a position without a number, and is read
    // back as the latter.
    all.push_back({row.verb, {}, row.verb == V::open ? V::set_position : row.verb, {}});
  }
  all.push_back({V::set_level, {}, V::set_level, {}});
  // Without a number the phrase is only "set", which says nothing of temperature, so it comes back
  // as a level.
  all.push_back({V::set_temperature, {}, V::set_level, {}});
  all.push_back({V::set_level, {40, false, ValueKind::plain}, V::set_level, {40, true, ValueKind::plain}});
  all.push_back({V::set_level, {12.5, true, ValueKind::plain}, V::set_level, {12.5, true, ValueKind::plain}});
  all.push_back({V::set_level, {21, false, ValueKind::degrees}, V::set_temperature, {21, false, ValueKind::degrees}});
  // A negative temperature checks that the minus sign survives both the writing and the reading.
  all.push_back({V::set_temperature, {-4, false, ValueKind::degrees}, V::set_temperature,
                 {-4, false, ValueKind::degrees}});
  all.push_back({V::set_position, {}, V::set_position, {}});
  all.push_back({V::set_position, {30, true, ValueKind::plain}, V::set_position, {30, true, ValueKind::plain}});
  all.push_back({V::step_up, {}, V::step_up, {}});
  all.push_back({V::step_up, {10, true, ValueKind::plain}, V::step_up, {10, true, ValueKind::plain}});
  all.push_back({V::step_down, {3, false, ValueKind::plain}, V::step_down, {3, false, ValueKind::plain}});
  for (const auto& a : all) {
    // With the hint a further sentence follows the question mark; it must not end up in the last
    // option or change the verb.
    for (bool hint : {false, true}) {
      const std::string question = which_question("light", which_verb_phrase(a.verb, a.value), options, hint);
      // The line in front is a report of something already done. The reader has to find the
      // question after it and must not take "Turned on Desk." for the verb or an option.
      const auto parsed = parse_which_question("Turned on Desk.\n" + question);
      ASSERT_TRUE(parsed) << question;
      EXPECT_EQ(parsed->options, options) << question;
      EXPECT_EQ(parsed->verb, a.read_verb) << question;
      EXPECT_EQ(parsed->value, a.read_value) << question;
      // This holds even where the verb changed: "open" is read as a position without a value, and
      // that is written as "open" again. A question can therefore be read and asked repeatedly
      // without drifting.
      EXPECT_EQ(which_question("light", which_verb_phrase(parsed->verb, parsed->value), parsed->options, hint),
                question);
      const bool said_less = a.read_verb != a.verb || !(a.read_value == a.value);
      // Checks the list of exceptions in both directions. A pair that starts to lose something
      // fails, and so does one of the listed pairs if it stops doing so; the expected values above
      // then have to change along with this condition.
      EXPECT_EQ(said_less, (a.verb == V::set_level && a.value.kind == ValueKind::plain && !a.value.percent) ||
                               (a.verb == V::set_level && a.value.kind == ValueKind::degrees) ||
                               (a.verb == V::set_temperature && a.value.kind == ValueKind::none) ||
                               a.verb == V::open)
          << question;
    }
  }
  // One name and three, because the singular and the plural question are worded differently and
  // the reader has to understand both.
  for (const auto& names : {std::vector<std::string>{"Living Room Blind"},
                            std::vector<std::string>{"Desk", "Hall", "Porch"}}) {
    const auto parsed = parse_guess_question(guess_question(names));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->names, names);
  }
}

TEST(HomeAskPrompt, OneTokenAndAFinishedReply) {
  platform::NullShell shell;
  // With false there is neither a reply nor an event. This is checked first because the shell
  // gathers events, and the call below adds one.
  EXPECT_FALSE(ask_home_prompt(false, shell, "run-1"));
  EXPECT_TRUE(shell.events().empty());
  const auto reply = ask_home_prompt(true, shell, "run-1");
  ASSERT_TRUE(reply);
  const std::string text =
      "Do you want me to change something in Home Assistant? Say which device and what to do, like \"turn off the "
      "kitchen lights\".";
  EXPECT_EQ(reply->reply, text);
  // The question is a fixed text, so there is no reasoning, no tool call and a token count of 0,
  // even though a chat-token event is sent.
  EXPECT_TRUE(reply->reasoning.empty());
  EXPECT_TRUE(reply->tools.empty());
  EXPECT_EQ(reply->tokens, 0u);
  const auto events = shell.events();
  // The whole text arrives in a single event marked with the run that was passed in, and it equals
  // the returned reply, so what is shown and what is returned cannot differ.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "chat-token");
  EXPECT_EQ(events[0].payload, (Json{{"run", "run-1"}, {"text", text}}));
}

}  // namespace home_decision_test
}  // namespace tovrin::home
