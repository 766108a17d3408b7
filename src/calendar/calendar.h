// Calendar access. The household's calendars are read only through the
// calendar reader program beside the executable, started once per reading
// and waited for; nothing is kept between calls but the household's choices
// in calendars.json. Other folders call: the day numbers and day words (any
// subsystem that reads dates), the readings and the choices (the chat), the
// event lines and day wording (the chat's calendar answers and text), and
// add_commands (the application).
//
// Days: a day is a signed count of days since 1970-01-01 in the proleptic
// Gregorian calendar, written and read as year-month-day texts. Day numbers
// carry no time zone: they name the household's local days.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replies/replies.h"
#include "core/result.h"

namespace tovrin::dispatch {
class Table;
}

namespace tovrin::calendar {

// The day number of "year-month-day": the text split at "-", the first three
// pieces whole numbers (an optional "+", then ASCII digits), the month 1 to
// 12 and the day 1 to 31; a day past the month's end counts on into the next
// month. Pieces after the third are not read. Nothing for anything else,
// and for a date whose day number does not fit 64 bits.
std::optional<std::int64_t> parse_day(std::string_view text);

// The day number of a year, a month 1 to 12 and a day 1 to 31 (a day past
// the month's end counts on into the next month), as parse_day reads them;
// nothing when it does not fit 64 bits.
std::optional<std::int64_t> day_from_civil(std::int64_t year, unsigned month, unsigned day);

struct YearMonthDay {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
};

// The proleptic Gregorian date of a day number.
YearMonthDay civil_from_day(std::int64_t day);

// The day's year-month-day text, the year zero-padded to four digits and
// month and day to two.
std::string day_text(std::int64_t day);

// The day's weekday in English: "Thursday" for day 0, and on through the
// week, also before 1970.
std::string_view weekday_name(std::int64_t day);

// "January" for 1 to "December" for 12; empty for any other number.
std::string_view month_name(unsigned month);

// Monday 0 to Sunday 6.
int weekday_number(std::int64_t day);

// "Thursday, January 1": the weekday, the month and the day of month with no
// leading zero.
std::string day_label(std::int64_t day);

// A reader's local wall-clock stamp: its day and its minute of the day
// (hour × 60 + minute, not range-checked).
struct EventStamp {
  std::int64_t day = 0;
  std::int64_t minute = 0;
  bool operator==(const EventStamp&) const = default;
};

// "YYYY-MM-DDTHH:MM", anything after the minute's two characters ignored:
// the date as parse_day reads it, an hour with an optional sign, and a minute
// of two ASCII digits or a sign and one digit. Nothing for anything else.
std::optional<EventStamp> parse_event_stamp(std::string_view text);

// --------------------------------------------------------------- day words

// The question lower-cased by the full Unicode rules, with every U+2019 made
// an ASCII apostrophe. The phrases of the day words are looked for in it as
// plain substrings.
std::string normalise_question(std::string_view text);

// The maximal runs of Unicode alphabetic or numeric characters.
std::vector<std::string> alphanumeric_words(std::string_view text);
// The maximal runs of letters, digits and "-".
std::vector<std::string> hyphen_words(std::string_view text);
// The next maximal run of letters, digits and the ASCII apostrophe at or
// after `at` ("it's" is one word), `at` moved past it; nothing at the end.
std::optional<std::string_view> next_word(std::string_view text, std::size_t& at);
// The pieces between "," and " ", empty pieces dropped.
std::vector<std::string_view> space_words(std::string_view text);

// The days a question names, as offsets from today (0 today, -1 yesterday),
// ascending, without repeats and never empty: "next week" is Monday to
// Sunday of the coming week, a weekday the next such day (a week on with
// "next" when it is today), "weekend" the coming Saturday and Sunday, and no
// day word today and the six days after. Today's day text that does not
// read gives 0 to 6.
std::vector<std::int64_t> day_offsets_from_words(std::string_view question, std::string_view today);

// The offset 0 to 6 of a question's day part: "today", "tomorrow", a
// weekday name, "this" and a weekday name, each of them perhaps after "on";
// nothing for any other list of words.
std::optional<std::int64_t> day_phrase_offset(std::int64_t today, const std::vector<std::string>& words);

// --------------------------------------------------------------- the reader

// The access the system gives to the calendars, in this order; `unavailable`
// is ours alone, for a reader that could not be run or failed.
enum class CalendarAccess { notDetermined, denied, restricted, writeOnly, fullAccess, unavailable };

// The member's own name ("notDetermined", …, "unavailable").
std::string_view access_text(CalendarAccess access);

// One calendar of this computer, as the reader lists it.
struct CalendarInfo {
  std::string id;
  std::string title;
  std::string account;
  std::string kind;
  std::optional<std::string> color;  // "#rrggbb"
  bool operator==(const CalendarInfo&) const = default;
};

// One event, its stamps local wall-clock texts (parse_event_stamp).
struct Event {
  std::string calendar;  // the id of its calendar
  std::string title;
  std::string start;
  std::string end;
  bool all_day = false;
  std::optional<std::string> location;  // its lines kept
  bool operator==(const Event&) const = default;
};

// One calendar choice of the household.
struct Choice {
  std::string id;
  std::string name;  // the household's own name, may be empty
  bool enabled = false;
  bool operator==(const Choice&) const = default;
};

// A reader run that ended with status 0 or 2: its standard output decoded
// (U+FFFD for bytes that are not UTF-8) and trimmed of White_Space.
struct ReaderOutput {
  std::string text;
  bool not_allowed = false;  // status 2
};

// Why a reader run or reading failed: the kind callers act on, and the
// words; no caller looks at the words.
struct ReaderFault {
  enum class Kind {
    unavailable,  // no reader in its place
    late,         // the run passed its deadline; its words are unavailable_text
    too_large,    // the run printed more than reader_output_cap
    stopped,      // the stop flag ended it
    not_allowed,  // the reader may not read calendars (status 2)
    other,        // it did not start or failed, its output did not read, no date
  };
  Kind kind = Kind::other;
  std::string text;
  bool operator==(const ReaderFault&) const = default;
};

template <class T>
using Reading = std::expected<T, ReaderFault>;

inline constexpr std::string_view reader_name = "tovrin-calendar";
inline constexpr std::string_view unavailable_text = "unavailable";
// The one failure that stays until the household changes the access.
inline constexpr std::string_view not_allowed_text = "Tovrin may not read calendars on this computer yet.";

// The most of a run's standard output that is read. The reader prints one
// line: a household's calendars, or their events over the two weeks at most
// a question names, take kilobytes (under 0.5 MB on a 50 MB calendar of
// 150,000 events); 4 MiB holds some 20,000 events.
inline constexpr std::size_t reader_output_cap = 4u << 20;
inline constexpr std::string_view too_large_text =
    "the calendar reader printed more than 4 MiB, so Tovrin stopped reading it";
// How long a run may take: the reader reads those two weeks of that 50 MB
// calendar in about a second, a household's own in milliseconds. "request"
// waits on top of it for the household's answer to the system's prompt, as
// long as the reader does.
inline constexpr std::int64_t reader_deadline_ms = 10'000;
inline constexpr std::int64_t request_wait_ms = 300'000;
// A run ended by the stop flag; never read again.
inline constexpr std::string_view stopped_text = "the calendar reading was stopped";

// Where the reader is looked for: `folder` when one is given (tests), else
// beside the running executable; how long a run may take; and the flag that
// ends a run (looked at every 100 ms; none: only the deadline does). Every
// reading below takes one.
struct ReaderPlace {
  std::filesystem::path folder;
  std::int64_t deadline_ms = reader_deadline_ms;
  const std::atomic<bool>* stop = nullptr;
};

// Runs the reader with one to four arguments, standard input the null
// device, in a process group of its own, and waits for it until the place's
// deadline (request_wait_ms more for "request"). "unavailable" (nothing
// started) when it is not a regular file in its place, and for a run that
// passes the deadline (ended, with whatever it started); "the calendar
// reader did not start: …"; too_large_text for a run that prints more than
// reader_output_cap (ended there); stopped_text once the stop flag is set
// (nothing started when it already is); "the calendar reader failed: " and
// its trimmed standard error for any status but 0 and 2, or a signal.
Reading<ReaderOutput> run_calendar_helper(const std::vector<std::string>& args, const ReaderPlace& place = {});

// The access a status line reports; `notDetermined` for a line that does
// not read and for every word it does not know. Never `unavailable`.
CalendarAccess parse_access_status(std::string_view line);

// The calendars in the reader's order (account, then title); a run failure
// unchanged, not_allowed_text on status 2, or "the calendar reader's list
// did not read: …".
Reading<std::vector<CalendarInfo>> list_calendars(const ReaderPlace& place = {});

// The events of the enabled choices from base day + first to base day +
// last, both included, in the reader's order (start, then title). No enabled
// choice: an empty list, no reader run. "no date" for a base day that does
// not read; run failures and not_allowed_text as list_calendars, or "the
// calendar reader's events did not read: …".
Reading<std::vector<Event>> read_calendar_events(const std::vector<Choice>& choices, std::string_view base_day,
                                                std::int64_t first, std::int64_t last,
                                                const ReaderPlace& place = {});

struct ChosenEvents {
  std::vector<CalendarInfo> calendars;
  std::vector<Event> events;
};

// A failed chosen reading, and whether reading again may help: not when
// access is refused, the reading was stopped, the output passed its cap,
// nothing is chosen, or no chosen calendar is still on this computer.
struct ReadFailure {
  std::string text;
  bool retry_worth = false;
  ReaderFault::Kind kind = ReaderFault::Kind::other;
};

inline constexpr std::string_view nothing_chosen_text = "no calendar is chosen";
inline constexpr std::string_view chosen_gone_text = "no chosen calendar is on this computer";

// The calendar list, then the events of the choices when an enabled choice
// names a listed calendar (ids compared byte for byte): two reader runs at
// most, none when nothing is enabled.
std::expected<ChosenEvents, ReadFailure> read_chosen_events(const std::vector<Choice>& choices,
                                                            std::string_view base_day, std::int64_t first,
                                                            std::int64_t last, const ReaderPlace& place = {});

// --------------------------------------------------------------- choices

// calendars.json in the application data folder; "HOME not set" without a
// usable HOME.
Result<std::filesystem::path> calendar_choices_path();

// The stored choices; none when the file is missing, unreadable or not an
// array of choices (each with an "id"; a missing "name" is empty, a missing
// "enabled" false). Never moves or repairs the file.
std::vector<Choice> load_calendar_choices();

// An array of choice objects as the page sends them ("id" required, text;
// "name" text and "enabled" a boolean when present).
Result<std::vector<Choice>> choices_from_json(const Json& value);

// What a save keeps: choices with an id that is not only white space, the
// first of each exact id, names trimmed and cut to 60 characters.
std::vector<Choice> clean_choices(const std::vector<Choice>& choices);

// The file's text: a two-space indented array, no final newline; "[]" empty.
std::string choices_file_text(const std::vector<Choice>& choices);

// The reply of the three calendar commands: "access", "calendars" (each
// with "id", "title", "account", "kind", "color" or null), "choices".
Json calendar_state_json(CalendarAccess access, const std::vector<CalendarInfo>& calendars,
                         const std::vector<Choice>& choices);

// The access (reader "status"), this computer's calendars under full
// access, and the stored choices, whatever the reader did.
Json calendar_state(const ReaderPlace& place = {});
// The same after the reader's "request", which asks only while nothing is
// decided and may wait for the household's answer.
Json calendar_request(const ReaderPlace& place = {});
// Cleans and stores the choices, then answers as calendar_state; a failed
// write fails with its text and runs no reader.
Result<Json> calendar_save(const std::vector<Choice>& choices, const ReaderPlace& place = {});

// calendar_state, calendar_request and calendar_save, as task commands: a
// reader run never holds up the window or other commands.
void add_commands(dispatch::Table& table);

// --------------------------------------------------------------- event lines

// What names an event's calendar: this computer's calendars and the
// household's choices (only enabled ones count).
struct CalendarNames {
  std::vector<CalendarInfo> calendars;
  std::vector<Choice> choices;
};

// One event as worded on one day.
struct EventLine {
  std::string when;           // "09:00 to 10:00", "all day (day 2 of 3)", …
  std::string title;          // trimmed, "(no title)" when empty
  std::string calendar_name;  // the choice's name, else the calendar's title, else empty
  std::string place;          // ", at " and the location, or empty
  std::int64_t sort_key = 0;  // -1 all day, the start minute, 0 from an earlier day
  bool all_day = false;
  bool operator==(const EventLine&) const = default;
};

// The lines of the events that overlap day `day` (the end exclusive; an
// event whose stamps do not read is left out), stably ordered by sort key,
// then title bytes.
std::vector<EventLine> event_lines_for_day(const std::vector<Event>& events, const CalendarNames& names,
                                           std::int64_t day);

// One text per line: "Dentist, 09:00 to 10:00 (Family), at High Street".
std::vector<std::string> day_event_blocks(const std::vector<EventLine>& lines);

// "Thursday, December 17: Dentist, 09:00 to 10:00 (Family); …." or nothing
// when the day has no events.
std::optional<std::string> day_answer_line(const std::vector<Event>& events, const CalendarNames& names,
                                           std::int64_t day);

// The day's section of the calendar text for the AI: "Friday 2026-12-18
// (tomorrow):" and a "- when: title (calendar), at place" line for each
// event, or " nothing on the calendar" on the heading's line.
std::string day_section(std::int64_t day, std::int64_t today, const std::vector<EventLine>& lines);

// --------------------------------------------------------------- questions in chat

// One chosen reading: read_chosen_events with its place, or a test's own.
using ChosenReader = std::function<std::expected<ChosenEvents, ReadFailure>(
    const std::vector<Choice>& choices, std::string_view base_day, std::int64_t first, std::int64_t last)>;

// read_chosen_events on the reader in `place`.
ChosenReader reader_at(ReaderPlace place = {});

// The reading, read again after 1.2 s (platform::clock().sleep_ms) while it
// fails with retry_worth, three readings at most; the last outcome counts.
std::expected<ChosenEvents, ReadFailure> read_with_retries(const ChosenReader& read,
                                                           const std::vector<Choice>& choices,
                                                           std::string_view today, std::int64_t first,
                                                           std::int64_t last);

inline constexpr std::string_view read_only_notice =
    "Nothing was changed. Tovrin can only read your calendars, so it cannot add, change or delete an event. Use "
    "the Calendar app for that.";
inline constexpr std::string_view read_again_text =
    "Tovrin could not read your calendars just now. Try again, or check Workshop > Tools > Calendars.";
inline constexpr std::string_view cannot_read_text =
    "Tovrin cannot read a calendar yet. To change that, open Workshop > Tools > Calendars.";
// When the reader printed more than is ever read for the days asked about.
inline constexpr std::string_view too_many_events_text =
    "Your calendars have more events on those days than Tovrin can read at once (more than 4 MiB), so it stopped "
    "reading them. Ask about fewer days, or choose fewer calendars in Workshop > Tools > Calendars.";
inline constexpr std::string_view too_many_events_note =
    "The household's calendars have more events on the days asked about than Tovrin can read at once, so do not "
    "make up events, dates or times. If the question needs the calendar, say that there are too many events to "
    "read for those days and that they can ask about fewer days. Answer any part of the question that needs no "
    "calendar.";
// The notes for the AI when the calendar could not be read: not allowed or
// nothing chosen, and still failing after the retries.
inline constexpr std::string_view cannot_see_note =
    "You cannot see the household's calendar right now, so do not make up events, dates or times. If the question "
    "needs the calendar, say that you cannot see it and that they can set one up in Workshop > Tools > Calendars. "
    "Answer any part of the question that needs no calendar.";
inline constexpr std::string_view could_not_read_note =
    "Tovrin could not read the household's calendar just now, so do not make up events, dates or times. If the "
    "question needs the calendar, say that you could not read it just now and that they can ask again in a moment. "
    "Answer any part of the question that needs no calendar.";

// A reply made without the AI: source "app" for the refusal and failures to
// read, "calendar" for an answer drawn from the calendar; or, with text and
// source empty, `stopped` when the stop flag ended the reading (the turn
// ends there).
struct CalendarAnswer {
  std::string text;
  std::string source;
  bool stopped = false;
  bool operator==(const CalendarAnswer&) const = default;
};

enum class FreeBusy { free, busy };

// "free" and "available" are free, "busy" is busy.
std::optional<FreeBusy> free_busy_word(std::string_view word);

struct QuestionKind {
  FreeBusy kind = FreeBusy::free;
  std::int64_t offset = 0;  // 0 to 6
  bool operator==(const QuestionKind&) const = default;
};

// "are we free on saturday", "am i busy this friday", "is tomorrow free for
// us": the kind and the day's offset; nothing for any other shape, and when
// today's day text does not read.
std::optional<QuestionKind> calendar_question_kind(std::string_view message, std::string_view today);

// One day (its offset 0 to 6) or the week (today and the six days after).
struct CalendarQuestion {
  bool week = false;
  std::int64_t offset = 0;
  bool operator==(const CalendarQuestion&) const = default;
};

// "what's on tomorrow", "what do we have on the calendar this week": the
// day or the week; nothing for any other shape.
std::optional<CalendarQuestion> parse_calendar_question(std::string_view message, std::string_view today);

// The words without the calendar filler at their front ("on our calendar").
std::vector<std::string> skip_calendar_words(std::vector<std::string> words);

// Whether the text asks if someone is free ("free", "busy", "available",
// "availability").
bool asks_about_availability(std::string_view text);
// Whether the text asks to create or change something.
bool asks_to_schedule(std::string_view text);

// Whether the message asks to change a calendar ("please add … to our
// calendar"), refused at once.
bool is_change_request(std::string_view message);

// Whether calendar_answer answers the message, judged on its shape alone
// (a change request, or a free/busy or day question with today readable);
// no reader runs.
bool calendar_answers(std::string_view message, std::string_view today);

// The app's own answer to a change request (no reading) or to a plainly
// shaped free/busy, day or week question (read with retries); nothing for
// any other message, which goes on to classify_question.
std::optional<CalendarAnswer> calendar_answer(std::string_view message, std::string_view today,
                                              const ChosenReader& read);

// What a calendar question gives the AI: the calendar part read for the days
// it names, or a note when the calendar could not be read; neither for a
// message that is no calendar question (no reader run), nor when the stop
// flag ended the reading (`stopped`: the turn ends there).
struct CalendarText {
  std::optional<chat::CalendarPart> read;
  std::optional<std::string> note;
  bool stopped = false;
};

CalendarText classify_question(std::string_view message, std::string_view today, const ChosenReader& read);

// --------------------------------------------------------------- reply checks

// The text without the file blocks ("<file name=…" to "</file>") an AI may
// have echoed, and without stray "</file>"; the text byte for byte when
// there was none.
std::string strip_file_blocks(std::string_view text);

// The reply cleaned of file blocks, `read_calendar` set when a read calendar
// part was given, the read-only notice (source "app") in place of a claim to
// have changed the calendar the message asked to change, and the calendar's
// answer (source "calendar") in place of a claim that a day is free when an
// all-day event fills it.
chat::ChatReply guard_calendar_reply(std::string_view message, const std::optional<chat::CalendarPart>& calendar,
                                     chat::ChatReply reply);

}  // namespace tovrin::calendar
