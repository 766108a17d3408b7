// The record of every delivery attempt, one per report date, in
// beta-deliveries.json, read and written under the activity lock.
#include "beta/beta.h"
#include "beta/store.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/clock.h"

namespace tovrin::beta {

namespace {

// Strict like the first-run reader: one unknown key or status word refuses the record, and with it
// the whole file in parse_deliveries. The key list has to stay in step with send_record_json.
Result<SendRecord> record_from_json(const Json& value) {
  if (!value.is_object()) return fail(json_read::invalid_type(value, "a map"));
  if (auto known = only_keys(value, {"status", "attempts", "last_attempt_ms", "http_status", "endpoint", "error",
                                     "bytes"});
      !known)
    return fail(known.error());
  SendRecord r;
  TOVRIN_TRY(status, required_member<std::string>(value, "status"));
  if (status == "held")
    r.status = SendStatus::held;
  else if (status == "sent")
    r.status = SendStatus::sent;
  else if (status == "failed")
    r.status = SendStatus::failed;
  else
    return fail("unknown status `" + status + "`");
  TOVRIN_TRY(attempts, required_member<std::uint32_t>(value, "attempts"));
  TOVRIN_TRY(last, optional_member<std::uint64_t>(value, "last_attempt_ms"));
  TOVRIN_TRY(http, optional_member<std::uint16_t>(value, "http_status"));
  TOVRIN_TRY(endpoint, optional_member<std::string>(value, "endpoint"));
  TOVRIN_TRY(error, optional_member<std::string>(value, "error"));
  TOVRIN_TRY(bytes, required_member<std::uint64_t>(value, "bytes"));
  r.attempts = attempts;
  r.last_attempt_ms = last;
  r.http_status = http;
  r.endpoint = std::move(endpoint);
  r.error = std::move(error);
  r.bytes = bytes;
  return r;
}

// With the activity lock held. A file that is not UTF-8 reads as no
// records; one about to be rewritten (`for_write`) is moved aside first, so
// no write replaces it unseen.
DeliveryMap read_deliveries(const fs::path& path, bool for_write) {
  auto text = read_store(path);
  if (!text) return {};
  if (!text::is_utf8(*text)) {
    if (for_write) quarantine_file(path, "is not UTF-8 text");
    return {};
  }
  auto parsed = parse_deliveries(*text);
  // Text that does not parse is moved aside on a plain read as well, unlike text that is not
  // UTF-8. The caller goes on with no records, so the attempt counts start again.
  if (!parsed) {
    quarantine_file(path);
    return {};
  }
  return std::move(*parsed);
}

}  // namespace

// The words stored in the file and shown on the page; record_from_json accepts exactly these
// three. The capitalised forms in status_log_name are for the log and would not read back.
std::string_view status_name(SendStatus status) {
  switch (status) {
    case SendStatus::held:
      return "held";
    case SendStatus::sent:
      return "sent";
    case SendStatus::failed:
      break;
  }
  return "failed";
}

std::string_view status_log_name(SendStatus status) {
  switch (status) {
    case SendStatus::held:
      return "Held";
    case SendStatus::sent:
      return "Sent";
    case SendStatus::failed:
      break;
  }
  return "Failed";
}

Json send_record_json(const SendRecord& r) {
  // An absent value is written as null rather than left out, so a record has the same seven keys
  // whatever its status.
  auto or_null = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["status"] = status_name(r.status);
  j["attempts"] = r.attempts;
  j["last_attempt_ms"] = or_null(r.last_attempt_ms);
  j["http_status"] = or_null(r.http_status);
  j["endpoint"] = or_null(r.endpoint);
  j["error"] = or_null(r.error);
  j["bytes"] = r.bytes;
  return j;
}

std::string deliveries_file_text(const DeliveryMap& map) {
  Json j = Json::object();
  for (const auto& [date, record] : map) j[date] = send_record_json(record);
  return pretty(j);
}

Result<DeliveryMap> parse_deliveries(std::string_view text) {
  // Each record refuses a repeated key; a repeated date keeps the later.
  static const json_read::Shape record{};
  static const json_read::Shape dates{json_read::Shape::Kind::map, {}, 0, &record};
  TOVRIN_TRY(root, json_read::parse_strict(text, dates));
  if (!root.is_object()) return fail(json_read::invalid_type(root, "a map"));
  DeliveryMap map;
  for (const auto& [date, value] : root.items()) {
    auto record = record_from_json(value);
    // One bad record fails the whole map, with its date put before the error to show which one it
    // was.
    if (!record) return fail(date + ": " + record.error());
    map[date] = std::move(*record);
  }
  return map;
}

Result<fs::path> deliveries_path() {
  TOVRIN_TRY(dir, app_data_dir());
  return dir / "beta-deliveries.json";
}

// The lock is held for the read alone. What comes back is a copy, so it can be out of date by the
// time a caller acts on it; save_deliveries reads the file again for that reason.
DeliveryMap load_deliveries() {
  auto path = deliveries_path();
  if (!path) return {};
  std::lock_guard lock(activity_lock());
  return read_deliveries(*path, false);
}

// Adds one attempt to the date's record and returns the record as stored. Reading, changing and
// writing happen under one hold of the lock, so two attempts recorded at once cannot overwrite
// each other's change.
Result<SendRecord> save_deliveries(std::string_view date, std::string_view endpoint, std::uint64_t byte_count,
                                   const PostResult& result) {
  TOVRIN_TRY(path, deliveries_path());
  std::lock_guard lock(activity_lock());
  DeliveryMap map = read_deliveries(path, true);
  SendRecord& record = map[std::string(date)];
  // Counts refused reports as well as posted ones, since send_report records both here.
  // send_pending_reports stops its own retries at two.
  ++record.attempts;
  std::int64_t now = platform::clock().now_ms();
  // A clock before 1970 gives a negative number, which would wrap to a huge unsigned value; it is
  // stored as 0.
  record.last_attempt_ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  record.endpoint = std::string(endpoint);
  record.bytes = byte_count;
  if (result.accepted) {
    record.status = SendStatus::sent;
    record.http_status = result.http_status;
    record.error.reset();
  } else {
    record.status = SendStatus::failed;
    // Empty when no answer came, so a status left by an earlier attempt is cleared and does not
    // stand beside the new error.
    record.http_status = result.http_status;
    record.error = result.message;
  }
  SendRecord saved = record;
  if (auto written = write_atomic(path, deliveries_file_text(map)); !written) return fail(written.error());
  return saved;
}

}  // namespace tovrin::beta
