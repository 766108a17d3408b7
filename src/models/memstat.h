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

// ------------------------------------------------------------- /proc/meminfo

// Programs' memory (anonymous and shared), the kernel's unreclaimable memory
// ("wired": slab, stacks, page tables) and the compressed swap pool, in
// bytes, from the counters of /proc/meminfo (kilobytes); a counter that is
// missing counts as 0 and sums stop at the largest number instead of wrapping.
struct MemoryShares {
  std::uint64_t app_bytes = 0;
  std::uint64_t wired_bytes = 0;
  std::uint64_t compressed_bytes = 0;
};
MemoryShares memory_shares(const std::map<std::string, std::uint64_t>& meminfo_kb);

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
  std::optional<std::map<std::string, std::uint64_t>> meminfo_kb;  // nothing: /proc/meminfo could not be read
  std::string ps_text;                // process lines, ps-shaped
  std::optional<std::string> pressure_level;
  std::string own_executable;         // this process's executable path
  std::uint32_t own_pid = 0;
};

MemorySnapshot snapshot_from(const Readings& r, bool engine_running, std::uint32_t engine_pid);

// Reads the live system. Blocking; never fails.
MemorySnapshot memory_snapshot(bool engine_running, std::uint32_t engine_pid);


}  // namespace tovrin::memstat
