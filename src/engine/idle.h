// The idle unload: a background thread that stops the local engine when
// nobody has used it for the household's chosen number of minutes, giving
// its memory back.
#pragma once

#include <cstdint>

#include "result.h"

namespace tovrin {
struct App;
}

namespace tovrin::engine {

// The watchdog's period.
inline constexpr std::int64_t idle_check_period_ms = 60'000;

// One check: unloads the local engine when it has been idle long enough and
// is answering nothing, then sends "engine-status". True when it unloaded.
bool idle_unload_check(App& app);

// The thread's body: sleeps a period, checks, forever.
[[noreturn]] void idle_unload_watchdog(App& app);

// Starts the watchdog on a detached background thread.
Status start_idle_unload_watchdog(App& app);

}  // namespace tovrin::engine
