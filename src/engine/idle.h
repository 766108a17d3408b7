// The idle unload: a background thread that stops the local engine when
// nobody has used it for the household's chosen number of minutes, giving
// its memory back.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace tovrin::engine {

// The watchdog's period.
inline constexpr std::int64_t idle_check_period_ms = 60'000;

// The thread's body: sleeps a period, checks, forever.
[[noreturn]] void idle_unload_watchdog(Engine& engine);

}  // namespace tovrin::engine
