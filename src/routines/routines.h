// Routines: prompts the household wants answered by themselves every hour,
// day or week, as a staff member or the household chat. The routines file
// the page writes, one run of a routine and its history, the scheduler
// thread that also gives the memory tidy its turn, and their commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch/dispatch.h"
#include "replies/replies.h"
#include "core/result.h"
#include "engine/engine.h"
#include "platform/shell.h"

namespace tovrin::routines {

namespace fs = std::filesystem;

// ------------------------------------------------------------ the routines file

struct Routine {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string cadence;  // "hourly", "daily", anything else weekly
  std::string time;     // "HH:MM" local; empty means 08:00
  std::int64_t weekday = 0;  // 0 Sunday … 6 Saturday
  std::optional<std::string> agent_id;  // none: the household chat
  std::string prompt;
  std::optional<std::int64_t> last_run;  // ms since 1970
  std::string last_status;
  bool operator==(const Routine&) const = default;
};

// An object or an array of the ten values in order; strictly typed.
Result<Routine> routine_from_json(const Json& value);
// All ten fields in order, absent ones null.
Json to_json(const Routine& routine);

// "Routines/routines.json" in the household folder.
Result<fs::path> routines_path();
// The routines in file order; empty when the file is missing or unreadable,
// is not an object with a "routines" list, or any one record is invalid.
std::vector<Routine> load_routines();
// Sets lastStatus (and lastRun when given) of the first routine with the id
// and writes the file back with every object's keys in byte order.
Status record_routine_status(std::string_view id, std::optional<std::int64_t> last_run, std::string_view status);
// Sends "routines-changed" with the list; a failure to send is ignored.
void emit_routines_changed(platform::Shell& shell, const std::vector<Routine>& list);

// The whole number at the start of a trimmed text ("7pm" is 7); 0 without one.
std::int64_t parse_leading_int(std::string_view text);
// The hours and minutes of a routine's time, unchecked.
std::pair<std::int64_t, std::int64_t> routine_time(std::string_view time);

// ------------------------------------------------------------ the chat a run asks

// Who a run is: the routine's id, the run id, the staff member (none for
// the household chat) and the routine's name.
struct RunContext {
  std::string routine_id;
  std::string run_id;
  std::optional<std::string> agent_id;
  std::string routine_name;
};

// The two chat turns a routine run asks, with nobody at the page: a tool
// call that would need the household's OK is not run and is marked skipped.
class RoutineChat {
 public:
  virtual ~RoutineChat() = default;
  virtual Result<chat::ChatReply> household_chat_turn(const Json& messages, const RunContext& run) = 0;
  virtual Result<chat::ChatReply> staff_chat_turn(const std::string& member, const Json& messages,
                                                  const RunContext& run) = 0;
  // The member's name from its definition; none when it cannot be read.
  virtual std::optional<std::string> staff_name(const std::string& member) = 0;
};

// What routines use of the application.
struct RoutineApp {
  engine::Engine& engine;
  platform::Shell& shell;
  // None until the chat turns are wired: a run then fails with its text.
  RoutineChat* chat = nullptr;
  // When the scheduler first saw each routine that has no lastRun (one not
  // made by the page, which counts a new routine as run at its creation):
  // its creation as far as the schedule goes. The scheduler thread's alone.
  std::map<std::string, std::int64_t, std::less<>> first_seen = {};
};

inline constexpr std::string_view chat_missing_text = "Tovrin cannot reach the chat to run routines yet.";

// ------------------------------------------------------------ runs

struct SkippedTool {
  std::string server;
  std::string tool;
  bool low_risk = false;
  bool operator==(const SkippedTool&) const = default;
};

struct RunRecord {
  std::int64_t started_ms = 0;
  std::uint64_t ms = 0;
  bool ok = false;
  std::string status;
  std::optional<std::string> output;  // household-relative
  std::string trigger;                // "schedule" or "manual"
  std::vector<SkippedTool> skipped;
  bool operator==(const RunRecord&) const = default;
};

Json to_json(const RunRecord& record);
Result<RunRecord> run_record_from_json(const Json& value);

// Held by one scheduled run, run by hand or scheduled tidy at a time.
std::atomic<bool>& routine_running();

// Takes routine_running for its lifetime, if it was free.
class RunningFlag {
 public:
  RunningFlag();
  ~RunningFlag();
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Running or running another computer's AI.
bool engine_on(engine::Engine& engine);

// The tools a reply skipped, in order, each (server, tool, low risk) once.
std::vector<SkippedTool> collect_skipped(const std::vector<chat::ToolRun>& tools);
// "Routines/output/{id}/YYYY-MM-DD-hhmm.md" for a start in local time.
std::string output_rel_path(std::string_view id, std::int64_t started_ms);
// The output file's text.
std::string output_text(const Routine& routine, const std::optional<std::string>& staff_name,
                        std::int64_t started_ms, std::string_view reply, const std::vector<SkippedTool>& skipped);

// One run: the chat turn, the output file, "run-started" and "run-ended".
// Failures become the record's status; only an exception escapes.
RunRecord run_routine(RoutineApp& app, const Routine& routine, std::string_view trigger);
// Appends the record to the routine's history (trimmed to the newest 200
// lines past 262,144 bytes) and stores its status; errors go to standard
// error. Returns the record.
RunRecord append_run_history(std::string_view id, RunRecord record);
// The newest `limit` records of a routine's history, newest first.
Result<Json> routine_history(std::string_view id, std::uint64_t limit);
// A run by hand: its status, or "no routine {}".
Result<std::string> routine_run_now(RoutineApp& app, std::string_view id);

// ------------------------------------------------------------ the scheduler

// The routine's latest scheduled moment at or before `now_ms`, in ms.
std::int64_t latest_due_slot(const Routine& routine, std::int64_t now_ms);
bool is_due(const Routine& routine, std::int64_t now_ms);
// One tick: the first due routine runs (or waits for the engine), else the
// memory tidy has its turn.
void scheduler_tick(RoutineApp& app);
// The tidy's turn of a tick.
void tidy_turn(RoutineApp& app, bool engine_is_on);
// Every 60 seconds on the clock, one tick, for ever.
[[noreturn]] void run_scheduler(RoutineApp& app);
// Starts run_scheduler on a detached background thread.
Status start_scheduler(RoutineApp& app);

// routine_history and routine_run_now.
void add_commands(dispatch::Table& table, RoutineApp& app);

}  // namespace tovrin::routines
