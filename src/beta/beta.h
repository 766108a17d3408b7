// The beta reports: the household's answer to the report question
// (beta-first-run.json), the running tally of each UTC day
// (beta-activity.json), the record of every delivery attempt
// (beta-deliveries.json), the install identifier and the daily report file
// under ~/Tovrin/Beta/reports. What other folders may call. Every date here
// is a day key: the UTC date of a time, written YYYY-MM-DD; no local time
// zone is involved anywhere.
//
// The engine, the downloads, the chat and the menu sit below this folder and
// reach it through hooks the App fills (note_feature_use, record_engine_start,
// count_tool_approval).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dispatch/dispatch.h"

namespace tovrin::beta {

namespace fs = std::filesystem;

// ------------------------------------------------------------ the answer

// The beta terms this build asks for, and the last day a report is written
// or sent.
inline constexpr std::uint32_t terms_version = 4;
inline constexpr std::string_view sunset_date = "2027-03-31";

inline constexpr std::string_view not_answered_text = "You have not answered yet, so Tovrin writes no report.";
inline constexpr std::string_view no_thanks_text = "You chose No Thanks, so Tovrin writes no report.";

enum class BetaChoice { send, keep, off };
enum class Delivery { automatic, manual };

struct FirstRun {
  std::string accepted;  // day key
  std::string app_version;
  Delivery delivery = Delivery::manual;
  std::uint32_t terms = 1;  // a file without `terms` reads as 1
  std::optional<BetaChoice> choice;
  std::optional<std::string> send_since;  // day key
  bool operator==(const FirstRun&) const = default;
};

// The file's own path in the app data folder.
Result<fs::path> first_run_path();
// Strict: the six members only, each once; accepted, app_version and
// delivery required; a value outside its set refused.
Result<FirstRun> parse_first_run(std::string_view text);
// The six members in file order, absent values as null.
Json first_run_json(const FirstRun& answer);
// Two-space pretty JSON with a final line break; send_since written as null
// when absent.
std::string first_run_file_text(const FirstRun& answer);
// The answer kept for this session when its file could not be saved, or
// else the file's: none when the file is missing or unreadable; an invalid
// file is moved aside and gives none.
std::optional<FirstRun> load_first_run();
// The answer that load_first_run gives until the process ends (none: the
// file's again).
void keep_for_session(std::optional<FirstRun> answer);
// None when reports may be written; else the reason (not_answered_text or
// no_thanks_text). Reads the file afresh at every call, without a lock.
std::optional<std::string> beta_consent_state();

// ------------------------------------------------------------ day keys

// The process clock's time in whole seconds since 1970 (0 before it).
std::int64_t now_seconds();
// The UTC date of `seconds` since 1970 as YYYY-MM-DD.
std::string day_key(std::int64_t seconds);

// ------------------------------------------------------------ day activity

struct DayActivity {
  bool opened = false;
  std::uint32_t tool_calls_approved = 0;
  std::uint32_t tool_calls_denied = 0;
  std::vector<std::string> features_opened;  // ascending byte order, each once
  std::vector<std::string> error_classes;    // ascending byte order, each once
  std::optional<std::uint64_t> engine_start_ms;
  std::optional<std::string> model_family;
  bool operator==(const DayActivity&) const = default;
};

// Day key to its entry, ascending.
using ActivityMap = std::map<std::string, DayActivity>;

// The 25 screens beta_note_feature takes, and the 6 error classes
// record_error_class takes.
extern const std::array<std::string_view, 25> screen_names;
extern const std::array<std::string_view, 6> error_class_names;

// The seven keys in order; engine_start_ms always (a number or null),
// model_family left out when absent.
Json to_json(const DayActivity& day);
std::string activity_file_text(const ActivityMap& map);
// Strict: the five first members required with their types and ranges, the
// last two optional or null; no other member, no repeat, nothing after.
Result<ActivityMap> parse_day_activity(std::string_view text);

// The one process-wide lock of beta-activity.json and beta-deliveries.json.
// Lock order: the engine handle's lock may be held when taking it; the
// engine handle's lock is never taken while holding it.
std::mutex& activity_lock();

Result<fs::path> activity_path();
// Missing or unreadable: empty; strictly invalid: moved aside, empty.
ActivityMap load_day_activity(const fs::path& path);
Status save_day_activity(const fs::path& path, const ActivityMap& map);
// Under the activity lock: load, drop entries dated before 29 days ahead of
// the day of `seconds`, take (or make) that day's entry, apply `change`,
// save the whole map. The save's result.
Status update_day_activity(std::int64_t seconds, const std::function<void(DayActivity&)>& change);
// Adds `name` at its sorted place unless it is there.
void add_sorted(std::vector<std::string>& list, std::string_view name);

// Marks the day opened (no consent check: callers have asked).
Status record_day_activity(std::int64_t seconds);
// Adds a known class to the day's error_classes (no consent check); a name
// outside the table: "\"NAME\" is not an error class this build knows; not
// recorded", nothing locked or written.
Status record_error_class(std::int64_t seconds, std::string_view name);
// The hook the other subsystems call: when reports are allowed, the class
// recorded for now; any failure dropped.
void note_feature_use(std::string_view name);
// When reports are allowed, one more approved or declined tool call today
// (wrapping at 2^32).
void count_tool_approval(bool approved);
// After a successful engine start (with the engine handle's lock held):
// when reports are allowed, today's start time and model family, each only
// when the day has none yet. Failures are dropped.
void record_engine_start(std::int64_t seconds, std::uint64_t duration_ms, std::string_view model);
// The running engine's model family for the day, when it has none yet and
// reports are allowed.
void record_model_family(std::int64_t seconds, std::string_view model_path);
// "llama", "qwen", "gemma", "hermes", "gpt-oss" when the file name starts
// with it (any letter case), else "other"; "other" for a path without a
// plain last name ("", "..", "/").
std::string model_family_of(std::string_view path);

// The beta_note_feature command: success having recorded nothing when
// reports are not allowed; "\"NAME\" is not a screen this build knows; not
// recorded" for a name outside the table; else the save's result.
Status beta_note_feature(std::string_view name);

// ------------------------------------------------------------ deliveries

enum class SendStatus { held, sent, failed };
// "held", "sent", "failed"; and the log's "Held", "Sent", "Failed".
std::string_view status_name(SendStatus status);
std::string_view status_log_name(SendStatus status);

struct SendRecord {
  SendStatus status = SendStatus::held;
  std::uint32_t attempts = 0;
  std::optional<std::uint64_t> last_attempt_ms;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> endpoint;
  std::optional<std::string> error;
  std::uint64_t bytes = 0;
  bool operator==(const SendRecord&) const = default;
};

// The outcome of one POST: accepted with its status code, or refused with
// an optional status code and a message.
struct PostResult {
  bool accepted = false;
  std::optional<std::uint16_t> http_status;
  std::string message;
};

using DeliveryMap = std::map<std::string, SendRecord>;

// The seven keys in order, absent values as null.
Json send_record_json(const SendRecord& record);
std::string deliveries_file_text(const DeliveryMap& map);
// Strict per record (status, attempts and bytes required, the other four
// optional or null, no other key, none twice); a date given twice: the
// later record wins.
Result<DeliveryMap> parse_deliveries(std::string_view text);
Result<fs::path> deliveries_path();
// Under the activity lock. Missing or not UTF-8: empty; invalid: moved
// aside, empty.
DeliveryMap load_deliveries();
// Under the activity lock from the re-read to the end of the write: one
// more attempt on `date`. The saved record, or the write's error text (the
// file then as it was).
Result<SendRecord> save_deliveries(std::string_view date, std::string_view endpoint, std::uint64_t byte_count,
                                   const PostResult& result);

// ------------------------------------------------------------ the report

struct Report {
  std::string install_id;
  std::string app_version;
  std::string macos_version;
  std::string chip_family;
  std::uint32_t ram_tier_gb = 8;
  std::uint32_t days_active = 0;
  std::uint32_t chats = 0;
  std::uint32_t agent_chats = 0;
  std::uint32_t tool_calls_approved = 0;
  std::uint32_t tool_calls_denied = 0;
  std::vector<std::string> features_opened;
  std::optional<std::string> model_family;
  std::vector<std::string> error_classes;
  std::optional<std::uint64_t> engine_start_ms;
};

// The fourteen keys in order.
Json to_json(const Report& report);
std::string report_file_text(const Report& report);

// "Apple M2" for "Apple M2 Pro", "Apple" for "Apple " and letters-less
// rests, "Intel" for a name holding it, else "Unknown".
std::string chip_family(std::string_view chip);
// 8 below 16 GiB, 16 below 32 GiB, else 32.
std::uint32_t ram_tier_gb(std::uint64_t total_ram_bytes);
// 36 characters: hyphens at 8, 13, 18, 23; "4" at 14; 8, 9, a or b at 19;
// lower-case hexadecimal elsewhere.
bool is_install_id_shape(std::string_view text);
// The system's version number (os-release VERSION_ID alone, "12");
// "unknown" when there is none.
std::string system_version();
std::string system_version_from_release(std::string_view os_release);

inline constexpr std::string_view wrong_shape_text =
    "the install identifier is not the random shape; refusing to build a report around it";

// The identifier in beta-install-id, made from /dev/urandom when there is
// none; one of the wrong shape is moved aside and replaced.
Result<std::string> install_id();
// Today's report file, rewritten whole with the latest figures: the path
// written, or why not (not allowed, already sent, after the sunset date,
// the identifier, the path or the write).
Result<fs::path> write_daily_report(std::int64_t seconds, const std::optional<std::string>& model_path);

// The start-up step: when reports are allowed, the day marked opened and its
// report written for `seconds`; a failed write printed on standard error as
// "beta report: TEXT".
void start_step(std::int64_t seconds);

// ------------------------------------------------------------ delivery

// Read only by tests: a report recorder on this computer, taken only as
// "http://127.0.0.1:PORT…", "http://localhost:PORT…" or "http://[::1]:PORT…".
inline constexpr std::string_view test_report_endpoint_env = "TOVRIN_TEST_REPORT_ENDPOINT";
inline constexpr std::string_view not_answered_send_text = "You have not answered yet, so Tovrin sends no report.";

// Where reports go: the build's address (empty unless the build names one),
// or the test's recorder.
std::string report_endpoint();
// "https://…", or plain HTTP to this computer in the three forms above.
bool is_allowed_endpoint(std::string_view endpoint);

struct ReportDate {
  int year = 0, month = 0, day = 0;
};
// Exactly YYYY-MM-DD with month 1 to 12 and day 1 to 31 (not held against
// the month's length).
std::optional<ReportDate> parse_report_date(std::string_view text);
std::string report_date_text(const ReportDate& date);

// Why the report of `date` may not be sent under the current answer; none
// when it may.
std::optional<std::string> no_report_reason(std::string_view date);

// A stored report read back strictly: the fourteen keys only, each once,
// all but engine_start_ms and model_family required, each of its type and
// range, nothing after the object. Failures end " at line L column C".
Result<Report> parse_stored_report(std::string_view text);
// The value checks: the identifier's shape, known screens, classes and
// families, and the version, system and chip texts in their forms.
bool holds_only_what_this_build_writes(const Report& report);

// One POST of `body` with the report date header, 20 seconds in all, no
// redirect followed: accepted below 400, else refused with the code, or
// with no code when no answer came.
PostResult post_report(std::string_view endpoint, std::string_view date, std::string_view body);

// One report handled: the record saved after an attempt, or (no record)
// why nothing was recorded.
struct DeliveryOutcome {
  std::optional<SendRecord> delivered;
  std::string reason;
};
using SentList = std::vector<std::pair<std::string, DeliveryOutcome>>;

// Re-reads, re-checks and posts the report of `date`, and records the
// attempt once it has passed the parse.
DeliveryOutcome send_report(std::int64_t now, const ReportDate& date);
// The due reports handled oldest first: held ones after their day has
// ended, failed ones with fewer than two attempts at start-up only. Empty
// unless the answer is Send with a send_since under these terms, and after
// the sunset date.
SentList send_pending_reports(std::int64_t now, bool at_startup);
// One line per entry, each ending in a line break.
std::string delivery_log_text(const SentList& list);
void print_delivery_log(const SentList& list);

struct ReportFile {
  std::string date;
  std::string json;
  std::uint64_t bytes = 0;
  SendRecord delivery;
};
// Every readable UTF-8 "NAME.json" in the reports folder with its record
// (the default one when it has none), newest first; none when the folder
// cannot be listed.
std::vector<ReportFile> list_reports();
// "date", "bytes", "json", "delivery".
Json to_json(const ReportFile& file);

// One cycle after its sleep: nothing after the sunset date; else, when
// reports are allowed, the day marked, its model family and its report
// written; then the due reports sent.
SentList reporter_cycle(std::int64_t now, const std::optional<std::string>& model);
// The reporter thread's body: the start-up pass at `startup_seconds`, then
// a cycle every 900 seconds on the process clock, forever.
[[noreturn]] void beta_reporter(std::int64_t startup_seconds,
                                const std::function<std::optional<std::string>()>& running_model);
// The reporter on a detached thread with a 2 MiB stack.
Status start_reporter(std::int64_t startup_seconds, std::function<std::optional<std::string>()> running_model);

// The page's "Try Again Now": a failed report sent again, its record after
// the attempt; or why not.
Result<Json> beta_send_report(std::string_view date);

// ------------------------------------------------------------ the commands

// The answer given and whether it was saved: an answer whose file could
// not be written holds for this session (`not_saved` says why, in the
// household's words).
struct GivenAnswer {
  FirstRun answer;
  std::optional<std::string> not_saved;
};
// Stores the answer ("send", "keep" or "off"), then, when it allows
// reports, marks the day and writes its report (a failure of that printed
// on standard error, the answer kept). The answer, or why there is none.
Result<GivenAnswer> beta_answer(std::string_view choice, const std::function<std::optional<std::string>()>& running_model);
// All the page shows about reports; reads only (beta-install-id is never
// made or repaired here; an invalid answer file is moved aside).
Json beta_state();

// beta_note_feature, beta_write_report, beta_state, beta_answer (main
// thread) and beta_send_report (task); the writers ask `running_model` for
// the engine's model, which reads it under the engine's lock and releases it.
void add_commands(dispatch::Table& table, std::function<std::optional<std::string>()> running_model);

}  // namespace tovrin::beta
