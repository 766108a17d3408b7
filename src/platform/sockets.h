// The internet sockets a few processes hold open, read from /proc the way
// `lsof -a -p PIDS -i -P -n` would list them, and this machine's own address
// on the home network.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::platform {

struct SocketRow {
  std::string process;     // the command name
  std::string connection;  // "127.0.0.1:8080 (LISTEN)", "a:1->b:2 (ESTABLISHED)", "*:5353"
  bool operator==(const SocketRow&) const = default;
};

enum class SocketProto { tcp, tcp6, udp, udp6 };

// One line of /proc/net/{tcp,tcp6,udp,udp6}.
struct ProcSocket {
  SocketProto proto = SocketProto::tcp;
  std::string local;   // "127.0.0.1:8080", "[::1]:8080", "*:5353"
  std::string remote;  // empty when there is no peer
  std::string state;   // "LISTEN", "ESTABLISHED" …; empty for UDP without a peer
  std::uint64_t inode = 0;
};

// Parses the text of one /proc/net table (header line first); lines that do
// not parse are skipped. Addresses are in this machine's byte order, as the
// kernel writes them.
std::vector<ProcSocket> parse_proc_net(std::string_view text, SocketProto proto);

// "127.0.0.1:8080 (LISTEN)" and the like, as lsof's NAME column shows it.
std::string connection_text(const ProcSocket& s);

// The sockets of these processes, in the order of the ids and then of their
// descriptors. `proc_root` is "/proc" except in tests. Processes that are
// gone or unreadable contribute nothing.
std::vector<SocketRow> list_sockets(const std::vector<pid_t>& pids,
                                    const std::filesystem::path& proc_root = "/proc");

// One address of a network interface, as getifaddrs reports it.
struct InterfaceAddress {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::string ipv4;      // dotted, empty for other families
  std::string mask;      // the IPv4 netmask, dotted; empty when not known
  std::string hardware;  // the interface's link-layer address, "aa:bb:cc:dd:ee:ff"; empty when none
};

// The route for every address not otherwise routed, from /proc/net/route.
struct DefaultRoute {
  std::string interface;
  std::string gateway;  // dotted; empty for a route without a gateway
};

// The default route of a /proc/net/route text (header line first): the one
// that is up with the lowest metric. Lines that do not parse are skipped.
std::optional<DefaultRoute> parse_default_route(std::string_view text);

// This machine's place on the home network, everything a scan of it needs.
struct LanFacts {
  std::string address;    // dotted IPv4
  std::string interface;  // "eth0", "wlan0" …
  std::string mask;       // dotted; empty when not known
  std::string gateway;    // dotted; empty when there is none
  std::string hardware;   // the interface's hardware address; empty when not known
};

// This machine's address on the home network: an IPv4 address of the
// default route's interface when it has one, else the first IPv4 address of
// an interface that is up and not loopback, preferring private ranges.
// Found from the interface list and routing table only; nothing is sent.
std::optional<LanFacts> choose_lan_facts(const std::vector<InterfaceAddress>& interfaces,
                                         const std::optional<DefaultRoute>& route);
// Every IPv4 address of every interface, with each interface's hardware address.
std::vector<InterfaceAddress> interface_addresses();
// choose_lan_facts over this machine's interfaces and /proc/net/route.
std::optional<LanFacts> lan_facts();
// lan_facts' address.
std::optional<std::string> local_ip();

// True when a listening TCP socket could be opened on one of the addresses
// `host` resolves to.
bool port_is_free(std::uint16_t port, const std::string& host);
// A port the system hands out on 127.0.0.1.
Result<std::uint16_t> find_free_port();
// True when process `pid` itself listens on TCP `port`.
bool port_listener_is(pid_t pid, std::uint16_t port);

}  // namespace tovrin::platform
