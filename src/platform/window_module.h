// How the application finds the window host's module: its file beside the
// executable and its one entry. Only platform uses these.
#pragma once

#include "platform/shell.h"

namespace tovrin::platform {

inline constexpr const char* window_module_name = "tovrin-window.so";
// The module's one entry: a new window host, or null without a display.
inline constexpr const char* window_module_entry = "tovrin_window_shell";
using WindowEntry = Shell* (*)();

}  // namespace tovrin::platform
