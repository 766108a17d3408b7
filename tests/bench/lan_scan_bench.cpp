// The home network scan of a /24 beside `nmap -sn -n` over the same network,
// with 1, 5 and 50 live hosts (192.0.2.250 and below it): each run in a fresh
// network namespace the helper makes, the two sides alternating, five runs
// each. Prints every run, each side's median and their ratio per count.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

// One run of the helper in `mode` with `hosts` live hosts: its seconds and
// how many of them it found (the scan: found and named); a negative time
// when the namespaces are refused here.
struct Run {
  double seconds = -1;
  int found = 0;
};

Run run_helper(const char* mode, int hosts) {
  tovrin::platform::SpawnOptions o;
  o.in = tovrin::platform::Stream::null;
  o.out = tovrin::platform::Stream::pipe;
  o.err = tovrin::platform::Stream::pipe;
  auto child = tovrin::platform::spawn_process(TOVRIN_LAN_NAMESPACE_SCAN, {mode, std::to_string(hosts)}, o);
  if (!child) {
    std::fprintf(stderr, "could not start the helper: %s\n", child.error().c_str());
    std::exit(1);
  }
  auto done = tovrin::platform::drain_until_exit(*child, {.max_out = 1 << 20, .timeout_ms = 180000});
  int code = WIFEXITED(done.wait_status) ? WEXITSTATUS(done.wait_status) : -1;
  if (code == 77) return {};
  Run run;
  if (code != 0 || std::sscanf(done.out.c_str(), "%lf %d", &run.seconds, &run.found) != 2) {
    std::fprintf(stderr, "%s failed (%d): %s%s\n", mode, code, done.out.c_str(), done.err.c_str());
    std::exit(1);
  }
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int runs = 5;
  const bool have_nmap = ::access("/usr/bin/nmap", X_OK) == 0;
  if (!have_nmap) std::printf("nmap -sn -n: not installed (scripts/setup.sh installs it)\n");
  for (int hosts : {1, 5, 50}) {
    std::vector<double> scan, nmap;
    for (int i = 1; i <= runs; ++i) {
      // The sides take turns at going first.
      for (bool ours : {i % 2 == 1, i % 2 == 0}) {
        if (!ours && !have_nmap) continue;
        Run r = run_helper(ours ? "bench" : "nmap", hosts);
        if (r.seconds < 0) {
          std::printf("skipped: this machine does not allow a network namespace of our own\n");
          return 0;
        }
        std::printf("%2d hosts, run %d: %-11s %.2f s, %d of %d found\n", hosts, i, ours ? "lan_scan" : "nmap -sn -n",
                    r.seconds, r.found, hosts);
        (ours ? scan : nmap).push_back(r.seconds);
      }
    }
    std::printf("%2d hosts: lan_scan median %.2f s", hosts, median(scan));
    if (!nmap.empty())
      std::printf(", nmap -sn -n median %.2f s, ratio lan_scan / nmap %.2f", median(nmap), median(scan) / median(nmap));
    std::printf("\n");
  }
  return 0;
}
