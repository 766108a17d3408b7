// The previous exchange of a chat read back: message texts, yes and no
// replies, the app's home replies and its two questions, the recent devices
// of the home context.
#include <gtest/gtest.h>

#include "home/words.h"

namespace tovrin::home {
namespace home_exchange_test {

using Words = std::vector<std::string>;
using Indices = std::vector<std::size_t>;

// The Json library turns a list of pairs whose first items are strings into an object, so this
// yields one chat message with two keys. The tests join such messages into a history, oldest
// first, with the reply now being answered as the last entry.
Json say(const char* role, const char* content) { return Json{{"role", role}, {"content", content}}; }

// An assistant message that made tool calls; each of `arguments` is sent as
// a text when it is a string.
Json calls(std::vector<Json> arguments) {
  // Starting from an explicit array keeps the value a list even when no arguments are passed; a
  // default Json would stay null.
  Json tool_calls = Json::array();
  // Each call gets the same tool name, so what the tests vary is the arguments alone. A string
  // stays a string inside the message and an object stays an object, which lets one history mix
  // both forms.
  for (auto& a : arguments)
    tool_calls.push_back(Json{{"type", "function"}, {"function", {{"name", "intent__HassTurnOff"}, {"arguments", a}}}});
  // The content is null, so this message carries calls and no text. A test that needs both adds a
  // separate assistant message after it.
  return Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", tool_calls}};
}

TEST(HomeExchange, MessageText) {
  EXPECT_EQ(message_text(say("user", "hi")), "hi");
  // Content may also be a list of parts. The text parts are joined with one space and the image
  // part between them adds nothing, not even a second space, so "a", image, "b" gives "a b".
  EXPECT_EQ(message_text(Json::parse(R"({"role":"user","content":[{"type":"text","text":"a"},
      {"type":"image_url","image_url":{"url":"data:"}},{"type":"text","text":"b"}]})")),
            "a b");
  // Content of another type, absent content and a message that is a bare string all give an empty
  // text instead of throwing.
  EXPECT_EQ(message_text(Json{{"role", "user"}, {"content", 5}}), "");
  EXPECT_EQ(message_text(Json{{"role", "user"}}), "");
  EXPECT_EQ(message_text(Json("content")), "");
}

TEST(HomeExchange, YesAndNoReplies) {
  // Case and punctuation don't matter and the opening word decides, so "sure no" is still a yes.
  // Length doesn't explain why "yes never mind" fails, since "ok do it" has three words too: the
  // "never mind" in it cancels the yes.
  const std::pair<const char*, bool> yes[] = {
      {"yes please", true},       {"ok do it", true},        {"Yes!", true},  {"sure no", true},
      {"yes do it right now", false},  // five words
      {"yes never mind", false},  {"nope", false},           {"maybe", false}, {"", false},
  };
  for (const auto& [reply, expected] : yes) EXPECT_EQ(is_yes_reply(reply), expected) << reply;
  const std::pair<const char*, bool> no[] = {
      {"no thanks", true}, {"Never Mind", true}, {"oh NEVER MIND that", true}, {"nevermind", true},
      {"cancel it", true}, {"I said no", false}, {"yes", false},
  };
  for (const auto& [reply, expected] : no) EXPECT_EQ(is_no_reply(reply), expected) << reply;
}

TEST(HomeExchange, PreviousExchangeIsTheAppsLastHomeReply) {
  struct Case {
    const char* what;
    Json messages;
    std::optional<PreviousExchange> expected;
  };
  // Expected values hold the app's text unchanged, line breaks included, then the household
  // message before it, which is empty when there is none.
  const Case cases[] = {
      {"indented second line",
       Json::array({say("user", "turn off the lamp"), say("assistant", "Sure.\r\n   Turned off Desk Lamp."),
                    say("tool", "ok"), say("user", "thanks")}),
       PreviousExchange{"Sure.\r\n   Turned off Desk Lamp.", "turn off the lamp"}},
      {"no household message before it", Json::array({say("assistant", "Which light should I turn on: A or B?"), say("user", "A")}),
       PreviousExchange{"Which light should I turn on: A or B?", ""}},
      {"opening inside a line",
       Json::array({say("user", "lamp off"), say("assistant", "I have Turned off the lamp."), say("user", "thanks")}),
       std::nullopt},
      {"opening inside a line, with calls",
       Json::array({say("user", "lamp off"), calls({R"({"name":"Desk Lamp"})"}),
                    say("assistant", "I have Turned off the lamp."), say("user", "thanks")}),
       PreviousExchange{"I have Turned off the lamp.", "lamp off"}},
      {"the newest message first", Json::array({say("user", "hi")}), std::nullopt},
      {"no app message", Json::array({say("system", "rules"), say("user", "hi"), say("user", "Turned on")}),
       std::nullopt},
      {"not a list", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(previous_exchange(c.messages), c.expected) << c.what;
}

TEST(HomeExchange, CallsOfThePreviousExchange) {
  // Only calls between the last two household messages count, so "Old" from the first exchange
  // must not appear. Of the three arguments that remain, the string is parsed, the object is taken
  // as it is and the broken text is dropped, leaving two.
  const Json history = Json::array({
      say("user", "first"), calls({R"({"name":"Old"})"}), say("user", "second"),
      calls({R"({"name":"Desk Lamp"})", Json{{"domain", "light"}}, "{not json"}), say("tool", "done"),
      say("user", "third")});
  const std::vector<Json> found = previous_exchange_calls(history);
  // This has to stop the test on a mismatch, because the lines below index into the list.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (Json{{"name", "Desk Lamp"}}));
  EXPECT_EQ(found[1], (Json{{"domain", "light"}}));
  // Calls with no household message ahead of them give nothing, although previous_exchange accepts
  // a reply in that position.
  EXPECT_TRUE(previous_exchange_calls(Json::array({calls({R"({"name":"A"})"}), say("user", "x")})).empty());
}

TEST(HomeExchange, WhichQuestions) {
  struct Case {
    const char* text;
    std::optional<WhichQuestion> expected;
  };
  // The question must open a line, name a known action, and have both a colon and a question mark;
  // text after the question mark is ignored. Options split at commas and "or", and an empty one is
  // dropped. The value picks the verb: "set to 21°" is a temperature, "set to 50%" a level, and
  // "set" with no value falls back to a level.
  const Case cases[] = {
      {"Which light should I turn on: Kitchen Light, Hall Light or Porch Light?",
       WhichQuestion{{"Kitchen Light", "Hall Light", "Porch Light"}, HomeVerb::turn_on, {}}},
      {"Sorry.\n   Which blind should I open to 40%: Left Blind or Right Blind?\nSay which.",
       WhichQuestion{{"Left Blind", "Right Blind"}, HomeVerb::set_position, {40, true, ValueKind::plain}}},
      {"Which thermostat should I set to 21°: Hall or Den?",
       WhichQuestion{{"Hall", "Den"}, HomeVerb::set_temperature, {21, false, ValueKind::degrees}}},
      {"Which light should I set to 50%: A or B?", WhichQuestion{{"A", "B"}, HomeVerb::set_level, {50, true, ValueKind::plain}}},
      {"Which speaker should I turn down by 10: A or B?",
       WhichQuestion{{"A", "B"}, HomeVerb::step_down, {10, false, ValueKind::plain}}},
      {"Which light should I set: A or B?", WhichQuestion{{"A", "B"}, HomeVerb::set_level, {}}},
      {"Which blind should I open: A or B?", WhichQuestion{{"A", "B"}, HomeVerb::set_position, {}}},
      {"Which list should I add to: Shopping, , Chores or Garden?",
       WhichQuestion{{"Shopping", "Chores", "Garden"}, HomeVerb::add_to_list, {}}},
      {"Which light should I turn on: Desk Lamp?", WhichQuestion{{"Desk Lamp"}, HomeVerb::turn_on, {}}},
      {"Which lamp should I frobnicate: A or B?", std::nullopt},
      {"Which light: A or B?", std::nullopt},
      {"Which light should I turn on A or B?", std::nullopt},
      {"Which light should I turn on: A or B", std::nullopt},
      {"Turned on A. Which light should I turn on: A or B?", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_which_question(c.text), c.expected) << c.text;
}

TEST(HomeExchange, GuessQuestions) {
  // After "these:" the names split at commas and "and", but after "your" the whole text is one
  // name, so "Hall, Den" stays together.
  const std::pair<const char*, std::optional<GuessQuestion>> cases[] = {
      {"Do you mean these: Desk Lamp, Sofa Lamp and Hall Light? Say yes or name one.",
       GuessQuestion{{"Desk Lamp", "Sofa Lamp", "Hall Light"}}},
      {"Okay.\n  Do you mean your Desk Lamp? Say yes to go ahead.", GuessQuestion{{"Desk Lamp"}}},
      {"Do you mean your Hall, Den? Say yes", GuessQuestion{{"Hall, Den"}}},
      {"Do you mean TV? Say yes", std::nullopt},  // too short to be an offer
      {"Do you mean the lamp? Say yes", std::nullopt},
      {"Do you mean your lamp", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_guess_question(text), expected) << text;
}

// The expected results below are positions in this list, 0 for Desk Lamp to 5 for Desk, so
// inserting or reordering entries breaks them. Desk is there because it is also the start of "Desk
// Lamp".
const std::vector<HomeDevice> devices{
    {{"Desk Lamp"}, "light", {}},  {{"Sofa Lamp"}, "light", {}}, {{"Hall Fan"}, "fan", {}},
    {{"Front Door"}, "lock", {}},  {{"Shopping List"}, "todo", {}}, {{"Desk"}, "switch", {}}};

TEST(HomeExchange, ContextFromCallsReportsAndQuestions) {
  // A reply that names its devices only through its tool calls.
  const Json by_calls = Json::array(
      {say("user", "turn everything off"),
       calls({R"({"name":" sofa LAMP "})", Json{{"domain", "fan"}}, Json{{"domain", Json::array({"lock", "todo"})}},
              Json{{"name", "Garage"}, {"domain", "light"}}}),
       say("tool", "ok"), say("assistant", "Done."), say("user", "and the other one")});
  // The name matches despite its case and spaces, giving 1; the fan domain gives 2 and the domain
  // list gives 3 and 4. Garage matches no device, and its light domain doesn't pull in the other
  // lights, so 0 stays out.
  EXPECT_EQ(build_home_context(devices, by_calls), (HomeContext{{1, 2, 3, 4}, std::nullopt, std::nullopt}));

  // A state report matched by the longest name, then the question's options.
  const Json asked = Json::array(
      {say("user", "what's on"),
       say("assistant", "Right now, Desk Lamp is on at 40%.\nWhich light should I turn off: Sofa Lamp or Desk Lamp?"),
       say("user", "the sofa one")});
  const HomeContext which = build_home_context(devices, asked);
  // The report gives 0, not 5, because "Desk Lamp" wins over "Desk". The question then adds 1, and
  // Desk Lamp is not repeated.
  EXPECT_EQ(which.recent, (Indices{0, 1}));
  ASSERT_TRUE(which.which);
  EXPECT_EQ(which.which->verb, HomeVerb::turn_off);
  EXPECT_FALSE(which.guesses);

  // The guess names, then the places of an only-here question.
  const Json guessed = Json::array(
      {say("user", "lamps"),
       say("assistant",
           "Do you mean these: Hall Fan and Front Door? Say yes or tell me which.\n"
           "I can only change things in this home. Do it here, on Sofa Lamp and Desk Lamp?"),
       say("user", "yes")});
  const HomeContext guess = build_home_context(devices, guessed);
  // The order is that of mention, not of the device list: Hall Fan and Front Door from the guess,
  // then Sofa Lamp and Desk Lamp from the second question.
  EXPECT_EQ(guess.recent, (Indices{2, 3, 1, 0}));
  // Only the guessed names are offered for a yes; the places of the second question count as
  // recent devices but not as guesses.
  EXPECT_EQ(guess.guesses, (Words{"Hall Fan", "Front Door"}));

  // Not a home reply: nothing carries over.
  const Json chat = Json::array({say("user", "hi"), say("assistant", "Hello! Desk Lamp is a nice name."), say("user", "ok")});
  // A device name in ordinary chat isn't enough: without calls or a home reply's opening, the
  // context stays at its defaults.
  EXPECT_EQ(build_home_context(devices, chat), HomeContext{});
}

}  // namespace home_exchange_test
}  // namespace tovrin::home
