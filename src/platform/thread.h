// Detached threads with a chosen stack size, for the background threads.
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace tovrin::platform {

inline constexpr std::size_t background_stack = 2 * 1024 * 1024;

// Starts `body` on a detached thread with the given stack size.
Status start_detached(std::size_t stack_bytes, std::function<void()> body);

}  // namespace tovrin::platform
