// What the reader prints: the three records, their text forms and `emit`.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store.h"

namespace tovrin::calendar_reader {

struct Status {
  std::string access;
};

struct CalendarOut {
  std::string id;
  std::string title;
  std::string account;
  std::string kind;
  std::optional<std::string> color;
};

struct EventOut {
  std::string calendar;
  std::string title;
  std::string start;
  std::string end;
  bool all_day = false;
  std::optional<std::string> location;
};

// "notDetermined", "restricted", "denied", "fullAccess", "writeOnly" or "unknown".
std::string access_name(int status, bool knows_write_only);

// "local", "exchange", "caldav", "icloud", "subscribed", "birthdays" or "other".
std::string kind_name(int source_type);

// "#rrggbb" of a colour's sRGB components; nothing without a colour or with
// fewer than three components.
std::optional<std::string> hex(const std::optional<std::vector<double>>& components);

CalendarOut calendar_out(const Calendar& calendar);
// Nothing when the event lacks a calendar, a start or an end.
std::optional<EventOut> event_out(const Event& event);

// The records as JSON, members in sorted key order.
nlohmann::ordered_json to_json(const Status& status);
nlohmann::ordered_json to_json(const CalendarOut& calendar);
nlohmann::ordered_json to_json(const EventOut& event);
nlohmann::ordered_json to_json(const std::vector<CalendarOut>& calendars);
nlohmann::ordered_json to_json(const std::vector<EventOut>& events);

// Compact JSON with "/" escaped; nothing when a text is not valid UTF-8.
std::optional<std::string> encode(const nlohmann::ordered_json& value);

// Prints the encoded value and a line feed; prints nothing when it does not encode.
void emit(std::ostream& out, const nlohmann::ordered_json& value);

}  // namespace tovrin::calendar_reader
