// The Linux calendar store: iCalendar files in one folder.
//
//   $XDG_DATA_HOME/tovrin-calendar/   (or $HOME/.local/share/tovrin-calendar/)
//     access                 the recorded calendar permission, one access name
//     <account>/<name>.ics   one calendar of that account
//     <name>.ics             a calendar without an account
//
// Read per calendar file (from its VCALENDAR): X-WR-RELCALID (identifier,
// default "<account>/<file stem>", or the stem without an account),
// X-WR-CALNAME then NAME (title, default the file stem), X-TOVRIN-KIND (a kind
// name, default "local") and X-APPLE-CALENDAR-COLOR then COLOR (a "#rgb",
// "#rrggbb" or "#rrggbbaa" value or a CSS colour name; none by default).
// Hidden entries, files not ending in ".ics" and files that hold no
// VCALENDAR are ignored; a later file whose identifier is already taken is
// skipped. Repeating events are expanded within the asked range (RRULE,
// RDATE, EXDATE and RECURRENCE-ID overrides, also for this and every later
// occurrence); times with a TZID are read in the system's zone of that name
// (or of the name it ends in, after a vendor's prefix), else in the file's
// VTIMEZONE of that name; floating times and dates in the machine's zone.
// Listing the calendars reads only the calendars' own properties.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace tovrin::calendar_reader {

// The calendar folder from XDG_DATA_HOME (when absolute) or HOME; nothing
// when neither is usable.
std::optional<std::filesystem::path> calendar_folder();

// The permission value of an access name as recorded in the state file; -1
// for a text that names none.
int access_value(std::string_view name);

// Components of a colour property value; nothing when it is no colour.
std::optional<std::vector<double>> parse_color(std::string_view text);

class FolderPlatform final : public Platform {
 public:
  explicit FolderPlatform(std::optional<std::filesystem::path> folder);
  // Missing state file: not determined; unreadable or unknown text: -1.
  int authorization_status() override;
  bool knows_write_only() override { return true; }
  std::unique_ptr<CalendarStore> open_store() override;

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace tovrin::calendar_reader
