#include "folder_store.h"

#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "core/text.h"
#include "local_time.h"

namespace tovrin::calendar_reader {
namespace fs = std::filesystem;

namespace {

constexpr const char* access_file_name = "access";
// A guard against rules that would repeat without end in practice.
constexpr int max_occurrences_per_rule = 500000;

// ---------------------------------------------------------------- text

std::string_view trim_ascii(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Undoes the TEXT escapes of an extension property, which the parser leaves
// as written.
std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of the first property of `component` with this name, as text.
std::optional<std::string> property_text(icalcomponent* component, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
    const char* property_name = icalproperty_get_property_name(p);
    if (!property_name || strcasecmp(property_name, name) != 0) continue;
    icalvalue* value = icalproperty_get_value(p);
    if (!value) continue;
    const char* text = nullptr;
    if (icalvalue_isa(value) == ICAL_TEXT_VALUE) {
      text = icalvalue_get_text(value);
      if (text) return ::tovrin::text::scrub_utf8(text);
    } else if (icalvalue_isa(value) == ICAL_X_VALUE) {
      text = icalvalue_get_x(value);
      if (text) return ::tovrin::text::scrub_utf8(unescape_text(text));
    } else {
      text = icalvalue_as_ical_string(value);
      if (text) return ::tovrin::text::scrub_utf8(unescape_text(text));
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- colours

struct NamedColor {
  const char* name;
  unsigned rgb;
};

constexpr NamedColor css_colors[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4}, {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4}, {"black", 0x000000}, {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887}, {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E}, {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C}, {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B}, {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00}, {"darkorchid", 0x9932CC}, {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F}, {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F}, {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493}, {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969}, {"dimgrey", 0x696969}, {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222}, {"floralwhite", 0xFFFAF0}, {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF}, {"gainsboro", 0xDCDCDC}, {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700}, {"goldenrod", 0xDAA520}, {"gray", 0x808080},
    {"green", 0x008000}, {"greenyellow", 0xADFF2F}, {"grey", 0x808080},
    {"honeydew", 0xF0FFF0}, {"hotpink", 0xFF69B4}, {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082}, {"ivory", 0xFFFFF0}, {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5}, {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD}, {"lightblue", 0xADD8E6}, {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF}, {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90}, {"lightgrey", 0xD3D3D3}, {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A}, {"lightseagreen", 0x20B2AA}, {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899}, {"lightslategrey", 0x778899}, {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0}, {"lime", 0x00FF00}, {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF}, {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA}, {"mediumblue", 0x0000CD}, {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB}, {"mediumseagreen", 0x3CB371}, {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A}, {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585}, {"midnightblue", 0x191970}, {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080}, {"oldlace", 0xFDF5E6}, {"olive", 0x808000},
    {"olivedrab", 0x6B8E23}, {"orange", 0xFFA500}, {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA}, {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xDB7093}, {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD}, {"powderblue", 0xB0E0E6}, {"purple", 0x800080},
    {"rebeccapurple", 0x663399}, {"red", 0xFF0000}, {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513}, {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D}, {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD}, {"slategray", 0x708090}, {"slategrey", 0x708090},
    {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F}, {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C}, {"teal", 0x008080}, {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347}, {"turquoise", 0x40E0D0}, {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF}, {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32},
};

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// ---------------------------------------------------------------- times

// A property's date or date-time with its TZID resolved: first against the
// file's own VTIMEZONE components, then the system's zone database. A TZID
// that names no zone leaves the time floating (read in local time).
icaltimetype with_zone(icaltimetype time, icalproperty* property, icalcomponent* vcalendar) {
  if (time.is_date || icaltime_is_utc(time) || time.zone) return time;
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  if (!parameter) return time;
  const char* tzid = icalparameter_get_tzid(parameter);
  if (!tzid || !*tzid) return time;
  icaltimezone* zone = vcalendar ? icalcomponent_get_timezone(vcalendar, tzid) : nullptr;
  if (!zone) zone = icaltimezone_get_builtin_timezone_from_tzid(tzid);
  if (!zone) zone = icaltimezone_get_builtin_timezone(tzid);
  time.zone = zone;
  return time;
}

CivilDate civil(const icaltimetype& time) {
  return CivilDate{time.year, time.month, time.day};
}

Instant instant_of(const icaltimetype& time) {
  if (time.is_date) return start_of_local_day(civil(time));
  if (time.zone) {
    return Instant{std::chrono::seconds{icaltime_as_timet_with_zone(time, time.zone)}};
  }
  return from_local_wall_clock(civil(time), time.hour, time.minute, time.second);
}

bool usable(const icaltimetype& time) {
  return !icaltime_is_null_time(time) && icaltime_is_valid_time(time);
}

long days_between(CivilDate from, CivilDate to) {
  auto day_number = [](CivilDate d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    return static_cast<long>(timegm(&tm) / 86400);
  };
  return day_number(to) - day_number(from);
}

// Whether an occurrence is the one an EXDATE or RECURRENCE-ID names: the same
// date when either is a date, else the same instant.
bool same_occurrence(const icaltimetype& occurrence, const icaltimetype& named) {
  if (occurrence.is_date || named.is_date) return civil(occurrence) == civil(named);
  return instant_of(occurrence) == instant_of(named);
}

// ---------------------------------------------------------------- files

struct CalendarFile {
  Calendar calendar;
  fs::path path;
};

struct Document {
  icalcomponent* root = nullptr;
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    if (root) icalcomponent_free(root);
  }
  // The VCALENDAR components of the file, in order.
  std::vector<icalcomponent*> calendars() const {
    std::vector<icalcomponent*> list;
    if (!root) return list;
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) {
      list.push_back(root);
    } else if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
      for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
           c; c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
        list.push_back(c);
      }
    }
    return list;
  }
};

void load(const fs::path& path, Document& document) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  if (content.find('\0') != std::string::npos) return;
  document.root = icalparser_parse_string(content.c_str());
}

int kind_value(std::string_view name) {
  static const std::pair<std::string_view, int> kinds[] = {
      {"local", source_local},         {"exchange", source_exchange},
      {"caldav", source_caldav},       {"icloud", source_icloud},
      {"subscribed", source_subscribed}, {"birthdays", source_birthdays},
  };
  const std::string lower = ::tovrin::text::lower_ascii(trim_ascii(name));
  for (const auto& [kind, value] : kinds) {
    if (kind == lower) return value;
  }
  return 99;  // shown as "other"
}

bool hidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() || name.front() == '.';
}

bool calendar_file(const fs::directory_entry& entry) {
  std::error_code error;
  return !hidden(entry.path()) && entry.is_regular_file(error) &&
         ::tovrin::text::lower_ascii(entry.path().extension().string()) == ".ics";
}

std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<CalendarFile> read_calendar(const fs::path& path,
                                          const std::optional<std::string>& account) {
  Document document;
  load(path, document);
  const auto calendars = document.calendars();
  if (calendars.empty()) return std::nullopt;
  icalcomponent* vcalendar = calendars.front();
  const std::string stem = ::tovrin::text::scrub_utf8(path.stem().string());

  CalendarFile file{.calendar = {}, .path = path};
  Calendar& calendar = file.calendar;
  const auto relcalid = property_text(vcalendar, "X-WR-RELCALID");
  if (relcalid && !relcalid->empty()) {
    calendar.identifier = *relcalid;
  } else {
    calendar.identifier = account ? *account + "/" + stem : stem;
  }
  auto title = property_text(vcalendar, "X-WR-CALNAME");
  if (!title) title = property_text(vcalendar, "NAME");
  calendar.title = title.value_or(stem);
  if (account) {
    const auto kind = property_text(vcalendar, "X-TOVRIN-KIND");
    calendar.source = Source{*account, kind ? kind_value(*kind) : source_local};
  }
  auto color = property_text(vcalendar, "X-APPLE-CALENDAR-COLOR");
  calendar.color = color ? parse_color(*color) : std::nullopt;
  if (!calendar.color) {
    color = property_text(vcalendar, "COLOR");
    if (color) calendar.color = parse_color(*color);
  }
  return file;
}

// Every calendar file of the folder, in path order; an identifier that an
// earlier file already uses is skipped so identifiers stay unique.
std::vector<CalendarFile> scan(const std::optional<fs::path>& folder) {
  std::vector<CalendarFile> files;
  if (!folder) return files;
  std::set<std::string> seen;
  auto add = [&](const fs::path& path, const std::optional<std::string>& account) {
    if (auto file = read_calendar(path, account)) {
      if (seen.insert(file->calendar.identifier).second) files.push_back(std::move(*file));
    }
  };
  std::vector<fs::path> accounts;
  for (const fs::directory_entry& entry : sorted_entries(*folder)) {
    std::error_code error;
    if (calendar_file(entry)) {
      add(entry.path(), std::nullopt);
    } else if (!hidden(entry.path()) && entry.is_directory(error)) {
      accounts.push_back(entry.path());
    }
  }
  for (const fs::path& account : accounts) {
    const std::string name = ::tovrin::text::scrub_utf8(account.filename().string());
    for (const fs::directory_entry& entry : sorted_entries(account)) {
      if (calendar_file(entry)) add(entry.path(), name);
    }
  }
  return files;
}

// ---------------------------------------------------------------- events

struct Window {
  Instant from;
  Instant to;
  bool touches(Instant start, Instant end) const {
    if (start == end) return start >= from && start < to;
    return start < to && end > from;
  }
};

std::optional<std::string> text_of(const char* text) {
  if (!text) return std::nullopt;
  return ::tovrin::text::scrub_utf8(text);
}

std::vector<icaltimetype> times_of(icalcomponent* vevent, icalproperty_kind kind,
                                   icalcomponent* vcalendar) {
  std::vector<icaltimetype> times;
  for (icalproperty* p = icalcomponent_get_first_property(vevent, kind); p;
       p = icalcomponent_get_next_property(vevent, kind)) {
    icaltimetype time = icaltime_null_time();
    if (kind == ICAL_EXDATE_PROPERTY) {
      time = icalproperty_get_exdate(p);
    } else if (kind == ICAL_RECURRENCEID_PROPERTY) {
      time = icalproperty_get_recurrenceid(p);
    } else if (kind == ICAL_RDATE_PROPERTY) {
      const icaldatetimeperiodtype value = icalproperty_get_rdate(p);
      time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
    }
    time = with_zone(time, p, vcalendar);
    if (usable(time)) times.push_back(time);
  }
  return times;
}

// Appends the occurrences of one VEVENT that touch the window. A component
// with a RECURRENCE-ID stands for itself alone; a master skips the
// occurrences that its EXDATEs or the `replaced` RECURRENCE-IDs name.
void add_occurrences(icalcomponent* vevent, icalcomponent* vcalendar, const std::string& calendar,
                     const std::vector<icaltimetype>& replaced, const Window& window,
                     std::vector<Event>& out) {
  icalproperty* start_property = icalcomponent_get_first_property(vevent, ICAL_DTSTART_PROPERTY);
  if (!start_property) return;
  const icaltimetype start =
      with_zone(icalproperty_get_dtstart(start_property), start_property, vcalendar);
  if (!usable(start)) return;
  const bool all_day = start.is_date;

  icaltimetype end = icaltime_null_time();
  if (icalproperty* p = icalcomponent_get_first_property(vevent, ICAL_DTEND_PROPERTY)) {
    end = with_zone(icalproperty_get_dtend(p), p, vcalendar);
  }
  std::optional<long> duration_seconds;
  if (icalproperty* p = icalcomponent_get_first_property(vevent, ICAL_DURATION_PROPERTY)) {
    duration_seconds = icaldurationtype_as_int(icalproperty_get_duration(p));
  }
  // All-day events last whole days (at least one); timed ones a number of
  // seconds (none when the end is missing or before the start).
  long days = 1;
  long seconds = 0;
  if (all_day) {
    if (usable(end) && end.is_date) {
      days = std::max(1L, days_between(civil(start), civil(end)));
    } else if (duration_seconds) {
      days = std::max(1L, static_cast<long>(std::ceil(*duration_seconds / 86400.0)));
    }
  } else if (usable(end)) {
    seconds = std::max<long>(0, (instant_of(end) - instant_of(start)).count());
  } else if (duration_seconds) {
    seconds = std::max(0L, *duration_seconds);
  }

  const bool is_override =
      icalcomponent_get_first_property(vevent, ICAL_RECURRENCEID_PROPERTY) != nullptr;
  struct Occurrence {
    icaltimetype time;
    Instant at;
  };
  std::vector<Occurrence> occurrences{{start, instant_of(start)}};
  if (!is_override) {
    for (icalproperty* p = icalcomponent_get_first_property(vevent, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(vevent, ICAL_RRULE_PROPERTY)) {
      icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(p), start);
      if (!it) continue;
      for (int n = 0; n < max_occurrences_per_rule; ++n) {
        icaltimetype next = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(next)) break;
        next.zone = start.zone;
        next.is_date = start.is_date;
        const Instant at = instant_of(next);
        if (at >= window.to) break;
        occurrences.push_back({next, at});
      }
      icalrecur_iterator_free(it);
    }
    for (const icaltimetype& time : times_of(vevent, ICAL_RDATE_PROPERTY, vcalendar)) {
      occurrences.push_back({time, instant_of(time)});
    }
  }
  std::stable_sort(occurrences.begin(), occurrences.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.at < b.at; });
  occurrences.erase(std::unique(occurrences.begin(), occurrences.end(),
                                [](const Occurrence& a, const Occurrence& b) { return a.at == b.at; }),
                    occurrences.end());

  const std::vector<icaltimetype> excluded =
      is_override ? std::vector<icaltimetype>{} : times_of(vevent, ICAL_EXDATE_PROPERTY, vcalendar);
  const auto named_in = [](const icaltimetype& occurrence, const std::vector<icaltimetype>& list) {
    return std::any_of(list.begin(), list.end(), [&](const icaltimetype& named) {
      return same_occurrence(occurrence, named);
    });
  };
  const auto title = text_of(icalcomponent_get_summary(vevent));
  std::optional<std::string> location;
  if (icalcomponent_get_first_property(vevent, ICAL_LOCATION_PROPERTY)) {
    location = text_of(icalcomponent_get_location(vevent));
  }
  for (const auto& [occurrence, at] : occurrences) {
    if (!is_override && (named_in(occurrence, excluded) || named_in(occurrence, replaced))) {
      continue;
    }
    Instant from;
    Instant to;
    if (all_day) {
      from = start_of_local_day(civil(occurrence));
      CivilDate after = civil(occurrence);
      after.day += static_cast<int>(days);
      // The last day's 23:59:59, as all-day events are shown.
      to = start_of_local_day(after) - std::chrono::seconds{1};
    } else {
      from = at;
      to = from + std::chrono::seconds{seconds};
    }
    if (!window.touches(from, to)) continue;
    out.push_back(Event{.calendar = calendar,
                        .title = title,
                        .start = from,
                        .end = to,
                        .all_day = all_day,
                        .location = location});
  }
}

void add_events(const CalendarFile& file, const Window& window, std::vector<Event>& out) {
  Document document;
  load(file.path, document);
  for (icalcomponent* vcalendar : document.calendars()) {
    std::vector<icalcomponent*> vevents;
    // The RECURRENCE-IDs of the overriding components, by UID.
    std::map<std::string, std::vector<icaltimetype>> replaced;
    for (icalcomponent* c = icalcomponent_get_first_component(vcalendar, ICAL_VEVENT_COMPONENT);
         c; c = icalcomponent_get_next_component(vcalendar, ICAL_VEVENT_COMPONENT)) {
      vevents.push_back(c);
      const char* uid = icalcomponent_get_uid(c);
      for (const icaltimetype& id : times_of(c, ICAL_RECURRENCEID_PROPERTY, vcalendar)) {
        replaced[uid ? uid : ""].push_back(id);
      }
    }
    static const std::vector<icaltimetype> none;
    for (icalcomponent* vevent : vevents) {
      const char* uid = icalcomponent_get_uid(vevent);
      const auto found = replaced.find(uid ? uid : "");
      add_occurrences(vevent, vcalendar, file.calendar.identifier,
                      found == replaced.end() ? none : found->second, window, out);
    }
  }
}

// ---------------------------------------------------------------- store

class FolderStore final : public CalendarStore {
 public:
  explicit FolderStore(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

  // Records full access when nothing is recorded yet: the household asks for
  // it from Tovrin, and there is no system prompt to answer.
  void request_full_access(std::function<void()> done) override {
    if (folder_ && FolderPlatform(folder_).authorization_status() == status_not_determined) {
      record_access("fullAccess");
    }
    done();
  }

  std::vector<Calendar> calendars() override {
    files_ = scan(folder_);
    std::vector<Calendar> list;
    for (const CalendarFile& file : files_) list.push_back(file.calendar);
    return list;
  }

  void refresh_sources() override {}

  std::vector<Event> events(Instant from, Instant to,
                            const std::vector<Calendar>& calendars) override {
    std::set<std::string> ids;
    for (const Calendar& calendar : calendars) ids.insert(calendar.identifier);
    std::vector<Event> list;
    const Window window{from, to};
    for (const CalendarFile& file : files_) {
      if (ids.contains(file.calendar.identifier)) add_events(file, window, list);
    }
    return list;
  }

 private:
  // Written whole through a temporary file beside it and a rename.
  void record_access(std::string_view name) {
    std::error_code error;
    fs::create_directories(*folder_, error);
    if (error) return;
    const fs::path target = *folder_ / access_file_name;
    const fs::path temporary =
        *folder_ / (std::string(".") + access_file_name + "." + std::to_string(getpid()) + ".tmp");
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << name << '\n';
      out.flush();
      if (!out) {
        out.close();
        fs::remove(temporary, error);
        return;
      }
    }
    fs::rename(temporary, target, error);
    if (error) fs::remove(temporary, error);
  }

  std::optional<fs::path> folder_;
  std::vector<CalendarFile> files_;
};

}  // namespace

std::optional<fs::path> calendar_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home && fs::path(data_home).is_absolute()) {
    return fs::path(data_home) / "tovrin-calendar";
  }
  if (auto home = ::tovrin::text::home_folder()) return *home / ".local" / "share" / "tovrin-calendar";
  return std::nullopt;
}

int access_value(std::string_view name) {
  name = trim_ascii(name);
  if (name == "notDetermined") return status_not_determined;
  if (name == "restricted") return status_restricted;
  if (name == "denied") return status_denied;
  if (name == "fullAccess") return status_full_access;
  if (name == "writeOnly") return status_write_only;
  return -1;
}

std::optional<std::vector<double>> parse_color(std::string_view text) {
  text = trim_ascii(text);
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
    std::vector<int> digits;
    for (const char c : text) {
      const auto digit = hex_digit(c);
      if (!digit) return std::nullopt;
      digits.push_back(*digit);
    }
    std::vector<double> components;
    if (digits.size() == 3) {
      for (const int d : digits) components.push_back((d * 17) / 255.0);
    } else if (digits.size() == 6 || digits.size() == 8) {
      for (std::size_t i = 0; i < digits.size(); i += 2) {
        components.push_back((digits[i] * 16 + digits[i + 1]) / 255.0);
      }
    } else {
      return std::nullopt;
    }
    if (components.size() == 3) components.push_back(1.0);
    return components;
  }
  const std::string lower = ::tovrin::text::lower_ascii(text);
  for (const NamedColor& color : css_colors) {
    if (lower == color.name) {
      return std::vector<double>{((color.rgb >> 16) & 0xFF) / 255.0,
                                 ((color.rgb >> 8) & 0xFF) / 255.0, (color.rgb & 0xFF) / 255.0,
                                 1.0};
    }
  }
  return std::nullopt;
}

FolderPlatform::FolderPlatform(std::optional<fs::path> folder) : folder_(std::move(folder)) {
  // A malformed file must never end the program.
  icalerror_set_errors_are_fatal(0);
}

int FolderPlatform::authorization_status() {
  if (!folder_) return status_not_determined;
  const fs::path path = *folder_ / access_file_name;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return status_not_determined;
  if (error || status.type() != fs::file_type::regular) return -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::ostringstream text;
  text << in.rdbuf();
  return access_value(text.str());
}

std::unique_ptr<CalendarStore> FolderPlatform::open_store() {
  return std::make_unique<FolderStore>(folder_);
}

}  // namespace tovrin::calendar_reader
