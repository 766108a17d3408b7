// Runs one home network scan with the real tools inside a network of its
// own (a new user and network namespace, entered before any thread starts).
//
//   lan-namespace-scan rows    three neighbours inside the network and one
//                              outside; prints the rows and the log entries
//   lan-namespace-scan bench   nothing answering; prints the scan's time
//
// Exit 77: this machine refuses the namespaces; another non-zero status
// names the step that failed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "house/lan.h"
#include "netlog/netlog.h"
#include "support/lan_namespace.h"

using namespace tovrin;

int main(int argc, char** argv) {
  const bool bench = argc > 1 && std::strcmp(argv[1], "bench") == 0;
  if (int code = testing::enter_lan_namespace(); code != 0) return code;
  if (!bench) {
    if (!testing::add_neighbour("192.0.2.1", "00:03:93:00:00:01")) return 30;
    if (!testing::add_neighbour("192.0.2.20", "b8:27:eb:00:00:14")) return 31;
    if (!testing::add_neighbour("192.0.2.30", "00:17:88:00:00:1e")) return 32;
    if (!testing::add_neighbour("198.51.100.7", "00:11:32:00:00:07")) return 33;
  }
  auto start = std::chrono::steady_clock::now();
  auto rows = house::lan_scan(house::system_lan_tools());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().c_str());
    return 40;
  }
  if (bench) {
    std::printf("lan_scan of a /24 with nothing answering: %.2f s (%zu rows)\n", seconds, rows->size());
    return 0;
  }
  for (const auto& d : *rows)
    std::printf("%s %s %s %s %s%s%s\n", d.ip.c_str(), d.mac.c_str(), d.hostname.c_str(), d.vendor.c_str(), d.kind.c_str(),
                d.gateway ? " gateway" : "", d.self ? " self" : "");
  for (const auto& e : netlog::snapshot()) std::printf("log %s\n", e.url.c_str());
  return 0;
}
