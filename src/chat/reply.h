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
