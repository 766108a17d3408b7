// Device resolution: the household's words for a device against the
// devices Home Assistant shares, and the smaller resolvers beside it.
#include <ostream>

#include <gtest/gtest.h>

#include "home/words.h"

namespace tovrin::home {

// Readable failures.
void PrintTo(const Resolution& r, std::ostream* os) {
  // Each index gets a space in front, so {0, 2} prints as "[ 0 2 ]" and an empty list as "[ ]".
  auto list = [&](const std::vector<std::size_t>& v) {
    *os << "[";
    for (std::size_t i : v) *os << " " << i;
    *os << " ]";
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // T is the decayed type because x arrives as a const reference, which is_same_v would
        // never match against a plain struct. The branches exclude one another, so one alternative
        // prints at most one form.
        if constexpr (std::is_same_v<T, Resolution::One>) *os << "One " << x.device;
        // The comma operator keeps the text and the list call in one statement, so both stay under
        // the condition without braces, and it runs them left to right.
        if constexpr (std::is_same_v<T, Resolution::All>) *os << "All ", list(x.devices);
        if constexpr (std::is_same_v<T, Resolution::Choose>)
          *os << "Choose " << x.noun << " ", list(x.candidates), *os << (x.all_hint ? " all-hint" : "");
        if constexpr (std::is_same_v<T, Resolution::Unsupported>) *os << "Unsupported " << x.device;
        if constexpr (std::is_same_v<T, Resolution::NotShared>)
          *os << "NotShared '" << x.display << "' ", list(x.shared), *os << " " << x.noun.value_or("-");
      },
      r.value);
}

namespace home_resolve_test {

using Words = std::vector<std::string>;
using Indices = std::vector<std::size_t>;
using R = Resolution;

// Builds a device with exactly one name; the inner braces make the one-element name list. Devices
// with several names are written out as HomeDevice instead.
HomeDevice device(std::string name, std::string domain, std::vector<std::string> areas = {}) {
  return HomeDevice{{std::move(name)}, std::move(domain), std::move(areas)};
}

// Shared by several tests, which expect positions in this list: 0 is the kitchen, 1 the hall, 2
// the porch. Reordering or inserting a light changes their expected results.
const std::vector<HomeDevice> lights{device("Kitchen Light", "light"), device("Hall Light", "light"),
                                     device("Porch Light", "light")};

TEST(HomeResolve, TargetsAgainstSmallDeviceLists) {
  // "Lamp" and "light" count as the same kind of device: "lamp in the kitchen" must find Kitchen
  // Light at 0, although it has no area and its name lacks the word "lamp".
  const std::vector<HomeDevice> sofa{device("Kitchen Light", "light"), device("Sofa Lamp", "light")};
  const std::vector<HomeDevice> garage{device("Garage Door", "cover"), device("Hall Light", "light")};
  // Both names contain "door", so the verb has to settle it: unlock fits the lock at 0 and not the
  // cover at 1.
  const std::vector<HomeDevice> doors{device("Front Door", "lock"), device("Garage Door", "cover")};
  // Equal names in two domains cannot be told apart by words, so the expected answer is a question
  // over both rather than the first match.
  const std::vector<HomeDevice> twins{device("Desk Lamp", "light"), device("Desk Lamp", "switch")};
  const std::vector<HomeDevice> kitchen{device("Kitchen Ceiling Light", "light"), device("Kitchen Counter Light", "light"),
                                        device("Hall Light", "light")};
  // "The heater" has to reach the climate device through its kind, since its only name is "Hall".
  // Locking it is then Unsupported, which names the device found, and not NotShared.
  const std::vector<HomeDevice> heater{device("Hall", "climate"), device("Hall Light", "light")};
  // A speaker named after its room, and two other devices in that room.
  const std::vector<HomeDevice> room{device("Livingroom", "media_player"),
                                     device("Reading Lamp", "light", {"Living Room"}),
                                     device("Ceiling Fan", "fan", {"Living Room"})};
  struct Case {
    const char* what;
    // A reference, so each list has to be declared before the table and outlive the loop below.
    const std::vector<HomeDevice>& devices;
    HomeVerb verb;
    const char* target;
    Resolution expected;
  };
  // The verb changes what a bare plural means: "the lights" turns all three off at once, but
  // turning them on asks first, with all_hint set. Saying "all the lights" removes the question.
  // NotShared carries the tidied name, the shared devices of that kind and the plural noun, so
  // "lamp in the kitchen" among the heater devices gives "Kitchen Lamp", {1} and "lights".
  const Case cases[] = {
      {"plural off", lights, HomeVerb::turn_off, "the lights", {R::All{{0, 1, 2}}}},
      {"plural on", lights, HomeVerb::turn_on, "the lights", {R::Choose{"lights", {0, 1, 2}, true}}},
      {"all", lights, HomeVerb::turn_on, "all the lights", {R::All{{0, 1, 2}}}},
      {"one typo", lights, HomeVerb::turn_on, "the kichen light", {R::One{0}}},
      {"a noun alone", lights, HomeVerb::turn_on, "the lamp", {R::Choose{"light", {0, 1, 2}, false}}},
      {"location", sofa, HomeVerb::turn_on, "the lamp next to the sofa", {R::One{1}}},
      {"cover opened", garage, HomeVerb::turn_on, "the garage door", {R::One{0}}},
      {"cover locked", garage, HomeVerb::lock, "the garage door", {R::Unsupported{0}}},
      {"noun fits one", doors, HomeVerb::unlock, "the door", {R::One{0}}},
      {"lock by name", doors, HomeVerb::lock, "Front Door", {R::One{0}}},
      {"same names", twins, HomeVerb::turn_on, "desk lamp", {R::Choose{"light", {0, 1}, false}}},
      {"noun cannot", heater, HomeVerb::lock, "the heater", {R::Unsupported{0}}},
      {"not shared", lights, HomeVerb::turn_on, "the attic fan", {R::NotShared{"Attic Fan", {}, "fans"}}},
      {"location fits", sofa, HomeVerb::turn_on, "lamp in the kitchen", {R::One{0}}},
      {"not shared with location", heater, HomeVerb::turn_on, "lamp in the kitchen",
       {R::NotShared{"Kitchen Lamp", {1}, "lights"}}},
      {"not shared, no noun", lights, HomeVerb::turn_on, "the jacuzzi", {R::NotShared{"Jacuzzi", {}, std::nullopt}}},
      {"qualified plural", kitchen, HomeVerb::turn_off, "the kitchen lights", {R::Choose{"lights", {0, 1}, true}}},
      {"room speaker", room, HomeVerb::turn_on, "the living room", {R::Choose{"device", {1, 2}, false}}},
      {"room speaker paused", room, HomeVerb::pause, "the living room", {R::One{0}}},
  };
  // The last argument, the recent devices, is empty, so each result here rests on the target words
  // and the verb alone.
  for (const auto& c : cases)
    EXPECT_EQ(resolve_device(c.devices, c.verb, c.target, {}), c.expected) << c.what << ": " << c.target;
}

TEST(HomeResolve, WordsThatPointBackUseRecentDevices) {
  // The lock at 2 is there to be ruled out by verbs it cannot take.
  const std::vector<HomeDevice> devices{device("Kitchen Light", "light"), device("Hall Light", "light"),
                                        device("Front Door", "lock")};
  struct Case {
    const char* target;
    HomeVerb verb;
    // Positions in devices, and their order counts: {1, 0} with "both of them" must come back as
    // {1, 0}, not sorted.
    Indices recent;
    Resolution expected;
  };
  // A singular "it" with two usable recent devices asks, while "them" takes both. An empty target
  // behaves like "it", and with no usable recent device the result is a default NotShared with no
  // name to show.
  const Case cases[] = {
      {"it", HomeVerb::turn_off, {0, 1}, {R::Choose{"device", {0, 1}, false}}},
      {"them", HomeVerb::turn_off, {0, 1}, {R::All{{0, 1}}}},
      {"both of them", HomeVerb::turn_on, {1, 0}, {R::All{{1, 0}}}},
      {"it", HomeVerb::turn_off, {2, 1}, {R::One{1}}},  // the lock cannot be turned off
      {"the brightness", HomeVerb::set_level, {0}, {R::One{0}}},
      {"", HomeVerb::turn_on, {0}, {R::One{0}}},
      {"it", HomeVerb::turn_on, {}, {R::NotShared{}}},
      {"it", HomeVerb::turn_on, {7}, {R::NotShared{}}},  // an index past the list
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_device(devices, c.verb, c.target, c.recent), c.expected) << c.target;
}

TEST(HomeResolve, OtherDevicesAndAnswers) {
  const std::vector<HomeDevice> devices{device("Kitchen Light", "light"), device("Hall Light", "light"),
                                        device("Porch Light", "light"), device("Attic Fan", "fan"),
                                        device("Garage Door", "cover")};
  // Without a noun the excluded device sets the kind: leaving out light 0 gives the other lights,
  // not the fan or the cover. A noun overrides that, as the next two checks show, and with neither
  // noun nor exclusion nothing is returned.
  EXPECT_EQ(other_devices(devices, HomeVerb::turn_off, std::nullopt, {0}), (Indices{1, 2}));
  EXPECT_EQ(other_devices(devices, HomeVerb::turn_off, "fan", {0}), (Indices{3}));
  EXPECT_EQ(other_devices(devices, HomeVerb::turn_on, "door", {0}), (Indices{4}));
  EXPECT_EQ(other_devices(devices, HomeVerb::turn_on, std::nullopt, {}), Indices{});

  // Matching is stricter here than in resolve_device: "light" picks 0 and 1 but not Porch Lamp.
  // Typos and joined words still match, and a further word narrows the choice, so "hall light"
  // leaves only 1.
  const Words options{"Kitchen Light", "Hall Light", "Porch Lamp"};
  struct Answer {
    Words words;
    Indices chosen;
  };
  const Answer answers[] = {
      {{"kitchen"}, {0}}, {{"light"}, {0, 1}}, {{"kichen"}, {0}}, {{"hall", "light"}, {1}},
      {{"porchlamp"}, {2}}, {{"garage"}, {}}, {{}, {}},
  };
  // The check for empty words guards the failure message, because indexing an empty vector is
  // undefined.
  for (const auto& a : answers)
    EXPECT_EQ(answer_options(options, a.words), a.chosen) << (a.words.empty() ? "" : a.words[0]);
}

TEST(HomeResolve, WeatherDevice) {
  const std::vector<HomeDevice> devices{device("Outside Temperature", "sensor"), device("Home", "weather"),
                                        device("Kitchen Light", "light")};
  // A question about cold prefers the outdoor temperature sensor at 0 to the weather entity at 1,
  // which answers forecast and rain.
  EXPECT_EQ(find_weather_device(devices, "is it cold outside"), 0u);
  EXPECT_EQ(find_weather_device(devices, "what's the forecast"), 1u);
  EXPECT_EQ(find_weather_device(devices, "is it raining"), 1u);
  EXPECT_EQ(find_weather_device(devices, "how humid is it outside"), 1u);  // no humidity sensor
  EXPECT_EQ(find_weather_device(devices, "turn on the kitchen light"), std::nullopt);

  const std::vector<HomeDevice> outdoors{device("Outdoors Humidity", "sensor"), device("Home", "weather"),
                                         device("Cabin", "weather")};
  EXPECT_EQ(find_weather_device(outdoors, "is it humid outdoors"), 0u);
  EXPECT_EQ(find_weather_device(outdoors, "is it raining"), std::nullopt);  // two weather entities, no sensor
  // The list is rebuilt in a new order, so 2 is the sensor's place in the temporary list. With two
  // weather entities tied, that sensor settles a question that would otherwise have no answer.
  EXPECT_EQ(find_weather_device({outdoors[1], outdoors[2], device("Outdoor Temperature", "sensor")}, "sunny?"), 2u);
}

TEST(HomeResolve, NamesPrefixesAndWords) {
  // The result follows the order of the names, not of the devices: hall gives 1, then kitchen
  // gives 0. The repeated hall is dropped, and so is the unknown "Garage".
  EXPECT_EQ(device_indices_for_names(lights, {" hall light ", "KITCHEN LIGHT", "Hall Light", "Garage"}),
            (Indices{1, 0}));

  // The result holds the lowercased name, its length and the caller's number: "kitchen light" is
  // 13 characters, found under 3. Passing the earlier best back in lets several devices compete in
  // turn.
  NamePrefix best = longest_name_prefix({}, {"kitchen", "Kitchen Light"}, 3, "kitchen light is on");
  EXPECT_EQ(best, (NamePrefix{"kitchen light", 13, 3}));
  EXPECT_EQ(longest_name_prefix(best, {"KITCHEN LIGHT", "Kitchen"}, 5, "kitchen light is on"),
            (NamePrefix{"kitchen light", 13, 5}));  // of equal length the later wins
  EXPECT_EQ(longest_name_prefix({}, {"Kitchen Light", "Kitchen", ""}, 1, "kitchen light."),
            (NamePrefix{"kitchen", 7, 1}));  // a name must be followed by a space
  EXPECT_EQ(longest_name_prefix({}, {"Hall"}, 1, "kitchen light is on"), NamePrefix{});

  // Names come first, then areas. Plurals are reduced and repeats stay, so "Desk Lamps" and "Lamp
  // 2" give "lamp" twice; the domain adds no word.
  EXPECT_EQ(device_words(HomeDevice{{"Desk Lamps", "Lamp 2"}, "light", {"Living Room"}}),
            (Words{"desk", "lamp", "lamp", "2", "living", "room"}));

  // Word order, a plural and a leading article don't matter, but the full name must be there:
  // "kitchen" alone is not exact.
  EXPECT_TRUE(has_exact_name(lights, "the light kitchen"));
  EXPECT_TRUE(has_exact_name(lights, "kitchen lights"));
  EXPECT_FALSE(has_exact_name(lights, "kitchen"));

  // Leading articles, "my" and a closing "please" are dropped. The accented names check that
  // capitals also work on letters of more than one byte, and a blank text gives an empty title.
  const std::pair<const char*, const char*> titles[] = {
      {"the attic fan", "Attic Fan"}, {"my küche lamp, please", "Küche Lamp"}, {"éclair room 2", "Éclair Room 2"},
      {"  ", ""},
  };
  for (const auto& [text, title] : titles) EXPECT_EQ(title_case_name(text), title) << text;
}

}  // namespace home_resolve_test
}  // namespace tovrin::home
