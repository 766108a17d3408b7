// The tests' clock: the time is `now`, which the test sets or moves itself
// (any thread may read it), and each sleep does what the test needs of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace tovrin::testing {

class TestClock : public platform::Clock {
 public:
  enum class Sleep {
    moves_time,        // returns at once with `now` moved on by the sleep
    real,              // sleeps for real; `now` stays
    real_moves_time,   // sleeps for real and moves `now` on by as much
    none,              // returns at once; `now` stays
  };

  // `tick` moves the time on at every reading (0: readings do not move it).
  explicit TestClock(std::int64_t start_ms = 0, Sleep sleep = Sleep::moves_time, std::int64_t tick = 0)
      : now(start_ms), sleep_(sleep), tick_(tick) {}

  std::int64_t now_ms() override { return tick_ ? now += tick_ : now.load(); }
  void sleep_ms(std::int64_t ms) override {
    if (sleep_ == Sleep::real || sleep_ == Sleep::real_moves_time)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (sleep_ == Sleep::moves_time || sleep_ == Sleep::real_moves_time) now += ms;
    // A poll that sleeps on a moving clock still lets the other threads run.
    if (sleep_ == Sleep::moves_time) std::this_thread::yield();
  }

  std::atomic<std::int64_t> now;

 private:
  Sleep sleep_;
  std::int64_t tick_;
};

// Installs a clock as the process's for a scope.
struct ClockScope {
  explicit ClockScope(platform::Clock* c) { platform::set_clock(c); }
  ~ClockScope() { platform::set_clock(nullptr); }
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;
};

}  // namespace tovrin::testing
