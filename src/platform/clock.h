// Time and sleep for schedules, behind one interface so tests can drive them
// without waiting.
#pragma once

#include <chrono>
#include <cstdint>

namespace tovrin::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC.
  virtual std::int64_t now_ms() = 0;
  // Milliseconds on a clock that never jumps, for measuring how long
  // something took; a test clock gives its own time.
  virtual std::int64_t monotonic_ms() { return now_ms(); }
  virtual void sleep_ms(std::int64_t ms) = 0;
};

// The process's clock: the system clock unless a test installed another.
Clock& clock();
// Installs `c` (not owned) as the process's clock; nullptr restores the system clock.
void set_clock(Clock* c);

}  // namespace tovrin::platform
