// A network of its own for scan tests: the calling process moves into a new
// user and network namespace (no privileges needed where the kernel allows
// unprivileged namespaces) and builds a veth pair on 192.0.2.0/24 with a
// default route through 192.0.2.1; the far end may hold a live neighbour in a
// network namespace of its own. Nothing it sends can leave them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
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
// veth0 (hardware 02:00:00:00:00:0a). With `echo_sockets`, ICMP datagram
// sockets are allowed for our group (ping_group_range), as most systems
// allow them; without, the sweep's probes are UDP datagrams.
inline int enter_lan_namespace(bool echo_sockets = true) {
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
  if (echo_sockets && !write_proc("/proc/sys/net/ipv4/ping_group_range", "0 0")) return 19;
  return 0;
}

// A permanent neighbour entry on veth0.
inline bool add_neighbour(const std::string& ip, const std::string& mac) {
  return run_ip({"neigh", "replace", ip, "lladdr", mac, "dev", "veth0", "nud", "permanent"});
}

// Waits up to ten seconds for the interface to have its carrier (the kernel
// marks it running a moment after the far end comes up); false if it never does.
inline bool wait_until_running(const char* interface) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool running = false;
  for (int i = 0; i < 1000 && !running; ++i) {
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface);
    running = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return running;
}

// The wire form of a dotted name, final zero included.
inline std::string dns_name(const std::string& dotted) {
  std::string out;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out += static_cast<char>(dot - start);
    out += dotted.substr(start, dot - start);
    start = dot + 1;
  }
  return out + '\0';
}

// Answers reverse-name queries as a multicast name service responder answers
// a one-shot query (one from a port other than 5353): by unicast from its own
// address and port 5353 to the asker's address and port, the question
// repeated, the answer's owner compressed to it. A stray answer with another
// id goes first, as a busy network's would. Never returns.
[[noreturn]] inline void answer_name_queries(int fd, const std::map<std::string, std::string>& names) {
  for (;;) {
    char buffer[1500];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 12 || (buffer[2] & 0x80) || ntohs(from.sin_port) == 5353) continue;
    const std::string query(buffer, static_cast<std::size_t>(n));
    std::string name;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      std::size_t len = static_cast<unsigned char>(query[at]);
      if (len > 63 || at + 1 + len > query.size()) break;
      name += (name.empty() ? "" : ".") + query.substr(at + 1, len);
      at += 1 + len;
    }
    if (at + 5 > query.size() || query.substr(at + 1, 2) != std::string("\0\x0c", 2)) continue;
    auto it = names.find(name);
    if (it == names.end()) continue;
    const std::string target = dns_name(it->second);
    auto reply = [&](std::string id, const std::string& rdata) {
      std::string r = id + std::string("\x84\0\0\x01\0\x01\0\0\0\0", 10) + query.substr(12, at + 5 - 12);
      r += std::string("\xc0\x0c\0\x0c\0\x01\0\0\0\x0a", 10);
      r += static_cast<char>(rdata.size() >> 8);
      r += static_cast<char>(rdata.size() & 255);
      r += rdata;
      ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_size);
    };
    reply({static_cast<char>(~query[0]), query[1]}, dns_name("Decoy.local"));
    reply(query.substr(0, 2), target);
  }
}

// A live neighbour: veth1 moved into a network namespace of its own holding
// each of `addresses` as /24 (the first its own, the others as more hosts
// behind the same hardware address `mac`), answering ARP and ping as any
// host does and the multicast name service's reverse-name queries for
// `names` (question name -> answer) by answer_name_queries. It runs in a
// child process until this one ends; it answers once veth0 is running. In
// the namespace of enter_lan_namespace, before any thread starts. 0, or the
// step that failed.
inline int start_live_neighbour(const std::vector<std::string>& addresses, const std::string& mac,
                                const std::map<std::string, std::string>& names) {
  const std::string& address = addresses.at(0);
  int to_child[2], to_parent[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(to_parent, O_CLOEXEC) != 0) return 50;
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return 51;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    char step = 'n';
    if (::unshare(CLONE_NEWNET) != 0 || ::write(to_parent[1], &step, 1) != 1) ::_exit(1);
    if (::read(to_child[0], &step, 1) != 1) ::_exit(1);  // veth1 is here now
    std::vector<std::vector<std::string>> steps = {{"link", "set", "lo", "up"}, {"link", "set", "veth1", "address", mac}};
    for (const auto& a : addresses) steps.push_back({"addr", "add", a + "/24", "dev", "veth1"});
    steps.push_back({"link", "set", "veth1", "up"});
    for (const auto& s : steps)
      if (!run_ip(s)) ::_exit(1);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_port = htons(5353);
    ip_mreq group{};
    group.imr_multiaddr.s_addr = htonl(0xe00000fbu);
    ::inet_pton(AF_INET, address.c_str(), &group.imr_interface);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&port), sizeof port) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
      ::_exit(1);
    step = 'r';
    if (::write(to_parent[1], &step, 1) != 1) ::_exit(1);
    answer_name_queries(fd, names);
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  char step = 0;
  if (::read(to_parent[0], &step, 1) != 1) return 52;
  if (!run_ip({"link", "set", "veth1", "netns", std::to_string(pid)})) return 53;
  if (::write(to_child[1], &step, 1) != 1) return 54;
  if (::read(to_parent[0], &step, 1) != 1 || step != 'r') return 55;
  ::close(to_child[1]);
  ::close(to_parent[0]);
  return wait_until_running("veth0") ? 0 : 56;
}

}  // namespace tovrin::testing
