// Starting and stopping the local engine: llama-server as a child process
// with one model file, its address (loopback and a free port, or the fixed
// port when the AI is shared), its key in the environment, the wait for its
// health with "engine-progress" events, and one sentence for every way a
// start can fail.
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

#include "engine/handle.h"
#include "fit.h"
#include "result.h"
#include "settings.h"

namespace tovrin {
struct App;
}

namespace tovrin::engine {

inline constexpr std::string_view not_a_model_text =
    "That is not a model Tovrin can load. Choose a model in Workshop > Models.";
inline constexpr std::string_view already_starting_text = "The AI is already starting.";
inline constexpr std::string_view port_taken_text =
    "Another program on this Mac is already using the AI's address, so Tovrin did not start the AI. Quit that "
    "program, or turn off the options in Workshop > Network, under Sharing the AI. Then try again.";
inline constexpr std::string_view port_range_text =
    "The AI's fixed port must be a number from 1024 to 65535. Choose another port in Workshop > Network, under "
    "Sharing the AI.";
inline constexpr std::string_view start_timeout_text =
    "The AI took more than 2 minutes to start, so Tovrin stopped it. Try again, or choose a smaller model in "
    "Workshop > Models.\n\nDetails: llama-server did not become healthy within 120s";

// The web origin given to an engine that is not shared: a host name that can
// never resolve, so no web page may call it.
inline constexpr std::string_view unreachable_origin = "https://tovrin.invalid";

inline constexpr std::int64_t health_deadline_ms = 120'000;
inline constexpr std::int64_t health_poll_ms = 400;
inline constexpr long health_timeout_ms = 2'000;
inline constexpr std::size_t kept_output_lines = 30;

// The lowest and highest fixed port the household may choose.
inline constexpr std::uint32_t lowest_fixed_port = 1024;
inline constexpr std::uint32_t highest_fixed_port = 65535;
bool fixed_port_allowed(std::uint32_t port);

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
  // Asked on every pass of the health wait: true when the start is no longer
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

// The model's size over a load rate of 1.2 GB a second, plus one second.
std::uint64_t expected_start_ms(std::uint64_t model_bytes);

// A start is shared when the home-network switch is on and there is a key.
bool is_shared(const fit::StartOptions& options);

// The arguments after the program, in order (the key is never one of them).
std::vector<std::string> engine_arguments(const std::filesystem::path& model_path, const std::string& host,
                                          std::uint16_t port, const fit::StartOptions& options);

// Spawns the engine, waits for its health and gives the child, or the
// sentence for what went wrong. Runs on the calling (worker) thread; all its
// waiting goes through the process clock.
Result<EngineChild> launch_engine(const LaunchInputs& inputs);

// The start: refuses a bad name or a start under way, marks the handle
// starting, launches, and stores the outcome. A stop or a connection to
// another computer made meanwhile wins: the new child is stopped instead of
// stored. When the settings the engine was started with changed during the
// start, it starts once more with the saved ones. Failures before the launch
// (and a launch cut short) are failure texts; a failed launch answers the
// failed status.
Result<EngineStatus> start_engine(App& app, const std::string& model);
// The same with the engine program given (tests run one from elsewhere).
Result<EngineStatus> start_engine(App& app, const std::string& model, const std::filesystem::path& program);

// Stops the local engine and drops any connection to another computer.
EngineStatus engine_stop(App& app);

// With the handle's lock held: ends whatever engine the handle has — the
// local child, a start under way (its engine killed at once, so its port is
// free again), another computer's AI — and installs `state` with `remote`.
// A start under way then finds it lost and stops what it spawned.
EngineStatus replace_engine(EngineHandle& h, EngineStatus state, std::optional<RemoteConfig> remote = std::nullopt);

// The five settings a running engine was started with.
bool restart_fields_differ(const Settings& a, const Settings& b);

// ------------------------------------------------------------------ helpers

// True when a listening TCP socket could be opened on one of the addresses
// `host` resolves to.
bool port_is_free(std::uint16_t port, const std::string& host);
// A port the system hands out on 127.0.0.1.
Result<std::uint16_t> find_free_port();
// True when process `pid` itself listens on TCP `port`.
bool port_listener_is(pid_t pid, std::uint16_t port);

// The engine's output lines for a failure sentence: lines mentioning a key
// (or masked with "****") left out, the home folder written "~".
std::string strip_key_lines(const std::deque<std::string>& lines, const std::string& home);

// A path for a failure sentence, with a leading home folder written "~".
std::string display_path(const std::filesystem::path& path);

// The engine commands engine_start and engine_stop.
void add_launch_commands(dispatch::Table& table);

}  // namespace tovrin::engine
