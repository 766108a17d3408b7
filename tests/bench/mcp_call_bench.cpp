// Round trip of one "tools/call" to the SDK echo server (tests/mcp-peers),
// over a program's standard streams and over streamable HTTP on loopback:
// the median and 90th percentile of 1,000 calls, after 50 to warm up, with a
// 100-character text and with one ten times as long.
// Targets: a median under 1 ms (program) and 2 ms (HTTP).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mcp/mcp.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace tovrin;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";

struct Figures {
  double median_ms = 0, p90_ms = 0;
};

Figures measure(mcp::McpConnection& c, std::size_t text_size) {
  mcp::Value params = {{"name", "echo"}, {"arguments", {{"text", std::string(text_size, 'x')}}}};
  std::vector<double> ms;
  for (int i = 0; i < 1050; ++i) {
    auto start = Clock::now();
    auto r = mcp::mcp_request(c, "tools/call", params);
    double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r) {
      std::fprintf(stderr, "call failed: %s\n", r.error().text.c_str());
      std::exit(1);
    }
    if (i >= 50) ms.push_back(took);
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

void report(const char* transport, mcp::McpConnection& c, double target_ms) {
  Figures small = measure(c, 100);
  Figures large = measure(c, 1000);
  std::printf("mcp tools/call over %-16s median %.3f ms (p90 %.3f), 10x text: median %.3f ms (p90 %.3f); target < %.0f ms%s\n",
              transport, small.median_ms, small.p90_ms, large.median_ms, large.p90_ms, target_ms,
              small.median_ms < target_ms ? "" : "  (MISSED)");
}

mcp::McpServerEntry program(const std::string& node) {
  mcp::McpServerEntry e;
  e.name = "echo";
  e.transport.kind = mcp::EntryKind::stdio;
  e.transport.command = node;
  e.transport.args = {(peers / "echo-server.mjs").string(), "stdio"};
  return e;
}

}  // namespace

int main() {
  if (!fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk")) {
    std::printf("mcp-call-bench: tests/mcp-peers is not installed (scripts/setup.sh)\n");
    return 0;
  }
  auto node = platform::find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!node) {
    std::printf("mcp-call-bench: no node on PATH\n");
    return 0;
  }

  {
    auto c = mcp::connect_mcp_server(program(node->string()));
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().c_str());
      return 1;
    }
    report("a program", **c, 1.0);
  }

  platform::SpawnOptions o;
  o.out = platform::Stream::pipe;
  o.err = platform::Stream::null;
  auto child = platform::spawn_process(*node, {(peers / "echo-server.mjs").string(), "http", "--json"}, o);
  if (!child) return 1;
  std::string line;
  char ch;
  while (::read(child->stdout_fd, &ch, 1) == 1 && ch != '\n') line += ch;
  // The peer's request lines are not read further; keep its pipe from filling.
  int out = child->stdout_fd;
  std::thread([out] {
    char buf[4096];
    while (::read(out, buf, sizeof buf) > 0) {
    }
  }).detach();
  if (!line.starts_with("PORT ")) return 1;
  mcp::McpServerEntry e;
  e.name = "echo";
  e.transport.kind = mcp::EntryKind::http;
  e.transport.url = "http://127.0.0.1:" + line.substr(5) + "/mcp";
  {
    auto c = mcp::connect_mcp_server(e);
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().c_str());
      platform::kill_and_reap(child->pid);
      return 1;
    }
    report("streamable HTTP", **c, 2.0);
  }
  platform::kill_and_reap(child->pid);
  return 0;
}
