// Program tool servers: requests and their wait, the handshake, the failure
// words, the working folder and closing, against a small shell peer for the
// misbehaving cases and the real filesystem server from npm; then the
// registry and starting the approved entries.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "platform/process.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin::mcp {
namespace program_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::write_file;

const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";
const std::string line_peer = (peers / "scripts" / "line-peer.sh").string();

McpServerEntry program_entry(std::string name, std::string command, std::vector<std::string> args = {},
                             std::map<std::string, std::string> env = {}) {
  McpServerEntry e;
  e.name = std::move(name);
  e.transport.kind = EntryKind::stdio;
  e.transport.command = std::move(command);
  e.transport.args = std::move(args);
  e.transport.env = std::move(env);
  return e;
}

std::unique_ptr<McpConnection> open_peer(const std::string& mode) {
  auto c = open_program_transport(program_entry("peer", line_peer, {mode}));
  EXPECT_TRUE(c.has_value()) << c.error();
  return c ? std::move(*c) : nullptr;
}

// Runs `request` while the test clock moves on by a minute every 150 ms,
// as the uptime would while a server says nothing.
template <class F>
auto with_time_passing(testing::TestClock& clock, F request) {
  auto result = std::async(std::launch::async, request);
  while (result.wait_for(150ms) != std::future_status::ready) clock.now += 61'000;
  return result.get();
}

bool pid_is_reaped(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ReplyQueueWait, ValuesWhileNobodyWaitsAreDroppedAndACloseEndsTheWait) {
  testing::TestClock clock(1'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  ReplyQueue q;
  EXPECT_TRUE(q.put(1));  // no request waits: dropped
  q.begin_wait();
  bool closed = false;
  EXPECT_FALSE(q.take(1'000, closed).has_value());
  EXPECT_FALSE(closed);
  EXPECT_TRUE(q.put(2));
  EXPECT_EQ(q.take(1'000, closed), Value(2));
  q.close();
  EXPECT_FALSE(q.put(3));
  EXPECT_FALSE(q.take(1'000'000, closed).has_value());
  EXPECT_TRUE(closed);
}

TEST(McpRequest, IdsCountUpLogLinesAreSkippedAndReplyShapesAreRead) {
  TempHome home;
  auto c = open_peer("answer");
  ASSERT_TRUE(c);
  auto first = mcp_request(*c, "x", Value::object());
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ((*first)["id"], 1);
  auto second = mcp_request(*c, "x", Value::object());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["id"], 2);

  struct Case {
    const char* mode;
    std::optional<std::string> failure;  // nothing: a null result
  };
  for (const Case& k : {Case{"error-null", "The tool reported a problem: unknown"},
                        Case{"error-message", "The tool reported a problem: disk full"}, Case{"no-result", {}}}) {
    auto p = open_peer(k.mode);
    ASSERT_TRUE(p);
    auto r = mcp_request(*p, "x", Value::object());
    if (k.failure) {
      ASSERT_FALSE(r.has_value()) << k.mode;
      EXPECT_EQ(r.error(), McpError::message(*k.failure)) << k.mode;
    } else {
      ASSERT_TRUE(r.has_value()) << k.mode;
      EXPECT_TRUE(r->is_null()) << k.mode;
    }
  }
}

TEST(McpRequest, UnansweredRequestsFailOnceTheUptimePassesAMinute) {
  TempHome home;
  testing::TestClock clock(1'000'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  // A reply whose id is the text "1", and a reader stopped by bytes that are not UTF-8.
  for (const char* mode : {"string-id", "bad-utf8"}) {
    auto c = open_peer(mode);
    ASSERT_TRUE(c);
    auto r = with_time_passing(clock, [&] { return mcp_request(*c, "x", Value::object()); });
    ASSERT_FALSE(r.has_value()) << mode;
    EXPECT_EQ(r.error().text, "The tool took too long to answer.") << mode;
  }
}

TEST(McpRequest, ClosingWhileARequestWaitsEndsItAtOnce) {
  TempHome home;
  auto c = open_peer("string-id");
  ASSERT_TRUE(c);
  auto waiting = std::async(std::launch::async, [&] { return mcp_request(*c, "x", Value::object()); });
  std::this_thread::sleep_for(200ms);
  close_mcp_connection(*c);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "The tool stopped answering.");
}

TEST(McpHandshake, ServerFactsAndToolsWithThreeStateHints) {
  TempHome home;
  auto c = open_peer("answer");
  ASSERT_TRUE(c);
  ASSERT_TRUE(initialize_mcp(*c));
  EXPECT_EQ(c->protocol_version, "2025-06-18");  // the peer named none
  EXPECT_TRUE(c->server_name.empty());
  ASSERT_TRUE(list_mcp_tools(*c));
  ASSERT_EQ(c->tools.size(), 2u);
  EXPECT_EQ(c->tools[0].name, "a");
  EXPECT_EQ(c->tools[0].server, "peer");
  EXPECT_TRUE(c->tools[0].input_schema.is_null());
  EXPECT_EQ(c->tools[1].name, "b");
  EXPECT_EQ(c->tools[1].read_only_hint, std::nullopt);
  EXPECT_EQ(c->tools[1].destructive_hint, std::optional<bool>(false));
  EXPECT_EQ(c->tools[1].open_world_hint, std::nullopt);
}

TEST(ProgramTransport, PathWorkingFolderAndClosing) {
  TempHome home;
  fs::create_directories(home.app_data());
  auto c = open_program_transport(program_entry("peer", line_peer, {"answer"}, {{"PATH", "/nowhere"}}));
  ASSERT_TRUE(c.has_value()) << c.error();
  pid_t pid = std::get<ProgramTransport>((*c)->transport).pid;
  auto listed = platform::tool_server_child_pids().snapshot();
  EXPECT_NE(std::find(listed.begin(), listed.end(), pid), listed.end());
  // Its own process group.
  EXPECT_EQ(::getpgid(pid), pid);

  auto r = mcp_request(**c, "x", Value::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["path"], tool_search_path());
  fs::path folder = (*r)["pwd"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), home.app_data() / "tool-start");
  EXPECT_EQ(testing::mode_of(folder), 0700u);
  EXPECT_EQ(testing::mode_of(home.app_data() / "tool-start"), 0700u);

  close_mcp_connection(**c);
  EXPECT_TRUE(pid_is_reaped(pid));
  listed = platform::tool_server_child_pids().snapshot();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), pid), listed.end());
  // A second close does nothing.
  close_mcp_connection(**c);
}

TEST(ProgramTransport, WithoutADataFolderTheChildRunsAtTheRoot) {
  TempHome home;
  auto c = open_program_transport(program_entry("peer", line_peer, {"answer"}));
  ASSERT_TRUE(c.has_value());
  auto r = mcp_request(**c, "x", Value::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["pwd"], "/");
}

TEST(ProgramTransport, AProgramThatIsNotThereIsNamed) {
  TempHome home;
  auto c = open_program_transport(program_entry("gone", "no-such-tool-server-xyz"));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "could not start MCP server 'gone' (no-such-tool-server-xyz): No such file or directory (os error 2)");
}

TEST(ToolSearchPath, InheritedPathThenTheUsualFolders) {
  const char* old_path = std::getenv("PATH");
  std::string saved_path = old_path ? old_path : "";
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  ::setenv("PATH", "/a:/b", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(tool_search_path(), "/a:/b:/opt/homebrew/bin:/usr/local/bin:/h/.local/bin:/h/.cargo/bin");
  ::unsetenv("HOME");
  ::unsetenv("PATH");
  EXPECT_EQ(tool_search_path(), ":/opt/homebrew/bin:/usr/local/bin:/.local/bin:/.cargo/bin");
  ::setenv("PATH", saved_path.c_str(), 1);
  ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(FailureWords, HttpFailuresAndHostText) {
  struct Case {
    McpError error;
    std::string url;
    std::string words;
  };
  const std::vector<Case> cases = {
      {McpError::http_status(401), "http://u:pw@h:8/mcp", "The tool 's' refused the token. Check the token. Details: h:8, code 401."},
      {McpError::http_status(405), "http://h/x", "The tool 's' is not at that address. Check the address. Details: h, code 405."},
      {McpError::http_status(302), "https://h?x", "The tool 's' did not accept the request. Details: h, code 302."},
      {McpError::http_status(503), "h#x", "The tool 's' had a problem answering. Try again later. Details: h, code 503."},
      {McpError::message("refused"), "http://a@b@h:1/", "Tovrin could not reach the tool 's'. Check that it is on. Details: h:1, refused."},
      {McpError::foreign("evil:9"), "http://h/sse",
       "The tool 's' asked Tovrin to send its messages to a different server, so Tovrin did not connect to it. Details: h named evil:9."},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_http_failure(c.error, "s", c.url), c.words);
}

// ------------------------------------------------------------ the real filesystem server

class RealPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(peers / "node_modules" / ".bin" / "mcp-server-filesystem"))
      GTEST_SKIP() << "tests/mcp-peers is not installed (scripts/setup.sh)";
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", ((peers / "node_modules" / ".bin").string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    if (!saved_path_.empty()) ::setenv("PATH", saved_path_.c_str(), 1);
  }
  std::string saved_path_;
};

TEST_F(RealPeers, FilesystemServerOverStdio) {
  TempHome home;
  fs::create_directories(home.app_data());
  fs::path shared = home.path() / "shared";
  write_file(shared / "note.txt", "hello from the test");
  auto c = connect_mcp_server(program_entry("files", "mcp-server-filesystem", {shared.string()}));
  ASSERT_TRUE(c.has_value()) << c.error();
  McpConnection& conn = **c;
  EXPECT_FALSE(conn.server_name.empty());
  EXPECT_FALSE(conn.protocol_version.empty());
  auto read = std::find_if(conn.tools.begin(), conn.tools.end(), [](auto& t) { return t.name == "read_text_file"; });
  ASSERT_NE(read, conn.tools.end());
  EXPECT_EQ(read->read_only_hint, std::optional<bool>(true));
  EXPECT_EQ(read->fingerprint, server_fingerprint(program_entry("files", "mcp-server-filesystem", {shared.string()})));
  EXPECT_TRUE(read->input_schema.is_object());

  auto r = mcp_request(conn, "tools/call", {{"name", "read_text_file"}, {"arguments", {{"path", (shared / "note.txt").string()}}}});
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_NE(r->dump().find("hello from the test"), std::string::npos) << r->dump();

  pid_t pid = std::get<ProgramTransport>(conn.transport).pid;
  close_mcp_connection(conn);
  EXPECT_TRUE(pid_is_reaped(pid));
}

// ------------------------------------------------------------ registry

void write_servers(const TempHome& home, const Value& servers, const std::vector<std::string>& approve) {
  Value file = {{"mcpServers", servers}};
  write_file(home.household() / "mcp.json", file.dump());
  std::map<std::string, std::string> allowed;
  for (auto& e : entries_of(file))
    if (std::find(approve.begin(), approve.end(), e.name) != approve.end()) allowed[e.name] = server_fingerprint(e);
  ASSERT_TRUE(write_tools_allowed(allowed));
}

Value peer(const std::string& mode = "answer") { return {{"command", line_peer}, {"args", {mode}}}; }

TEST(StartServers, OnlyApprovedEnabledEntriesThatAreNotHomeAssistantStart) {
  TempHome home;
  Value servers = {{"ok", peer()},
                   {"waiting", peer()},
                   {"off", {{"command", line_peer}, {"args", {"answer"}}, {"disabled", true}}},
                   {"home-assistant", peer()},
                   {"hass-address", {{"url", "http://127.0.0.1:1/api/mcp///"}, {"type", "http"}}}};
  write_servers(home, servers, {"ok", "off", "home-assistant", "hass-address"});
  Registry registry;
  auto tools = start_mcp_servers(registry);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0].server, "ok");
  EXPECT_EQ((*tools)[0].name, "a");
  EXPECT_EQ((*tools)[1].name, "b");
  auto running = registry.connections();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0]->name, "ok");
  EXPECT_TRUE(find_home_assistant(registry).empty());
}

TEST(StartServers, AMissingProgramIsNamedOnlyWhenNoServerHasTools) {
  TempHome home;
  Value broken = {{"command", "no-such-tool-server-xyz"}};
  const std::string words = "could not start MCP server 'broken' (no-such-tool-server-xyz): No such file or directory (os error 2)";
  {
    write_servers(home, {{"broken", broken}, {"works", peer()}}, {"broken", "works"});
    Registry registry;
    auto tools = start_mcp_servers(registry);
    ASSERT_TRUE(tools.has_value()) << tools.error();
    EXPECT_EQ(tools->size(), 2u);
  }
  {
    write_servers(home, {{"broken", broken}, {"also", {{"command", "/no/such/program"}}}}, {"broken", "also"});
    Registry registry;
    auto tools = start_mcp_servers(registry);
    ASSERT_FALSE(tools.has_value());
    EXPECT_EQ(tools.error(), "could not start MCP server 'also' (/no/such/program): No such file or directory (os error 2) " + words);
  }
}

TEST(StartServers, ARunningServerIsKeptAndTwoConcurrentStartsLeaveOne) {
  TempHome home;
  write_servers(home, {{"ok", peer()}}, {"ok"});
  Registry registry;
  auto entry = entries_of(Value{{"mcpServers", {{"ok", peer()}}}})[0];
  auto a = std::async(std::launch::async, [&] { return start_mcp_entry(registry, entry); });
  auto b = std::async(std::launch::async, [&] { return start_mcp_entry(registry, entry); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  ASSERT_EQ(registry.connections().size(), 1u);
  auto first = registry.find("ok");
  // An edited entry (now waiting for approval) leaves the running one as it is.
  write_file(home.household() / "mcp.json", Value{{"mcpServers", {{"ok", peer("other")}}}}.dump());
  ASSERT_TRUE(start_mcp_servers(registry).has_value());
  EXPECT_EQ(registry.find("ok"), first);
  // Closing the registry reaps every child.
  pid_t pid = std::get<ProgramTransport>(first->transport).pid;
  registry.clear();
  EXPECT_TRUE(pid_is_reaped(pid));
  EXPECT_TRUE(registry_tools(registry).empty());
}

}  // namespace program_tests
}  // namespace tovrin::mcp
