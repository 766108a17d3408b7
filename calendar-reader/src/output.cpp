/*
 * Turns calendars, events and access status into single lines of JSON. Store records are first
 * reduced to plain output structs, where missing values are settled; to_json then builds the
 * objects, encode makes the text and emit writes it. Keys appear in the order they are assigned,
 * because ordered_json keeps insertion order, so moving an assignment changes the output.
 */
#include "output.h"

#include <fmt/format.h>

#include <cmath>

#include "local_time.h"

namespace tovrin::calendar_reader {

// A write-only status is named only if the caller says it knows that state; otherwise it reads as
// unknown, like any unlisted number.
std::string access_name(int status, bool knows_write_only) {
  switch (status) {
    case status_not_determined: return "notDetermined";
    case status_restricted: return "restricted";
    case status_denied: return "denied";
    case status_full_access: return "fullAccess";
    case status_write_only: return knows_write_only ? "writeOnly" : "unknown";
    default: return "unknown";
  }
}

std::string kind_name(int source_type) {
  switch (source_type) {
    case source_local: return "local";
    case source_exchange: return "exchange";
    case source_caldav: return "caldav";
    case source_icloud: return "icloud";
    case source_subscribed: return "subscribed";
    case source_birthdays: return "birthdays";
    default: return "other";
  }
}

// Uses the first three components and ignores any beyond them; with fewer than three there is no
// colour.
std::optional<std::string> hex(const std::optional<std::vector<double>>& components) {
  if (!components || components->size() < 3) return std::nullopt;
  unsigned channel[3];
  for (int i = 0; i < 3; ++i) {
    // Scaled to 0 to 255 and rounded by adding 0.5 before truncation: 0.5 gives 128, printed as
    // 80. Negatives become 0, and 1.0 or more becomes 255.
    const double c = (*components)[i];
    // A NaN fails `c < 1.0` and so counts as full.
    channel[i] = c < 1.0 ? static_cast<unsigned>(std::max(c, 0.0) * 255.0 + 0.5) : 255u;
  }
  return fmt::format("#{:02x}{:02x}{:02x}", channel[0], channel[1], channel[2]);
}

// A calendar without a source gets an empty account and counts as local.
CalendarOut calendar_out(const Calendar& calendar) {
  return CalendarOut{
      .id = calendar.identifier,
      .title = calendar.title,
      .account = calendar.source ? calendar.source->title : std::string{},
      .kind = calendar.source ? kind_name(calendar.source->type) : "local",
      .color = hex(calendar.color),
  };
}

// An event lacking its calendar, start or end yields nothing, while a missing title only becomes
// an empty string.
std::optional<EventOut> event_out(const Event& event) {
  if (!event.calendar || !event.start || !event.end) return std::nullopt;
  EventOut out{
      .calendar = *event.calendar,
      .title = event.title.value_or(""),
      .start = local_stamp(*event.start),
      .end = local_stamp(*event.end),
      .all_day = event.all_day,
      .location = std::nullopt,
  };
  // An empty location is treated as absent, so to_json leaves the key out.
  if (event.location && !event.location->empty()) out.location = event.location;
  return out;
}

nlohmann::ordered_json to_json(const Status& status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["access"] = status.access;
  return json;
}

nlohmann::ordered_json to_json(const CalendarOut& calendar) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["account"] = calendar.account;
  if (calendar.color) json["color"] = *calendar.color;
  json["id"] = calendar.id;
  json["kind"] = calendar.kind;
  json["title"] = calendar.title;
  return json;
}

nlohmann::ordered_json to_json(const EventOut& event) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["allDay"] = event.all_day;
  json["calendar"] = event.calendar;
  json["end"] = event.end;
  if (event.location) json["location"] = *event.location;
  json["start"] = event.start;
  json["title"] = event.title;
  return json;
}

// Starting from array() makes an empty list print as [] rather than null.
nlohmann::ordered_json to_json(const std::vector<CalendarOut>& calendars) {
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& calendar : calendars) json.push_back(to_json(calendar));
  return json;
}

nlohmann::ordered_json to_json(const std::vector<EventOut>& events) {
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& event : events) json.push_back(to_json(event));
  return json;
}

// An indent of -1 keeps the text on one line, since line breaks inside strings are escaped.
// Non-ASCII characters stay as UTF-8.
std::optional<std::string> encode(const nlohmann::ordered_json& value) {
  std::string text;
  try {
    // Strict: a text that is not UTF-8 makes the whole value unprintable.
    text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;
  }
  // A solidus can only occur inside a string, so escaping every one in the
  // text escapes exactly those in strings.
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Thus a/b is written a\/b, which JSON parsers read back as the same string.
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The text is complete before the stream is touched, so a value that can't be encoded writes
// nothing, not even the newline.
void emit(std::ostream& out, const nlohmann::ordered_json& value) {
  if (const auto text = encode(value)) {
    out << *text << '\n';
    out.flush();
  }
}

}  // namespace tovrin::calendar_reader
