// Home control's word rules: how a household chat message is split into
// words, how a spoken device name is matched to the devices Home Assistant
// shares, how a number and its unit are read, which Home Assistant tool a
// device action becomes, and how the previous exchange of a chat and the
// app's own questions in it are read back. Every function here is a pure
// function of its texts and the device list: no state, no lock. Only home
// control calls them.
//
// Texts are UTF-8. Words are taken after full Unicode lower-casing
// (text::lower), so byte offsets refer to the lower-cased text; edit
// distances count characters.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tovrin::home {

// ---------------------------------------------------------------------------
// Words

// One device Home Assistant shares. `names` is never empty in a device list:
// its first name is the display name every tool call and question uses.
struct HomeDevice {
  std::vector<std::string> names;
  std::string domain;  // "light", "cover", "media_player", ...
  std::vector<std::string> areas;
  bool operator==(const HomeDevice&) const = default;
};

// The operation of one device action; the numbers are those of the AI
// sort's schema.
enum class HomeVerb : int {
  turn_on = 0,
  turn_off = 1,
  set_level = 2,
  set_temperature = 3,
  set_position = 4,
  open = 5,
  close = 6,
  lock = 7,
  unlock = 8,
  play = 9,
  pause = 10,
  add_to_list = 11,
  step_up = 12,
  step_down = 13,
  read = 14,
};

// A verb, its wire name and the phrase questions and refusals use.
struct HomeVerbRow {
  HomeVerb verb;
  std::string_view wire;
  std::string_view phrase;
};

// Every verb in its number order. The question reader looks a phrase up in
// this order, so "set" reads as set_level and "open" as set_position.
inline constexpr std::array<HomeVerbRow, 15> HOME_VERBS{{
    {HomeVerb::turn_on, "turn_on", "turn on"},
    {HomeVerb::turn_off, "turn_off", "turn off"},
    {HomeVerb::set_level, "set_level", "set"},
    {HomeVerb::set_temperature, "set_temperature", "set"},
    {HomeVerb::set_position, "set_position", "open"},
    {HomeVerb::open, "open", "open"},
    {HomeVerb::close, "close", "close"},
    {HomeVerb::lock, "lock", "lock"},
    {HomeVerb::unlock, "unlock", "unlock"},
    {HomeVerb::play, "play", "resume"},
    {HomeVerb::pause, "pause", "pause"},
    {HomeVerb::add_to_list, "add_to_list", "add to"},
    {HomeVerb::step_up, "step_up", "turn up"},
    {HomeVerb::step_down, "step_down", "turn down"},
    {HomeVerb::read, "read", "check"},
}};

// The phrase of a verb ("turn on", "set", "resume", ...).
std::string_view verb_phrase(HomeVerb verb);
// The wire name of a verb ("turn_on", ...), and the verb of a wire name.
std::string_view verb_wire_name(HomeVerb verb);
std::optional<HomeVerb> verb_from_wire_name(std::string_view wire);

// Words that carry no part of a device's name; dropped by content_words.
inline constexpr std::array<std::string_view, 30> STOP_WORDS{
    "the", "a",     "an",   "my",  "our",   "your",  "their", "his",  "her",  "please",
    "pls", "thanks", "thank", "you", "some", "teh",  "hte",   "of",   "just", "too",
    "also", "all",   "every", "each", "s",    "t",    "d",     "ll",   "re",   "ve"};

// The nouns that name a kind of device, in the order rules try them.
inline constexpr std::array<std::string_view, 35> DEVICE_NOUNS{
    "light",   "lamp",    "bulb",   "lighting", "fan",     "window",     "door",   "gate",    "blind",
    "shade",   "curtain", "shutter", "awning",  "roof",    "thermostat", "heat",   "heating", "heater",
    "ac",      "aircon",  "cooling", "climate", "speaker", "tv",         "television", "music", "stereo",
    "player",  "vacuum",  "robot",  "plug",     "outlet",  "switch",     "lock",   "list"};

// Ordinal words and the option index each chooses.
inline constexpr std::array<std::pair<std::string_view, std::size_t>, 8> ORDINAL_WORDS{{
    {"first", 0}, {"1st", 0}, {"second", 1}, {"2nd", 1}, {"third", 2}, {"3rd", 2}, {"fourth", 3}, {"4th", 3}}};

// Words that name a setting of a device, not a device.
inline constexpr std::array<std::string_view, 8> ATTRIBUTE_WORDS{
    "temp", "level", "speed", "volume", "setting", "position", "brightness", "temperature"};

// Words that only point back at devices already spoken of.
inline constexpr std::array<std::string_view, 14> REFERENCE_WORDS{
    "it", "one", "all", "them", "that", "they", "this", "ones", "both", "same", "those", "these", "other", "again"};

// True for an ASCII letter or digit, or a character at U+00AA or above that
// is alphabetic or numeric in Unicode.
bool is_word_char(char32_t c);

// The maximal runs of letters and digits of the lower-cased text, in order
// ("Don't" gives "don" and "t").
std::vector<std::string> message_words(std::string_view text);
// message_words without STOP_WORDS, each made singular.
std::vector<std::string> content_words(std::string_view text);
// The word less its last byte when it is at least 4 bytes long, ends in "s"
// and not in "ss" ("lights" gives "light"; "gas", "glass" stay).
std::string singular_word(std::string_view word);

// Byte offsets (start, end) in the lower-cased text of the first run of
// white-space-separated tokens that equal the phrase's tokens once both are
// lower-cased and cut at both ends of everything but letters, digits, "%"
// and "°". The offsets are those of the uncut tokens. An empty phrase is
// never found.
std::optional<std::pair<std::size_t, std::size_t>> find_phrase(std::string_view text, std::string_view phrase);

// True when the text has words besides STOP_WORDS and each of them is a
// reference word ("them", "that one"; not "the lamp", not "").
bool is_reference_only(std::string_view text);

// The Levenshtein distance of two words in characters, capped at 2.
int edit_distance_capped(std::string_view a, std::string_view b);

// Whether a spoken name (its words) names the text (a device name): both
// non-empty and equal when joined without spaces, or the same number of words
// with exactly one pair one edit apart, both of that pair 4 bytes or longer.
bool name_words_match(const std::vector<std::string>& name_words, std::string_view text);

// True when `word` is a word of `first` or of `second`.
bool has_word_in_either(std::string_view first, std::string_view second, std::string_view word);

// True when some word "to" is directly followed by a decimal number or a
// number word from "one" to "ninety" ("zero" and "hundred" do not count).
bool has_to_number(std::string_view text);

// The content words without "down", "off", "on", "up" and with trailing
// attribute words dropped while more than one word is left.
std::vector<std::string> device_name_words(std::string_view text);

// True when a content word is a device noun or a weather word.
bool mentions_device_or_weather(std::string_view text);

// True when a device noun (DEVICE_NOUNS) is the word.
bool is_device_noun(std::string_view word);

// Whether the verb can be done by a device of the domain. Callers that
// accept a cover or valve for turn_on/turn_off (opened or closed instead)
// use verb_fits_device_or_opens.
bool verb_fits_domain(HomeVerb verb, std::string_view domain);
// verb_fits_domain, with a "cover" or "valve" also fitting turn_on/turn_off.
bool verb_fits_device_or_opens(HomeVerb verb, std::string_view domain);

// Whether the device noun names the device, by its domain and for some nouns
// a word of its names.
bool device_matches_noun(const HomeDevice& device, std::string_view noun);

// The noun a question or refusal uses ("lamp" gives "light", "tv"
// "speaker"); with `plural` followed by "s" ("switchs").
std::string noun_display(std::string_view noun, bool plural);

// The domain the message's words point at ("dim" gives "light", "louder"
// "media_player", "warmer" "climate"), or none.
std::optional<std::string> domain_hint(std::string_view message);

// The quick test that a message is a direct command to a device: after
// leading filler words a command verb, for "turn" and "switch" also an "on",
// "off", "up" or "down", and a device word anywhere.
bool is_direct_device_command(std::string_view message);

// ---------------------------------------------------------------------------
// Numbers and tool calls

enum class ValueKind : int { plain = 0, degrees = 1, none = 2 };

// A value read from the household's words; with kind none the other fields
// mean nothing.
struct HomeValue {
  double number = 0;
  bool percent = false;
  ValueKind kind = ValueKind::none;
  bool operator==(const HomeValue&) const = default;
};

// One step of the home part of a turn, consumed in order by the run.
struct HomeOutcome {
  struct CallTool {
    std::string tool;
    nlohmann::json arguments;  // an object; keys go out in byte order
    bool operator==(const CallTool&) const = default;
  };
  struct StepLevel {
    std::string name;
    std::string domain;
    HomeValue value;
    bool up = false;
    bool operator==(const StepLevel&) const = default;
  };
  struct Say {
    std::string text;
    bool operator==(const Say&) const = default;
  };
  struct ReadState {
    std::vector<std::pair<std::string, std::string>> devices;  // first name, domain
    bool operator==(const ReadState&) const = default;
  };
  std::variant<CallTool, StepLevel, Say, ReadState> step;
  bool operator==(const HomeOutcome&) const = default;
};

// The Home Assistant tools home control calls.
inline constexpr std::string_view TOOL_TURN_ON = "intent__HassTurnOn";
inline constexpr std::string_view TOOL_TURN_OFF = "intent__HassTurnOff";
inline constexpr std::string_view TOOL_VACUUM_START = "vacuum__HassVacuumStart";
inline constexpr std::string_view TOOL_VACUUM_RETURN = "vacuum__HassVacuumReturnToBase";
inline constexpr std::string_view TOOL_LIGHT_SET = "light__HassLightSet";
inline constexpr std::string_view TOOL_FAN_SPEED = "fan__HassFanSetSpeed";
inline constexpr std::string_view TOOL_SET_POSITION = "intent__HassSetPosition";
inline constexpr std::string_view TOOL_SET_VOLUME = "media_player__HassSetVolume";
inline constexpr std::string_view TOOL_HUMIDIFIER_SET = "humidifier__HassHumidifierSetpoint";
inline constexpr std::string_view TOOL_CLIMATE_SET = "climate__HassClimateSetTemperature";
inline constexpr std::string_view TOOL_MEDIA_UNPAUSE = "media_player__HassMediaUnpause";
inline constexpr std::string_view TOOL_MEDIA_PAUSE = "media_player__HassMediaPause";
inline constexpr std::string_view TOOL_LIST_ADD = "todo__HassListAddItem";
inline constexpr std::array<std::string_view, 13> HOME_TOOL_NAMES{
    TOOL_TURN_ON,      TOOL_TURN_OFF,       TOOL_VACUUM_START, TOOL_VACUUM_RETURN, TOOL_LIGHT_SET,
    TOOL_FAN_SPEED,    TOOL_SET_POSITION,   TOOL_SET_VOLUME,   TOOL_HUMIDIFIER_SET, TOOL_CLIMATE_SET,
    TOOL_MEDIA_UNPAUSE, TOOL_MEDIA_PAUSE,   TOOL_LIST_ADD};

// The value of a device action in the household's words, with its unit;
// numbers that are times ("in 5 minutes", "at 6") are passed over, and "one"
// counts only with degrees. A "-" that begins a word directly before a digit
// is a minus sign ("-18°" reads -18); every other "-" splits words.
HomeValue read_home_number(std::string_view text);

// A number as Home Assistant is sent it: an integer when whole, a
// floating-point number otherwise, null when not finite.
nlohmann::json home_json_number(double number);

// The tool call (or question back, or level step) of one verb on one device
// with the value read; `item` is what to add to a list.
HomeOutcome home_tool_call(HomeVerb verb, const HomeDevice& device, const HomeValue& value,
                           std::optional<std::string_view> item);

// ---------------------------------------------------------------------------
// Device resolution

// What one target of one verb resolves to.
struct Resolution {
  // Exactly this device.
  struct One {
    std::size_t device;
    bool operator==(const One&) const = default;
  };
  // Every one of these (the household asked for all of them).
  struct All {
    std::vector<std::size_t> devices;
    bool operator==(const All&) const = default;
  };
  // Several fit and the household must choose. `all_hint` when a plural
  // device noun was used, so the question may offer "all of them".
  struct Choose {
    std::string noun;  // "light", "lights", "device"
    std::vector<std::size_t> candidates;
    bool all_hint = false;
    bool operator==(const Choose&) const = default;
  };
  // The household named this device, but it cannot do the verb.
  struct Unsupported {
    std::size_t device;
    bool operator==(const Unsupported&) const = default;
  };
  // No shared device fits. `display` is the household's name in title case
  // (may be empty); `shared` the devices of the noun's kind that can do the
  // verb; `noun` the plural display noun when the target held a device noun.
  struct NotShared {
    std::string display;
    std::vector<std::size_t> shared;
    std::optional<std::string> noun;
    bool operator==(const NotShared&) const = default;
  };
  std::variant<One, All, Choose, Unsupported, NotShared> value;
  bool operator==(const Resolution&) const = default;
};

// The devices the household's words `target` stand for, for `verb`;
// `recent` are the devices the previous exchange operated or named.
Resolution resolve_device(const std::vector<HomeDevice>& devices, HomeVerb verb, std::string_view target,
                          const std::vector<std::size_t>& recent);

// For "another" or "the other ...": the devices not among `recent` that fit
// the verb (a cover or valve fits turn_on/turn_off) and match the noun, or
// without a noun share a domain with a recent device.
std::vector<std::size_t> other_devices(const std::vector<HomeDevice>& devices, HomeVerb verb,
                                       std::optional<std::string_view> noun, const std::vector<std::size_t>& recent);

// The options an answer to a "Which ..." question chooses, in option order.
// An answer without words chooses none.
std::vector<std::size_t> answer_options(const std::vector<std::string>& options,
                                        const std::vector<std::string>& answer_words);

// The weather entity or outdoor sensor a question about the weather is
// answered from, or none.
std::optional<std::size_t> find_weather_device(const std::vector<HomeDevice>& devices, std::string_view message);

// For each text (trimmed), the first device with a name equal to it ignoring
// ASCII case, each device once, in the order of the texts.
std::vector<std::size_t> device_indices_for_names(const std::vector<HomeDevice>& devices,
                                                  const std::vector<std::string>& names);

// The arguments of every tool call the app made in the previous exchange
// (from the last-but-one household message up to the last), text arguments
// parsed as JSON (those that do not parse are left out).
std::vector<Json> previous_exchange_calls(const Json& history);

// The longest name a text begins with, so far.
struct NamePrefix {
  std::string name;  // lower-cased
  std::size_t length = 0;
  std::optional<std::size_t> tag;  // none until a name is found
  bool operator==(const NamePrefix&) const = default;
};
// One step of the search: each non-empty name of `names`, lower-cased, that
// `text` begins with and follows with a space, at least as long as the best
// so far, becomes the best with `tag` (of two of equal length the later wins).
NamePrefix longest_name_prefix(NamePrefix best, const std::vector<std::string>& names, std::size_t tag,
                               std::string_view text);

// The words of each name and then of each area, each made singular.
std::vector<std::string> device_words(const HomeDevice& device);

// True when the target's content words, as a set, are those of some name of
// some device.
bool has_exact_name(const std::vector<HomeDevice>& devices, std::string_view target);

// The text's pieces cut to letters and digits at both ends, without filler
// words ("the", "my", "please", ...), each begun with a capital.
std::string title_case_name(std::string_view text);

// ---------------------------------------------------------------------------
// The previous exchange and the app's own questions

// The openings of a line that mark an app message as a home reply.
inline constexpr std::array<std::string_view, 22> HOME_REPLY_OPENINGS{
    "Right now, ", "Do you mean ", "Turned on ", "Turned off ", "On now: ", "Off now: ",
    "Set ",        "Opened ",      "Closed ",    "Open now: ",  "Closed now: ", "Locked ",
    "Unlocked ",   "Paused ",      "Resumed ",   "Added ",      "Started ",     "Sent home ",
    "Which ",      "What ",        "I didn't change anything", "Home Assistant accepted"};

// The openings of a line that reports a device's state.
inline constexpr std::array<std::string_view, 3> STATE_REPORT_OPENINGS{"Right now, ", "I couldn't read ",
                                                                       "Home Assistant reports "};

// The words that make a short reply a yes.
inline constexpr std::array<std::string_view, 11> YES_WORDS{"y",    "ok",    "yes",   "yep",    "yup",    "yeah",
                                                            "sure", "okay", "right", "please", "correct"};

// The text of one chat message: "content" when a string, the "text" of its
// parts joined with one space when an array, otherwise empty.
std::string message_text(const Json& message);

// A reply of 1 to 4 words with a yes word that is not a no reply.
bool is_yes_reply(std::string_view text);
// A reply whose first word is "no", "nope", "cancel" or "nevermind", or that
// holds "never mind" in any case.
bool is_no_reply(std::string_view text);

// The app's last reply before the newest household message, when it was a
// home reply, and the household message it answered (empty when none).
struct PreviousExchange {
  std::string app_text;
  std::string household_text;
  bool operator==(const PreviousExchange&) const = default;
};
std::optional<PreviousExchange> previous_exchange(const Json& messages);

// "Which {} should I {}: {}?" as the app asks it.
struct WhichQuestion {
  std::vector<std::string> options;
  HomeVerb verb = HomeVerb::turn_on;
  HomeValue value;  // kind none when the question names no number
  bool operator==(const WhichQuestion&) const = default;
};
std::optional<WhichQuestion> parse_which_question(std::string_view app_text);

// "Do you mean your {}? Say yes ..." or "Do you mean these: {}? Say yes ...":
// the device names offered, in order.
struct GuessQuestion {
  std::vector<std::string> names;
  bool operator==(const GuessQuestion&) const = default;
};
std::optional<GuessQuestion> parse_guess_question(std::string_view app_text);

// What the previous exchange left open, read afresh each turn.
struct HomeContext {
  std::vector<std::size_t> recent;  // device indices, each once, in the order found
  std::optional<WhichQuestion> which;
  std::optional<std::vector<std::string>> guesses;
  bool operator==(const HomeContext&) const = default;
};
HomeContext build_home_context(const std::vector<HomeDevice>& devices, const Json& messages);

}  // namespace tovrin::home
