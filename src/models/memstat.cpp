/*
 * Builds one picture of the machine's memory from files under /proc and a listing of processes.
 * memory_snapshot does the reading and hands the raw values to snapshot_from, which only computes,
 * so the same readings give the same snapshot. Kilobyte figures become bytes through sums and
 * products that stop at the 64-bit maximum instead of wrapping. Processes are grouped by program
 * name, with the engine taken out and this process kept apart.
 */
#include "models/memstat.h"

#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "core/record.h"
#include "core/text.h"
#include "platform/machine.h"

namespace tovrin::memstat {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Divides first, because the product itself could wrap: with b = 1024, an a of 2^54 would give 0
// and yields the maximum instead.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > u64_max / b ? u64_max : a * b; }
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

constexpr std::string_view blanks = " \t\r\n\v\f";

// Calls `fn` with each line (ending at "\n", a "\r" before it dropped).
template <class Fn>
void each_line(std::string_view text, Fn fn) {
  // A final newline adds no empty line, but empty lines in between are passed on: "a\n\nb\n" gives
  // "a", "" and "b".
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

std::string last_part(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The program a command belongs to: the outermost app bundle's name when it
// lies in one, else the executable's own name; as it is shown, without
// control or direction characters.
std::string program_name(std::string_view command) {
  // The first ".app/" marks the outermost bundle: "/opt/Foo.app/lib/Bar.app/bar" gives "Foo".
  auto app = command.find(".app/");
  return text::clean_outside(last_part(app == std::string_view::npos ? command : command.substr(0, app)));
}

}  // namespace

Json to_json(const MemorySnapshot& s) {
  Json others = Json::array();
  for (const auto& p : s.others)
    others.push_back(record::fields(
        {{"name", p.name}, {"pid", p.pid}, {"bytes", p.bytes}, {"bundle", record::or_null(p.bundle)}}));
  return record::fields({{"total_bytes", s.total_bytes},
                         {"used_bytes", s.used_bytes},
                         {"app_bytes", s.app_bytes},
                         {"wired_bytes", s.wired_bytes},
                         {"compressed_bytes", s.compressed_bytes},
                         {"pressure", s.pressure},
                         {"tovrin_bytes", s.tovrin_bytes},
                         {"engine_bytes", record::or_null(s.engine_bytes)},
                         {"engine_running", s.engine_running},
                         {"others", std::move(others)}});
}

// Adds the kilobyte counters of each share and converts once: 2,000 of AnonPages and 500 of Shmem
// give 2,560,000 bytes. A counter that the system does not report adds nothing.
MemoryShares memory_shares(const std::map<std::string, std::uint64_t>& kb) {
  auto bytes = [&](std::initializer_list<const char*> keys) {
    std::uint64_t sum = 0;
    for (const char* key : keys)
      if (auto it = kb.find(key); it != kb.end()) sum = sat_add(sum, it->second);
    return sat_mul(sum, 1024);
  };
  return {.app_bytes = bytes({"AnonPages", "Shmem"}),
          .wired_bytes = bytes({"SUnreclaim", "KernelStack", "PageTables"}),
          .compressed_bytes = bytes({"Zswap"})};
}

// Splits a line into process number, resident kilobytes and command: " 812 20480 /usr/bin/foo -x"
// gives 812, 20480 and "/usr/bin/foo -x". The command is the whole remainder, since it may contain
// blanks. A line that lacks a part gives nothing.
std::optional<PsRow> parse_ps_row(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto b = line.find_first_not_of(blanks);
  if (b == std::string_view::npos) return std::nullopt;
  line = line.substr(b);
  auto pid_end = line.find_first_of(blanks);
  if (pid_end == std::string_view::npos) return std::nullopt;
  auto pid = platform::parse_number(line.substr(0, pid_end));
  // A larger number would be cut to 32 bits below and could then match some other process.
  if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  auto rest = line.substr(pid_end);
  auto rss_begin = rest.find_first_not_of(blanks);
  if (rss_begin == std::string_view::npos) return std::nullopt;
  rest = rest.substr(rss_begin);
  auto rss_end = rest.find_first_of(blanks);
  auto rss = platform::parse_number(rest.substr(0, rss_end));
  if (!rss || rss_end == std::string_view::npos) return std::nullopt;
  auto command = text::trim_ascii(rest.substr(rss_end));
  if (command.empty()) return std::nullopt;
  return PsRow{static_cast<std::uint32_t>(*pid), *rss, std::string(command)};
}

// Gives the path up to and including the outermost ".app": in "/opt/Foo.app/bin/x" the match is at
// 8, so 12 characters are kept. A path that is not absolute gives nothing.
std::optional<std::string> classify_process(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  auto at = path.find(".app/");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(0, at + 4));
}

std::vector<std::string> parse_ps_lines(std::string_view text) {
  std::vector<std::string> bundles;
  each_line(text, [&](std::string_view line) {
    if (auto row = parse_ps_row(line))
      if (auto bundle = classify_process(row->command)) bundles.push_back(std::move(*bundle));
  });
  return bundles;
}

std::string pressure_name(std::optional<std::string_view> level) {
  if (!level) return "unknown";
  auto t = text::trim_ascii(*level);
  if (t == "1") return "normal";
  if (t == "2") return "warning";
  if (t == "4") return "urgent";
  if (t == "8") return "critical";
  return "unknown";
}

MemorySnapshot snapshot_from(const Readings& r, bool engine_running, std::uint32_t engine_pid) {
  MemorySnapshot s;
  s.total_bytes = r.total_bytes;
  if (r.meminfo_kb) {
    MemoryShares m = memory_shares(*r.meminfo_kb);
    s.app_bytes = m.app_bytes;
    s.wired_bytes = m.wired_bytes;
    s.compressed_bytes = m.compressed_bytes;
  }
  // The sum of the three shares, not total minus free, so memory that holds cached files does not
  // count as used. Without meminfo all of them are 0.
  s.used_bytes = sat_add(sat_add(s.app_bytes, s.wired_bytes), s.compressed_bytes);

  auto own_bundle = classify_process(r.own_executable);
  std::uint64_t engine_total = 0;
  bool engine_found = false;

  struct Group {
    std::string name;
    std::uint32_t pid;
    std::uint64_t bytes;
    std::optional<std::string> bundle;
  };
  std::vector<Group> groups;
  // This process stands alone in its group, so another running copy of the
  // application is counted among the other programs and never as ours.
  std::map<std::pair<bool, std::string>, std::size_t> index;

  each_line(r.ps_text, [&](std::string_view line) {
    auto row = parse_ps_row(line);
    if (!row) return;
    std::uint64_t bytes = sat_mul(row->rss_kb, 1024);
    auto bundle = classify_process(row->command);
    // The engine is known by its process number, or by its name inside this application's own
    // bundle. Testing own_bundle first matters: two absent bundles compare equal, and any
    // llama-server outside a bundle would otherwise be taken for ours.
    bool is_engine = (engine_running && row->pid == engine_pid) ||
                     (own_bundle && last_part(row->command) == "llama-server" && bundle == own_bundle);
    if (is_engine) {
      engine_total = sat_add(engine_total, bytes);
      engine_found = true;
      return;
    }
    std::string name = program_name(row->command);
    auto key = std::make_pair(row->pid == r.own_pid, name);
    auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(key, groups.size());
      groups.push_back({name, row->pid, bytes, bundle});
      return;
    }
    Group& g = groups[it->second];
    // A group goes by its lowest process number, whatever the order of the listing: 900 and then
    // 410 gives 410.
    g.pid = std::min(g.pid, row->pid);
    g.bytes = sat_add(g.bytes, bytes);
    g.bundle = bundle;
  });

  // Largest first, with equal sizes in order of name; the cut to 12 programs below relies on this
  // order.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.name < b.name;
  });
  // This process has a group to itself, so the group's number is exactly its own and the bytes are
  // its alone.
  for (const auto& g : groups)
    if (g.pid == r.own_pid) {
      s.tovrin_bytes = g.bytes;
      break;
    }
  for (const auto& g : groups) {
    if (g.pid == r.own_pid) continue;
    if (s.others.size() == 12) break;
    s.others.push_back({g.name, g.pid, g.bytes, g.bundle});
  }

  s.pressure = pressure_name(r.pressure_level ? std::optional<std::string_view>(*r.pressure_level) : std::nullopt);
  // Left empty when the engine is said to run but no row matched, which means unknown; 0 means
  // that no engine is running.
  if (!(engine_running && !engine_found)) s.engine_bytes = engine_total;
  s.engine_running = engine_running || engine_found;
  return s;
}

// A source that cannot be read leaves its field empty, and snapshot_from then reports zeros or
// "unknown" instead of failing.
MemorySnapshot memory_snapshot(bool engine_running, std::uint32_t engine_pid) {
  Readings r;
  r.total_bytes = platform::total_ram_bytes();
  if (auto text = platform::read_proc_file("/proc/meminfo"))
    r.meminfo_kb = platform::parse_meminfo(*text);
  r.ps_text = platform::process_lines();
  if (auto text = platform::read_proc_file("/proc/pressure/memory")) r.pressure_level = platform::pressure_level_from_psi(*text);
  // If the link cannot be read the path is empty, classify_process finds no bundle, and the engine
  // can be recognised only by its process number.
  std::error_code ec;
  r.own_executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  r.own_pid = static_cast<std::uint32_t>(::getpid());
  return snapshot_from(r, engine_running, engine_pid);
}

}  // namespace tovrin::memstat
