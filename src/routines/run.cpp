// One run of a routine: the chat turn with nobody at the page, the output
// file, the run events, the history line and the commands around them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/files.h"
#include "core/json_read.h"
#include "core/outside.h"
#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "platform/clock.h"
#include "routines/routines.h"

namespace tovrin::routines {
namespace {

// Carries out one run of a routine and keeps its traces. run_routine asks the chat, saves the
// reply as an output file and returns a RunRecord; append_run_history then adds that record as one
// JSON line to the routine's history and stores its status in the routines file. routine_history
// reads those lines back. The process-wide flag behind RunningFlag must be taken before
// run_routine and kept until the record is stored, as routine_run_now does, so that runs do not
// overlap.
constexpr std::uint64_t history_trim_bytes = 262'144;
// Applied only once the file has passed the byte limit, so a history of short lines can hold more
// than this between trims.
constexpr std::size_t history_keep_lines = 200;
// The most of a history read, from its end: far above 200 records.
constexpr std::uint64_t history_read_bytes = 4u << 20;

// The local time of a moment: the fields of the moment shifted by the
// offset in force then (no shift when the conversion fails).
std::tm local_fields(std::int64_t ms) {
  // Rounds down to the whole second before 1970 too, where plain division would round towards
  // zero: -1 ms gives second -1, and -1000 ms also gives -1.
  std::time_t s = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  std::tm local{};
  if (!localtime_r(&s, &local)) gmtime_r(&s, &local);
  return local;
}

std::string two(int n) {
  char out[16];
  std::snprintf(out, sizeof out, "%02d", n);
  return out;
}

std::string date_text(const std::tm& t) {
  // Wide enough for three full-size ints, so an odd date is not cut.
  char out[48];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return out;
}

void emit_run(platform::Shell& shell, std::string_view event, const std::string& run, const Routine& routine,
              const std::optional<std::string>& outcome, const std::optional<std::uint64_t>& ms) {
  Json payload = Json::object();
  payload["run"] = run;
  payload["staff"] = record::or_null(routine.agent_id);
  payload["routine"] = routine.name;
  // Null in "run-started", where neither the outcome nor the duration is known yet.
  payload["outcome"] = record::or_null(outcome);
  payload["ms"] = record::or_null(ms);
  // A page that cannot be told must not end the run, so whatever emit throws stops here.
  try {
    shell.emit(std::string(event), payload);
  } catch (...) {
  }
}

Result<SkippedTool> skipped_from_json(const Json& v) {
  if (!v.is_object()) return fail("a skipped tool is an object");
  SkippedTool t;
  bool server = false, tool = false, low = false;
  for (const auto& [key, member] : v.items()) {
    if (key == "server") {
      TOVRIN_TRY(s, json_read::read_string(member));
      t.server = std::move(s);
      server = true;
    } else if (key == "tool") {
      TOVRIN_TRY(s, json_read::read_string(member));
      t.tool = std::move(s);
      tool = true;
    } else if (key == "lowRisk") {
      TOVRIN_TRY(b, json_read::read_bool(member));
      t.low_risk = b;
      low = true;
    }
  }
  // All three keys are required; other keys are ignored. One bad entry makes run_record_from_json
  // refuse its whole record.
  if (!server || !tool || !low) return fail("a skipped tool needs server, tool and lowRisk");
  return t;
}

Result<fs::path> history_path(std::string_view id) { return files::resolve("Routines/history/" + std::string(id) + ".jsonl"); }

Status append_line(const fs::path& path, const std::string& line) {
  std::error_code ec;
  // The first run of a routine may find no history folder. An existing one is not an error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(path.parent_path().string() + ": " + os_error_text(ec.value()));
  auto opened = open_ordinary(path, Links::follow, Access::append_or_create);
  if (!opened) return fail("cannot open " + path.string() + ": " + opened.error().text);
  std::string_view rest = line;
  // write may take only part of the bytes, so the loop goes on with the rest, and a call
  // interrupted by a signal is tried again.
  while (!rest.empty()) {
    ssize_t n = ::write(opened->fd(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Past the size limit, the newest non-blank lines are kept.
void trim_history(const fs::path& path) {
  struct stat st {};
  // A file of exactly the limit is left alone, as is one whose size cannot be read.
  if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= history_trim_bytes) return;
  auto text = read_store_end(path, history_read_bytes);
  if (!text) return;
  std::vector<std::string> lines;
  for (auto line : outside::split_lines(*text))
    if (!text::trim(line).empty()) lines.emplace_back(line);
  // A history longer than what was read is cut to it, however few its lines.
  bool read_whole = static_cast<std::uint64_t>(st.st_size) <= history_read_bytes;
  // Few but long lines are kept: 150 lines in 300,000 bytes stay as they are, and the check is
  // simply made again after the next append.
  if (lines.size() <= history_keep_lines && read_whole) return;
  std::string out;
  // Starts at the first line to keep: with 250 lines that is index 50, with 120 it is 0. The min
  // stops the unsigned subtraction from wrapping.
  for (std::size_t i = lines.size() - std::min(lines.size(), history_keep_lines); i < lines.size(); ++i)
    out += lines[i] + "\n";
  (void)write_atomic(path, out);
}

}  // namespace

// These keys are the ones run_record_from_json looks for, so a renamed key would make stored
// history lines unreadable or lose their values.
Json to_json(const RunRecord& r) {
  Json skipped = Json::array();
  for (const auto& t : r.skipped) skipped.push_back(Json{{"server", t.server}, {"tool", t.tool}, {"lowRisk", t.low_risk}});
  Json out = Json::object();
  out["startedMs"] = r.started_ms;
  out["ms"] = r.ms;
  out["ok"] = r.ok;
  out["status"] = r.status;
  out["output"] = record::or_null(r.output);
  out["trigger"] = r.trigger;
  out["skipped"] = std::move(skipped);
  return out;
}

Result<RunRecord> run_record_from_json(const Json& v) {
  if (!v.is_object()) return fail("a run record is an object");
  RunRecord r;
  bool started = false, ms = false, ok = false, status = false, trigger = false;
  for (const auto& [key, member] : v.items()) {
    if (key == "startedMs") {
      TOVRIN_TRY(n, json_read::read_signed(member, "i64"));
      r.started_ms = n;
      started = true;
    } else if (key == "ms") {
      TOVRIN_TRY(n, json_read::read_unsigned(member, UINT64_MAX, "u64"));
      r.ms = n;
      ms = true;
    } else if (key == "ok") {
      TOVRIN_TRY(b, json_read::read_bool(member));
      r.ok = b;
      ok = true;
    } else if (key == "status") {
      TOVRIN_TRY(s, json_read::read_string(member));
      r.status = std::move(s);
      status = true;
    } else if (key == "output") {
      // A null output means that no file was written and leaves the member empty, just as a
      // missing key does.
      if (!member.is_null()) {
        TOVRIN_TRY(s, json_read::read_string(member));
        r.output = std::move(s);
      }
    } else if (key == "trigger") {
      TOVRIN_TRY(s, json_read::read_string(member));
      r.trigger = std::move(s);
      trigger = true;
    } else if (key == "skipped") {
      if (!member.is_array()) return fail("skipped is a list");
      for (const auto& t : member) {
        TOVRIN_TRY(tool, skipped_from_json(t));
        r.skipped.push_back(std::move(tool));
      }
    }
  }
  // The output and skipped keys are not required: without them the record has no output and an
  // empty list.
  if (!started || !ms || !ok || !status || !trigger) return fail("a run record misses a field");
  return r;
}

std::atomic<bool>& routine_running() {
  // One flag for the whole process, which the scheduler also reads before it starts a run or a
  // tidy.
  static std::atomic<bool> flag{false};
  return flag;
}

RunningFlag::RunningFlag() {
  bool expected = false;
  // Testing and setting are one atomic step, so of two threads that arrive together just one gets
  // true. The other does not wait; it must check held().
  held_ = routine_running().compare_exchange_strong(expected, true);
}

RunningFlag::~RunningFlag() {
  // Only the holder clears the flag. Otherwise a caller that failed to take it would release it
  // under the run still going on.
  if (held_) routine_running().store(false);
}

bool engine_on(engine::Engine& engine) {
  auto state = engine.status();
  return std::holds_alternative<engine::status::Running>(state) ||
         std::holds_alternative<engine::status::RunningRemote>(state);
}

std::vector<SkippedTool> collect_skipped(const std::vector<chat::ToolRun>& tools) {
  std::vector<SkippedTool> out;
  for (const auto& run : tools) {
    if (!run.skipped) continue;
    SkippedTool t{run.server, run.tool, *run.skipped == "low-risk"};
    // Compares all three members, so the same tool skipped once as low risk and once not is listed
    // twice.
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

std::string output_rel_path(std::string_view id, std::int64_t started_ms) {
  std::tm t = local_fields(started_ms);
  // For id "tea" and a start at 07:05 local time on 3 March 2025 this gives
  // "Routines/output/tea/2025-03-03-0705.md".
  return "Routines/output/" + std::string(id) + "/" + date_text(t) + "-" + two(t.tm_hour) + two(t.tm_min) + ".md";
}

std::string output_text(const Routine& routine, const std::optional<std::string>& staff_name, std::int64_t started_ms,
                        std::string_view reply, const std::vector<SkippedTool>& skipped) {
  std::tm t = local_fields(started_ms);
  std::string quoted;
  for (char c : routine.prompt) {
    // Each new line of the prompt gets its own quote mark, or the text after the first line break
    // could fall outside the quote.
    if (c == '\n') quoted += "\n> ";
    else quoted += c;
  }
  std::string out = "# " + routine.name + "\n\nRan " + date_text(t) + " " + two(t.tm_hour) + ":" + two(t.tm_min);
  // Falls back to the member's id when its name could not be read.
  if (routine.agent_id) out += " \u00b7 " + staff_name.value_or(*routine.agent_id);
  out += "\n\n> " + quoted + "\n\n";
  out += reply;
  for (const auto& tool : skipped) out += "\n\nSkipped: " + tool.tool + " needs your OK";
  return out;
}

RunRecord run_routine(RoutineApp& app, const Routine& routine, std::string_view trigger) {
  auto& clock = platform::clock();
  RunRecord record;
  // A clock set before 1970 counts as 0, so the start time is never negative.
  record.started_ms = std::max<std::int64_t>(0, clock.now_ms());
  // The duration comes from the monotonic clock, so a change of the wall clock during the run does
  // not distort it.
  const std::int64_t began = clock.monotonic_ms();
  record.trigger = std::string(trigger);
  Json messages = Json::array({Json{{"role", "user"}, {"content", routine.prompt}}});
  // The run id joins the routine's id and the start: "tea" started at 5000 gives
  // "routine-tea-5000". Both run events carry it, so the page can pair them.
  RunContext run{routine.id, "routine-" + routine.id + "-" + std::to_string(record.started_ms), routine.agent_id,
                 routine.name};
  emit_run(app.shell, "run-started", run.run_id, routine, std::nullopt, std::nullopt);

  // Holds for both a failed chat turn and a failed save; only a saved output changes it. This word
  // goes into the event, while record.status carries the longer text.
  std::string_view outcome = "failed";
  // Starts as a failure, so a run without a chat takes the same path as a chat turn that failed.
  Result<chat::ChatReply> reply = fail(std::string(chat_missing_text));
  if (app.chat)
    reply = routine.agent_id ? app.chat->staff_chat_turn(*routine.agent_id, messages, run)
                             : app.chat->household_chat_turn(messages, run);
  if (!reply) {
    record.status = "failed: " + reply.error();
  } else {
    // Gathered before the save, so the record lists the skipped tools even if the output cannot be
    // written.
    record.skipped = collect_skipped(reply->tools);
    std::optional<std::string> staff;
    if (routine.agent_id && app.chat) staff = app.chat->staff_name(*routine.agent_id);
    std::string rel = output_rel_path(routine.id, record.started_ms);
    auto saved = files::save_edited_file(rel, output_text(routine, staff, record.started_ms, reply->reply, record.skipped),
                                         std::nullopt);
    if (!saved) {
      record.status = "failed: could not write the output. " + saved.error().text;
    } else {
      record.output = rel;
      // A cancelled reply is still saved and its path recorded, but the run does not count as ok.
      record.ok = !reply->cancelled;
      record.status = reply->cancelled ? "stopped part way" : "ok";
      outcome = reply->cancelled ? "stopped" : "done";
    }
  }
  std::int64_t elapsed = clock.monotonic_ms() - began;
  // A difference below zero would become a huge number when made unsigned, so it is stored as 0.
  record.ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  emit_run(app.shell, "run-ended", run.run_id, routine, std::string(outcome), record.ms);
  return record;
}

RunRecord append_run_history(std::string_view id, RunRecord record) {
  // The lambda gives TOVRIN_TRY a place to return to: a failure in the history ends only this
  // step, and the status below is still stored.
  Status written = [&]() -> Status {
    TOVRIN_TRY(path, history_path(id));
    if (auto appended = append_line(path, to_json(record).dump() + "\n"); !appended) return appended;
    trim_history(path);
    return {};
  }();
  if (!written)
    std::fprintf(stderr, "could not write the run history for %s: %s\n", std::string(id).c_str(), written.error().c_str());
  // The start becomes lastRun for failed runs too, so is_due does not pick the routine again
  // before its next slot.
  if (auto stored = record_routine_status(id, record.started_ms, record.status); !stored)
    std::fprintf(stderr, "could not record the run of %s: %s\n", std::string(id).c_str(), stored.error().c_str());
  return record;
}

Result<Json> routine_history(std::string_view id, std::uint64_t limit) {
  TOVRIN_TRY(path, history_path(id));
  Json out = Json::array();
  auto text = read_store_end(path, history_read_bytes);
  // A history that cannot be read, such as that of a routine that has not run yet, gives an empty
  // list and not an error.
  if (!text) return out;
  std::vector<RunRecord> records;
  for (auto line : outside::split_lines(*text)) {
    auto parsed = json_read::parse_strict(line);
    // A damaged line costs only itself; the records around it are still returned.
    if (!parsed) continue;
    auto record = run_record_from_json(*parsed);
    if (record) records.push_back(std::move(*record));
  }
  // Lines are appended, so the file has the oldest first. Turning the list round before the limit
  // is applied keeps the newest.
  std::reverse(records.begin(), records.end());
  for (std::size_t i = 0; i < records.size() && i < limit; ++i) out.push_back(to_json(records[i]));
  return out;
}

Result<std::string> routine_run_now(RoutineApp& app, std::string_view id) {
  auto list = load_routines();
  auto found = std::find_if(list.begin(), list.end(), [&](const Routine& r) { return r.id == id; });
  if (found == list.end()) return fail("no routine " + std::string(id));
  if (!engine_on(app.engine)) {
    // Stored without a lastRun, since nothing ran, and returned as a normal result that the page
    // can show.
    const std::string status = "skipped: the engine is off";
    (void)record_routine_status(id, std::nullopt, status);
    emit_routines_changed(app.shell, load_routines());
    return status;
  }
  RunningFlag flag;
  // Unlike the skip above, this one is not stored, so the routine keeps its last status.
  if (!flag.held()) return std::string("skipped: another routine is running");
  // If run_routine throws, no record is appended, and the flag is still released as the exception
  // passes.
  RunRecord record = append_run_history(id, run_routine(app, *found, "manual"));
  // Loaded again because the list read at the start does not have the status just stored.
  emit_routines_changed(app.shell, load_routines());
  return record.status;
}

void add_commands(dispatch::Table& t, RoutineApp& app) {
  using dispatch::Kind;
  t.add("routine_history", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(limit, args.optional<std::uint64_t>("limit"));
    return routine_history(id, limit.value_or(20));
  });
  // The command keeps a reference to app, so app must outlive the table.
  t.add("routine_run_now", Kind::task, [&app](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(status, routine_run_now(app, id));
    return Json(status);
  });
}

}  // namespace tovrin::routines
