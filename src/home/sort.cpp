/*
 * Turns the newest household message into a checked HomeSortAnswer, and judges from such an answer
 * whether the message concerns the home's devices. sort_home_message builds the request with
 * home_sort_body, posts it, unwraps the engine's JSON envelope and passes the inner text to
 * read_home_sort_content, which checks it against the schema's names and the household's words.
 * looks_like_device_request then works without the engine: it takes a finished answer plus the
 * message text and applies word lists. The functions keep no state between calls, so an answer
 * must be paired with the same message it was read from.
 */
#include "home/sort.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/text.h"
#include "engine/engine.h"

namespace tovrin::home {

// The names given here for kind and end must stay in step with HOME_SORT_KINDS and HOME_ENDS, and
// the verbs with HOME_VERBS: the schema restricts the reply to those lists, so a name changed only
// in the prompt could not be answered.
const std::string_view HOME_SORT_PROMPT = R"prompt(You sort the household's newest message for a home app. You never answer the message.
A device is a connected thing in the home: a light, switch, plug, fan, thermostat, heater, garage door, door or window cover, blind, lock, speaker, TV, vacuum, humidifier, a sensor, the weather station, or a list such as the shopping list. Rooms, the house itself and its layout, cars, wine, food, people, pets and businesses are not devices: questions and changes about them are not_device_request.
kind: device_request when the newest message asks for one or more home devices to be operated now: switched on or off, opened, closed, locked, unlocked, set to a level, temperature or position, played, paused, turned up or down, or an item added to a list. state_question when it asks what a home device is doing right now, or about the weather or a sensor ("is the garage door open?", "what's the temperature outside?"). not_device_request for any other question (including how to do something), advice, a reminder, a story, or anything else. cannot_tell when it could be either.
actions: one for each device change asked for, in the order asked, or for a state_question one with verb read for each device asked about; none for not_device_request.
verb: the operation, from the list. set_level for a brightness, speed, volume or humidity with a number; set_temperature for a temperature; step_up for brighter, louder, warmer or up with no number to set it to; step_down for dim, darker, quieter, cooler or down with no number to set it to.
target: the household's own words for the device, copied exactly ("the kitchen lights", "it", "them", "the office one"). Never add, change or correct words.
end: where the household's own words ask the device to end up: on when it should end up on, open or running; off when it should end up off, closed or stopped; value when they give a number or a setting; up when it should stay on but go higher, brighter, louder or warmer; down when it should stay on but go lower, dimmer, quieter or cooler; none for a question or a list.
value: the number or setting copied exactly as written ("40%", "21", "minus ten"), or for add_to_list the item copied ("bananas"); empty when there is none.
other: true when the newest message also asks for something that is not a device change, such as a story, a song or an answer.
acts: true when the newest message asks for something to be done in the world now: a thing operated, opened, closed, locked, started, stopped, cleaned, washed, fed, watered, cooked, moved or fixed, wherever it is (here, at someone else's place, in a car) and whether or not it is a device. false when it asks only for words: an answer, an explanation, advice, a plan, a list, a recipe, a story, a translation, a summary, a reminder, or a message, text, note or email to write, even when those words are about devices or chores ("Write a text asking my brother to start the dishwasher" is false).
elsewhere: true only when the newest message puts the thing at another place or with another owner: another house or home ("my brother's", "the cottage", "the lake house"), a city, an office, a shop or other business, a park, or a car, truck or boat. false for a place in this home ("in here", "down in the basement", "up in the loft", "in the kitchen") and for a value ("at 25 percent").
later: true when the newest message asks for the action at another time, not now: "in a bit", "in 10 minutes", "at 6", "tonight", "in the morning", "after dinner", "at bedtime", "when I leave". false when no time is given or the time is now.
Earlier turns, when given, only explain words like "it", "them", "too" or "the office one" in the newest message.)prompt";

namespace home_sort_detail {

using Plain = nlohmann::json;  // keys kept in byte order, as the schema is sent

// Compares whole words byte for byte, so case matters: "Kitchen" does not match a list entry
// "kitchen".
template <std::size_t N>
bool listed(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

template <std::size_t N>
Plain text_list(const std::array<std::string_view, N>& list) {
  Plain out = Plain::array();
  for (auto item : list) out.push_back(std::string(item));
  return out;
}

Plain verb_names() {
  Plain out = Plain::array();
  for (const auto& row : HOME_VERBS) out.push_back(std::string(row.wire));
  return out;
}

// The enums come from the same arrays that read_home_sort_content looks names up in, so adding a
// kind or an end there changes request and reader together. In these nested braces a list made up
// entirely of pairs that start with a string becomes a JSON object, while {"verb", "target",
// "value", "end"} becomes an array.
Plain answer_schema() {
  Plain action = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"verb", "target", "value", "end"}},
      {"properties",
       {{"verb", {{"type", "string"}, {"enum", verb_names()}}},
        {"target", {{"type", "string"}, {"maxLength", 80}}},
        {"value", {{"type", "string"}, {"maxLength", 40}}},
        {"end", {{"type", "string"}, {"enum", text_list(HOME_ENDS)}}}}},
  };
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"kind", "actions", "other", "acts", "elsewhere", "later"}},
      {"properties",
       {{"kind", {{"type", "string"}, {"enum", text_list(HOME_SORT_KINDS)}}},
        {"actions", {{"type", "array"}, {"maxItems", 4}, {"items", std::move(action)}}},
        {"other", {{"type", "boolean"}}},
        {"acts", {{"type", "boolean"}}},
        {"elsewhere", {{"type", "boolean"}}},
        {"later", {{"type", "boolean"}}}}},
  };
}

// The text of the last household message, or empty.
std::string newest_household_text(const Json& messages) {
  if (!messages.is_array()) return {};
  // Walks from the newest entry back, so app messages after the last household message are passed
  // over. The first "user" entry met decides, even when its text is empty; older ones are not
  // tried.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->is_object()) continue;
    auto role = it->find("role");
    if (role != it->end() && role->is_string() && *role == "user") return message_text(*it);
  }
  return {};
}

// The position found is cast straight to the enum by the caller, so the arrays must keep the order
// of the enum values: "value" is entry 2 of HOME_ENDS and HomeEnd::value is 2. A null or other
// non-string gives nullopt, which covers absent fields too.
template <std::size_t N>
std::optional<std::size_t> index_in(const Json& value, const std::array<std::string_view, N>& list) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (list[i] == s) return i;
  return std::nullopt;
}

bool is_pronoun(std::string_view word) {
  static constexpr std::array<std::string_view, 6> pronouns{"it", "them", "that", "they", "those", "these"};
  return listed(word, pronouns);
}

// Whether the household wrote the target: empty, only words pointing back,
// its content words all among the message's words, or the target itself as
// a run of the message's words.
bool target_written(std::string_view target, std::string_view newest, const std::vector<std::string>& newest_singular) {
  // An empty target passes, so an action can reach the answer with no device words at all;
  // looks_like_device_request later treats such a target as bare.
  if (target.empty() || is_reference_only(target)) return true;
  const auto content = content_words(target);
  // all_of is true for an empty range, so without the emptiness test a target with no content
  // words would pass here unchecked. Both sides go through singular_word, so plural and singular
  // forms can meet, and neither order nor adjacency of the words matters.
  if (!content.empty() && std::all_of(content.begin(), content.end(), [&](const std::string& w) {
        const std::string once_more = singular_word(w);
        return std::find(newest_singular.begin(), newest_singular.end(), once_more) != newest_singular.end();
      }))
    return true;
  return find_phrase(newest, target).has_value();
}

}  // namespace home_sort_detail

// With no earlier exchange the result is just the last part, such as: Newest message: "turn it
// off". Both home_sort_body and sort_home_message call this, so the noted request and the sent one
// carry the same text.
std::string home_sort_user_message(const Json& messages) {
  std::string out;
  if (auto earlier = previous_exchange(messages)) {
    out += "Earlier in the chat:\nHousehold: \"";
    out += text::trim(earlier->household_text);
    out += "\"\nApp: \"";
    out += text::trim(earlier->app_text);
    out += "\"\n\n";
  }
  out += "Newest message: \"";
  out += text::trim(home_sort_detail::newest_household_text(messages));
  out += "\"";
  return out;
}

std::string home_sort_body(const engine::EngineTarget& target, const Json& messages) {
  using home_sort_detail::Plain;
  // stream is false because sort_home_message parses the whole response as one JSON object.
  // max_tokens caps the reply at 200 tokens; a reply cut there does not finish with "stop" and is
  // refused.
  Plain body = {
      {"messages",
       Plain::array({Plain{{"role", "system"}, {"content", std::string(HOME_SORT_PROMPT)}},
                     Plain{{"role", "user"}, {"content", home_sort_user_message(messages)}}})},
      {"stream", false},
      {"temperature", 0},
      {"max_tokens", 200},
      {"chat_template_kwargs", {{"enable_thinking", false}}},
      {"response_format",
       {{"type", "json_schema"},
        {"json_schema", {{"name", "answer"}, {"strict", true}, {"schema", home_sort_detail::answer_schema()}}}}},
  };
  // Without a model name the key is left out altogether rather than sent as null.
  if (target.model) body["model"] = *target.model;
  // Indent -1 writes compact JSON. The replace handler swaps invalid UTF-8 in a message for
  // U+FFFD; the library's default handler would throw here instead.
  return body.dump(-1, ' ', false, Plain::error_handler_t::replace);
}

// Faults are handled at two levels. A missing or mistyped required field, or an unknown name,
// discards the whole answer, while an action whose target the household did not write is repaired
// or dropped alone. A device_request can therefore come back with no actions.
std::optional<HomeSortAnswer> read_home_sort_content(std::string_view content, std::string_view newest) {
  using namespace home_sort_detail;
  auto read = json_read::parse_value(text::trim(content));
  if (!read || !read->is_object()) return std::nullopt;
  const Json& reply = *read;
  // Gives a null value for an absent key, so the type checks below refuse missing and mistyped
  // fields alike. The null is static because the lambda returns a reference that must outlive the
  // call.
  auto field = [&](const char* key) -> const Json& {
    static const Json missing;
    auto it = reply.find(key);
    return it == reply.end() ? missing : *it;
  };

  HomeSortAnswer answer;
  const auto kind = index_in(field("kind"), HOME_SORT_KINDS);
  if (!kind) return std::nullopt;
  answer.kind = static_cast<HomeSortKind>(*kind);

  const auto words = message_words(newest);
  std::vector<std::string> singular;
  std::vector<std::string> pronouns;
  // A pronoun is added for each time it occurs in words, so "turn it on and dim it" gives two
  // entries and rules out the single-pronoun repair below.
  for (const auto& w : words) {
    singular.push_back(singular_word(w));
    if (is_pronoun(w)) pronouns.push_back(w);
  }

  const Json& actions = field("actions");
  if (!actions.is_array()) return std::nullopt;
  for (const Json& item : actions) {
    if (!item.is_object()) return std::nullopt;
    // The contains test has to come first, since operator[] on a const object requires the key to
    // exist. The conditional yields a temporary in either case, and binding it to the const
    // reference keeps it alive for this pass of the loop.
    const Json& verb_field = item.contains("verb") ? item["verb"] : Json();
    const Json& end_field = item.contains("end") ? item["end"] : Json();
    const auto verb = verb_field.is_string() ? verb_from_wire_name(verb_field.get_ref<const std::string&>())
                                             : std::nullopt;
    const auto end = index_in(end_field, HOME_ENDS);
    if (!verb || !end) return std::nullopt;
    auto target = item.find("target");
    if (target == item.end() || !target->is_string()) return std::nullopt;
    HomeAction action;
    action.verb = *verb;
    action.end = static_cast<HomeEnd>(*end);
    action.target = std::string(text::trim(target->get_ref<const std::string&>()));
    // Unlike target, value may be absent or of another type; it then stays empty and the action is
    // kept.
    if (auto value = item.find("value"); value != item.end() && value->is_string())
      action.value = std::string(text::trim(value->get_ref<const std::string&>()));
    if (!target_written(action.target, newest, singular)) {
      // When the message holds exactly one pronoun, that pronoun replaces the invented target: for
      // "turn it off" answered with "hallway lamp", the target becomes "it". With none or several
      // the reference is unclear and the action is dropped. add_to_list is not repaired this way.
      if (pronouns.size() != 1 || action.verb == HomeVerb::add_to_list) continue;
      action.target = pronouns.front();
    }
    answer.actions.push_back(std::move(action));
  }

  // Each flag must be a real JSON boolean; 1 or "true" discards the whole answer. The string
  // literals decay to const char*, which gives the four pairs one type despite their different
  // lengths.
  for (auto [key, slot] : {std::pair{"other", &answer.other}, std::pair{"acts", &answer.acts},
                           std::pair{"elsewhere", &answer.elsewhere}, std::pair{"later", &answer.later}}) {
    const Json& flag = field(key);
    if (!flag.is_boolean()) return std::nullopt;
    *slot = flag.get<bool>();
  }
  return answer;
}

// The reply is JSON inside JSON: the engine's envelope is parsed here, and the text in
// choices[0].message.content is parsed again by read_home_sort_content.
std::optional<HomeSortAnswer> sort_home_message(const engine::EngineTarget& target, const Json& messages) {
  // Must remain a named local so that it lives until the function returns, through the post and
  // the reading; an unnamed temporary would end on this line.
  engine::InFlight counted;
  const std::string url = engine::chat_completions_url(target);
  const std::string body = home_sort_body(target, messages);
  // Repeats the two messages of home_sort_body for the activity note. If that body gains or
  // changes a message, this has to follow or the note will differ from what is sent.
  Json sent = Json::array({Json{{"role", "system"}, {"content", std::string(HOME_SORT_PROMPT)}},
                           Json{{"role", "user"}, {"content", home_sort_user_message(messages)}}});
  engine::note_request(url, sent, engine::purpose_one_off, body.size());

  std::string answer;
  engine::PostSink sink;
  sink.on_body = [&answer](std::string_view bytes) {
    // Tested before appending, so answer never grows past the limit: exactly 1,048,576 bytes is
    // accepted, and the chunk that would exceed it is refused whole.
    if (answer.size() + bytes.size() > home_sort_answer_limit) return false;
    answer.append(bytes);
    return true;
  };
  engine::PostOptions options;
  options.timeout_ms = home_sort_timeout_ms;
  if (target.api_key && !target.api_key->empty()) options.authorization = "Bearer " + *target.api_key;
  const engine::PostOutcome outcome = engine::http_post_json(url, body, options, sink);
  // A stopped transfer is refused even if its status was good, because answer then holds only part
  // of the response.
  if (!outcome.headers_arrived || outcome.status >= 400 || outcome.error || outcome.stopped) return std::nullopt;

  auto read = json_read::parse_value(answer);
  if (!read || !read->is_object()) return std::nullopt;
  const Json& parsed = *read;
  auto choices = parsed.find("choices");
  // The emptiness test must precede [0], as indexing past the end of a const array is undefined.
  if (choices == parsed.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
    return std::nullopt;
  const Json& first = (*choices)[0];
  auto finish = first.find("finish_reason");
  // A reply that ran into max_tokens reports "length" instead of "stop", so cut-off JSON is turned
  // away before it is parsed.
  if (finish == first.end() || !finish->is_string() || *finish != "stop") return std::nullopt;
  // Stays empty when the message or its content is missing or not a string; empty text holds no
  // JSON object, so the reader then gives nullopt.
  std::string content;
  if (auto message = first.find("message"); message != first.end() && message->is_object())
    if (auto c = message->find("content"); c != message->end() && c->is_string()) content = c->get<std::string>();
  return read_home_sort_content(content, home_sort_detail::newest_household_text(messages));
}

// ---------------------------------------------------------------------------
// The quick device-message test

namespace home_sort_detail {

// A word such as "5" or "1e3" (words hold no "."); never "nan" or "inf".
bool reads_as_number(std::string_view word) {
  // The leading digit is required because from_chars would also take "-5" and the spelled-out
  // special values.
  if (word.empty() || word.front() < '0' || word.front() > '9') return false;
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  // The whole word has to be consumed: "5pm" parses as 5 but stops at "p", so it is no number. A
  // value too large for a double, such as "1e999", sets ec and is refused too.
  return ec == std::errc() && end == word.data() + word.size();
}

bool is_number_word(std::string_view word) { return listed(word, NUMBER_WORDS) || reads_as_number(word); }

bool among(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Repeated words are kept, since the list is only searched for membership.
std::vector<std::string> all_device_words(const std::vector<HomeDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& device : devices)
    for (auto& word : device_words(device)) out.push_back(std::move(word));
  return out;
}

// The UTF-8 character at `i` (advancing `i`); a byte that starts no
// well-formed sequence reads as itself.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  std::size_t n = byte < 0x80 ? 1 : byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                                  : byte >= 0xF0 && byte <= 0xF4 ? 4 : 1;
  // Falling back to one byte for cut-off or malformed sequences means i moves forward on every
  // call, which the loops in owner_elsewhere rely on to end. The caller must ensure i < s.size().
  if (n > 1 && (i + n > s.size() || !text::is_utf8(s.substr(i, n)))) n = 1;
  // The shift keeps just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For C3 A9, C3 gives 3, and (3 << 6) | 0x29 is E9, the letter é.
  char32_t c = n == 1 ? byte : byte & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

// The possessives of the lower-cased text refuse unless their owner is a
// device word or one of the owners that say nothing.
bool owner_elsewhere(std::string_view low, const std::vector<std::string>& device_words_list) {
  // Expects lower-case text with straight apostrophes, which looks_like_device_request prepares; a
  // curly one would not match the endings tested below. Returning true means the message is
  // refused.
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  while (i < low.size()) {
    const std::size_t at = i;
    if (text::is_white_space(next_code_point(low, i))) {
      if (at > start) pieces.push_back(low.substr(start, at - start));
      start = i;
    }
  }
  if (low.size() > start) pieces.push_back(low.substr(start));

  auto keep = [](char32_t c) { return is_word_char(c) || c == U'\''; };
  for (std::string_view piece : pieces) {
    // Trim what is not a letter, digit or apostrophe at both ends.
    std::size_t first = std::string_view::npos, last = 0;
    // first becomes the start of the first kept character and last the end of the latest one, so
    // punctuation inside the token survives. For "(brother's)," they end as 1 and 10, leaving
    // "brother's".
    for (std::size_t j = 0; j < piece.size();) {
      const std::size_t at = j;
      if (!keep(next_code_point(piece, j))) continue;
      if (first == std::string_view::npos) first = at;
      last = j;
    }
    if (first == std::string_view::npos) continue;
    std::string_view token = piece.substr(first, last - first);
    // Either ending is two bytes long, so one cut serves both: "brother's" gives "brother" and
    // "parents'" gives "parent".
    if (token.size() < 2 || !(token.ends_with("'s") || token.ends_with("s'"))) continue;
    std::string_view owner = token.substr(0, token.size() - 2);
    while (!owner.empty() && owner.front() == '\'') owner.remove_prefix(1);
    while (!owner.empty() && owner.back() == '\'') owner.remove_suffix(1);
    if (owner.empty() || listed(owner, IGNORED_OWNERS)) continue;
    // Owners are compared in the singular against the device words. With no device words known, an
    // owner outside IGNORED_OWNERS always refuses.
    if (device_words_list.empty() || !among(device_words_list, singular_word(owner))) return true;
  }
  return false;
}

bool place_elsewhere(std::string_view low, const std::vector<std::string>& device_words_list) {
  std::size_t start = 0;
  // When no separator is left, cut is low.size() and start becomes one more, which ends the loop.
  // Cutting at punctuation keeps a place phrase from running on into the next clause.
  while (start <= low.size()) {
    std::size_t cut = low.find_first_of(",.!;?", start);
    if (cut == std::string_view::npos) cut = low.size();
    const auto words = message_words(low.substr(start, cut - start));
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!listed(words[i], PLACE_PREPOSITIONS)) continue;
      // "at 7" and "in ten minutes" are times or amounts, not places, so the preposition is passed
      // over.
      if (i + 1 < words.size() && (listed(words[i + 1], PLACE_NUMBER_WORDS) || reads_as_number(words[i + 1])))
        continue;
      // One unfamiliar word is enough: in "by the lake house", "house" is a room word, but "lake"
      // makes it a place elsewhere unless a device uses that word. The place prepositions are link
      // words too, so subject_words stops at the next one and the outer loop judges that phrase
      // separately.
      for (const auto& subject : subject_words(words, i + 1))
        if (!listed(subject, ROOM_WORDS) && !among(device_words_list, subject) && !is_device_noun(subject))
          return true;
    }
    start = cut + 1;
  }
  return false;
}

bool matches_a_name(const std::vector<HomeDevice>& devices, const std::vector<std::string>& words) {
  for (const auto& device : devices)
    for (const auto& name : device.names)
      if (name_words_match(words, name)) return true;
  return false;
}

// Unlike subject_words, this keeps time, number and link words unless they are stop words, does
// not stop early, and leaves plurals as written, for matching against device names.
std::vector<std::string> words_without_stop_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : message_words(text))
    if (!listed(w, STOP_WORDS)) out.push_back(std::move(w));
  return out;
}

bool has_weather_word(std::string_view text) {
  for (const auto& w : message_words(text))
    if (listed(w, WEATHER_WORDS)) return true;
  return false;
}

}  // namespace home_sort_detail

// A start at or past the end gives an empty list, which place_elsewhere relies on when a
// preposition is the last word.
std::vector<std::string> subject_words(const std::vector<std::string>& words, std::size_t start) {
  using namespace home_sort_detail;
  std::vector<std::string> out;
  for (std::size_t i = start; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Tested before the skip lists because "right" is both a link word and a time word: here it
    // ends the phrase instead of being skipped. The lists are checked with the word as written,
    // since they hold plurals such as "minutes"; only kept words are made singular.
    if (listed(w, LINK_WORDS)) break;
    if (listed(w, STOP_WORDS) || listed(w, TIME_WORDS) || is_number_word(w)) continue;
    out.push_back(singular_word(w));
  }
  return out;
}

bool looks_like_device_request(const std::vector<HomeDevice>* devices, const HomeSortAnswer& sort,
                               std::string_view text, bool has_previous_exchange) {
  using namespace home_sort_detail;
  // Comes before every veto, so a device_request passes even with elsewhere set. Of the four flags
  // only elsewhere is read in this function, so a caller that cares about the others must test
  // them itself.
  if (sort.kind == HomeSortKind::device_request) return true;
  if (sort.elsewhere) return false;

  // These vetoes need the device list, because a word belonging to one of the home's devices is
  // exempt from them. Before the list is known they are skipped, and the same message may get a
  // different result later.
  if (devices) {
    std::string low = text::lower(text);
    // The curly apostrophe is three bytes in UTF-8 and is replaced by one, so the search can
    // resume at at + 1.
    for (std::size_t at = low.find("\u2019"); at != std::string::npos; at = low.find("\u2019", at + 1))
      low.replace(at, 3, "'");
    const auto device_words_list = all_device_words(*devices);
    if (owner_elsewhere(low, device_words_list)) return false;
    for (const auto& word : message_words(low)) {
      const std::string one = singular_word(word);
      // The singular is tested, so "trucks" counts as well, but a vehicle word found among the
      // device words does not refuse.
      if (listed(one, VEHICLE_WORDS) && !among(device_words_list, one)) return false;
    }
    if (place_elsewhere(low, device_words_list)) return false;
  }

  // Only cannot_tell gets past this switch to the word tests below, as device_request has already
  // returned.
  switch (sort.kind) {
    case HomeSortKind::not_device_request:
      return false;
    case HomeSortKind::state_question:
      // One action that fits is enough. A state_question whose actions were all dropped while
      // reading the reply gives false.
      for (const auto& action : sort.actions) {
        const std::string_view target = action.target;
        if (mentions_device_or_weather(target)) return true;
        // Bare means the target names nothing by itself, like "it" or an empty target, so the
        // context has to supply the device.
        const bool bare = is_reference_only(target) || content_words(target).empty();
        if (devices && (matches_a_name(*devices, words_without_stop_words(target)) ||
                        matches_a_name(*devices, device_name_words(target)) || has_exact_name(*devices, target)))
          return true;
        // Without an earlier exchange there is nothing for the pronoun to point back to, and only
        // the weather test remains.
        if (bare && has_previous_exchange) return true;
        // Covers questions such as "is it raining?", where "it" is no device. Once the device list
        // is known, a weather device must also be found for the text.
        if (bare && has_weather_word(text) && (!devices || find_weather_device(*devices, text))) return true;
      }
      return false;
    default:
      break;
  }
  // A command verb anywhere in the message is enough, not just at its start, but it must appear in
  // its listed form: "turned" is not "turn".
  for (const auto& word : message_words(text))
    if (listed(word, COMMAND_VERBS)) return true;
  const bool mentions = mentions_device_or_weather(text);
  // Without a device list the general word test has the final say; with one, a message that fails
  // it can still pass by containing a device's name as a phrase.
  if (!devices || mentions) return mentions;
  for (const auto& device : *devices)
    for (const auto& name : device.names)
      if (find_phrase(text, name)) return true;
  return false;
}

}  // namespace tovrin::home
