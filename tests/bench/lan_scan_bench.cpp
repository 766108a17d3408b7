// The home network scan of a /24 beside `nmap -sn -n` over the same network:
// each run in a fresh network namespace the helper makes, with one live
// neighbour near the top of the range (192.0.2.250) and nothing else
// answering. Prints every run, each tool's median and their ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

// One run of the helper in `mode`: its seconds and whether it found the
// neighbour; a negative time when the namespaces are refused here.
struct Run {
  double seconds = -1;
  bool found = false;
};

Run run_helper(const char* mode) {
  tovrin::platform::SpawnOptions o;
  o.in = tovrin::platform::Stream::null;
  o.out = tovrin::platform::Stream::pipe;
  o.err = tovrin::platform::Stream::pipe;
  auto child = tovrin::platform::spawn_process(TOVRIN_LAN_NAMESPACE_SCAN, {mode}, o);
  if (!child) {
    std::fprintf(stderr, "could not start the helper: %s\n", child.error().c_str());
    std::exit(1);
  }
  auto done = tovrin::platform::drain_until_exit(*child, {.max_out = 1 << 20, .timeout_ms = 180000});
  int code = WIFEXITED(done.wait_status) ? WEXITSTATUS(done.wait_status) : -1;
  if (code == 77) return {};
  Run run;
  int found = 0;
  if (code != 0 || std::sscanf(done.out.c_str(), "%lf %d", &run.seconds, &found) != 2) {
    std::fprintf(stderr, "%s failed (%d): %s%s\n", mode, code, done.out.c_str(), done.err.c_str());
    std::exit(1);
  }
  run.found = found == 1;
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int runs = 3;
  const bool have_nmap = ::access("/usr/bin/nmap", X_OK) == 0;
  std::vector<double> scan, nmap;
  for (int i = 1; i <= runs; ++i) {
    for (bool ours : {true, false}) {
      if (!ours && !have_nmap) continue;
      Run r = run_helper(ours ? "bench" : "nmap");
      if (r.seconds < 0) {
        std::printf("skipped: this machine does not allow a network namespace of our own\n");
        return 0;
      }
      std::printf("run %d: %-11s %.2f s, 192.0.2.250 %s\n", i, ours ? "lan_scan" : "nmap -sn -n", r.seconds,
                  r.found ? "found" : "missed");
      (ours ? scan : nmap).push_back(r.seconds);
    }
  }
  std::printf("lan_scan of a /24: median %.2f s\n", median(scan));
  if (nmap.empty()) {
    std::printf("nmap -sn -n: not installed (scripts/setup.sh installs it)\n");
    return 0;
  }
  std::printf("nmap -sn -n of the same /24: median %.2f s\n", median(nmap));
  std::printf("ratio lan_scan / nmap: %.2f\n", median(scan) / median(nmap));
  return 0;
}
