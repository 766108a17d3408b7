/*
 * Turns the text files of a /proc tree into machine facts, memory counters, a pressure level and a
 * process list. The parsers take text rather than paths, so they work the same on live and saved
 * content; read_proc_file fetches that text. They share one way of walking lines, in which a last
 * line without a newline still counts, and one strict number reader, parse_number. Nothing is
 * cached: each call for the facts reads the tree again, even when only the memory size is wanted.
 */
#include "platform/machine.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/record.h"
#include "core/text.h"

namespace tovrin::platform {
namespace {

// Memory pressure from the kernel's stall figures: the share of the last ten
// seconds in which some task waited for memory, in percent. At or above each
// threshold the level rises; below the lowest it is normal.
struct PressureStep {
  double some_avg10;
  const char* level;
};
// Must stay in falling order, because pressure_level_from_psi takes the first threshold reached:
// 35.0 misses 60, meets 30 and gives "4". In rising order it would stop at 10 and give "2".
constexpr PressureStep pressure_steps[] = {
    {60.0, "8"},  // critical
    {30.0, "4"},  // urgent
    {10.0, "2"},  // warning
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::string> read_link(const std::filesystem::path& p) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
  // readlink cuts a long target silently and adds no terminator, so a result that fills the whole
  // buffer may be incomplete and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// The executable's full path; the short name when the link cannot be read
// (another user's process). The command line is never used: a program may
// rewrite it, arguments and all, into its first word.
std::string executable_of(const std::filesystem::path& dir, std::string_view status_text) {
  if (auto exe = read_link(dir / "exe")) {
    // The kernel adds this to the link's target once the file is unlinked, as when a running
    // program is upgraded. Without the cut, "/usr/bin/foo (deleted)" would not match the program's
    // real path.
    constexpr std::string_view deleted = " (deleted)";
    if (exe->ends_with(deleted)) exe->resize(exe->size() - deleted.size());
    return *exe;
  }
  // The status text was already read by process_lines, so this fallback opens no further file.
  // With no "Name:" line the result is empty and the process is left out of the list.
  for (std::size_t pos = 0; pos < status_text.size();) {
    auto end = status_text.find('\n', pos);
    auto line = status_text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.starts_with("Name:")) return std::string(text::trim_ascii(line.substr(5)));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

}  // namespace

Json to_json(const MachineFacts& f) {
  return record::fields({{"chip", f.chip}, {"total_ram_bytes", f.total_ram_bytes}, {"apple_silicon", f.apple_silicon}});
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  text = text::trim_ascii(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. For a last digit
    // of 5 the limit is 1844674407370955161, so 18446744073709551615 still passes; for a 6 the
    // limit is one lower, and 18446744073709551616 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::uint64_t read_number(std::string_view text) { return parse_number(text).value_or(0); }

std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads until the end of the stream instead of asking for the size first, because files under
  // /proc commonly report a size of 0.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<std::string> cpu_name_from_cpuinfo(std::string_view text) {
  // The keys form the outer loop, so a "model name" anywhere in the text beats an earlier
  // "Hardware". Case matters: the "processor : 0" lines that number the cores do not match
  // "Processor".
  for (std::string_view key : {"model name", "Hardware", "Processor"}) {
    for (std::size_t pos = 0; pos < text.size();) {
      auto end = text.find('\n', pos);
      auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos && text::trim_ascii(line.substr(0, colon)) == key) {
        auto value = text::trim_ascii(line.substr(colon + 1));
        if (!value.empty()) return std::string(value);
      }
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
  }
  return std::nullopt;
}

std::map<std::string, std::uint64_t> parse_meminfo(std::string_view text) {
  std::map<std::string, std::uint64_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto end = text.find('\n', pos);
    auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto value = text::trim_ascii(line.substr(colon + 1));
      // "MemTotal:  16318464 kB" is stored as 16318464. Lines without a unit are kept as plain
      // counts, lines whose value is no number are skipped, and a repeated name keeps its last
      // value.
      if (value.ends_with("kB")) value = text::trim_ascii(value.substr(0, value.size() - 2));
      if (auto n = parse_number(value)) out[std::string(text::trim_ascii(line.substr(0, colon)))] = *n;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> pressure_level_from_psi(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto end = text.find('\n', pos);
    auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.starts_with("some ")) {
      auto at = line.find("avg10=");
      if (at == std::string_view::npos) return std::nullopt;
      // Takes what lies between "avg10=" (six characters) and the next space: "some avg10=12.50
      // avg60=3.00" gives "12.50", hence level "2". Without a later space the rest of the line is
      // taken.
      std::string value(line.substr(at + 6, line.find(' ', at) - (at + 6)));
      char* stop = nullptr;
      double share = std::strtod(value.c_str(), &stop);
      // Written as !(share >= 0) so that NaN, which strtod accepts and which fails every
      // comparison, is refused along with negative values.
      if (value.empty() || stop != value.c_str() + value.size() || !(share >= 0)) return std::nullopt;
      for (const auto& step : pressure_steps)
        if (share >= step.some_avg10) return std::string(step.level);
      return std::string("1");
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::string process_lines(const std::filesystem::path& proc_root) {
  std::string out;
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    // Only the numeric entries are processes; /proc also holds names such as "meminfo" and "self".
    if (!all_digits(name)) continue;
    std::filesystem::path pdir = proc_root / std::string(name);
    auto status = read_proc_file(pdir / "status");
    if (!status) continue;  // gone meanwhile
    std::optional<std::uint64_t> rss_kb;
    for (std::size_t pos = 0; pos < status->size();) {
      auto end = status->find('\n', pos);
      std::string_view line = std::string_view(*status).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (line.starts_with("VmRSS:")) {
        auto value = text::trim_ascii(line.substr(6));
        if (value.ends_with("kB")) value = text::trim_ascii(value.substr(0, value.size() - 2));
        rss_kb = parse_number(value);
        break;
      }
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    if (!rss_kb) continue;  // kernel threads hold no memory of their own
    std::string exe = executable_of(pdir, *status);
    if (exe.empty()) continue;
    // A file name may contain line breaks, which would split one process into two lines and let a
    // path pass for another entry.
    for (char& c : exe)
      if (c == '\n' || c == '\r') c = '?';
    out += std::string(name) + ' ' + std::to_string(*rss_kb) + ' ' + exe + '\n';
  }
  ::closedir(dir);
  return out;
}

MachineFacts machine_facts_from(const std::filesystem::path& proc_root) {
  MachineFacts f;
  if (auto text = read_proc_file(proc_root / "cpuinfo"))
    if (auto name = cpu_name_from_cpuinfo(*text)) f.chip = *name;
  if (auto text = read_proc_file(proc_root / "meminfo")) {
    auto counters = parse_meminfo(*text);
    auto it = counters.find("MemTotal");
    // The counter is in kilobytes; one too large to multiply by 1024 leaves the size at 0 instead
    // of wrapping to a small number.
    if (it != counters.end() && it->second <= std::numeric_limits<std::uint64_t>::max() / 1024)
      f.total_ram_bytes = it->second * 1024;
  }
  f.apple_silicon = f.chip.size() >= 5 && f.chip.starts_with("Apple");
  return f;
}

MachineFacts machine_facts() {
  MachineFacts f = machine_facts_from("/proc");
  // Replaces only the memory size, so the chip still comes from the live tree. Text that is not a
  // number gives 0, not the real size.
  if (const char* forced = std::getenv(memory_override_env)) f.total_ram_bytes = read_number(forced);
  return f;
}

std::uint64_t total_ram_bytes() { return machine_facts().total_ram_bytes; }

}  // namespace tovrin::platform
