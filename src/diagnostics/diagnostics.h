// Diagnostics: the one-button health check. Gathers the facts of this
// computer, the AI engine, memory, the installed models, every staff
// member's folders, the tool servers and the free disk space on one worker,
// and words them as rows for the household. What other folders may call.
//
// Reading changes nothing, with one exception: an approved tool server is
// started (or its live connection kept) so that its tools can be counted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dispatch/dispatch.h"
#include "engine/engine.h"
#include "mcp/mcp.h"
#include "models/models.h"
#include "platform/machine.h"
#include "staff/staff.h"

namespace tovrin::diagnostics {

enum class RowStatus { ok, warn, fail };

// "ok", "warn" or "fail".
std::string_view status_text(RowStatus status);

struct DiagnosticRow {
  std::string name;
  RowStatus status = RowStatus::ok;
  std::string found;
  std::string advice;  // empty when nothing needs doing
  bool operator==(const DiagnosticRow&) const = default;
};

// The command's answer: an array of {"name", "status", "found", "advice"}.
Json to_json(const std::vector<DiagnosticRow>& rows);

// ------------------------------------------------------------- facts

// What the application says of itself.
struct AppFacts {
  std::string version;
  std::string os;
};

// What the engine handle holds, copied under its lock.
struct EngineFacts {
  engine::EngineStatus status = engine::status::Stopped{};
  // A running local engine process, and its id.
  bool process_running = false;
  std::uint32_t pid = 0;
};

struct ModelFact {
  std::string file;
  std::string display_name;  // the catalog's name, else the file name
  std::string colour;        // "green", "yellow" or "red"
  std::uint64_t size_bytes = 0;  // the model file alone
};

struct StaffFact {
  std::string name;
  std::vector<staff::FolderStats> folders;  // walk_folder over its folders
};

struct ToolServerFact {
  std::string name;
  bool program = false;  // the entry runs a command on this computer
  bool approved = false;
  bool connected = false;
  std::uint64_t tools = 0;
};

struct Facts {
  std::string home;  // HOME, or "" when unset or not UTF-8
  AppFacts app;
  platform::MachineFacts machine;
  engine::EngineStatus engine = engine::status::Stopped{};
  memstat::MemorySnapshot memory;
  std::vector<ModelFact> models;
  std::string household_dir;
  std::vector<StaffFact> staff;
  bool tools_on = false;
  std::optional<std::string> mcp_error;  // read_mcp_json's failure
  std::vector<ToolServerFact> tool_servers;  // enabled entries, mcp.json order
  std::uint64_t free_disk_bytes = 0;
};

// ------------------------------------------------------------- wording

// bytes / 2^30, one decimal below 10 and none from 10 on, then " GB".
std::string memory_size(std::uint64_t bytes);
// bytes / 1,000,000,000, one decimal up to 9,999,999,999 bytes and none
// above, then " GB".
std::string disk_size(std::uint64_t bytes);
// "1 file", "2 files".
std::string counted(std::uint64_t n, std::string_view word);
// "green" when 55 % of ram covers need, "yellow" when 75 % does, else "red";
// "yellow" when ram is 0.
std::string fit_colour(std::uint64_t need_bytes, std::uint64_t ram_bytes);
// The folder as the household is shown it: relative to the household folder
// when inside it, else "a granted folder".
std::string folder_display(std::string_view household_dir, std::string_view folder);

// The rows, in order: about this computer, engine, memory, models, one per
// staff member, tools, disk space.
std::vector<DiagnosticRow> diagnostic_texts(const Facts& facts);

// ------------------------------------------------------------- gathering

// What the application hands the check: its own facts, the engine's state
// (taken under the handle's lock and released) and the tool registry.
struct Sources {
  std::function<AppFacts()> app;
  std::function<EngineFacts()> engine;
  mcp::Registry* registry = nullptr;
};

// Every fact, read in order on the calling thread. Blocking (seconds: it
// walks the staff folders and may start tool servers); never fails: what
// cannot be read becomes a value inside a row.
Facts gather_facts(const Sources& sources);

// gather_facts then diagnostic_texts.
std::vector<DiagnosticRow> run_diagnostics(const Sources& sources);

// The command diagnostics_run (a task).
void add_commands(dispatch::Table& table, Sources sources);

}  // namespace tovrin::diagnostics
