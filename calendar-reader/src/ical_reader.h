// Reading one iCalendar file: its calendar's own properties, or its events
// within a span of time, in one pass over the text and without holding the
// whole file.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace tovrin::calendar_reader {

// The first value of each of `names` among the properties of the file's
// first VCALENDAR (its events are skipped, not read), TEXT escapes undone;
// nothing when the file holds no VCALENDAR.
std::optional<std::map<std::string, std::string>> read_calendar_properties(
    std::istream& in, const std::vector<std::string_view>& names);

// Every occurrence, in any VCALENDAR of the file, of an event that touches
// [from, to): repeating events expanded (RRULE, RDATE, EXDATE, RECURRENCE-ID
// overrides, also for this and every later occurrence), each tagged with
// `calendar`.
std::vector<Event> read_events(std::istream& in, const std::string& calendar, Instant from,
                               Instant to);

}  // namespace tovrin::calendar_reader
