/*
 * Works out a process's memory from its /proc status file. process_footprint reads the file to its
 * end and hands the text to footprint_from_status, which picks out two lines given in kilobytes
 * and converts their sum to bytes.
 */
#include "platform/footprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovrin::platform {
namespace {

// The kilobytes of one "Name:   1234 kB" line, or nothing.
std::optional<std::uint64_t> kilobytes(std::string_view text, std::string_view name) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The colon must follow the name directly, so a longer field name that begins the same way is
    // passed over.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    std::size_t i = name.size() + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      // Leaves room for the largest digit, so value * 10 + 9 still fits in 64 bits.
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> footprint_from_status(std::string_view text) {
  auto rss = kilobytes(text, "VmRSS");
  if (!rss) return std::nullopt;
  // A missing VmSwap counts as none. 1000 kB resident and 24 kB swapped give 1024 * 1024 = 1048576
  // bytes.
  std::uint64_t kb = *rss + kilobytes(text, "VmSwap").value_or(0);
  if (kb > UINT64_MAX / 1024) return UINT64_MAX;
  return kb * 1024;
}

std::optional<std::uint64_t> process_footprint(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return footprint_from_status(text);
}

}  // namespace tovrin::platform
