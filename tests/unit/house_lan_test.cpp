// The home network scan: hardware addresses, the maker table against
// Debian's registry lists, the kind rules, the address table's lines, the
// name query's packets, whole scans on recorded tool output (hung tools
// among them), and a real scan in a network namespace with a live neighbour.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/text.h"
#include "house/lan.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/lan_namespace.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace house;
using testing::make_test_folder;
using testing::dns_name;
using testing::read_file;
using testing::write_file;

TEST(LanMakers, NormaliseMac) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
      {"aa:BB-cc:DD-ee:ff", "aa:bb:cc:dd:ee:ff"},
      {"0:1:a:b:c:d", "00:01:0a:0b:0c:0d"},
      {"  00:1a:2b:3c:4d:5e \t", "00:1a:2b:3c:4d:5e"},
      {"00:1a:2b:3c:4d", std::nullopt},
      {"00:1a:2b:3c:4d:5e:6f", std::nullopt},
      {"00:1a:2b:3c:4d:5e0", std::nullopt},
      {"00:1a::3c:4d:5e", std::nullopt},
      {"00:1a:2b:3c:4d:5g", std::nullopt},
      {"00:1a:2b:3c:4d:5e:", std::nullopt},
      {"00 1a 2b 3c 4d 5e", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(normalise_mac(text), want) << text;
}

// Registered organisation names by maker (any case, anywhere in the name),
// for the rows whose prefixes are picked from the registry.
const std::map<std::string, std::vector<std::string>> registered_as = {
    {"Apple", {"apple"}}, {"Samsung", {"samsung"}}, {"Google", {"google"}}, {"Amazon", {"amazon"}},
    {"Ring", {"ring llc"}}, {"Sonos", {"sonos"}}, {"Ubiquiti", {"ubiquiti"}}, {"TP-Link", {"tp-link"}},
    {"Netgear", {"netgear"}}, {"Asus", {"asustek"}}, {"Espressif", {"espressif"}}, {"Roku", {"roku"}},
    {"LG", {"lg electronics"}}, {"Sony Interactive Entertainment", {"sony interactive"}}, {"Sony", {"sony"}},
    {"Nintendo", {"nintendo"}}, {"Microsoft", {"microsoft"}}, {"Intel", {"intel"}}, {"Dell", {"dell"}},
    {"HP", {"hewlett", "hp inc"}}, {"Canon", {"canon"}}, {"Brother", {"brother industries"}}, {"NVIDIA", {"nvidia"}},
    {"Tesla", {"tesla"}}, {"Logitech", {"logitech"}}, {"Belkin", {"belkin"}}, {"Linksys", {"linksys"}},
};

// prefix -> lower-cased organisation names, from one registry CSV file; each
// block at its own length ("aa:bb:cc", MA-M "aa:bb:cc:d", MA-S "aa:bb:cc:dd:e").
void read_registry(const fs::path& file, std::multimap<std::string, std::string>& out) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto a = line.find(','), b = line.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos || b - a < 7) continue;
    std::string hex = text::lower_ascii(line.substr(a + 1, b - a - 1)), prefix;
    for (std::size_t i = 0; i < hex.size(); i += 2) prefix += (i ? ":" : "") + hex.substr(i, 2);
    out.emplace(prefix, text::lower_ascii(line.substr(b + 1)));
  }
}

// The lowest address of a prefix's block: "dc:44:27:1" gives dc:44:27:10:00:00.
std::string first_address(std::string_view prefix) {
  std::string out(prefix);
  while (out.size() < 17) out += out.size() % 3 == 2 ? ':' : '0';
  return out;
}

TEST(LanMakers, VendorTable) {
  const std::vector<std::pair<std::string, std::size_t>> rows = {
      {"Apple", 271}, {"Samsung", 23}, {"Google", 19}, {"Nest", 2}, {"Amazon", 26}, {"Ring", 3}, {"Sonos", 8},
      {"Ubiquiti", 27}, {"TP-Link", 44}, {"Netgear", 56}, {"Asus", 77}, {"Espressif", 64}, {"Raspberry Pi", 6},
      {"Philips Hue", 2}, {"Ecobee", 1}, {"Roku", 15}, {"LG", 47}, {"Sony Interactive Entertainment", 19},
      {"Sony", 15}, {"Nintendo", 59}, {"Microsoft Xbox", 6}, {"Microsoft", 13}, {"Intel", 139}, {"Dell", 89},
      {"HP", 139}, {"Canon", 8}, {"Brother", 4}, {"Synology", 1}, {"NVIDIA", 2}, {"Tesla", 3}, {"Bose", 6},
      {"Logitech", 2}, {"Belkin", 15}, {"Linksys", 25}};
  auto table = vendor_table();
  ASSERT_EQ(table.size(), rows.size());
  std::set<std::string_view> seen;
  std::size_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(table[i].name, rows[i].first);
    EXPECT_EQ(table[i].prefixes.size(), rows[i].second) << rows[i].first;
    for (auto p : table[i].prefixes) {
      EXPECT_TRUE(seen.insert(p).second) << p << " twice";
      EXPECT_TRUE(p.size() == 8 || p.size() == 10 || p.size() == 13) << p;
      // Its block is looked up as this row's, not as an earlier row's shorter prefix.
      EXPECT_EQ(normalise_mac(first_address(p)), first_address(p)) << p;
      EXPECT_EQ(vendor_for_mac(first_address(p)), rows[i].first) << p;
      ++total;
    }
  }
  EXPECT_EQ(total, 1236u);

  auto row = [&](std::string_view name) {
    for (const auto& r : table)
      if (r.name == name) return std::vector<std::string_view>(r.prefixes.begin(), r.prefixes.end());
    return std::vector<std::string_view>{};
  };
  using V = std::vector<std::string_view>;
  EXPECT_EQ(row("Raspberry Pi"), (V{"28:cd:c1", "2c:cf:67", "b8:27:eb", "d8:3a:dd", "dc:a6:32", "e4:5f:01"}));
  EXPECT_EQ(row("Philips Hue"), (V{"00:17:88", "ec:b5:fa"}));
  EXPECT_EQ(row("Ecobee"), (V{"44:61:32"}));
  EXPECT_EQ(row("Synology"), (V{"00:11:32"}));
  EXPECT_EQ(row("Nest"), (V{"18:b4:30", "64:16:66"}));
  EXPECT_EQ(row("Microsoft Xbox"), (V{"00:17:fa", "00:1d:d8", "00:25:ae", "7c:1e:52", "7c:ed:8d", "98:5f:d3"}));
  EXPECT_EQ(row("Bose"), (V{"00:0c:8a", "04:52:c7", "08:df:1f", "2c:41:a1", "4c:87:5d", "60:ab:d2"}));
  auto apple = row("Apple");
  ASSERT_GE(apple.size(), 4u);
  EXPECT_EQ(V(apple.begin(), apple.begin() + 4), (V{"00:03:93", "00:0a:27", "00:0a:95", "00:0d:93"}));

  const fs::path registry = "/usr/share/ieee-data";
  SKIP_OR_FAIL_UNLESS_SET_UP(fs::exists(registry / "oui.csv"), "ieee-data is not installed",
                             "`apt-get install ieee-data` (part of scripts/setup.sh)");
  std::multimap<std::string, std::string> owners;
  for (const char* list : {"oui.csv", "mam.csv", "oui36.csv"}) read_registry(registry / list, owners);
  for (const auto& r : table) {
    auto words = registered_as.find(std::string(r.name));
    if (words == registered_as.end()) continue;  // a row kept as given
    for (auto p : r.prefixes) {
      bool found = false;
      for (auto [it, end] = owners.equal_range(std::string(p)); it != end && !found; ++it)
        for (const auto& w : words->second) found = found || it->second.find(w) != std::string::npos;
      EXPECT_TRUE(found) << p << " is not registered to " << r.name;
    }
  }
}

TEST(LanMakers, VendorsAndKinds) {
  EXPECT_EQ(vendor_for_mac("B8-27-EB-01-02-03"), "Raspberry Pi");
  EXPECT_EQ(vendor_for_mac("0:3:93:a:b:c"), "Apple");
  EXPECT_EQ(vendor_for_mac("02:00:00:00:00:01"), "Unknown");
  EXPECT_EQ(vendor_for_mac(""), "Unknown");
  EXPECT_EQ(vendor_for_mac("18:b4:30:00:00:01"), "Nest");
  // Blocks are matched at their own length; a prefix of another organisation's
  // is nobody's in the table.
  const std::vector<std::pair<std::string, std::string>> makers = {
      {"dc:44:27:1a:bb:cc", "Tesla"},   {"dc:44:27:2a:bb:cc", "Unknown"}, {"dc:44:27:0f:ff:ff", "Unknown"},
      {"00:17:87:00:00:01", "Unknown"}, {"3c:2a:f4:00:00:01", "Brother"}, {"4c:fc:aa:00:00:01", "Tesla"},
  };
  for (const auto& [mac, maker] : makers) EXPECT_EQ(vendor_for_mac(mac), maker) << mac;

  struct Case {
    std::string host, vendor;
    bool gateway, self;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"Johns-iPhone.local", "Samsung", false, false, "phone"},
      {"Living-Room-Apple-TV.local", "Apple", false, false, "tv"},
      {"nest-mini-kitchen.local", "Nest", false, false, "speaker"},
      {"hallway.local", "Nest", false, false, "thermostat"},
      {"my-switch.local", "Nintendo", false, false, "console"},
      {"my-switch.local", "Dell", false, false, "console"},
      {"my-switch.local", "Netgear", false, false, "hub"},
      {"", "TP-Link", false, false, "hub"},
      {"", "Linksys", false, false, "hub"},
      {"natvik.local", "Unknown", false, false, "tv"},
      {"", "Apple", false, false, "unknown"},
      {"", "Google", false, false, "unknown"},
      {"", "Raspberry Pi", false, false, "computer"},
      {"Johns-iPhone.local", "Apple", true, false, "router"},
      {"Living-Room-Apple-TV.local", "Netgear", false, true, "computer"},
      {"", "Unknown", true, true, "router"},
      {"Office-Printer.local", "Unknown", false, false, "printer"},
      {"", "HP", false, false, "printer"},
      {"", "Philips Hue", false, false, "light"},
      {"", "Espressif", false, false, "iot"},
      {"Front-Doorbell.local", "Unknown", false, false, "camera"},
      {"Janes-MacBook-Pro.local", "Apple", false, false, "computer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(device_kind(c.host, c.vendor, c.gateway, c.self), c.kind) << c.host << " / " << c.vendor;
}

constexpr std::uint32_t net = 0xc0a80100u;  // 192.168.1.0

TEST(LanScanLines, ArpLines) {
  const std::uint32_t own = net | 5, mask24 = 0xffffff00u;
  using P = std::optional<std::pair<std::uint32_t, std::string>>;
  const std::vector<std::pair<std::string, P>> cases = {
      {"192.168.1.20     0x1         0x2         00:1b:63:aa:bb:cc     *        eth0", P{{net | 20, "00:1b:63:aa:bb:cc"}}},
      {"192.168.1.9 0x1 0x6 00:1B:63:0A:0B:0C * eth0", P{{net | 9, "00:1b:63:0a:0b:0c"}}},
      {"  192.168.1.7\t0x1\t0xa\taa-bb-cc-dd-ee-ff\t*\ten0", P{{net | 7, "aa:bb:cc:dd:ee:ff"}}},
      {"192.168.1.30     0x1         0x0         00:00:00:00:00:00     *        eth0", std::nullopt},
      {"192.168.1.31     0x1         0x4         00:1b:63:aa:bb:cc     *        eth0", std::nullopt},
      {"192.168.1.32     0x1         0x        00:1b:63:aa:bb:cc     *        eth0", std::nullopt},
      {"192.168.1.33     0x1         2         00:1b:63:aa:bb:cc     *        eth0", std::nullopt},
      {"192.168.1.34     0x1         0x2z         00:1b:63:aa:bb:cc     *        eth0", std::nullopt},
      {"224.0.0.251 0x1 0x2 01:00:5e:00:00:fb * eth0", std::nullopt},
      {"169.254.1.2 0x1 0x2 00:1b:63:aa:bb:cc * eth0", std::nullopt},
      {"255.255.255.255 0x1 0x2 ff:ff:ff:ff:ff:ff * eth0", std::nullopt},
      {"192.168.1.255 0x1 0x2 ff:ff:ff:ff:ff:ff * eth0", std::nullopt},
      {"192.168.2.20 0x1 0x2 00:1b:63:aa:bb:cc * eth0", std::nullopt},
      {"192.168.1.020 0x1 0x2 00:1b:63:aa:bb:cc * eth0", std::nullopt},
      {"192.168.1.20 0x1 0x2", std::nullopt},
      {"192.168.1.40 0x20 0x2 80:00:00:48:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:1b:2c * ib0", std::nullopt},
      {"IP address       HW type     Flags       HW address            Mask     Device", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_arp_line(line, own, mask24), want) << line;
  // The network by the mask, not by the sweep: a /16 keeps 192.168.2.20.
  EXPECT_TRUE(parse_arp_line("192.168.2.20 0x1 0x2 00:1b:63:aa:bb:cc * eth0", own, 0xffff0000u));
}

// ------------------------------------------------------------ recorded scans

// A fixture folder: facts.json, the address table arp, a dig that prints
// names/<address>, and a ping that records its arguments.
struct FakeLan {
  fs::path dir = make_test_folder("lan-");

  explicit FakeLan(const std::string& facts, const std::string& arp = "") {
    write_file(dir / "facts.json", facts);
    write_file(dir / "arp", "IP address       HW type     Flags       HW address            Mask     Device\n" + arp);
    fs::create_directories(dir / "names");
    tool("ping", "echo \"$*\" >> '" + (dir / "pings").string() + "'");
    tool("dig", "[ \"$1 $2 $3 $4 $6 $7 $8\" = '+short +time=1 +tries=1 -x @224.0.0.251 -p 5353' ] && cat '" +
                    (dir / "names").string() + "'/\"$5\" 2>/dev/null");
  }
  void tool(const std::string& name, const std::string& body) {
    write_file(dir / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  void name(const std::string& ip, const std::string& answer) { write_file(dir / "names" / ip, answer); }
  // The folder's tools under the test keeper, with deadlines no
  // stand-in meets its end at on a busy machine.
  LanTools tools() const {
    auto t = folder_lan_tools(dir);
    t.keeper = TOVRIN_TOOL_KEEPER;
    t.ping_deadline_ms = t.tool_deadline_ms = 60000;
    return t;
  }
  std::vector<std::string> pings() const {
    std::vector<std::string> out;
    std::istringstream in(fs::exists(dir / "pings") ? read_file(dir / "pings") : "");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string facts(const std::string& address, const std::string& mask = "255.255.255.0",
                  const std::string& gateway = "", const std::string& hardware = "02:00:00:00:00:05") {
  return Json{{"address", address}, {"interface", "eth0"}, {"mask", mask}, {"gateway", gateway}, {"hardware", hardware}}
      .dump();
}

// "ip mac hostname vendor kind flags": compact rows to compare.
std::vector<std::string> brief(const std::vector<LanDevice>& rows) {
  std::vector<std::string> out;
  for (const auto& d : rows)
    out.push_back(d.ip + " " + d.mac + " " + d.hostname + " " + d.vendor + " " + d.kind + (d.gateway ? " gateway" : "") +
                  (d.self ? " self" : "") + (d.online ? "" : " offline"));
  return out;
}

// The budgets never pass on a clock that stands still, so every batch runs
// however slowly the fake tools start.
struct StillClock {
  platform::ManualClock clock{0};
  StillClock() { platform::set_clock(&clock); }
  ~StillClock() { platform::set_clock(nullptr); }
};

std::vector<netlog::NetEvent> log_after(std::size_t before) {
  auto all = netlog::snapshot();
  return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

TEST(LanScan, NoAddressFailsWithoutLogging) {
  for (const std::string f : {"{}", R"({"address": "", "interface": "eth0"})", R"({"address": "10.0.0"})", "not json"}) {
    FakeLan lan(f);
    auto before = netlog::snapshot().size();
    auto rows = lan_scan(lan.tools());
    ASSERT_FALSE(rows) << f;
    EXPECT_EQ(rows.error(), no_network_text);
    EXPECT_TRUE(log_after(before).empty());
    EXPECT_TRUE(lan.pings().empty());
  }
}

TEST(LanScan, RecordedTables) {
  const std::string table =
      "192.168.1.100 0x1 0x2 00:0a:95:00:00:64 * eth0\n"
      "192.168.1.1 0x1 0x2 18:b4:30:00:00:01 * eth0\n"
      "192.168.1.10 0x1 0x2 00:17:88:00:00:0a * eth0\n"
      "192.168.1.9 0x1 0x2 00:1b:63:0a:0b:0c * eth0\n"
      "192.168.1.10 0x1 0x2 00:11:32:00:00:0a * eth0\n"
      "192.168.1.30 0x1 0x0 00:00:00:00:00:00 * eth0\n"
      "224.0.0.251 0x1 0x2 01:00:5e:00:00:fb * eth0\n"
      "169.254.1.2 0x1 0x2 00:0a:95:00:00:02 * eth0\n"
      "192.168.1.40 0x1 0x2 ff:ff:ff:ff:ff:ff * eth0\n"
      "10.9.9.9 0x1 0x2 00:0a:95:00:00:09 * eth0\n"
      "192.168.7.7 0x1 0x2 00:0a:95:00:00:07 * eth0\n";
  StillClock still;
  // No mask known: 255.255.255.0, so the lines outside it give no rows.
  FakeLan lan(facts("192.168.1.5", "", "192.168.1.1"), table);
  lan.name("192.168.1.9", ";; comment\n\nLiving-Room.local.\nother.local.\n");
  lan.name("192.168.1.1", "Johns-iPhone.local.\n");
  lan.name("192.168.1.5", "...\n");
  auto before = netlog::snapshot().size();
  auto rows = lan_scan(lan.tools());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(brief(*rows), (std::vector<std::string>{
                              "192.168.1.1 18:b4:30:00:00:01 Johns-iPhone.local Nest router gateway",
                              "192.168.1.5 02:00:00:00:00:05  Unknown computer self",
                              "192.168.1.9 00:1b:63:0a:0b:0c Living-Room.local Apple unknown",
                              "192.168.1.10 00:17:88:00:00:0a  Philips Hue light",
                              "192.168.1.100 00:0a:95:00:00:64  Apple unknown",
                          }));
  auto log = log_after(before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].url, "lan://192.168.1.0/24");
  EXPECT_EQ(log[0].purpose, "Scan of your home network, run when you ask");
  EXPECT_EQ(log[0].bytes, 0u);
  auto pings = lan.pings();
  ASSERT_EQ(pings.size(), 253u);
  EXPECT_EQ(pings.front(), "-n -q -c 1 -W 0.3 192.168.1.1");
  EXPECT_EQ(std::count(pings.begin(), pings.end(), "-n -q -c 1 -W 0.3 192.168.1.5"), 0);
  EXPECT_EQ(std::count(pings.begin(), pings.end(), "-n -q -c 1 -W 0.3 192.168.1.255"), 0);

  auto json = to_json((*rows)[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ip", "mac", "hostname", "vendor", "kind", "online", "self", "gateway"}));
}

TEST(LanScanLines, SweepTargets) {
  struct Case {
    std::string own, mask;
    std::size_t count;
    std::string first, last;
  };
  const std::vector<Case> cases = {
      {"10.0.5.23", "255.255.255.0", 253, "10.0.5.1", "10.0.5.254"},
      {"10.0.5.23", "255.255.255.128", 125, "10.0.5.1", "10.0.5.126"},
      {"10.0.5.200", "255.255.255.128", 125, "10.0.5.129", "10.0.5.254"},
      {"10.0.5.23", "255.255.0.0", 253, "10.0.5.1", "10.0.5.254"},
      {"10.0.5.1", "255.0.0.0", 253, "10.0.5.2", "10.0.5.254"},
      {"10.0.5.23", "255.255.255.254", 0, "", ""},
      {"10.0.5.23", "255.255.255.255", 0, "", ""},
  };
  for (const auto& c : cases) {
    auto own = *parse_ipv4(c.own);
    auto t = sweep_targets(own, *parse_ipv4(c.mask));
    ASSERT_EQ(t.size(), c.count) << c.own << "/" << c.mask;
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    EXPECT_EQ(std::count(t.begin(), t.end(), own), 0);
    if (!t.empty()) {
      EXPECT_EQ(ipv4_text(t.front()) + " " + ipv4_text(t.back()), c.first + " " + c.last);
    }
  }
}

struct MaskCase {
  std::string mask;
  std::size_t pings;
  std::vector<std::string> rows;
};

const std::string self_row = "10.0.5.23 02:00:00:00:00:05  Unknown computer self";

// Each mask is a test of its own: a full sweep spawns 253 programs, which
// takes a while on a busy machine.
class LanScanMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LanScanMasks, SweepRowsAndLog) {
  const auto& c = GetParam();
  StillClock still;
  FakeLan lan(facts("10.0.5.23", c.mask), "10.0.77.3 0x1 0x2 00:0a:95:00:00:03 * eth0\n");
  auto before = netlog::snapshot().size();
  auto rows = lan_scan(lan.tools());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(brief(*rows), c.rows);
  EXPECT_EQ(lan.pings().size(), c.pings);
  auto log = log_after(before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].url, "lan://10.0.5.0/24");
}

// A /16 sweeps only its own /24 but keeps rows from the whole network.
INSTANTIATE_TEST_SUITE_P(Masks, LanScanMasks,
                         ::testing::Values(MaskCase{"255.255.0.0", 253, {self_row, "10.0.77.3 00:0a:95:00:00:03  Apple unknown"}},
                                           MaskCase{"255.255.255.128", 125, {self_row}},
                                           MaskCase{"255.255.255.254", 0, {self_row}}),
                         [](const auto& info) { return "Slash" + std::to_string(std::popcount(*parse_ipv4(info.param.mask))); });

TEST(LanScan, NoGatewayNorHardwareAddress) {
  // This computer alone, first, with no hardware address; nothing swept on a /32.
  FakeLan lan(facts("10.0.5.23", "255.255.255.255", "", "not-a-mac"));
  auto rows = lan_scan(lan.tools());
  ASSERT_TRUE(rows);
  EXPECT_EQ(brief(*rows), (std::vector<std::string>{"10.0.5.23   Unknown computer self"}));
}

// An address table past its 1 MiB, or one that is not an ordinary file (a
// named pipe would never end), lists nobody; a table just under it is read.
TEST(LanScan, AddressTableCapAndKind) {
  const std::string row = "10.0.5.20 0x1 0x2 00:0a:95:00:00:14 * eth0\n";
  const std::string header = "IP address       HW type     Flags       HW address            Mask     Device\n";
  const std::string filler(std::size_t(1 << 20) - header.size() - row.size(), '\n');
  struct Case {
    std::string label, table;
    bool fifo;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"at the cap", filler + row, false, 2}, {"past the cap", filler + "\n" + row, false, 1}, {"a named pipe", "", true, 1}};
  for (const auto& c : cases) {
    FakeLan lan(facts("10.0.5.23", "255.255.255.240"), c.table);
    if (c.fifo) {
      fs::remove(lan.dir / "arp");
      ASSERT_EQ(::mkfifo((lan.dir / "arp").c_str(), 0600), 0);
    }
    auto rows = lan_scan(lan.tools());
    ASSERT_TRUE(rows) << c.label;
    EXPECT_EQ(rows->size(), c.rows) << c.label;
  }
}

// Moves on by `step` at every reading, so the budgets pass after a few probes.
class SteppingClock : public platform::Clock {
 public:
  explicit SteppingClock(std::int64_t step) : step_(step) {}
  std::int64_t now_ms() override { return now_ += step_; }
  void sleep_ms(std::int64_t) override {}

 private:
  std::atomic<std::int64_t> now_{0};
  std::int64_t step_;
};

TEST(LanScan, BudgetsStopNewProbes) {
  // Every reading moves 1 s on and each probe is taken after one: five pings
  // start within the sweep's 5 s, two name lookups within the names' 2.5 s.
  // Each slot takes the next target the moment its last one ends, so the
  // ones taken are the first in order, whichever slot took them.
  std::string table;
  for (int i = 1; i <= 60; ++i)
    table += "192.168.1." + std::to_string(100 + i) + " 0x1 0x2 00:0a:95:00:00:" + std::to_string(10 + i) + " * eth0\n";
  FakeLan lan(facts("192.168.1.5"), table);
  for (int i = 1; i <= 60; ++i) lan.name("192.168.1." + std::to_string(100 + i), "d" + std::to_string(i) + ".local");
  SteppingClock clock(1000);
  platform::set_clock(&clock);
  auto rows = lan_scan(lan.tools());
  platform::set_clock(nullptr);
  ASSERT_TRUE(rows);
  std::vector<std::string> first_five;  // this computer, .5, is not pinged
  for (int i : {1, 2, 3, 4, 6}) first_five.push_back("-n -q -c 1 -W 0.3 192.168.1." + std::to_string(i));
  EXPECT_EQ(lan.pings(), first_five);
  ASSERT_EQ(rows->size(), 61u);
  std::vector<std::string> named;
  for (const auto& d : *rows)
    if (!d.hostname.empty()) named.push_back(d.hostname);
  EXPECT_EQ(named, (std::vector<std::string>{"d1.local", "d2.local"}));  // the list's first two
}

// A child that never ends holds nothing up: each is ended at its deadline and
// counts as a tool that printed nothing.
TEST(LanScan, HungToolsEndAtTheirDeadlines) {
  struct Case {
    std::string tool, body;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> all = {
      "192.168.1.1 18:b4:30:00:00:01 router.local Nest router gateway",
      "192.168.1.5 02:00:00:00:00:05  Unknown computer self",
      "192.168.1.9 00:1b:63:0a:0b:0c Living-Room.local Apple unknown",
      "192.168.1.12 00:17:88:00:00:0c Office-Printer.local Philips Hue printer",
  };
  auto without_name = all;
  without_name[2] = "192.168.1.9 00:1b:63:0a:0b:0c  Apple unknown";
  const std::vector<Case> cases = {
      {"ping", "exec sleep 120", all},
      // One name lookup hangs; the others keep theirs.
      {"dig", "[ \"$5\" = 192.168.1.9 ] && exec sleep 120; cat names/\"$5\"", without_name},
  };
  for (const auto& c : cases) {
    StillClock still;
    // A /28: 13 neighbours to ping.
    FakeLan lan(facts("192.168.1.5", "255.255.255.240", "192.168.1.1"),
                "192.168.1.1 0x1 0x2 18:b4:30:00:00:01 * eth0\n"
                "192.168.1.9 0x1 0x2 00:1b:63:0a:0b:0c * eth0\n"
                "192.168.1.12 0x1 0x2 00:17:88:00:00:0c * eth0\n");
    lan.name("192.168.1.1", "router.local.\n");
    lan.name("192.168.1.9", "Living-Room.local.\n");
    lan.name("192.168.1.12", "Office-Printer.local.\n");
    lan.tool(c.tool, "cd '" + lan.dir.string() + "'\n" + c.body);
    auto tools = lan.tools();
    tools.ping_deadline_ms = tools.tool_deadline_ms = 3000;
    auto start = std::chrono::steady_clock::now();
    auto rows = lan_scan(tools);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(rows) << c.tool;
    EXPECT_EQ(brief(*rows), c.rows) << c.tool;
    EXPECT_LT(took, std::chrono::seconds(60)) << c.tool;
  }
}

// Nothing a tool starts outlives the scan, not even a process that left the
// tool's group and session: each ping and name lookup starts one with setsid
// and waits until it has written its id; the pings then end by themselves,
// the lookups hang until their deadline.
TEST(LanScan, NothingAToolStartsOutlivesTheScan) {
  StillClock still;
  FakeLan lan(facts("192.168.1.5", "255.255.255.240"), "192.168.1.9 0x1 0x2 00:1b:63:0a:0b:0c * eth0\n");
  const std::string leave =
      "cd '" + lan.dir.string() + "'\nmkfifo fifo.$$\n"
      "setsid sh -c 'echo $$ > \"$1\"; exec sleep 120' sh fifo.$$ </dev/null >/dev/null 2>&1 &\n"
      "read id < fifo.$$ && echo $id >> left\n";
  lan.tool("ping", leave);
  lan.tool("dig", leave + "exec sleep 120");
  auto tools = lan.tools();
  tools.tool_deadline_ms = 2000;
  auto rows = lan_scan(tools);
  ASSERT_TRUE(rows);
  std::istringstream in(fs::exists(lan.dir / "left") ? read_file(lan.dir / "left") : "");
  std::vector<pid_t> left;
  for (pid_t id; in >> id;) left.push_back(id);
  EXPECT_EQ(left.size(), 13u + 2u);  // 13 pings, a lookup for .9 and one for this computer
  for (pid_t id : left) {
    errno = 0;
    EXPECT_TRUE(::kill(id, 0) != 0 && errno == ESRCH) << id << " still runs";
    ::kill(id, SIGKILL);
  }
}

TEST(LanScan, NamesFromTheNetworkAreCleaned) {
  // A /32: this computer alone, named by the lookup with escapes and a
  // direction override in its answer.
  FakeLan lan(facts("10.0.5.23", "255.255.255.255"));
  lan.name("10.0.5.23", "Evil\x1b[31mRed\u202etxt.gpj\x07.local.\n");
  auto rows = lan_scan(lan.tools());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].hostname, "Evil[31mRedtxt.gpj.local");
  EXPECT_EQ(to_json((*rows)[0])["hostname"], "Evil[31mRedtxt.gpj.local");
}

// ------------------------------------------------------------ the name query's packets

std::string u16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 255)}; }

const std::string question = "250.2.0.192.in-addr.arpa";

// A response with this id and flags: the question, then the records
// (owner, type, class, data) as given.
struct Record {
  std::string owner;
  unsigned type, klass;
  std::string data;
};
std::string response(unsigned id, unsigned flags, const std::vector<Record>& records) {
  std::string p = u16(id) + u16(flags) + u16(1) + u16(static_cast<unsigned>(records.size())) + u16(0) + u16(0);
  p += dns_name(question) + u16(12) + u16(1);
  for (const auto& r : records)
    p += r.owner + u16(r.type) + u16(r.klass) + std::string("\0\0\0\x0a", 4) +
         u16(static_cast<unsigned>(r.data.size())) + r.data;
  return p;
}

const std::string to_question = u16(0xc00c);  // a pointer to the question's name

TEST(LanNames, QueryBytes) {
  EXPECT_EQ(reverse_name(*parse_ipv4("192.0.2.250")), question);
  // The header (id, a standard query, one question), the name, type PTR, class IN.
  const std::string header("\x12\x34\0\0\0\x01\0\0\0\0\0\0", 12);
  EXPECT_EQ(ptr_query(0x1234, question),
            header + "\x03" "250" "\x01" "2" "\x01" "0" "\x03" "192" "\x07" "in-addr" "\x04" "arpa" +
                std::string("\0\0\x0c\0\x01", 5));
}

TEST(LanNames, ReadPtrAnswer) {
  const unsigned id = 0xbeef, ok = 0x8400;
  const std::string iphone = dns_name("Janes-iPhone.local");
  const Record ptr{to_question, 12, 1, iphone};
  // The first record's data starts after the question and 12 bytes of record.
  const std::size_t data_at = response(id, ok, {}).size() + 12;
  const std::string a_record = std::string("\xc0\x00\x02\xfa", 4);
  struct Case {
    std::string label, packet, name;
  };
  const std::vector<Case> cases = {
      {"plain", response(id, ok, {ptr}), "Janes-iPhone.local"},
      {"owner spelt out in capitals", response(id, ok, {{dns_name("250.2.0.192.IN-ADDR.ARPA"), 12, 1, iphone}}),
       "Janes-iPhone.local"},
      {"cache-flush class", response(id, ok, {{to_question, 12, 0x8001, iphone}}), "Janes-iPhone.local"},
      {"after another record", response(id, ok, {{to_question, 1, 1, a_record}, ptr}), "Janes-iPhone.local"},
      // Ends in a pointer to the "local" of the record before it.
      {"target compressed",
       response(id, ok,
                {{to_question, 16, 1, dns_name("x.local")},
                 {to_question, 12, 1, "\x07kitchen" + u16(0xc000 | (data_at + 2))}}),
       "kitchen.local"},
      {"controls and overrides", response(id, ok, {{to_question, 12, 1, dns_name("Evil\x1b[31mRed\u202etxt")}}),
       "Evil[31mRedtxt"},
      {"another id", response(id + 1, ok, {ptr}), ""},
      {"a query", response(id, 0x0000, {ptr}), ""},
      {"an error", response(id, 0x8403, {ptr}), ""},
      {"another opcode", response(id, 0x8400 | 2 << 11, {ptr}), ""},
      {"another name", response(id, ok, {{dns_name("251.2.0.192.in-addr.arpa"), 12, 1, iphone}}), ""},
      {"another type", response(id, ok, {{to_question, 1, 1, a_record}}), ""},
      {"another class", response(id, ok, {{to_question, 12, 3, iphone}}), ""},
      {"no answers", response(id, ok, {}), ""},
      {"root target", response(id, ok, {{to_question, 12, 1, dns_name("")}}), ""},
      {"target loops on itself", response(id, ok, {{to_question, 12, 1, "\x01x" + u16(0xc000 | data_at)}}), ""},
      {"target a pointer to itself", response(id, ok, {{to_question, 12, 1, u16(0xc000 | data_at)}}), ""},
      {"target points forward", response(id, ok, {{to_question, 12, 1, u16(0xc000 | (data_at + 2)) + dns_name("a")}}),
       ""},
      {"target past its data", response(id, ok, {{to_question, 12, 1, iphone.substr(0, 6)}}) + iphone.substr(6), ""},
      {"label kind 0x40", response(id, ok, {{to_question, 12, 1, "\x41x" + std::string(1, '\0')}}), ""},
      {"name past 255 bytes",
       response(id, ok,
                {{to_question, 12, 1,
                  [] {
                    std::string n;
                    for (int i = 0; i < 5; ++i) n += '\x3f' + std::string(63, 'a');
                    return n + '\0';
                  }()}}),
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ptr_answer(c.packet, id, question), c.name) << c.label;

  // The pointers land where the cases mean them to.
  ASSERT_EQ(cases[4].packet.substr(data_at + 2, 6), "\x05local");
  ASSERT_EQ(cases[15].packet.substr(data_at, 2), "\x01x");
  ASSERT_EQ(cases[17].packet.substr(data_at + 2, 3), dns_name("a"));
  // Every packet cut short gives nothing.
  const std::string whole = cases[4].packet;
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_EQ(read_ptr_answer(whole.substr(0, n), id, question), "") << n;
}

// ------------------------------------------------------------ a real network of its own

// The scan with the real tools and facts, in a network of its own that the
// helper program makes: three neighbours in the address table, one outside,
// and a live one at .250 (near the top of the sweep) that answers ping and
// its name query by unicast from its own address. The sweep's probes are
// echoes where ICMP datagram sockets are allowed, UDP datagrams where not,
// and find the same rows.
TEST(LanScan, RealToolsInANetworkNamespace) {
  for (const char* mode : {"rows", "rows-udp"}) {
    platform::SpawnOptions o;
    o.in = platform::Stream::null;
    o.out = platform::Stream::pipe;
    o.err = platform::Stream::pipe;
    auto child = platform::spawn_process(TOVRIN_LAN_NAMESPACE_SCAN, {mode}, o);
    ASSERT_TRUE(child) << child.error();
    auto done = platform::drain_until_exit(*child, {.max_out = 1 << 20, .timeout_ms = 120000});
    ASSERT_TRUE(WIFEXITED(done.wait_status));
    if (WEXITSTATUS(done.wait_status) == 77) GTEST_SKIP() << "this machine does not allow a network namespace of our own";
    ASSERT_EQ(WEXITSTATUS(done.wait_status), 0) << mode << ": the namespace set-up or scan failed at step "
                                                << WEXITSTATUS(done.wait_status) << ": " << done.err;
    EXPECT_EQ(done.out,
              "192.0.2.1 00:03:93:00:00:01  Apple router gateway\n"
              "192.0.2.10 02:00:00:00:00:0a  Unknown computer self\n"
              "192.0.2.20 b8:27:eb:00:00:14  Raspberry Pi computer\n"
              "192.0.2.30 00:17:88:00:00:1e  Philips Hue light\n"
              "192.0.2.250 00:1b:63:00:00:fa Janes-iPhone.local Apple phone\n"
              "log lan://192.0.2.0/24\n")
        << mode;
  }
}

TEST(LanFactsTest, DefaultRouteAndChoice) {
  const std::string route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth1\t00000000\t01020A0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth1\t00020A0A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "eth9\t00000000\t01090909\t0002\t0\t0\t1\t00000000\t0\t0\t0\n";
  auto r = platform::parse_default_route(route);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->interface, "eth1");
  EXPECT_EQ(r->gateway, "10.10.2.1");
  EXPECT_FALSE(platform::parse_default_route("Iface\tDestination\n"));

  using I = platform::InterfaceAddress;
  std::vector<I> list = {{"lo", true, true, "127.0.0.1", "255.0.0.0", ""},
                         {"wlan0", true, false, "192.168.1.7", "255.255.255.0", "aa:bb:cc:00:00:01"},
                         {"eth1", true, false, "10.10.2.5", "255.255.255.0", "aa:bb:cc:00:00:02"}};
  auto f = platform::choose_lan_facts(list, r);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->address, "10.10.2.5");
  EXPECT_EQ(f->interface, "eth1");
  EXPECT_EQ(f->gateway, "10.10.2.1");
  EXPECT_EQ(f->hardware, "aa:bb:cc:00:00:02");
  // Without a route: the private address first, and no gateway.
  f = platform::choose_lan_facts(list, std::nullopt);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->address, "192.168.1.7");
  EXPECT_EQ(f->gateway, "");
}

}  // namespace
}  // namespace tovrin
