/*
 * Turns a sorted home request into outcomes: a sentence to say, a state to read or a tool call to
 * make. decide_home_request first settles a pending question, then requests meant for elsewhere or
 * for later. Each remaining action then gets its own part of the message, from which its number is
 * read and its verb corrected, before its target is resolved to devices and worded as a read or an
 * act. Devices are passed around as indexes into one list, so that list must not change during a
 * decision. Nothing is kept between calls; pending questions and recent devices come in with the
 * context.
 */
#include "home/decision.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "replies/replies.h"
#include "core/text.h"

namespace tovrin::home {

namespace home_decision_detail {

using Outcomes = std::vector<HomeOutcome>;
using Words = std::vector<std::string>;

// Compares exactly, case included, so words and lists must both be in lower case where case should
// not matter.
template <class List>
bool listed(std::string_view word, const List& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool has_word(const Words& words, std::string_view word) { return listed(word, words); }

HomeOutcome say(std::string text) { return HomeOutcome{HomeOutcome::Say{std::move(text)}}; }

// The pattern is checked at run time: fmt throws if it asks for more arguments than it gets, so a
// pattern with two places needs the overload below.
std::string fill_in(std::string_view pattern, std::string_view a) { return fmt::format(fmt::runtime(pattern), a); }
std::string fill_in(std::string_view pattern, std::string_view a, std::string_view b) {
  return fmt::format(fmt::runtime(pattern), a, b);
}

// The first device in list order wins when two share a name. Any of a device's names will do, with
// ASCII case ignored.
std::optional<std::size_t> device_named(const std::vector<HomeDevice>& devices, std::string_view name) {
  for (std::size_t i = 0; i < devices.size(); ++i)
    for (const auto& n : devices[i].names)
      if (text::iequal_ascii(n, name)) return i;
  return std::nullopt;
}

// The first name is the one used in sentences and reads; a device without names gives an empty
// string.
std::string first_name(const HomeDevice& device) { return device.names.empty() ? std::string() : device.names.front(); }

std::vector<std::string> first_names(const std::vector<HomeDevice>& devices, const std::vector<std::size_t>& which) {
  std::vector<std::string> out;
  for (std::size_t i : which) out.push_back(first_name(devices[i]));
  return out;
}

// All the devices go into a single read outcome, in the order of the indexes.
HomeOutcome read_of(const std::vector<HomeDevice>& devices, const std::vector<std::size_t>& which) {
  HomeOutcome::ReadState read;
  for (std::size_t i : which) read.devices.emplace_back(first_name(devices[i]), devices[i].domain);
  return HomeOutcome{std::move(read)};
}

// 40 for 40.0; other numbers in their shortest form.
std::string number_text(double n) {
  // The bound keeps the cast within the range of a 64-bit integer. So 21.0 becomes "21", while
  // 21.5 goes to the general format.
  if (std::isfinite(n) && n == std::floor(n) && std::fabs(n) < 1e15)
    return std::to_string(static_cast<std::int64_t>(n));
  return fmt::format("{}", n);
}

// True when the target names no device of its own: it only refers back to something, or no content
// word is left in it.
bool is_bare(std::string_view target) { return is_reference_only(target) || content_words(target).empty(); }

bool matches_some_name(const std::vector<HomeDevice>& devices, const Words& words) {
  for (const auto& device : devices)
    for (const auto& name : device.names)
      if (name_words_match(words, name)) return true;
  return false;
}

// The message lower-cased as the word rules see it, with the offset in the
// message of every byte of it: a character whose lower-case form is longer
// (or a byte that is not UTF-8, read as U+FFFD) maps each of its bytes to the
// start of the character, so a cut never falls inside one.
struct LoweredMessage {
  std::string low;
  // The extra last entry maps the end of low to the end of the message, so that a cut may run to
  // the very end.
  std::vector<std::size_t> to_message;  // low.size() + 1 entries
};

// Never gives less than 1, so the loop in lowered moves on over broken input as well. A byte 0xE2
// at the very end asks for three bytes, finds one and counts as 1.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  std::size_t n = byte < 0x80 ? 1 : byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                                  : byte >= 0xF0 && byte <= 0xF4 ? 4 : 1;
  if (n > 1 && (i + n > s.size() || !text::is_utf8(s.substr(i, n)))) n = 1;
  return n;
}

LoweredMessage lowered(std::string_view message) {
  LoweredMessage out;
  if (text::is_ascii(message)) {
    out.low = text::lower_ascii(message);
    // In ASCII every character keeps its length, so each offset maps to itself, the end included.
    for (std::size_t i = 0; i <= message.size(); ++i) out.to_message.push_back(i);
    return out;
  }
  for (std::size_t i = 0; i < message.size();) {
    const std::size_t n = char_length(message, i);
    const std::string piece = text::lower(message.substr(i, n));
    out.low += piece;
    // One entry for each byte of the lower-case form: a two-byte character at offset 5 that
    // becomes three bytes adds 5 three times.
    out.to_message.insert(out.to_message.end(), piece.size(), i);
    i += n;
  }
  out.to_message.push_back(message.size());
  return out;
}

// Each action's own part of the message: from the end of its target to the
// next action's target. None for a target that was named but not found.
std::vector<std::optional<std::string>> action_parts(const std::vector<HomeAction>& actions, std::string_view message) {
  const LoweredMessage m = lowered(message);
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> found;
  std::size_t from = 0;
  for (const auto& action : actions) {
    const std::string_view target = text::trim(action.target);
    std::optional<std::pair<std::size_t, std::size_t>> at;
    if (!target.empty())
      if (auto r = find_phrase(std::string_view(m.low).substr(from), target)) {
        // find_phrase counts from the start of the shortened text, so from is added back.
        at = std::pair{from + r->first, from + r->second};
        from = at->second;
      }
    found.push_back(at);
  }
  auto cut = [&](std::size_t start, std::size_t end) {
    const std::size_t a = m.to_message[start], b = m.to_message[end];
    // Offsets in low may map to the same place in the message, so an end that is not past the
    // start gives an empty part.
    return std::string(message.substr(a, b > a ? b - a : 0));
  };
  std::vector<std::optional<std::string>> parts;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // With the targets "lamp" and "fan" in "set lamp to 20 and fan to 40", the parts are " to 20
    // and " and " to 40", so each action sees its own number.
    if (found[i]) {
      std::size_t end = m.low.size();
      for (std::size_t j = i + 1; j < actions.size(); ++j)
        if (found[j]) {
          end = found[j]->first;
          break;
        }
      parts.push_back(cut(found[i]->second, std::max(end, found[i]->second)));
    } else if (text::trim(actions[i].target).empty()) {
      // Without a target the part starts after the nearest earlier target that was found, or at
      // the start of the message, and runs to its end.
      std::size_t start = 0;
      for (std::size_t j = i; j-- > 0;)
        if (found[j]) {
          start = found[j]->second;
          break;
        }
      parts.push_back(cut(start, m.low.size()));
    } else {
      // With no part action_value gives no value, so the action does not pick up a number that
      // belongs to another one.
      parts.push_back(std::nullopt);
    }
  }
  return parts;
}

HomeValue action_value(HomeVerb verb, const std::optional<std::string>& part) {
  if (!part) return {};
  HomeValue value = read_home_number(*part);
  if (value.kind != ValueKind::none || (verb != HomeVerb::set_level && verb != HomeVerb::set_position)) return value;
  const Words words = message_words(*part);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // "Half" counts as 50 for a level or a position, but not where the next word makes it a time
    // or an amount, as in "half an hour". The search goes on, so a later "half" may still count.
    if (words[i] != "half") continue;
    if (i + 1 == words.size() || !listed(words[i + 1], std::array<std::string_view, 4>{"a", "an", "past", "hour"}))
      return HomeValue{50, true, ValueKind::plain};
  }
  return value;
}

// Tries the action's value first, then its target. The text must occur in the message, so a word
// the sorter made up is not added, and it must not be a mere reference or the name of a list. For
// "add milk to the shopping list" the value "milk" is taken.
std::optional<std::string> list_item(const std::vector<HomeDevice>& devices, const HomeAction& action,
                                     std::string_view message) {
  for (const std::string* candidate : {&action.value, &action.target}) {
    const std::string_view c = text::trim(*candidate);
    if (c.empty() || !find_phrase(message, c) || is_reference_only(c) || has_word(message_words(c), "list")) continue;
    const Words words = content_words(c);
    bool names_a_list = false;
    for (const auto& device : devices)
      if (device.domain == "todo")
        for (const auto& name : device.names) names_a_list = names_a_list || name_words_match(words, name);
    if (!names_a_list) return std::string(c);
  }
  return std::nullopt;
}

HomeVerb corrected_verb(const HomeSortAnswer& sort, const HomeAction& action, const HomeValue& value,
                        const std::optional<std::string>& part) {
  // A question about a state always reads, whatever verb the sorter gave, so asking cannot switch
  // anything.
  if (sort.kind == HomeSortKind::state_question) return HomeVerb::read;
  HomeVerb verb = action.verb;
  const bool step = verb == HomeVerb::step_up || verb == HomeVerb::step_down;
  // Tells a level to reach from an amount to change by. With a number that has_to_number accepts,
  // a step up or down becomes set_level.
  const bool to_number = value.kind != ValueKind::none && part && has_to_number(*part);
  if (step) {
    // The action's end outranks the direction of the step: on and off turn it into a switch, and a
    // step down whose end is up becomes a step up.
    switch (action.end) {
      case HomeEnd::on:
        verb = HomeVerb::turn_on;
        break;
      case HomeEnd::off:
        verb = HomeVerb::turn_off;
        break;
      case HomeEnd::up:
        verb = to_number ? HomeVerb::set_level : HomeVerb::step_up;
        break;
      case HomeEnd::down:
        verb = to_number ? HomeVerb::set_level : HomeVerb::step_down;
        break;
      default:
        if (to_number) verb = HomeVerb::set_level;
        break;
    }
  }
  // A level without a number may really be a switch. "Off" is looked for first, so it wins when
  // both words occur.
  if (verb == HomeVerb::set_level && value.kind == ValueKind::none) {
    const std::string_view p = part ? std::string_view(*part) : std::string_view();
    if (has_word_in_either(action.value, p, "off"))
      verb = HomeVerb::turn_off;
    else if (has_word_in_either(action.value, p, "on"))
      verb = HomeVerb::turn_on;
  }
  return verb;
}

// "the office one" for recent lights gives "the office light".
std::string replace_one_with_noun(const std::vector<HomeDevice>& devices, const std::vector<std::size_t>& recent,
                                  const std::string& target) {
  const Words words = message_words(target);
  if (is_reference_only(target) || !(has_word(words, "one") || has_word(words, "ones"))) return target;
  std::optional<std::string_view> noun;
  for (auto candidate : DEVICE_NOUNS)
    if (std::all_of(recent.begin(), recent.end(),
                    [&](std::size_t i) { return device_matches_noun(devices[i], candidate); })) {
      noun = candidate;
      break;
    }
  if (!noun) return target;
  std::string out;
  for (std::size_t i = 0; i < target.size();) {
    std::size_t j = i;
    while (j < target.size() && std::isalnum(static_cast<unsigned char>(target[j]))) ++j;
    // Spaces, punctuation and other characters that are not alphanumeric are copied as they stand.
    // Words are compared whole, so "someone" is not changed.
    if (j == i) {
      out += target[i++];
      continue;
    }
    const std::string word = text::lower_ascii(target.substr(i, j - i));
    if (word == "one")
      out += *noun;
    else if (word == "ones")
      out += std::string(*noun) + "s";
    else
      out += target.substr(i, j - i);
    i = j;
  }
  return out;
}

// "Other" and "another" mean something only against recent devices. Without those the target goes
// to resolve_device unchanged.
Resolution resolve_target(const std::vector<HomeDevice>& devices, HomeVerb verb, const std::string& target,
                          const std::vector<std::size_t>& recent) {
  const Words words = message_words(target);
  if (!recent.empty() && !words.empty()) {
    if (has_word(words, "another") || has_word(words, "other")) {
      std::optional<std::string> noun;
      // The first device noun in the target limits the choice, so "the other light" looks for
      // lights. With no noun any kind of device may be offered.
      for (const auto& w : words)
        if (is_device_noun(singular_word(w))) {
          noun = singular_word(w);
          break;
        }
      auto others = other_devices(devices, verb, noun ? std::optional<std::string_view>(*noun) : std::nullopt, recent);
      // One device left is taken without asking, several lead to a question, and none is reported
      // as not shared.
      if (others.size() == 1) return Resolution{Resolution::One{others.front()}};
      if (others.size() > 1)
        return Resolution{Resolution::Choose{noun ? noun_display(*noun, false) : "device", std::move(others), false}};
      return Resolution{Resolution::NotShared{}};
    }
    return resolve_device(devices, verb, replace_one_with_noun(devices, recent, target), recent);
  }
  return resolve_device(devices, verb, target, recent);
}

// Uses hints from the whole message, not just the target, to shorten a choice. A resolution that
// is not a choice stays as it is.
void narrow(const std::vector<HomeDevice>& devices, std::string_view message, Resolution& resolution) {
  auto* choose = std::get_if<Resolution::Choose>(&resolution.value);
  if (!choose) return;
  auto keep = [&](auto fits) {
    std::vector<std::size_t> left;
    for (std::size_t i : choose->candidates)
      if (fits(devices[i])) left.push_back(i);
    if (left.size() == 1) {
      // This assignment destroys the Choose that the pointer refers to. After a true result the
      // caller must return at once and not call keep again.
      resolution.value = Resolution::One{left.front()};
      return true;
    }
    // A hint that fits no candidate is ignored, so the question never loses all its options.
    if (!left.empty()) choose->candidates = std::move(left);
    return false;
  };
  if (auto domain = domain_hint(message))
    if (keep([&](const HomeDevice& d) { return d.domain == *domain; })) return;
  Words nouns;
  for (const auto& w : message_words(message))
    if (const std::string one = singular_word(w); is_device_noun(one)) nouns.push_back(one);
  // Without this check a message with no device noun would gain nothing from the second pass, as
  // any_of over an empty list fits no device.
  if (nouns.empty()) return;
  keep([&](const HomeDevice& d) {
    return std::any_of(nouns.begin(), nouns.end(), [&](const std::string& n) { return device_matches_noun(d, n); });
  });
}

HomeOutcome not_shared_outcome(const std::vector<HomeDevice>& devices, const Resolution::NotShared& missing) {
  return say(no_device_text(missing, first_names(devices, missing.shared)));
}

// Reads at once only when the target really fits a name or just refers back. Otherwise the device
// found is a guess, and the user is asked about it first.
Outcomes read_outcome(const std::vector<HomeDevice>& devices, const std::string& target, const Resolution& resolution) {
  auto direct = [&] {
    if (is_bare(target) || has_exact_name(devices, target)) return true;
    if (matches_some_name(devices, content_words(target)) || matches_some_name(devices, device_name_words(target)))
      return true;
    const Words content = content_words(target);
    // "Weather" and "forecast" need not be in a device's name. They count as a direct request when
    // there is exactly one weather device and it is the one that was resolved.
    if (content.empty() || !std::all_of(content.begin(), content.end(),
                                        [](const std::string& w) { return w == "weather" || w == "forecast"; }))
      return false;
    std::vector<std::size_t> weather;
    for (std::size_t i = 0; i < devices.size(); ++i)
      if (devices[i].domain == "weather") weather.push_back(i);
    const auto* one = std::get_if<Resolution::One>(&resolution.value);
    return weather.size() == 1 && one && one->device == weather.front();
  };
  return std::visit(
      [&](const auto& r) -> Outcomes {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Resolution::One>) {
          if (direct()) return {read_of(devices, {r.device})};
          return {say(guess_question({first_name(devices[r.device])}))};
        } else if constexpr (std::is_same_v<R, Resolution::All>) {
          if (direct()) return {read_of(devices, r.devices)};
          return {say(guess_question(first_names(devices, r.devices)))};
        } else if constexpr (std::is_same_v<R, Resolution::Choose>) {
          return {say(which_question(r.noun, verb_phrase(HomeVerb::read), first_names(devices, r.candidates),
                                     r.all_hint))};
        } else if constexpr (std::is_same_v<R, Resolution::NotShared>) {
          std::string text = no_device_text(r, first_names(devices, r.shared));
          // A read would change nothing anyway, so the opening that says so is taken off.
          if (text.starts_with(nothing_changed_prefix)) text.erase(0, nothing_changed_prefix.size());
          return {say(std::move(text))};
        } else {
          // The last branch takes whatever the tests above leave over. A new kind of resolution
          // with a device field would land here unnoticed.
          return {say(fill_in(cannot_do_text, verb_phrase(HomeVerb::read), first_name(devices[r.device])))};
        }
      },
      resolution.value);
}

Outcomes act_outcome(const std::vector<HomeDevice>& devices, HomeVerb verb, const HomeValue& value,
                     const std::optional<std::string>& item, const Resolution& resolution) {
  const std::optional<std::string_view> item_view =
      item ? std::optional<std::string_view>(*item) : std::nullopt;
  return std::visit(
      [&](const auto& r) -> Outcomes {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Resolution::Choose>) {
          return {say(which_question(r.noun, which_verb_phrase(verb, value), first_names(devices, r.candidates),
                                     r.all_hint))};
        } else if constexpr (std::is_same_v<R, Resolution::NotShared>) {
          return {not_shared_outcome(devices, r)};
        } else if constexpr (std::is_same_v<R, Resolution::Unsupported>) {
          return {say(fill_in(cannot_do_text, verb_phrase(verb), first_name(devices[r.device])))};
        } else if constexpr (std::is_same_v<R, Resolution::One>) {
          const HomeDevice& device = devices[r.device];
          HomeVerb v = verb;
          // Covers and valves are opened and closed, so on and off are translated before the tool
          // call is built.
          if (device.domain == "cover" || device.domain == "valve") {
            if (v == HomeVerb::turn_on) v = HomeVerb::open;
            if (v == HomeVerb::turn_off) v = HomeVerb::close;
          }
          return {home_tool_call(v, device, value, item_view)};
        } else {
          // Grouped by domain, in the order the domains first occur; a whole
          // domain of two or more devices switched in one call.
          std::vector<std::string> domains;
          for (std::size_t i : r.devices)
            if (!listed(devices[i].domain, domains)) domains.push_back(devices[i].domain);
          Outcomes out;
          for (const auto& domain : domains) {
            std::vector<std::size_t> group;
            for (std::size_t i : r.devices)
              if (devices[i].domain == domain) group.push_back(i);
            // Counts the domain over the whole device list, not just the chosen ones, because a
            // call by domain reaches all of its devices. Three chosen lights out of three give one
            // call; two out of three give two calls by device.
            const auto in_list = static_cast<std::size_t>(std::count_if(
                devices.begin(), devices.end(), [&](const HomeDevice& d) { return d.domain == domain; }));
            if ((verb == HomeVerb::turn_on || verb == HomeVerb::turn_off) && group.size() >= 2 &&
                group.size() == in_list) {
              out.push_back(HomeOutcome{HomeOutcome::CallTool{
                  std::string(verb == HomeVerb::turn_on ? TOOL_TURN_ON : TOOL_TURN_OFF),
                  nlohmann::json{{"domain", nlohmann::json::array({domain})}}}});
              continue;
            }
            for (std::size_t i : group) out.push_back(home_tool_call(verb, devices[i], value, item_view));
          }
          return out;
        }
      },
      resolution.value);
}

Outcomes decide_action(const std::vector<HomeDevice>& devices, const HomeSortAnswer& sort, std::string_view message,
                       const HomeContext& context, const HomeAction& action, const std::optional<std::string>& part) {
  // The value is read with the verb the sorter gave, as corrected_verb needs it as input. The
  // corrected verb must then be known before the target is resolved, since the resolution depends
  // on it.
  const HomeValue value = action_value(action.verb, part);
  const std::optional<std::string> item =
      action.verb == HomeVerb::add_to_list ? list_item(devices, action, message) : std::nullopt;
  const HomeVerb verb = corrected_verb(sort, action, value, part);
  const std::string& target = action.target;
  Resolution resolution = resolve_target(devices, verb, target, context.recent);

  // A question that names nothing and has no recent device to refer to may be about the weather,
  // so the message is checked for that.
  if (verb == HomeVerb::read && context.recent.empty() && is_bare(target))
    if (auto weather = find_weather_device(devices, message)) resolution.value = Resolution::One{*weather};
  if (verb == HomeVerb::add_to_list) {
    const auto* one = std::get_if<Resolution::One>(&resolution.value);
    // A target that already resolved to one to-do list stands. Otherwise the list is looked for in
    // the message, because the target may be the item itself.
    if (!one || devices[one->device].domain != "todo") {
      std::vector<std::size_t> lists, named;
      for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].domain != "todo") continue;
        lists.push_back(i);
        if (std::any_of(devices[i].names.begin(), devices[i].names.end(),
                        [&](const std::string& n) { return find_phrase(message, n).has_value(); }))
          named.push_back(i);
      }
      // A single list named in the message wins, then the only list there is. With two named, or
      // several lists and none named, the resolution stays as it was.
      if (named.size() == 1)
        resolution.value = Resolution::One{named.front()};
      else if (named.empty() && lists.size() == 1)
        resolution.value = Resolution::One{lists.front()};
    }
  }
  // Comes after the corrections above, so that the hints are applied to the final set of
  // candidates.
  narrow(devices, message, resolution);
  if (verb == HomeVerb::read) return read_outcome(devices, target, resolution);
  return act_outcome(devices, verb, value, item, resolution);
}

// The answer to a pending "Which ..." question; none when the message does
// not answer it.
std::optional<Outcomes> answer_which(const std::vector<HomeDevice>& devices, const WhichQuestion& which,
                                     std::string_view message) {
  // Words that do not tell one option from another by name. The ordinals and "last" are dealt with
  // further down, by position.
  static constexpr std::array<std::string_view, 16> left_out{"it",  "one", "ones", "them", "that", "thank",
                                                             "please", "first", "1st", "second", "2nd", "third",
                                                             "3rd", "fourth", "4th", "last"};
  std::vector<Words> option_words;
  for (const auto& option : which.options) {
    Words words;
    // The option words are made singular and lose their stop words, so that they compare with the
    // content words of the answer.
    for (const auto& w : message_words(option))
      if (!listed(w, STOP_WORDS)) words.push_back(singular_word(w));
    option_words.push_back(std::move(words));
  }
  Words kept;
  for (const auto& w : content_words(message)) {
    if (listed(w, left_out) || is_device_noun(w)) continue;
    const bool known = std::any_of(option_words.begin(), option_words.end(), [&](const Words& words) {
      return std::any_of(words.begin(), words.end(), [&](const std::string& o) {
        // Allows one typing error in longer option words: "kitchn" still finds "kitchen", while an
        // option word of three letters must match exactly.
        return o == w || (o.size() > 3 && edit_distance_capped(o, w) <= 1);
      });
    });
    if (known) kept.push_back(w);
  }
  std::vector<std::size_t> chosen;
  if (!kept.empty()) chosen = answer_options(which.options, kept);
  // Names come first; words such as "all", then "last", then an ordinal are tried only when no
  // option was chosen by name. So "both" does not override a name that was understood.
  if (chosen.empty()) {
    const Words words = message_words(message);
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) {
          return w == "all" || w == "both" || w == "every" || w == "everything";
        })) {
      for (std::size_t i = 0; i < which.options.size(); ++i) chosen.push_back(i);
    } else if (has_word(words, "last")) {
      if (!which.options.empty()) chosen.push_back(which.options.size() - 1);
    } else {
      for (const auto& w : words) {
        auto ordinal = std::find_if(ORDINAL_WORDS.begin(), ORDINAL_WORDS.end(),
                                    [&](const auto& row) { return row.first == w; });
        if (ordinal == ORDINAL_WORDS.end()) continue;
        // The table holds positions from 0. An ordinal beyond the options chooses nothing, and the
        // break means that just the first ordinal in the message is looked at.
        if (ordinal->second < which.options.size()) chosen.push_back(ordinal->second);
        break;
      }
    }
  }
  Outcomes out;
  for (std::size_t i : chosen) {
    const auto device = device_named(devices, which.options[i]);
    // An option that no longer names a device in the list is passed over. If none is left, the
    // message counts as no answer.
    if (!device) continue;
    // The verb and the value come from the pending question, since an answer such as "the second
    // one" carries neither.
    if (which.verb == HomeVerb::read)
      out.push_back(read_of(devices, {*device}));
    else
      out.push_back(home_tool_call(which.verb, devices[*device], which.value, std::nullopt));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace home_decision_detail

// Three names with "or" give "a, b or c", with no comma before the word. One name stands alone and
// an empty list gives an empty text.
std::string join_names(const std::vector<std::string>& names, std::string_view word) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string head;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i) head += ", ";
    head += names[i];
  }
  return head + " " + std::string(word) + " " + names.back();
}

// Words the action for a question: set_level with 40 gives "set to 40%", or "set to 40°" when the
// value is in degrees. Steps say "by", and add the percent sign only when the value was marked as
// a percentage.
std::string which_verb_phrase(HomeVerb verb, const HomeValue& value) {
  using home_decision_detail::number_text;
  const bool number = value.kind != ValueKind::none;
  switch (verb) {
    case HomeVerb::set_level:
      if (!number) return "set";
      return "set to " + number_text(value.number) + (value.kind == ValueKind::degrees ? "°" : "%");
    case HomeVerb::set_temperature:
      return number ? "set to " + number_text(value.number) + "°" : "set";
    case HomeVerb::set_position:
      return number ? "open to " + number_text(value.number) + "%" : "open";
    case HomeVerb::step_up:
      return number ? "turn up by " + number_text(value.number) + (value.percent ? "%" : "") : "turn up";
    case HomeVerb::step_down:
      return number ? "turn down by " + number_text(value.number) + (value.percent ? "%" : "") : "turn down";
    default:
      return std::string(verb_phrase(verb));
  }
}

std::string which_question(std::string_view noun, std::string_view phrase, const std::vector<std::string>& options,
                           bool all_hint) {
  return fmt::format(fmt::runtime(which_text), noun, phrase, join_names(options, "or"),
                     all_hint ? which_all_hint : std::string_view());
}

std::string no_device_text(const Resolution::NotShared& missing, const std::vector<std::string>& names) {
  using home_decision_detail::fill_in;
  std::string text = missing.display.empty() ? std::string(not_shared_text) : fill_in(not_shared_named_text, missing.display);
  // What is shared instead is added only when both the kind of device and some names are known.
  if (missing.noun && !names.empty()) {
    if (names.size() == 1) {
      // The noun is cut to its singular for a single device, so "lights" becomes "light".
      std::string one = *missing.noun;
      while (one.ends_with('s')) one.pop_back();
      text += fill_in(only_shared_text, one, names.front());
    } else {
      text += fill_in(some_shared_text, *missing.noun, join_names(names));
    }
  }
  return text;
}

std::string guess_question(const std::vector<std::string>& names) {
  using home_decision_detail::fill_in;
  if (names.size() == 1) return fill_in(guess_one_text, names.front());
  return fill_in(guess_many_text, join_names(names));
}

std::vector<HomeOutcome> decide_home_request(const std::vector<HomeDevice>& devices, const HomeSortAnswer& sort,
                                             std::string_view message, const HomeContext& context) {
  using namespace home_decision_detail;
  // A pending "Do you mean ...?" answered.
  if (context.guesses) {
    // A reply that is neither yes nor no goes on below as a new request. So does a yes when none
    // of the guessed names is in the device list any more.
    if (is_yes_reply(message)) {
      std::vector<std::size_t> found;
      for (const auto& name : *context.guesses)
        if (auto i = device_named(devices, name)) found.push_back(*i);
      if (!found.empty()) return {read_of(devices, found)};
    } else if (is_no_reply(message)) {
      // A no ends the matter: the empty list says and does nothing.
      return {};
    }
  }

  const bool device_request = sort.kind == HomeSortKind::device_request;
  if (device_request && sort.elsewhere) {
    // Decides the request as if it were meant for here, just to learn which devices it would
    // touch; the outcomes are inspected, not carried out. Clearing elsewhere keeps the call from
    // repeating itself without end, and clearing later keeps that reply from hiding the devices.
    HomeSortAnswer here = sort;
    here.elsewhere = false;
    here.later = false;
    Outcomes again = decide_home_request(devices, here, message, context);
    std::vector<std::string> names;
    auto add = [&](std::string name) {
      if (!name.empty() && !listed(name, names)) names.push_back(std::move(name));
    };
    for (const auto& outcome : again) {
      if (const auto* call = std::get_if<HomeOutcome::CallTool>(&outcome.step)) {
        const auto& args = call->arguments;
        if (auto name = args.find("name"); name != args.end() && name->is_string()) {
          add(name->get<std::string>());
        } else if (auto domain = args.find("domain"); domain != args.end() && domain->is_array() &&
                                                      !domain->empty() && (*domain)[0].is_string()) {
          std::string text = (*domain)[0].get<std::string>();
          std::replace(text.begin(), text.end(), '_', ' ');
          add("every " + text);
        }
      } else if (const auto* step = std::get_if<HomeOutcome::StepLevel>(&outcome.step)) {
        add(step->name);
      }
    }
    if (!names.empty()) return {say(fill_in(elsewhere_named_text, join_names(names)))};
    // Also true for an empty list, so a request that led to nothing gets the same sentence as one
    // that found no device.
    if (std::all_of(again.begin(), again.end(), [](const HomeOutcome& o) {
          const auto* s = std::get_if<HomeOutcome::Say>(&o.step);
          return s && s->text.starts_with(nothing_changed_prefix);
        }))
      return {say(std::string(elsewhere_text))};
    // Something else came out, such as a question about which device is meant, so that is passed
    // on as it is.
    return again;
  }
  // Checked after elsewhere, so a request with both marks gets the reply about elsewhere.
  if (device_request && sort.later) return {say(std::string(later_text))};

  const bool not_for_home =
      sort.kind == HomeSortKind::not_device_request || sort.kind == HomeSortKind::cannot_tell;
  if (context.which) {
    const Words words = message_words(message);
    const bool command =
        std::any_of(words.begin(), words.end(), [](const std::string& w) { return listed(w, COMMAND_VERBS); });
    // Compares just the first action with the pending question, so "turn off the second one" can
    // still answer a question about turning off.
    const bool same_verb = !sort.actions.empty() && sort.actions.front().verb == context.which->verb;
    bool answered = true;
    if (not_for_home) {
      // The sorter may not recognise a short answer such as "the kitchen one" as a request, so it
      // is still tried. A longer message, a command or a no is left alone.
      if (content_words(message).size() > 5 || command || is_no_reply(message)) return {};
    } else if (command && !same_verb) {
      // A command with another verb is a new request, not an answer, and goes on to the actions
      // below.
      answered = false;
    }
    if (answered)
      if (auto out = answer_which(devices, *context.which, message)) return *out;
  }
  if (not_for_home) return {};

  // action_parts adds exactly one entry for each action, so the same index fits both lists.
  const auto parts = action_parts(sort.actions, message);
  Outcomes out;
  for (std::size_t i = 0; i < sort.actions.size(); ++i) {
    Outcomes one = decide_action(devices, sort, message, context, sort.actions[i], parts[i]);
    // The outcomes stay in the order of the actions, with those of one action next to each other.
    out.insert(out.end(), std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()));
  }
  return out;
}

std::optional<chat::ChatReply> ask_home_prompt(bool ask, platform::Shell& window, const std::optional<std::string>& run) {
  // No value means that nothing was emitted and the caller has no reply from here.
  if (!ask) return std::nullopt;
  return chat::emit_reply_token(window, run, ask_home_text);
}

}  // namespace tovrin::home
