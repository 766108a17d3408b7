// Local wall-clock time in the machine's time zone (TZ), through libc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace tovrin::calendar_reader {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  auto operator<=>(const CivilDate&) const = default;
};

// The first instant of the given local day (midnight, or the end of a
// daylight-saving gap when midnight does not exist that day). Dates out of
// range roll over the way mktime does (day 32 is the 1st of the next month).
Instant start_of_local_day(CivilDate date);

// The local date and wall-clock time of an instant.
struct LocalTime {
  CivilDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
LocalTime local_time(Instant at);

// The instant of a floating wall-clock time read in the local zone.
Instant from_local_wall_clock(CivilDate date, int hour, int minute, int second);

// "yyyy-MM-ddTHH:mm" of the instant in local time.
std::string local_stamp(Instant at);

// A day argument "yyyy-MM-dd" (four-digit year, two-digit month and day, a
// real date) as the first instant of that local day; nothing for any other text.
std::optional<Instant> local_day(std::string_view text);

}  // namespace tovrin::calendar_reader
