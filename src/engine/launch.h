// One launch of the local engine: llama-server as a child process with one
// model file, its key in the environment, the wait for its health with
// "engine-progress" events, and one sentence for every way a start can fail.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engine/arguments.h"
#include "engine/handle.h"

namespace tovrin::engine {

inline constexpr std::string_view not_a_model_text =
    "That is not a model Tovrin can load. Choose a model in Workshop > Models.";
inline constexpr std::string_view already_starting_text = "The AI is already starting.";
inline constexpr std::string_view port_taken_text =
    "Another program on this computer is already using the AI's address, so Tovrin did not start the AI. Quit that "
    "program, or turn off the options in Workshop > Network, under Sharing the AI. Then try again.";
inline constexpr std::string_view port_range_text =
    "The AI's fixed port must be a number from 1024 to 65535. Choose another port in Workshop > Network, under "
    "Sharing the AI.";
inline constexpr std::string_view start_timeout_text =
    "The AI took more than 2 minutes to start, so Tovrin stopped it. Try again, or choose a smaller model in "
    "Workshop > Models.\n\nDetails: llama-server did not become healthy within 120s";

// A running engine that ended on its own: marked stopped with these words
// and started again by the next message, until it has ended this often in
// this long.
inline constexpr std::string_view engine_ended_text =
    "The AI closed on its own. It starts again with your next message.";
inline constexpr std::string_view engine_ended_often_text =
    "The AI closed on its own 3 times in 10 minutes, so Tovrin no longer starts it again by itself. Turn it on at the "
    "bottom left to try again, or choose a smaller model in Workshop > Models.";
inline constexpr std::size_t quick_end_limit = 3;
inline constexpr std::int64_t quick_end_window_ms = 10 * 60'000;

inline constexpr std::int64_t health_deadline_ms = 120'000;
inline constexpr std::int64_t health_poll_ms = 400;
inline constexpr long health_timeout_ms = 2'000;
inline constexpr std::size_t kept_output_lines = 30;
// How often a start waiting for the engine program's build looks again.
inline constexpr std::int64_t build_poll_ms = 500;

// Everything one launch needs.
struct LaunchInputs {
  std::string model;
  fit::StartOptions options;
  std::optional<std::uint16_t> fixed_port;
  std::uint64_t expected_ms = 1000;
  // The engine program; empty: the one beside the executable.
  std::filesystem::path program;
  // Sends "engine-progress" with this payload (failures ignored).
  std::function<void(const Json&)> progress;
  // Asked on every pass of the program's and the health's waits: true when the start is no longer
  // wanted (a stop or a connection to another computer came in), and the
  // engine is stopped at once.
  std::function<bool()> cancelled;
  // Told the engine's process id right after the spawn, and told again just
  // before the launch reaps the process or hands it over, while the id still
  // names our child.
  std::function<void(pid_t)> spawned;
  std::function<void(pid_t)> releasing;
};

inline constexpr std::string_view start_cancelled_text = "The AI start was stopped.";

// A launch that failed: the sentence, and what it was short of.
struct LaunchFailure {
  LaunchFailure(std::string text, status::FailCause cause = status::FailCause::other)
      : text(std::move(text)), cause(cause) {}
  std::string text;
  status::FailCause cause;
};

// Spawns the engine, waits for its health and gives the child, or the
// sentence for what went wrong. Runs on the calling (worker) thread; all its
// waiting goes through the process clock.
std::expected<EngineChild, LaunchFailure> launch_engine(const LaunchInputs& inputs);

// ------------------------------------------------------------------ helpers

// The engine's output lines for a failure sentence: lines mentioning a key
// (or masked with "****") left out, the home folder written "~".
std::string strip_key_lines(const std::deque<std::string>& lines, const std::string& home);

}  // namespace tovrin::engine
