/*
 * Turns the Settings record into settings.json and back, and guards the changes made to it. One
 * walk over the fields drives the reader and both writers, so their keys cannot drift apart. load
 * answers from a cached record while the file's stamp is the same, and otherwise reads, parses and
 * checks the file, with defaults when that fails. update runs load, the caller's change and save
 * under one lock; ensure_engine_key uses it to make a missing key, then adds the remote secrets to
 * the copy it returns.
 */
#include "settings/settings.h"
#include "settings/settings.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"

namespace tovrin {
namespace {

// Every field once, in file order; used by the reader and both writers.
template <class S, class F>
void for_each_field(S& s, F&& f) {
  // The order here is the order in settings.json. A field added to the walk is read and written
  // everywhere at once, but its type needs a value_text and a way through read_field.
  f("server_enabled", s.server_enabled);
  f("server_port", s.server_port);
  f("lan_enabled", s.lan_enabled);
  f("api_key", s.api_key);
  f("context_length", s.context_length);
  f("temperature", s.temperature);
  f("top_p", s.top_p);
  f("top_k", s.top_k);
  f("min_p", s.min_p);
  f("repeat_penalty", s.repeat_penalty);
  f("max_tokens", s.max_tokens);
  f("system_prompt", s.system_prompt);
  f("theme", s.theme);
  f("mcp_enabled", s.mcp_enabled);
  f("mcp_auto_approve", s.mcp_auto_approve);
  f("ask_after_reading", s.ask_after_reading);
  f("auto_switch", s.auto_switch);
  f("parallel_slots", s.parallel_slots);
  f("idle_unload_minutes", s.idle_unload_minutes);
  f("last_remote", s.last_remote);
  f("engine_key_notice_done", s.engine_key_notice_done);
  f("check_updates", s.check_updates);
  f("dream_every", s.dream_every);
  f("model_mode", s.model_mode);
}

// null means no remote. base_url and model must be there, while a missing api_key is let pass.
Result<std::optional<RemoteConfig>> read_remote(const Json& v) {
  if (v.is_null()) return std::optional<RemoteConfig>{};
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct RemoteConfig"));
  RemoteConfig r;
  for (auto [key, field] : {std::pair{"base_url", &r.base_url}, {"api_key", &r.api_key}, {"model", &r.model}}) {
    auto it = v.find(key);
    if (it == v.end()) {
      if (std::string_view(key) == "api_key") continue;
      return fail(std::string("missing field `") + key + "`");
    }
    auto s = json_read::read_string(*it);
    if (!s) return fail(s.error());
    *field = *s;
  }
  return std::optional<RemoteConfig>{r};
}

template <class T>
Status read_field(const Json& v, T& out) {
  if constexpr (std::is_same_v<T, std::optional<RemoteConfig>>) {
    auto r = read_remote(v);
    if (!r) return fail(r.error());
    out = *r;
  } else {
    auto r = json_read::Reader<T>::read(v);
    if (!r) return fail(r.error());
    out = *r;
  }
  return {};
}

// The shortest form as the JSON number; a value that is not finite has no
// JSON form and is written null, as in the file.
Json float_json(float f) {
  if (!std::isfinite(f)) return Json(nullptr);
  // Goes through text because 0.7f widened straight to double is about 0.699999988; the short text
  // 0.7 is read as the double nearest to 0.7.
  return Json(std::stod(json_read::format_f32(f)));
}

// Dumping a string as JSON adds the quotes and escapes; bytes that are not UTF-8 are replaced,
// where the default handler would throw.
std::string quoted(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string value_text(bool b) { return b ? "true" : "false"; }
std::string value_text(std::uint16_t n) { return std::to_string(n); }
std::string value_text(std::uint32_t n) { return std::to_string(n); }
std::string value_text(float f) { return json_read::format_f32(f); }
std::string value_text(const std::string& s) { return quoted(s); }
std::string value_text(const std::optional<RemoteConfig>& r) {
  if (!r) return "null";
  return "{\n    \"base_url\": " + quoted(r->base_url) + ",\n    \"api_key\": " + quoted(r->api_key) +
         ",\n    \"model\": " + quoted(r->model) + "\n  }";
}

}  // namespace

Result<std::string> random_key() {
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (!f) return fail("could not read system random source: " + os_error_text(errno));
  unsigned char bytes[16];
  std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
  // Kept before fclose, which may change errno.
  int err = errno;
  std::fclose(f);
  if (n != sizeof bytes) return fail("could not read system random source: " + (err ? os_error_text(err) : std::string("failed to fill whole buffer")));
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f gives 3 and then f, and 16 bytes give 32 characters.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace settings {

Result<fs::path> settings_path() {
  TOVRIN_TRY(dir, app_data_dir());
  return dir / "settings.json";
}

Result<Settings> from_json(const Json& object) {
  if (!object.is_object()) return fail(json_read::invalid_type(object, "struct Settings"));
  Settings s;
  // An absent model_mode must come out empty, not as the default, for load to see that it was
  // missing and derive it from auto_switch.
  s.model_mode.clear();
  std::string error;
  for_each_field(s, [&](const char* key, auto& field) {
    // The walk cannot be stopped, so after the first error the other fields are passed over. A
    // missing key keeps its default and an unknown one is ignored.
    if (!error.empty()) return;
    auto it = object.find(key);
    if (it == object.end()) return;
    if (auto r = read_field(*it, field); !r) error = r.error();
  });
  if (!error.empty()) return fail(error);
  return s;
}

Json to_json(const Settings& s) {
  Json out = Json::object();
  for_each_field(s, [&](const char* key, const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, float>) {
      out[key] = float_json(field);
    } else if constexpr (std::is_same_v<T, std::optional<RemoteConfig>>) {
      out[key] = field ? record::fields({{"base_url", field->base_url}, {"api_key", field->api_key}, {"model", field->model}})
                       : Json(nullptr);
    } else {
      out[key] = field;
    }
  });
  return out;
}

std::string to_file_text(const Settings& s) {
  std::string out = "{";
  bool first = true;
  for_each_field(s, [&](const char* key, const auto& field) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "  \"";
    out += key;
    out += "\": " + value_text(field);
  });
  out += "\n}";
  return out;
}

namespace {

// The record load read last, and the file's stamp when it read it; kept
// only under the recent-change rule (core's `settled`).
class LastRead {
 public:
  // The path and the stamp must both match; the answer is a copy, so callers can change it without
  // touching the kept one.
  std::optional<Settings> find(const std::string& path, const struct stat& st) {
    std::lock_guard lock(mutex_);
    if (!kept_ || path != path_ || !same_file(st, stat_)) return std::nullopt;
    return record_;
  }

  // `read_at` is the system time (CLOCK_REALTIME, the file system's clock;
  // never a test clock) taken before `st`.
  void keep(const std::string& path, const struct stat& st, const timespec& read_at, const Settings& s) {
    std::lock_guard lock(mutex_);
    // Also clears what was kept before: when the file is not settled, nothing is kept and the next
    // find misses.
    kept_ = settled(st, read_at);
    if (!kept_) return;
    path_ = path;
    stat_ = st;
    record_ = s;
  }

  void forget() {
    std::lock_guard lock(mutex_);
    kept_ = false;
  }

 private:
  static bool same_file(const struct stat& a, const struct stat& b) { return FileStamp::of(a) == FileStamp::of(b); }

  std::mutex mutex_;
  bool kept_ = false;
  std::string path_;
  struct stat stat_ {};
  Settings record_;
};

LastRead& last_read() {
  static LastRead r;
  return r;
}

}  // namespace

Settings load() {
  auto path = settings_path();
  if (!path) return Settings{};
  timespec read_at{};
  ::clock_gettime(CLOCK_REALTIME, &read_at);
  struct stat st {};
  // Only a regular file is read (a named pipe would wait for a writer).
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Settings{};
  bool made_private = false;
  // Mode 0644 has 044 under this mask and is cut to 0600. When chmod fails, reading goes on with
  // the mode as it is.
  if (st.st_mode & 077) made_private = ::chmod(path->c_str(), 0600) == 0;
  if (!made_private)
    if (auto kept = last_read().find(path->native(), st)) return std::move(*kept);

  // A file that cannot be read gives defaults without being quarantined here; that is for one that
  // was read and then refused below.
  auto text = read_store(*path);
  if (!text) return Settings{};
  // Only the objects the record reads refuse a repeated key; a value it skips
  // is skipped whatever it holds.
  auto parsed = json_read::parse_strict(*text, {"", "last_remote"});
  Result<Settings> s = parsed ? from_json(*parsed) : fail(parsed.error().text());
  if (!s) {
    last_read().forget();
    quarantine_file(*path);
    return Settings{};
  }
  // With no mode in the file, auto_switch decides: true gives auto, false manual. This comes
  // before keep, so cached records have it too.
  if (s->model_mode.empty()) s->model_mode = s->auto_switch ? "auto" : "manual";
  // The change of mode changed the file's times: the next load reads again.
  if (!made_private) last_read().keep(path->native(), st, read_at, *s);
  return *s;
}

Status save(const Settings& s) {
  auto path = settings_path();
  if (!path) return fail(path.error());
  if (auto written = files::atomic_write_private(*path, to_file_text(s)); !written)
    return fail(save_failed_text(written.error(), "the settings"));
  return {};
}

Result<Settings> update(const std::function<Status(Settings&)>& change) {
  static std::mutex writing;
  // Held over load, change and save, so two updates cannot overwrite each other's fields. The
  // change must not call update itself: the mutex is not recursive and the call would deadlock. A
  // failed change writes nothing.
  std::lock_guard lock(writing);
  Settings s = load();
  if (auto changed = change(s); !changed) return fail(changed.error());
  if (auto saved = save(s); !saved) return fail(saved.error());
  return s;
}

Result<Settings> with_fields(const Settings& s, const Json& fields) {
  if (!fields.is_object()) return from_json(fields);
  // The new values are laid over the full record and the whole is read again, so a wrong type
  // fails as it would in the file. last_remote is replaced as a unit, not merged.
  Json merged = to_json(s);
  for (const auto& [key, value] : fields.items()) merged[key] = value;
  return from_json(merged);
}

Result<Settings> ensure_engine_key() {
  auto blank = [](const Settings& s) { return s.api_key.find_first_not_of(" \t\r\n\f\v") == std::string::npos; };
  Settings s = load();
  // Checked before taking update's lock, so a record that has a key is not written again.
  if (blank(s)) {
    // Another writer may have made one since the load.
    TOVRIN_TRY(kept, update([&blank](Settings& now) -> Status {
      if (!blank(now)) return {};
      TOVRIN_TRY(key, random_key());
      now.api_key = key;
      return {};
    }));
    s = std::move(kept);
  }
  // The record the page is answered with carries the other computer's key
  // from the secret store (settings.json never holds it).
  fill_remote_key(s);
  // The secrets were filled in after any save above, so they reach the caller only; handing this
  // copy to save would write them into settings.json.
  return s;
}

}  // namespace settings
}  // namespace tovrin
