// How this machine's memory is used right now: the system's counters, the
// pressure level, this application's and its AI engine's share, and the
// twelve other programs that take the most.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::memstat {

struct ProcessMemory {
  std::string name;
  std::uint32_t pid = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> bundle;
};

struct MemorySnapshot {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t app_bytes = 0;
  std::uint64_t wired_bytes = 0;
  std::uint64_t compressed_bytes = 0;
  std::string pressure = "unknown";
  std::uint64_t tovrin_bytes = 0;
  std::optional<std::uint64_t> engine_bytes;
  bool engine_running = false;
  std::vector<ProcessMemory> others;
};

// The memory_status answer: keys in order, engine_bytes and bundles as null
// when absent.
Json to_json(const MemorySnapshot& s);

// ------------------------------------------------------------- vm_stat

// vm_stat's output: the page size from its first line and the counters of
// the lines after it (in pages).
struct VmStat {
  std::uint64_t page_size = 0;
  std::map<std::string, std::uint64_t> counters;
};
VmStat parse_vm_stat(std::string_view text);

struct VmMemory {
  std::uint64_t app_bytes = 0;
  std::uint64_t wired_bytes = 0;
  std::uint64_t compressed_bytes = 0;
};
// Programs' memory (anonymous less purgeable, never below 0), wired and
// compressed memory, from the counters and page size.
VmMemory vm_memory(const VmStat& vm);

// The counters of /proc/meminfo (kilobytes) in vm_stat's terms, in pages of
// 1024 bytes: anonymous and shared memory as "Anonymous pages", the
// kernel's unreclaimable memory as "Pages wired down", the compressed swap
// pool as "Pages occupied by compressor".
VmStat vm_stat_from_meminfo(const std::map<std::string, std::uint64_t>& meminfo_kb);

// ------------------------------------------------------------- ps

// One line of `ps -Ao pid=,rss=,comm=`.
struct PsRow {
  std::uint32_t pid = 0;
  std::uint64_t rss_kb = 0;
  std::string command;
};
std::optional<PsRow> parse_ps_row(std::string_view line);

// The app bundle of a path: up to and including the first ".app" followed by
// "/", for absolute paths only.
std::optional<std::string> classify_process(std::string_view path);

// The bundle of each running program whose command lies inside one, line
// after line; other lines are passed over.
std::vector<std::string> parse_ps_lines(std::string_view text);

// The pressure name of the system's level code: "1" normal, "2" warning,
// "4" urgent, "8" critical; anything else "unknown".
std::string pressure_name(std::optional<std::string_view> level);

// ------------------------------------------------------------- snapshot

// The raw readings one snapshot is made from.
struct Readings {
  std::uint64_t total_bytes = 0;
  std::optional<VmStat> vm;           // nothing: the counters could not be read
  std::string ps_text;                // process lines, ps-shaped
  std::optional<std::string> pressure_level;
  std::string own_executable;         // this process's executable path
  std::uint32_t own_pid = 0;
};

MemorySnapshot snapshot_from(const Readings& r, bool engine_running, std::uint32_t engine_pid);

// Reads the live system. Blocking; never fails.
MemorySnapshot memory_snapshot(bool engine_running, std::uint32_t engine_pid);


}  // namespace tovrin::memstat
