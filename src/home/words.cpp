/*
 * Turns chat text and the home's device list into things the home flow can act on: words, numbers,
 * device choices and tool calls. Text is lower-cased and split into words, stop words are dropped
 * and plurals cut, and device names go through the same steps so that both sides compare equal.
 * resolve_device picks devices from those words, and home_tool_call turns a verb, a device and a
 * value into a call, a step or a sentence to say. build_home_context reads the previous exchange
 * back out of the messages by the fixed wording of the app's own replies, so that wording and the
 * parsers here must change together. Devices are passed around as indexes into the caller's
 * vector, which must keep its order between calls. Nothing is remembered from one call to the
 * next.
 */
#include "home/words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>

#include "core/json_read.h"
#include "core/outside.h"
#include "core/text.h"

namespace tovrin::home {

namespace {

using Words = std::vector<std::string>;
using Names = std::initializer_list<std::string_view>;

// ---- small helpers ---------------------------------------------------------

bool one_of(std::string_view word, Names list) { return std::ranges::find(list, word) != list.end(); }

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::ranges::find(list, word) != list.end();
}

bool has(const Words& words, std::string_view word) { return std::ranges::find(words, word) != words.end(); }

bool has_index(const std::vector<std::size_t>& list, std::size_t i) { return std::ranges::find(list, i) != list.end(); }

// Keeps the order of first appearance, so devices found earlier stay in front.
void add_once(std::vector<std::size_t>& list, std::size_t i) {
  if (!has_index(list, i)) list.push_back(i);
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The part of `s` between its first and last character that `keep` holds
// for; empty when there is none.
template <class Keep>
std::string_view trim_to(std::string_view s, Keep keep) {
  // `end` is the byte after the last kept character, so a multi-byte character is never split.
  // "(lamp)!" gives first 1 and end 5, which is "lamp"; marks between kept characters stay, as in
  // "o'clock".
  std::size_t first = std::string_view::npos, end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = text::next_char(s, i);
    if (keep(c)) {
      if (first == std::string_view::npos) first = at;
      end = i;
    }
  }
  return first == std::string_view::npos ? std::string_view() : s.substr(first, end - first);
}

std::string_view trim_to_word(std::string_view s) { return trim_to(s, is_word_char); }

// Pieces of `s` between runs of Unicode white space, with their byte ranges.
struct Piece {
  // A view into the split string, which must outlive the piece.
  std::string_view text;
  std::size_t start;
};
std::vector<Piece> white_pieces(std::string_view s) {
  std::vector<Piece> pieces;
  // npos means that no piece is open.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = text::next_char(s, i);
    if (text::is_white_space(c)) {
      if (start != std::string_view::npos) pieces.push_back({s.substr(start, at - start), start});
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // Text that does not end in white space leaves its last piece open, so it is added here.
  if (start != std::string_view::npos) pieces.push_back({s.substr(start), start});
  return pieces;
}

// Expects text already in lower case. Anything that is not a word character separates words, so
// "21.5" becomes "21" and "5"; read_home_number has its own splitting to keep such numbers whole.
Words words_of_lowered(std::string_view low) {
  Words words;
  std::string word;
  for (std::size_t i = 0; i < low.size();) {
    const std::size_t at = i;
    if (is_word_char(text::next_char(low, i))) {
      word.append(low.substr(at, i - at));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}


// The first line that begins with `opening` once its leading white space is
// skipped.
std::optional<std::string_view> line_beginning(std::string_view s, std::string_view opening) {
  // The line is returned with its leading white space, as a view into `s`; callers trim it before
  // counting off the opening.
  for (std::string_view line : outside::split_lines(s))
    if (text::trim_start(line).starts_with(opening)) return line;
  return std::nullopt;
}

// "A, B or C" (with `last` " or ") as its items: the part after the last
// `last` is the last item, the part before is split at every ", ". Without
// `last` the whole text is one item. Items are trimmed; empty ones dropped.
Words split_list(std::string_view s, std::string_view last) {
  std::vector<std::string_view> raw;
  // "Lamp, Fan or TV" is cut at the last " or ": "Lamp, Fan" splits into two items and "TV" is the
  // third. An earlier " or " stays inside its item.
  const std::size_t cut = s.rfind(last);
  if (cut == std::string_view::npos) {
    raw.push_back(s);
  } else {
    std::string_view before = s.substr(0, cut);
    while (true) {
      const std::size_t comma = before.find(", ");
      raw.push_back(before.substr(0, comma));
      if (comma == std::string_view::npos) break;
      before.remove_prefix(comma + 2);
    }
    raw.push_back(s.substr(cut + last.size()));
  }
  Words items;
  for (std::string_view item : raw)
    if (auto t = text::trim(item); !t.empty()) items.emplace_back(t);
  return items;
}

// A token read as a decimal number ("21.5", ".5", "-18"); never "inf" or
// "nan".
std::optional<double> decimal_number(std::string_view s) {
  // from_chars would accept "inf" and "nan", so the first character after an optional minus has to
  // be a digit or a point.
  const std::size_t lead = s.starts_with('-') ? 1 : 0;
  if (s.size() <= lead || !(ascii_digit(s[lead]) || s[lead] == '.')) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole token must be used up, so "21c" is not a number.
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

constexpr std::array<std::pair<std::string_view, int>, 29> NUMBER_WORDS{{
    {"zero", 0},      {"one", 1},        {"two", 2},        {"three", 3},     {"four", 4},      {"five", 5},
    {"six", 6},       {"seven", 7},      {"eight", 8},      {"nine", 9},      {"ten", 10},      {"eleven", 11},
    {"twelve", 12},   {"thirteen", 13},  {"fourteen", 14},  {"fifteen", 15},  {"sixteen", 16},  {"seventeen", 17},
    {"eighteen", 18}, {"nineteen", 19},  {"twenty", 20},    {"thirty", 30},   {"forty", 40},    {"fifty", 50},
    {"sixty", 60},    {"seventy", 70},   {"eighty", 80},    {"ninety", 90},   {"hundred", 100}}};

// Expects a lower-case word. "Not a number word" is an empty result, which stays distinct from
// "zero".
std::optional<int> number_word(std::string_view word) {
  for (const auto& [name, value] : NUMBER_WORDS)
    if (name == word) return value;
  return std::nullopt;
}

// Number words that may follow "to" as a value.
constexpr std::array<std::string_view, 27> TO_NUMBER_WORDS{
    "one",   "two",    "six",    "ten",    "four",    "five",    "nine",     "three",    "seven",
    "eight", "forty",  "fifty",  "sixty",  "eleven",  "twelve",  "twenty",   "thirty",   "eighty",
    "ninety", "fifteen", "sixteen", "seventy", "thirteen", "fourteen", "eighteen", "nineteen", "seventeen"};

// Number words a device's name words may hold that are not qualifiers.
constexpr std::array<std::string_view, 18> QUALIFIER_NUMBER_WORDS{
    "two",    "six",     "ten",     "four",     "five",     "nine",     "three",    "seven",    "eight",
    "eleven", "twelve",  "fifteen", "sixteen",  "thirteen", "fourteen", "eighteen", "nineteen", "seventeen"};

bool is_attribute_word(std::string_view word) { return one_of(word, ATTRIBUTE_WORDS); }

// The words of a device's names, each made singular.
Words name_words_of(const HomeDevice& device) {
  // The words of all names go into one list, so a match may combine words from two names of the
  // same device. Stop words are kept.
  Words words;
  for (const auto& name : device.names)
    for (auto& word : message_words(name)) words.push_back(singular_word(word));
  return words;
}

// `wanted` has to be singular and lower case, because the device's words are.
bool has_name_word(const HomeDevice& device, Names wanted) {
  for (const auto& word : name_words_of(device))
    if (one_of(word, wanted)) return true;
  return false;
}

// Covers and valves have no on or off in verb_fits_domain. This second test lets "turn on the
// blind" still reach them, and home_tool_call sends the same tool for turn_on as for open.
bool opens_instead(HomeVerb verb, std::string_view domain) {
  return (verb == HomeVerb::turn_on || verb == HomeVerb::turn_off) && (domain == "cover" || domain == "valve");
}

// Keeps the order of `list`. Its entries must be valid indexes, as they are not checked here.
std::vector<std::size_t> fitting_verb(const std::vector<HomeDevice>& devices, const std::vector<std::size_t>& list,
                                      HomeVerb verb) {
  std::vector<std::size_t> out;
  for (std::size_t i : list)
    if (verb_fits_domain(verb, devices[i].domain)) out.push_back(i);
  return out;
}

// Joins the pieces from `from` up to but not including `to`; an empty range gives an empty string.
std::string join_views(const std::vector<Piece>& pieces, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out += ' ';
    out.append(pieces[i].text);
  }
  return out;
}

// The pattern must contain "{}": otherwise find returns npos and replace throws.
std::string format1(std::string_view pattern, std::string_view a) {
  std::string out(pattern);
  out.replace(out.find("{}"), 2, a);
  return out;
}

// The second search starts again at the front, so `a` must not contain "{}" itself. Callers pass
// fixed words as `a` and the device name as `b`.
std::string format2(std::string_view pattern, std::string_view a, std::string_view b) {
  std::string out = format1(pattern, a);
  out.replace(out.find("{}"), 2, b);
  return out;
}

std::optional<std::string> role_of(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("role");
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool has_role(const Json& message, std::string_view role) {
  auto r = role_of(message);
  return r && *r == role;
}

}  // namespace

// ---- words -----------------------------------------------------------------

std::string_view verb_phrase(HomeVerb verb) { return HOME_VERBS[static_cast<std::size_t>(verb)].phrase; }

// The verb's numeric value is the row number, so HOME_VERBS must list its rows in the order of the
// enum.
std::string_view verb_wire_name(HomeVerb verb) { return HOME_VERBS[static_cast<std::size_t>(verb)].wire; }

std::optional<HomeVerb> verb_from_wire_name(std::string_view wire) {
  for (const auto& row : HOME_VERBS)
    if (row.wire == wire) return row.verb;
  return std::nullopt;
}

// ASCII is settled without ICU. Code point 170 is the first letter beyond ASCII, so what lies
// between is rejected at once, and values above the Unicode range are refused before the cast.
// Numbers such as "½" count as word characters; the degree sign does not.
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c < 170 || c > 0x10FFFF) return false;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string> message_words(std::string_view text) { return words_of_lowered(text::lower(text)); }

// Stop words are matched before the plural is cut, so STOP_WORDS has to hold the forms people
// type.
std::vector<std::string> content_words(std::string_view text) {
  Words out;
  for (auto& word : message_words(text))
    if (!one_of(word, STOP_WORDS)) out.push_back(singular_word(word));
  return out;
}

// Drops one final "s" from words of four bytes or more: "lights" becomes "light", while "gas" and
// "glass" stay. The result need not be a real word, since message and device names are cut in the
// same way.
std::string singular_word(std::string_view word) {
  if (word.size() >= 4 && word.ends_with('s') && !word.ends_with("ss")) word.remove_suffix(1);
  return std::string(word);
}

// Looks for the phrase as a run of whole tokens and returns the start and end byte of the first
// one. Case and marks around a token do not matter for the match, but the marks belong to the
// range: "the lamp" in "turn on the lamp!" gives 8 and 17, with the "!" included.
std::optional<std::pair<std::size_t, std::size_t>> find_phrase(std::string_view text, std::string_view phrase) {
  auto clean = [](std::string_view token) {
    // "%" and "°" are kept, so "50%" does not match "50".
    return trim_to(token, [](char32_t c) { return is_word_char(c) || c == U'%' || c == U'°'; });
  };
  const std::string low_text = text::lower(text), low_phrase = text::lower(phrase);
  const auto tokens = white_pieces(low_text);
  const auto wanted = white_pieces(low_phrase);
  // An empty phrase would match at once, and the lookup of its last token would then reach before
  // the first.
  if (wanted.empty()) return std::nullopt;
  // Adding on the left avoids a subtraction that would wrap around when the phrase has more tokens
  // than the text.
  for (std::size_t start = 0; start + wanted.size() <= tokens.size(); ++start) {
    bool all = true;
    for (std::size_t k = 0; k < wanted.size() && all; ++k)
      all = clean(tokens[start + k].text) == clean(wanted[k].text);
    if (all) {
      const Piece& last = tokens[start + wanted.size() - 1];
      return std::pair{tokens[start].start, last.start + last.text.size()};
    }
  }
  return std::nullopt;
}

// True only when at least one reference word is present and everything else is a stop word. Text
// made of stop words alone gives false, so resolve_device tests for that case separately.
bool is_reference_only(std::string_view text) {
  bool any = false;
  for (const auto& word : message_words(text)) {
    if (one_of(word, STOP_WORDS)) continue;
    if (!one_of(word, REFERENCE_WORDS)) return false;
    any = true;
  }
  return any;
}

// Returns 0, 1, or 2 for "two or more". It counts characters, not bytes, so an accented letter is
// one change. "lamp" and "lamps" are 1 apart; "lamp" and "lmap" are 2, because a swap counts as
// two changes.
int edit_distance_capped(std::string_view a, std::string_view b) {
  auto chars = [](std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) out.push_back(text::next_char(s, i));
    return out;
  };
  const std::u32string x = chars(a), y = chars(b);
  const std::size_t gap = x.size() > y.size() ? x.size() - y.size() : y.size() - x.size();
  // Each edit changes the length by at most one, so a gap of two already means two edits.
  if (gap >= 2) return 2;
  // row[j] is the cost of turning the characters of `x` read so far into the first j characters of
  // `y`; before any are read, that is j insertions.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::vector<std::size_t> next(y.size() + 1);
    next[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t change = row[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      // The cheapest of changing or keeping a character, deleting one from `x`, or inserting one
      // from `y`.
      next[j] = std::min({change, row[j] + 1, next[j - 1] + 1});
    }
    row = std::move(next);
  }
  return static_cast<int>(std::min<std::size_t>(row[y.size()], 2));
}

// Compares a list of words with the content words of `text`. They match when they are equal once
// joined, so "bed room" fits "bedroom", or when they have the same number of words and exactly one
// of them is a single letter off.
bool name_words_match(const std::vector<std::string>& name_words, std::string_view text) {
  const Words words = content_words(text);
  if (name_words.empty() || words.empty()) return false;
  if (text::join(name_words, "") == text::join(words, "")) return true;
  if (name_words.size() != words.size()) return false;
  int differing = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &a = name_words[i], &b = words[i];
    if (a == b) continue;
    // Short words must match exactly: one changed letter in a word under four bytes, such as "tv",
    // easily makes another word.
    if (a.size() < 4 || b.size() < 4 || edit_distance_capped(a, b) != 1) return false;
    ++differing;
  }
  // Zero differences cannot reach this point, since equal lists already matched when joined.
  return differing == 1;
}

bool has_word_in_either(std::string_view first, std::string_view second, std::string_view word) {
  return has(message_words(first), word) || has(message_words(second), word);
}

// Recognises "to" directly followed by a value. message_words splits at the point, so "to 21.5" is
// seen as "to", "21", which is enough here.
bool has_to_number(std::string_view text) {
  const Words words = message_words(text);
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "to" && (decimal_number(words[i + 1]) || one_of(words[i + 1], TO_NUMBER_WORDS))) return true;
  return false;
}

// The words that could name a device: direction words are removed, then attribute words at the
// end. At least one word is kept by that second step, so text made only of attribute words does
// not become empty.
std::vector<std::string> device_name_words(std::string_view text) {
  Words words;
  for (auto& word : content_words(text))
    if (!one_of(word, {"down", "off", "on", "up"})) words.push_back(std::move(word));
  while (words.size() > 1 && is_attribute_word(words.back())) words.pop_back();
  return words;
}

// The comparison uses singular forms, so "forecasts" counts as well.
bool mentions_device_or_weather(std::string_view text) {
  for (const auto& word : content_words(text))
    if (is_device_noun(word) || one_of(word, {"forecast", "humidity", "weather", "outside", "temperature"}))
      return true;
  return false;
}

bool is_device_noun(std::string_view word) { return one_of(word, DEVICE_NOUNS); }

// Decides which verbs may be offered for a device. On and off leave out locks, covers and valves:
// locks have their own verbs, and the other two are handled by opens_instead. Reading fits every
// domain.
bool verb_fits_domain(HomeVerb verb, std::string_view domain) {
  switch (verb) {
    case HomeVerb::turn_on:
    case HomeVerb::turn_off:
      return one_of(domain,
                    {"fan", "light", "switch", "vacuum", "climate", "humidifier", "media_player", "input_boolean"});
    case HomeVerb::set_level:
    case HomeVerb::step_up:
    case HomeVerb::step_down:
      return one_of(domain, {"fan", "light", "cover", "climate", "humidifier", "media_player"});
    case HomeVerb::set_temperature:
      return domain == "climate";
    case HomeVerb::set_position:
      return domain == "cover";
    case HomeVerb::open:
    case HomeVerb::close:
      return domain == "cover" || domain == "valve";
    case HomeVerb::lock:
    case HomeVerb::unlock:
      return domain == "lock";
    case HomeVerb::play:
    case HomeVerb::pause:
      return domain == "media_player";
    case HomeVerb::add_to_list:
      return domain == "todo";
    case HomeVerb::read:
      return true;
  }
  return false;
}

// The wider test, for places that need no difference between a direct fit and one by opening or
// closing.
bool verb_fits_device_or_opens(HomeVerb verb, std::string_view domain) {
  return verb_fits_domain(verb, domain) || opens_instead(verb, domain);
}

// Expects a singular, lower-case noun. Some nouns follow from the domain alone; others need a word
// in the device's name as well, because a cover may be a blind, a window or a garage door.
bool device_matches_noun(const HomeDevice& device, std::string_view noun) {
  const std::string_view domain = device.domain;
  if (one_of(noun, {"light", "lamp", "bulb", "lighting"}))
    return domain == "light" || (domain == "switch" && has_name_word(device, {"light", "lamp", "lighting"}));
  if (noun == "fan") return domain == "fan" || (domain == "switch" && has_name_word(device, {"fan"}));
  // Door and gate are interchangeable here, so either noun finds a lock or cover named with either
  // word.
  if (noun == "door" || noun == "gate")
    return (domain == "lock" || domain == "cover") && has_name_word(device, {"door", "gate"});
  if (noun == "window") return domain == "cover" && has_name_word(device, {"window"});
  if (one_of(noun, {"blind", "shade", "curtain", "shutter", "awning", "roof"}))
    return domain == "cover" && has_name_word(device, {noun});
  if (one_of(noun, {"thermostat", "heat", "heating", "heater", "ac", "aircon", "cooling", "climate"}))
    return domain == "climate";
  if (one_of(noun, {"speaker", "tv", "television", "music", "stereo", "player"})) return domain == "media_player";
  if (noun == "vacuum" || noun == "robot") return domain == "vacuum";
  if (one_of(noun, {"plug", "outlet", "switch"})) return domain == "switch";
  if (noun == "lock") return domain == "lock";
  if (noun == "list") return domain == "todo";
  return false;
}

// Folds several nouns into the one used in replies, so "lamp" is shown as "light" and "heating" as
// "thermostat". A noun not listed is shown as it is.
std::string noun_display(std::string_view noun, bool plural) {
  std::string_view shown = noun;
  if (one_of(noun, {"lamp", "bulb", "lighting"}))
    shown = "light";
  else if (one_of(noun, {"heat", "heater", "heating", "ac", "aircon", "cooling", "climate"}))
    shown = "thermostat";
  else if (one_of(noun, {"tv", "television", "music", "stereo", "player"}))
    shown = "speaker";
  else if (noun == "robot")
    shown = "vacuum";
  else if (noun == "outlet")
    shown = "plug";
  std::string out(shown);
  if (plural) out += 's';
  return out;
}

// The groups are tried in order and the first hit wins, so a message with both "dim" and "volume"
// gives "light".
std::optional<std::string> domain_hint(std::string_view message) {
  const Words words = message_words(message);
  auto any = [&](Names list) { return std::ranges::any_of(words, [&](const auto& w) { return one_of(w, list); }); };
  if (any({"dim", "dimmer", "darker", "darken", "brighten", "brighter", "brightness"})) return "light";
  if (any({"quieter", "louder", "volume", "softer"})) return "media_player";
  if (any({"heat", "thermostat", "warmer", "cooler", "colder", "hotter"})) return "climate";
  return std::nullopt;
}

// Works from the wording alone, so it also serves when nothing was sorted. "Could you turn off the
// oven" skips "could" and "you", finds the verb "turn", then "off", then "oven", and is a command.
// "Is the oven off" starts with no command verb and is not.
bool is_direct_device_command(std::string_view message) {
  const Words words = message_words(message);
  std::size_t k = 0;
  while (k < words.size() &&
         one_of(words[k], {"ok", "can", "you", "hey", "now", "will", "okay", "could", "would", "please", "tovrin"}))
    ++k;
  // Nothing but opening words, such as "ok now", is no command.
  if (k == words.size()) return false;
  const std::string& verb = words[k];
  if (!one_of(verb, {"close", "start", "power", "pause", "raise", "lower", "unlock", "switch", "brighten", "set",
                     "dim", "run", "open", "lock", "turn", "stop", "shut"}))
    return false;
  // "Turn" and "switch" have many other uses, so they need a direction somewhere in the message.
  if ((verb == "turn" || verb == "switch") &&
      !std::ranges::any_of(words, [](const auto& w) { return one_of(w, {"on", "off", "up", "down"}); }))
    return false;
  return std::ranges::any_of(words, [](const auto& w) {
    const std::string one = singular_word(w);
    // "list" is left out, so a request about a list does not count as a device command by that
    // word.
    return (is_device_noun(one) && one != "list") ||
           one_of(one, {"ac",     "car",    "oven",    "gate",    "heat",      "stove",     "dryer",     "music",
                        "alarm",  "truck",  "washer",  "garage",  "kettle",    "fridge",    "camera",    "engine",
                        "furnace", "freezer", "sprinkler", "microwave", "fireplace", "dishwasher"});
  });
}

// ---- numbers and tool calls ------------------------------------------------

HomeValue read_home_number(std::string_view text) {
  // Units and list marks stand apart; a "-" splits words unless it begins a
  // word directly before a digit, where it is a minus sign.
  const std::string low = text::lower(text);
  std::string spaced;
  // Starts as a space, so a "-" at the very beginning can be a minus sign.
  char32_t before = U' ';
  for (std::size_t i = 0; i < low.size();) {
    const std::size_t at = i;
    const char32_t c = text::next_char(low, i);
    if (c == U'%') {
      spaced += " % ";
    } else if (c == U'°') {
      spaced += " ° ";
    } else if (c == U',') {
      spaced += ' ';
    } else if (c == U'-') {
      // `i` already points past the "-". "-5" keeps its sign, "20-30" becomes two numbers, and
      // "twenty-five" becomes two words that are added up again below.
      const bool minus = !is_word_char(before) && i < low.size() && ascii_digit(low[i]);
      spaced += minus ? '-' : ' ';
    } else {
      spaced.append(low, at, i - at);
    }
    before = c;
  }

  Words tokens;
  for (const Piece& piece : white_pieces(spaced)) {
    const std::string_view t = piece.text;
    auto keep = [](char32_t c) { return is_word_char(c) || c == U'%' || c == U'.' || c == U'°'; };
    // Cut at the front up to the first character kept, or a minus sign
    // before its digits.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < t.size();) {
      const std::size_t at = i;
      const char32_t c = text::next_char(t, i);
      if (keep(c) || (c == U'-' && i < t.size() && ascii_digit(t[i]))) {
        start = at;
        break;
      }
    }
    // Nothing usable in this piece, for example a lone "!".
    if (start == std::string_view::npos) continue;
    const bool minus = t[start] == '-';
    // Strips marks at both ends, then points at the end, so "21.5." at the close of a sentence
    // becomes "21.5".
    std::string_view body = trim_to(t.substr(start + (minus ? 1 : 0)), keep);
    while (body.ends_with('.')) body.remove_suffix(1);
    if (body.empty()) continue;
    std::string token = minus ? "-" : "";
    token.append(body);
    tokens.push_back(std::move(token));
  }

  // An index past the end gives an empty word, which lets the checks below look ahead without
  // testing bounds.
  auto at = [&](std::size_t i) -> std::string_view { return i < tokens.size() ? std::string_view(tokens[i]) : ""; };
  // The first number that is not skipped is returned. In "at 7 set it to 21", the 7 follows "at"
  // and is passed over as a time, and 21 is the result.
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string& token = tokens[k];
    std::optional<double> number = decimal_number(token);
    if (!number)
      if (auto word = number_word(token)) number = *word;
    if (!number) continue;
    std::size_t last = k;
    // A tens word followed by one to nine is a single number: "forty five" is 45. `last` then
    // points at the unit word, so the checks on what follows look behind the whole number.
    if (one_of(token, {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"})) {
      if (auto unit = number_word(at(k + 1)); unit && *unit >= 1 && *unit <= 9) {
        *number += *unit;
        last = k + 1;
      }
    }
    const std::string_view previous = k > 0 ? at(k - 1) : "";
    if (previous == "negative" || previous == "minus") *number = -*number;
    const std::string_view next = at(last + 1), after = at(last + 2);
    const bool degrees = next == "c" || next == "f" || next == "°" || next.starts_with("degree");
    // "per cent" in two words counts as well.
    const bool percent = next == "%" || next == "percent" || (next == "per" && after == "cent");
    const std::size_t resume = last;
    // A time unit after the number always rules it out. A word such as "at" before it does so only
    // without a degree or percent mark, so "at 50%" is still a level.
    const bool time = one_of(next, {"min", "mins", "minute", "minutes", "hr", "hrs", "hour", "hours", "second",
                                    "seconds", "am", "pm", "oclock", "o'clock"}) ||
                      (!degrees && !percent && one_of(previous, {"at", "till", "past", "until", "after", "before"}));
    const bool fraction = next == "half" || next == "quarter";
    // "one" usually stands for a thing, as in "that one", so the word is read as a number only
    // with degrees. The digit 1 is not affected.
    const bool lone_one = token == "one" && !degrees;
    if (time || fraction || lone_one) {
      // Jumps past a unit word already used, so that "five" in "forty five minutes" is not read by
      // itself.
      k = resume;
      continue;
    }
    return HomeValue{*number, percent, degrees ? ValueKind::degrees : ValueKind::plain};
  }
  // No number was found; callers tell this apart by its kind.
  return HomeValue{};
}

// JSON cannot hold infinity or NaN, so these become null. Whole numbers are written as integers,
// 50 and not 50.0, and 21.5 stays as it is. The bound lies below the largest 64-bit integer, about
// 9.22e18, because casting a larger double would be undefined.
nlohmann::json home_json_number(double number) {
  if (!std::isfinite(number)) return nullptr;
  if (std::trunc(number) == number && std::fabs(number) < 9.0e18) return static_cast<std::int64_t>(number);
  return number;
}

// Only describes what to do: a tool call, a level step, or a sentence to say, often a question for
// a missing value. The device goes by its first name, or an empty one if it has none.
HomeOutcome home_tool_call(HomeVerb verb, const HomeDevice& device, const HomeValue& value,
                           std::optional<std::string_view> item) {
  const std::string name = device.names.empty() ? std::string() : device.names.front();
  const std::string_view domain = device.domain;
  auto call = [&](std::string_view tool) {
    return HomeOutcome{HomeOutcome::CallTool{std::string(tool), nlohmann::json{{"name", name}}}};
  };
  auto say = [](std::string text) { return HomeOutcome{HomeOutcome::Say{std::move(text)}}; };
  auto setting = [&](std::string_view tool, const char* key, std::string_view hint) {
    if (value.kind != ValueKind::plain) return say(format2("What {} should I set {} to?", hint, name));
    return HomeOutcome{
        HomeOutcome::CallTool{std::string(tool), nlohmann::json{{"name", name}, {key, home_json_number(value.number)}}}};
  };
  auto temperature = [&] {
    // Here "21" and "21 degrees" are both accepted, but a percentage is not a temperature and
    // leads to the question.
    if (value.kind == ValueKind::none || value.percent)
      return say(format2("What {} should I set {} to?", "temperature", name));
    return HomeOutcome{HomeOutcome::CallTool{
        std::string(TOOL_CLIMATE_SET), nlohmann::json{{"name", name}, {"temperature", home_json_number(value.number)}}}};
  };
  auto position = [&] { return setting(TOOL_SET_POSITION, "position", "position, from 0 to 100% open,"); };

  switch (verb) {
    case HomeVerb::turn_on:
      // A vacuum has its own tools: on starts it, and off sends the return call.
      return call(domain == "vacuum" ? TOOL_VACUUM_START : TOOL_TURN_ON);
    case HomeVerb::turn_off:
      return call(domain == "vacuum" ? TOOL_VACUUM_RETURN : TOOL_TURN_OFF);
    case HomeVerb::open:
    case HomeVerb::lock:
      // Locking counts as turning on and unlocking as turning off. Swapping the two would unlock a
      // door that was meant to be locked.
      return call(TOOL_TURN_ON);
    case HomeVerb::close:
    case HomeVerb::unlock:
      return call(TOOL_TURN_OFF);
    // Each domain has its own tool and its own argument name for "level"; on a climate device a
    // level is a temperature.
    case HomeVerb::set_level:
      if (domain == "light") return setting(TOOL_LIGHT_SET, "brightness", "brightness, from 0 to 100%,");
      if (domain == "fan") return setting(TOOL_FAN_SPEED, "percentage", "speed, from 0 to 100%,");
      if (domain == "cover") return position();
      if (domain == "humidifier") return setting(TOOL_HUMIDIFIER_SET, "humidity", "humidity, from 0 to 100%,");
      if (domain == "media_player") return setting(TOOL_SET_VOLUME, "volume_level", "volume, from 0 to 100%,");
      if (domain == "climate") return temperature();
      return say(format2("I can't {} {} through Home Assistant.", "set", name));
    case HomeVerb::set_position:
      return position();
    case HomeVerb::set_temperature:
      return temperature();
    case HomeVerb::play:
      return call(TOOL_MEDIA_UNPAUSE);
    case HomeVerb::pause:
      return call(TOOL_MEDIA_PAUSE);
    case HomeVerb::add_to_list: {
      const std::string_view what = item ? text::trim(*item) : std::string_view();
      // A missing item and one of only white space are treated alike: ask what to add.
      if (what.empty()) return say(format1("What should I add to {}?", name));
      return HomeOutcome{
          HomeOutcome::CallTool{std::string(TOOL_LIST_ADD), nlohmann::json{{"name", name}, {"item", std::string(what)}}}};
    }
    case HomeVerb::step_up:
    case HomeVerb::step_down:
      // The current level is not known here, so the step carries the value and the direction for
      // the code that runs it.
      return HomeOutcome{HomeOutcome::StepLevel{name, std::string(domain), value, verb == HomeVerb::step_up}};
    case HomeVerb::read:
      // Reading has no tool call in this function, so the answer is a sentence.
      return say(format2("I can't {} {} through Home Assistant.", "check", name));
  }
  return say(format2("I can't {} {} through Home Assistant.", "check", name));
}

// ---- device resolution -----------------------------------------------------

std::string title_case_name(std::string_view text) {
  // Builds a name to show from what the household typed: filler words and outer marks are dropped
  // and each first letter is raised, so "the kitchen lamp," becomes "Kitchen Lamp". The other
  // letters stay, which keeps "TV" intact.
  Words pieces;
  for (const Piece& piece : white_pieces(text)) {
    const std::string_view t = trim_to_word(piece.text);
    if (t.empty() || one_of(text::lower(t), {"a", "an", "my", "of", "the", "our", "his", "her", "pls", "you", "teh",
                                             "hte", "too", "your", "some", "just", "their", "thank", "please",
                                             "thanks"}))
      continue;
    std::size_t first = 0;
    // Moves `first` past one whole character, so a first letter of several bytes is raised
    // correctly.
    text::next_char(t, first);
    pieces.push_back(text::upper(t.substr(0, first)) + std::string(t.substr(first)));
  }
  return text::join(pieces, " ");
}

// Area words count too, so "kitchen" finds a device that stands in the kitchen without having it
// in its name.
std::vector<std::string> device_words(const HomeDevice& device) {
  Words words = name_words_of(device);
  for (const auto& area : device.areas)
    for (auto& word : message_words(area)) words.push_back(singular_word(word));
  return words;
}

// Finds which devices the spoken target means. Words that only point back are answered from
// `recent`. Otherwise two lists are built: devices whose name was spoken, and devices that fit the
// noun, its qualifiers and the location. The name list is used first. Whichever list is used is
// narrowed to devices the verb fits; several left over lead to a choice, or to all of them when
// the wording allows it.
Resolution resolve_device(const std::vector<HomeDevice>& devices, HomeVerb verb, std::string_view target,
                          const std::vector<std::size_t>& recent) {
  const Words target_words = message_words(target);
  auto target_has = [&](Names list) {
    return std::ranges::any_of(target_words, [&](const auto& w) { return one_of(w, list); });
  };
  const bool all_words = target_has({"all", "each", "every", "everything"});
  const Words target_content = content_words(target);
  const bool attribute_only = !target_content.empty() && std::ranges::all_of(target_content, is_attribute_word);

  // Words that only point back: the devices of the previous exchange decide.
  if (is_reference_only(target) || target_content.empty() || attribute_only) {
    // `recent` may hold indexes beyond this device list, so each is checked before use.
    std::vector<std::size_t> kept;
    for (std::size_t i : recent)
      if (i < devices.size() && verb_fits_device_or_opens(verb, devices[i].domain)) add_once(kept, i);
    if (kept.empty()) return {Resolution::NotShared{}};
    if (kept.size() == 1) return {Resolution::One{kept.front()}};
    // Several earlier devices are all meant by "them" or "all". For a word such as "it" the
    // household has to choose.
    if (all_words || target_has({"those", "these", "them", "they", "both"})) return {Resolution::All{kept}};
    return {Resolution::Choose{"device", kept, false}};
  }

  // The head names the device, the location (after "near", "in", ...) where
  // it is: "lamp next to the sofa".
  const auto pieces = white_pieces(target);
  std::string head(target), location;
  // Begins at the second piece, so the head is never empty. "lamp next to the sofa" gives the head
  // "lamp" and the location "the sofa", after the leading "to" is removed.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string word = text::lower(trim_to_word(pieces[i].text));
    if (!one_of(word, {"near", "next", "from", "by", "in", "on", "at", "beside"})) continue;
    head = join_views(pieces, 0, i);
    location = join_views(pieces, i + 1, pieces.size());
    while (location.starts_with("to ")) location.erase(0, 3);
    break;
  }

  // Devices whose name the household spoke, from the first word list that
  // names any.
  std::vector<std::size_t> name_matches;
  // Goes from the fullest wording to the barest and stops at the first list that matches, so a
  // device whose name contains a word such as "on" is still found by its full name.
  for (const Words& words :
       {target_content, content_words(head), device_name_words(target), device_name_words(head)}) {
    for (std::size_t i = 0; i < devices.size(); ++i)
      if (std::ranges::any_of(devices[i].names, [&](const auto& n) { return name_words_match(words, n); }))
        name_matches.push_back(i);
    if (!name_matches.empty()) break;
  }

  // The device noun and the words that qualify it.
  const Words head_words = device_name_words(head);
  std::optional<std::string> noun;
  Words qualifiers;
  if (!head_words.empty() && is_device_noun(head_words.back())) {
    noun = head_words.back();
    // Numbers are not qualifiers: in "two" plus a noun, the word is a count and need not be in any
    // device's name.
    for (std::size_t i = 0; i + 1 < head_words.size(); ++i)
      if (!decimal_number(head_words[i]) && !one_of(head_words[i], QUALIFIER_NUMBER_WORDS))
        qualifiers.push_back(head_words[i]);
  } else {
    qualifiers = head_words;
  }
  // Looks at the words as typed, because head_words have already lost their plural "s".
  const bool plural = std::ranges::any_of(target_words, [](const std::string& w) {
    return w.size() > 3 && w.ends_with('s') && is_device_noun(singular_word(w));
  });
  const Words location_words = content_words(location);

  std::vector<std::size_t> noun_matches;
  // With neither noun nor qualifiers, each device would pass the tests on empty lists below.
  if (noun || !qualifiers.empty()) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (noun && !device_matches_noun(devices[i], *noun)) continue;
      const Words words = device_words(devices[i]);
      const std::string together = text::join(words, "");
      auto holds = [&](const std::string& w) {
        // A word also counts when it lies inside the joined words, so "bedroom" finds "bed room".
        // Words of four bytes or fewer are left out, as they would turn up by chance.
        return has(words, w) || (w.size() > 4 && together.find(w) != std::string::npos);
      };
      if (std::ranges::all_of(qualifiers, holds) && std::ranges::all_of(location_words, holds))
        noun_matches.push_back(i);
    }
  }
  const std::string question_noun = noun ? noun_display(*noun, false) : "device";

  if (!name_matches.empty()) {
    const auto fitting = fitting_verb(devices, name_matches, verb);
    if (fitting.size() >= 2) return {Resolution::Choose{question_noun, fitting, false}};
    if (fitting.size() == 1) {
      const std::size_t d = fitting.front();
      const auto nouns_fitting = fitting_verb(devices, noun_matches, verb);
      // The named device is taken unless two or more others fit the noun and qualifiers while it
      // does not. Even then only a media player, with no noun spoken, leads to a question.
      if (nouns_fitting.size() < 2 || has_index(nouns_fitting, d)) return {Resolution::One{d}};
      if (!noun && devices[d].domain == "media_player")
        return {Resolution::Choose{question_noun, nouns_fitting, false}};
      return {Resolution::One{d}};
    }
    // Reached only when no named device takes the verb directly, so a direct fit comes before
    // opening or closing.
    if (verb == HomeVerb::turn_on || verb == HomeVerb::turn_off)
      for (std::size_t i : name_matches)
        if (opens_instead(verb, devices[i].domain)) return {Resolution::One{i}};
    return {Resolution::Unsupported{name_matches.front()}};
  }

  const auto fitting = fitting_verb(devices, noun_matches, verb);
  if (fitting.empty()) {
    // A single match is clearly the device meant, so the reply can say that it lacks this action
    // instead of calling it unknown.
    if (noun_matches.size() == 1) {
      const std::size_t d = noun_matches.front();
      if (opens_instead(verb, devices[d].domain)) return {Resolution::One{d}};
      return {Resolution::Unsupported{d}};
    }
    Resolution::NotShared none;
    // Puts the place in front: with "fan" as the noun, "fan in the kitchen" is shown as "Kitchen
    // Fan".
    none.display = title_case_name(noun && !location.empty() ? location + " " + head : head);
    if (noun) {
      for (std::size_t i = 0; i < devices.size(); ++i)
        if (device_matches_noun(devices[i], *noun) && verb_fits_domain(verb, devices[i].domain))
          none.shared.push_back(i);
      none.noun = noun_display(*noun, true);
    }
    return {std::move(none)};
  }
  if (fitting.size() >= 2) {
    // A bare plural acts on all of them only for verbs that switch off, close or pause. With
    // "light" as the noun, "turn off the lights" takes every light, while "turn on the lights"
    // asks which.
    const bool off_verb = verb == HomeVerb::turn_off || verb == HomeVerb::close || verb == HomeVerb::pause;
    if (all_words || (plural && qualifiers.empty() && location_words.empty() && off_verb))
      return {Resolution::All{fitting}};
    return {Resolution::Choose{noun ? noun_display(*noun, plural) : "device", fitting, plural}};
  }
  return {Resolution::One{fitting.front()}};
}

// Devices for a request about the others: they take the verb, are not in `recent`, and are of the
// noun's kind or, without a noun, share a domain with a recent one. With no noun and no recent
// devices the result is empty.
std::vector<std::size_t> other_devices(const std::vector<HomeDevice>& devices, HomeVerb verb,
                                       std::optional<std::string_view> noun, const std::vector<std::size_t>& recent) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (has_index(recent, i) || !verb_fits_device_or_opens(verb, devices[i].domain)) continue;
    const bool kind = noun ? device_matches_noun(devices[i], *noun)
                           : std::ranges::any_of(recent, [&](std::size_t r) {
                               return r < devices.size() && devices[r].domain == devices[i].domain;
                             });
    if (kind) out.push_back(i);
  }
  return out;
}

// Returns the indexes of the options that an answer fits. Each answer word must occur in the
// option, with one wrong letter allowed against words of more than three bytes. For "Kitchen Lamp"
// and "Bedroom Lamp", "kitchn" picks the first and "lamp" picks both, so the caller must expect
// several.
std::vector<std::size_t> answer_options(const std::vector<std::string>& options,
                                        const std::vector<std::string>& answer_words) {
  std::vector<std::size_t> chosen;
  // Without this, an empty answer would fit every option, because a test over no words is true.
  if (answer_words.empty()) return chosen;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Words option_words = content_words(options[i]);
    const bool every = std::ranges::all_of(answer_words, [&](const std::string& a) {
      return std::ranges::any_of(option_words, [&](const std::string& o) {
        return a == o || (o.size() > 3 && edit_distance_capped(a, o) <= 1);
      });
    });
    if (every || name_words_match(answer_words, options[i])) chosen.push_back(i);
  }
  return chosen;
}

// Picks the device that can answer a question about the weather, and gives nothing when the
// message has no weather word. An outdoor sensor is preferred for temperature and humidity; for
// rain or a forecast a single weather device comes first.
std::optional<std::size_t> find_weather_device(const std::vector<HomeDevice>& devices, std::string_view message) {
  const Words words = message_words(message);
  auto any = [&](Names list) { return std::ranges::any_of(words, [&](const auto& w) { return one_of(w, list); }); };
  if (!any({"hot", "cold", "warm", "rain", "humid", "sunny", "chilly", "weather", "outside", "raining", "snowing",
            "forecast", "outdoors", "freezing"}))
    return std::nullopt;
  const bool humidity =
      std::ranges::any_of(words, [](const std::string& w) { return w.size() > 4 && w.starts_with("humid"); });
  const std::string_view reading = humidity ? "humidity" : "temperature";
  std::optional<std::size_t> sensor;
  std::vector<std::size_t> weather;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].domain == "weather") weather.push_back(i);
    // The first sensor that fits is kept, and it must name both the place and the reading asked
    // for.
    if (!sensor && devices[i].domain == "sensor" && has_name_word(devices[i], {"outside", "outdoor"}) &&
        has_name_word(devices[i], {reading}))
      sensor = i;
  }
  if (sensor && any({"hot", "cold", "warm", "humid", "chilly", "degrees", "freezing", "humidity", "temperature"}))
    return sensor;
  // With several weather devices none is picked, and the sensor, if there is one, is used instead.
  if (weather.size() == 1) return weather.front();
  return sensor;
}

// Follows the order of the names. Each name gives the first device that carries it, unknown names
// are left out, and a device named twice appears once.
std::vector<std::size_t> device_indices_for_names(const std::vector<HomeDevice>& devices,
                                                  const std::vector<std::string>& names) {
  std::vector<std::size_t> out;
  for (const auto& raw : names) {
    const std::string_view name = text::trim(raw);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (std::ranges::any_of(devices[i].names, [&](const auto& n) { return text::iequal_ascii(n, name); })) {
        add_once(out, i);
        break;
      }
    }
  }
  return out;
}

// Collects the arguments of the tool calls made between the last two user messages. With users at
// 0 and 4 it reads messages 1 to 3. Entries with an unexpected shape are skipped, and with fewer
// than two user messages there is no finished exchange.
std::vector<Json> previous_exchange_calls(const Json& history) {
  std::vector<Json> calls;
  if (!history.is_array()) return calls;
  std::vector<std::size_t> users;
  for (std::size_t i = 0; i < history.size(); ++i)
    if (has_role(history[i], "user")) users.push_back(i);
  if (users.size() < 2) return calls;
  for (std::size_t i = users[users.size() - 2] + 1; i < users.back(); ++i) {
    const Json& message = history[i];
    if (!has_role(message, "assistant")) continue;
    auto tool_calls = message.find("tool_calls");
    if (tool_calls == message.end() || !tool_calls->is_array()) continue;
    for (const Json& call : *tool_calls) {
      if (!call.is_object()) continue;
      auto function = call.find("function");
      if (function == call.end() || !function->is_object()) continue;
      auto arguments = function->find("arguments");
      if (arguments == function->end()) continue;
      // Arguments may come as JSON or as a string that holds JSON; a string that cannot be parsed
      // is passed over.
      if (!arguments->is_string()) {
        calls.push_back(*arguments);
        continue;
      }
      if (auto parsed = json_read::parse_value(arguments->get_ref<const std::string&>()))
        calls.push_back(std::move(*parsed));
    }
  }
  return calls;
}

// Improves on `best` when a name begins `text` and is followed by a space. Calling it device by
// device finds the longest name: in "kitchen lamp is on", "Kitchen Lamp" beats "Kitchen". On equal
// length the later name wins. `text` must already be lower case.
NamePrefix longest_name_prefix(NamePrefix best, const std::vector<std::string>& names, std::size_t tag,
                               std::string_view text) {
  for (const auto& name : names) {
    std::string low = text::lower(name);
    if (low.empty() || !text.starts_with(low) || text.size() <= low.size() || text[low.size()] != ' ' ||
        low.size() < best.length)
      continue;
    // The length is taken before the next line moves the string away.
    best.length = low.size();
    best.name = std::move(low);
    best.tag = tag;
  }
  return best;
}

// Word order and repeats do not matter, so "lamp kitchen" is the same as "Kitchen Lamp"; spelling
// must agree exactly.
bool has_exact_name(const std::vector<HomeDevice>& devices, std::string_view target) {
  auto word_set = [](std::string_view s) {
    const Words words = content_words(s);
    return std::set<std::string>(words.begin(), words.end());
  };
  const auto wanted = word_set(target);
  for (const auto& device : devices)
    for (const auto& name : device.names)
      if (word_set(name) == wanted) return true;
  return false;
}

// ---- previous exchange -----------------------------------------------------

std::string message_text(const Json& message) {
  // Content may be a plain string or a list of parts. Text parts are joined with spaces, others
  // are ignored, and any other shape gives an empty text.
  if (!message.is_object()) return {};
  auto content = message.find("content");
  if (content == message.end()) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return {};
  Words parts;
  for (const Json& part : *content) {
    if (!part.is_object()) continue;
    auto text_field = part.find("text");
    if (text_field != part.end() && text_field->is_string()) parts.push_back(text_field->get<std::string>());
  }
  return text::join(parts, " ");
}

bool is_no_reply(std::string_view reply) {
  const Words words = message_words(reply);
  // Only the first word counts, so a "no" later in a sentence is not a refusal, while "no, the
  // other one" is.
  if (!words.empty() && one_of(words.front(), {"no", "nope", "cancel", "nevermind"})) return true;
  return text::lower(reply).find("never mind") != std::string::npos;
}

bool is_yes_reply(std::string_view reply) {
  const Words words = message_words(reply);
  // More than four words are more likely a new request than an answer, even with a yes word among
  // them.
  if (words.empty() || words.size() > 4) return false;
  return std::ranges::any_of(words, [](const auto& w) { return one_of(w, YES_WORDS); }) && !is_no_reply(reply);
}

// Finds the app's last reply before the newest user message, and the household message before
// that. Gives nothing unless the reply has a line with a known home opening or the exchange made
// tool calls, so ordinary chat does not count.
std::optional<PreviousExchange> previous_exchange(const Json& messages) {
  if (!messages.is_array() || messages.empty()) return std::nullopt;
  auto last_before = [&](std::size_t end, std::string_view role) -> std::optional<std::size_t> {
    for (std::size_t i = end; i-- > 0;)
      if (has_role(messages[i], role)) return i;
    return std::nullopt;
  };
  const auto user = last_before(messages.size(), "user");
  // A user message at 0 has nothing in front of it.
  if (!user || *user == 0) return std::nullopt;
  const auto app = last_before(*user, "assistant");
  if (!app) return std::nullopt;
  PreviousExchange exchange;
  exchange.app_text = message_text(messages[*app]);
  const bool opening = std::ranges::any_of(outside::split_lines(exchange.app_text), [](std::string_view line) {
    const std::string_view start = text::trim_start(line);
    return std::ranges::any_of(HOME_REPLY_OPENINGS, [&](std::string_view o) { return start.starts_with(o); });
  });
  if (!opening && previous_exchange_calls(messages).empty()) return std::nullopt;
  if (auto asked = last_before(*app, "user")) exchange.household_text = message_text(messages[*asked]);
  return exchange;
}

std::optional<WhichQuestion> parse_which_question(std::string_view app_text) {
  const auto line = line_beginning(app_text, "Which ");
  if (!line) return std::nullopt;
  std::string_view rest = text::trim(*line);
  // Trimming may have removed the space after a lone "Which", leaving fewer than the 6 bytes of
  // the opening, hence the min.
  rest.remove_prefix(std::min<std::size_t>(rest.size(), 6));
  const std::size_t should = rest.find(" should I ");
  if (should == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(should + 10);
  const std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view phrase = rest.substr(0, colon);
  std::string_view options = rest.substr(colon + 2);
  const std::size_t mark = options.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  options = options.substr(0, mark);

  WhichQuestion question;
  question.options = split_list(options, " or ");
  constexpr std::array<std::pair<std::string_view, HomeVerb>, 4> valued{{{"set to ", HomeVerb::set_level},
                                                                         {"open to ", HomeVerb::set_position},
                                                                         {"turn up by ", HomeVerb::step_up},
                                                                         {"turn down by ", HomeVerb::step_down}}};
  // Phrases that carry a value are tried first, because the table below matches only a whole
  // phrase and "set to 40%" ends in a number.
  for (const auto& [start, verb] : valued) {
    if (!phrase.starts_with(start)) continue;
    const std::string_view value = phrase.substr(start.size());
    question.value = read_home_number(value);
    // "Set to" is used for levels and for temperatures; the degree sign tells them apart.
    question.verb = verb == HomeVerb::set_level && value.find("°") != std::string_view::npos
                        ? HomeVerb::set_temperature
                        : verb;
    return question;
  }
  for (const auto& row : HOME_VERBS) {
    if (row.phrase != phrase) continue;
    question.verb = row.verb;
    return question;
  }
  return std::nullopt;
}

// Reads the names out of "Do you mean your Fan? Say yes" or "Do you mean these: Fan and Lamp? Say
// yes". The second gives "Fan" and "Lamp". Any other wording after the opening gives nothing.
std::optional<GuessQuestion> parse_guess_question(std::string_view app_text) {
  const auto line = line_beginning(app_text, "Do you mean ");
  if (!line) return std::nullopt;
  std::string_view rest = text::trim(*line);
  // 12 is the length of "Do you mean ", with the same guard for a trimmed line as in
  // parse_which_question.
  rest.remove_prefix(std::min<std::size_t>(rest.size(), 12));
  const std::size_t end = rest.find("? Say yes");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view offered = rest.substr(0, end);
  const std::size_t length = text::char_count(offered);
  if (length <= 4) return std::nullopt;
  if (offered.starts_with("your "))
    offered.remove_prefix(5);
  else if (length > 6 && offered.starts_with("these: "))
    offered.remove_prefix(7);
  else
    return std::nullopt;
  return GuessQuestion{split_list(offered, " and ")};
}

// Collects what a follow-up may refer to: the open question, the guessed names, and in `recent`
// the devices of the previous exchange. `recent` is filled from tool calls, state reports,
// questions and the offer, in that order and without repeats. With no previous exchange everything
// stays at its default.
HomeContext build_home_context(const std::vector<HomeDevice>& devices, const Json& messages) {
  HomeContext context;
  const auto exchange = previous_exchange(messages);
  if (!exchange) return context;
  const std::string& app = exchange->app_text;
  context.which = parse_which_question(app);
  if (auto guess = parse_guess_question(app)) context.guesses = std::move(guess->names);

  auto& recent = context.recent;
  // The devices the app's calls named, or every device of the domain a call
  // named.
  for (const Json& arguments : previous_exchange_calls(messages)) {
    if (!arguments.is_object()) continue;
    if (auto name = arguments.find("name"); name != arguments.end() && name->is_string()) {
      for (std::size_t i : device_indices_for_names(devices, {name->get<std::string>()})) add_once(recent, i);
      // A call with a name is settled by it; the domain is used only when no name is given.
      continue;
    }
    auto domain = arguments.find("domain");
    if (domain == arguments.end()) continue;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      // The domain may be one string or a list of them; other types match no device.
      const bool named = domain->is_string() ? *domain == devices[i].domain
                         : domain->is_array()
                             ? std::ranges::any_of(*domain, [&](const Json& d) { return d == devices[i].domain; })
                             : false;
      if (named) add_once(recent, i);
    }
  }
  // The devices whose state the app reported.
  for (std::string_view line : outside::split_lines(app)) {
    const std::string_view start = text::trim_start(line);
    for (std::string_view opening : STATE_REPORT_OPENINGS) {
      if (!start.starts_with(opening)) continue;
      const std::string rest = text::lower(start.substr(opening.size()));
      // The longest name wins, so a report on "Kitchen Lamp" is not taken for a device called
      // "Kitchen".
      NamePrefix best;
      for (std::size_t i = 0; i < devices.size(); ++i) best = longest_name_prefix(std::move(best), devices[i].names, i, rest);
      if (best.tag) add_once(recent, *best.tag);
      break;
    }
  }
  // The devices the app's questions named.
  if (context.which)
    for (std::size_t i : device_indices_for_names(devices, context.which->options)) add_once(recent, i);
  if (context.guesses)
    for (std::size_t i : device_indices_for_names(devices, *context.guesses)) add_once(recent, i);
  // The same sentence as only_here_opening in turn.cpp. HomeTurn cuts a confirmed offer out of the
  // messages first, so there this serves answers that are neither yes nor no.
  constexpr std::string_view only_here = "I can only change things in this home. Do it here, on ";
  if (const std::size_t at = app.find(only_here); at != std::string::npos) {
    const std::string_view places = std::string_view(app).substr(at + only_here.size());
    if (const std::size_t mark = places.find('?'); mark != std::string_view::npos)
      for (std::size_t i : device_indices_for_names(devices, split_list(places.substr(0, mark), " and ")))
        add_once(recent, i);
  }
  return context;
}

}  // namespace tovrin::home
