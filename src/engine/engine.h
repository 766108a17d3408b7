// The engine subsystem: at most one AI engine at a time, the local
// llama-server child or another computer's OpenAI-compatible server, owned by
// one Engine for the application's life. What other folders may call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/dispatch.h"
#include "core/result.h"
#include "engine/complete.h"
#include "engine/fit_messages.h"
#include "engine/handle.h"
#include "engine/http_post.h"
#include "engine/queue.h"
#include "engine/stream.h"
#include "engine/target.h"
#include "platform/shell.h"
#include "settings/settings.h"

namespace tovrin::engine {

struct EngineTestAccess;

// The owner of the engine record. Every start, stop, connection to another
// computer and idle unload goes through it, and one path ends whatever
// engine it holds (and bumps the start token).
class Engine {
 public:
  // `shell` carries the "engine-progress" and "engine-status" events.
  explicit Engine(platform::Shell& shell);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // What a start tells the usage report, set once by the App's wiring before
  // any start: `note_feature_use` ("engine.start") when the launch fails or
  // is cut short; `record_engine_start` (the wall-clock time in seconds, the
  // whole milliseconds since the start was asked on the monotonic clock, the
  // model) after a successful start, with the handle's lock held.
  struct StartHooks {
    std::function<void(std::string_view)> note_feature_use;
    std::function<void(std::int64_t, std::uint64_t, const std::string&)> record_engine_start;
  };
  void set_start_hooks(StartHooks hooks) { hooks_ = std::move(hooks); }

  // The start: refuses a bad name or a start under way, marks the engine
  // starting, launches, and stores the outcome. A stop or a connection to
  // another computer made meanwhile wins: the new child is stopped instead
  // of stored. When the settings the engine was started with changed during
  // the start, it starts once more with the saved ones. Failures before the
  // launch (and a launch cut short) are failure texts; a failed launch
  // answers the failed status.
  Result<EngineStatus> start(const std::string& model);
  // The same with the engine program given (tests run one from elsewhere).
  Result<EngineStatus> start(const std::string& model, const std::filesystem::path& program);

  // A local engine that ends on its own is reaped at once and marks the
  // engine stopped with the reason ("engine-status" is sent), so the next
  // message starts it again; once it has ended quick_end_limit times within
  // quick_end_window_ms the engine is marked failed with words saying so,
  // and only a start the household asks for tries again.

  // Stops the local engine and drops any connection to another computer.
  EngineStatus stop();

  // Ends whatever engine there is — the local child, a start under way (its
  // engine killed at once, so its port is free again), another computer's
  // AI — and installs `state` with `remote`. A start under way then finds it
  // lost and stops what it spawned.
  EngineStatus replace(EngineStatus state, std::optional<RemoteConfig> remote = std::nullopt);

  // One idle check: unloads the local engine when it has been idle for the
  // household's chosen minutes and is answering nothing, then sends
  // "engine-status". True when it unloaded.
  bool idle_unload_check();

  // A copy of the status the page sees.
  EngineStatus status();
  // The model the local engine runs, once it answers.
  std::optional<std::string> running_model();
  // The local engine's process and port, while it has a child.
  struct ChildFacts {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
  };
  std::optional<ChildFacts> child();
  // The options the local engine was started with, while it runs: its
  // context window and parallel slots hold until it stops.
  std::optional<fit::StartOptions> running_options();

  // The last-use time the idle unload goes by (monotonic milliseconds).
  std::optional<std::int64_t> last_use();
  // Puts the last use back to `value` unless an engine request is in flight:
  // a scheduled routine run gives back the stamp its chat turns made.
  void mark_used(std::optional<std::int64_t> value);
  // Stamps the last use with the clock's current monotonic time. Every chat
  // turn's engine job does, before its model turn; starting, stopping and
  // connecting never do.
  void stamp_use();

  // Where chats and background tasks go now.
  Result<EngineTarget> chat_target();
  Result<TaskTarget> task_target();

 private:
  friend struct EngineTestAccess;

  Result<EngineStatus> start_once(const std::string& model, const std::filesystem::path& program, bool may_restart);
  // With the record's lock held.
  EngineStatus replace_locked(EngineStatus state, std::optional<RemoteConfig> remote);
  // Watches the child just installed under `token` (with the record's lock
  // held); child_ended is what the watcher calls once it has ended.
  void watch_child(pid_t pid, std::uint64_t token);
  void child_ended(std::uint64_t token);

  platform::Shell& shell_;
  EngineHandle h_;
  StartHooks hooks_;
  // What a watcher reaches the engine through; emptied when the engine goes.
  struct Watch;
  std::shared_ptr<Watch> watch_;
};

// The native alert before a connection to another computer; true only for
// "Connect".
bool ask_remote(platform::Shell& shell, const std::string& address);

// Lists the models at `base_url`, checks the one asked for, asks the
// household, remembers the connection and points the engine at it. A
// failure changes nothing.
Result<EngineStatus> connect_remote(Engine& engine, platform::Shell& shell, std::string_view base_url,
                                    const std::optional<std::string>& api_key, const std::string& model);

// What a save from the page asks for: the fields it changed, written over
// the record as it is when the save is made; or, `whole`, a whole record,
// whose missing fields take their defaults.
struct SettingsChange {
  Json fields = Json::object();
  bool whole = false;
};

// Saving settings from the page: the confirmations (asked before the record
// is locked, so another save goes on meanwhile), the limits, the save, and
// the restart of the local engine when a setting it was started with
// changed. A setting turned on that the household was not asked about, or
// said no to, stays as it was.
Result<EngineStatus> save_settings(Engine& engine, platform::Shell& shell, const SettingsChange& change);

// Starts the idle unload watchdog on a detached background thread.
Status start_idle_unload_watchdog(Engine& engine);

// The engine's page commands: engine_status, engine_available, engine_build, list_models,
// engine_start, engine_stop, remote_models, engine_connect_remote,
// engine_key_notice and save_settings, and those around requests:
// context_window, engine_queue, engine_busy and cancel_chat.
void add_commands(dispatch::Table& table, Engine& engine, platform::Shell& shell);

}  // namespace tovrin::engine
