// The home network scan: a short sweep wakes the neighbours, the
// address table lists them, the multicast name service names them.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <random>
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
#include "platform/tool_group.h"

namespace tovrin::house {

namespace fs = std::filesystem;
using text::trim;
using text::trim_ascii;
using json_read::parse_strict;

namespace {

constexpr std::size_t pool_size = 48;
constexpr std::int64_t sweep_budget_ms = 5000;
constexpr std::int64_t probe_wait_ms = 1000;  // as long as a ping may run
constexpr std::int64_t names_budget_ms = 2500;
constexpr std::int64_t name_wait_ms = 1000;  // each name query's one try
constexpr std::uint64_t table_limit = 1 << 20;  // far above any real address table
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

// Runs `work(i)` for every index on up to 48 threads at once, each taking
// the next index the moment it is done with one; an index is taken only
// while `budget_ms` has not passed since `since`. False when no thread could
// be started (fewer threads do all the work).
template <class Work>
bool in_pool(std::size_t count, std::int64_t since, std::int64_t budget_ms, Work work) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    while (platform::clock().monotonic_ms() - since <= budget_ms) {
      std::size_t i = next++;
      if (i >= count) return;
      try {
        work(i);
      } catch (...) {
        // A task that fails leaves its slot as it was.
      }
    }
  };
  std::vector<std::jthread> pool;
  try {
    while (pool.size() < std::min(count, pool_size)) pool.emplace_back(worker);
  } catch (const std::system_error&) {
    return !pool.empty();  // the threads started are joined as `pool` goes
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
  tools.arp_table = "/proc/net/arp";
  tools.socket_sweep = true;
  return tools;
}

LanTools folder_lan_tools(const fs::path& folder) {
  LanTools tools;
  tools.facts = [file = folder / "facts.json"] { return facts_from_file(file); };
  tools.ping = folder / "ping";
  tools.arp_table = folder / "arp";
  tools.dig = folder / "dig";
  return tools;
}

LanTools lan_tools_from_env() {
  const char* dir = std::getenv(std::string(test_lan_env).c_str());
  if (dir && *dir) return folder_lan_tools(dir);
  return system_lan_tools();
}

std::optional<std::string> run_for_output(const LanTools& tools, const fs::path& program,
                                          const std::vector<std::string>& args, std::int64_t deadline_ms) {
  platform::SpawnOptions options;
  options.in = platform::Stream::null;
  options.out = platform::Stream::pipe;
  options.err = platform::Stream::null;
  options.own_process_group = true;
  std::vector<std::string> keeper_args = {std::string(platform::tool_group_switch), program.string()};
  keeper_args.insert(keeper_args.end(), args.begin(), args.end());
  auto child = platform::spawn_process(tools.keeper, keeper_args, options);
  if (!child) return std::nullopt;
  auto finished = platform::drain_until_exit(
      *child, {.max_out = 1 << 20, .timeout_ms = deadline_ms, .end_signal = SIGTERM});
  if (finished.end != platform::DrainEnd::exited) return std::nullopt;
  std::string text(trim(text::clean_outside(finished.out, true)));
  if (text.empty()) return std::nullopt;
  return text;
}

void ping_host(const LanTools& tools, std::string_view ip) {
  // Its output goes to a pipe and is dropped: the deadline holds only while
  // the child has a pipe to drain.
  run_for_output(tools, tools.ping, {"-n", "-q", "-c", "1", "-W", "0.3", std::string(ip)}, tools.ping_deadline_ms);
}

bool socket_sweep(const std::vector<std::uint32_t>& targets) {
  if (targets.empty()) return true;
  // The kernel fills in an echo's identifier and checksum.
  icmphdr echo{};
  echo.type = ICMP_ECHO;
  echo.un.echo.sequence = htons(1);
  std::string_view probe(reinterpret_cast<const char*>(&echo), sizeof echo);
  in_port_t port = 0;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    probe = {};
    port = htons(9);  // discard
  }
  if (fd < 0) return false;
  for (auto target : targets) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(target);
    ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(probe_wait_ms));
  ::close(fd);
  return true;
}

std::string reverse_name(std::uint32_t a) {
  return std::to_string(a & 255) + "." + std::to_string(a >> 8 & 255) + "." + std::to_string(a >> 16 & 255) + "." +
         std::to_string(a >> 24) + ".in-addr.arpa";
}

namespace {

// The name's text as dn_expand gives it, its escapes ("\." and "\DDD")
// turned back into the bytes they stand for.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
    } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += static_cast<char>((text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[++i];
    }
  }
  return out;
}

// Whether every compression pointer of the name at `at` points before the
// run of labels it ends (the name's own start at first), so a name never
// leads forward. The name has been read whole by dn_expand before, so its
// labels and pointers lie inside the packet.
bool points_back(const unsigned char* base, const unsigned char* at) {
  for (const unsigned char* run = at; *at != 0;) {
    if ((*at & 0xc0) != 0xc0) {
      at += 1 + *at;
      continue;
    }
    const unsigned char* target = base + ((at[0] & 0x3fu) << 8 | at[1]);
    if (target >= run) return false;
    at = run = target;
  }
  return true;
}

// The name at `at` with its escapes undone, when dn_expand reads it within
// `limit` bytes and it only points back; nothing otherwise.
std::optional<std::string> name_at(const ns_msg& msg, const unsigned char* at, std::size_t limit) {
  char text[NS_MAXDNAME];
  int used = ::dn_expand(ns_msg_base(msg), ns_msg_end(msg), at, text, sizeof text);
  if (used < 0 || static_cast<std::size_t>(used) > limit || !points_back(ns_msg_base(msg), at)) return std::nullopt;
  return unescaped(text);
}

}  // namespace

std::string ptr_query(std::uint16_t id, std::string_view name) {
  unsigned char packet[NS_PACKETSZ];
  int size = ::res_mkquery(ns_o_query, std::string(name).c_str(), ns_c_in, ns_t_ptr, nullptr, 0, nullptr, packet,
                           sizeof packet);
  if (size < NS_HFIXEDSZ) return {};
  packet[0] = static_cast<unsigned char>(id >> 8);
  packet[1] = static_cast<unsigned char>(id & 255);
  packet[2] = packet[3] = 0;  // a standard query, no recursion asked
  return {reinterpret_cast<const char*>(packet), static_cast<std::size_t>(size)};
}

std::string read_ptr_answer(std::string_view p, std::uint16_t id, std::string_view name) {
  ns_msg msg;
  if (::ns_initparse(reinterpret_cast<const unsigned char*>(p.data()), static_cast<int>(p.size()), &msg) != 0) return {};
  // A response, a standard query's, without an error.
  if (ns_msg_id(msg) != id || !ns_msg_getflag(msg, ns_f_qr) || ns_msg_getflag(msg, ns_f_opcode) != ns_o_query ||
      ns_msg_getflag(msg, ns_f_rcode) != ns_r_noerror)
    return {};
  const std::string wanted = text::lower_ascii(name);
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (::ns_parserr(&msg, ns_s_an, i, &rr) != 0) return {};
    if (ns_rr_type(rr) != ns_t_ptr || (ns_rr_class(rr) & 0x7fff) != ns_c_in ||
        text::lower_ascii(ns_rr_name(rr)) != wanted)
      continue;
    auto target = name_at(msg, ns_rr_rdata(rr), ns_rr_rdlen(rr));
    if (!target || target->empty()) return {};
    return text::clean_outside(*target);
  }
  return {};
}

namespace {

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

NameQueries::NameQueries(std::uint32_t own, std::uint32_t mask)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      own_(own),
      mask_(mask),
      first_id_(static_cast<std::uint16_t>(std::random_device{}())) {
  in_addr via{htonl(own)};
  if (fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

NameQueries::~NameQueries() {
  if (fd_ >= 0) ::close(fd_);
}

void NameQueries::ask(std::uint32_t ip) {
  index_.emplace(ip, asked_.size());
  Asked q{reverse_name(ip), {}, steady_ms() + name_wait_ms};
  const std::string query = ptr_query(static_cast<std::uint16_t>(first_id_ + asked_.size()), q.question);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  group.sin_addr.s_addr = htonl(0xe00000fbu);  // 224.0.0.251
  bool sent = fd_ >= 0 && !query.empty() &&
              ::sendto(fd_, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) ==
                  static_cast<ssize_t>(query.size());
  if (!sent) q.until = 0;  // nothing to wait for
  asked_.push_back(std::move(q));
}

void NameQueries::take(std::string_view packet) {
  if (packet.size() < 2) return;
  auto id = static_cast<std::uint16_t>(static_cast<unsigned char>(packet[0]) << 8 | static_cast<unsigned char>(packet[1]));
  std::size_t i = static_cast<std::uint16_t>(id - first_id_);
  if (i >= asked_.size() || !asked_[i].name.empty()) return;
  asked_[i].name = read_ptr_answer(packet, id, asked_[i].question);
}

void NameQueries::wait() {
  // From our own port, each responder answers by unicast from its address.
  char buffer[9000];  // the largest answer the name service sends
  while (true) {
    std::int64_t until = 0;
    for (const auto& q : asked_)
      if (q.name.empty()) until = std::max(until, q.until);
    std::int64_t left = until - steady_ms();
    if (left <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (from.sin_family == AF_INET && ntohs(from.sin_port) == 5353 &&
        ((ntohl(from.sin_addr.s_addr) ^ own_) & mask_) == 0)
      take({buffer, static_cast<std::size_t>(n)});
  }
}

std::string NameQueries::name_of(std::uint32_t ip) const {
  auto it = index_.find(ip);
  return it == index_.end() ? std::string() : asked_[it->second].name;
}

std::string dig_reverse_name(const LanTools& tools, std::uint32_t ip) {
  auto out =
      run_for_output(tools, tools.dig, {"+short", "+time=1", "+tries=1", "-x", ipv4_text(ip), "@224.0.0.251", "-p", "5353"},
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
  // "IP address  HW type  Flags  HW address  Mask  Device", split by blanks.
  std::vector<std::string_view> fields;
  for (auto at = line.find_first_not_of(" \t"); at != std::string_view::npos;) {
    auto end = std::min(line.find_first_of(" \t", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(" \t", end);
  }
  if (fields.size() < 4 || !fields[2].starts_with("0x")) return std::nullopt;
  auto address = parse_ipv4(fields[0]);
  unsigned flags = 0;
  auto flag_text = fields[2].substr(2);
  auto [end, err] = std::from_chars(flag_text.data(), flag_text.data() + flag_text.size(), flags, 16);
  // An entry without a hardware address yet (ATF_COM unset) is incomplete.
  if (!address || err != std::errc() || end != flag_text.data() + flag_text.size() || !(flags & ATF_COM))
    return std::nullopt;
  auto mac = normalise_mac(fields[3]);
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

namespace {

// This computer on its network: its address, the gateway, the mask and its
// own hardware address.
struct HomeNetwork {
  std::uint32_t own = 0;
  std::optional<std::uint32_t> gateway;
  std::uint32_t mask = 0xffffff00u;
  std::string hardware;
};

// An address the table lists, with its hardware address.
using Listed = std::pair<std::uint32_t, std::string>;

// This computer's address and interface, the gateway, the mask; nothing
// without an address.
std::optional<HomeNetwork> this_network(const LanTools& tools) {
  auto facts = tools.facts ? tools.facts() : std::nullopt;
  auto own = facts ? parse_ipv4(facts->address) : std::nullopt;
  if (!own) return std::nullopt;
  return HomeNetwork{*own, parse_ipv4(facts->gateway), parse_ipv4(facts->mask).value_or(0xffffff00u),
                     facts->hardware};
}

// The sweep only fills the address table; outcomes are not used. This
// computer's own name is asked first, so its wait passes during the sweep.
// False when no thread could be started for it.
bool wake_neighbours(const LanTools& tools, const HomeNetwork& net, const std::vector<std::uint32_t>& sweep,
                     std::optional<NameQueries>& queries) {
  if (tools.dig.empty()) {
    queries.emplace(net.own, net.mask);
    queries->ask(net.own);
  }
  return (tools.socket_sweep && socket_sweep(sweep)) ||
         in_pool(sweep.size(), platform::clock().monotonic_ms(), sweep_budget_ms,
                 [&](std::size_t i) { ping_host(tools, ipv4_text(sweep[i])); });
}

// The address table, each address once with its first listing, and this
// computer, which its own table never lists.
std::vector<Listed> listed_addresses(const LanTools& tools, const HomeNetwork& net) {
  std::vector<Listed> list;
  if (auto table = read_ordinary(tools.arp_table, table_limit); table && !table->more)
    for (auto line : outside::split_lines(table->bytes))
      if (auto pair = parse_arp_line(line, net.own, net.mask)) list.push_back(std::move(*pair));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             list.end());
  if (std::none_of(list.begin(), list.end(), [&](const auto& e) { return e.first == net.own; }))
    list.emplace_back(net.own, normalise_mac(net.hardware).value_or(""));
  return list;
}

// The names, all asked at once from our socket (or each by the dig
// stand-in, each thread with its own slot); nothing when no thread could be
// started.
std::optional<std::vector<std::string>> names_of(const LanTools& tools, const HomeNetwork& net,
                                                 const std::vector<Listed>& list, std::optional<NameQueries>& queries) {
  std::vector<std::string> names(list.size());
  if (queries) {
    for (const auto& entry : list)
      if (entry.first != net.own) queries->ask(entry.first);
    queries->wait();
    for (std::size_t i = 0; i < list.size(); ++i) names[i] = queries->name_of(list[i].first);
    return names;
  }
  if (!in_pool(list.size(), platform::clock().monotonic_ms(), names_budget_ms,
               [&](std::size_t i) { names[i] = dig_reverse_name(tools, list[i].first); }))
    return std::nullopt;
  return names;
}

// The rows, in their order.
std::vector<LanDevice> device_rows(const HomeNetwork& net, const std::vector<Listed>& list,
                                   const std::vector<std::string>& names) {
  std::vector<LanDevice> rows;
  rows.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    LanDevice d;
    d.ip = ipv4_text(list[i].first);
    d.mac = list[i].second;
    d.hostname = names[i];
    d.vendor = vendor_for_mac(d.mac);
    d.gateway = net.gateway && list[i].first == *net.gateway;
    d.self = list[i].first == net.own;
    d.kind = device_kind(d.hostname, d.vendor, d.gateway, d.self);
    rows.push_back(std::move(d));
  }
  sort_lan_devices(rows);
  return rows;
}

}  // namespace

Result<std::vector<LanDevice>> lan_scan(const LanTools& tools) {
  const auto net = this_network(tools);
  if (!net) return fail(std::string(no_network_text));
  // The sweep never covers more than this computer's 256 addresses.
  const std::vector<std::uint32_t> sweep = sweep_targets(net->own, net->mask);
  // One entry for the whole scan, always named as the /24 around us.
  netlog::netlog_record("lan://" + ipv4_text(net->own & 0xffffff00u) + "/24", log_purpose, 0);
  std::optional<NameQueries> queries;
  if (!wake_neighbours(tools, *net, sweep, queries)) return fail(std::string(no_workers_text));
  const std::vector<Listed> list = listed_addresses(tools, *net);
  auto names = names_of(tools, *net, list, queries);
  if (!names) return fail(std::string(no_workers_text));
  return device_rows(*net, list, *names);
}

}  // namespace tovrin::house
