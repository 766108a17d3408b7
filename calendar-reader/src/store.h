// The calendar store the reader's commands work against, and the clock
// they wait with. The Linux store (folder_store.h) reads iCalendar files;
// the tests use a scripted fake.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

namespace tovrin::calendar_reader {

using Instant = std::chrono::sys_seconds;

// The permission values a platform reports for events.
inline constexpr int status_not_determined = 0;
inline constexpr int status_restricted = 1;
inline constexpr int status_denied = 2;
inline constexpr int status_full_access = 3;
inline constexpr int status_write_only = 4;

// The kind of account a calendar belongs to.
inline constexpr int source_local = 0;
inline constexpr int source_exchange = 1;
inline constexpr int source_caldav = 2;
inline constexpr int source_icloud = 3;
inline constexpr int source_subscribed = 4;
inline constexpr int source_birthdays = 5;

struct Source {
  std::string title;
  int type = source_local;
};

struct Calendar {
  std::string identifier;
  std::string title;
  std::optional<Source> source;
  // The colour's components in sRGB (red, green, blue, alpha …); absent when
  // the calendar has no colour or it cannot be expressed in sRGB.
  std::optional<std::vector<double>> color;
};

struct Event {
  std::optional<std::string> calendar;  // identifier of the holding calendar
  std::optional<std::string> title;
  std::optional<Instant> start;
  std::optional<Instant> end;
  bool all_day = false;
  std::optional<std::string> location;
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  // Asks for full access to events; `done` is called once, from any thread,
  // whatever the answer.
  virtual void request_full_access(std::function<void()> done) = 0;
  // The calendars that hold events, in the store's order.
  virtual std::vector<Calendar> calendars() = 0;
  // Asks the store to reload its accounts.
  virtual void refresh_sources() = 0;
  // The events of `calendars` that touch [from, to), in the store's order.
  virtual std::vector<Event> events(Instant from, Instant to,
                                    const std::vector<Calendar>& calendars) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // The current permission value for events, read afresh on every call.
  virtual int authorization_status() = 0;
  // Whether this platform knows write-only access (value 4).
  virtual bool knows_write_only() = 0;
  virtual std::unique_ptr<CalendarStore> open_store() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void sleep(std::chrono::milliseconds pause) = 0;
  // Returns when `signal` has been released or `timeout` has passed.
  virtual void wait(std::binary_semaphore& signal, std::chrono::seconds timeout) = 0;
};

class SystemClock final : public Clock {
 public:
  void sleep(std::chrono::milliseconds pause) override;
  void wait(std::binary_semaphore& signal, std::chrono::seconds timeout) override;
};

}  // namespace tovrin::calendar_reader
