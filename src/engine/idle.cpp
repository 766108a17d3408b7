#include "engine/idle.h"

#include "platform/clock.h"
#include "platform/thread.h"

namespace tovrin::engine {

void idle_unload_watchdog(Engine& engine) {
  for (;;) {
    platform::clock().sleep_ms(idle_check_period_ms);
    // Nothing a check meets may end the thread (and with it the process).
    try {
      engine.idle_unload_check();
    } catch (...) {
    }
  }
}

Status start_idle_unload_watchdog(Engine& engine) {
  return platform::start_detached(platform::background_stack, [&engine] { idle_unload_watchdog(engine); });
}

}  // namespace tovrin::engine
