// A network of its own for scan tests: the calling process moves into a new
// user and network namespace (no privileges needed where the kernel allows
// unprivileged namespaces) and builds a veth pair on 192.0.2.0/24 with a
// default route through 192.0.2.1. Nothing it sends can leave it.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tovrin::testing {

inline bool write_proc(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

inline bool run_ip(const std::vector<std::string>& args) {
  auto ip = platform::find_program("ip", "/usr/sbin:/usr/bin:/sbin:/bin");
  if (!ip) return false;
  platform::SpawnOptions o;
  o.in = platform::Stream::null;
  o.out = platform::Stream::null;
  o.err = platform::Stream::null;
  auto child = platform::spawn_process(*ip, args, o);
  return child && platform::reap(child->pid) == 0;
}

// In a forked child only. 77: the namespaces are refused here; another
// non-zero number: which set-up step failed. This computer is 192.0.2.10 on
// veth0 (hardware 02:00:00:00:00:0a).
inline int enter_lan_namespace() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 77;
  // Root inside, so the tools keep their capabilities in the namespace.
  write_proc("/proc/self/setgroups", "deny");
  if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return 10;
  if (!write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return 11;
  const std::vector<std::vector<std::string>> steps = {
      {"link", "set", "lo", "up"},
      {"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"},
      {"link", "set", "veth0", "address", "02:00:00:00:00:0a"},
      {"addr", "add", "192.0.2.10/24", "dev", "veth0"},
      {"link", "set", "veth0", "up"},
      {"link", "set", "veth1", "up"},
      {"route", "add", "default", "via", "192.0.2.1", "dev", "veth0"},
  };
  int step = 12;
  for (const auto& s : steps) {
    if (!run_ip(s)) return step;
    ++step;
  }
  return 0;
}

// A permanent neighbour entry on veth0.
inline bool add_neighbour(const std::string& ip, const std::string& mac) {
  return run_ip({"neigh", "replace", ip, "lladdr", mac, "dev", "veth0", "nud", "permanent"});
}

}  // namespace tovrin::testing
