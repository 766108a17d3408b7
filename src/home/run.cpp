// The Home Assistant run: each step of the decision in order, each call
// through the gate, silent calls read back, moving devices watched until
// they settle, and the reply lines in their fixed order.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.h"
#include "home/run.h"
#include "platform/clock.h"

namespace tovrin::home {

using nlohmann::json;

// Also a marker: run_home_actions compares a call's result with this text to skip the settle check
// and to pick the "can't confirm it" line. Its external linkage comes from the extern declaration
// in run.h, since a const at namespace scope is otherwise local to its file.
const std::string_view UNCONFIRMED_RESULT =
    "Tovrin: Home Assistant accepted this call but did not say what changed, and reading the device back did not "
    "show it.";

namespace {

// Three pauses at most in read_back (1.5 s) and fifteen in settle_check (7.5 s), on top of the
// time the readings take.
constexpr std::int64_t reading_pause_ms = 500;

std::optional<std::string> name_argument(const json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find("name");
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An empty result has two meanings, told apart by read_failed: true when no live context came
// back, false when it came but held no such device. read_back tries again only in the second case;
// settle_check gives up on both.
std::optional<LiveReading> read_device(HomeCallContext& context, const HomeRunContext& run, std::string_view name,
                                       bool& read_failed) {
  auto text = read_live_context(context, run, name);
  read_failed = !text;
  if (!text) return std::nullopt;
  return parse_live_context(*text, name);
}

std::optional<double> reported_number(const LiveReading& reading, std::string_view key) {
  return live_number(reading, key);
}

// Used only when a tool carries no read-only hint. The match is exact and case-sensitive, on the
// name after the last "__".
bool is_read_intent(std::string_view intent) {
  static constexpr std::string_view reads[] = {"HassGetState",       "GetDateTime",    "HassGetCurrentDate",
                                               "HassGetCurrentTime", "HassTimerStatus", "GetLiveContext",
                                               "HassGetWeather",     "todo_get_items"};
  return std::ranges::find(reads, intent) != std::end(reads);
}

// A JSON object answer "action_done" whose success and failed lists are both
// missing or empty.
bool is_silent(const json& result) {
  // The object check comes first because value() throws on other JSON types. A missing
  // response_type becomes null and so does not match.
  if (!result.is_object() || result.value("response_type", json()) != "action_done") return false;
  auto data = result.find("data");
  if (data == result.end() || !data->is_object()) return true;
  for (const char* key : {"success", "failed"}) {
    auto it = data->find(key);
    // Null counts as empty too. Any other value, even one of an unexpected type, means the answer
    // said something and is left as it is.
    if (it != data->end() && !(it->is_array() && it->empty()) && !it->is_null()) return false;
  }
  return true;
}

// Reads the device back after a silent call: the run's own report, or the
// unconfirmed text.
std::string read_back(HomeCallContext& context, const HomeRunContext& run, const std::string& tool,
                      const json& arguments) {
  const auto name = name_argument(arguments);
  if (!name || text::trim(*name).empty()) return std::string(UNCONFIRMED_RESULT);
  {
    // Whether the intent can be judged at all, before any reading.
    LiveReading probe;
    // An empty reading is enough here because verify_reading gives cannot_tell from the tool and
    // arguments alone. Without this check, an intent it has no rule for would cost four readings
    // and three pauses before the same answer.
    if (verify_reading(tool, arguments, probe) == ReadBack::cannot_tell) return std::string(UNCONFIRMED_RESULT);
  }
  for (int i = 0; i < 4; ++i) {
    if (i > 0) platform::clock().sleep_ms(reading_pause_ms);
    bool failed = false;
    auto reading = read_device(context, run, *name, failed);
    // A failed fetch ends the attempts at once, while a device that is absent or not yet at its
    // value gets the remaining ones.
    if (failed) return std::string(UNCONFIRMED_RESULT);
    if (reading && verify_reading(tool, arguments, *reading) == ReadBack::reached) {
      // Shaped like an ordinary "action_done" answer with one success entry, so the later steps
      // handle it as if Home Assistant had named the device itself. The name is the one from the
      // reading, not the one in the arguments.
      json report = {{"response_type", "action_done"},
                     {"data",
                      {{"success", json::array({{{"name", reading->name}, {"type", "entity"}, {"id", ""}}})},
                       {"failed", json::array()}}},
                     {"tovrin", "read back"}};
      return report.dump();
    }
  }
  return std::string(UNCONFIRMED_RESULT);
}

// The reported attribute times scale is in the argument's unit, and tolerance is measured in that
// unit. A volume reported as 0.3 becomes 30 and is compared with the 30 asked for.
struct Settle {
  std::string_view intent, argument, attribute;
  double scale, tolerance;
  std::string_view unit;
};
// The brightness row can use scale 1 because read_live_context has already rewritten 0 to 255 as a
// percentage. For temperature, 20.75 passes for 21 (0.25 off) but 20.7 does not.
constexpr Settle settle_rows[] = {
    {"HassLightSet", "brightness", "brightness", 1, 1.5, "%"},
    {"HassSetVolume", "volume_level", "volume_level", 100, 1.5, "%"},
    {"HassSetPosition", "position", "current_position", 1, 1.5, "% open"},
    {"HassFanSetSpeed", "percentage", "percentage", 1, 1.5, "%"},
    {"HassHumidifierSetpoint", "humidity", "humidity", 1, 1.5, "%"},
    {"HassClimateSetTemperature", "temperature", "temperature", 1, 0.26, "°"},
};

// The note of a device that has not reached the value asked for, if any.
std::optional<std::string> settle_check(HomeCallContext& context, const HomeRunContext& run, const std::string& tool,
                                        const json& arguments) {
  const std::string_view intent = intent_name(tool, true);
  const Settle* row = nullptr;
  for (const auto& r : settle_rows)
    if (r.intent == intent) row = &r;
  if (!row || !arguments.is_object()) return std::nullopt;
  auto arg = arguments.find(row->argument);
  if (arg == arguments.end() || !arg->is_number()) return std::nullopt;
  const double requested = arg->get<double>();
  const auto raw_name = name_argument(arguments);
  if (!raw_name) return std::nullopt;
  const std::string name(text::trim(*raw_name));
  // Counts readings at rest with a wrong value. Readings in motion neither add to it nor reset it.
  int differing = 0;
  for (int i = 1; i <= 16; ++i) {
    if (i > 1) platform::clock().sleep_ms(reading_pause_ms);
    bool failed = false;
    auto reading = read_device(context, run, name, failed);
    // No reading means no evidence of a problem, so the call keeps its ordinary reply line.
    if (failed || !reading) return std::nullopt;
    std::optional<double> reported = reported_number(*reading, row->attribute);
    if (reported) *reported *= row->scale;
    // Tested before the state, so a device within tolerance counts as settled even if it still
    // reports "moving".
    if (reported && std::fabs(*reported - requested) <= row->tolerance) return std::nullopt;
    const std::string_view state = text::trim(reading->state);
    // Motion is given all 16 readings, and only the last one turns it into a note.
    if (state == "moving" || state == "opening" || state == "closing") {
      if (i == 16)
        return fmt::format("{} is still moving to {}{}.", reading->name, note_number(requested), row->unit);
      continue;
    }
    if (!reported) return std::nullopt;
    // One wrong value may just be a late update, so the note waits for the third. A device at rest
    // from the start is reported after two pauses, about one second.
    ++differing;
    if (differing == 3 || i == 16)
      return fmt::format("I asked for {}{}, but {} reports {}{}.", note_number(requested), row->unit, reading->name,
                         note_number(*reported), row->unit);
  }
  return std::nullopt;
}

// The string names of the objects an answer's data.failed lists.
std::vector<std::string> failed_names(const json& answer) {
  std::vector<std::string> names;
  if (!answer.is_object()) return names;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return names;
  auto failed = data->find("failed");
  if (failed == data->end() || !failed->is_array()) return names;
  for (const auto& entry : *failed) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name != entry.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

// Lowers only the first character of each word and joins the words with single spaces, so "Desk
// Lamp" becomes "desk lamp". Leading and trailing whitespace is dropped.
std::string lower_first_letters(std::string_view name) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    std::size_t j = i;
    while (j < name.size() && !std::isspace(static_cast<unsigned char>(name[j]))) ++j;
    if (j > i) {
      std::string w(name.substr(i, j - i));
      // The first character lower-cased, as the whole text would be.
      std::size_t first = 1;
      while (first < w.size() && (static_cast<unsigned char>(w[first]) & 0xC0) == 0x80) ++first;
      // The prefix covers the UTF-8 continuation bytes as well, so a two-byte letter such as "É"
      // reaches text::lower unsplit.
      words.push_back(text::lower(w.substr(0, first)) + w.substr(first));
    }
    i = j;
  }
  return text::join(words, " ");
}

}  // namespace

// 20.96 gives "21", 20.04 gives "20" and 20.94 gives "20.9".
std::string note_number(double value) {
  const double whole = std::round(value);
  if (std::fabs(value - whole) <= 0.05) return fmt::format("{}", static_cast<long long>(whole));
  return fmt::format("{:.1f}", value);
}

// cannot_tell must depend on the tool and arguments only, never on the reading, because read_back
// asks once with an empty reading before it fetches any. An attribute absent from the reading is
// therefore missed, which lets a later reading still succeed.
ReadBack verify_reading(std::string_view tool, const json& arguments, const LiveReading& reading) {
  const std::string_view intent = intent_name(tool, true);
  struct Numeric {
    std::string_view intent, argument, attribute;
    double scale;
  };
  static constexpr Numeric numeric[] = {
      {"HassSetVolume", "volume_level", "volume_level", 100},
      {"HassSetPosition", "position", "current_position", 1},
      {"HassFanSetSpeed", "percentage", "percentage", 1},
      {"HassHumidifierSetpoint", "humidity", "humidity", 1},
      {"HassClimateSetTemperature", "temperature", "temperature", 1},
  };
  for (const auto& row : numeric) {
    if (row.intent != intent) continue;
    auto requested = arg_number(arguments, row.argument);
    if (!requested) return ReadBack::cannot_tell;
    auto reported = reported_number(reading, row.attribute);
    if (!reported) return ReadBack::missed;
    // The limit of 0.51 lets a half-unit difference through despite floating-point error. For
    // temperature this is looser than settle_check: 20.5 for 21 is reached here, yet the settle
    // check that follows can still note the difference.
    return std::fabs(*reported * row.scale - *requested) < 0.51 ? ReadBack::reached : ReadBack::missed;
  }
  // Blank text counts as not given. An empty search query would otherwise be found in every title.
  auto wanted_text = [&](std::string_view key) -> std::optional<std::string> {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    const std::string_view v = text::trim(it->get_ref<const std::string&>());
    if (v.empty()) return std::nullopt;
    return std::string(v);
  };
  if (intent == "HassHumidifierMode") {
    auto mode = wanted_text("mode");
    if (!mode) return ReadBack::cannot_tell;
    auto reported = live_attribute(reading, "mode");
    if (!reported) return ReadBack::missed;
    return text::lower(*reported) == text::lower(*mode) ? ReadBack::reached : ReadBack::missed;
  }
  if (intent == "HassMediaSearchAndPlay") {
    auto query = wanted_text("search_query");
    if (!query) return ReadBack::cannot_tell;
    auto title = live_attribute(reading, "media_title");
    if (reading.state != "playing" || !title) return ReadBack::missed;
    // The title need only contain the query: "jazz" matches "Smooth Jazz Mix".
    return text::lower(*title).find(text::lower(*query)) != std::string::npos ? ReadBack::reached : ReadBack::missed;
  }
  return ReadBack::cannot_tell;
}

// Steps run one after another, and each adds to messages, notes or calls; the reply is put
// together only after the last. Its order is outcome sentences, lines for calls those leave
// unworded, notes, then messages, whatever order the steps came in.
std::vector<std::string> run_home_actions(const HomeRunContext& run, const std::vector<HomeOutcome>& outcomes,
                                          HomeCallContext& context) {
  const DeviceDomains domains = device_domains(run.devices);
  std::vector<std::string> messages;
  std::vector<std::string> notes;
  std::vector<CallRecord> calls;
  bool declined = false;

  auto make_call = [&](const HomeOutcome::CallTool& call) {
    const std::string& tool = call.tool;
    const json& arguments = call.arguments;
    const Json wire(arguments);
    const std::string* server = nullptr;
    // When several servers offer the tool, the first in run.servers wins, not the first in
    // run.tools.
    for (const auto& s : run.servers)
      if (std::ranges::any_of(run.tools, [&](const HomeRunTool& t) { return t.server == s && t.tool == tool; })) {
        server = &s;
        break;
      }
    if (!server) {
      messages.emplace_back("I didn't change anything: Home Assistant doesn't offer a way to do that.");
      return;
    }
    // Checked before the gate, so nobody is asked to approve a call that would then be refused.
    if (auto refusal = check_call_ranges(tool, arguments)) {
      messages.push_back(*refusal);
      return;
    }
    std::optional<bool> read_only;
    for (const auto& t : run.tools)
      if (t.server == *server && t.tool == tool) read_only = t.read_only;

    if (!mcp::gate_tool_call(context, *server, tool, wire, action_text(domains, tool, arguments))) {
      // Every path past the gate calls finish_tool_call once: declined, error or success.
      mcp::finish_tool_call(context, *server, tool, wire, false, "The user declined this tool call.");
      declined = true;
      return;
    }
    auto answer = mcp::announce_tool_start(context, *server, tool, wire);
    if (!answer) {
      mcp::finish_tool_call(context, *server, tool, wire, false, "Tool error: " + answer.error());
      notes.push_back(fmt::format("{} did not change: Home Assistant answered with an error.",
                                  name_argument(arguments).value_or("That")));
      // Kept with succeeded false, so the loop over calls below adds no second line beside the
      // note.
      calls.push_back(CallRecord{tool, arguments, answer.error(), false});
      return;
    }
    mcp::finish_tool_call(context, *server, tool, wire, true, *answer);
    // A separate copy, because read_back may replace it. finish_tool_call has already been given
    // Home Assistant's own answer.
    std::string result = *answer;

    // The hint decides whenever it is present, even when it is false for an intent on the read
    // list.
    const bool reads = read_only ? *read_only : is_read_intent(intent_name(tool, true));
    // A read that lists nothing is not an unexplained change, so it is not read back.
    if (!reads && is_silent(answer_json(result))) result = read_back(context, run, tool, arguments);
    // An unconfirmed call already gets its own line asking the user to check, so the device is not
    // watched as well.
    if (result != UNCONFIRMED_RESULT)
      if (auto note = settle_check(context, run, tool, arguments)) {
        notes.push_back(*note);
        // Leaves before the call is recorded, so no sentence claims success for a device the note
        // says is elsewhere.
        return;
      }
    // An answer can list both successes and failures, so the failed names become notes and the
    // call is still recorded for its successes.
    for (const auto& name : failed_names(answer_json(result))) notes.push_back(name + " did not change.");
    calls.push_back(CallRecord{tool, arguments, result, true});
  };

  for (const HomeOutcome& outcome : outcomes) {
    if (const auto* say = std::get_if<HomeOutcome::Say>(&outcome.step)) {
      messages.push_back(say->text);
    } else if (const auto* read = std::get_if<HomeOutcome::ReadState>(&outcome.step)) {
      for (const auto& [name, domain] : read->devices) messages.push_back(describe_reading(context, run, name, domain));
    } else if (const auto* step = std::get_if<HomeOutcome::StepLevel>(&outcome.step)) {
      // The level is planned when its turn comes, so the reading is taken after the earlier calls
      // have been made.
      auto planned = plan_step(context, run, *step);
      if (const auto* line = std::get_if<std::string>(&planned)) messages.push_back(*line);
      else make_call(std::get<HomeOutcome::CallTool>(planned));
    } else {
      // std::get throws if the step holds anything but a CallTool, so a new kind of step needs its
      // own branch above.
      make_call(std::get<HomeOutcome::CallTool>(outcome.step));
    }
  }

  std::vector<std::string> lines = outcome_sentences(calls);
  for (const auto& call : calls) {
    if (!call.succeeded) continue;
    std::string line;
    if (call.result == UNCONFIRMED_RESULT) {
      const auto name = name_argument(call.arguments);
      const std::string check = name && !text::trim(*name).empty()
                                    ? fmt::format("Check the {} to be sure.", lower_first_letters(*name))
                                    : std::string("Check it in Home Assistant to be sure.");
      line = "Home Assistant accepted that but didn't say what changed, so I can't confirm it. " + check;
    } else if (const json answer = answer_json(call.result); !done_entries(answer) && failed_names(answer).empty()) {
      // Done, but worded by nothing above: the household who approved it
      // still reads what was asked.
      line = taken_line(domains, call.tool, call.arguments);
    } else {
      // Success entries are already worded by outcome_sentences, and failed names are already in
      // the notes.
      continue;
    }
    // Two calls that lead to the same line, such as two unconfirmed calls for one device, are told
    // once.
    if (std::ranges::find(lines, line) == lines.end()) lines.push_back(std::move(line));
  }
  lines.insert(lines.end(), notes.begin(), notes.end());
  // Tested after the notes but before the messages: a spoken message does not hide that the user
  // chose Deny, while a line about another call does take its place.
  if (declined && lines.empty()) lines.emplace_back("I didn't change anything, since you chose Deny.");
  lines.insert(lines.end(), messages.begin(), messages.end());
  return lines;
}

}  // namespace tovrin::home
