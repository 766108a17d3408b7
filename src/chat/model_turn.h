// The model turn that ends every chat turn: tools or not, the messages
// fitted to the AI's window, the calendar handed over, then the tool loop or
// a streamed answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "replies/replies.h"
#include "chat/turn.h"
#include "core/result.h"
#include "engine/engine.h"
#include "settings/settings.h"

namespace tovrin::chat {

// The one model file whose chat template is asked not to think.
inline constexpr std::string_view no_thinking_model = "Qwen3-8B-Q4_K_M.gguf";
inline constexpr std::string_view probe_purpose = "Tool check on another computer's AI";
inline constexpr long probe_timeout_ms = 3000;

// Room kept free for the calendar: its two texts' estimates and 32.
std::uint64_t calendar_reserve(const std::optional<CalendarPart>& calendar);
// 2400 for a known window of at most 4096 tokens, else 6000.
std::size_t result_cap(std::optional<std::uint32_t> window);
// Off exactly for the one model on the local engine, else not sent.
std::optional<bool> thinking_switch(const std::optional<std::string>& local_model);

// Whether the engine's chat template accepts a conversation with a tool call.
bool probe_tool_template(const engine::EngineTarget& target);
// The calendar as a pretend read_calendar call (when the template takes
// one) or as system text.
Json hand_over_calendar(ChatApp& app, const Json& messages, const std::optional<CalendarPart>& calendar);

Result<ChatReply> model_turn(ChatApp& app, const Json& messages, const Settings& settings,
                             const std::optional<CalendarPart>& calendar, const ChatContext& ctx);

}  // namespace tovrin::chat
