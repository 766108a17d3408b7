// A whole home network scan of a /24 on which nothing answers, with the real
// tools, in a network namespace the helper makes. The scan's budgets keep it
// under about 10 s.
#include <sys/wait.h>

#include <cstdio>

#include "platform/process.h"

int main() {
  for (int run = 1; run <= 3; ++run) {
    tovrin::platform::SpawnOptions o;
    o.in = tovrin::platform::Stream::null;
    o.out = tovrin::platform::Stream::pipe;
    o.err = tovrin::platform::Stream::pipe;
    auto child = tovrin::platform::spawn_process(TOVRIN_LAN_NAMESPACE_SCAN, {"bench"}, o);
    if (!child) {
      std::fprintf(stderr, "could not start the helper: %s\n", child.error().c_str());
      return 1;
    }
    auto done = tovrin::platform::drain_until_exit(*child, {.max_out = 1 << 20, .timeout_ms = 120000});
    int code = WIFEXITED(done.wait_status) ? WEXITSTATUS(done.wait_status) : -1;
    if (code == 77) {
      std::printf("skipped: this machine does not allow a network namespace of our own\n");
      return 0;
    }
    if (code != 0) {
      std::fprintf(stderr, "run %d failed (%d): %s\n", run, code, done.err.c_str());
      return 1;
    }
    std::printf("run %d: %s", run, done.out.c_str());
  }
  return 0;
}
