// Home control: a household's device requests in a chat, carried out
// through Home Assistant's tool server. The folder holds the word rules
// (words.h), the AI sort (sort.h), the request decision (decision.h), the
// Home Assistant run (run.h) and the home chat turn (here); it reaches the
// tool servers' connections and tool-call gate through mcp/mcp.h only. This
// header is what other folders may call: the app owns one HomeChat over its
// registry and waiting calls and hands it to the chat as its
// chat::HomeControl. The rest of the folder is home control's own.
//
// The home chat turn: every engine job of a chat passes through it. It
// puts the safety text first, marks the engine as used, loads the settings
// and reads what mcp.json says of Home Assistant; then, with the home flow
// built in, it answers a device request itself (through the AI sort, the
// decision and the Home Assistant run) and hands everything else to the
// model turn. The flow and its actions are two build switches; the shipping
// build has both off, so every message gets the model turn.
//
// Threads: one turn runs on its task's thread; the sort, the gathering of
// the devices and the run each run on a worker the turn waits for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat.h"
#include "home/run.h"
#include "home/sort.h"
#include "mcp/mcp.h"

#ifndef TOVRIN_HOME_FLOW_ENABLED
#define TOVRIN_HOME_FLOW_ENABLED 0
#endif
#ifndef TOVRIN_HOME_ACTIONS_ENABLED
#define TOVRIN_HOME_ACTIONS_ENABLED 0
#endif

namespace tovrin::home {

// Whether the home flow is entered at all, and whether it acts on devices.
inline constexpr bool HOME_FLOW_ENABLED = TOVRIN_HOME_FLOW_ENABLED != 0;
inline constexpr bool HOME_ACTIONS_ENABLED = TOVRIN_HOME_ACTIONS_ENABLED != 0;

inline constexpr std::string_view tools_off_reply = "I didn't change anything: tools are turned off in Workshop > Tools.";
inline constexpr std::string_view ai_elsewhere_reply =
    "I didn't change anything: Home Assistant control works only with the AI running on this computer, not an AI on "
    "another computer.";
inline constexpr std::string_view not_in_this_version_text =
    "I didn't change anything: Home Assistant control is not in this version of Tovrin.";
inline constexpr std::string_view entry_off_reply =
    "I didn't change anything: Home Assistant is turned off in Workshop > Tools.";
inline constexpr std::string_view not_answering_reply =
    "I didn't change anything: Home Assistant isn't answering right now. Check that it is running, then try again.";
inline constexpr std::string_view declined_reply = "I didn't change anything.";
inline constexpr std::string_view not_shared_reply =
    "I didn't change anything: Tovrin reaches only the devices in this home that Home Assistant shares with it.";
inline constexpr std::string_view hand_off_text =
    "The app has already handled the device part of the household's newest message and told them: \"{}\". Answer "
    "only the rest of that message. Do not mention devices, Home Assistant or anything that was changed.";

// What mcp.json says about Home Assistant.
enum class HomeEntryState { none, off, on };

// none for an unreadable file or no entry; off when every entry is disabled.
HomeEntryState home_entry_state(const Result<std::vector<mcp::McpServerEntry>>& entries);

// "home-{ms}" with the wall-clock milliseconds (0 before the epoch).
std::string home_run_id(std::int64_t wall_ms);

// The turn's reply context: the sort's kind decides the state-question form.
struct HomeReplyContext {
  platform::Shell& shell;
  std::optional<std::string> run;
  bool state_question = false;
};
// Sends the text (its first "I didn't change anything:" made "I can't check
// that:" for a state question) as one "chat-token" and gives the reply.
chat::ChatReply emit_home_reply(const HomeReplyContext& reply, std::string_view text);
// The not-in-this-version reply for a device message; none otherwise.
std::optional<chat::ChatReply> not_in_this_version_reply(bool device_message, const HomeReplyContext& reply);

// Starts every enabled, approved Home Assistant entry that is not running,
// then the servers, their tools and the devices of one live context read;
// none without a server or when the read fails.
std::optional<HomeRunContext> gather_home_run_context(mcp::Registry& registry, HomeCallContext& context);

// Runs the Home Assistant run on a worker and waits for its lines; the
// turn carries the chat's run, the call counter's prefix and whether calls
// run without asking. A worker that fails gives its description.
Result<std::vector<std::string>> spawn_home_run(const HomeRunContext& run, const std::vector<HomeOutcome>& outcomes,
                                                HomeCallContext& turn);

// Home control as the chat reaches it.
class HomeChat : public chat::HomeControl {
 public:
  HomeChat(mcp::Registry& registry, mcp::ToolApprovals& approvals) : registry_(registry), approvals_(approvals) {}
  HomeChat(const HomeChat&) = delete;
  HomeChat& operator=(const HomeChat&) = delete;

  // The turn as this build's switches give it.
  Result<chat::ChatReply> home_chat_turn(chat::ChatApp& app, const chat::ChatContext& ctx, const Json& messages,
                                         const std::optional<chat::CalendarPart>& calendar) override;

  // The turn with the switches given; every build holds all four.
  template <bool Flow, bool Actions>
  Result<chat::ChatReply> turn_with(chat::ChatApp& app, const chat::ChatContext& ctx, const Json& messages,
                                    const std::optional<chat::CalendarPart>& calendar);

  // The AI sort the flow asks (tests script it).
  std::function<std::optional<HomeSortAnswer>(const engine::EngineTarget&, const Json&)> sort = sort_home_message;

 private:
  mcp::Registry& registry_;
  mcp::ToolApprovals& approvals_;
};

}  // namespace tovrin::home
