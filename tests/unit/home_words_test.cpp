// Home control's words: splitting and lower-casing, singular forms, finding
// a phrase, reference words, spoken names against device names, device
// nouns and verbs, and the quick direct-command test.
#include <gtest/gtest.h>

#include "core/text.h"
#include "home/words.h"

namespace tovrin::home {
namespace home_words_test {

using Words = std::vector<std::string>;

// The third member stays empty, so the noun checks below can rest only on the one name and the
// domain given here.
HomeDevice device(std::string name, std::string domain) { return HomeDevice{{std::move(name)}, std::move(domain), {}}; }

// A split falls at each character that is neither a letter nor a digit, so the apostrophe cuts
// "Don't" into "don" and "t" and the hyphen cuts "Küche-light". Text with no letters or digits,
// and empty text, gives an empty list rather than one empty word.
TEST(HomeWords, WordsAreRunsOfLettersAndDigitsAfterLowerCasing) {
  struct Case {
    const char* text;
    Words words;
  };
  const Case cases[] = {
      {"Don't turn OFF the Küche-light!", {"don", "t", "turn", "off", "the", "küche", "light"}},
      {"打开 灯", {"打开", "灯"}},
      {"ŞEKER 40% ²", {"şeker", "40", "²"}},
      // Below U+00AA only ASCII letters and digits count; "ª" is a letter.
      {"a§b ªc", {"a", "b", "ªc"}},
      {"— … ?!", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(message_words(c.text), c.words) << c.text;

  // Content words are the message words less fillers such as "all", "the", "our" and "please",
  // with each remaining word made singular. The trailing apostrophe in "doors'" is gone before the
  // "s" is looked at, so the result is "door".
  EXPECT_EQ(content_words("Turn off ALL the lights, please"), (Words{"turn", "off", "light"}));
  EXPECT_EQ(content_words("our glass doors'"), (Words{"glass", "door"}));
}

// The rule looks at the spelling and knows no words: "lens" becomes "len" although it is already
// singular, while "glass" keeps its double s. The é in "cafés" takes two bytes, and dropping the
// one-byte "s" leaves it whole. The single letter "s" stays, so a word is not reduced to nothing.
TEST(HomeWords, SingularDropsOneSByBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"lights", "light"}, {"glass", "glass"}, {"bus", "bus"}, {"lens", "len"},
      {"gas", "gas"},      {"cafés", "café"},  {"s", "s"},     {"", ""},
  };
  for (const auto& [word, singular] : cases) EXPECT_EQ(singular_word(word), singular) << word;
}

// A result is a half-open byte range. It covers the punctuation attached to the last word found:
// "LAMP" gives 25 to 30, which is the four letters and the comma after them, and "40%" in "40%!"
// ends at 14, past the exclamation mark. A phrase that is empty or only white space is not found,
// rather than found at 0.
TEST(HomeWords, FindPhraseGivesOffsetsInTheLowerCasedText) {
  struct Case {
    const char* text;
    const char* phrase;
    std::optional<std::pair<std::size_t, std::size_t>> found;
  };
  const Case cases[] = {
      {"Turn off the Living Room lamp, please", "living room lamp,", std::pair{13u, 30u}},
      {"Turn off the Living Room lamp, please", "LAMP", std::pair{25u, 30u}},
      {"set it to 40%!", "40%", std::pair{10u, 14u}},
      {"the lamp", "the lamp", std::pair{0u, 8u}},
      {"turn off the lamp", "living room", std::nullopt},
      {"lamp", "the lamp", std::nullopt},
      {"turn off the lamp", "", std::nullopt},
      {"turn off the lamp", " \t", std::nullopt},
      // "İ" lower-cases to three bytes: the offsets follow the lower-cased text.
      {"İİ Lamp on", "lamp", std::pair{7u, 11u}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_phrase(c.text, c.phrase), c.found) << c.text << " / " << c.phrase;
  // Each "İ" grows from two bytes to three, so "lamp" starts at 2 * 3 + 1 = 7 here but at byte 5
  // of the text as typed. A caller must therefore cut the lower-cased text with these offsets, not
  // the original.
  EXPECT_EQ(text::lower("İİ Lamp on").substr(7, 4), "lamp");
}

// Stop words may stand around a reference word, as in "the other one", but cannot make a reference
// by themselves. One ordinary word, such as the "lamp" in "it lamp", is enough to make the answer
// false.
TEST(HomeWords, ReferenceOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"them", true},         {"that one", true}, {"the other ones", true}, {"the other one", true},
      {"it again", true},     {"the lamp", false}, {"it lamp", false},      {"", false},
      {"the", false},         {"all", false},  // a stop word only
  };
  for (const auto& [target, reference] : cases) EXPECT_EQ(is_reference_only(target), reference) << target;
}

// "küche" and "kuche" are one apart because ü counts as one character although it has two bytes.
// Swapped neighbours are not a single edit, so "form" and "from" are two apart. A larger distance
// is reported as 2: "light" and "lamp" really differ by more.
TEST(HomeWords, EditDistanceCountsCharactersAndCapsAtTwo) {
  struct Case {
    const char* a;
    const char* b;
    int distance;
  };
  const Case cases[] = {
      {"kitchen", "kichen", 1}, {"light", "lamp", 2}, {"abc", "abc", 0}, {"küche", "kuche", 1},
      {"a", "abc", 2},          {"", "a", 1},         {"灯", "火", 1},    {"form", "from", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_distance_capped(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

// Both sides are compared as content words, so "the" and a plural "s" do not matter, and "Bedroom"
// matches "bed" and "room" joined together. The typo allowance does not reach a word as short as
// "tv", and an extra word such as "two" spoils the match. With no words on either side the answer
// is false.
TEST(HomeWords, NameWordsMatchAllowOneTypo) {
  struct Case {
    Words name_words;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {{"kitchen", "light"}, "the kichen light", true},
      {{"kitchen", "light"}, "kitchen lamp", false},
      {{"tv"}, "tc", false},
      {{"bed", "room"}, "Bedroom", true},
      {{"kitchen", "light"}, "Kitchen Lights", true},
      {{"kitchen", "light"}, "kichen lihgt", false},  // two words differ
      {{"desk", "lamp"}, "desk lamp two", false},
      {{}, "lamp", false},
      {{"lamp"}, "the", false},
  };
  for (const auto& c : cases) EXPECT_EQ(name_words_match(c.name_words, c.text), c.match) << c.text;
}

TEST(HomeWords, SmallWordTests) {
  // The word may stand in either text but must be a whole word, and no singular is formed: "lamps"
  // does not count as "lamp".
  EXPECT_TRUE(has_word_in_either("turn on", "the lamp", "lamp"));
  EXPECT_FALSE(has_word_in_either("turn on", "the lamps", "lamp"));

  // The number has to come after "to", so "40 to" fails, and it may be in digits, with a decimal
  // point, or spelled out. "zero" and "hundred" are not taken as numbers here though "twenty" is.
  const std::pair<const char*, bool> to_number[] = {
      {"set it to 40", true}, {"turn it to twenty", true}, {"to 3.5", true},      {"to zero", false},
      {"to hundred", false},  {"go to bed", false},        {"to", false},         {"40 to", false},
  };
  for (const auto& [text, expected] : to_number) EXPECT_EQ(has_to_number(text), expected) << text;

  // Words that tell which setting to change, such as "brightness", "level" and "up", are removed
  // from a device name, but "volume" and the verb "turn" stay.
  EXPECT_EQ(device_name_words("kitchen light brightness"), (Words{"kitchen", "light"}));
  EXPECT_EQ(device_name_words("turn the lights up"), (Words{"turn", "light"}));
  EXPECT_EQ(device_name_words("the volume level"), (Words{"volume"}));

  const std::pair<const char*, bool> mentions[] = {
      {"is the lamp on", true}, {"what's the weather", true}, {"Temperatures inside", true}, {"how are you", false}};
  for (const auto& [text, expected] : mentions) EXPECT_EQ(mentions_device_or_weather(text), expected) << text;

  // The hint comes from words that suit one kind of device. When a light word and a media word
  // both occur, as in "dim it and make it louder", the light is given; "turn on the fan" gives no
  // hint.
  const std::pair<const char*, std::optional<std::string>> hints[] = {
      {"dim the kitchen", "light"},
      {"make it louder", "media_player"},
      {"warmer please", "climate"},
      {"dim it and make it louder", "light"},
      {"turn on the fan", std::nullopt}};
  for (const auto& [text, domain] : hints) EXPECT_EQ(domain_hint(text), domain) << text;
}

TEST(HomeWords, VerbsFitDomains) {
  struct Case {
    HomeVerb verb;
    const char* domain;
    bool fits;
  };
  const Case cases[] = {
      {HomeVerb::turn_on, "input_boolean", true}, {HomeVerb::turn_off, "cover", false},
      {HomeVerb::set_level, "cover", true},       {HomeVerb::step_down, "switch", false},
      {HomeVerb::set_temperature, "climate", true}, {HomeVerb::set_position, "valve", false},
      {HomeVerb::open, "valve", true},            {HomeVerb::unlock, "lock", true},
      {HomeVerb::pause, "media_player", true},    {HomeVerb::add_to_list, "todo", true},
      {HomeVerb::read, "sensor", true},           {HomeVerb::play, "light", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verb_fits_domain(c.verb, c.domain), c.fits) << verb_wire_name(c.verb) << " " << c.domain;
  // This looser test also takes turning on and off for things that open and close: turn_off does
  // not fit a cover in the table above, yet turn_on passes for one here. Other verbs gain nothing
  // from it, as lock on a cover shows.
  EXPECT_TRUE(verb_fits_device_or_opens(HomeVerb::turn_on, "cover"));
  EXPECT_TRUE(verb_fits_device_or_opens(HomeVerb::turn_off, "valve"));
  EXPECT_FALSE(verb_fits_device_or_opens(HomeVerb::lock, "cover"));

  // The spoken phrase and the wire name are separate: play is said as "resume". An unknown wire
  // name gives no verb instead of a default one.
  EXPECT_EQ(verb_phrase(HomeVerb::play), "resume");
  EXPECT_EQ(verb_from_wire_name("step_down"), HomeVerb::step_down);
  EXPECT_EQ(verb_from_wire_name("dance"), std::nullopt);
}

// Some nouns follow from the domain alone, as "heater" does for a climate device called "Hall".
// Others need the device's name to agree: a lock answers to "door" when "Door" is in its name, and
// "Deadbolt" does not. The noun must be a known device noun, so "sofa" fails even for a light
// named "Sofa".
TEST(HomeWords, DeviceNounsAndTheirDisplay) {
  struct Case {
    HomeDevice device;
    const char* noun;
    bool matches;
  };
  const Case cases[] = {
      {device("Front Door", "lock"), "door", true},
      {device("Deadbolt", "lock"), "door", false},
      {device("Porch Lamp", "switch"), "lamp", true},
      {device("Coffee Machine", "switch"), "light", false},
      {device("Ceiling Fan", "switch"), "fan", true},
      {device("Garage Door", "cover"), "window", false},
      {device("Kitchen Blinds", "cover"), "blind", true},
      {device("Kitchen Blinds", "cover"), "shade", false},
      {device("Driveway Gate", "cover"), "gate", true},
      {device("Hall", "climate"), "heater", true},
      {device("Den", "media_player"), "tv", true},
      {device("Rover", "vacuum"), "robot", true},
      {device("Lamp", "switch"), "outlet", true},
      {device("Shopping", "todo"), "list", true},
      {device("Sofa", "light"), "sofa", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(device_matches_noun(c.device, c.noun), c.matches) << c.device.names[0] << " / " << c.noun;

  // Several nouns share one shown word, so "aircon" appears as "thermostat" and a plural "tv" as
  // "speakers".
  struct Shown {
    const char* noun;
    bool plural;
    const char* shown;
  };
  const Shown shown[] = {{"lamp", false, "light"},        {"switch", true, "switchs"}, {"tv", true, "speakers"},
                         {"aircon", false, "thermostat"}, {"robot", false, "vacuum"},  {"outlet", true, "plugs"},
                         {"door", false, "door"}};
  for (const auto& s : shown) EXPECT_EQ(noun_display(s.noun, s.plural), s.shown) << s.noun;
}

// The verb has to lead the message once a greeting or polite opening is passed over, which is why
// "the garage is open" is refused. "turn" also needs its direction, so "turn the lights" fails,
// and the object must be a device word, so "open my email" fails.
TEST(HomeWords, DirectDeviceCommands) {
  const std::pair<const char*, bool> cases[] = {
      {"Switch it off", true},
      {"Turn the lights on", true},
      {"turn the lights", false},
      {"please could you open the garage", true},
      {"the garage is open", false},
      {"hey tovrin shut the oven", true},
      {"turn up the heat", true},
      {"set the list", false},  // "list" is not a device here
      {"open my email", false},
      {"please could you", false},
      {"", false},
  };
  for (const auto& [message, direct] : cases) EXPECT_EQ(is_direct_device_command(message), direct) << message;
}

}  // namespace home_words_test
}  // namespace tovrin::home
