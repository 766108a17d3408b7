/*
 * Keeps answer durations and engine memory per model in one JSON file, with no copy held in memory
 * between calls. A finished answer enters through timed_answer, is filtered by is_timed, and goes
 * as a model name and a duration to a background thread, where record_reply_time loads the file,
 * appends and saves it whole. Loading and saving take no lock themselves, so a caller that changes
 * the record must hold reply_times_lock across both, or two threads could overwrite each other's
 * change.
 */
#include "models/reply_times.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "platform/thread.h"

namespace tovrin::models {

Result<std::filesystem::path> reply_times_path() {
  TOVRIN_TRY(dir, app_data_dir());
  return dir / "reply-times.json";
}

std::mutex& reply_times_lock() {
  static std::mutex m;
  return m;
}

Json to_json(const ReplyTimes& t) {
  Json ms = Json::object();
  for (const auto& [model, list] : t.ms) ms[model] = list;
  Json mem = Json::object();
  for (const auto& [model, bytes] : t.mem) mem[model] = bytes;
  return record::fields({{"ms", std::move(ms)}, {"mem", std::move(mem)}});
}

// Both members may be absent and then stay empty, while one wrong element fails the whole read.
// Members other than "ms" and "mem" are passed over, so the next save drops them.
Result<ReplyTimes> reply_times_from_json(const Json& v) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct ReplyTimes"));
  ReplyTimes t;
  if (auto ms = v.find("ms"); ms != v.end()) {
    if (!ms->is_object()) return fail(json_read::invalid_type(*ms, "a map"));
    for (const auto& [model, list] : ms->items()) {
      if (!list.is_array()) return fail(json_read::invalid_type(list, "a sequence"));
      auto& out = t.ms[model];
      for (const auto& n : list) {
        TOVRIN_TRY(value, json_read::read_unsigned(n, UINT64_MAX, "u64"));
        out.push_back(value);
      }
    }
  }
  if (auto mem = v.find("mem"); mem != v.end()) {
    if (!mem->is_object()) return fail(json_read::invalid_type(*mem, "a map"));
    for (const auto& [model, n] : mem->items()) {
      TOVRIN_TRY(value, json_read::read_unsigned(n, UINT64_MAX, "u64"));
      t.mem[model] = value;
    }
  }
  return t;
}

ReplyTimes load_reply_times() {
  auto path = reply_times_path();
  if (!path) return {};
  auto text = read_store(*path);
  if (!text) return {};
  auto parsed = json_read::parse_strict(*text);
  if (parsed) {
    auto t = reply_times_from_json(*parsed);
    if (t) return std::move(*t);
  }
  // Reached when the text is not JSON or has the wrong shape. Moving the file away first keeps the
  // next save from replacing it.
  quarantine_file(*path);
  return {};
}

void save_reply_times(const ReplyTimes& t) {
  auto path = reply_times_path();
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  (void)write_atomic(*path, to_json(t).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void record_reply_time(const std::string& model_file, std::uint64_t ms) {
  std::lock_guard lock(reply_times_lock());
  ReplyTimes t = load_reply_times();
  auto& list = t.ms[model_file];
  list.push_back(ms);
  // Drops from the oldest end: with 11 entries and 10 kept, the range is the first entry alone; a
  // longer list read from the file is cut to 10 in one step.
  if (list.size() > reply_times_kept) list.erase(list.begin(), list.end() - reply_times_kept);
  save_reply_times(t);
}

bool is_timed(const AnswerFacts& a, const std::optional<std::string>& model_file) {
  if (!model_file) return false;
  if (a.ms == 0) return false;
  // Either token count suffices, and so does a reply with one character that is not white space,
  // so an answer without counts can still be timed.
  bool substance = a.tokens != 0 || (a.completion_tokens && *a.completion_tokens != 0) ||
                   a.reply.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
  if (!substance) return false;
  if (a.cancelled) return false;
  return !a.has_tool_runs;
}

bool timed_answer(const AnswerFacts& a, const std::optional<std::string>& model_file) {
  if (!is_timed(a, model_file)) return false;
  // The thread may outlive the caller's references, so it gets copies of its own.
  std::string model = *model_file;
  std::uint64_t ms = a.ms;
  auto started = platform::start_detached(platform::background_stack, [model, ms] { record_reply_time(model, ms); });
  return started.has_value();
}

}  // namespace tovrin::models
