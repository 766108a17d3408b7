// Delivering the daily reports: which are due, the strict re-check of a
// stored report just before it leaves, the POST, the record of each attempt,
// the delivery log, the report listing and the reporter thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "beta/beta.h"
#include "beta/store.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/text.h"
#include "engine/engine.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/thread.h"

#ifndef TOVRIN_REPORT_ENDPOINT
#define TOVRIN_REPORT_ENDPOINT ""
#endif

namespace tovrin::beta {

namespace {

// 900,000 ms is 15 minutes, the sleep before each reporter cycle.
constexpr std::int64_t cycle_ms = 900'000;
constexpr long post_timeout_ms = 20'000;

std::string sunset_text() {
  return "This beta build stopped reporting on " + std::string(sunset_date) + ". Nothing is sent.";
}

bool all_of(std::string_view text, bool (*ok)(char)) {
  for (char c : text)
    if (!ok(c)) return false;
  return true;
}

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view name) {
  for (auto t : table)
    if (t == name) return true;
  return false;
}

// The text lists of a report ("features_opened", "error_classes").
Result<std::vector<std::string>> text_list(const Json& object, const char* key) {
  // A missing list is an error, while an empty one is fine. Errors carry the key, since the item's
  // own error does not know which list it came from.
  TOVRIN_TRY(value, required_member<Json>(object, key));
  if (!value.is_array()) return fail(std::string(key) + ": " + json_read::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    auto text = json_read::read_string(item);
    if (!text) return fail(std::string(key) + ": " + text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

Result<std::uint32_t> count_member(const Json& object, const char* key) {
  return required_member<std::uint32_t>(object, key);
}

// Checks the names and types of a stored report, not whether its values are ones this build
// writes; holds_only_what_this_build_writes does that next. The key list must match to_json(const
// Report&): a key added there alone would make every new report unreadable here and so never sent.
Result<Report> report_members(const Json& root) {
  if (!root.is_object()) return fail(json_read::invalid_type(root, "a map"));
  if (auto known = only_keys(root, {"install_id", "app_version", "macos_version", "chip_family", "ram_tier_gb",
                                    "days_active", "chats", "agent_chats", "tool_calls_approved",
                                    "tool_calls_denied", "features_opened", "model_family", "error_classes",
                                    "engine_start_ms"});
      !known)
    return fail(known.error());
  Report r;
  TOVRIN_TRY(id, required_member<std::string>(root, "install_id"));
  TOVRIN_TRY(version, required_member<std::string>(root, "app_version"));
  TOVRIN_TRY(system, required_member<std::string>(root, "macos_version"));
  TOVRIN_TRY(chip, required_member<std::string>(root, "chip_family"));
  auto tier_value = root.find("ram_tier_gb");
  if (tier_value == root.end()) return fail("missing field `ram_tier_gb`");
  // Read by hand to hold the value to 0 to 255, a tighter limit than the 32-bit field it goes
  // into.
  auto tier = json_read::read_unsigned(*tier_value, 255, "u8");
  if (!tier) return fail("ram_tier_gb: " + tier.error());
  TOVRIN_TRY(days, count_member(root, "days_active"));
  TOVRIN_TRY(chats, count_member(root, "chats"));
  TOVRIN_TRY(agent_chats, count_member(root, "agent_chats"));
  TOVRIN_TRY(approved, count_member(root, "tool_calls_approved"));
  TOVRIN_TRY(denied, count_member(root, "tool_calls_denied"));
  TOVRIN_TRY(features, text_list(root, "features_opened"));
  TOVRIN_TRY(family, optional_member<std::string>(root, "model_family"));
  TOVRIN_TRY(errors, text_list(root, "error_classes"));
  TOVRIN_TRY(start_ms, optional_member<std::uint64_t>(root, "engine_start_ms"));
  // Filled only after every member has been read, so a failure part of the way leaves no
  // half-filled report.
  r.install_id = std::move(id);
  r.app_version = std::move(version);
  r.macos_version = std::move(system);
  r.chip_family = std::move(chip);
  r.ram_tier_gb = static_cast<std::uint32_t>(*tier);
  r.days_active = days;
  r.chats = chats;
  r.agent_chats = agent_chats;
  r.tool_calls_approved = approved;
  r.tool_calls_denied = denied;
  r.features_opened = std::move(features);
  r.model_family = std::move(family);
  r.error_classes = std::move(errors);
  r.engine_start_ms = start_ms;
  return r;
}

// The names in the reports folder that end in ".json" (the dot not first),
// without it; none when the folder cannot be listed.
std::vector<std::pair<std::string, fs::path>> report_entries() {
  std::vector<std::pair<std::string, fs::path>> out;
  auto dir = files::resolve("Beta/reports");
  if (!dir) return out;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  // A folder that cannot be opened, such as one not made yet, reads as having no reports.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Splits at the last dot: "2025-07-04.json" gives "2025-07-04" and "a.b.json" gives "a.b",
    // while ".json" is skipped. The name is not checked to be a date here; send_pending_reports
    // does that before sending.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    out.emplace_back(name.substr(0, dot), it->path());
  }
  return out;
}

}  // namespace

std::string report_endpoint() {
  // Tests point reports at a recorder on this computer; nothing else is
  // taken from outside the build.
  if (const char* test = std::getenv(std::string(test_report_endpoint_env).c_str())) {
    std::string_view t(test);
    // The host as a URL parser reads it too, so "http://127.0.0.1:1@elsewhere/" is no loopback address.
    bool loopback_form =
        t.starts_with("http://127.0.0.1:") || t.starts_with("http://localhost:") || t.starts_with("http://[::1]:");
    // Both tests must pass: the prefix asks for plain http with a port, and the URL test looks at
    // the host that would really be contacted. Any other value is ignored and the built-in
    // endpoint is used.
    if (loopback_form && platform::http::is_loopback_url(t)) return std::string(t);
  }
  return TOVRIN_REPORT_ENDPOINT;
}

bool is_allowed_endpoint(std::string_view endpoint) {
  return endpoint.starts_with("https://") || endpoint.starts_with("http://127.0.0.1:") ||
         endpoint.starts_with("http://localhost:") || endpoint.starts_with("http://[::1]:");
}

// Takes exactly ten characters, YYYY-MM-DD with digits and dashes in their places. Beyond that
// only the ranges are tested, month 1 to 12 and day 1 to 31. The strict form also keeps slashes
// and dots out of the file path that send_report builds from the date.
std::optional<ReportDate> parse_report_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  // Reads n digits from position at. For "2025-07-04", number(5, 2) goes 0, then 0 * 10 + 7 = 7.
  // The digits were checked above, so no other character gets here.
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  ReportDate d{number(0, 4), number(5, 2), number(8, 2)};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return std::nullopt;
  return d;
}

// Zero padding keeps the text order equal to the date order, which the comparisons with today,
// send_since and sunset_date rely on. A date from parse_report_date comes back as the same text.
std::string report_date_text(const ReportDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// Nullopt means the report may leave. Stricter than beta_consent_state: Keep is refused here, and
// Send also needs a start date. The answer is loaded on each call, so a changed choice counts from
// the next report on.
std::optional<std::string> no_report_reason(std::string_view date) {
  auto answer = load_first_run();
  if (!answer || answer->terms < terms_version) return std::string(not_answered_send_text);
  if (answer->choice == BetaChoice::keep) return "You chose Keep Reports on This Computer, so Tovrin sends no report.";
  if (answer->choice == BetaChoice::off) return "You chose No Thanks, so Tovrin sends no report.";
  if (!answer->choice || !answer->send_since) return std::string(not_answered_send_text);
  // Compared as text, which works because both are written year first with padding. With
  // send_since "2025-07-04", the report for "2025-07-03" stays and the one for "2025-07-04" may
  // go.
  if (date < *answer->send_since)
    return "The report for " + std::string(date) +
           " was written before you chose Send a Daily Report, so it stays on this computer.";
  return std::nullopt;
}

Result<Report> parse_stored_report(std::string_view text) {
  // A syntax fault anywhere is named before a repeated key.
  if (auto syntax = json_read::parse_value(text); !syntax) return fail(syntax.error().text());
  auto root = json_read::parse_strict(text);
  if (!root) {
    return fail(root.error().placed_text());
  }
  auto report = report_members(*root);
  // A wrong member is found after parsing, when its position is no longer known, so the place
  // added to the message is the end of the text.
  if (!report) return fail(report.error() + json_read::place_of(text, json_read::end_offset(text)));
  return report;
}

// The value check after parse_stored_report. A file edited by hand can have the right keys and
// types and still carry free text; every text field is therefore held to a fixed list or a narrow
// form. A new screen, error class or model family has to be in its table before reports carrying
// it can be sent.
bool holds_only_what_this_build_writes(const Report& r) {
  if (!is_install_id_shape(r.install_id)) return false;
  for (const auto& name : r.features_opened)
    if (!in_table(screen_names, name)) return false;
  for (const auto& name : r.error_classes)
    if (!in_table(error_class_names, name)) return false;
  if (r.model_family) {
    static constexpr std::array<std::string_view, 6> families{"qwen", "other", "llama", "gemma", "hermes", "gpt-oss"};
    if (!in_table(families, *r.model_family)) return false;
  }
  const std::string& v = r.app_version;
  // One to 24 characters, a digit first, then letters, digits, dots and dashes: "1.4.0-beta"
  // passes and "v1.4" does not.
  if (v.empty() || v.size() > 24 || v[0] < '0' || v[0] > '9' ||
      !all_of(v, [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; }))
    return false;
  const std::string& s = r.macos_version;
  if (s != "unknown" &&
      (s.empty() || s.size() > 16 || !all_of(s, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })))
    return false;
  const std::string& chip = r.chip_family;
  if (chip == "Intel" || chip == "Apple" || chip == "Unknown") return true;
  if (!chip.starts_with("Apple ")) return false;
  std::string_view rest = std::string_view(chip).substr(6);
  // After "Apple " come one to four letters or digits. "Apple M2" leaves "M2" and passes; "Apple
  // M2 Pro" leaves "M2 Pro", six characters with a space, and is refused, since chip_family keeps
  // just the first word.
  return !rest.empty() && rest.size() <= 4 && all_of(rest, is_ascii_alnum);
}

// Makes one attempt and turns it into a PostResult; it records nothing itself. An answer from the
// server sets http_status, and no answer leaves it empty, which is how the record tells a refusal
// from a server that was not reached.
PostResult post_report(std::string_view endpoint, std::string_view date, std::string_view body) {
  engine::PostOptions options;
  options.timeout_ms = post_timeout_ms;
  // A redirect would carry the report to an address that is_allowed_endpoint has not checked.
  options.follow_redirects = false;
  options.extra_headers.push_back("X-Tovrin-Report-Date: " + std::string(date));
  engine::PostSink sink;
  // The answer's body is dropped; the result rests on the status alone.
  sink.on_body = [](std::string_view) { return true; };
  engine::PostOutcome sent = engine::http_post_json(std::string(endpoint), body, options, sink);
  PostResult result;
  if (sent.headers_arrived && sent.status > 0) {
    result.http_status = static_cast<std::uint16_t>(sent.status);
    // Statuses 1 to 399 count as accepted; 400 and above become a message with the code, such as
    // "Details: code 503."
    if (sent.status < 400) {
      result.accepted = true;
    } else {
      result.message = "The report server could not take it. Details: code " + std::to_string(sent.status) + ".";
    }
    return result;
  }
  result.message = "Tovrin could not reach the report server. Details: " +
                   sent.error.value_or(std::string("no answer came"));
  return result;
}

// Every report leaves through here, from the reporter thread and from the page alike, so the
// checks are made here whatever the caller has tested. An outcome without a record means a reason
// and no record to show; one with a record can still have the status failed. The checks run before
// the POST, and cheaper ones come before the file is read.
DeliveryOutcome send_report(std::int64_t now, const ReportDate& date) {
  const std::string d = report_date_text(date);
  auto not_sent = [](std::string why) { return DeliveryOutcome{std::nullopt, std::move(why)}; };

  // Never after the last day of the beta.
  if (day_key(now) > sunset_date) return not_sent(sunset_text());

  // Only over a secure connection (or to this computer).
  const std::string endpoint = report_endpoint();
  if (!is_allowed_endpoint(endpoint))
    return not_sent("Tovrin sends reports only over a secure connection, so this one was not sent.");

  // The household's answer, read afresh.
  if (auto reason = no_report_reason(d)) return not_sent(*reason);

  // The stored file, read whole.
  auto path = files::resolve("Beta/reports/" + d + ".json");
  if (!path) return not_sent(path.error());
  auto read = read_ordinary(*path, store_limit);
  if (!read) return not_sent("Tovrin could not read the report for " + d + ". Details: " + read.error().text);
  // A file over the limit was read only in part, and a cut report must not go out. The shift by 20
  // divides by 1,048,576 to show the limit in MB.
  if (read->more)
    return not_sent("Tovrin could not read the report for " + d + ". Details: the file is larger than " +
                    std::to_string(store_limit >> 20) + " MB");
  // These same bytes are checked, counted and posted. Writing the parsed report out again, or
  // reading the file twice, could send something other than what was checked.
  const std::string& bytes = read->bytes;

  // Exactly the record this build writes.
  auto report = parse_stored_report(bytes);
  if (!report)
    return not_sent("The file for " + d + " is not a report this build writes, so Tovrin did not send it. Details: " +
                    report.error());

  // Values outside what this build writes: recorded as failed, not sent.
  if (!holds_only_what_this_build_writes(*report)) {
    // No HTTP status, because nothing was posted. Saving it as failed uses up an attempt, so the
    // reporter does not try an unchanged bad file without end.
    PostResult refused{false, std::nullopt,
                       "The report for " + d + " holds something this build never writes, so Tovrin did not send it."};
    auto saved = save_deliveries(d, endpoint, bytes.size(), refused);
    if (!saved) return not_sent(saved.error());
    (void)record_error_class(now, "report.send");
    return DeliveryOutcome{*saved, {}};
  }

  // The bytes as stored, and the network log.
  PostResult posted = post_report(endpoint, d, bytes);
  // Written for accepted and failed posts alike, because the connection was tried either way.
  // Reports refused above never reach this line.
  netlog::netlog_record(endpoint, "Beta report " + d + (posted.accepted ? ": sent" : ": not sent"), bytes.size());

  // The attempt recorded.
  auto saved = save_deliveries(d, endpoint, bytes.size(), posted);
  if (!saved) return not_sent(saved.error());
  if (!posted.accepted) (void)record_error_class(now, "report.send");
  return DeliveryOutcome{*saved, {}};
}

// Picks the stored reports that are due and sends them one after another. at_startup also lets
// failed ones be tried again, so a failure is retried once per start and not every 15 minutes.
SentList send_pending_reports(std::int64_t now, bool at_startup) {
  SentList out;
  auto answer = load_first_run();
  // send_report asks this again for each date. Asking first returns an empty list, where otherwise
  // every due report would add a "not sent" line to the log in every cycle.
  if (!answer || answer->choice != BetaChoice::send || !answer->send_since || answer->terms < terms_version)
    return out;
  const std::string today = day_key(now);
  if (today > sunset_date) return out;

  DeliveryMap records = load_deliveries();
  std::vector<std::string> dates;
  for (auto& file : list_reports()) dates.push_back(std::move(file.date));
  // list_reports gives the newest first; sorting puts the oldest report first in the queue.
  std::sort(dates.begin(), dates.end());

  for (const auto& date : dates) {
    if (date < *answer->send_since) continue;
    SendRecord record;
    if (auto it = records.find(date); it != records.end()) record = it->second;
    // A held report is due once its day is over, because today's file is still being rewritten. A
    // failed one is due only at start-up and with fewer than two attempts. So yesterday's held
    // report with 0 attempts goes now, a failed one with 1 attempt waits for the next start, and
    // one with 2 is left to the page's own retry.
    bool due = record.status == SendStatus::held && date < today
                   ? record.attempts == 0
                   : record.status == SendStatus::failed && record.attempts < 2 && at_startup;
    if (!due) continue;
    // The name came from a file in the folder, so it may sort among the dates without being one.
    auto parsed = parse_report_date(date);
    if (!parsed)
      out.emplace_back(date, DeliveryOutcome{std::nullopt, date + " is not a report date"});
    else
      out.emplace_back(date, send_report(now, *parsed));
  }
  return out;
}

// One line per report handled, for example "beta report 2025-07-04: Sent after 1 attempt(s)". A
// failed attempt also has a record and prints "Failed after"; "not sent" is for outcomes that have
// only a reason.
std::string delivery_log_text(const SentList& list) {
  std::string out;
  for (const auto& [date, outcome] : list) {
    if (outcome.delivered)
      out += "beta report " + date + ": " + std::string(status_log_name(outcome.delivered->status)) + " after " +
             std::to_string(outcome.delivered->attempts) + " attempt(s)\n";
    else
      out += "beta report " + date + ": not sent, " + outcome.reason + "\n";
  }
  return out;
}

void print_delivery_log(const SentList& list) {
  std::string text = delivery_log_text(list);
  if (!text.empty()) std::cerr << text << std::flush;
}

// Reports on disk, newest first, each joined with its delivery record by date. A report without a
// record keeps the default one.
std::vector<ReportFile> list_reports() {
  std::vector<ReportFile> out;
  auto entries = report_entries();
  if (entries.empty()) return out;
  DeliveryMap records = load_deliveries();
  for (auto& [date, path] : entries) {
    auto read = read_ordinary(path, store_limit);
    // Left out of the list without an error, which also keeps such a file from
    // send_pending_reports, since that works from this list.
    if (!read || read->more || !text::is_utf8(read->bytes)) continue;
    ReportFile file;
    file.date = date;
    // The size is taken before the next line moves the text away.
    file.bytes = read->bytes.size();
    file.json = std::move(read->bytes);
    if (auto it = records.find(date); it != records.end()) file.delivery = it->second;
    out.push_back(std::move(file));
  }
  std::sort(out.begin(), out.end(), [](const ReportFile& a, const ReportFile& b) { return a.date > b.date; });
  return out;
}

Json to_json(const ReportFile& file) {
  Json j = Json::object();
  j["date"] = file.date;
  j["bytes"] = file.bytes;
  // The file's text as one string, not a nested object, so the page can show exactly what is
  // stored.
  j["json"] = file.json;
  j["delivery"] = send_record_json(file.delivery);
  return j;
}

// One pass of the reporter. The day and the model are recorded before the report is written,
// because write_daily_report reads the activity map. A failed write is passed over, as happens
// when today's report was already sent, and the sending still runs for earlier days.
SentList reporter_cycle(std::int64_t now, const std::optional<std::string>& model) {
  if (day_key(now) > sunset_date) return {};
  if (!beta_consent_state()) {
    (void)record_day_activity(now);
    if (model) record_model_family(now, *model);
    (void)write_daily_report(now, model);
  }
  return send_pending_reports(now, false);
}

// Never returns; it is the body of the reporter thread. The start-up pass, the only one that
// retries failed reports, comes before the first sleep.
void beta_reporter(std::int64_t startup_seconds, const std::function<std::optional<std::string>()>& running_model) {
  print_delivery_log(send_pending_reports(startup_seconds, true));
  for (;;) {
    platform::clock().sleep_ms(cycle_ms);
    // The engine's lock is taken and released inside running_model, before
    // anything here takes the activity lock.
    std::optional<std::string> model = running_model ? running_model() : std::nullopt;
    print_delivery_log(reporter_cycle(now_seconds(), model));
  }
}

Status start_reporter(std::int64_t startup_seconds, std::function<std::optional<std::string>()> running_model) {
  // The thread outlives this call, so the function is moved into the lambda rather than held by
  // reference.
  return platform::start_detached(2u << 20, [startup_seconds, running_model = std::move(running_model)] {
    beta_reporter(startup_seconds, running_model);
  });
}

// The page's retry, for failed reports only. There is no limit on attempts here, unlike the
// reporter's two. The argument is parsed before it is used, so a text that is not a date never
// becomes part of a path.
Result<Json> beta_send_report(std::string_view argument) {
  auto date = parse_report_date(argument);
  if (!date) return fail(std::string(argument) + " is not a report date");
  const std::string d = report_date_text(*date);
  const std::int64_t now = now_seconds();
  if (auto reason = no_report_reason(d)) return fail(*reason);
  DeliveryMap records = load_deliveries();
  auto it = records.find(d);
  // A held report belongs to the reporter, which sends it after its day is over.
  if (it == records.end() || it->second.status == SendStatus::held)
    return fail("the report for " + d + " has not failed to send, so there is nothing to try again");
  if (it->second.status == SendStatus::sent)
    return fail("the report for " + d + " was already sent, and a report is sent once");
  DeliveryOutcome outcome = send_report(now, *date);
  // An error only when there is no record to show. A retry that fails again returns normally, with
  // status "failed" and the higher attempt count.
  if (!outcome.delivered) return fail(outcome.reason);
  return send_record_json(*outcome.delivered);
}

}  // namespace tovrin::beta
