// The home request decision: what the home part of a chat turn does with one
// household message, given the AI sort of it, the devices Home Assistant
// shares and what the previous exchange left open. The answer is a list of
// steps for the Home Assistant run (tool calls, level steps, state reads,
// texts to say); an empty list means the message holds nothing for the home.
// The decision changes nothing and keeps no state: the questions it asks are
// read back on the next turn. Only home control calls these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replies/replies.h"
#include "home/sort.h"
#include "home/words.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::home {

inline constexpr std::string_view later_text = "I can't do that later, only now. Want me to do it now?";
inline constexpr std::string_view elsewhere_named_text = "I can only change things in this home. Do it here, on {}?";
inline constexpr std::string_view elsewhere_text =
    "I didn't change anything: Tovrin reaches only the devices in this home that Home Assistant shares with it.";
inline constexpr std::string_view cannot_do_text = "I can't {} {} through Home Assistant.";
inline constexpr std::string_view which_text = "Which {} should I {}: {}?{}";
inline constexpr std::string_view which_all_hint = " You can also say all of them.";
inline constexpr std::string_view not_shared_named_text =
    "I didn't change anything: Home Assistant doesn't share a device called {} with Tovrin. If it is in Home "
    "Assistant, turn on Expose for it there, under Settings > Voice assistants > Expose.";
inline constexpr std::string_view not_shared_text =
    "I didn't change anything: I couldn't tell which device you meant. Name it, like \"turn off the kitchen "
    "lights\".";
inline constexpr std::string_view only_shared_text = " The only {} it shares is {}.";
inline constexpr std::string_view some_shared_text = " The {} it shares are {}.";
inline constexpr std::string_view guess_one_text = "Do you mean your {}? Say yes and I'll check it.";
inline constexpr std::string_view guess_many_text = "Do you mean these: {}? Say yes and I'll check them.";
inline constexpr std::string_view ask_home_text =
    "Do you want me to change something in Home Assistant? Say which device and what to do, like \"turn off the "
    "kitchen lights\".";
inline constexpr std::string_view nothing_changed_prefix = "I didn't change anything: ";

// "Desk" / "Desk and Hall" / "Desk, Hall and Porch"; with `word` "or" the
// options of a question.
std::string join_names(const std::vector<std::string>& names, std::string_view word = "and");

// The phrase of a verb in a "Which" question, with its value ("set to 40%",
// "set to 21°", "open to 30%", "turn up by 10%", "turn down").
std::string which_verb_phrase(HomeVerb verb, const HomeValue& value);

// "Which {noun} should I {phrase}: A, B or C?" and the all-hint when asked.
std::string which_question(std::string_view noun, std::string_view phrase, const std::vector<std::string>& options,
                           bool all_hint);

// The text for a target no shared device fits, with the sentence naming the
// shared devices of its kind when there are any (`names` their first names).
std::string no_device_text(const Resolution::NotShared& missing, const std::vector<std::string>& names);

// "Do you mean your X? ..." for one name, "Do you mean these: X and Y? ..."
// for several.
std::string guess_question(const std::vector<std::string>& names);

// The decision; `context` is what the previous exchange left open.
std::vector<HomeOutcome> decide_home_request(const std::vector<HomeDevice>& devices, const HomeSortAnswer& sort,
                                             std::string_view message, const HomeContext& context);

// With `ask`, sends the question asking what to change as one "chat-token"
// of the run and gives the finished reply holding it; without, none.
std::optional<chat::ChatReply> ask_home_prompt(bool ask, platform::Shell& window, const std::optional<std::string>& run);

}  // namespace tovrin::home
