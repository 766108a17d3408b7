// What kind of machine this is and how its memory is used right now, read
// from /proc: the processor's name, the memory size, the kernel's memory
// counters, the memory pressure and the running processes with their full
// executable paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin::platform {

struct MachineFacts {
  std::string chip = "Unknown";
  std::uint64_t total_ram_bytes = 0;
  bool apple_silicon = false;
};

// {"chip", "total_ram_bytes", "apple_silicon"}.
Json to_json(const MachineFacts& facts);

// Never fails: unreadable figures give "Unknown" and 0.
MachineFacts machine_facts();

// The memory size alone, as machine_facts gives it.
std::uint64_t total_ram_bytes();

// Tests set this variable to a decimal byte count to stand in for the
// machine's memory size ("0" for a size that cannot be read).
inline constexpr const char* memory_override_env = "TOVRIN_TEST_MEMORY_BYTES";

// A count as tools print it: trimmed, an unsigned decimal number with an
// optional leading "+"; anything else (empty, a lone sign, overflow) is 0.
std::uint64_t read_number(std::string_view text);
// The same, telling a number that is not one apart from 0.
std::optional<std::uint64_t> parse_number(std::string_view text);

// ------------------------------------------------------------- /proc readers

// The processor's name from /proc/cpuinfo text ("model name", else
// "Hardware", else "Processor"), or nothing.
std::optional<std::string> cpu_name_from_cpuinfo(std::string_view text);

// /proc/meminfo text as counters in kilobytes ("MemTotal" -> 16318464).
std::map<std::string, std::uint64_t> parse_meminfo(std::string_view text);

// The pressure level from /proc/pressure/memory text, as the system's level
// code: "1" normal, "2" warning, "4" urgent, "8" critical; nothing when the
// text has no readable "some" line.
std::optional<std::string> pressure_level_from_psi(std::string_view text);

// One line per running process that has resident memory, in the shape
// `ps -Ao pid=,rss=,comm=` prints: the id, the resident size in kilobytes
// and the full path of its executable.
std::string process_lines(const std::filesystem::path& proc_root = "/proc");

// Whole small files under /proc; nothing when unreadable.
std::optional<std::string> read_proc_file(const std::filesystem::path& path);

// The facts from a /proc tree (tests point it at a fixture; the memory
// override applies only to the live tree).
MachineFacts machine_facts_from(const std::filesystem::path& proc_root);

}  // namespace tovrin::platform
