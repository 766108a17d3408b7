// The streamed chat answer: one chat-completion request with "stream": true,
// its event lines read one at a time as they arrive, each piece of answer and
// reasoning sent to the page at once under the turn's run id, the timing of
// the answer and of its first word, and Stop. Also the two process-wide
// values the rest of the system reads to stay out of a running answer's way:
// the count of requests in flight (handle.h) and the chat-cancel flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "replies/replies.h"
#include "core/result.h"
#include "engine/target.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::engine {

class Engine;

// Set by cancel_chat, cleared by every streamed request when it starts, read
// after every line of a stream.
std::atomic<bool>& chat_cancel_flag();
// What the Stop button does: every stream ends at its next line.
void cancel_chat();

// The texts a stream ends with when its lines cannot be read.
inline constexpr std::string_view stream_lost_text =
    "The AI stopped answering part-way through. Try again.\n\nDetails: ";
inline constexpr std::string_view stream_timeout_text =
    "The AI took too long to answer, so Tovrin stopped waiting. Try again, or ask for a shorter answer.\n\n"
    "Details: ";
inline constexpr std::string_view stream_not_utf8_text =
    "The AI sent text that Tovrin could not read. Try again.\n\nDetails: a line of the answer is not valid UTF-8";
inline constexpr std::string_view stream_line_too_long_text =
    "The AI sent text that Tovrin could not read. Try again.\n\nDetails: a line of the answer is longer than 1 MB";
inline constexpr std::string_view bad_chunk_prefix = "bad SSE chunk: ";

// The most one event line of a stream may hold (one chunk of the answer).
inline constexpr std::size_t max_event_line = 1'048'576;

// One streamed request, built by make_stream_request and run once (on a
// worker thread) by stream_chat.
struct StreamJob {
  // Where the pieces go as events; none sends nothing.
  platform::Shell* shell = nullptr;
  // When set the job fails with this text at once and sends nothing (no
  // engine, or another computer's AI not set up).
  std::optional<std::string> setup_failure;
  EngineTarget target;
  // Comes before the model's answer (home control's device answer).
  std::optional<std::string> lead;
  std::optional<std::string> run;
  Json messages = Json::array();
  SamplingOptions sampling;
  // The overall limit, reading included.
  long timeout_ms = request_timeout_seconds * 1000;
};

// The job for one chat turn: the running engine's target (its record locked
// only while it is read), the settings' sampling options for the model that
// runs, and `shell` for the events.
StreamJob make_stream_request(Engine& engine, platform::Shell& shell, Json messages, std::optional<std::string> lead,
                              std::optional<std::string> run);

// Sends the request and reads the answer: the reply record's model fields,
// or the failure text. Pieces already sent stay sent on a failure.
Result<chat::ChatReply> stream_chat(const StreamJob& job);

// The same stream without page events, for writers that want only the text:
// the safety text goes into the messages and `instruction` after the last
// user message's text. A stopped stream answers what came so far.
Result<std::string> stream_chat_quiet(const Json& messages, const EngineTarget& target,
                                      const SamplingOptions& sampling, std::string_view instruction,
                                      long timeout_ms = request_timeout_seconds * 1000);

}  // namespace tovrin::engine
