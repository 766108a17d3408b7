// Time and sleep for schedules, behind one interface so tests can drive them
// without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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

namespace tovrin::platform {

// The local date (YYYY-MM-DD, proleptic Gregorian) at `seconds` since
// 1970-01-01 UTC: the local time zone's offset at that moment added (none
// when the local time cannot be computed).
std::string local_date_at(std::int64_t seconds);
// Today's local date on the process's clock; a clock before 1970 counts as 1970-01-01 UTC.
std::string today_local_date();

}  // namespace tovrin::platform
