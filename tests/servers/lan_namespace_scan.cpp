// Runs one home network scan with the real tools inside a network of its
// own (a new user and network namespace, entered before any thread starts).
// A live neighbour at 192.0.2.250 answers ping, ARP and its reverse-name
// query; the other neighbours are permanent entries of the address table.
//
//   lan-namespace-scan rows    three more neighbours inside the network and
//                              one outside; prints the rows and the log entries
//   lan-namespace-scan bench   the live neighbour alone; prints the scan's time
//   lan-namespace-scan nmap    the same network swept by `nmap -sn -n`
//
// The two timed modes print "SECONDS FOUND": FOUND is 1 when 192.0.2.250 was
// found. Exit 77: this machine refuses the namespaces; another non-zero
// status names the step that failed.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "house/lan.h"
#include "netlog/netlog.h"
#include "platform/process.h"
#include "support/lan_namespace.h"

using namespace tovrin;

namespace {

// `nmap -sn -n` over the namespace's /24; whether it reported the neighbour.
std::optional<bool> nmap_finds_neighbour() {
  platform::SpawnOptions o;
  o.in = platform::Stream::null;
  o.out = platform::Stream::pipe;
  o.err = platform::Stream::null;
  auto child = platform::spawn_process("/usr/bin/nmap", {"-sn", "-n", "192.0.2.0/24"}, o);
  if (!child) return std::nullopt;
  auto done = platform::drain_until_exit(*child, {.max_out = 1 << 20, .timeout_ms = 120000});
  if (done.end != platform::DrainEnd::exited || done.wait_status != 0) return std::nullopt;
  return done.out.find("Nmap scan report for 192.0.2.250\n") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "rows";
  if (int code = testing::enter_lan_namespace(); code != 0) return code;
  if (int code = testing::start_live_neighbour("192.0.2.250", "00:1b:63:00:00:fa",
                                               {{"250.2.0.192.in-addr.arpa", "Janes-iPhone.local"}});
      code != 0)
    return code;
  if (mode == "rows") {
    if (!testing::add_neighbour("192.0.2.1", "00:03:93:00:00:01")) return 30;
    if (!testing::add_neighbour("192.0.2.20", "b8:27:eb:00:00:14")) return 31;
    if (!testing::add_neighbour("192.0.2.30", "00:17:88:00:00:1e")) return 32;
    if (!testing::add_neighbour("198.51.100.7", "00:11:32:00:00:07")) return 33;
  }
  auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  if (mode == "nmap") {
    auto found = nmap_finds_neighbour();
    if (!found) return 41;
    std::printf("%.2f %d\n", seconds(), *found ? 1 : 0);
    return 0;
  }
  auto rows = house::lan_scan(house::system_lan_tools());
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().c_str());
    return 40;
  }
  if (mode == "bench") {
    bool found = false;
    for (const auto& d : *rows) found = found || d.ip == "192.0.2.250";
    std::printf("%.2f %d\n", seconds(), found ? 1 : 0);
    return 0;
  }
  for (const auto& d : *rows)
    std::printf("%s %s %s %s %s%s%s\n", d.ip.c_str(), d.mac.c_str(), d.hostname.c_str(), d.vendor.c_str(), d.kind.c_str(),
                d.gateway ? " gateway" : "", d.self ? " self" : "");
  for (const auto& e : netlog::snapshot()) std::printf("log %s\n", e.url.c_str());
  return 0;
}
