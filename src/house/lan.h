// The home network scan: this computer's neighbours on its local network,
// who made each and what it most likely is. Tools run as child processes by
// absolute path, each under a deadline and a keeper; the sockets of our own
// are the sweep's probes and the name queries on the multicast name service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/sockets.h"

namespace tovrin::house {

// ------------------------------------------------------------ makers and kinds

// "aa:bb:cc:dd:ee:ff" from six groups of one or two hex digits split by ":"
// or "-" (mixed), white space around allowed; nothing for anything else.
std::optional<std::string> normalise_mac(std::string_view text);

struct VendorRow {
  std::string_view name;
  // Registry blocks at their own length in the normalised form: an MA-L
  // "aa:bb:cc", an MA-M "aa:bb:cc:d", an MA-S "aa:bb:cc:dd:e".
  std::span<const std::string_view> prefixes;
};

// The built-in makers in their order (generated in vendor_table.cpp).
std::span<const VendorRow> vendor_table();

inline constexpr std::string_view unknown_vendor = "Unknown";

// The maker of the first prefix, in table order, that the normalised address
// starts with; "Unknown" when the address does not normalise or no prefix
// matches.
std::string vendor_for_mac(std::string_view mac);

// The makers whose devices are usually routers or their satellites.
bool is_router_maker(std::string_view vendor);

// One of the kind names from the network role, the host name and the maker.
std::string device_kind(std::string_view hostname, std::string_view vendor, bool gateway, bool self);

// ------------------------------------------------------------ the scan

struct LanDevice {
  std::string ip;
  std::string mac;
  std::string hostname;
  std::string vendor;
  std::string kind;
  bool online = true;
  bool self = false;
  bool gateway = false;
  bool operator==(const LanDevice&) const = default;
};

Json to_json(const LanDevice& d);

// Where a scan gets this computer's network facts, its tools and their
// deadlines.
struct LanTools {
  std::function<std::optional<platform::LanFacts>()> facts;
  // The program every tool runs under: this executable as a tool keeper
  // (platform/tool_group.h), so nothing a tool starts outlives its run.
  std::filesystem::path keeper = "/proc/self/exe";
  std::filesystem::path ping;
  // The sweep sends its probes from one socket of our own (socket_sweep);
  // without, it runs `ping` for each target.
  bool socket_sweep = false;
  // The address table in the form of /proc/net/arp.
  std::filesystem::path arp_table;
  // A program that answers the name query in place of the multicast one
  // (given dig's arguments, it prints dig's short answer); empty: the query
  // goes out from our own socket (NameQueries).
  std::filesystem::path dig;
  // A ping still running after `ping_deadline_ms` is ended (each ping's
  // one-second limit); every other child gets `tool_deadline_ms`.
  std::int64_t ping_deadline_ms = 1000;
  std::int64_t tool_deadline_ms = 2000;
};

// Read only by tests, at start-up: a folder holding facts.json (the fields
// of platform::LanFacts; no "address" means no network), the address table
// arp, the program ping that stands in for the system's, and dig for the
// name query.
inline constexpr std::string_view test_lan_env = "TOVRIN_TEST_LAN";

// The system's ping from the system folders (never from PATH), the kernel's
// address table and the facts of platform::lan_facts.
LanTools system_lan_tools();
// The tools of a TOVRIN_TEST_LAN folder.
LanTools folder_lan_tools(const std::filesystem::path& folder);
// folder_lan_tools when TOVRIN_TEST_LAN is set and not empty, else system_lan_tools.
LanTools lan_tools_from_env();

inline constexpr std::string_view no_network_text =
    "Tovrin could not find a Wi-Fi or Ethernet connection. Is this computer on a network?";
inline constexpr std::string_view no_workers_text =
    "Tovrin could not start the network scan. Try again in a moment.";

// Runs the program with the arguments under `tools.keeper` (no shell,
// standard input empty, standard error dropped, in a process group of its
// own) and answers its output cleaned as outside text (lines kept) and
// trimmed; nothing when it is empty, the program cannot be started, or it is
// still running after `deadline_ms` or writes more than 1 MiB. Whatever the
// program started is ended with it, however it ends.
std::optional<std::string> run_for_output(const LanTools& tools, const std::filesystem::path& program,
                                          const std::vector<std::string>& args, std::int64_t deadline_ms);

// One ping of the address, waiting 300 ms for the reply and ended after
// `tools.ping_deadline_ms`; its outcome is not looked at.
void ping_host(const LanTools& tools, std::string_view ip);

// One probe to each target from one datagram socket of our own: an ICMP
// echo where the system allows ICMP datagram sockets (ping_group_range,
// which most do), else an empty UDP datagram to the discard port. Either
// makes this computer ask each target's hardware address, which is all the
// sweep is for; then the second a ping may run passes, so every target has
// its chance to answer. Replies are not looked at. False when no socket
// could be opened.
bool socket_sweep(const std::vector<std::uint32_t>& targets);

// The reverse-name (PTR) question for an IPv4 address, "d.c.b.a.in-addr.arpa"
// with the address's parts reversed.
std::string reverse_name(std::uint32_t address);
// A one-shot query (RFC 6762 §6.7) with this id for the PTR record of `name`.
std::string ptr_query(std::uint16_t id, std::string_view name);
// The name a response to that query gives: the first answer record of type
// PTR, class IN, for `name` (ASCII case ignored), its target without the
// final dot and cleaned as outside text. The empty text for a packet that is
// not a response with this id and no error, is cut short, holds a label or
// name past DNS's limits or a compression pointer that does not point back
// before the labels it ends, or has no such record.
std::string read_ptr_answer(std::string_view packet, std::uint16_t id, std::string_view name);

// The names of addresses on the multicast name service, asked from one UDP
// socket of our own through `own`'s interface: each ask sends one PTR query
// (ids counting up from a random one) to 224.0.0.251:5353 and gives it one
// second for its unicast answer from port 5353 of an address inside `own`'s
// network by `mask` (the responder's own address, which dig will not take).
// The wait ends when every address asked has its name or the second of each
// that has none has passed; datagrams of any other kind are passed over.
class NameQueries {
 public:
  NameQueries(std::uint32_t own, std::uint32_t mask);
  ~NameQueries();
  NameQueries(const NameQueries&) = delete;
  NameQueries& operator=(const NameQueries&) = delete;

  void ask(std::uint32_t ip);
  void wait();
  // The name an answer gave, or the empty text.
  std::string name_of(std::uint32_t ip) const;

 private:
  struct Asked {
    std::string question;
    std::string name;
    std::int64_t until;  // on the steady clock, in ms
  };
  void take(std::string_view packet);

  int fd_;
  std::uint32_t own_, mask_;
  std::uint16_t first_id_;
  std::vector<Asked> asked_;
  std::map<std::uint32_t, std::size_t> index_;
};

// With a `dig` program in `tools`: its first answer line for the address,
// comment lines skipped and trailing dots removed; the empty text without one.
std::string dig_reverse_name(const LanTools& tools, std::uint32_t ip);

// A dotted-quad address of at most 15 characters as a number, first part
// most significant.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string ipv4_text(std::uint32_t address);

// One (address, normalised hardware address) pair from a line of
// /proc/net/arp, or nothing for lines of another form, incomplete entries
// (no ATF_COM flag), multicast, broadcast and link-local addresses, the
// broadcast hardware address and addresses outside the network of `own` by
// `mask`.
std::optional<std::pair<std::uint32_t, std::string>> parse_arp_line(std::string_view line, std::uint32_t own,
                                                                    std::uint32_t mask);

// The sweep's addresses: every host address of `own`'s network by `mask`
// when that is smaller than a /24, else by 255.255.255.0, ascending,
// without `own`.
std::vector<std::uint32_t> sweep_targets(std::uint32_t own, std::uint32_t mask);

// Gateway first, then this computer, then the others by address (stable).
void sort_lan_devices(std::vector<LanDevice>& rows);

// The whole scan: a ping sweep of this computer's /24 (or smaller) network,
// the address table, names, makers and kinds; one network log entry.
Result<std::vector<LanDevice>> lan_scan(const LanTools& tools);

}  // namespace tovrin::house
