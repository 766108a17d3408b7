// Runs one home network scan with the real tools inside a network of its
// own (a new user and network namespace, entered before any thread starts).
// A live neighbour at 192.0.2.250 answers ping, ARP and its reverse-name
// query; the other neighbours are permanent entries of the address table.
//
//   lan-namespace-scan rows       three more neighbours inside the network and
//                                 one outside; prints the rows and the log entries
//   lan-namespace-scan rows-udp   the same where ICMP datagram sockets are
//                                 refused, so the sweep's probes are UDP
//   lan-namespace-scan bench N    N live hosts (192.0.2.250 and below it, every
//                                 fourth address); prints the scan's time
//   lan-namespace-scan nmap N     the same network swept by `nmap -sn -n`
//
// The timed modes print "SECONDS FOUND": FOUND is how many of the N live
// hosts were found. Exit 77: this machine refuses the namespaces; another
// non-zero status names the step that failed.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "house/lan.h"
#include "netlog/netlog.h"
#include "platform/process.h"
#include "support/lan_namespace.h"

using namespace tovrin;

namespace {

// `nmap -sn -n` over the namespace's /24; how many of `live` it reported.
std::optional<int> nmap_finds(const std::vector<std::string>& live) {
  platform::SpawnOptions o;
  o.in = platform::Stream::null;
  o.out = platform::Stream::pipe;
  o.err = platform::Stream::null;
  auto child = platform::spawn_process("/usr/bin/nmap", {"-sn", "-n", "192.0.2.0/24"}, o);
  if (!child) return std::nullopt;
  auto done = platform::drain_until_exit(*child, {.max_out = 1 << 20, .timeout_ms = 120000});
  if (done.end != platform::DrainEnd::exited || done.wait_status != 0) return std::nullopt;
  int found = 0;
  for (const auto& a : live) found += done.out.find("Nmap scan report for " + a + "\n") != std::string::npos;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "rows";
  const int hosts = argc > 2 ? std::atoi(argv[2]) : 1;
  if (int code = testing::enter_lan_namespace(mode != "rows-udp"); code != 0) return code;
  std::vector<std::string> live;
  std::map<std::string, std::string> names = {{"250.2.0.192.in-addr.arpa", "Janes-iPhone.local"}};
  for (int i = 0; i < std::clamp(hosts, 1, 60); ++i) {
    live.push_back("192.0.2." + std::to_string(250 - 4 * i));
    if (i > 0) names[std::to_string(250 - 4 * i) + ".2.0.192.in-addr.arpa"] = "host-" + std::to_string(i) + ".local";
  }
  if (int code = testing::start_live_neighbour(live, "00:1b:63:00:00:fa", names); code != 0) return code;
  if (mode == "rows" || mode == "rows-udp") {
    if (!testing::add_neighbour("192.0.2.1", "00:03:93:00:00:01")) return 30;
    if (!testing::add_neighbour("192.0.2.20", "b8:27:eb:00:00:14")) return 31;
    if (!testing::add_neighbour("192.0.2.30", "00:17:88:00:00:1e")) return 32;
    if (!testing::add_neighbour("198.51.100.7", "00:11:32:00:00:07")) return 33;
  }
  auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  if (mode == "nmap") {
    auto found = nmap_finds(live);
    if (!found) return 41;
    std::printf("%.2f %d\n", seconds(), *found);
    return 0;
  }
  // The system's tools under the keeper the application's executable holds.
  auto tools = house::system_lan_tools();
  tools.keeper = TOVRIN_TOOL_KEEPER;
  auto rows = house::lan_scan(tools);
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().c_str());
    return 40;
  }
  if (mode == "bench") {
    int found = 0;
    for (const auto& d : *rows) found += std::find(live.begin(), live.end(), d.ip) != live.end() && !d.hostname.empty();
    std::printf("%.2f %d\n", seconds(), found);
    return 0;
  }
  for (const auto& d : *rows)
    std::printf("%s %s %s %s %s%s%s\n", d.ip.c_str(), d.mac.c_str(), d.hostname.c_str(), d.vendor.c_str(), d.kind.c_str(),
                d.gateway ? " gateway" : "", d.self ? " self" : "");
  for (const auto& e : netlog::snapshot()) std::printf("log %s\n", e.url.c_str());
  return 0;
}
