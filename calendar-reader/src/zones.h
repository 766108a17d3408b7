// Time zones for reading iCalendar times: UTC, the machine's own zone, the
// system's named zones and zones that a file defines with VTIMEZONE.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence.h"

namespace tovrin::calendar_reader {

class Zone {
 public:
  virtual ~Zone() = default;
  // Seconds east of UTC in force at the instant (seconds since 1970 UTC).
  virtual int offset_at(std::int64_t utc) const = 0;

  std::int64_t civil_of(std::int64_t utc) const { return utc + offset_at(utc); }
  // The instant of a wall-clock time in this zone. A time that the clock
  // passes twice is its first occurrence; a time that the clock skips is
  // read with the offset in force before the gap.
  std::int64_t instant_of(std::int64_t civil) const;
};

const Zone& utc_zone();
// The zone the machine runs in (TZ), through the C library.
const Zone& machine_zone();

// The system's zone of that name; a name with a vendor's prefix before it
// ("/mozilla.org/20070129_1/Europe/Berlin") is the zone it ends in. Nothing
// for a name that ends in no known zone.
std::shared_ptr<const Zone> system_zone(std::string_view tzid);

// One STANDARD or DAYLIGHT part of a VTIMEZONE.
struct Observance {
  std::int64_t start = 0;  // civil seconds, in the offset before the change
  int offset_from = 0;
  int offset_to = 0;
  std::vector<Rule> rules;
  std::vector<std::int64_t> dates;  // RDATEs, civil seconds
};

// A zone that a VTIMEZONE defines; nothing without an observance.
std::shared_ptr<const Zone> defined_zone(std::vector<Observance> observances);

// "+0100", "-0530", "+013045"; nothing for any other text.
std::optional<int> parse_offset(std::string_view text);

}  // namespace tovrin::calendar_reader
