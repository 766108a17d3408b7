#include "platform/clock.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace tovrin::platform {
namespace {

class SystemClock : public Clock {
 public:
  std::int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  std::int64_t monotonic_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep_ms(std::int64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SystemClock system_clock;
std::atomic<Clock*> current{&system_clock};
std::atomic<ManualClock*> from_env{nullptr};

constexpr std::int64_t real_sleep_below_ms = 1000;

}  // namespace

Clock& clock() { return *current.load(); }
void set_clock(Clock* c) { current.store(c ? c : &system_clock); }

std::int64_t ManualClock::now_ms() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_ms(std::int64_t ms) {
  if (ms < real_sleep_below_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
    return;
  }
  std::unique_lock lock(mutex_);
  const std::int64_t wake = now_ + ms;
  moved_.wait(lock, [&] { return now_ >= wake; });
}

void ManualClock::set_ms(std::int64_t ms) {
  {
    std::lock_guard lock(mutex_);
    now_ = ms;
  }
  moved_.notify_all();
}

void install_test_clock_from_env() {
  const char* start = std::getenv(std::string(test_clock_env).c_str());
  if (!start || !*start) return;
  char* end = nullptr;
  long long value = std::strtoll(start, &end, 10);
  if (*end != '\0') return;
  // Lives as long as the process.
  auto* manual = new ManualClock(value);
  from_env.store(manual);
  set_clock(manual);
}

ManualClock* test_clock() { return from_env.load(); }

}  // namespace tovrin::platform
