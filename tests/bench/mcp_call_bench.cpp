// Round trip of one "tools/call" to the SDK echo server (tests/mcp-peers),
// over a program's standard streams and over streamable HTTP on loopback:
// the median and 90th percentile of 1,000 calls, after 50 to warm up, with a
// 100-character text and with one ten times as long.
// Targets: a median under 1 ms (program) and 2 ms (HTTP). Then replies of
// 1, 8 and 32 MB from the pinned filesystem server, read by Tovrin and by a
// bare client over the SDK in turns: within 1.2x the bare client.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The folder's files of `sizes` MB (a million bytes: the 32 MB reply, sent
// twice over in one message, stays under a message's 64 MiB cap), lines of
// printable text.
std::vector<fs::path> write_text_files(const fs::path& folder, const std::vector<int>& sizes) {
  const std::string line = "the quick brown fox jumps over the lazy dog, a line of a long tool reply 0123456789\n";
  std::vector<fs::path> files;
  for (int mb : sizes) {
    std::string text;
    const std::size_t size = static_cast<std::size_t>(mb) * 1000000;
    while (text.size() < size) text += line;
    text.resize(size);
    files.push_back(folder / (std::to_string(mb) + "-mb.txt"));
    std::ofstream(files.back(), std::ios::binary) << text;
  }
  return files;
}

// One read of `file` through Tovrin in ms, or why it could not be read whole.
Result<double> read_through_tovrin(mcp::McpConnection& c, const fs::path& file) {
  mcp::Value params = {{"name", "read_text_file"}, {"arguments", {{"path", file.string()}}}};
  auto start = Clock::now();
  auto r = mcp::mcp_request(c, "tools/call", params);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!r) return fail(mcp::describe_mcp_failure(c, r.error()));
  if (r->value("/content/0/text"_json_pointer, std::string()).size() != fs::file_size(file))
    return fail("the reply's text is not the whole file");
  return ms;
}

// The bare SDK client (mcp-bare-client.mjs), asked for one file at a time.
struct BareClient {
  platform::Spawned child;
  std::string held;  // its output not yet read as lines

  // Its next line within two minutes, without the "\n".
  Result<std::string> line() {
    for (;;) {
      if (auto end = held.find('\n'); end != std::string::npos) {
        std::string line = held.substr(0, end);
        held.erase(0, end + 1);
        return line;
      }
      pollfd p{child.stdout_fd, POLLIN, 0};
      if (::poll(&p, 1, 120'000) <= 0) return fail("the bare SDK client did not answer within two minutes");
      char block[4096];
      ssize_t n = ::read(child.stdout_fd, block, sizeof block);
      if (n <= 0) return fail("the bare SDK client ended");
      held.append(block, static_cast<std::size_t>(n));
    }
  }

  // One read of `file` in ms as the client timed it, checked whole.
  Result<double> read(const fs::path& file) {
    const std::string ask = file.string() + "\n";
    if (::write(child.stdin_fd, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size()))
      return fail("the bare SDK client stopped reading");
    TOVRIN_TRY(answer, line());
    char* rest = nullptr;
    const double ms = std::strtod(answer.c_str(), &rest);
    if (std::strtoull(rest, nullptr, 10) != fs::file_size(file)) return fail("the reply's text is not the whole file");
    return ms;
  }
};

Result<BareClient> start_bare_client(const fs::path& node, const fs::path& folder, const fs::path& warm) {
  platform::SpawnOptions o;
  o.in = platform::Stream::pipe;
  o.out = platform::Stream::pipe;
  o.err = platform::Stream::null;
  auto child = platform::spawn_process(
      node, {(fs::path(TOVRIN_SOURCE_DIR) / "tests" / "bench" / "mcp-bare-client.mjs").string(), folder.string(), warm.string()},
      o);
  if (!child) return fail(child.error());
  BareClient bare{std::move(*child), {}};
  auto ready = bare.line();
  if (!ready || *ready != "ready") {
    platform::kill_and_reap(bare.child.pid);
    return fail(ready ? "the bare SDK client did not start" : ready.error());
  }
  return bare;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each size read 5 times by Tovrin and by the bare client in turn, the side
// that goes first changing every round; `tovrin` and `bare` get the times.
Result<void> read_in_turns(mcp::McpConnection& c, BareClient& bare, const std::vector<fs::path>& files,
                           std::vector<std::vector<double>>& tovrin, std::vector<std::vector<double>>& bare_ms) {
  for (int round = 0; round < 5; ++round) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (int side = 0; side < 2; ++side) {
        const bool ours = (side == 0) == (round % 2 == 0);
        auto ms = ours ? read_through_tovrin(c, files[i]) : bare.read(files[i]);
        if (!ms) return fail((ours ? "Tovrin: " : "the bare SDK client: ") + ms.error());
        (ours ? tovrin : bare_ms)[i].push_back(*ms);
      }
    }
  }
  return {};
}

void report_large_replies(const fs::path& node) {
  char pattern[] = "/tmp/mcp-call-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return;
  const fs::path folder = fs::canonical(pattern);
  const std::vector<int> sizes = {1, 8, 32};
  const auto files = write_text_files(folder, sizes);

  mcp::McpServerEntry e;
  e.name = "files";
  e.transport.kind = mcp::EntryKind::stdio;
  e.transport.command = node.string();
  e.transport.args = {(peers / "node_modules" / "@modelcontextprotocol" / "server-filesystem" / "dist" / "index.js").string(),
                      folder.string()};
  std::vector<std::vector<double>> tovrin(files.size()), bare_ms(files.size());
  Result<void> done = fail("it did not start");
  if (auto c = mcp::connect_mcp_server(e); !c) {
    done = fail("Tovrin: " + c.error());
  } else if (auto bare = start_bare_client(node, folder, files[0]); !bare) {
    done = fail(bare.error());
  } else {
    (void)read_through_tovrin(**c, files[0]);
    done = read_in_turns(**c, *bare, files, tovrin, bare_ms);
    ::close(bare->child.stdin_fd);
    platform::kill_and_reap(bare->child.pid);
    ::close(bare->child.stdout_fd);
  }
  fs::remove_all(folder);
  if (!done) {
    std::printf("read_text_file over a program: failed (%s)\n", done.error().c_str());
    return;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const double ours = median(tovrin[i]), theirs = median(bare_ms[i]);
    std::printf("read_text_file of %2d MB over a program: Tovrin %.1f ms, bare SDK client %.1f ms (median of 5, "
                "in turns); ratio %.2fx; target 1.2x%s\n",
                sizes[i], ours, theirs, ours / theirs, ours <= 1.2 * theirs ? "" : "  (MISSED)");
  }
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

  report_large_replies(*node);
  return 0;
}
