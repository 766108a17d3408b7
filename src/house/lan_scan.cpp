// The home network scan: a short ping sweep wakes the neighbours, the
// address table lists them, the multicast name service names them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <ranges>
#include <system_error>
#include <thread>
#include <tuple>

#include "core/files.h"
#include "core/json_read.h"
#include "core/outside.h"
#include "core/text.h"
#include "house/lan.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tovrin::house {

namespace fs = std::filesystem;
using text::trim;
using text::trim_ascii;
using json_read::parse_strict;

namespace {

constexpr std::size_t batch_size = 48;
constexpr std::int64_t sweep_budget_ms = 5000;
constexpr std::int64_t names_budget_ms = 2500;
constexpr std::int64_t name_wait_ms = 1000;  // the name query's one try
constexpr std::string_view log_purpose = "Scan of your home network, run when you ask";

// The folders the system's own tools live in; PATH is never looked at.
constexpr std::string_view system_folders = "/usr/bin:/bin:/usr/sbin:/sbin";

fs::path system_tool(std::string_view name) {
  if (auto found = platform::find_program(name, system_folders)) return *found;
  return fs::path("/usr/bin") / name;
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
  LanTools tools;
  tools.facts = [] { return platform::lan_facts(); };
  tools.ping = system_tool("ping");
  tools.arp = system_tool("arp");
  return tools;
}

LanTools folder_lan_tools(const fs::path& folder) {
  LanTools tools;
  tools.facts = [file = folder / "facts.json"] { return facts_from_file(file); };
  tools.ping = folder / "ping";
  tools.arp = folder / "arp";
  tools.dig = folder / "dig";
  return tools;
}

LanTools lan_tools_from_env() {
  const char* dir = std::getenv(std::string(test_lan_env).c_str());
  if (dir && *dir) return folder_lan_tools(dir);
  return system_lan_tools();
}

std::optional<std::string> run_for_output(const fs::path& program, const std::vector<std::string>& args,
                                          std::int64_t deadline_ms) {
  platform::SpawnOptions options;
  options.in = platform::Stream::null;
  options.out = platform::Stream::pipe;
  options.err = platform::Stream::null;
  options.own_process_group = true;
  auto child = platform::spawn_process(program, args, options);
  if (!child) return std::nullopt;
  auto finished = platform::drain_until_exit(*child, {.max_out = 1 << 20, .timeout_ms = deadline_ms});
  if (finished.end != platform::DrainEnd::exited) return std::nullopt;
  std::string text(trim(text::clean_outside(finished.out, true)));
  if (text.empty()) return std::nullopt;
  return text;
}

void ping_host(const LanTools& tools, std::string_view ip) {
  // Its output goes to a pipe and is dropped: the deadline holds only while
  // the child has a pipe to drain.
  run_for_output(tools.ping, {"-n", "-q", "-c", "1", "-W", "0.3", std::string(ip)}, tools.ping_deadline_ms);
}

std::string reverse_name(std::uint32_t a) {
  return std::to_string(a & 255) + "." + std::to_string(a >> 8 & 255) + "." + std::to_string(a >> 16 & 255) + "." +
         std::to_string(a >> 24) + ".in-addr.arpa";
}

namespace {

constexpr std::uint16_t type_ptr = 12;
constexpr std::uint16_t class_in = 1;
constexpr std::size_t header_size = 12;
constexpr std::size_t max_name_size = 255;  // on the wire, the final zero included

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 255);
}

std::uint16_t get16(std::string_view p, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[at]) << 8 | static_cast<unsigned char>(p[at + 1]));
}

// The name at `at`, its labels joined by "." (no final dot), and in `after`
// the place just past it in the record it sits in. Every compression pointer
// must point before the place the current run of labels started (the name's
// own start at first), so the places only go down and no name can loop.
std::optional<std::string> read_name(std::string_view p, std::size_t at, std::size_t& after) {
  std::string name;
  std::size_t wire = 1, run_start = at;
  bool jumped = false;
  while (at < p.size()) {
    auto len = static_cast<unsigned char>(p[at]);
    if ((len & 0xc0) == 0xc0) {
      if (at + 1 >= p.size()) return std::nullopt;
      std::size_t target = (len & 0x3fu) << 8 | static_cast<unsigned char>(p[at + 1]);
      if (target >= run_start) return std::nullopt;
      if (!jumped) after = at + 2;
      jumped = true;
      at = run_start = target;
      continue;
    }
    if (len > 63) return std::nullopt;  // the label kinds 0x40 and 0x80 do not exist
    if (len == 0) {
      if (!jumped) after = at + 1;
      return name;
    }
    wire += 1 + len;
    if (wire > max_name_size || at + 1 + len > p.size()) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(p.substr(at + 1, len));
    at += 1 + len;
  }
  return std::nullopt;
}

}  // namespace

std::string ptr_query(std::uint16_t id, std::string_view name) {
  std::string out;
  put16(out, id);
  put16(out, 0);  // a standard query, no recursion asked
  put16(out, 1);  // one question
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  for (auto label : std::views::split(name, '.')) {
    out += static_cast<char>(std::ranges::distance(label));
    out.append(label.begin(), label.end());
  }
  out += '\0';
  put16(out, type_ptr);
  put16(out, class_in);
  return out;
}

std::string read_ptr_answer(std::string_view p, std::uint16_t id, std::string_view name) {
  if (p.size() < header_size || get16(p, 0) != id) return {};
  std::uint16_t flags = get16(p, 2);
  // A response, a standard query's, without an error.
  if (!(flags & 0x8000) || (flags >> 11 & 15) != 0 || (flags & 15) != 0) return {};
  const std::size_t questions = get16(p, 4), answers = get16(p, 6);
  const std::string wanted = text::lower_ascii(name);
  std::size_t at = header_size;
  for (std::size_t i = 0; i < questions; ++i) {
    if (!read_name(p, at, at) || (at += 4) > p.size()) return {};
  }
  for (std::size_t i = 0; i < answers; ++i) {
    auto owner = read_name(p, at, at);
    if (!owner || at + 10 > p.size()) return {};
    std::uint16_t type = get16(p, at), klass = get16(p, at + 2) & 0x7fff;
    std::size_t data = at + 10, data_end = data + get16(p, at + 8);
    if (data_end > p.size()) return {};
    if (type == type_ptr && klass == class_in && text::lower_ascii(*owner) == wanted) {
      std::size_t after = 0;
      auto target = read_name(p, data, after);
      if (!target || after > data_end) return {};
      return text::clean_outside(*target);
    }
    at = data_end;
  }
  return {};
}

namespace {

std::string mdns_query_name(std::uint32_t ip, std::uint32_t own, std::uint32_t mask) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  in_addr via{htonl(own)};
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) return {};

  const auto id = static_cast<std::uint16_t>(std::random_device{}());
  const std::string question = reverse_name(ip);
  const std::string query = ptr_query(id, question);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  group.sin_addr.s_addr = htonl(0xe00000fbu);  // 224.0.0.251
  if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) !=
      static_cast<ssize_t>(query.size()))
    return {};

  // From our own port, the responder answers by unicast from its address.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(name_wait_ms);
  char buffer[9000];  // the largest answer the name service sends
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {};
    }
    if (from.sin_family != AF_INET || ntohs(from.sin_port) != 5353 || ((ntohl(from.sin_addr.s_addr) ^ own) & mask) != 0)
      continue;
    if (auto name = read_ptr_answer({buffer, static_cast<std::size_t>(n)}, id, question); !name.empty()) return name;
  }
}

}  // namespace

std::string mdns_reverse_name(const LanTools& tools, std::uint32_t ip, std::uint32_t own, std::uint32_t mask) {
  if (tools.dig.empty()) return mdns_query_name(ip, own, mask);
  auto out =
      run_for_output(tools.dig, {"+short", "+time=1", "+tries=1", "-x", ipv4_text(ip), "@224.0.0.251", "-p", "5353"},
                     tools.tool_deadline_ms);
  if (!out) return {};
  for (auto line : outside::split_lines(*out)) {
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
  if (auto out = run_for_output(tools.arp, {"-a", "-n"}, tools.tool_deadline_ms))
    for (auto line : outside::split_lines(*out))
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
                  [&](std::size_t i) { names[i] = mdns_reverse_name(tools, list[i].first, *own, mask); }))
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
