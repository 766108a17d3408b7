// The engine's owner: the start and stop state machine, the one path that
// ends an engine, the idle unload and the snapshots other subsystems read.
#include "engine/engine.h"

#include <exception>

#include "engine/arguments.h"
#include "engine/launch.h"
#include "models/models.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace tovrin::engine {

namespace fs = std::filesystem;

struct Engine::Watch {
  explicit Watch(Engine* e) : engine(e) {}
  Engine* engine;
  std::mutex mutex;
};

Engine::Engine(platform::Shell& shell) : shell_(shell), watch_(std::make_shared<Watch>(this)) {}

// A watcher woken after this (by the child the record's end stops) finds no
// engine to tell.
Engine::~Engine() {
  std::lock_guard lock(watch_->mutex);
  watch_->engine = nullptr;
}

Result<EngineStatus> Engine::start(const std::string& model) { return start_once(model, {}, true); }

Result<EngineStatus> Engine::start(const std::string& model, const fs::path& program) {
  return start_once(model, program, true);
}

Result<EngineStatus> Engine::start_once(const std::string& model, const fs::path& program, bool may_restart) {
  if (!models::is_model_file_name(model)) return fail(std::string(not_a_model_text));
  const std::int64_t asked_ms = platform::clock().monotonic_ms();

  // Refuse a second start; otherwise end what runs and mark this start.
  std::uint64_t token;
  {
    std::lock_guard lock(h_.mutex);
    if (std::holds_alternative<status::Starting>(h_.state)) return fail(std::string(already_starting_text));
    replace_locked(status::Starting{model}, std::nullopt);
    token = h_.start_token;
  }

  auto set_failed_if_current = [&](const std::string& text) {
    std::lock_guard lock(h_.mutex);
    if (h_.start_token == token) h_.state = status::Failed{text};
  };

  // The settings, with an engine key made when there is none.
  auto settings = settings::ensure_engine_key();
  if (!settings) {
    set_failed_if_current(settings.error());
    return fail(settings.error());
  }

  // What the launch is given: the model's options, the fixed port when the
  // AI is shared, the time to expect, and the hooks that tie the launch to
  // this start.
  LaunchInputs inputs;
  inputs.model = model;
  inputs.program = program;
  inputs.options = fit::launch_options(*settings, model);
  if (settings->server_enabled || settings->lan_enabled) inputs.fixed_port = settings->server_port;
  inputs.expected_ms = expected_start_ms(models::model_file_size(model));
  inputs.progress = [this](const Json& payload) { shell_.emit("engine-progress", payload); };
  inputs.cancelled = [this, token] {
    std::lock_guard lock(h_.mutex);
    return h_.start_token != token;
  };
  inputs.spawned = [this, token](pid_t pid) {
    std::lock_guard lock(h_.mutex);
    if (h_.start_token == token) {
      h_.starting_pid = pid;
    } else {
      // Stopped while it was being spawned.
      platform::kill_unreaped(pid);
    }
  };
  inputs.releasing = [this](pid_t pid) {
    std::lock_guard lock(h_.mutex);
    if (h_.starting_pid == pid) h_.starting_pid = 0;
  };

  // The launch; anything it throws ends this start with a sentence.
  std::optional<std::expected<EngineChild, LaunchFailure>> launched;
  std::string cut_short;
  try {
    launched.emplace(launch_engine(inputs));
  } catch (const std::exception& e) {
    cut_short = e.what();
  } catch (...) {
    cut_short = "unknown failure";
  }
  if (!launched) {
    std::string text = "The AI start was cut short. Try again.\n\nDetails: " + cut_short;
    set_failed_if_current(text);
    if (hooks_.note_feature_use) hooks_.note_feature_use("engine.start");
    return fail(text);
  }

  // The outcome is kept only when nothing replaced this start meanwhile.
  EngineStatus answer;
  bool installed = false;
  bool launch_failed = false;
  {
    std::lock_guard lock(h_.mutex);
    if (h_.start_token != token) {
      // A stop, a connection to another computer or a later start came in
      // meanwhile and wins; a child of ours is not kept.
      if (*launched) stop_child(std::move(**launched));
    } else if (!*launched) {
      h_.state = status::Failed{launched->error().text, launched->error().cause};
      launch_failed = true;
    } else {
      if (hooks_.record_engine_start) {
        std::int64_t took = platform::clock().monotonic_ms() - asked_ms;
        std::int64_t now_ms = platform::clock().now_ms();
        hooks_.record_engine_start(now_ms < 0 ? 0 : now_ms / 1000, took < 0 ? 0 : static_cast<std::uint64_t>(took),
                                   model);
      }
      EngineChild& child = **launched;
      h_.state = status::Running{model, child.port};
      if (h_.child) stop_child(std::move(*h_.child));
      h_.child.emplace(std::move(child));
      watch_child(h_.child->process.id, token);
      // The last use stays as it was: an engine nobody has used yet is not
      // unloaded, and one last used long ago goes at the next check unless a
      // chat uses it first.
      installed = true;
    }
    answer = clone_engine_state(h_.state);
  }
  if (launch_failed && hooks_.note_feature_use) hooks_.note_feature_use("engine.start");

  // Settings saved while the engine was starting apply now.
  if (installed && may_restart && restart_fields_differ(*settings, settings::load())) {
    return start_once(model, program, false);
  }
  return answer;
}

void Engine::watch_child(pid_t pid, std::uint64_t token) {
  // The child is ours and unreaped until this lock is let go, and a later
  // owner of its id is never mistaken for it: every start and stop changes
  // the token.
  auto watched = platform::start_detached(platform::background_stack, [watch = watch_, pid, token] {
    platform::wait_unreaped(pid);
    std::lock_guard lock(watch->mutex);
    if (watch->engine) watch->engine->child_ended(token);
  });
  // Without a thread the child is still stopped by the next start or stop.
  (void)watched;
}

void Engine::child_ended(std::uint64_t token) {
  EngineStatus now;
  {
    std::lock_guard lock(h_.mutex);
    if (h_.start_token != token || !h_.child) return;
    ChildProcess& process = h_.child->process;
    process.wait_status = platform::reap(process.id);
    process.reaped = true;
    const std::string details = "\n\nDetails: llama-server ended with " + platform::exit_words(process.wait_status) + ".";
    const std::int64_t at = platform::clock().monotonic_ms();
    h_.ended_at.push_back(at);
    while (h_.ended_at.front() <= at - quick_end_window_ms) h_.ended_at.pop_front();
    EngineStatus next = status::Stopped{std::string(engine_ended_text) + details};
    if (h_.ended_at.size() >= quick_end_limit) next = status::Failed{std::string(engine_ended_often_text) + details};
    now = replace_locked(std::move(next), std::nullopt);
  }
  try {
    shell_.emit("engine-status", to_engine_status(std::move(now)));
  } catch (...) {
    // A failed send is ignored; engine_status says the same.
  }
}

EngineStatus Engine::replace_locked(EngineStatus state, std::optional<RemoteConfig> remote) {
  if (pid_t pid = std::exchange(h_.starting_pid, 0); pid > 0) platform::kill_unreaped(pid);
  if (h_.child) {
    stop_child(std::move(*h_.child));
    h_.child.reset();
  }
  h_.remote = std::move(remote);
  h_.state = std::move(state);
  ++h_.start_token;
  return clone_engine_state(h_.state);
}

EngineStatus Engine::replace(EngineStatus state, std::optional<RemoteConfig> remote) {
  std::lock_guard lock(h_.mutex);
  return replace_locked(std::move(state), std::move(remote));
}

EngineStatus Engine::stop() { return replace(status::Stopped{}); }

bool Engine::idle_unload_check() {
  std::uint32_t minutes = settings::load().idle_unload_minutes;
  if (minutes == 0) return false;
  {
    std::lock_guard lock(h_.mutex);
    if (!h_.last_used) return false;
    std::int64_t now = platform::clock().monotonic_ms();
    std::int64_t idle_s = now > *h_.last_used ? (now - *h_.last_used) / 1000 : 0;
    if (idle_s < static_cast<std::int64_t>(minutes) * 60) return false;
    if (!h_.child) return false;
    if (in_flight().load(std::memory_order_acquire) != 0) return false;
    replace_locked(status::Stopped{}, std::nullopt);
    h_.last_used.reset();
  }
  try {
    shell_.emit("engine-status", to_engine_status(status::Stopped{}));
  } catch (...) {
    // A failed send is ignored.
  }
  return true;
}

EngineStatus Engine::status() {
  std::lock_guard lock(h_.mutex);
  return clone_engine_state(h_.state);
}

std::optional<std::string> Engine::running_model() {
  std::lock_guard lock(h_.mutex);
  if (const auto* running = std::get_if<status::Running>(&h_.state)) return running->model;
  return std::nullopt;
}

std::optional<Engine::ChildFacts> Engine::child() {
  std::lock_guard lock(h_.mutex);
  if (!h_.child || !h_.child->holds_process()) return std::nullopt;
  return ChildFacts{h_.child->pid, h_.child->port};
}

std::optional<fit::StartOptions> Engine::running_options() {
  std::lock_guard lock(h_.mutex);
  if (!std::holds_alternative<status::Running>(h_.state) || !h_.child) return std::nullopt;
  return h_.child->options;
}

std::optional<std::int64_t> Engine::last_use() { return engine_last_use(h_); }

void Engine::mark_used(std::optional<std::int64_t> value) { mark_engine_used(h_, value); }

void Engine::stamp_use() { stamp_engine_use(h_); }

Result<EngineTarget> Engine::chat_target() { return engine::chat_target(h_); }

Result<TaskTarget> Engine::task_target() { return engine::task_target(h_); }

}  // namespace tovrin::engine
