/*
 * Gives schedules their time and sleep through one replaceable clock, and turns seconds into local
 * dates. Callers go through clock(), which reads an atomic pointer that set_clock swaps; the
 * system clock stands there until then. A ManualClock keeps its time, its sleepers and the count
 * of woken ones under one mutex: sleep_ms queues a sleeper, set_ms marks those that are due, and
 * settled tells when the woken ones sleep again.
 */
#include "platform/clock.h"

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace tovrin::platform {
namespace {

// Whether `fd` is readable or hung up within `ms` (0: at once), an
// interrupted wait counted as a wait that saw nothing.
bool poll_once(int fd, std::int64_t ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(ms)) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

class SystemClock : public Clock {
 public:
  std::int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  std::int64_t monotonic_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep_ms(std::int64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  bool wait_readable(int fd, std::int64_t ms) override { return poll_once(fd, ms); }
};

SystemClock system_clock;
std::atomic<Clock*> current{&system_clock};
std::atomic<ManualClock*> from_env{nullptr};

constexpr std::int64_t real_sleep_below_ms = 1000;

}  // namespace

bool Clock::wait_readable(int fd, std::int64_t ms) {
  if (poll_once(fd, 0)) return true;
  sleep_ms(ms);
  return poll_once(fd, 0);
}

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
  // Whether this thread's last long sleep ended by a move it has not slept since.
  thread_local bool woken_by_move = false;
  std::unique_lock lock(mutex_);
  // Sleeping again ends this thread's work on the last move. The count drops under the same lock
  // that queues the new sleep, so settled() sees both or neither.
  if (woken_by_move) --awake_;
  const std::int64_t wake = now_ + ms;
  auto me = sleepers_.insert(sleepers_.end(), Sleeper{wake});
  moved_.wait(lock, [&] { return now_ >= wake; });
  // Has to be read before the erase below ends the list node.
  woken_by_move = me->woken;
  sleepers_.erase(me);
}

void ManualClock::set_ms(std::int64_t ms) {
  {
    std::lock_guard lock(mutex_);
    now_ = ms;
    // The woken flag keeps a second move from counting a sleeper twice when its thread has not run
    // yet.
    for (auto& s : sleepers_)
      if (!s.woken && s.wake <= ms) {
        s.woken = true;
        ++awake_;
      }
  }
  moved_.notify_all();
}

bool ManualClock::settled() {
  std::lock_guard lock(mutex_);
  return awake_ == 0;
}

void install_test_clock_from_env() {
  const char* start = std::getenv(std::string(test_clock_env).c_str());
  if (!start || !*start) return;
  char* end = nullptr;
  long long value = std::strtoll(start, &end, 10);
  // A number with anything after it, such as 12x, installs nothing.
  if (*end != '\0') return;
  // Lives as long as the process.
  auto* manual = new ManualClock(value);
  from_env.store(manual);
  set_clock(manual);
}

ManualClock* test_clock() { return from_env.load(); }

}  // namespace tovrin::platform

namespace tovrin::platform {

std::string local_date_at(std::int64_t seconds) {
  std::int64_t offset = 0;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local)) offset = local.tm_gmtoff;
  std::int64_t s = seconds + offset;
  // Division rounds toward zero, so a moment before 1970 goes down one more day: -1 with no offset
  // gives 0 - 1, which is 1969-12-31.
  std::int64_t day = s / 86400 - ((s % 86400) < 0 ? 1 : 0);
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
  std::int64_t z = day + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  // Years run from 1 March here, so a leap day comes last. Day 0 gives era 4, doe 135080, yoe 369,
  // y 1969, doy 306 and mp 10: day 1 of month 1, and the step for m <= 2 makes the year 1970.
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return out;
}

std::string today_local_date() {
  std::int64_t ms = clock().now_ms();
  return local_date_at(ms < 0 ? 0 : ms / 1000);
}

}  // namespace tovrin::platform
