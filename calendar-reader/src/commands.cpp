/*
 * Runs one command of the reader and returns its exit status. run() picks the handler by the first
 * word; the two listing handlers check access, open a store, collect records, sort them and write
 * them as one list to `out`, while usage text goes to `err`. Sorting goes through composed(), so
 * two spellings of the same accented letter compare equal. The events handler lists the calendars
 * before it asks for events, and the folder-backed store depends on that order.
 */
#include "commands.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "local_time.h"
#include "output.h"

namespace tovrin::calendar_reader {
namespace {

// UTF-8 in NFC. Byte order of UTF-8 is code point order, so the composed
// bytes compare as the sorts need.
std::string composed(std::string_view text) {
  // When ICU reports a failure the text comes back unchanged, so sorting falls back to plain byte
  // order. On success, "e" followed by U+0301 and the single U+00E9 give the same bytes.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const auto source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::UnicodeString result = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  result.toUTF8String(out);
  return out;
}

std::string current_access(Platform& platform) {
  return access_name(platform.authorization_status(), platform.knows_write_only());
}

void print_status(Platform& platform, std::ostream& out) {
  emit(out, to_json(Status{current_access(platform)}));
}

void usage(std::ostream& err, std::string_view text) {
  err << text << '\n';
  err.flush();
}

// True when access is full; otherwise prints the status and the caller exits 2.
bool require_access(Platform& platform, std::ostream& out) {
  if (current_access(platform) == "fullAccess") return true;
  print_status(platform, out);
  return false;
}

int status_command(Platform& platform, std::ostream& out) {
  print_status(platform, out);
  return 0;
}

int request_command(Platform& platform, Clock& clock, std::ostream& out) {
  const std::unique_ptr<CalendarStore> store = platform.open_store();
  if (current_access(platform) == "notDetermined") {
    // Shared with the completion, which may run after the wait has given up.
    auto answered = std::make_shared<std::binary_semaphore>(0);
    store->request_full_access([answered] { answered->release(); });
    // The wait reports nothing back; whether the answer came or the time ran out, the status read
    // afresh below decides the output and the exit status.
    clock.wait(*answered, request_wait);
  }
  print_status(platform, out);
  return current_access(platform) == "fullAccess" ? 0 : 2;
}

int calendars_command(Platform& platform, Clock& clock, std::ostream& out) {
  if (!require_access(platform, out)) return 2;
  const std::unique_ptr<CalendarStore> store = platform.open_store();
  std::vector<CalendarOut> list;
  for (const Calendar& calendar : event_calendars(*store, clock)) {
    list.push_back(calendar_out(calendar));
  }
  // The sort keys are stored beside each record so that composition runs once per record, not once
  // per comparison.
  struct Keyed {
    std::string account;
    std::string title;
    CalendarOut record;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  for (auto& record : list) {
    // Braced initialisers are evaluated left to right, so both keys are built before the record is
    // moved away.
    keyed.push_back({composed(record.account), composed(record.title), std::move(record)});
  }
  // Stable, so calendars with equal account and title keep the store's order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.account != b.account) return a.account < b.account;
    return a.title < b.title;
  });
  list.clear();
  for (auto& entry : keyed) list.push_back(std::move(entry.record));
  emit(out, to_json(list));
  return 0;
}

// Empty pieces are dropped and duplicates collapse: "a,,b,a" gives a and b. The last piece sets
// `comma` to the text's size, so `from` passes the size and the loop ends; an empty text gives an
// empty set.
std::set<std::string> split_ids(const std::string& text) {
  std::set<std::string> ids;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    if (comma > from) ids.insert(text.substr(from, comma - from));
    from = comma + 1;
  }
  return ids;
}

int events_command(const std::vector<std::string>& words, Platform& platform, Clock& clock,
                   std::ostream& out, std::ostream& err) {
  // The command word counts too: events, FROM, TO and the ID list make four. The argument checks
  // precede the access check, so a bad call returns 1 whatever the permission.
  if (words.size() != 4) {
    usage(err, events_usage);
    return 1;
  }
  const std::optional<Instant> from = local_day(words[1]);
  if (!from) {
    usage(err, events_usage);
    return 1;
  }
  const std::optional<Instant> to = local_day(words[2]);
  if (!to) {
    usage(err, events_usage);
    return 1;
  }
  if (!(*from < *to)) {
    usage(err, events_usage);
    return 1;
  }
  if (!require_access(platform, out)) return 2;
  const std::unique_ptr<CalendarStore> store = platform.open_store();
  const std::set<std::string> ids = split_ids(words[3]);
  std::vector<Calendar> chosen;
  for (Calendar& calendar : event_calendars(*store, clock)) {
    if (ids.contains(calendar.identifier)) chosen.push_back(std::move(calendar));
  }
  // IDs that match no calendar are passed over; when none match, the answer is an empty list with
  // status 0 and the store is not asked for events.
  if (chosen.empty()) {
    emit(out, to_json(std::vector<EventOut>{}));
    return 0;
  }
  struct Keyed {
    std::string title;
    EventOut record;
  };
  std::vector<Keyed> keyed;
  for (const Event& event : store->events(*from, *to, chosen)) {
    // An event without a calendar, start or end has nothing to show; skip it.
    if (auto record = event_out(event)) {
      keyed.push_back({composed(record->title), std::move(*record)});
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Stamps are ASCII, so their composed form is the stamp itself.
    if (a.record.start != b.record.start) return a.record.start < b.record.start;
    return a.title < b.title;
  });
  std::vector<EventOut> list;
  list.reserve(keyed.size());
  for (auto& entry : keyed) list.push_back(std::move(entry.record));
  emit(out, to_json(list));
  return 0;
}

}  // namespace

// Reads at most nine times: once at first, then once after each of the 8 rounds, with 8 × 250 ms =
// 2 s of pauses in total. A list still empty after that is returned as it is.
std::vector<Calendar> event_calendars(CalendarStore& store, Clock& clock) {
  std::vector<Calendar> list = store.calendars();
  for (int tries = 0; list.empty() && tries < refresh_rounds; ++tries) {
    store.refresh_sources();
    clock.sleep(refresh_pause);
    list = store.calendars();
  }
  return list;
}

bool text_less(std::string_view a, std::string_view b) {
  return composed(a) < composed(b);
}

int run(const std::vector<std::string>& words, Platform& platform, Clock& clock,
        std::ostream& out, std::ostream& err) {
  if (words.empty()) {
    usage(err, general_usage);
    return 1;
  }
  const std::string& command = words.front();
  if (command == "status") return status_command(platform, out);
  if (command == "request") return request_command(platform, clock, out);
  if (command == "calendars") return calendars_command(platform, clock, out);
  if (command == "events") return events_command(words, platform, clock, out, err);
  usage(err, general_usage);
  return 1;
}

void SystemClock::sleep(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

void SystemClock::wait(std::binary_semaphore& signal, std::chrono::seconds timeout) {
  (void)signal.try_acquire_for(timeout);
}

}  // namespace tovrin::calendar_reader
