// The AI sort of a household chat message for home control, and the quick
// test that a message is about the home's devices at all.
//
// sort_home_message asks the engine, in one short non-streaming request held
// to a fixed JSON schema, what kind of message the newest household message
// is and which device operations it asks for; the answer is then checked
// field by field against the household's own words. Any failure gives no
// answer, never a message. looks_like_device_request checks such an answer
// against the words again (owners, vehicles, places elsewhere, times), with
// or without the device list. Only home control calls these.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engine/engine.h"
#include "home/words.h"

namespace tovrin::home {

// ---------------------------------------------------------------------------
// The sort

enum class HomeSortKind : int { device_request = 0, state_question = 1, not_device_request = 2, cannot_tell = 3 };
inline constexpr std::array<std::string_view, 4> HOME_SORT_KINDS{"device_request", "state_question",
                                                                 "not_device_request", "cannot_tell"};

// Where the household's words ask the device to end up.
enum class HomeEnd : int { on = 0, off = 1, value = 2, up = 3, down = 4, none = 5 };
inline constexpr std::array<std::string_view, 6> HOME_ENDS{"on", "off", "value", "up", "down", "none"};

// One device operation of the sort: the household's own words for the device
// (trimmed, may be empty) and the value as written (trimmed, empty when none).
struct HomeAction {
  HomeVerb verb = HomeVerb::turn_on;
  std::string target;
  std::string value;
  HomeEnd end = HomeEnd::none;
  bool operator==(const HomeAction&) const = default;
};

struct HomeSortAnswer {
  HomeSortKind kind = HomeSortKind::cannot_tell;
  std::vector<HomeAction> actions;  // in the order of the reply
  bool other = false;      // also asks for something that is not a device change
  bool acts = false;       // asks for something to be done in the world now
  bool elsewhere = false;  // the thing is at another place or with another owner
  bool later = false;      // the action is asked for at another time
  bool operator==(const HomeSortAnswer&) const = default;
};

// The system message of every sort (3,680 bytes, 13 lines).
extern const std::string_view HOME_SORT_PROMPT;

// Every sort request is given this long in all, reading included.
inline constexpr long home_sort_timeout_ms = 60'000;
// The engine's answer to the sort is a short object; one past this many
// bytes is no answer.
inline constexpr std::size_t home_sort_answer_limit = 1u << 20;

// The user message of a sort: the earlier exchange when there is one, then
// the newest household message between quotes.
std::string home_sort_user_message(const Json& messages);

// The serialised request body, every object's keys in byte order.
std::string home_sort_body(const engine::EngineTarget& target, const Json& messages);

// Reads the model's reply content (steps after the request): the kind, the
// actions with the target check against `newest`, the four flags. None when
// any field is out of bounds.
std::optional<HomeSortAnswer> read_home_sort_content(std::string_view content, std::string_view newest);

// Asks the engine to sort the newest household message of `messages`
// (objects with "role" and content, oldest first). Blocks up to the
// time-out; counts as a request in flight meanwhile; writes the network
// activity entry before sending when the engine is another computer's.
// Every failure of the request or of the reply gives none.
std::optional<HomeSortAnswer> sort_home_message(const engine::EngineTarget& target, const Json& messages);

// ---------------------------------------------------------------------------
// The quick device-message test

inline constexpr std::array<std::string_view, 35> TIME_WORDS{
    "tonight", "today",    "tomorrow", "now",     "morning",  "evening",   "night",   "weekend", "week",
    "month",   "year",     "noon",     "again",   "later",    "currently", "right",   "moment",  "january",
    "february", "march",   "april",    "may",     "june",     "july",      "august",  "september", "october",
    "november", "december", "bit",     "while",   "sec",      "jiffy",     "few",     "soon"};

// Words that end a device phrase.
inline constexpr std::array<std::string_view, 29> LINK_WORDS{
    "on",   "is",   "to",   "or",   "so",    "if",    "by",     "in",    "at",     "off",
    "are",  "was",  "and",  "but",  "set",   "for",   "open",   "were",  "with",   "near",
    "next", "from", "still", "right", "closed", "making", "beside", "running", "working"};

// Words skipped inside a device phrase.
inline constexpr std::array<std::string_view, 48> NUMBER_WORDS{
    "o",        "hr",       "am",      "pm",      "an",       "min",      "hrs",     "one",     "two",
    "six",      "ten",      "mins",    "hour",    "half",     "past",     "zero",    "four",    "five",
    "nine",     "hours",    "clock",   "three",   "seven",    "eight",    "forty",   "fifty",   "sixty",
    "minute",   "second",   "oclock",  "eleven",  "twelve",   "twenty",   "thirty",  "eighty",  "ninety",
    "minutes",  "seconds",  "o'clock", "quarter", "fifteen",  "sixteen",  "seventy", "thirteen", "fourteen",
    "eighteen", "nineteen", "seventeen"};

inline constexpr std::array<std::string_view, 47> ROOM_WORDS{
    "kitchen", "bedroom",  "bathroom", "living",  "room",   "dining",    "lounge",   "hall",    "hallway",
    "garage",  "basement", "attic",    "office",  "study",  "den",       "laundry",  "pantry",  "porch",
    "patio",   "deck",     "yard",     "backyard", "garden", "upstairs", "downstairs", "house", "home",
    "inside",  "entrance", "nursery",  "playroom", "closet", "cellar",   "loft",     "master",  "guest",
    "front",   "back",     "side",     "floor",   "ground", "first",     "second",   "this",    "door",
    "window",  "here"};

inline constexpr std::array<std::string_view, 5> PLACE_PREPOSITIONS{"near", "from", "in", "at", "by"};

// Number words that, right after a place preposition, make the phrase a time.
inline constexpr std::array<std::string_view, 27> PLACE_NUMBER_WORDS{
    "one",    "two",    "six",    "ten",     "four",     "five",     "nine",     "three",    "seven",
    "eight",  "forty",  "fifty",  "sixty",   "eleven",   "twelve",   "twenty",   "thirty",   "eighty",
    "ninety", "fifteen", "sixteen", "seventy", "thirteen", "fourteen", "eighteen", "nineteen", "seventeen"};

inline constexpr std::array<std::string_view, 9> VEHICLE_WORDS{"rv",     "car",    "van",     "suv",    "boat",
                                                               "jeep",   "truck",  "camper",  "trailer"};

// Owners of a possessive ("my", "it's", "what's") that say nothing of a
// place or person elsewhere.
inline constexpr std::array<std::string_view, 11> IGNORED_OWNERS{"my",  "it",   "he",   "our",  "who",  "let",
                                                                 "she", "that", "what", "here", "there"};

inline constexpr std::array<std::string_view, 16> COMMAND_VERBS{
    "set",  "dim",   "turn",  "open",  "shut",  "lock",   "play",   "stop",
    "close", "pause", "start", "raise", "lower", "switch", "unlock", "brighten"};

inline constexpr std::array<std::string_view, 14> WEATHER_WORDS{
    "hot",     "cold",    "warm",    "rain",     "humid",    "sunny",    "chilly",
    "weather", "outside", "raining", "snowing",  "forecast", "outdoors", "freezing"};

// From `start`: stops at the first link word; skips stop, time and number
// words and decimal numbers; every other word made singular.
std::vector<std::string> subject_words(const std::vector<std::string>& words, std::size_t start = 0);

// Whether the message is to be treated as about the home's devices, judged
// from the sort and the household's words; `devices` absent before the
// device list is known.
bool looks_like_device_request(const std::vector<HomeDevice>* devices, const HomeSortAnswer& sort,
                               std::string_view text, bool has_previous_exchange);

}  // namespace tovrin::home
