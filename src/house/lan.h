// The home network scan: this computer's neighbours on its local network,
// who made each and what it most likely is. Tools run as child processes by
// absolute path; nothing here opens a socket of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
  std::span<const std::string_view> prefixes;  // "aa:bb:cc"
};

// The built-in makers in their order (generated in vendor_table.cpp).
std::span<const VendorRow> vendor_table();

inline constexpr std::string_view unknown_vendor = "Unknown";

// The maker of the address's first three groups; "Unknown" when the address
// does not normalise or no prefix matches.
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

// Where a scan gets this computer's network facts and its three tools.
struct LanTools {
  std::function<std::optional<platform::LanFacts>()> facts;
  std::filesystem::path ping;
  std::filesystem::path arp;
  std::filesystem::path dig;
};

// Read only by tests, at start-up: a folder holding facts.json (the fields
// of platform::LanFacts; no "address" means no network) and the programs
// ping, arp and dig that stand in for the system's.
inline constexpr std::string_view test_lan_env = "TOVRIN_TEST_LAN";

// The system's tools from the system folders (never from PATH) and the
// facts of platform::lan_facts.
LanTools system_lan_tools();
// The tools of a TOVRIN_TEST_LAN folder.
LanTools folder_lan_tools(const std::filesystem::path& folder);
// folder_lan_tools when TOVRIN_TEST_LAN is set and not empty, else system_lan_tools.
LanTools lan_tools_from_env();

inline constexpr std::string_view no_network_text =
    "Tovrin could not find a Wi-Fi or Ethernet connection. Is this computer on a network?";
inline constexpr std::string_view no_workers_text =
    "Tovrin could not start the network scan. Try again in a moment.";

// Runs the program with the arguments (no shell, standard input empty,
// standard error dropped) and answers its output, invalid UTF-8 replaced and
// trimmed; nothing when it is empty or the program cannot be started.
std::optional<std::string> run_for_output(const std::filesystem::path& program, const std::vector<std::string>& args);

// One ping of the address; its outcome is not looked at.
void ping_host(const LanTools& tools, std::string_view ip);
// The address's name on the multicast name service, or the empty text.
std::string mdns_reverse_name(const LanTools& tools, std::string_view ip);

// A dotted-quad address of at most 15 characters as a number, first part
// most significant.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string ipv4_text(std::uint32_t address);

// One (address, normalised hardware address) pair from a line of `arp -a -n`,
// or nothing for lines of another form, incomplete entries, multicast,
// broadcast and link-local addresses, the broadcast hardware address and
// addresses outside the network of `own` by `mask`.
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
