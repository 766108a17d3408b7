// Fitting a chat to the AI's context window: how large the window of the
// running engine is, how large a message is (by counting characters), the
// oldest turns left out until the list fits, earlier tool rounds dropped, and
// an extra instruction put into the leading system message.
#pragma once

#include <cstdint>
#include <optional>

#include "replies/replies.h"
#include "core/result.h"
#include "settings/settings.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::engine {

class Engine;

// Characters per estimated token, and the fixed sizes of a picture part and
// of every message.
inline constexpr std::uint64_t chars_per_token = 3;
inline constexpr std::uint64_t picture_tokens = 1024;
inline constexpr std::uint64_t message_overhead_tokens = 8;

// The window in tokens per slot of the local engine while it runs: the
// context size it was started with over its parallel slots (0 and 1 both
// one slot). None in every other state.
std::optional<std::uint32_t> engine_window(Engine& engine, const Settings& settings);

// The window in tokens per slot that the household's Always-in-mind budget
// counts from: the running local engine's; with no engine running, that of
// the model the automatic choice picks, from its launch options over the
// parallel-slots setting (at least 1); none with another computer's AI or
// when no model can be chosen.
std::optional<std::uint32_t> house_window(Engine& engine, const Settings& settings);

// The estimated size of one message in tokens.
std::uint64_t estimate_message_tokens(const Json& message);

// The message list to send: the oldest history left out until the estimate
// fits the window less the answer's reserve and `extra_tokens`, the history
// always starting at a user message. Sends "context-fitted" with the number
// left out when any were. Unchanged without a window.
Json fit_messages(Engine& engine, platform::Shell& shell, const Settings& settings, const Json& messages,
                  std::uint64_t extra_tokens);

// The list without earlier tool rounds: tool messages and assistant messages
// that carry only tool calls go, every other message loses "tool_calls".
Json drop_tool_turns(const Json& messages);

// The list whose first message is a system message carrying `text` (after
// the existing content and a blank line, when there is any); defined with
// the chat's records, whose safety text goes in the same way.
using chat::prepend_system_text;

}  // namespace tovrin::engine
