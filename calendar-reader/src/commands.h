// The reader's command line: status, request, calendars and events.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace tovrin::calendar_reader {

inline constexpr std::string_view general_usage =
    "usage: tovrin-calendar status | request | calendars | events FROM TO ID[,ID...]";
inline constexpr std::string_view events_usage =
    "usage: tovrin-calendar events FROM TO ID[,ID...]";

// How long `request` waits for the answer to the permission prompt.
inline constexpr std::chrono::seconds request_wait{300};
// The pause between two reads of an empty calendar list, and the most
// refresh rounds before giving up.
inline constexpr std::chrono::milliseconds refresh_pause{250};
inline constexpr int refresh_rounds = 8;

// Runs one command; `words` are the arguments after the program's own path.
// Returns the exit status: 0 done, 1 usage error, 2 access not full.
int run(const std::vector<std::string>& words, Platform& platform, Clock& clock,
        std::ostream& out, std::ostream& err);

// The event calendars of a store, re-reading an empty list after refreshes.
std::vector<Calendar> event_calendars(CalendarStore& store, Clock& clock);

// Text order of the sorts: Unicode code points after canonical composition.
bool text_less(std::string_view a, std::string_view b);

}  // namespace tovrin::calendar_reader
