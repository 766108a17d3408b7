// The home network scan: a short ping sweep wakes the neighbours, the
// address table lists them, the multicast name service names them.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <tuple>

#include "core/files.h"
#include "core/json_read.h"
#include "core/text.h"
#include "house/lan.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tovrin::house {

namespace fs = std::filesystem;
using text::scrub_utf8;
using text::trim;
using text::trim_ascii;
using json_read::parse_strict;

namespace {

constexpr std::size_t batch_size = 48;
constexpr std::int64_t sweep_budget_ms = 5000;
constexpr std::int64_t names_budget_ms = 2500;
constexpr std::string_view log_purpose = "Scan of your home network, run when you ask";

// The folders the system's own tools live in; PATH is never looked at.
constexpr std::string_view system_folders = "/usr/bin:/bin:/usr/sbin:/sbin";

fs::path system_tool(std::string_view name) {
  if (auto found = platform::find_program(name, system_folders)) return *found;
  return fs::path("/usr/bin") / name;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text = text.substr(nl + 1);
  }
  return out;
}

std::optional<platform::LanFacts> facts_from_file(const fs::path& file) {
  auto text = read_store(file);
  if (!text) return std::nullopt;
  auto json = parse_strict(*text);
  if (!json || !json->is_object()) return std::nullopt;
  auto field = [&](const char* key) {
    auto it = json->find(key);
    return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  platform::LanFacts facts{field("address"), field("interface"), field("mask"), field("gateway"), field("hardware")};
  if (facts.address.empty()) return std::nullopt;
  return facts;
}

// Runs `work(i)` for every index from `start` on, up to 48 threads at a
// time, each batch waited for whole; a batch starts only while `budget_ms`
// has not passed since `since`. False when a thread could not be started.
template <class Work>
bool in_batches(std::size_t count, std::int64_t since, std::int64_t budget_ms, Work work) {
  for (std::size_t next = 0; next < count;) {
    if (platform::clock().monotonic_ms() - since > budget_ms) break;
    std::vector<std::jthread> batch;
    std::size_t end = std::min(count, next + batch_size);
    try {
      for (std::size_t i = next; i < end; ++i)
        batch.emplace_back([&work, i] {
          try {
            work(i);
          } catch (...) {
            // A thread that fails leaves its slot as it was.
          }
        });
    } catch (const std::system_error&) {
      return false;  // the threads already started are joined as `batch` goes
    }
    batch.clear();
    next = end;
  }
  return true;
}

}  // namespace

Json to_json(const LanDevice& d) {
  return Json{{"ip", d.ip},       {"mac", d.mac},         {"hostname", d.hostname}, {"vendor", d.vendor},
              {"kind", d.kind},   {"online", d.online},   {"self", d.self},         {"gateway", d.gateway}};
}

LanTools system_lan_tools() {
  return LanTools{[] { return platform::lan_facts(); }, system_tool("ping"), system_tool("arp"), system_tool("dig")};
}

LanTools folder_lan_tools(const fs::path& folder) {
  return LanTools{[file = folder / "facts.json"] { return facts_from_file(file); }, folder / "ping", folder / "arp",
                  folder / "dig"};
}

LanTools lan_tools_from_env() {
  const char* dir = std::getenv(std::string(test_lan_env).c_str());
  if (dir && *dir) return folder_lan_tools(dir);
  return system_lan_tools();
}

std::optional<std::string> run_for_output(const fs::path& program, const std::vector<std::string>& args) {
  platform::SpawnOptions options;
  options.in = platform::Stream::null;
  options.out = platform::Stream::pipe;
  options.err = platform::Stream::null;
  auto child = platform::spawn_process(program, args, options);
  if (!child) return std::nullopt;
  auto finished = platform::drain_until_exit(*child, {.max_out = 1 << 20, .timeout_ms = 3000});
  std::string text(trim(scrub_utf8(finished.out)));
  if (text.empty()) return std::nullopt;
  return text;
}

void ping_host(const LanTools& tools, std::string_view ip) {
  platform::SpawnOptions options;
  options.in = platform::Stream::null;
  options.out = platform::Stream::null;
  options.err = platform::Stream::null;
  auto child = platform::spawn_process(tools.ping, {"-n", "-q", "-c", "1", "-W", "1", "-w", "1", std::string(ip)}, options);
  if (child) platform::reap(child->pid);
}

std::string mdns_reverse_name(const LanTools& tools, std::string_view ip) {
  auto out = run_for_output(tools.dig, {"+short", "+time=1", "+tries=1", "-x", std::string(ip), "@224.0.0.251", "-p", "5353"});
  if (!out) return {};
  for (auto line : lines_of(*out)) {
    line = trim(line);
    if (line.empty() || line.starts_with(';')) continue;
    while (line.ends_with('.')) line.remove_suffix(1);
    return std::string(line);
  }
  return {};
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    std::size_t len = j - i;
    // The standard form: one to three digits, no leading zero, at most 255.
    if (len == 0 || len > 3 || (len > 1 && text[i] == '0')) return std::nullopt;
    unsigned part = 0;
    for (std::size_t k = i; k < j; ++k) part = part * 10 + static_cast<unsigned>(text[k] - '0');
    if (part > 255) return std::nullopt;
    value = value << 8 | part;
    ++parts;
    if (j == text.size()) break;
    if (text[j] != '.' || parts == 4) return std::nullopt;
    i = j + 1;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

std::string ipv4_text(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
         std::to_string(a & 255);
}

std::optional<std::pair<std::uint32_t, std::string>> parse_arp_line(std::string_view line, std::uint32_t own,
                                                                    std::uint32_t mask) {
  auto open = line.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  auto close = line.find(')', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  auto address = parse_ipv4(line.substr(open + 1, close - open - 1));
  if (!address) return std::nullopt;
  std::string_view rest = trim_ascii(line.substr(close + 1));
  if (!rest.starts_with("at ")) return std::nullopt;
  rest = trim_ascii(rest.substr(3));
  std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
  if (word.empty() || word.starts_with('(')) return std::nullopt;
  auto mac = normalise_mac(word);
  if (!mac) return std::nullopt;
  std::uint32_t first = *address >> 24;
  if ((first >= 224 && first <= 239) || *address == 0xffffffffu || (*address >> 16) == (169u << 8 | 254)) return std::nullopt;
  if (*mac == "ff:ff:ff:ff:ff:ff") return std::nullopt;
  if (((*address ^ own) & mask) != 0) return std::nullopt;
  return std::pair{*address, std::move(*mac)};
}

std::vector<std::uint32_t> sweep_targets(std::uint32_t own, std::uint32_t mask) {
  std::uint32_t sweep_mask = std::popcount(mask) > 24 ? mask : 0xffffff00u;
  std::uint32_t network = own & sweep_mask, broadcast = own | ~sweep_mask;
  std::vector<std::uint32_t> out;
  for (std::uint64_t a = std::uint64_t(network) + 1; a < broadcast; ++a)
    if (a != own) out.push_back(static_cast<std::uint32_t>(a));
  return out;
}

void sort_lan_devices(std::vector<LanDevice>& rows) {
  auto key = [](const LanDevice& d) { return std::tuple(!d.gateway, !d.self, parse_ipv4(d.ip).value_or(0)); };
  std::stable_sort(rows.begin(), rows.end(), [&](const LanDevice& a, const LanDevice& b) { return key(a) < key(b); });
}

Result<std::vector<LanDevice>> lan_scan(const LanTools& tools) {
  // 1-3: this computer's address and interface, the gateway, the mask.
  auto facts = tools.facts ? tools.facts() : std::nullopt;
  auto own = facts ? parse_ipv4(facts->address) : std::nullopt;
  if (!own) return fail(std::string(no_network_text));
  std::optional<std::uint32_t> gateway = parse_ipv4(facts->gateway);
  std::uint32_t mask = parse_ipv4(facts->mask).value_or(0xffffff00u);

  // 4: the sweep never covers more than this computer's 256 addresses.
  std::vector<std::string> targets;
  for (auto a : sweep_targets(*own, mask)) targets.push_back(ipv4_text(a));

  // 5: one entry for the whole scan, always named as the /24 around us.
  netlog::netlog_record("lan://" + ipv4_text(*own & 0xffffff00u) + "/24", log_purpose, 0);

  // 6: the sweep only fills the address table; outcomes are not used.
  if (!in_batches(targets.size(), platform::clock().monotonic_ms(), sweep_budget_ms,
                  [&](std::size_t i) { ping_host(tools, targets[i]); }))
    return fail(std::string(no_workers_text));

  // 7: the address table, each address once with its first listing.
  std::vector<std::pair<std::uint32_t, std::string>> list;
  if (auto out = run_for_output(tools.arp, {"-a", "-n"}))
    for (auto line : lines_of(*out))
      if (auto pair = parse_arp_line(line, *own, mask)) list.push_back(std::move(*pair));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             list.end());

  // 8: this computer, which its own table never lists.
  if (std::none_of(list.begin(), list.end(), [&](const auto& e) { return e.first == *own; }))
    list.emplace_back(*own, normalise_mac(facts->hardware).value_or(""));

  // 9: names, each thread with its own slot.
  std::vector<std::string> names(list.size());
  if (!in_batches(list.size(), platform::clock().monotonic_ms(), names_budget_ms,
                  [&](std::size_t i) { names[i] = mdns_reverse_name(tools, ipv4_text(list[i].first)); }))
    return fail(std::string(no_workers_text));

  // 10-11: the rows, in their order.
  std::vector<LanDevice> rows;
  rows.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    LanDevice d;
    d.ip = ipv4_text(list[i].first);
    d.mac = list[i].second;
    d.hostname = names[i];
    d.vendor = vendor_for_mac(d.mac);
    d.gateway = gateway && list[i].first == *gateway;
    d.self = list[i].first == *own;
    d.kind = device_kind(d.hostname, d.vendor, d.gateway, d.self);
    rows.push_back(std::move(d));
  }
  sort_lan_devices(rows);
  return rows;
}

}  // namespace tovrin::house
