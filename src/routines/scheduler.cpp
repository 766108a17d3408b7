// The scheduler thread: every 60 seconds the first due routine runs (or
// waits for the engine with a status saying so), and when none is due the
// memory tidy has its turn. It never starts the engine, and background work
// does not count as use of the engine for its idle unload.
#include <cstdio>
#include <ctime>
#include <limits>

#include "core/text.h"
#include "memory/memory.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/thread.h"
#include "routines/routines.h"
#include "settings/settings.h"

namespace tovrin::routines {
namespace {

using Wide = __int128;

constexpr std::int64_t tick_period_ms = 60'000;
constexpr std::string_view waiting_engine = "waiting: the engine is off";
constexpr std::string_view waiting_remote = "waiting: another computer's AI is in use";
constexpr std::string_view nothing_new = "nothing new since the last tidy";
constexpr std::string_view internal_error = "failed: Tovrin hit an internal error running this routine";

Wide floor_div(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The local offset from UTC in seconds (east positive) in force at `s`.
Wide offset_at(Wide s) {
  if (s < std::numeric_limits<std::time_t>::min() || s > std::numeric_limits<std::time_t>::max()) return 0;
  std::time_t t = static_cast<std::time_t>(s);
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

std::int64_t saturate(Wide v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int64_t now_ms() { return std::max<std::int64_t>(0, platform::clock().now_ms()); }

bool busy() { return engine::in_flight().load() > 0 || routine_running().load(); }

bool remote_in_use(engine::Engine& engine) {
  return std::holds_alternative<engine::status::RunningRemote>(engine.status());
}

void run_picked(RoutineApp& app, const Routine& routine, bool engine_is_on, std::int64_t t) {
  if (!engine_is_on) {
    if (routine.last_status == waiting_engine) return;
    if (record_routine_status(routine.id, std::nullopt, waiting_engine)) emit_routines_changed(app.shell, load_routines());
    return;
  }
  if (busy()) return;
  {
    RunningFlag flag;
    if (!flag.held()) return;
    auto saved = app.engine.last_use();
    std::optional<RunRecord> record;
    try {
      record = run_routine(app, routine, "schedule");
    } catch (...) {
    }
    // The run's chat turns stamped the engine's last use; the stamp goes
    // back (unless a request is still in flight), so a scheduled run does not
    // keep the engine from its idle unload.
    app.engine.mark_used(saved);
    if (!record) (void)record_routine_status(routine.id, t, internal_error);
    else append_run_history(routine.id, std::move(*record));
  }
  emit_routines_changed(app.shell, load_routines());
}

}  // namespace

std::int64_t latest_due_slot(const Routine& routine, std::int64_t now) {
  Wide s = floor_div(now, 1000);
  Wide off = offset_at(s);
  Wide local = s + off;
  Wide b;
  if (routine.cadence == "hourly") {
    b = floor_div(local, 3600) * 3600;
  } else {
    auto [h, m] = routine_time(routine.time);
    Wide c = floor_div(local, 86400) * 86400 + Wide(h) * 3600 + Wide(m) * 60;
    Wide step = 86400;
    if (routine.cadence != "daily") {
      step = 604800;
      Wide dc = ((floor_div(c, 86400) + 4) % 7 + 7) % 7;
      c -= ((dc - Wide(routine.weekday) + 7) % 7) * 86400;
    }
    Wide off2 = offset_at(c - off);
    if (c - off2 > s) c -= step;
    b = c;
  }
  Wide off3 = offset_at(b - off);
  return saturate((b - off3) * 1000);
}

bool is_due(const Routine& routine, std::int64_t now) {
  if (!routine.enabled || text::trim(routine.prompt).empty()) return false;
  return latest_due_slot(routine, now) > routine.last_run.value_or(0);
}

void tidy_turn(RoutineApp& app, bool engine_is_on) {
  const std::string every = settings::load().dream_every;
  auto path = memory::dream_state_path();
  // Without HOME there is nowhere to keep the tidy's state: no turn.
  if (!path) return;
  auto stored = memory::load_dream_state(*path);
  const std::int64_t t2 = now_ms();
  const std::string fingerprint = memory::fingerprint_memory_files();
  const bool remote = remote_in_use(app.engine);

  if (!stored) {
    if (every == "off") return;
    memory::save_dream_state(*path, memory::DreamState{t2, "", fingerprint, 0});
    return;
  }
  if (every == "off") return;
  Routine builtin;
  builtin.id = "memory-dream";
  builtin.name = "Tidy up memory";
  builtin.enabled = true;
  builtin.cadence = every == "nightly" ? "daily" : "weekly";
  builtin.time = "03:00";
  builtin.weekday = 0;
  builtin.prompt = "tidy up memory";
  builtin.last_run = stored->last_run;
  if (stored->last_run.value_or(0) >= latest_due_slot(builtin, t2)) return;

  auto keep_with = [&](std::string_view status) {
    if (stored->last_status == status) return;
    memory::DreamState next = *stored;
    next.last_status = std::string(status);
    memory::save_dream_state(*path, next);
  };
  if (fingerprint == stored->fingerprint) {
    memory::DreamState next = *stored;
    next.last_run = t2;
    next.last_status = std::string(nothing_new);
    memory::save_dream_state(*path, next);
    return;
  }
  if (!engine_is_on) return keep_with(waiting_engine);
  if (remote) return keep_with(waiting_remote);
  if (busy()) return;
  Result<memory::TidyCounts> counts = fail(std::string());
  {
    RunningFlag flag;
    if (!flag.held()) return;
    auto saved = app.engine.last_use();
    try {
      counts = memory::run_memory_tidy(app.engine);
    } catch (...) {
      counts = fail(std::string("the tidy stopped on an internal error"));
    }
    app.engine.mark_used(saved);
  }
  if (!counts) return keep_with("waiting: " + counts.error());
  memory::record_tidy_result(fingerprint, counts->queued);
  if (counts->queued > 0) (void)platform::emit_number_event(app.shell, "memory-dreamed", counts->queued);
}

void scheduler_tick(RoutineApp& app) {
  auto list = load_routines();
  const std::int64_t t = now_ms();
  const bool on = engine_on(app.engine);
  for (const auto& routine : list) {
    // A routine that has never run is first due at its first slot after it
    // was made, never at a slot before.
    Routine counted = routine;
    if (!counted.last_run) counted.last_run = app.first_seen.try_emplace(routine.id, t).first->second;
    if (!is_due(counted, t)) continue;
    run_picked(app, routine, on, t);
    return;
  }
  tidy_turn(app, on);
}

void run_scheduler(RoutineApp& app) {
  for (;;) {
    platform::clock().sleep_ms(tick_period_ms);
    // Nothing a tick meets may end the thread.
    try {
      scheduler_tick(app);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "routine scheduler: %s\n", e.what());
    } catch (...) {
    }
  }
}

Status start_scheduler(RoutineApp& app) {
  return platform::start_detached(platform::background_stack, [&app] { run_scheduler(app); });
}

}  // namespace tovrin::routines
