/*
 * Reads Linux's network tables and interface list to tell which sockets a process holds, which
 * address this machine has on its local network, and whether a TCP port can be listened on.
 * list_sockets joins two views of a process by socket inode: the rows parse_proc_net makes from
 * its network tables, and the links in its descriptor directory. lan_facts gathers the default
 * route and the interface addresses and leaves the decision to choose_lan_facts, which makes no
 * choice beyond what it is passed. The parsers skip rows they cannot read, so one odd line does
 * not lose the rest.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netpacket/packet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

namespace tovrin::platform {
namespace {

bool is_v6(SocketProto p) { return p == SocketProto::tcp6 || p == SocketProto::udp6; }
bool is_tcp(SocketProto p) { return p == SocketProto::tcp || p == SocketProto::tcp6; }

// Runs of blanks count as one separator. The views point into `line`, so its text must outlive
// them.
std::vector<std::string_view> split_ws(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

// Succeeds only when the whole field is hex digits and fits T: "1F90" gives 8080, while "1F90x",
// an empty field or an overflow fails.
template <class T>
bool hex_value(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): the kernel
// prints each 32-bit word of the address as this machine stores it.
bool parse_endpoint(std::string_view field, bool v6, std::string& address, std::uint16_t& port, bool& any) {
  auto colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view addr = field.substr(0, colon);
  // Wider than the port itself, so a value above 0xFFFF is seen and refused instead of being cut
  // to 16 bits.
  unsigned p = 0;
  if (!hex_value(field.substr(colon + 1), p) || p > 0xFFFF) return false;
  port = static_cast<std::uint16_t>(p);
  char text[INET6_ADDRSTRLEN] = {};
  if (!v6) {
    std::uint32_t word = 0;
    if (addr.size() != 8 || !hex_value(addr, word)) return false;
    in_addr a{};
    // Copying the word unswapped restores the network byte order: on a little-endian machine
    // "0100007F" becomes the bytes 7F 00 00 01, which is 127.0.0.1. The port is printed as an
    // ordinary number and needs no such step.
    std::memcpy(&a, &word, 4);
    any = a.s_addr == 0;
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) return false;
    address = text;
  } else {
    if (addr.size() != 32) return false;
    in6_addr a{};
    // Each group of eight digits is converted on its own; reading the 32 digits as one number
    // would put the bytes in the wrong order. For ::1 on a little-endian machine the last group is
    // "01000000", giving the bytes 00 00 00 01.
    for (int w = 0; w < 4; ++w) {
      std::uint32_t word = 0;
      if (!hex_value(addr.substr(static_cast<std::size_t>(w) * 8, 8), word)) return false;
      std::memcpy(reinterpret_cast<unsigned char*>(&a) + w * 4, &word, 4);
    }
    any = IN6_IS_ADDR_UNSPECIFIED(&a);
    if (!inet_ntop(AF_INET6, &a, text, sizeof text)) return false;
    // The brackets keep the address apart from the port added later, as in [::1]:631.
    address = std::string("[") + text + "]";
  }
  return true;
}

const char* tcp_state_name(unsigned st) {
  switch (st) {
    case 0x01: return "ESTABLISHED";
    case 0x02: return "SYN_SENT";
    case 0x03: return "SYN_RECV";
    case 0x04: return "FIN_WAIT1";
    case 0x05: return "FIN_WAIT2";
    case 0x06: return "TIME_WAIT";
    case 0x07: return "CLOSED";
    case 0x08: return "CLOSE_WAIT";
    case 0x09: return "LAST_ACK";
    case 0x0A: return "LISTEN";
    case 0x0B: return "CLOSING";
    default: return "UNKNOWN";
  }
}

std::optional<std::string> read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  // Read to the end of the stream rather than by file size, since files under /proc report a size
  // of zero.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<ProcSocket> parse_proc_net(std::string_view text, SocketProto proto) {
  std::vector<ProcSocket> out;
  bool header = true;
  while (!text.empty()) {
    auto nl = text.find('\n');
    // With no newline left, `nl` is npos and substr takes the rest, so an unterminated last line
    // is still parsed.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    auto f = split_ws(line);
    // The inode is the tenth column, hence at least ten fields; a data row starts with its slot
    // number and a colon, such as "0:".
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') continue;
    ProcSocket s;
    s.proto = proto;
    std::string laddr, raddr;
    std::uint16_t lport = 0, rport = 0;
    bool lany = false, rany = false;
    unsigned st = 0;
    if (!parse_endpoint(f[1], is_v6(proto), laddr, lport, lany)) continue;
    if (!parse_endpoint(f[2], is_v6(proto), raddr, rport, rany)) continue;
    if (!hex_value(f[3], st)) continue;
    std::uint64_t inode = 0;
    // The inode is printed in decimal, unlike the addresses, ports and state.
    auto [p, ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    if (ec != std::errc() || p != f[9].data() + f[9].size()) continue;
    s.inode = inode;
    s.local = (lany ? std::string("*") : laddr) + ":" + std::to_string(lport);
    // A remote side of all zeros with port 0 means no peer, as for a listener, and stays empty so
    // that connection_text leaves out the arrow.
    if (!(rany && rport == 0)) s.remote = raddr + ":" + std::to_string(rport);
    // UDP rows carry a state number too, but it is not a TCP state, so theirs stays empty.
    if (is_tcp(proto)) s.state = tcp_state_name(st);
    out.push_back(std::move(s));
  }
  return out;
}

std::string connection_text(const ProcSocket& s) {
  std::string out = s.local;
  if (!s.remote.empty()) out += "->" + s.remote;
  if (!s.state.empty()) out += " (" + s.state + ")";
  return out;
}

// Rows follow the order of `pids`, then descriptor number. A process that has ended or cannot be
// read adds no rows and is not an error.
std::vector<SocketRow> list_sockets(const std::vector<pid_t>& pids, const std::filesystem::path& proc_root) {
  namespace fs = std::filesystem;
  std::vector<SocketRow> rows;
  for (pid_t pid : pids) {
    fs::path dir = proc_root / std::to_string(pid);
    std::string command;
    if (auto comm = read_whole(dir / "comm")) {
      command = *comm;
      while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    }

    // The sockets this process can see, by inode, from its own view of the
    // network tables.
    std::map<std::uint64_t, ProcSocket> by_inode;
    static constexpr std::pair<const char*, SocketProto> tables[] = {
        {"tcp", SocketProto::tcp}, {"tcp6", SocketProto::tcp6}, {"udp", SocketProto::udp}, {"udp6", SocketProto::udp6}};
    for (auto [name, proto] : tables) {
      auto text = read_whole(dir / "net" / name);
      if (!text) continue;
      // Rows with inode 0, such as connections in TIME_WAIT, belong to no descriptor and are
      // dropped. For a repeated inode, emplace keeps the first row.
      for (auto& s : parse_proc_net(*text, proto))
        if (s.inode != 0) by_inode.emplace(s.inode, std::move(s));
    }
    if (by_inode.empty()) continue;

    // Its descriptors in number order; each socket one row.
    std::vector<std::pair<long, std::uint64_t>> sockets;
    std::error_code ec;
    // The error_code forms keep a process that ends midway from throwing; the loop stops and keeps
    // what it has found.
    for (fs::directory_iterator it(dir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      long fd = 0;
      auto [p, fec] = std::from_chars(name.data(), name.data() + name.size(), fd);
      if (fec != std::errc() || p != name.data() + name.size()) continue;
      std::error_code lec;
      std::string target = fs::read_symlink(it->path(), lec).string();
      if (lec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
      std::uint64_t inode = 0;
      // "socket:[48213]" has 14 characters, 8 before the digits and 1 after, leaving 5. The checks
      // above ensure at least 9 characters, so the subtraction cannot wrap.
      std::string_view digits(target.data() + 8, target.size() - 9);
      auto [q, iec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
      if (iec != std::errc() || q != digits.data() + digits.size()) continue;
      sockets.emplace_back(fd, inode);
    }
    // Directory order is not numeric; sorting on the number puts 9 before 10.
    std::sort(sockets.begin(), sockets.end());
    for (auto [fd, inode] : sockets) {
      auto found = by_inode.find(inode);
      // Sockets of other kinds, such as Unix ones, are not in these tables. Two descriptors for
      // one socket give two rows.
      if (found == by_inode.end()) continue;
      rows.push_back({command, connection_text(found->second)});
    }
  }
  return rows;
}

// ------------------------------------------------------------------ local address

namespace {

bool is_private_ipv4(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  std::uint32_t v = ntohl(a.s_addr);
  // Compares the leading bits of the host-order address: 8 bits for 10.x, 12 bits for 172.16 to
  // 172.31 (172 * 16 + 1 = 2753), and 16 bits for 192.168.
  return (v >> 24) == 10 || (v >> 20) == (172u << 4 | 1) || (v >> 16) == (192u << 8 | 168);
}

std::string dotted(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, text, sizeof text)) return {};
  return text;
}

// A /proc/net/route field: eight hex digits, the address as it lies in memory.
std::optional<std::uint32_t> route_word(std::string_view field) {
  if (field.size() != 8) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), v, 16);
  if (ec != std::errc() || p != field.data() + field.size()) return std::nullopt;
  return v;
}

}  // namespace

// Of the usable default routes the one with the lowest metric wins; nothing is returned when there
// is none.
std::optional<DefaultRoute> parse_default_route(std::string_view text) {
  std::optional<DefaultRoute> best;
  std::uint64_t best_metric = 0;
  bool header = true;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (fields.size() < 8) continue;
    auto dest = route_word(fields[1]), gateway = route_word(fields[2]), mask = route_word(fields[7]);
    std::uint32_t flags = 0;
    std::uint64_t metric = 0;
    auto f = std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), flags, 16);
    auto m = std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), metric);
    if (!dest || !gateway || !mask || f.ec != std::errc() || m.ec != std::errc()) continue;
    // A default route is one that matches every destination, so both destination and mask are
    // zero; it must also be up.
    if (*dest != 0 || *mask != 0 || !(flags & RTF_UP)) continue;
    // After a route with metric 100, one with 600 is passed over, and so is a second one with 100:
    // the earlier line wins a tie.
    if (best && metric >= best_metric) continue;
    DefaultRoute r;
    r.interface = std::string(fields[0]);
    if ((flags & RTF_GATEWAY) && *gateway != 0) {
      in_addr a{};
      // The word already lies in memory as the kernel holds it, so no byte swap: "0101A8C0" on a
      // little-endian machine is 192.168.1.1.
      a.s_addr = *gateway;
      r.gateway = dotted(a);
    }
    best = std::move(r);
    best_metric = metric;
  }
  return best;
}

// The default route's interface comes first, then the first private address, then the first usable
// one. Interfaces that are down, loopback or without an IPv4 address are never chosen.
std::optional<LanFacts> choose_lan_facts(const std::vector<InterfaceAddress>& interfaces,
                                         const std::optional<DefaultRoute>& route) {
  auto usable = [](const InterfaceAddress& i) { return i.up && !i.loopback && !i.ipv4.empty(); };
  const InterfaceAddress* chosen = nullptr;
  if (route)
    for (const auto& i : interfaces)
      if (usable(i) && i.name == route->interface) {
        chosen = &i;
        break;
      }
  if (!chosen)
    for (const auto& i : interfaces) {
      if (!usable(i)) continue;
      if (is_private_ipv4(i.ipv4)) {
        chosen = &i;
        break;
      }
      // Only remembered, without a break, so a private address later in the list still replaces
      // it.
      if (!chosen) chosen = &i;
    }
  if (!chosen) return std::nullopt;
  LanFacts facts;
  facts.address = chosen->ipv4;
  facts.interface = chosen->name;
  facts.mask = chosen->mask;
  facts.hardware = chosen->hardware;
  // When another interface was chosen, the route's gateway belongs to a different network and is
  // left out.
  if (route && route->interface == chosen->name) facts.gateway = route->gateway;
  return facts;
}

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // Link-layer addresses come as AF_PACKET entries of the same names; they
  // are read from the process's own network namespace, as the addresses are.
  std::vector<std::pair<std::string, std::string>> hardware;
  // A separate pass, so the hardware addresses are all known before the IPv4 entries need them,
  // whatever the order of the list.
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || !i->ifa_name) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen != 6) continue;
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1],
                  ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    hardware.emplace_back(i->ifa_name, text);
  }
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress a;
    a.name = i->ifa_name ? i->ifa_name : "";
    // Both flags are needed: IFF_UP alone is also set on an interface that is enabled but has no
    // link.
    a.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
    a.loopback = i->ifa_flags & IFF_LOOPBACK;
    a.ipv4 = dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
      a.mask = dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr);
    // An alias such as "eth0:1" shares the hardware of its device.
    std::string device = a.name.substr(0, a.name.find(':'));
    for (const auto& [name, text] : hardware)
      if (name == device) a.hardware = text;
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

std::optional<LanFacts> lan_facts() {
  std::optional<DefaultRoute> route;
  // Without a readable route table `route` stays empty, and the choice falls to private addresses
  // first.
  if (auto text = read_whole("/proc/self/net/route")) route = parse_default_route(*text);
  return choose_lan_facts(interface_addresses(), route);
}

std::optional<std::string> local_ip() {
  auto facts = lan_facts();
  if (!facts) return std::nullopt;
  return facts->address;
}

// ------------------------------------------------------------------ ports

bool port_is_free(std::uint16_t port, const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // A host that does not resolve is reported as not free.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
  bool free = false;
  // One address that accepts the socket is enough; the remaining ones are then not tried.
  for (addrinfo* a = found; a && !free; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // With SO_REUSEADDR, old connections in TIME_WAIT do not make the port look taken.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The listen is part of the test: on Linux two sockets with SO_REUSEADDR can both bind a port
    // while neither is listening.
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) free = true;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return free;
}

Result<std::uint16_t> find_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads its number back into `addr`.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  ::close(fd);
  // The socket is closed by now, so the number is not reserved and callers must still handle a
  // bind that fails.
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

bool port_listener_is(pid_t pid, std::uint16_t port) {
  // The leading colon keeps port 80 from matching ":8080 (LISTEN)". Only TCP rows carry a state,
  // so UDP sockets never match.
  const std::string suffix = ":" + std::to_string(port) + " (LISTEN)";
  for (const auto& row : list_sockets({pid}))
    if (row.connection.ends_with(suffix)) return true;
  return false;
}

}  // namespace tovrin::platform
