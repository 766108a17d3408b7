// The engine record: at most one AI engine at a time, either the local
// llama-server child or another computer's OpenAI-compatible server, kept in
// one handle behind one lock for the application's whole life; the status the
// page sees; stopping a child; the last-use time the idle unload goes by.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/result.h"
#include "models/models.h"
#include "settings/settings.h"

namespace tovrin::engine {

// ------------------------------------------------------------------ status

namespace status {
struct Stopped {
  // Why, when the engine ended on its own; empty when it was stopped.
  std::string message;
  bool operator==(const Stopped&) const = default;
};
struct Starting {
  std::string model;
  bool operator==(const Starting&) const = default;
};
struct Running {
  std::string model;
  std::uint16_t port = 0;
  bool operator==(const Running&) const = default;
};
struct RunningRemote {
  std::string model;
  std::string base_url;
  bool operator==(const RunningRemote&) const = default;
};
// What a failed start was short of, as the launch saw it: what the
// household can do about it follows from this, never from the words.
enum class FailCause { other, memory, engine_missing, model_missing };
struct Failed {
  std::string message;
  FailCause cause = FailCause::other;
  bool operator==(const Failed&) const = default;
};
}  // namespace status

// What the page is told: exactly one of the five variants.
using EngineStatus =
    std::variant<status::Stopped, status::Starting, status::Running, status::RunningRemote, status::Failed>;

// "stopped", "starting", "running", "running_remote" or "failed".
const char* state_text(const EngineStatus& s);

// An independent copy (callers copy under the handle's lock, then release it).
EngineStatus clone_engine_state(const EngineStatus& s);

// The JSON value a command answers: "state" first, then the variant's fields
// in order (the port as an integer; a stop's message only when it has one).
Json to_engine_status(EngineStatus s);

// The same value as compact text (no spaces, no line breaks); also the
// payload of the "engine-status" event.
std::string engine_status_json(const EngineStatus& s);

// ------------------------------------------------------------------ child

// A spawned process as the launcher hands it over: its id, its exit status
// once reaped, and any of its standard pipes still held (-1 when not).
struct ChildProcess {
  pid_t id = -1;
  bool reaped = false;
  int wait_status = 0;  // waitpid status, valid once reaped
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// One started, healthy llama-server process. Discarding a record on any path
// stops its process (stop_child), so a child can never be left running by a
// record nobody holds any more. Move-only.
class EngineChild {
 public:
  EngineChild(std::string model, ChildProcess process, std::uint16_t port);
  ~EngineChild();
  EngineChild(EngineChild&& other) noexcept;
  EngineChild& operator=(EngineChild&& other) noexcept;
  EngineChild(const EngineChild&) = delete;
  EngineChild& operator=(const EngineChild&) = delete;

  std::string model;       // the model's file name inside the models folder
  ChildProcess process;
  std::uint32_t pid = 0;   // as entered in engine_child_pids
  std::uint16_t port = 0;  // the TCP port it listens on
  // What it was started with; its context window and parallel slots hold
  // until it stops, whatever the settings say meanwhile.
  fit::StartOptions options;

  // True until the process has been stopped (or the record moved from).
  bool holds_process() const { return process.id > 0; }

 private:
  friend void stop_child(EngineChild&& child);
  void stop_now();
};

// Stops the child: SIGKILL unless already reaped (failure ignored), close its
// input pipe, reap it (retrying an interrupted wait; failure ignored), take
// its id out of engine_child_pids, close its other pipes. Takes the
// engine_child_pids lock, so call it with the handle's lock held or not at
// all, never while holding the pid list's lock.
void stop_child(EngineChild&& child);

void register_engine_pid(std::uint32_t pid);
// Removes every occurrence, keeping the order of the rest.
void unregister_engine_pid(std::uint32_t pid);

// ------------------------------------------------------------------ handle

// The engine record, owned by Engine (engine/engine.h) and touched only by
// the engine's own files. Touch the fields only while holding `mutex`, and never
// hold it across a request to an engine, a health wait or a dialog. Lock
// order: this lock before the engine_child_pids lock and before the beta
// activity lock.
struct EngineHandle {
  std::mutex mutex;

  // The local engine process that answered its health check; empty while no
  // local engine runs and while one is still starting.
  std::optional<EngineChild> child;
  // The other computer's AI chats go to; base_url already normalised.
  std::optional<RemoteConfig> remote;
  EngineStatus state = status::Stopped{};
  // When the engine was last used for work the household asked for, on the
  // process clock's monotonic milliseconds (platform::clock().monotonic_ms(),
  // which tests drive); set only by stamp_engine_use and put back by
  // mark_engine_used, never by a start, a stop or a connection; empty until
  // the first use and after an idle unload.
  std::optional<std::int64_t> last_used;
  // Bumped by every start, stop and remote connection. A start remembers the
  // value it set and, when it finishes, keeps its result only if nothing
  // changed it meanwhile: a stop or a remote connection made while a start
  // is under way wins.
  std::uint64_t start_token = 0;
  // The process id of the engine a start has spawned and not yet reaped or
  // handed over; 0 when there is none. A stop or a connection to another
  // computer kills it at once, so it lets go of its port before the next
  // start looks. The start clears it under this lock before it reaps the
  // process, so the id never names a process that is not ours.
  pid_t starting_pid = 0;
  // When the local engine ended on its own lately (monotonic milliseconds,
  // oldest first), for the limit on quick restarts.
  std::deque<std::int64_t> ended_at;
};

// Under the handle's lock, the value of last_used.
std::optional<std::int64_t> engine_last_use(EngineHandle& h);

// Puts last_used back to `value` unless an engine request is in flight.
void mark_engine_used(EngineHandle& h, std::optional<std::int64_t> value);

// Stamps last_used with the clock's current monotonic time: the engine job
// of every chat turn, and the picture describer when the household asked.
void stamp_engine_use(EngineHandle& h);

// ------------------------------------------------------------------ in flight

// The number of engine requests being sent or read right now.
std::atomic<std::uint32_t>& in_flight();

// Counts one request in flight for its lifetime.
class InFlight {
 public:
  InFlight() { in_flight().fetch_add(1, std::memory_order_acq_rel); }
  ~InFlight() { in_flight().fetch_sub(1, std::memory_order_acq_rel); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// ------------------------------------------------------------------ program

inline constexpr std::string_view missing_program_text =
    "The program that runs the AI is missing. Reinstall Tovrin.\n\nDetails: llama-server not found beside the app.";

// The engine program's build on this computer while it runs: step `step` of
// `of` (both 0 until its first step is counted). The build writes the two
// numbers on one line to "llama-server.progress" beside the program's place
// and removes the file when it ends; a file left unchanged for
// build_stale_s is a build that was cut off.
struct EngineBuild {
  std::uint32_t step = 0;
  std::uint32_t of = 0;
  bool operator==(const EngineBuild&) const = default;
};
inline constexpr std::int64_t build_stale_s = 15 * 60;

// The build under way beside `executable`, while its engine program is
// missing; nothing when the program is there or no build runs.
std::optional<EngineBuild> engine_build_beside(const std::filesystem::path& executable);
// The same beside the running executable.
std::optional<EngineBuild> engine_build();

// The engine program beside the running executable, when it is a regular
// file (links followed); the missing-program text otherwise.
Result<std::filesystem::path> engine_available();
// The same check for a given executable path.
Result<std::filesystem::path> engine_program_beside(const std::filesystem::path& executable);

}  // namespace tovrin::engine
