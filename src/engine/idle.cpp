#include "engine/idle.h"

#include "app.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "settings.h"

namespace tovrin::engine {

bool idle_unload_check(App& app) {
  std::uint32_t minutes = settings::load().idle_unload_minutes;
  if (minutes == 0) return false;

  EngineHandle& h = app.engine;
  {
    std::lock_guard lock(h.mutex);
    if (!h.last_used) return false;
    std::int64_t now = platform::clock().now_ms();
    std::int64_t idle_s = now > *h.last_used ? (now - *h.last_used) / 1000 : 0;
    if (idle_s < static_cast<std::int64_t>(minutes) * 60) return false;
    if (!h.child) return false;
    if (in_flight().load(std::memory_order_acquire) != 0) return false;

    stop_child(std::move(*h.child));
    h.child.reset();
    h.last_used.reset();
    h.state = status::Stopped{};
  }
  try {
    app.shell.emit("engine-status", to_engine_status(status::Stopped{}));
  } catch (...) {
    // A failed send is ignored.
  }
  return true;
}

void idle_unload_watchdog(App& app) {
  for (;;) {
    platform::clock().sleep_ms(idle_check_period_ms);
    // Nothing a check meets may end the thread (and with it the process).
    try {
      idle_unload_check(app);
    } catch (...) {
    }
  }
}

Status start_idle_unload_watchdog(App& app) {
  return platform::start_detached(platform::background_stack, [&app] { idle_unload_watchdog(app); });
}

}  // namespace tovrin::engine
