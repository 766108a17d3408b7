// The Home Assistant run: reading a device's live state from Home
// Assistant's live context, the household lines about a reading, the checks
// on a call's arguments, how a call is named on its card and in the reply,
// and the run that carries out the decision's steps one call at a time
// through the tool-call gate. Only home control calls these.
//
// Threads: everything here runs on the home turn's worker. A reading is one
// "tools/call" exchange; the pauses between readings go through the clock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "home/words.h"
#include "mcp/mcp.h"

namespace tovrin::home {

// ---------------------------------------------------------------------------
// What a run is given

struct HomeRunTool {
  std::string server;
  std::string tool;
  std::optional<bool> read_only;  // the tool's read-only hint; none when not given
  bool operator==(const HomeRunTool&) const = default;
};

struct HomeRunContext {
  std::vector<std::string> servers;  // the Home Assistant servers, in order
  std::vector<HomeRunTool> tools;
  std::vector<HomeDevice> devices;
};

// The run's three call steps (gate, announce, finish: mcp/mcp.h) work on the turn.
using HomeCallContext = mcp::HomeTurn;

inline constexpr std::string_view LIVE_CONTEXT_TOOL = "homeassistant__GetLiveContext";

// ---------------------------------------------------------------------------
// Live context and readings

// One device as the live context reports it.
struct LiveReading {
  std::string name;
  std::string state;
  std::map<std::string, std::string> attributes;
  bool operator==(const LiveReading&) const = default;
};

// The text with every "brightness: " value from 0 to 255 (quoted or not)
// rewritten as a percentage ("255" gives "100%").
std::string rewrite_brightness(std::string_view text);

// The live context for `name` from the first server offering it, with the
// brightness rewritten; nothing when no server offers it or the call fails.
// Logged as a read; no card, no tool events.
std::optional<std::string> read_live_context(HomeCallContext& context, const HomeRunContext& run,
                                             std::string_view name);

// The device block whose names hold `name` (ASCII case ignored), or none.
std::optional<LiveReading> parse_live_context(std::string_view text, std::string_view name);

// A tool's answer read as JSON through the one reader; null when it is no
// JSON text (or breaks the reader's caps).
nlohmann::json answer_json(std::string_view text);

// Trimmed, then every quote character at either end stripped.
std::string clean_live_value(std::string_view text);
// The attribute trimmed; empty, "None" and "null" count as absent.
std::optional<std::string> live_attribute(const LiveReading& reading, std::string_view key);
// The attribute read as a number, trailing "%" dropped.
std::optional<double> live_number(const LiveReading& reading, std::string_view key);

// Every device of every "- names:" block: its names (split at ", "), its
// domain and its areas.
std::vector<HomeDevice> live_context_devices(std::string_view text);

// The household line answering a state question about one device.
std::string describe_reading(HomeCallContext& context, const HomeRunContext& run, std::string_view name,
                             std::string_view domain);
// The description of a reading by domain (the part after "is"/"are").
std::string reading_description(const LiveReading& reading, std::string_view domain);
// The state line of a device from its reading (none: it could not be read).
std::string reading_line(std::string_view name, std::string_view domain, const std::optional<LiveReading>& reading);

// A level step made concrete against the device's reading: the call, or the
// line saying why there is none.
std::variant<HomeOutcome::CallTool, std::string> plan_step(HomeCallContext& context, const HomeRunContext& run,
                                                           const HomeOutcome::StepLevel& step);
// The same with the reading already taken (none: it could not be read).
std::variant<HomeOutcome::CallTool, std::string> plan_step_from(const std::optional<LiveReading>& reading,
                                                                const HomeOutcome::StepLevel& step);

// ---------------------------------------------------------------------------
// Arguments, ranges and wording

// The part of a tool name after its first "__" (`last` false) or its last
// (`last` true); the whole name without one.
std::string_view intent_name(std::string_view tool, bool last = false);

std::optional<std::string> arg_text(const nlohmann::json& arguments, std::string_view key);
std::optional<double> arg_number(const nlohmann::json& arguments, std::string_view key);
// arg_text between double quotes, or "it".
std::string quoted_arg(const nlohmann::json& arguments, std::string_view key);

// Nothing when the value may be sent; else "I didn't change anything: " and
// the question filled with the refused value.
std::optional<std::string> check_arg_range(const nlohmann::json& arguments, std::string_view key, double low,
                                           double high, std::string_view question);
// The range checks of a tool's intent, in order: the first refusal.
std::optional<std::string> check_call_ranges(std::string_view tool, const nlohmann::json& arguments);

// Known device names (lower case) to their domains.
using DeviceDomains = std::map<std::string, std::string>;
DeviceDomains device_domains(const std::vector<HomeDevice>& devices);

// How the call names what it acts on ("Desk Lamp", "every light in Kitchen").
std::string target_phrase(const DeviceDomains& domains, const nlohmann::json& arguments);
// What the call asks for ("turn on Desk Lamp"), or none for an intent
// outside the table.
std::optional<std::string> action_phrase(const DeviceDomains& domains, std::string_view tool,
                                         const nlohmann::json& arguments);
// "Home Assistant: {} now" with the phrase, or none.
std::optional<std::string> action_text(const DeviceDomains& domains, std::string_view tool,
                                       const nlohmann::json& arguments);
// The line for a done call that no outcome sentence or note words (Home
// Assistant answered with plain text, a query_answer or nothing): what was
// asked and that Home Assistant took it.
std::string taken_line(const DeviceDomains& domains, std::string_view tool, const nlohmann::json& arguments);

// One call the run made.
struct CallRecord {
  std::string tool;
  nlohmann::json arguments;
  std::string result;
  bool succeeded = false;
};
// The non-empty data.success list of an "action_done" answer: the answers
// outcome_sentences words. None for any other answer.
const nlohmann::json* done_entries(const nlohmann::json& answer);
// One sentence per group of outcomes of the succeeded calls.
std::vector<std::string> outcome_sentences(const std::vector<CallRecord>& calls);

// ---------------------------------------------------------------------------
// The run

extern const std::string_view UNCONFIRMED_RESULT;

enum class ReadBack { reached, missed, cannot_tell };
// Whether a reading shows what a silent call asked for.
ReadBack verify_reading(std::string_view tool, const nlohmann::json& arguments, const LiveReading& reading);

// "21", "20.5": whole within 0.05, else one decimal place.
std::string note_number(double value);

// Carries out the outcomes in order and gives the reply lines. Never fails
// as a whole: every problem becomes a line.
std::vector<std::string> run_home_actions(const HomeRunContext& run, const std::vector<HomeOutcome>& outcomes,
                                          HomeCallContext& context);

}  // namespace tovrin::home
