/*
 * Checks an event name against the accepted characters and sends a number under it, turning an
 * exception from the shell into a failed Status.
 */
#include "platform/events.h"

namespace tovrin::platform {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status emit_number_event(Shell& shell, std::string_view name, std::uint64_t n) {
  if (!is_valid_event_name(name)) return fail("\"" + std::string(name) + "\" is not a valid event name");
  try {
    shell.emit(std::string(name), Json(n));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return {};
}

}  // namespace tovrin::platform
