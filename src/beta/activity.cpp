// The day activity record: one entry per UTC day in beta-activity.json,
// changed only under the activity lock, each change a whole rewrite.
#include <algorithm>

#include "beta/beta.h"
#include "beta/store.h"
#include "calendar/calendar.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/clock.h"

namespace tovrin::beta {

namespace {

// Days are plain 86,400-second steps from the epoch, in UTC.
constexpr std::int64_t day_seconds = 86'400;
// 29 days: the trim keeps the day and the 29 before it.
constexpr std::int64_t trim_seconds = 2'505'600;

// Works on any of the name tables below; the match is exact, with case.
bool in_table(std::string_view name, const auto& table) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// A missing key, a value that is not an array or an item that is not a string fails, with the key
// in front of the message.
Result<std::vector<std::string>> name_list(const Json& object, const char* key) {
  TOVRIN_TRY(value, required_member<Json>(object, key));
  if (!value.is_array()) return fail(std::string(key) + ": " + json_read::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    auto name = json_read::read_string(item);
    if (!name) return fail(std::string(key) + ": " + name.error());
    out.push_back(std::move(*name));
  }
  // Kept in the order the additions rely on, whatever an older file held.
  std::sort(out.begin(), out.end());
  // Dropping duplicates needs the sort above, as std::unique only sees neighbours.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Strict on purpose of the format: an unknown key fails the day, and with it the whole file. A new
// field therefore has to be added to this key list, the reads below and to_json together.
Result<DayActivity> day_from_json(const Json& value) {
  if (!value.is_object()) return fail(json_read::invalid_type(value, "a map"));
  if (auto known = only_keys(value, {"opened", "tool_calls_approved", "tool_calls_denied", "features_opened",
                                     "error_classes", "engine_start_ms", "model_family"});
      !known)
    return fail(known.error());
  DayActivity day;
  TOVRIN_TRY(opened, required_member<bool>(value, "opened"));
  TOVRIN_TRY(approved, required_member<std::uint32_t>(value, "tool_calls_approved"));
  TOVRIN_TRY(denied, required_member<std::uint32_t>(value, "tool_calls_denied"));
  TOVRIN_TRY(features, name_list(value, "features_opened"));
  TOVRIN_TRY(classes, name_list(value, "error_classes"));
  TOVRIN_TRY(start, optional_member<std::uint64_t>(value, "engine_start_ms"));
  TOVRIN_TRY(family, optional_member<std::string>(value, "model_family"));
  day.opened = opened;
  day.tool_calls_approved = approved;
  day.tool_calls_denied = denied;
  day.features_opened = std::move(features);
  day.error_classes = std::move(classes);
  day.engine_start_ms = start;
  day.model_family = std::move(family);
  return day;
}

}  // namespace

// The names beta_note_feature accepts. The size is part of the type: with fewer names than 25 the
// rest would be empty strings, and an empty name would then be accepted.
const std::array<std::string_view, 25> screen_names = {
    "chat",               "household.house",   "household.staff",      "household.devices",
    "household.folders",  "household.filing",  "household.memory",     "workshop.console",
    "workshop.artifacts", "workshop.routines", "workshop.models",      "workshop.engine",
    "workshop.diagnostics", "workshop.tools",  "workshop.network",     "workshop.agents",
    "workshop.memory",    "workshop.appearance", "workshop.general",   "workshop.movein",
    "workshop.members",   "workshop.analytics", "workshop.help",       "workshop.extensions",
    "workshop.changelog"};

// The names record_error_class accepts. Names already in the file are not checked against this
// table when it is loaded.
const std::array<std::string_view, 6> error_class_names = {"engine.start", "tool.call",    "download",
                                                           "edit.menu",    "report.write", "report.send"};

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_seconds() {
  std::int64_t ms = platform::clock().now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

std::string day_key(std::int64_t seconds) {
  std::int64_t days = seconds / day_seconds;
  // Division rounds toward zero, so a time before the epoch is moved down a day: -1 second gives
  // day 0 and then day -1.
  if (seconds % day_seconds < 0) --days;
  return calendar::day_text(days);
}

Json to_json(const DayActivity& day) {
  Json j = Json::object();
  j["opened"] = day.opened;
  j["tool_calls_approved"] = day.tool_calls_approved;
  j["tool_calls_denied"] = day.tool_calls_denied;
  j["features_opened"] = day.features_opened;
  j["error_classes"] = day.error_classes;
  // Written as null when unset, while model_family is left out altogether; the reader treats both
  // as optional.
  j["engine_start_ms"] = day.engine_start_ms ? Json(*day.engine_start_ms) : Json(nullptr);
  if (day.model_family) j["model_family"] = *day.model_family;
  return j;
}

std::string activity_file_text(const ActivityMap& map) {
  Json j = Json::object();
  for (const auto& [key, day] : map) j[key] = to_json(day);
  return pretty(j);
}

// One bad day fails the whole text, with its key in the message; no partial map is returned.
Result<ActivityMap> parse_day_activity(std::string_view text) {
  TOVRIN_TRY(root, json_read::parse_strict(text));
  if (!root.is_object()) return fail(json_read::invalid_type(root, "a map"));
  ActivityMap map;
  for (const auto& [key, value] : root.items()) {
    auto day = day_from_json(value);
    if (!day) return fail(key + ": " + day.error());
    map.emplace(key, std::move(*day));
  }
  return map;
}

// A function-local static, so it is built on first use and its construction is thread-safe.
std::mutex& activity_lock() {
  static std::mutex lock;
  return lock;
}

Result<fs::path> activity_path() {
  TOVRIN_TRY(dir, app_data_dir());
  return dir / "beta-activity.json";
}

// Never fails: a store that cannot be read gives an empty map, and one that does not parse is
// first handed to quarantine_file. Hold activity_lock() across this and the save that follows.
ActivityMap load_day_activity(const fs::path& path) {
  auto text = read_store(path);
  if (!text) return {};
  auto parsed = parse_day_activity(*text);
  if (!parsed) {
    quarantine_file(path);
    return {};
  }
  return std::move(*parsed);
}

Status save_day_activity(const fs::path& path, const ActivityMap& map) {
  return write_atomic(path, activity_file_text(map));
}

// Loads, trims, changes and saves in one hold of the lock, so two updates in this process cannot
// lose each other's work. `change` runs inside that hold and must not call back into this
// function, since the mutex is not recursive.
Status update_day_activity(std::int64_t seconds, const std::function<void(DayActivity&)>& change) {
  std::lock_guard lock(activity_lock());
  TOVRIN_TRY(path, activity_path());
  ActivityMap map = load_day_activity(path);
  std::string cutoff = day_key(seconds - trim_seconds);
  // Relies on day keys sorting in date order as text. For 30 March the cutoff is 1 March, which
  // stays; earlier days go and later ones are left alone.
  map.erase(map.begin(), map.lower_bound(cutoff));
  // Indexing creates the day with its default values when this is its first event.
  change(map[day_key(seconds)]);
  return save_day_activity(path, map);
}

// The list must already be sorted, which name_list ensures on load. A name already there is not
// added again, so the record says that something happened, not how often.
void add_sorted(std::vector<std::string>& list, std::string_view name) {
  auto at = std::lower_bound(list.begin(), list.end(), name);
  if (at != list.end() && *at == name) return;
  list.insert(at, std::string(name));
}

Status record_day_activity(std::int64_t seconds) {
  return update_day_activity(seconds, [](DayActivity& day) { day.opened = true; });
}

Status record_error_class(std::int64_t seconds, std::string_view name) {
  // Checked before the update, so an unknown name neither takes the lock nor rewrites the file.
  if (!in_table(name, error_class_names))
    return fail(quoted(name) + " is not an error class this build knows; not recorded");
  return update_day_activity(seconds, [name](DayActivity& day) { add_sorted(day.error_classes, name); });
}

void note_feature_use(std::string_view name) {
  if (beta_consent_state()) return;
  (void)record_error_class(now_seconds(), name);
}

void count_tool_approval(bool approved) {
  if (beta_consent_state()) return;
  (void)update_day_activity(now_seconds(), [approved](DayActivity& day) {
    if (approved)
      ++day.tool_calls_approved;
    else
      ++day.tool_calls_denied;
  });
}

void record_engine_start(std::int64_t seconds, std::uint64_t duration_ms, std::string_view model) {
  if (beta_consent_state()) return;
  std::string family = model_family_of(model);
  (void)update_day_activity(seconds, [&](DayActivity& day) {
    // Only the day's first start is kept; later starts leave both values as they are.
    if (!day.engine_start_ms) day.engine_start_ms = duration_ms;
    if (!day.model_family) day.model_family = family;
  });
}

void record_model_family(std::int64_t seconds, std::string_view model_path) {
  if (beta_consent_state()) return;
  std::string family = model_family_of(model_path);
  (void)update_day_activity(seconds, [&](DayActivity& day) {
    // Shares the field with record_engine_start, and whichever comes first that day sets it.
    if (!day.model_family) day.model_family = family;
  });
}

// Gives one of the five listed families or "other", so the file name itself never enters the
// record. "/models/Qwen2-7B/" gives "qwen".
std::string model_family_of(std::string_view path) {
  // The last component, when it is a plain name: trailing "/" and "/."
  // steps are no component of their own.
  while (true) {
    if (path.ends_with('/'))
      path.remove_suffix(1);
    else if (path.ends_with("/."))
      path.remove_suffix(2);
    else
      break;
  }
  // With no slash the whole text is the name; a path of slashes only has been stripped to nothing
  // and gives "other".
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "other";
  // Lower-cased because the families are compared in lower case and only at the start: "my-llama"
  // gives "other".
  std::string lowered = text::lower(text::scrub_utf8(name));
  for (std::string_view family : {"llama", "qwen", "gemma", "hermes", "gpt-oss"})
    if (lowered.starts_with(family)) return std::string(family);
  return "other";
}

Status beta_note_feature(std::string_view name) {
  if (beta_consent_state()) return {};
  std::int64_t now = now_seconds();
  if (!in_table(name, screen_names)) return fail(quoted(name) + " is not a screen this build knows; not recorded");
  return update_day_activity(now, [name](DayActivity& day) { add_sorted(day.features_opened, name); });
}

}  // namespace tovrin::beta
