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

// The median of 3 reads of `file` in ms, or why it could not be read whole.
Result<double> read_through_tovrin(mcp::McpConnection& c, const fs::path& file) {
  mcp::Value params = {{"name", "read_text_file"}, {"arguments", {{"path", file.string()}}}};
  const auto size = fs::file_size(file);
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    auto r = mcp::mcp_request(c, "tools/call", params);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!r) return fail(mcp::describe_mcp_failure(c, r.error()));
    const auto text = r->value("/content/0/text"_json_pointer, std::string());
    if (text.size() != size) return fail("the reply's text is not the whole file");
  }
  std::sort(ms.begin(), ms.end());
  return ms[1];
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
  std::vector<Result<double>> tovrin;
  {
    auto c = mcp::connect_mcp_server(e);
    if (!c) {
      std::fprintf(stderr, "mcp-call-bench: %s\n", c.error().c_str());
      fs::remove_all(folder);
      return;
    }
    (void)read_through_tovrin(**c, files[0]);
    for (const auto& f : files) tovrin.push_back(read_through_tovrin(**c, f));
  }

  std::vector<std::string> args = {(fs::path(TOVRIN_SOURCE_DIR) / "tests" / "bench" / "mcp-bare-client.mjs").string(),
                                   folder.string(), "3", files[0].string()};
  for (const auto& f : files) args.push_back(f.string());
  platform::SpawnOptions o;
  o.out = platform::Stream::pipe;
  o.err = platform::Stream::pipe;
  auto child = platform::spawn_process(node, args, o);
  std::vector<double> bare;
  std::string why = "it did not start";
  if (child) {
    auto done = platform::drain_until_exit(*child, {.max_out = 4096, .max_err = 4096, .timeout_ms = 600'000});
    why = done.err.empty() ? platform::exit_words(done.wait_status) : done.err;
    // One line a file: "<median ms> <characters of the reply's text>".
    std::size_t at = 0;
    for (std::size_t end; bare.size() < files.size() && (end = done.out.find('\n', at)) != std::string::npos;
         at = end + 1) {
      char* rest = nullptr;
      const double ms = std::strtod(done.out.c_str() + at, &rest);
      if (std::strtoull(rest, nullptr, 10) != fs::file_size(files[bare.size()])) {
        why = "the reply's text is not the whole file";
        break;
      }
      bare.push_back(ms);
    }
  }
  fs::remove_all(folder);

  for (std::size_t i = 0; i < files.size(); ++i) {
    std::printf("read_text_file of %2d MB over a program: Tovrin ", sizes[i]);
    if (tovrin[i])
      std::printf("%.1f ms", *tovrin[i]);
    else
      std::printf("failed (%s)", tovrin[i].error().c_str());
    if (i < bare.size())
      std::printf(", bare SDK client %.1f ms", bare[i]);
    else
      std::printf(", bare SDK client failed (%s)", why.c_str());
    const bool both = tovrin[i] && i < bare.size();
    if (both) std::printf("; ratio %.2fx", *tovrin[i] / bare[i]);
    if (sizes[i] == 32) std::printf("; target 1.5x%s", both && *tovrin[i] <= 1.5 * bare[i] ? "" : "  (MISSED)");
    std::printf("\n");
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
