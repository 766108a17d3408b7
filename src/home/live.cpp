// Live context reading, the lines about a reading, level steps, and the
// wording of Home Assistant calls: range checks, target phrases, action
// texts and outcome sentences.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/json_read.h"
#include "core/outside.h"
#include "core/text.h"
#include "home/run.h"

namespace tovrin::home {

namespace {

using nlohmann::json;

std::string_view trimmed(std::string_view s) { return text::trim(s); }

// Cuts at each separator and gives views into the caller's text, so that text must outlive the
// pieces. The result holds at least one piece, since empty text gives one empty piece. The
// separator must not be empty, because the loop moves on by its length.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
      out.push_back(text);
      return out;
    }
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
}


// A tab counts as one column, just like a space; the parsers below compare this count with 3 to
// tell an entry's own fields from its attributes.
std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// A decimal number filling the whole text.
std::optional<double> decimal(std::string_view text) {
  // Without this check strtod would stop at the very start, which is also the end of an empty
  // text, and the test below would take it for a valid 0.
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // Text left over after the number, as in "21 C", makes the whole value unreadable. Refusing x
  // and n rules out the hexadecimal, "nan" and "inf" forms that strtod would otherwise accept.
  if (end != s.c_str() + s.size() || s.find_first_of("xXnN") != std::string::npos) return std::nullopt;
  return v;
}

// Trimmed, every trailing "%" dropped, trimmed again, read as a number.
std::optional<double> percent_number(std::string_view text) {
  text = trimmed(text);
  while (text.ends_with('%')) text.remove_suffix(1);
  // The second trim matters for "40 %": dropping the sign leaves "40 ", and decimal refuses a
  // trailing space.
  return decimal(trimmed(text));
}

// Replaces each "{}" in order with the next value. Inserted values are not scanned again, so a
// device name that holds "{}" stays as it is, and placeholders left over once the values run out
// are copied unchanged.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}" && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string spaced(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// A whole number without decimals, else its shortest form.
std::string shortest_number(double v) {
  // The 1e15 limit keeps the cast well inside the range of long long. So 150.0 reads "150", while
  // 21.5 takes the line below and stays "21.5".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  return fmt::format("{}", v);
}

}  // namespace

// ---------------------------------------------------------------- live context

std::string rewrite_brightness(std::string_view text) {
  // Turns each raw 0 to 255 brightness into a percentage and copies the rest of the text as it
  // stands. It must run just once on a text: a second pass would take the 50 of "50%" for a raw
  // value and scale it again.
  static constexpr std::string_view key = "brightness: ";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) break;
    std::size_t p = at + key.size();
    out.append(text.substr(from, p - from));
    const bool quoted = p < text.size() && text[p] == '\'';
    std::size_t digits = quoted ? p + 1 : p;
    std::size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    long value = 0;
    // Capping at 1000 keeps a long run of digits from overflowing, and a capped number still fails
    // the test for less than 256 below.
    for (std::size_t i = digits; i < end; ++i) value = std::min<long>(value * 10 + (text[i] - '0'), 1000);
    bool rewrite = end > digits && value < 256;
    // An opening quote needs its closing quote right after the digits. A value such as '128.5' is
    // therefore left whole instead of being half replaced.
    if (rewrite && quoted && !(end < text.size() && text[end] == '\'')) rewrite = false;
    if (rewrite) {
      // Adding 127, about half of 255, rounds to the nearest percent: 128 gives 12927 / 255 = 50,
      // and 255 gives 100.
      out += std::to_string((value * 100 + 127) / 255) + "%";
      // The opening quote was not copied above and the closing one is stepped over here, so '128'
      // comes out as a bare 50%.
      from = quoted ? end + 1 : end;
    } else {
      // The value is not lost: the next append starts here and copies it. Because this position
      // lies past the key, the search still moves forward.
      from = p;
    }
  }
  out.append(text.substr(from));
  return out;
}

std::optional<std::string> read_live_context(HomeCallContext& context, const HomeRunContext& run,
                                             std::string_view name) {
  // Asks the first listed server that offers the live context tool. The tool's server is compared
  // as well as its name, so a tool of the same name on another server doesn't count.
  for (const auto& server : run.servers) {
    const bool offers = std::ranges::any_of(
        run.tools, [&](const HomeRunTool& t) { return t.server == server && t.tool == LIVE_CONTEXT_TOOL; });
    if (!offers) continue;
    auto text =
        mcp::announce_tool_start(context, server, std::string(LIVE_CONTEXT_TOOL), Json{{"name", std::string(name)}});
    // A failed call ends the reading; later servers that offer the tool are not tried.
    if (!text) return std::nullopt;
    return rewrite_brightness(*text);
  }
  return std::nullopt;
}

// Text that doesn't parse gives a null value instead of an error, so callers test for an object
// before they look inside.
json answer_json(std::string_view text) {
  auto parsed = json_read::parse_value<json>(text);
  return parsed ? std::move(*parsed) : json();
}

// Strips quotes of both kinds from each end, matched or not. Spaces inside the quotes survive,
// which is why later readers of these values trim them again.
std::string clean_live_value(std::string_view text) {
  text = trimmed(text);
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  return std::string(text);
}

namespace {

// The "result" string of a JSON object text, or the text itself.
std::string live_text(std::string_view text) {
  const json parsed = answer_json(text);
  if (parsed.is_object()) {
    auto it = parsed.find("result");
    if (it != parsed.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(text);
}

}  // namespace

// Walks the lines as a small state machine: it looks for the entry that lists the wanted name,
// then collects that entry's state and attributes until the next entry begins. None means no entry
// carries the name. The values are copied into strings because the lines are views into a local
// text.
std::optional<LiveReading> parse_live_context(std::string_view whole, std::string_view name) {
  const std::string text = live_text(whole);
  const std::string_view wanted = trimmed(name);
  std::optional<LiveReading> reading;
  bool in_attributes = false;
  for (std::string_view line : outside::split_lines(text)) {
    const std::size_t indent = indentation(line);
    const std::string_view rest = text::trim_start(line);
    if (rest.starts_with("- names:")) {
      // The next entry's heading closes the one already found, so when two entries share a name
      // the first one wins.
      if (reading) break;
      // The 8 is the length of "- names:". One device can list several names, separated by a comma
      // and a space.
      const auto names = split_at(rest.substr(8), ", ");
      for (auto piece : names)
        if (text::iequal_ascii(trimmed(piece), wanted)) {
          // Keeps the entry's first name, whichever one was asked for: "work light" against "-
          // names: Desk Lamp, Work Light" gives "Desk Lamp".
          reading = LiveReading{std::string(trimmed(names.front())), "", {}};
          in_attributes = false;
          break;
        }
      continue;
    }
    if (!reading) continue;
    const std::string_view body = trimmed(line);
    const std::size_t colon = body.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key(trimmed(body.substr(0, colon)));
    // Cutting at the first colon keeps later ones in the value, so a title like "Part 1: Dawn"
    // stays whole.
    const std::string_view value = body.substr(colon + 1);
    // Fewer than three columns of indentation marks a field of the entry itself; deeper lines
    // belong to the field above them.
    if (indent < 3) {
      if (key == "state") reading->state = clean_live_value(value);
      // Set again by each field of the entry, so a field that follows "attributes" closes the
      // block and its nested lines are not taken for attributes.
      in_attributes = key == "attributes";
    } else if (in_attributes) {
      reading->attributes[key] = clean_live_value(value);
    }
  }
  return reading;
}

// An attribute that is present but empty, "None" or "null" counts as missing, so callers can drop
// that part of a sentence instead of reading out "None".
std::optional<std::string> live_attribute(const LiveReading& reading, std::string_view key) {
  auto it = reading.attributes.find(std::string(key));
  if (it == reading.attributes.end()) return std::nullopt;
  const std::string_view v = trimmed(it->second);
  if (v.empty() || v == "None" || v == "null") return std::nullopt;
  return std::string(v);
}

// Accepts "50%" as well as "50", which the percentages written by rewrite_brightness need. Text
// that isn't a number, "None" included, gives none.
std::optional<double> live_number(const LiveReading& reading, std::string_view key) {
  auto it = reading.attributes.find(std::string(key));
  if (it == reading.attributes.end()) return std::nullopt;
  return percent_number(it->second);
}

// Reads the same line layout as parse_live_context, but keeps every entry that has a name, with
// its domain and areas, and ignores states and attributes. The devices come out in the order of
// the text.
std::vector<HomeDevice> live_context_devices(std::string_view whole) {
  const std::string text = live_text(whole);
  std::vector<HomeDevice> out;
  bool open = false;
  for (std::string_view line : outside::split_lines(text)) {
    const std::string_view rest = text::trim_start(line);
    if (rest.starts_with("- names:")) {
      HomeDevice device;
      for (auto piece : split_at(rest.substr(8), ", "))
        if (!trimmed(piece).empty()) device.names.emplace_back(trimmed(piece));
      // An entry without a usable name is not added. Keeping `open` false then skips its fields,
      // which would otherwise be written to the previous device or to an empty list.
      open = !device.names.empty();
      if (open) out.push_back(std::move(device));
      continue;
    }
    // Skipping the deeper lines keeps an attribute that happens to be called "domain" or "areas"
    // from overwriting the device's own.
    if (!open || indentation(line) >= 3) continue;
    const std::string_view body = trimmed(line);
    const std::size_t colon = body.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trimmed(body.substr(0, colon));
    const std::string value = clean_live_value(body.substr(colon + 1));
    if (key == "domain") out.back().domain = value;
    if (key == "areas")
      for (auto piece : split_at(value, ", "))
        if (!trimmed(piece).empty()) out.back().areas.emplace_back(trimmed(piece));
  }
  return out;
}

// ---------------------------------------------------------------- readings

std::string reading_description(const LiveReading& reading, std::string_view domain) {
  // Each domain adds the attributes that matter for it, and whatever has nothing to add falls
  // through to the plain state at the end. A thermostat on "heat" with 21 and 19.5 gives "heat,
  // set to 21°, and it is 19.5° there now".
  const std::string state = spaced(reading.state);
  auto attr = [&](std::string_view key) { return live_attribute(reading, key); };
  if (domain == "climate") {
    std::string out = state;
    if (auto t = attr("temperature")) out += ", set to " + *t + "°";
    if (auto c = attr("current_temperature")) out += ", and it is " + *c + "° there now";
    return out;
  }
  if (domain == "weather") {
    if (auto t = attr("temperature")) return state + ", " + *t + attr("temperature_unit").value_or("°");
  } else if (domain == "humidifier") {
    if (reading.state == "on") {
      auto h = attr("humidity");
      return h ? "on, set to " + *h + "% humidity" : "on";
    }
  } else if (domain == "media_player") {
    if (reading.state == "playing")
      if (auto title = attr("media_title")) return "playing " + *title;
  } else if (domain == "light") {
    if (reading.state == "on") {
      auto b = attr("brightness");
      if (!b) return "on";
      // The brightness usually arrives with the percent sign that rewrite_brightness added, so it
      // is removed before one is put back; otherwise the sentence would say "50%%".
      std::string_view v = *b;
      while (v.ends_with('%')) v.remove_suffix(1);
      return "on, at " + std::string(v) + "% brightness";
    }
  } else if (domain == "cover") {
    if (reading.state == "open")
      if (auto p = attr("current_position")) return "open, at " + *p + "%";
  } else if (domain == "sensor") {
    // Uses the raw state rather than the spaced one, since a sensor's value may hold underscores
    // that belong to it.
    const std::string as_read(trimmed(reading.state));
    auto unit = attr("unit_of_measurement");
    return unit ? as_read + " " + *unit : as_read;
  } else if (domain == "fan") {
    if (reading.state == "on") {
      auto p = attr("percentage");
      return p ? "on, at " + *p + "% speed" : "on";
    }
  }
  // Reached by domains without a rule above and by states that need no detail, such as a closed
  // cover, a light that is off or a weather entry without a temperature.
  return state;
}

std::string describe_reading(HomeCallContext& context, const HomeRunContext& run, std::string_view name,
                             std::string_view domain) {
  // A failed call and an answer that doesn't list the device both become an empty reading, so both
  // give the "couldn't read" line.
  auto text = read_live_context(context, run, name);
  return reading_line(name, domain, text ? parse_live_context(*text, name) : std::nullopt);
}

std::string reading_line(std::string_view name, std::string_view domain, const std::optional<LiveReading>& reading) {
  const std::string n(name);
  if (!reading) return fill("I couldn't read {} from Home Assistant just now, so I can't say what it is doing.", {n});
  const std::string_view state = trimmed(reading->state);
  // Tested before any description is built, because for these two states the device's condition
  // isn't known and attributes would only mislead.
  if (state == "unknown" || state == "unavailable")
    return fill("Home Assistant reports {} as {}, so I can't say what it is doing right now.", {n, state});
  const std::string description = reading_description(*reading, domain);
  if (domain == "weather") return fill("Right now, {} says {}, as Home Assistant reports it.", {n, description});
  // A guess from the spelling: "Kitchen Lights" takes "are", while "Glass" ends in a double s and
  // takes "is".
  const bool plural = n.ends_with('s') && !n.ends_with("ss");
  return fill("Right now, {} {} {}, as Home Assistant reports it.", {n, plural ? "are" : "is", description});
}

// ---------------------------------------------------------------- level steps

std::variant<HomeOutcome::CallTool, std::string> plan_step_from(const std::optional<LiveReading>& reading,
                                                                const HomeOutcome::StepLevel& step) {
  // Turns a relative request into a call with an absolute value: the current level is read, the
  // change is added and the sum is sent. The variant holds either that call or this text, which
  // asks for a number when the level can't be known.
  const std::string cannot =
      fill("I didn't change anything: I couldn't read the current setting of {}. Say a number, like \"set it to "
           "50%\".",
           {step.name});
  const bool has_number = step.value.kind != ValueKind::none;
  // Without a number the step is 1 degree for a thermostat, 10 points of volume, and 20 points for
  // the rest. The sign of a given number is dropped because `up` alone decides the direction.
  double change = has_number ? std::fabs(step.value.number)
                             : (step.domain == "climate" ? 1 : step.domain == "media_player" ? 10 : 20);
  if (!step.up) change = -change;
  if (!reading) return cannot;

  auto call = [&](std::string_view tool, std::string_view key, double value) {
    return HomeOutcome::CallTool{std::string(tool),
                                 json{{"name", step.name}, {std::string(key), home_json_number(value)}}};
  };
  // Keeps percentages between 0 and 100 and whole: a light at 90 turned up by 20 is sent 100, not
  // 110.
  auto limited = [&](double current) { return std::round(std::clamp(current + change, 0.0, 100.0)); };

  // A cover that reports no position can't move by a step, so a request without a number opens or
  // closes it fully. This has to come before the check for empty attributes, which would refuse
  // such a cover. An unknown state falls through to that check.
  if (step.domain == "cover" && !has_number && !reading->attributes.contains("current_position")) {
    const std::string_view state = trimmed(reading->state);
    if (state == "open" || state == "opening" || state == "closing" || state == "closed")
      return HomeOutcome::CallTool{std::string(step.up ? TOOL_TURN_ON : TOOL_TURN_OFF), json{{"name", step.name}}};
  }
  // A light that is off may report no brightness. It is then counted as 0 instead of unreadable,
  // so "turn up" without a number sends 20.
  const bool light_off = step.domain == "light" && reading->state == "off";
  if (reading->attributes.empty() && !light_off) return cannot;

  struct Row {
    std::string_view domain, attribute, tool, key;
  };
  // Pairs the attribute read for each domain with the tool and the argument that set it. The two
  // names can differ: a cover reports "current_position" but is set through "position".
  static constexpr Row rows[] = {
      {"light", "brightness", TOOL_LIGHT_SET, "brightness"},
      {"fan", "percentage", TOOL_FAN_SPEED, "percentage"},
      {"cover", "current_position", TOOL_SET_POSITION, "position"},
      {"humidifier", "humidity", TOOL_HUMIDIFIER_SET, "humidity"},
      {"media_player", "volume_level", TOOL_SET_VOLUME, "volume_level"},
      {"climate", "temperature", TOOL_CLIMATE_SET, "temperature"},
  };
  for (const Row& row : rows) {
    if (row.domain != step.domain) continue;
    std::optional<double> current = live_number(*reading, row.attribute);
    if (!current && light_off) current = 0;
    if (!current) return cannot;
    // Temperatures skip the 0 to 100 limit and the rounding, so 20.5 up by the default step sends
    // 21.5.
    if (row.domain == "climate") return call(row.tool, row.key, *current + change);
    // The player reports volume as a fraction while the tool takes a percentage: 0.35 becomes 35,
    // and a plain "louder" sends 45. The rounding in `limited` also clears any floating-point
    // residue.
    if (row.domain == "media_player") *current *= 100;
    return call(row.tool, row.key, limited(*current));
  }
  return cannot;
}

std::variant<HomeOutcome::CallTool, std::string> plan_step(HomeCallContext& context, const HomeRunContext& run,
                                                           const HomeOutcome::StepLevel& step) {
  // The level is read right before planning, so the change applies to the device as it is now.
  // Without a reading, plan_step_from returns its refusal text.
  auto text = read_live_context(context, run, step.name);
  return plan_step_from(text ? parse_live_context(*text, step.name) : std::nullopt, step);
}

// ---------------------------------------------------------------- arguments

std::string_view intent_name(std::string_view tool, bool last) {
  // Drops the prefix up to a "__": "home__HassTurnOn" gives "HassTurnOn". With two separators,
  // `last` decides whether the middle part stays. The result is a view into `tool`, and a name
  // without a separator comes back whole.
  const std::size_t at = last ? tool.rfind("__") : tool.find("__");
  return at == std::string_view::npos ? tool : tool.substr(at + 2);
}

// Numbers are written as JSON writes them, so 40 gives "40". Blank strings, booleans, nulls, lists
// and objects count as missing, which lets the wording leave them out.
std::optional<std::string> arg_text(const json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number()) return it->dump();
  if (it->is_string()) {
    const std::string_view v = trimmed(it->get_ref<const std::string&>());
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

std::optional<double> arg_number(const json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  // A model may send a number as text, so "40" and "40%" both give 40.
  if (it->is_string()) return percent_number(it->get_ref<const std::string&>());
  return std::nullopt;
}

std::string quoted_arg(const json& arguments, std::string_view key) {
  auto v = arg_text(arguments, key);
  return v ? "\"" + *v + "\"" : "it";
}

std::optional<std::string> check_arg_range(const json& arguments, std::string_view key, double low, double high,
                                           std::string_view question) {
  // Gives a text only when the argument holds a readable number outside the limits, which are
  // themselves allowed. A missing argument is no refusal.
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  std::optional<double> value;
  if (it->is_number()) value = it->get<double>();
  else if (it->is_string()) value = percent_number(it->get_ref<const std::string&>());
  // A value that can't be read as a number passes here too; this check judges ranges, not types.
  if (!value) return std::nullopt;
  if (*value >= low && *value <= high) return std::nullopt;
  return "I didn't change anything: " + fill(question, {shortest_number(*value)});
}

std::optional<std::string> check_call_ranges(std::string_view tool, const json& arguments) {
  // Takes the part after the last "__", so the intent is still found when the server's part of the
  // name holds a "__" itself.
  const std::string_view intent = intent_name(tool, true);
  struct Row {
    std::string_view intent, key;
    double low, high;
    std::string_view question;
  };
  static constexpr Row rows[] = {
      {"HassLightSet", "brightness", 0, 100,
       "{}% isn't a brightness a light can take. What level would you like, from 0 to 100%?"},
      {"HassLightSet", "temperature", 1000, 12000,
       "{} K isn't a colour temperature a light can take. What would you like instead?"},
      {"HassSetVolume", "volume_level", 0, 100, "{}% isn't a volume. What would you like, from 0 to 100%?"},
      {"HassSetPosition", "position", 0, 100,
       "{}% isn't a position it can open to. What would you like, from 0 to 100%?"},
      {"HassFanSetSpeed", "percentage", 0, 100, "{}% isn't a fan speed. What would you like, from 0 to 100%?"},
      {"HassHumidifierSetpoint", "humidity", 0, 100,
       "{}% isn't a humidity it can be set to. What would you like, from 0 to 100%?"},
      {"HassClimateSetTemperature", "temperature", 5, 95,
       "{}° isn't a temperature I can set a thermostat to. What would you like it set to?"},
  };
  for (const Row& row : rows) {
    if (row.intent != intent) continue;
    // A light's colour temperature is checked only beside a brightness.
    if (row.intent == "HassLightSet" && row.key == "temperature" &&
        !(arguments.is_object() && arguments.contains("brightness")))
      continue;
    if (auto refusal = check_arg_range(arguments, row.key, row.low, row.high, row.question)) return refusal;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- wording

DeviceDomains device_domains(const std::vector<HomeDevice>& devices) {
  // Every name of a device leads to its domain. The keys are lowercase, so lookups must lower the
  // name too; when two devices share a name, the later one wins.
  DeviceDomains out;
  for (const auto& d : devices)
    for (const auto& n : d.names) out[text::lower(n)] = d.domain;
  return out;
}

namespace {

// Recognises an entity id such as "light.desk_lamp" and splits it at the first dot. Ordinary names
// fail on their spaces or capitals. The two outputs are views into `name` and may already be set
// when the answer is false, so use them only after true.
bool entity_id_parts(std::string_view name, std::string_view& domain, std::string_view& object) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return false;
  domain = name.substr(0, dot);
  object = name.substr(dot + 1);
  for (char c : domain)
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  for (char c : object)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

std::string target_phrase(const DeviceDomains& domains, const json& arguments) {
  std::optional<std::string> name = arg_text(arguments, "name");
  const std::optional<std::string> area = arg_text(arguments, "area");
  std::optional<std::string> domain;
  if (arguments.is_object()) {
    auto it = arguments.find("domain");
    if (it != arguments.end()) {
      // The domain can be a string or a list; for a list the first entry speaks for the whole
      // call.
      if (it->is_string()) domain = it->get<std::string>();
      else if (it->is_array() && !it->empty() && it->front().is_string()) domain = it->front().get<std::string>();
    }
  }
  if (name) {
    std::string_view entity_domain, object;
    if (entity_id_parts(*name, entity_domain, object)) {
      std::vector<std::string> pieces;
      for (auto piece : split_at(object, "_")) {
        // Leading, trailing or doubled underscores give empty pieces. Skipping them avoids stray
        // spaces and keeps p[0] below valid.
        if (piece.empty()) continue;
        std::string p(piece);
        if (p[0] >= 'a' && p[0] <= 'z') p[0] = static_cast<char>(p[0] - 'a' + 'A');
        pieces.push_back(std::move(p));
      }
      if (!domain) domain = std::string(entity_domain);
      // Turns "light.desk_lamp" into "Desk Lamp (light)". Both views point into the old name, so
      // nothing may read them after this assignment.
      name = fmt::format("{} ({})", text::join(pieces, " "), spaced(entity_domain));
    } else if (!domain) {
      auto it = domains.find(text::lower(*name));
      if (it != domains.end()) domain = it->second;
    }
  }
  if (name && area) return *name + " in " + *area;
  if (name) return *name;
  // Without a name the call reaches a whole group, and the phrase has to say so: area "Kitchen"
  // with domain "light" reads "every light in Kitchen".
  if (area && domain) return "every " + spaced(*domain) + " in " + *area;
  if (area) return "everything in " + *area;
  if (domain) return "every " + spaced(*domain);
  return "a device it does not name";
}

namespace {

// The domain the call acts on, as target_phrase finds it.
std::string call_domain(const DeviceDomains& domains, const json& arguments) {
  if (arguments.is_object()) {
    auto it = arguments.find("domain");
    if (it != arguments.end()) {
      if (it->is_string()) return it->get<std::string>();
      if (it->is_array() && !it->empty() && it->front().is_string()) return it->front().get<std::string>();
    }
  }
  if (auto name = arg_text(arguments, "name")) {
    std::string_view d, o;
    if (entity_id_parts(*name, d, o)) return std::string(d);
    auto it = domains.find(text::lower(*name));
    if (it != domains.end()) return it->second;
  }
  // An empty domain matches none of the special cases, so the call is worded as a plain "turn on"
  // or "turn off".
  return "";
}

}  // namespace

std::optional<std::string> action_phrase(const DeviceDomains& domains, std::string_view tool, const json& arguments) {
  // Gives none for an intent not listed here and for one whose needed value is missing.
  // action_text passes that none on, while taken_line falls back to a general sentence.
  const std::string_view intent = intent_name(tool);
  const std::string target = target_phrase(domains, arguments);
  auto a = [&](std::string_view key) { return arg_text(arguments, key); };
  // The pattern's first "{}" takes the target and the second the value, so every pattern must name
  // them in that order.
  auto with = [&](std::string_view pattern, std::string_view key) -> std::optional<std::string> {
    auto v = a(key);
    if (!v) return std::nullopt;
    return fill(pattern, {target, *v});
  };
  std::optional<std::string> phrase;
  if (intent == "HassTurnOn" || intent == "HassTurnOff") {
    const std::string domain = call_domain(domains, arguments);
    const bool on = intent == "HassTurnOn";
    // The same two intents mean different things by domain: turning on a lock locks it and turning
    // on a cover opens it. outcome_of must keep the same meanings, or the request and the result
    // would contradict each other.
    if (domain == "lock") phrase = (on ? "lock " : "unlock ") + target;
    else if (domain == "cover" || domain == "valve") phrase = (on ? "open " : "close ") + target;
    else if (on && (domain == "scene" || domain == "script")) phrase = "run " + target;
    else phrase = (on ? "turn on " : "turn off ") + target;
  } else if (intent == "HassLightSet") {
    // One call can set several things at once, and each one given is listed: "set Desk: brightness
    // 40%, colour red".
    std::vector<std::string> parts;
    if (auto b = a("brightness")) parts.push_back("brightness " + *b + "%");
    if (auto t = a("temperature")) parts.push_back("colour temperature " + *t + " K");
    if (auto c = a("color")) parts.push_back("colour " + *c);
    phrase = parts.empty() ? "change " + target : "set " + target + ": " + text::join(parts, ", ");
  } else if (intent == "HassSetVolume") {
    phrase = with("set the volume on {} to {}%", "volume_level");
  } else if (intent == "HassSetPosition") {
    phrase = with("set {} to {}% open", "position");
  } else if (intent == "HassFanSetSpeed") {
    phrase = with("set {} to {}% speed", "percentage");
  } else if (intent == "HassHumidifierSetpoint") {
    phrase = with("set {} to {}% humidity", "humidity");
  } else if (intent == "HassHumidifierMode") {
    phrase = with("set {} to {} mode", "mode");
  } else if (intent == "HassClimateSetTemperature") {
    phrase = with("set {} to {}°", "temperature");
  } else if (intent == "HassMediaPause") {
    phrase = "pause " + target;
  } else if (intent == "HassMediaUnpause") {
    phrase = "resume " + target;
  } else if (intent == "HassMediaNext") {
    phrase = "skip to the next track on " + target;
  } else if (intent == "HassMediaPrevious") {
    phrase = "go back a track on " + target;
  } else if (intent == "HassMediaSearchAndPlay") {
    if (auto q = a("search_query")) phrase = "find and play \"" + *q + "\" on " + target;
  } else if (intent == "HassMediaPlayerMute") {
    phrase = "mute " + target;
  } else if (intent == "HassMediaPlayerUnmute") {
    phrase = "unmute " + target;
  } else if (intent == "HassBroadcast") {
    if (auto m = a("message")) phrase = "announce \"" + *m + "\" on your speakers";
  } else if (intent == "HassStopMoving") {
    phrase = "stop " + target;
  } else if (intent == "HassVacuumStart") {
    phrase = "start " + target;
  } else if (intent == "HassVacuumReturnToBase") {
    phrase = "send " + target + " back to its dock";
  } else if (intent == "HassListAddItem") {
    if (auto i = a("item")) phrase = "add \"" + *i + "\" to " + target;
  } else if (intent == "HassListRemoveItem") {
    if (auto i = a("item")) phrase = "remove \"" + *i + "\" from " + target;
  } else if (intent == "HassListCompleteItem") {
    if (auto i = a("item")) phrase = "mark \"" + *i + "\" done on " + target;
  } else if (intent == "HassCancelAllTimers") {
    phrase = "cancel every timer";
  } else if (intent == "GetDateTime") {
    phrase = "read the date and time (nothing changes)";
  } else if (intent == "GetLiveContext") {
    phrase = "read the current state of your devices (nothing changes)";
  } else if (intent == "get_items") {
    phrase = "read " + target;
  }
  return phrase;
}

std::optional<std::string> action_text(const DeviceDomains& domains, std::string_view tool, const json& arguments) {
  auto phrase = action_phrase(domains, tool, arguments);
  if (!phrase) return std::nullopt;
  return "Home Assistant: " + *phrase + " now";
}

std::string taken_line(const DeviceDomains& domains, std::string_view tool, const json& arguments) {
  // Says only that the request was taken, not that a device changed, so it also suits a call whose
  // answer lists no devices.
  if (auto phrase = action_phrase(domains, tool, arguments))
    return "Home Assistant took the request to " + *phrase + ".";
  return "Home Assistant took the request for " + target_phrase(domains, arguments) + ".";
}

namespace {

// The device names go between the two parts: "Set", then "Desk", then " to 40% brightness". The
// suffix therefore carries its own leading space.
struct Outcome {
  std::string verb;
  std::string suffix;
};

// Picks the wording from the intent, the domain of the entity that the answer reports, and the
// values that were sent. The results are in the past tense, so it fits only calls that Home
// Assistant confirmed.
Outcome outcome_of(std::string_view intent, std::string_view entity_domain, const json& arguments) {
  auto a = [&](std::string_view key) { return arg_text(arguments, key); };
  auto set = [&](std::string_view pattern, std::string_view key) {
    // Without the value the sentence shrinks to "Set Desk." rather than showing an empty number.
    auto v = a(key);
    return Outcome{"Set", v ? fill(pattern, {*v}) : ""};
  };
  if (intent == "HassTurnOn") {
    if (entity_domain == "lock") return {"Locked", ""};
    if (entity_domain == "cover" || entity_domain == "valve") return {"Opened", ""};
    if (entity_domain == "scene" || entity_domain == "script") return {"Ran", ""};
    if (entity_domain == "button" || entity_domain == "input_button") return {"Pressed", ""};
    return {"Turned on", ""};
  }
  if (intent == "HassTurnOff") {
    if (entity_domain == "lock") return {"Unlocked", ""};
    if (entity_domain == "cover" || entity_domain == "valve") return {"Closed", ""};
    return {"Turned off", ""};
  }
  if (intent == "HassLightSet") {
    // One setting is enough for the result: brightness comes before colour, and colour before
    // colour temperature, even when the call held all three.
    if (auto b = a("brightness")) return {"Set", " to " + *b + "% brightness"};
    if (auto c = a("color")) return {"Set", " to " + *c};
    // A temperature outside 1000 to 12000 K is left out of the sentence. check_call_ranges doesn't
    // test it when the call has no brightness, so such a value can get this far.
    if (auto t = a("temperature"))
      if (auto n = arg_number(arguments, "temperature"); n && *n >= 1000 && *n <= 12000)
        return {"Set", " to " + *t + " K"};
    return {"Set", ""};
  }
  if (intent == "HassSetVolume") return set(" to {}% volume", "volume_level");
  if (intent == "HassSetPosition") return set(" to {}% open", "position");
  if (intent == "HassFanSetSpeed") return set(" to {}% speed", "percentage");
  if (intent == "HassHumidifierSetpoint") return set(" to {}% humidity", "humidity");
  if (intent == "HassHumidifierMode") return set(" to {} mode", "mode");
  if (intent == "HassClimateSetTemperature") return set(" to {}°", "temperature");
  if (intent == "HassMediaPause") return {"Paused", ""};
  if (intent == "HassMediaUnpause") return {"Resumed", ""};
  if (intent == "HassMediaNext") return {"Skipped to the next track on", ""};
  if (intent == "HassMediaPrevious") return {"Went back a track on", ""};
  if (intent == "HassMediaSearchAndPlay") return {"Playing " + quoted_arg(arguments, "search_query") + " on", ""};
  if (intent == "HassBroadcast") return {"Played the message on", ""};
  if (intent == "HassStopMoving") return {"Stopped", ""};
  if (intent == "HassVacuumStart") return {"Started", ""};
  if (intent == "HassVacuumReturnToBase") return {"Sent home", ""};
  if (intent == "HassListAddItem") return {"Added " + quoted_arg(arguments, "item") + " to", ""};
  if (intent == "HassListRemoveItem") return {"Removed " + quoted_arg(arguments, "item") + " from", ""};
  if (intent == "HassListCompleteItem") return {"Checked off " + quoted_arg(arguments, "item") + " on", ""};
  return {"Home Assistant changed", ""};
}

// Having a short form is also what lets outcome_sentences merge a verb across calls. The texts
// must match those of outcome_of exactly, or the merging stops without any error.
std::optional<std::string_view> short_verb(std::string_view verb) {
  if (verb == "Opened") return "Open now";
  if (verb == "Closed") return "Closed now";
  if (verb == "Locked") return "Locked now";
  if (verb == "Unlocked") return "Unlocked now";
  if (verb == "Turned on") return "On now";
  if (verb == "Turned off") return "Off now";
  return std::nullopt;
}

// Needs at least one name, since it takes the last one apart from the rest. Three names give
// "Desk, Hall and Porch".
std::string join_and(const std::vector<std::string>& names) {
  if (names.size() == 1) return names.front();
  std::vector<std::string> head(names.begin(), names.end() - 1);
  return text::join(head, ", ") + " and " + names.back();
}

}  // namespace

// Finds the list of what Home Assistant says it changed. The pointer leads into `answer`, which
// must outlive it. Null covers every other shape, an empty list included, so a caller that gets a
// pointer has at least one entry.
const json* done_entries(const json& answer) {
  if (!answer.is_object() || answer.value("response_type", json()) != "action_done") return nullptr;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return nullptr;
  const auto success = data->find("success");
  if (success == data->end() || !success->is_array() || success->empty()) return nullptr;
  return &*success;
}

// Builds the sentences from the answers rather than the requests, so only confirmed changes are
// reported. Entries with the same wording are gathered into groups, and the groups keep the order
// in which they first appeared.
std::vector<std::string> outcome_sentences(const std::vector<CallRecord>& calls) {
  struct Group {
    std::string verb, suffix;
    std::vector<std::string> names;
    // When true, the group takes names only from the call numbered in `call`; when false, later
    // calls can add to it.
    bool per_call = false;
    std::size_t call = 0;
  };
  std::vector<Group> groups;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const CallRecord& call = calls[index];
    if (!call.succeeded) continue;
    // Must stay alive through the loop over the entries, because `success` points into it.
    const json result = answer_json(call.result);
    const json* success = done_entries(result);
    if (!success) continue;
    const std::string_view intent = intent_name(call.tool);
    for (const auto& entry : *success) {
      std::string name = "a device";
      std::string id;
      if (entry.is_object()) {
        auto n = entry.find("name");
        if (n != entry.end() && n->is_string()) name = n->get<std::string>();
        auto t = entry.find("type");
        // An entry of type "area" names a room rather than a device, so "Kitchen" becomes
        // "everything asked for in Kitchen".
        if (t != entry.end() && t->is_string() && *t == "area") name = "everything asked for in " + name;
        auto i = entry.find("id");
        if (i != entry.end() && i->is_string()) id = i->get<std::string>();
      }
      // The id "light.desk" gives the domain "light"; an id without a dot gives an empty domain
      // and so the general wording.
      const std::size_t dot = id.find('.');
      const std::string entity_domain = dot == std::string::npos ? "" : id.substr(0, dot);
      Outcome o = outcome_of(intent, entity_domain, call.arguments);
      // Simple on, off, open, close and lock results can be merged over several calls. Anything
      // with a value or without a short form stays with its own call.
      const bool per_call = !(o.suffix.empty() && short_verb(o.verb));
      auto group = std::ranges::find_if(groups, [&](const Group& g) {
        return g.verb == o.verb && g.suffix == o.suffix && g.per_call == per_call && (!per_call || g.call == index);
      });
      if (group == groups.end()) {
        groups.push_back(Group{o.verb, o.suffix, {}, per_call, index});
        // push_back can move the groups in memory, so the iterator is taken afresh afterwards.
        group = groups.end() - 1;
      }
      // A device reported twice with the same result is named once.
      if (std::ranges::find(group->names, name) == group->names.end()) group->names.push_back(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& g : groups) {
    // Two calls that turn off Desk and Hall give "Off now: Desk and Hall.", while a single one
    // gives "Turned off Desk." Reading short_verb without a check is fine here, because a group is
    // merged only when its verb has a short form.
    if (!g.per_call && g.names.size() >= 2) out.push_back(fmt::format("{}: {}.", *short_verb(g.verb), join_and(g.names)));
    else out.push_back(fmt::format("{} {}{}.", g.verb, join_and(g.names), g.suffix));
  }
  return out;
}

}  // namespace tovrin::home
