// The records a chat turn hands back and the streamed text it sends: the
// reply record, its tool runs and steps, the payload of "chat-token" and
// "chat-reasoning", and the safety text every model turn carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::chat {

// The identifiers a chat turn carries into every event it sends and into
// its engine job.
struct ChatContext {
  std::optional<std::string> conversation;
  std::optional<std::string> run;
  std::optional<std::string> staff;
  std::optional<std::string> routine;
};

// The calendar material of a turn: the instruction lines for the AI, the
// days and their events, the line a direct answer would give, and, when the
// question asked about more days than were read, the sentence that tells the
// household which were left out (the calendar step's detail).
struct CalendarPart {
  std::string instructions;
  std::string calendar_text;
  std::optional<std::string> answer_line;
  std::optional<std::string> left_out;
};

// One tool call of a turn, in the order the calls ran.
struct ToolRun {
  std::string id;
  std::string server;
  std::string tool;
  bool ok = false;
  std::string result;
  Json arguments;
  std::optional<std::string> put_back;
  std::optional<std::string> skipped;
  // Not written: the tool was not in the list offered to the AI.
  bool unlisted = false;
};

// One progress step of a turn ("chat-step"); a later step with the same key
// replaces the earlier one on the page.
struct ChatStep {
  std::string key;
  std::string state;  // "running" or "done"
  std::string text;
  std::optional<std::string> run;
  std::optional<std::string> staff;
  std::vector<std::string> detail;
};

// The result of one chat turn. A streamed answer fills the model fields
// (reply to completion_tokens); the turn fills the rest.
struct ChatReply {
  std::string reply;
  std::string reasoning;
  std::uint32_t tokens = 0;  // answer and reasoning pieces received
  std::uint64_t ms = 0;
  std::optional<std::uint64_t> first_token_ms;
  bool cancelled = false;
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::vector<ToolRun> tools;
  std::optional<std::string> source;
  bool read_calendar = false;
  bool read_untrusted = false;
  std::vector<std::string> cut_files;
  std::optional<std::uint64_t> cut_chars;
  std::vector<ChatStep> steps;
  std::optional<std::string> asked_staff;
  std::optional<std::string> remember_id;
};

// The payload of "chat-token" and "chat-reasoning": {"run": id or null,
// "text": the piece}.
struct RunText {
  std::optional<std::string> run;
  std::string text;
};
Json to_json(const RunText& t);

// Sends `event` ("chat-token" or "chat-reasoning") with a RunText payload.
// A failure to send comes back as its text; callers carry on.
Status emit_run_text(platform::Shell& shell, std::string_view event, const std::optional<std::string>& run,
                     std::string_view text);

Json to_json(const ToolRun& run);
Json to_json(const ChatStep& step);
// The `tools` member's value.
Json tool_runs_json(const std::vector<ToolRun>& runs);
// Sets `out[key]` to the count or null.
void write_optional_u32_field(Json& out, const char* key, const std::optional<std::uint32_t>& value);
// The reply as the commands return it: the eight members always written,
// then the others only when set.
Json chat_reply_json(const ChatReply& reply);

// A step with run and staff from the context and no detail.
ChatStep build_step(const ChatContext& ctx, std::string_view key, std::string_view state, std::string_view text);
// Sends the step as "chat-step".
Status emit_chat_step(platform::Shell& shell, const ChatStep& step);
// Sends a "running" step, not kept.
Status emit_step_running(platform::Shell& shell, const ChatContext& ctx, std::string_view key, std::string_view text);
// Sends a "done" step and keeps it in `steps`.
Status emit_step_done(platform::Shell& shell, const ChatContext& ctx, std::vector<ChatStep>& steps,
                      std::string_view key, std::string_view text);
// One "chat-token" with the whole text, and the reply of a direct answer
// (read_calendar exactly for the source "calendar").
ChatReply emit_chat_token(platform::Shell& shell, const std::optional<std::string>& run, std::string_view text,
                          std::string_view source);
// One "chat-token" and a reply with that text and nothing else set.
ChatReply emit_reply_token(platform::Shell& shell, const std::optional<std::string>& run, std::string_view text);

// The list whose first message is a system message carrying `text`: added
// after the existing text and a blank line, the blank or non-text content
// replaced, or a new system message put first. The engine offers it as
// engine::prepend_system_text.
Json prepend_system_text(const Json& messages, std::string_view text);

// The fixed instruction about suicide and self-harm.
extern const std::string_view safety_text;

// The list with the safety text in its leading system message: unchanged
// when that message already holds it, otherwise added after what it says.
Json safety_prompt(const Json& messages);

}  // namespace tovrin::chat
