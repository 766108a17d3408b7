// Events whose payload is one number, and the rule for event names that
// every host accepts.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace tovrin::platform {

// Non-empty, and only ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// Sends `name` with the decimal number `n` as its payload; an invalid name
// is refused with a text naming it and nothing is sent.
Status emit_number_event(Shell& shell, std::string_view name, std::uint64_t n);

}  // namespace tovrin::platform
