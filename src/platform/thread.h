// Detached threads with a chosen stack size, for the background threads,
// and the lowest priority for a thread that works ahead of need.
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace tovrin::platform {

inline constexpr std::size_t background_stack = 2 * 1024 * 1024;

// Starts `body` on a detached thread with the given stack size.
Status start_detached(std::size_t stack_bytes, std::function<void()> body);

// Puts the calling thread (only it) at the lowest priority, for work done
// ahead of need: it takes the processor only from what would otherwise sit
// idle, and little from anything else. A refusal leaves it as it was.
void lower_this_thread();

}  // namespace tovrin::platform
