// The routines file: the strict reading of its records, the status write
// after a run, the "routines-changed" event and the reading of a time.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "routines/routines.h"

namespace tovrin::routines {
namespace {

// Turns routine records into Routine values and back, and stores the outcome of a run in the
// routines file. Loading goes from the file's text through a strict parse to routine_from_json,
// which hands each value to read_field. The status write takes another path: it edits the parsed
// document itself, so keys that a Routine does not hold survive. A name's position in this array
// is both the case read_field switches on and the value's place in the array form, so the order
// here and the cases there must change together.
constexpr std::array<std::string_view, 10> field_names = {"id",      "name",    "enabled", "cadence", "time",
                                                          "weekday", "agentId", "prompt",  "lastRun", "lastStatus"};

Result<std::string> text_field(const Json& v) { return json_read::read_string(v); }

// Reads the value of field `index` into the routine.
Status read_field(Routine& r, std::size_t index, const Json& v) {
  // An index past the last case reads nothing and succeeds, so callers keep it below the size of
  // field_names.
  switch (index) {
    case 0: { TOVRIN_TRY(s, text_field(v)); r.id = std::move(s); return {}; }
    case 1: { TOVRIN_TRY(s, text_field(v)); r.name = std::move(s); return {}; }
    case 2: { TOVRIN_TRY(b, json_read::read_bool(v)); r.enabled = b; return {}; }
    case 3: { TOVRIN_TRY(s, text_field(v)); r.cadence = std::move(s); return {}; }
    case 4: { TOVRIN_TRY(s, text_field(v)); r.time = std::move(s); return {}; }
    case 5: { TOVRIN_TRY(n, json_read::read_signed(v, "i64")); r.weekday = n; return {}; }
    case 6: {
      // Null clears the member instead of reaching the text reader; lastRun has the same branch.
      if (v.is_null()) { r.agent_id.reset(); return {}; }
      TOVRIN_TRY(s, text_field(v));
      r.agent_id = std::move(s);
      return {};
    }
    case 7: { TOVRIN_TRY(s, text_field(v)); r.prompt = std::move(s); return {}; }
    case 8: {
      if (v.is_null()) { r.last_run.reset(); return {}; }
      TOVRIN_TRY(n, json_read::read_signed(v, "i64"));
      r.last_run = n;
      return {};
    }
    case 9: { TOVRIN_TRY(s, text_field(v)); r.last_status = std::move(s); return {}; }
  }
  return {};
}

}  // namespace

Result<Routine> routine_from_json(const Json& value) {
  Routine r;
  if (value.is_array()) {
    if (value.empty()) return fail("missing field `id`");
    if (value.size() > field_names.size()) return fail("a routine has at most ten values");
    // A short array is accepted and leaves the remaining fields at their defaults: ["r1", "Tea"]
    // gives id r1, name Tea and enabled false. The size check above keeps the index inside
    // field_names.
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_field(r, i, value[i]); !read) return fail(std::string(field_names[i]) + ": " + read.error());
    return r;
  }
  if (!value.is_object()) return fail("a routine is an object");
  bool has_id = false;
  // A key that matches no name is passed over, while a known key whose value cannot be read fails
  // the whole record.
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      if (key != field_names[i]) continue;
      if (auto read = read_field(r, i, member); !read) return fail(key + ": " + read.error());
      if (i == 0) has_id = true;
    }
  }
  if (!has_id) return fail("missing field `id`");
  return r;
}

Json to_json(const Routine& r) {
  Json out = Json::object();
  out["id"] = r.id;
  out["name"] = r.name;
  out["enabled"] = r.enabled;
  out["cadence"] = r.cadence;
  out["time"] = r.time;
  out["weekday"] = r.weekday;
  out["agentId"] = record::or_null(r.agent_id);
  out["prompt"] = r.prompt;
  out["lastRun"] = record::or_null(r.last_run);
  out["lastStatus"] = r.last_status;
  return out;
}

Result<fs::path> routines_path() { return files::resolve("Routines/routines.json"); }

std::vector<Routine> load_routines() {
  auto path = routines_path();
  if (!path) return {};
  auto text = read_store(*path);
  if (!text) return {};
  // Repeated keys anywhere make the file unusable, as a repeated key in a
  // record does.
  auto parsed = json_read::parse_strict(*text);
  if (!parsed || !parsed->is_object()) return {};
  auto list = parsed->find("routines");
  if (list == parsed->end() || !list->is_array()) return {};
  std::vector<Routine> out;
  for (const auto& record : *list) {
    auto r = routine_from_json(record);
    // One bad record discards those already read, so a caller cannot tell this from an empty list;
    // routine_run_now then answers "no routine".
    if (!r) return {};
    out.push_back(std::move(*r));
  }
  return out;
}

Status record_routine_status(std::string_view id, std::optional<std::int64_t> last_run, std::string_view status) {
  TOVRIN_TRY(path, routines_path());
  std::string shown = path.string();
  auto read = read_ordinary(path, store_limit);
  if (!read) return fail("cannot read " + shown + ": " + read.error().text);
  // Text cut at the limit must not reach the write below, which replaces the whole file.
  if (read->more) return fail("cannot read " + shown + ": larger than the 8 MB Tovrin reads");
  const std::string& text = read->bytes;
  auto parsed = json_read::parse_strict(text);
  if (!parsed) return fail(shown + ": " + parsed.error().text());
  // A plain (sorted) document: every object's keys come back in byte order.
  nlohmann::json doc = *parsed;
  if (!doc.is_object() || !doc.contains("routines") || !doc["routines"].is_array())
    return fail("routines.json has no routines list");
  // Points into doc, so the list must not be changed in size or order before the status is set.
  nlohmann::json* match = nullptr;
  // Elements that do not match stay in doc untouched, even those routine_from_json would refuse,
  // and are written back.
  for (auto& element : doc["routines"]) {
    if (!element.is_object()) continue;
    auto found = element.find("id");
    if (found == element.end() || !found->is_string() || found->get<std::string>() != id) continue;
    match = &element;
    break;
  }
  if (!match) return fail("no routine " + std::string(id));
  // Without last_run the stored value stays, so a routine that was skipped or is waiting remains
  // due for the same slot.
  if (last_run) (*match)["lastRun"] = *last_run;
  (*match)["lastStatus"] = std::string(status);
  if (auto written = write_atomic(path, doc.dump(2)); !written)
    return fail(save_failed_text(written.error(), "the routines"));
  return {};
}

void emit_routines_changed(platform::Shell& shell, const std::vector<Routine>& list) {
  Json payload = Json::array();
  for (const auto& r : list) payload.push_back(to_json(r));
  try {
    shell.emit("routines-changed", payload);
  } catch (...) {
    // The page keeps the list it has.
  }
}

std::int64_t parse_leading_int(std::string_view text) {
  std::string_view rest = text::trim(text);
  bool negative = false;
  // At most one sign is taken: "-5" is -5, but "+-5" has no digit right after its sign and gives
  // 0.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    std::uint64_t d = static_cast<std::uint64_t>(rest[digits] - '0');
    // Tests before multiplying, so value never passes INT64_MAX. With value 922337203685477580 a
    // next digit of 7 just fits, while 8 makes the whole result 0.
    if (value > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) return 0;
    value = value * 10 + d;
    ++digits;
  }
  if (digits == 0) return 0;
  auto n = static_cast<std::int64_t>(value);
  // Since value is at most INT64_MAX, the negation cannot overflow.
  return negative ? -n : n;
}

std::pair<std::int64_t, std::int64_t> routine_time(std::string_view time) {
  std::string_view text = time.empty() ? std::string_view("08:00") : time;
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return {parse_leading_int(text), 0};
  std::string_view rest = text.substr(colon + 1);
  // A second colon ends the minutes, so "07:30:15" gives 7 and 30. Ranges are left alone: "25:90"
  // gives 25 and 90.
  return {parse_leading_int(text.substr(0, colon)), parse_leading_int(rest.substr(0, rest.find(':')))};
}

}  // namespace tovrin::routines
