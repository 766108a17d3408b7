/*
 * Reads one calendar file and yields the events that touch a time span, with repeating series
 * expanded. FileReader follows the BEGIN and END lines with Components, gathers each VEVENT and
 * VTIMEZONE as its properties arrive, and deals with it when it closes. Repeating events and
 * overrides are worked out only in finish(), after the last line, because the overrides and zones
 * they need may come later in the file. Times stay wall-clock seconds plus a TZID index until an
 * instant is needed, and emit() is the single way into the result. read_calendar_properties() is a
 * lighter pass that stops after the first VCALENDAR.
 */
#include "ical_reader.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "civil.h"
#include "core/text.h"
#include "content_lines.h"
#include "local_time.h"
#include "recurrence.h"
#include "zones.h"

namespace tovrin::calendar_reader {
namespace {

using civil::day_seconds;

// Tracks BEGIN and END lines. An END that closes no open component is
// ignored; one that closes an outer component closes the inner ones too.
class Components {
 public:
  // True when the line was a BEGIN or END; `closed` lists what it closed.
  bool step(const ContentLine& line, std::vector<std::string>& closed) {
    closed.clear();
    if (same_name(line.name, "BEGIN")) {
      // Stored in upper case because top_is() and inside() compare exactly against upper-case
      // names.
      std::string name(line.value);
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      open_.push_back(std::move(name));
      return true;
    }
    if (same_name(line.name, "END")) {
      // The search runs from the innermost component outwards. With VCALENDAR, VEVENT and VALARM
      // open, END:VEVENT closes VALARM and then VEVENT, and `closed` lists them in that order.
      for (std::size_t i = open_.size(); i-- > 0;) {
        if (same_name(open_[i], line.value)) {
          while (open_.size() > i) {
            closed.push_back(std::move(open_.back()));
            open_.pop_back();
          }
          break;
        }
      }
      return true;
    }
    return false;
  }
  std::size_t depth() const { return open_.size(); }
  const std::string& at(std::size_t i) const { return open_[i]; }
  bool top_is(std::string_view name) const { return !open_.empty() && open_.back() == name; }

 private:
  std::vector<std::string> open_;
};

// ------------------------------------------------------------ events

// A date or date-time as written, with the file's TZID it names (an index
// into the file's TZID list; -1 for none).
struct Time {
  // For a UTC stamp the civil seconds already are the instant; otherwise they are wall-clock time
  // that needs a zone.
  Stamp stamp;
  int zone = -1;
};

// One RDATE value. At most one of the period fields is set, and neither for a plain date or time.
struct DateEntry {
  Time time;
  std::optional<Time> period_end;
  std::optional<Duration> period_length;
};

// A VEVENT as collected from its lines. `start` may be missing until the event closes;
// finished_event() drops an event without one, so the later steps dereference it unchecked.
struct VEvent {
  std::string uid;
  std::optional<std::string> summary;
  std::optional<std::string> location;
  std::optional<Time> start;
  std::optional<Time> end;
  std::optional<Duration> duration;
  std::vector<Rule> rules;
  std::vector<DateEntry> dates;
  std::vector<Time> excluded;
  std::optional<Time> recurrence_id;
  bool this_and_future = false;
  bool repeats() const { return !rules.empty() || !dates.empty(); }
};

// A half-open range of seconds. With 100 to 200, an event from 50 to 100 doesn't touch it, nor
// does an empty one at 200, but an empty one at 100 does.
struct Span {
  std::int64_t from;
  std::int64_t to;
  bool touches(std::int64_t start, std::int64_t end) const {
    if (start == end) return start >= from && start < to;
    return start < to && end > from;
  }
};

class FileReader {
 public:
  FileReader(const std::string& calendar, Instant from, Instant to)
      : calendar_(calendar),
        span_{from.time_since_epoch().count(), to.time_since_epoch().count()} {}

  void read(std::istream& in) {
    ContentLines lines(in);
    std::string text;
    ContentLine line;
    std::vector<std::string> closed;
    while (lines.next(text)) {
      if (!parse_content_line(text, line)) continue;
      if (components_.step(line, closed)) {
        if (same_name(line.name, "BEGIN")) opened();
        for (const std::string& name : closed) close(name);
        continue;
      }
      property(line);
    }
    while (components_.depth() > 0) {
      // A file that ends early closes what it left open.
      const std::string outer = components_.at(0);
      // `outer` is a copy, since step() moves the names out of the stack while this line still
      // refers to the text. Closing the outermost component closes the inner ones with it, so an
      // event cut off by the end of the file is still handled.
      ContentLine end;
      end.name = "END";
      end.value = outer;
      components_.step(end, closed);
      for (const std::string& name : closed) close(name);
    }
    finish();
  }

  std::vector<Event> take() { return std::move(out_); }

 private:
  // ------------------------------------------------ reading

  bool in_event() const { return event_ && components_.top_is("VEVENT"); }

  void opened() {
    if (components_.top_is("VEVENT") && !event_ && inside("VCALENDAR")) {
      event_ = std::make_unique<VEvent>();
    } else if (components_.top_is("VTIMEZONE") && inside("VCALENDAR")) {
      zone_name_.reset();
      observances_.clear();
    } else if ((components_.top_is("STANDARD") || components_.top_is("DAYLIGHT")) &&
               inside("VTIMEZONE")) {
      observance_ = PendingObservance{};
    }
  }

  bool inside(std::string_view name) const {
    // Stops short of the top entry, so a component doesn't count as inside itself.
    for (std::size_t i = 0; i + 1 < components_.depth(); ++i) {
      if (components_.at(i) == name) return true;
    }
    return false;
  }

  void close(const std::string& name) {
    if (name == "VEVENT" && event_) {
      finished_event(std::move(event_));
    } else if ((name == "STANDARD" || name == "DAYLIGHT") && observance_) {
      // An observance needs its start and both offsets; one that lacks any of them is left out of
      // the zone.
      if (observance_->start && observance_->from && observance_->to) {
        Observance o;
        o.start = *observance_->start;
        o.offset_from = *observance_->from;
        o.offset_to = *observance_->to;
        o.rules = std::move(observance_->rules);
        o.dates = std::move(observance_->dates);
        observances_.push_back(std::move(o));
      }
      observance_.reset();
    } else if (name == "VTIMEZONE") {
      // The first definition of a TZID that yields a zone wins; later ones of the same name are
      // ignored.
      if (zone_name_ && !defined_.contains(*zone_name_)) {
        if (auto zone = defined_zone(std::move(observances_))) defined_.emplace(*zone_name_, zone);
      }
      zone_name_.reset();
      observances_.clear();
    }
  }

  // Gives each distinct TZID a small number in order of first use, so that a Time carries an int.
  // The name need not be defined yet; zone_named() looks it up later.
  int zone_index(std::string_view tzid) {
    const std::string name(tzid);
    const auto found = zone_ids_.find(name);
    if (found != zone_ids_.end()) return found->second;
    const int index = static_cast<int>(zone_names_.size());
    zone_names_.push_back(name);
    zone_ids_.emplace(name, index);
    return index;
  }

  std::optional<Time> time_of(std::string_view value, const ContentLine& line) {
    const auto stamp = parse_stamp(value);
    if (!stamp) return std::nullopt;
    Time time{*stamp, -1};
    // A TZID counts only for local times; dates and UTC times keep -1.
    if (!stamp->is_date && !stamp->utc) {
      const std::string_view tzid = line.parameter("TZID");
      if (!tzid.empty()) time.zone = zone_index(tzid);
    }
    return time;
  }

  static std::vector<std::string_view> values(std::string_view text) {
    std::vector<std::string_view> list;
    while (!text.empty()) {
      const std::size_t comma = text.find(',');
      // Skips empty pieces: "a,,b" gives a and b. Without a comma `comma` is npos, and substr()
      // takes the rest.
      if (comma > 0) list.push_back(text.substr(0, comma));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
    return list;
  }

  static std::string text_value(std::string_view value) {
    return text::scrub_utf8(unescape_text(value));
  }

  void property(const ContentLine& line) {
    // Only the innermost component decides, so the properties of a VALARM inside an event are not
    // mistaken for the event's own DURATION or SUMMARY.
    if (in_event()) {
      event_property(line);
    } else if (observance_ && (components_.top_is("STANDARD") || components_.top_is("DAYLIGHT"))) {
      observance_property(line);
    } else if (components_.top_is("VTIMEZONE") && same_name(line.name, "TZID")) {
      if (!zone_name_) zone_name_ = std::string(line.value);
    }
  }

  // For properties held once, the first value that can be read is kept and later ones are ignored;
  // RRULE, RDATE and EXDATE add up over several lines, and unreadable values are passed over.
  void event_property(const ContentLine& line) {
    VEvent& e = *event_;
    const std::string_view name = line.name;
    if (same_name(name, "UID")) {
      if (e.uid.empty()) e.uid = std::string(line.value);
    } else if (same_name(name, "SUMMARY")) {
      if (!e.summary) e.summary = text_value(line.value);
    } else if (same_name(name, "LOCATION")) {
      if (!e.location) e.location = text_value(line.value);
    } else if (same_name(name, "DTSTART")) {
      if (!e.start) e.start = time_of(line.value, line);
    } else if (same_name(name, "DTEND")) {
      if (!e.end) e.end = time_of(line.value, line);
    } else if (same_name(name, "DURATION")) {
      if (!e.duration) e.duration = parse_duration(line.value);
    } else if (same_name(name, "RRULE")) {
      if (auto rule = parse_rule(line.value)) e.rules.push_back(std::move(*rule));
    } else if (same_name(name, "RDATE")) {
      for (const std::string_view value : values(line.value)) {
        const std::size_t slash = value.find('/');
        const auto time = time_of(value.substr(0, slash), line);
        if (!time) continue;
        DateEntry entry{*time, std::nullopt, std::nullopt};
        if (slash != std::string_view::npos) {
          const std::string_view second = value.substr(slash + 1);
          // The part after the slash is an end time or a duration, tried in that order:
          // 20240310T090000/20240310T100000 sets `period_end`, 20240310T090000/PT1H sets
          // `period_length`.
          entry.period_end = time_of(second, line);
          if (!entry.period_end) entry.period_length = parse_duration(second);
          // A period's end carries its own "Z"; a local one shares the start's zone.
          if (entry.period_end && !entry.period_end->stamp.utc) entry.period_end->zone = time->zone;
        }
        e.dates.push_back(entry);
      }
    } else if (same_name(name, "EXDATE")) {
      for (const std::string_view value : values(line.value)) {
        if (auto time = time_of(value, line)) e.excluded.push_back(*time);
      }
    } else if (same_name(name, "RECURRENCE-ID")) {
      if (!e.recurrence_id) {
        e.recurrence_id = time_of(line.value, line);
        e.this_and_future = same_name(line.parameter("RANGE"), "THISANDFUTURE");
      }
    }
  }

  void observance_property(const ContentLine& line) {
    PendingObservance& o = *observance_;
    if (same_name(line.name, "DTSTART")) {
      if (const auto stamp = parse_stamp(line.value)) o.start = stamp->civil;
    } else if (same_name(line.name, "TZOFFSETFROM")) {
      o.from = parse_offset(line.value);
    } else if (same_name(line.name, "TZOFFSETTO")) {
      o.to = parse_offset(line.value);
    } else if (same_name(line.name, "RRULE")) {
      // Clocks change at most a few times a year; a rule that would change
      // them every hour or more often is no zone rule and is left aside.
      auto rule = parse_rule(line.value);
      if (rule && rule->frequency >= Frequency::daily) o.rules.push_back(std::move(*rule));
    } else if (same_name(line.name, "RDATE")) {
      for (const std::string_view value : values(line.value)) {
        if (const auto stamp = parse_stamp(value.substr(0, value.find('/')))) {
          o.dates.push_back(stamp->civil);
        }
      }
    }
  }

  // ------------------------------------------------ zones

  // The zone a TZID names: the system's zone of that name first (so that a
  // vendor's name and a bare one read alike), else the file's VTIMEZONE.
  // Nothing while it is still unknown (a VTIMEZONE may follow).
  const Zone* zone_named(int index) {
    if (index < 0) return &machine_zone();
    if (resolved_.size() <= static_cast<std::size_t>(index)) resolved_.resize(index + 1);
    if (!resolved_[index]) {
      const std::string& name = zone_names_[index];
      auto zone = system_zone(name);
      if (!zone) {
        const auto found = defined_.find(name);
        if (found != defined_.end()) zone = found->second;
      }
      // A miss is not remembered, so a VTIMEZONE read later can still supply the zone.
      if (!zone) return nullptr;
      resolved_[index] = zone;
    }
    // The pointer outlives a later resize, since the vector moves only the shared pointers and not
    // the zones.
    return resolved_[index].get();
  }

  // The zone of a time; a TZID that names no zone reads as floating.
  const Zone& zone_of(const Time& time) {
    if (time.stamp.utc) return utc_zone();
    const Zone* zone = zone_named(time.zone);
    return zone ? *zone : machine_zone();
  }

  bool zone_known(const Time& time) {
    return time.stamp.utc || time.stamp.is_date || time.zone < 0 || zone_named(time.zone);
  }

  // Dates start with the machine's local day, UTC times are instants already, and other times go
  // through their zone.
  std::int64_t instant_of(const Time& time) {
    if (time.stamp.is_date) {
      const civil::Ymd d = civil::ymd_from_days(civil::floor_div(time.stamp.civil, day_seconds));
      return start_of_local_day(CivilDate{d.year, d.month, d.day}).time_since_epoch().count();
    }
    if (time.stamp.utc) return time.stamp.civil;
    return zone_of(time).instant_of(time.stamp.civil);
  }

  static std::int64_t local_day_start(std::int64_t day) {
    const civil::Ymd d = civil::ymd_from_days(day);
    return start_of_local_day(CivilDate{d.year, d.month, d.day}).time_since_epoch().count();
  }

  // ------------------------------------------------ one series

  // How long each occurrence of an event lasts.
  struct Length {
    bool all_day = false;
    std::int64_t days = 1;           // all-day events: whole days
    std::int64_t exact = 0;          // timed: seconds
    std::int64_t nominal_days = 0;   // timed with DURATION: days kept on the wall clock
    // An upper bound for the search window, not the real length: the 7200 s leave room for a day
    // that a clock change makes longer. One nominal day and 3600 exact seconds give 86400 + 7200 +
    // 3600 = 97200.
    std::int64_t longest() const {
      return all_day ? (days + 1) * day_seconds
                     : std::max<std::int64_t>(0, nominal_days) * day_seconds + 7200 +
                           std::max<std::int64_t>(0, exact);
    }
  };

  Length length_of(const VEvent& e) {
    Length length;
    const Time& start = *e.start;
    length.all_day = start.stamp.is_date;
    if (length.all_day) {
      if (e.end) {
        const std::int64_t span = e.end->stamp.civil - start.stamp.civil;
        // The end date is exclusive and part days round up: 10 to 12 March is 172800 s, and
        // (172800 + 86399) / 86400 gives 2 days. An end on or before the start still gives 1.
        length.days = std::max<std::int64_t>(1, (span + day_seconds - 1) / day_seconds);
      } else if (e.duration) {
        const std::int64_t seconds = e.duration->nominal_days() * day_seconds +
                                     e.duration->exact_seconds();
        length.days = std::max<std::int64_t>(1, (seconds + day_seconds - 1) / day_seconds);
      }
    } else if (e.end) {
      // An end given as a time: the same exact length for every occurrence.
      length.exact = std::max<std::int64_t>(0, instant_of(*e.end) - instant_of(start));
    } else if (e.duration) {
      // Kept apart because a nominal day follows the wall clock while hours are exact: across a
      // one-hour spring change P1D from 09:00 ends at 09:00 after 23 hours, PT24H ends at 10:00.
      length.nominal_days = e.duration->nominal_days();
      length.exact = e.duration->exact_seconds();
    }
    return length;
  }

  struct Occurrence {
    std::int64_t start;
    std::int64_t end;
  };

  // An occurrence that starts at `civil` wall-clock time of `zone`.
  Occurrence place(std::int64_t civil, const Zone& zone, const Length& length) {
    if (length.all_day) {
      const std::int64_t day = civil::floor_div(civil, day_seconds);
      // Shown from the first day's midnight to the last day's 23:59:59.
      return {local_day_start(day), local_day_start(day + length.days) - 1};
    }
    const std::int64_t start = zone.instant_of(civil);
    std::int64_t end = start;
    if (length.nominal_days != 0) end = zone.instant_of(civil + length.nominal_days * day_seconds);
    end += length.exact;
    return {start, std::max(start, end)};
  }

  void emit(const VEvent& e, const Occurrence& o, bool all_day) {
    if (!span_.touches(o.start, o.end)) return;
    Event event;
    event.calendar = calendar_;
    event.title = e.summary;
    event.location = e.location;
    event.start = Instant{std::chrono::seconds{o.start}};
    event.end = Instant{std::chrono::seconds{o.end}};
    event.all_day = all_day;
    out_.push_back(std::move(event));
  }

  // An event that stands for itself alone: no repetition, or an override.
  void emit_single(const VEvent& e) {
    const Length length = length_of(e);
    emit(e, place(e.start->stamp.civil, zone_of(*e.start), length), length.all_day);
  }

  // The date of a time in the wall-clock of `zone`, for dates named alone.
  std::int64_t day_of(const Time& time, const Zone& zone) {
    // A date or local time keeps the day as written; a UTC time is first turned into the zone's
    // wall clock, so 23:30Z on 1 January is 2 January in a zone one hour ahead.
    if (time.stamp.is_date || !time.stamp.utc) return civil::floor_div(time.stamp.civil, day_seconds);
    return civil::floor_div(zone.civil_of(time.stamp.civil), day_seconds);
  }

  // Whether `named` (an EXDATE or RECURRENCE-ID) names the occurrence that
  // was to start at `civil` in `zone` (instant `at`): the same date when
  // either is a date, else the same instant.
  bool names(const Time& named, std::int64_t civil, std::int64_t at, bool date_series,
             const Zone& zone) {
    // An EXDATE given as a date thus removes a timed occurrence on that day, and more than one if
    // the series has several that day.
    if (named.stamp.is_date || date_series) {
      return day_of(named, zone) == civil::floor_div(civil, day_seconds);
    }
    return instant_of(named) == at;
  }

  // Plans the starts of the series within a widened window, removes duplicates and the excluded or
  // overridden ones, then emits the rest with their length. Wall-clock time drives the repetition
  // and instants drive ordering and comparison, so 09:00 stays 09:00 across a clock change.
  // `overrides` holds the events of the same UID that have a RECURRENCE-ID; finish() emits those
  // themselves.
  void expand_series(const VEvent& master, const std::vector<const VEvent*>& overrides) {
    const Time& start = *master.start;
    const bool date_series = start.stamp.is_date;
    const Zone& zone = date_series ? machine_zone() : zone_of(start);
    const Length length = length_of(master);

    // Later occurrences that an override for this and every later one changes.
    struct Future {
      std::int64_t from;   // instant of the occurrence it names
      std::int64_t shift;  // wall-clock seconds it moves them by
      const VEvent* event;
      Length length;
    };
    std::vector<Future> futures;
    std::int64_t widest = 0;
    for (const VEvent* o : overrides) {
      // An override whose dates and times are of another kind than the series can't shift it; it
      // still replaces the occurrence it names further down.
      if (!o->this_and_future || o->recurrence_id->stamp.is_date != date_series) continue;
      if (o->start->stamp.is_date != date_series) continue;
      const auto wall = [&](const Time& t) {
        return date_series ? t.stamp.civil : zone.civil_of(instant_of(t));
      };
      const std::int64_t named_civil = wall(*o->recurrence_id);
      const std::int64_t moved_civil = wall(*o->start);
      // Naming the 09:00 occurrence and starting at 10:30 that day gives a shift of 5400, added to
      // later occurrences until another such override takes over.
      Future future{instant_of(*o->recurrence_id), moved_civil - named_civil, o, length_of(*o)};
      if (future.length.all_day != date_series) future.length = length;
      widest = std::max({widest, std::abs(future.shift), future.length.longest()});
      futures.push_back(future);
    }
    // Ordered so that the last match in the loop below is the latest change in force.
    std::sort(futures.begin(), futures.end(),
              [](const Future& a, const Future& b) { return a.from < b.from; });

    // Wall-clock bounds wide enough for every occurrence that can touch the span.
    const std::int64_t slack = 2 * day_seconds + widest;
    const std::int64_t low = span_.from - length.longest() - slack;
    const std::int64_t high = span_.to + slack;

    struct Planned {
      std::int64_t civil;
      std::int64_t at;
      std::optional<Occurrence> own;  // an RDATE period's own length
    };
    std::vector<Planned> planned;
    const auto plan = [&](std::int64_t civil) {
      planned.push_back({civil, date_series ? local_day_start(civil::floor_div(civil, day_seconds))
                                            : zone.instant_of(civil),
                         std::nullopt});
    };
    // The start counts as an occurrence even when no rule produces it; if one does, the duplicate
    // goes below.
    if (start.stamp.civil >= low && start.stamp.civil <= high) plan(start.stamp.civil);
    for (const Rule& rule : master.rules) {
      std::optional<std::int64_t> until;
      // The limit is compared as wall-clock time, so a UTC one is converted to the series' zone. A
      // limit given as a date includes that whole day, hence 86399 s more.
      if (rule.until) {
        if (rule.until->utc) {
          until = zone.civil_of(rule.until->civil);
        } else {
          until = rule.until->civil + (rule.until->is_date ? day_seconds - 1 : 0);
        }
      }
      expand(rule, start.stamp.civil, date_series, until, low, high, [&](std::int64_t civil) {
        plan(civil);
        return true;
      });
    }
    for (const DateEntry& date : master.dates) {
      const std::int64_t at = instant_of(date.time);
      const std::int64_t civil = date.time.stamp.is_date ? date.time.stamp.civil : zone.civil_of(at);
      if (civil < low || civil > high) continue;
      Planned entry{civil, date_series ? local_day_start(civil::floor_div(civil, day_seconds)) : at,
                    std::nullopt};
      if (!date_series && (date.period_end || date.period_length)) {
        std::int64_t end = at;
        if (date.period_end) {
          end = instant_of(*date.period_end);
        } else {
          const Zone& own = zone_of(date.time);
          const std::int64_t own_civil = own.civil_of(at);
          if (date.period_length->nominal_days() != 0) {
            end = own.instant_of(own_civil + date.period_length->nominal_days() * day_seconds);
          }
          end += date.period_length->exact_seconds();
        }
        entry.own = Occurrence{at, std::max(at, end)};
      }
      planned.push_back(entry);
    }
    // The sort is stable and std::unique keeps the first of equals, so the start and the rules
    // take precedence over an RDATE at the same instant.
    std::stable_sort(planned.begin(), planned.end(),
                     [](const Planned& a, const Planned& b) { return a.at < b.at; });
    planned.erase(std::unique(planned.begin(), planned.end(),
                              [](const Planned& a, const Planned& b) { return a.at == b.at; }),
                  planned.end());

    for (const Planned& p : planned) {
      // Compared with the original start, before any shift, because EXDATE and RECURRENCE-ID name
      // the occurrence as the series placed it.
      const auto named = [&](const Time& t) { return names(t, p.civil, p.at, date_series, zone); };
      if (std::any_of(master.excluded.begin(), master.excluded.end(), named)) continue;
      if (std::any_of(overrides.begin(), overrides.end(),
                      [&](const VEvent* o) { return named(*o->recurrence_id); })) {
        continue;  // the override stands in for it
      }
      const Future* future = nullptr;
      // Strictly earlier, as the named occurrence itself was skipped above and comes from the
      // override.
      for (const Future& f : futures) {
        if (f.from < p.at) future = &f;
      }
      if (future) {
        const Occurrence moved = place(p.civil + future->shift, zone, future->length);
        emit(*future->event, moved, date_series);
      } else if (p.own) {
        emit(master, *p.own, date_series);
      } else {
        emit(master, place(p.civil, zone, length), date_series);
      }
    }
  }

  // ------------------------------------------------ collecting

  void finished_event(std::unique_ptr<VEvent> e) {
    if (!e->start) return;
    // Decided early only when both zones are known; otherwise the event is kept, since a later
    // VTIMEZONE could move it into or out of the span. Repeating events and overrides wait for the
    // rest of the file in either case.
    if (!e->repeats() && !e->recurrence_id && zone_known(*e->start) &&
        (!e->end || zone_known(*e->end))) {
      // A lone event outside the span is of no further use: an override of
      // it stands for itself.
      const Length length = length_of(*e);
      const Occurrence o = place(e->start->stamp.civil, zone_of(*e->start), length);
      if (!span_.touches(o.start, o.end)) return;
    }
    kept_.push_back(std::move(e));
  }

  // Groups the overrides by UID first, so their order relative to the master event in the file
  // doesn't matter.
  void finish() {
    std::unordered_map<std::string, std::vector<const VEvent*>> overrides;
    for (const auto& e : kept_) {
      if (e->recurrence_id) overrides[e->uid].push_back(e.get());
    }
    static const std::vector<const VEvent*> none;
    for (const auto& e : kept_) {
      const auto found = e->recurrence_id ? overrides.end() : overrides.find(e->uid);
      const auto& replacing = found == overrides.end() ? none : found->second;
      if (e->recurrence_id) {
        emit_single(*e);
      } else if (e->repeats() || !replacing.empty()) {
        // A single event with an override also goes this way, so that the override replaces it
        // instead of both being shown.
        expand_series(*e, replacing);
      } else {
        emit_single(*e);
      }
    }
  }

  // The optional fields tell a property that was missing from one whose value is 0, such as a zero
  // offset.
  struct PendingObservance {
    std::optional<std::int64_t> start;
    std::optional<int> from;
    std::optional<int> to;
    std::vector<Rule> rules;
    std::vector<std::int64_t> dates;
  };

  const std::string& calendar_;
  Span span_;
  Components components_;
  std::unique_ptr<VEvent> event_;
  std::vector<std::unique_ptr<VEvent>> kept_;
  std::optional<std::string> zone_name_;
  std::vector<Observance> observances_;
  std::optional<PendingObservance> observance_;
  std::unordered_map<std::string, std::shared_ptr<const Zone>> defined_;
  std::unordered_map<std::string, int> zone_ids_;
  std::vector<std::string> zone_names_;
  std::vector<std::shared_ptr<const Zone>> resolved_;
  std::vector<Event> out_;
};

}  // namespace

std::optional<std::map<std::string, std::string>> read_calendar_properties(
    std::istream& in, const std::vector<std::string_view>& names) {
  ContentLines lines(in);
  Components components;
  std::string text;
  ContentLine line;
  std::vector<std::string> closed;
  bool found = false;
  std::map<std::string, std::string> values;
  while (lines.next(text)) {
    if (!parse_content_line(text, line)) continue;
    if (components.step(line, closed)) {
      // Needs depth 1: a VCALENDAR nested in another component is not taken.
      if (!found && components.depth() == 1 && components.top_is("VCALENDAR")) found = true;
      // Only the first VCALENDAR names the calendar.
      if (found && components.depth() == 0) break;
      continue;
    }
    // Properties of events and zones lie deeper than depth 1 and are passed over.
    if (!found || components.depth() != 1) continue;
    for (const std::string_view name : names) {
      // The first value wins, stored under the spelling in `names`, so callers can look it up
      // whatever the file's letter case.
      if (same_name(line.name, name) && !values.contains(std::string(name))) {
        values.emplace(std::string(name), text::scrub_utf8(unescape_text(line.value)));
      }
    }
  }
  if (!found) return std::nullopt;
  return values;
}

std::vector<Event> read_events(std::istream& in, const std::string& calendar, Instant from,
                               Instant to) {
  FileReader reader(calendar, from, to);
  reader.read(in);
  return reader.take();
}

}  // namespace tovrin::calendar_reader
