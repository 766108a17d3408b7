// Running the calendar reader and reading what it prints: the access state,
// this computer's calendars, and the events of the chosen ones.
#include <sys/wait.h>

#include <algorithm>

#include "calendar/calendar.h"
#include "core/json_read.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/system.h"

namespace tovrin::calendar {

namespace {

// The bytes are scrubbed before the trim, so the trim works on repaired text. The copy into a
// string is made within the same expression, before any temporary that the trimmed view may point
// into is gone.
std::string decoded_trimmed(std::string_view bytes) { return std::string(text::trim(text::scrub_utf8(bytes))); }

// How a text field is kept: ids and stamps exactly as the reader gives them
// (ids are compared with the choices and handed back to the reader, stamps
// are read as dates), every text that is shown or put in a prompt cleaned of
// control and direction characters; a place may span lines, and keeps them
// (a tab taken as a line end).
enum class Kept { as_is, cleaned, lines };

std::string kept(std::string value, Kept how) {
  // The swap comes before the cleaning, so a line end made from a tab is handled by the same rule
  // as one the reader printed. The value is the function's own copy, so the caller's text does not
  // change.
  if (how == Kept::lines) std::ranges::replace(value, '\t', '\n');
  return how == Kept::as_is ? std::move(value) : text::clean_outside(value, how == Kept::lines);
}

// A required text field of a reader record.
Status read_text(const Json& object, const char* key, std::string& into, Kept how = Kept::cleaned) {
  // Only an absent key is reported as missing; a key holding null is found and goes on to
  // read_string. The target is written only once the value has been read, so a failure leaves it
  // as it was.
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  TOVRIN_TRY(value, json_read::read_string(*it));
  into = kept(std::move(value), how);
  return {};
}

// An optional text field: missing or null reads as absent.
Status read_optional_text(const Json& object, const char* key, std::optional<std::string>& into,
                          Kept how = Kept::cleaned) {
  auto it = object.find(key);
  // Nothing is written here, so the caller's field must already be empty; the fresh records made
  // below see to that.
  if (it == object.end() || it->is_null()) return {};
  TOVRIN_TRY(value, json_read::read_string(*it));
  into = kept(std::move(value), how);
  return {};
}

// Fields are checked in a fixed order and the first bad one ends the record with its message. Keys
// not looked up here are ignored, so the reader may print more than is read.
Result<CalendarInfo> read_calendar_info(const Json& v) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct CalendarInfo"));
  CalendarInfo c;
  // The id must keep its exact bytes: read_chosen_events compares it with the saved choice, and a
  // cleaned id could stop matching.
  if (auto s = read_text(v, "id", c.id, Kept::as_is); !s) return fail(s.error());
  if (auto s = read_text(v, "title", c.title); !s) return fail(s.error());
  if (auto s = read_text(v, "account", c.account); !s) return fail(s.error());
  if (auto s = read_text(v, "kind", c.kind); !s) return fail(s.error());
  if (auto s = read_optional_text(v, "color", c.color); !s) return fail(s.error());
  return c;
}

Result<Event> read_event(const Json& v) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct Event"));
  Event e;
  if (auto s = read_text(v, "calendar", e.calendar, Kept::as_is); !s) return fail(s.error());
  if (auto s = read_text(v, "title", e.title); !s) return fail(s.error());
  if (auto s = read_text(v, "start", e.start, Kept::as_is); !s) return fail(s.error());
  if (auto s = read_text(v, "end", e.end, Kept::as_is); !s) return fail(s.error());
  // The flag is a boolean, which read_text cannot take, so its absence is reported here in the
  // same wording.
  auto all_day = v.find("allDay");
  if (all_day == v.end()) return fail("missing field `allDay`");
  TOVRIN_TRY(flag, json_read::read_bool(*all_day));
  e.all_day = flag;
  if (auto s = read_optional_text(v, "location", e.location, Kept::lines); !s) return fail(s.error());
  return e;
}

// The reader's output as an array of records, or the fault's description.
template <class T, class ReadOne>
Result<std::vector<T>> read_array(std::string_view output, ReadOne read_one) {
  // One bad record fails the whole array, and the records read before it are dropped with it.
  // Callers therefore get the complete list or a description of the fault, not a part of the list.
  TOVRIN_TRY(value, json_read::parse_strict(output));
  if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    TOVRIN_TRY(record, read_one(item));
    out.push_back(std::move(record));
  }
  return out;
}

using Kind = ReaderFault::Kind;

// Returning the bare unexpected lets functions with different Reading types hand back the same
// fault.
std::unexpected<ReaderFault> fault(Kind kind, std::string_view text) {
  return std::unexpected(ReaderFault{kind, std::string(text)});
}
std::unexpected<ReaderFault> other(std::string_view text) { return fault(Kind::other, text); }

// A failure that reading again cannot mend: access refused, the reading
// stopped, or more output than is ever read.
bool is_final(Kind kind) { return kind == Kind::not_allowed || kind == Kind::stopped || kind == Kind::too_large; }

}  // namespace

// The switch has no default, and the return after it answers for a value outside the enumerators.
// The words do not all survive a round trip: parse_access_status reads "unavailable" as
// notDetermined.
std::string_view access_text(CalendarAccess access) {
  switch (access) {
    case CalendarAccess::notDetermined: return "notDetermined";
    case CalendarAccess::denied: return "denied";
    case CalendarAccess::restricted: return "restricted";
    case CalendarAccess::writeOnly: return "writeOnly";
    case CalendarAccess::fullAccess: return "fullAccess";
    case CalendarAccess::unavailable: return "unavailable";
  }
  return "unavailable";
}

// Exit codes 0 and 2 both come back as output, with 2 setting not_allowed. A caller must look at
// that flag before parsing the text; other exit codes, or death by a signal, become a fault
// carrying the reader's error output.
Reading<ReaderOutput> run_calendar_helper(const std::vector<std::string>& args, const ReaderPlace& place) {
  auto program = place.folder.empty() ? platform::program_beside_running(reader_name)
                                      : platform::program_in_folder(place.folder, reader_name);
  if (!program) return fault(Kind::unavailable, unavailable_text);
  // Checked before the start so that a reading already stopped launches no process; once it runs,
  // the drain below watches the same flag.
  if (place.stop && place.stop->load()) return fault(Kind::stopped, stopped_text);
  platform::SpawnOptions options;
  options.in = platform::Stream::null;
  options.out = platform::Stream::pipe;
  options.err = platform::Stream::pipe;
  // In its own group the reader does not receive signals sent to this program's process group,
  // such as an interrupt typed in a terminal.
  options.own_process_group = true;
  auto child = platform::spawn_process(*program, args, options);
  if (!child) return other("the calendar reader did not start: " + child.error());
  // Only an access request gets the longer wait: {"request"} may run for deadline_ms plus
  // request_wait_ms, while {"calendars"} has deadline_ms alone.
  const bool request = !args.empty() && args.front() == "request";
  platform::Finished done = platform::drain_until_exit(
      *child, {.max_out = reader_output_cap,
               .timeout_ms = place.deadline_ms + (request ? request_wait_ms : 0),
               .stop = place.stop});
  // Only a reader that exited goes on to have its wait status examined. A late reader shows the
  // same text as an unavailable one but keeps its own kind, which is_final does not count, so
  // read_chosen_events marks it for another try.
  switch (done.end) {
    case platform::DrainEnd::exited: break;
    case platform::DrainEnd::too_large: return fault(Kind::too_large, too_large_text);
    case platform::DrainEnd::timed_out: return fault(Kind::late, unavailable_text);
    case platform::DrainEnd::stopped: return fault(Kind::stopped, stopped_text);
  }
  int st = done.wait_status;
  // WEXITSTATUS means something only when WIFEXITED holds, so the test for a normal exit has to
  // come first.
  if (WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 2))
    return ReaderOutput{decoded_trimmed(done.out), WEXITSTATUS(st) == 2};
  return other("the calendar reader failed: " + decoded_trimmed(done.err));
}

// Output that is not an object, lacks a text "access" or holds an unknown word counts as
// notDetermined, so this function has no failure of its own to report.
CalendarAccess parse_access_status(std::string_view line) {
  auto value = json_read::parse_strict(line);
  if (!value || !value->is_object()) return CalendarAccess::notDetermined;
  auto it = value->find("access");
  if (it == value->end() || !it->is_string()) return CalendarAccess::notDetermined;
  const std::string& word = it->get_ref<const std::string&>();
  if (word == "denied") return CalendarAccess::denied;
  if (word == "restricted") return CalendarAccess::restricted;
  if (word == "writeOnly") return CalendarAccess::writeOnly;
  if (word == "fullAccess") return CalendarAccess::fullAccess;
  return CalendarAccess::notDetermined;
}

Reading<std::vector<CalendarInfo>> list_calendars(const ReaderPlace& place) {
  auto run = run_calendar_helper({"calendars"}, place);
  if (!run) return std::unexpected(run.error());
  // Tested before the parse, so a refusal is reported as one and not as a list that did not read.
  if (run->not_allowed) return fault(Kind::not_allowed, not_allowed_text);
  auto list = read_array<CalendarInfo>(run->text, read_calendar_info);
  if (!list) return other("the calendar reader's list did not read: " + list.error());
  return std::move(*list);
}

Reading<std::vector<Event>> read_calendar_events(const std::vector<Choice>& choices, std::string_view base_day,
                                                std::int64_t first, std::int64_t last, const ReaderPlace& place) {
  std::vector<std::string> ids;
  for (const Choice& c : choices)
    if (c.enabled) ids.push_back(c.id);
  // With no enabled choice the answer is an empty list, given without starting the reader or
  // looking at the date.
  if (ids.empty()) return std::vector<Event>{};
  auto base = parse_day(base_day);
  std::int64_t from = 0;
  std::int64_t to = 0;
  // The base is tested first, as the additions dereference it. The end handed to the reader is the
  // day after `last`: from 2024-05-06 with first 0 and last 6, the arguments are 2024-05-06 and
  // 2024-05-13. Offsets that overflow end as "no date".
  if (!base || __builtin_add_overflow(*base, first, &from) || __builtin_add_overflow(*base, last, &to) ||
      __builtin_add_overflow(to, 1, &to))
    return other("no date");
  auto run = run_calendar_helper({"events", day_text(from), day_text(to), text::join(ids, ",")}, place);
  if (!run) return std::unexpected(run.error());
  if (run->not_allowed) return fault(Kind::not_allowed, not_allowed_text);
  auto events = read_array<Event>(run->text, read_event);
  if (!events) return other("the calendar reader's events did not read: " + events.error());
  return std::move(*events);
}

// Runs the reader up to twice: first for the calendars, then for the events, and the second only
// if an enabled choice is still among the listed calendars. The retry flag tells the caller
// whether reading again could help.
std::expected<ChosenEvents, ReadFailure> read_chosen_events(const std::vector<Choice>& choices,
                                                            std::string_view base_day, std::int64_t first,
                                                            std::int64_t last, const ReaderPlace& place) {
  auto failure = [](std::string_view text, bool retry) { return std::unexpected(ReadFailure{std::string(text), retry}); };
  auto failed = [](ReaderFault f) {
    return std::unexpected(ReadFailure{std::move(f.text), !is_final(f.kind), f.kind});
  };
  bool any_enabled = false;
  for (const Choice& c : choices) any_enabled = any_enabled || c.enabled;
  // Decided before any process starts; a new try would find the same choices, so no retry is
  // offered.
  if (!any_enabled) return failure(nothing_chosen_text, false);
  auto calendars = list_calendars(place);
  if (!calendars) return failed(std::move(calendars.error()));
  for (const Choice& c : choices) {
    if (!c.enabled) continue;
    bool listed = false;
    for (const CalendarInfo& info : *calendars) listed = listed || info.id == c.id;
    if (!listed) continue;
    // The first enabled choice found in the list is enough to go on. The whole set of choices is
    // passed, not just the one found, and both paths below return, so events are read at most
    // once.
    auto events = read_calendar_events(choices, base_day, first, last, place);
    if (!events) return failed(std::move(events.error()));
    return ChosenEvents{std::move(*calendars), std::move(*events)};
  }
  return failure(chosen_gone_text, false);
}

}  // namespace tovrin::calendar
