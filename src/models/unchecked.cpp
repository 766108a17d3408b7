/*
 * Stores a set of names as a JSON array and reads it from disk on each call. The public functions
 * that read or change the set take one mutex and then call the _unlocked helpers, which rely on
 * the caller holding it; the mutex is not recursive, so a helper that locked it again would
 * deadlock.
 */
#include "models/unchecked.h"

#include <mutex>

#include "core/files.h"
#include "core/json_read.h"
#include "platform/machine.h"

namespace tovrin::models {
namespace {

// One read-change-write of models-unchecked.json at a time.
std::mutex& unchecked_lock() {
  static std::mutex m;
  return m;
}

std::set<std::string> read_unchecked_unlocked() {
  std::set<std::string> names;
  auto path = unchecked_path();
  if (!path) return names;
  auto text = platform::read_proc_file(*path);
  if (!text) return names;
  auto doc = json_read::parse_strict(*text);
  // The short circuit keeps a failed parse from being dereferenced.
  bool good = doc && doc->is_array();
  if (good)
    for (const auto& v : *doc) good = good && v.is_string();
  // One element that is not a string rejects the whole array, so the get calls below meet strings
  // only.
  if (!good) {
    quarantine_file(*path);
    return names;
  }
  for (const auto& v : *doc) names.insert(v.get<std::string>());
  return names;
}

void write_unchecked_unlocked(const std::set<std::string>& names) {
  auto path = unchecked_path();
  if (!path) return;
  Json doc = Json::array();
  for (const auto& n : names) doc.push_back(n);
  (void)write_atomic(*path, doc.dump(2) + "\n");
}

}  // namespace

Result<std::filesystem::path> unchecked_path() {
  TOVRIN_TRY(dir, app_data_dir());
  return dir / "models-unchecked.json";
}

std::set<std::string> models_unchecked() {
  std::lock_guard lock(unchecked_lock());
  return read_unchecked_unlocked();
}

void mark_model_checked(std::string_view name) {
  std::lock_guard lock(unchecked_lock());
  auto names = read_unchecked_unlocked();
  // erase returns how many names it removed, 0 or 1, so an unknown name causes no write.
  if (names.erase(std::string(name)) > 0) write_unchecked_unlocked(names);
}

void add_unchecked_model(std::string_view name) {
  std::lock_guard lock(unchecked_lock());
  auto names = read_unchecked_unlocked();
  if (names.insert(std::string(name)).second) write_unchecked_unlocked(names);
}

}  // namespace tovrin::models
