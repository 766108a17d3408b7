// A child process's physical memory footprint, as this system counts it:
// its resident memory plus what of it was swapped out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrin::platform {

// VmRSS plus VmSwap of /proc/<pid>/status, in bytes; nothing when the file
// cannot be read or holds no resident size (a process that has ended).
std::optional<std::uint64_t> process_footprint(pid_t pid);

// The same from the text of a status file.
std::optional<std::uint64_t> footprint_from_status(std::string_view text);

}  // namespace tovrin::platform
