// Time and sleep for schedules, behind one interface so tests can drive them
// without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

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
  // Waits at most `ms` for `fd` to be readable (or hung up); true when it
  // is. The system clock blocks in poll(), so the wait ends the moment the
  // descriptor is ready; any other clock looks, sleeps as it sleeps, and
  // looks again, so its time moves as a sleep moves it.
  virtual bool wait_readable(int fd, std::int64_t ms);
};

// The process's clock: the system clock unless a test installed another.
Clock& clock();
// Installs `c` (not owned) as the process's clock; nullptr restores the system clock.
void set_clock(Clock* c);

// A clock that moves only when it is set, for tests that drive a whole
// application from outside. A sleep of a second or more waits until the
// clock has been moved past its end; a shorter one (a poll) sleeps for real
// and moves nothing. Both readings give the set time.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms) : now_(start_ms) {}
  std::int64_t now_ms() override;
  std::int64_t monotonic_ms() override { return now_ms(); }
  void sleep_ms(std::int64_t ms) override;
  // Moves the clock (forwards or back) and wakes the sleepers that are due.
  void set_ms(std::int64_t ms);
  // True once every sleeper the moves woke has gone to sleep again: what
  // they do on the new time is done.
  bool settled();

 private:
  struct Sleeper {
    std::int64_t wake;
    bool woken = false;
  };
  std::mutex mutex_;
  std::condition_variable moved_;
  std::int64_t now_;
  std::list<Sleeper> sleepers_;
  int awake_ = 0;  // sleepers the moves woke that have not slept again
};

// Read only by tests: the start, in ms since 1970, of a manual clock the
// application runs on instead of the system clock.
inline constexpr std::string_view test_clock_env = "TOVRIN_TEST_CLOCK_MS";
// Installs that manual clock when the variable holds a whole number.
void install_test_clock_from_env();
// The manual clock installed from the environment, if any.
ManualClock* test_clock();

}  // namespace tovrin::platform

namespace tovrin::platform {

// The local date (YYYY-MM-DD, proleptic Gregorian) at `seconds` since
// 1970-01-01 UTC: the local time zone's offset at that moment added (none
// when the local time cannot be computed).
std::string local_date_at(std::int64_t seconds);
// Today's local date on the process's clock; a clock before 1970 counts as 1970-01-01 UTC.
std::string today_local_date();

}  // namespace tovrin::platform
