// Program tool servers: requests and their wait, the handshake, the failure
// words, the working folder and closing, against a small shell peer for the
// misbehaving cases and the real filesystem server from npm; then the
// registry and starting the approved entries.
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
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
#include "support/mcp_servers.h"
#include "support/peak_memory.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin::mcp {
namespace program_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::write_file;
using testing::write_servers;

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

// User and system time this process has used, in seconds.
double processor_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

bool pid_is_reaped(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ReplyQueueWait, ValuesWhileNobodyWaitsAreDroppedAndACloseEndsTheWait) {
  testing::TestClock clock(1'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  const McpError late = McpError::too_slow();
  ReplyQueue q;
  EXPECT_TRUE(q.put(1));  // no request waits: dropped
  q.put_fault(McpError::message("dropped too"));
  q.begin_wait();
  EXPECT_EQ(q.take(1'000), std::unexpected(late));
  EXPECT_TRUE(q.put(2));
  q.put_fault(McpError::message("unreadable"));
  EXPECT_EQ(q.take(1'000), Value(2));
  EXPECT_EQ(q.take(1'000'000), std::unexpected(McpError::message("unreadable")));
  // The first reason to close is the one every later wait gives.
  q.close(McpError::message("too long"));
  q.close();
  EXPECT_FALSE(q.put(3));
  EXPECT_EQ(q.take(1'000'000), std::unexpected(McpError::message("too long")));
  ReplyQueue plain;
  plain.close();
  EXPECT_EQ(plain.take(1'000'000), std::unexpected(McpError::message("The tool stopped answering.")));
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
    EXPECT_EQ(r.error(), McpError::too_slow()) << mode;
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

TEST(McpRequest, TheServersOwnRequestsAreAnsweredWhileTheCallWaits) {
  TempHome home;
  auto c = open_peer("asks");
  ASSERT_TRUE(c);
  auto call = std::async(std::launch::async, [&] { return mcp_request(*c, "tools/call", Value::object()); });
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << "the call waits for the reply wait's end";
  auto r = call.get();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)["pong"], R"({"id":"p-1","jsonrpc":"2.0","result":{}})");
  // Under the call's own id, and still not taken for its reply.
  EXPECT_EQ((*r)["refused"], R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})");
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
      // The host is the one curl sends to; text curl cannot read names none.
      {McpError::http_status(503), "http://127.0.0.1:5\\@127.0.0.2:6/m",
       "The tool 's' had a problem answering. Try again later. Details: 127.0.0.2:6, code 503."},
      {McpError::http_status(503), "h#x",
       "The tool 's' had a problem answering. Try again later. Details: an address Tovrin could not read, code 503."},
      {McpError::message("refused"), "http://a@b@h:1/",
       "Tovrin could not reach the tool 's'. Check that it is on. Details: an address Tovrin could not read, refused."},
      // A server that answered, but too slowly or with too much, is told as that.
      {McpError::too_slow(), "http://127.0.0.1:5/mcp",
       "The tool 's' answered too slowly, so Tovrin stopped waiting after 60 seconds. Details: 127.0.0.1:5."},
      {McpError::too_large("an event of the stream"), "http://127.0.0.1:5/sse",
       "The tool 's' sent an answer that is too large, so Tovrin stopped reading it. A tool may send a picture or file "
       "at nearly three times its size, so one over about 25 MB is too large to read. Details: 127.0.0.1:5, an event "
       "of the stream is longer than 67108864 bytes."},
      {McpError::foreign("evil:9"), "http://h/sse",
       "The tool 's' asked Tovrin to send its messages to a different server, so Tovrin did not connect to it. Details: h named evil:9."},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_http_failure(c.error, "s", c.url), c.words);
}

// ------------------------------------------------------------ the real filesystem server

class RealPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNLESS_MCP_PEERS(fs::exists(peers / "node_modules" / ".bin" / "mcp-server-filesystem"));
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

TEST_F(RealPeers, ALargeReadIsSplitIntoItsLineInLinearTime) {
  TempHome home;
  fs::create_directories(home.app_data());
  fs::path shared = home.path() / "shared";
  // A 22 MiB picture: the answer carries it twice in base64, one line of
  // about 59 MiB.
  write_file(shared / "big.png", std::string(22u << 20, '\x7f'));
  auto c = connect_mcp_server(program_entry("files", "mcp-server-filesystem", {shared.string()}));
  ASSERT_TRUE(c.has_value()) << c.error();
  const double before = processor_seconds();
  auto r = mcp_request(**c, "tools/call", {{"name", "read_media_file"}, {"arguments", {{"path", (shared / "big.png").string()}}}});
  const double spent = processor_seconds() - before;
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)["content"][0]["data"].get_ref<const std::string&>().size(), (22u << 20) / 3 * 4 + 4);
  // Searching everything held after each block took this process over ten
  // seconds; one pass over the line, its check and its parse take well under one.
  EXPECT_LT(spent, 4.0);

  // 25 MiB twice in base64 pass the cap: the refusal says why a picture of
  // that size does not fit.
  write_file(shared / "bigger.png", std::string(25u << 20, '\x7f'));
  auto refused = mcp_request(**c, "tools/call", {{"name", "read_media_file"}, {"arguments", {{"path", (shared / "bigger.png").string()}}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(describe_mcp_failure(**c, refused.error()),
            "The tool's answer is longer than 67108864 bytes, so Tovrin closed the connection. A tool may send a "
            "picture or file at nearly three times its size, so one over about 25 MB is too large to read.");
}

TEST_F(RealPeers, AServerKilledMidCallEndsTheCallAtOnceLeavesTheListAndStartsAgainAtTheNextUse) {
  TempHome home;
  fs::path shared = home.path() / "shared";
  fs::create_directories(shared);
  // Reading a pipe nobody writes holds the server inside the call.
  fs::path pipe = shared / "held.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  write_servers(home, {{"files", {{"command", "mcp-server-filesystem"}, {"args", {shared.string()}}}}}, {"files"});
  Registry registry;
  auto tools = start_mcp_servers(registry);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  ASSERT_FALSE(tools->empty());
  auto connection = registry.find("files");
  ASSERT_TRUE(connection);
  pid_t pid = std::get<ProgramTransport>(connection->transport).pid;

  auto call = std::async(std::launch::async, [&] {
    return mcp_request(*connection, "tools/call", {{"name", "read_text_file"}, {"arguments", {{"path", pipe.string()}}}});
  });
  // The pipe opens for writing once the server has opened it to read.
  int writer = -1;
  for (int i = 0; i < 1000 && writer < 0; ++i) {
    writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(writer, 0);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "the call waits for the reply wait's end";
  ::close(writer);
  auto r = call.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "The tool closed unexpectedly. Details: the program ended with signal 9 (SIGKILL).");
  EXPECT_TRUE(pid_is_reaped(pid));
  EXPECT_TRUE(registry_tools(registry).empty());

  // The next use starts it again; killed while nobody calls, it is reaped
  // and its tools leave the list all the same.
  tools = start_mcp_servers(registry);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  EXPECT_FALSE(tools->empty());
  connection = registry.find("files");
  ASSERT_TRUE(connection);
  pid_t again = std::get<ProgramTransport>(connection->transport).pid;
  EXPECT_NE(again, pid);
  ::kill(again, SIGKILL);
  bool reaped = false;
  for (int i = 0; i < 250 && !reaped; ++i) {
    reaped = pid_is_reaped(again);
    if (!reaped) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(reaped) << "left a zombie";
  EXPECT_TRUE(registry_tools(registry).empty());
}

// ------------------------------------------------------------ registry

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

// ------------------------------------------------------------ hostile programs

const std::string hostile_peer = (peers / "scripts" / "hostile-peer.sh").string();

Value call_params(const char* tool) { return {{"name", tool}, {"arguments", Value::object()}}; }

TEST(HostileProgram, ADeepSchemaFailsThatServerWhileTheOthersStart) {
  TempHome home;
  Value servers = {{"deep", {{"command", hostile_peer}, {"args", {"deep"}}}}, {"ok", peer()}};
  write_servers(home, servers, {"deep", "ok"});
  auto deep = connect_mcp_server(entries_of(Value{{"mcpServers", servers}})[0]);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "The tool's answer could not be read: nested deeper than 256 levels at line 1 column 1330.");
  Registry registry;
  auto tools = start_mcp_servers(registry);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0].server, "ok");
  EXPECT_FALSE(registry.contains("deep"));
}

TEST(HostileProgram, AnAnswerThatCannotBeReadEndsThatCallOnly) {
  TempHome home;
  testing::TestClock clock(1'000'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  auto c = open_program_transport(program_entry("calls", hostile_peer));
  ASSERT_TRUE(c.has_value()) << c.error();
  // The peer answers both calls, so no time needs to pass: moving the clock
  // on while it answers would end a slow answer at the reply wait instead.
  auto call = [&](const char* tool) { return mcp_request(**c, "tools/call", call_params(tool)); };
  auto overflow = call("overflow");
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().text, "The tool's answer could not be read: number overflow parsing '1e400' at line 1 column 56.");
  auto fine = call("echo");
  ASSERT_TRUE(fine.has_value()) << fine.error().text;
  EXPECT_EQ((*fine)["content"][0]["text"], "fine");
}

TEST(HostileProgram, ALineOverTheCapEndsTheConnectionAndIsNeverHeldWhole) {
  TempHome home;
  auto c = open_program_transport(program_entry("endless", hostile_peer, {}, {{"BYTES", std::to_string(300u << 20)}}));
  ASSERT_TRUE(c.has_value()) << c.error();
  pid_t pid = std::get<ProgramTransport>((*c)->transport).pid;
  testing::PeakGrowth peak;
  auto r = mcp_request(**c, "tools/call", call_params("endless"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), McpError::too_large("the answer"));
  EXPECT_EQ(describe_mcp_failure(**c, r.error()),
            "The tool's answer is longer than 67108864 bytes, so Tovrin closed the connection. A tool may send a "
            "picture or file at nearly three times its size, so one over about 25 MB is too large to read.");
  EXPECT_TRUE(pid_is_reaped(pid));
  // The cap and one growth of the line's buffer, not the 300 MiB sent.
  EXPECT_LT(peak.bytes(), 200u << 20);
  EXPECT_EQ(mcp_request(**c, "x", Value::object()).error().text, "The tool stopped answering.");
}

TEST(HostileProgram, AProgramThatStopsReadingEndsTheSendAtTheReplyWait) {
  TempHome home;
  testing::TestClock clock(1'000'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  auto c = open_program_transport(program_entry("deaf", "sleep", {"600"}));
  ASSERT_TRUE(c.has_value()) << c.error();
  // Far more than a pipe holds.
  Value params = {{"name", "t"}, {"arguments", {{"text", std::string(4u << 20, 'x')}}}};
  auto call = std::async(std::launch::async, [&] { return mcp_request(**c, "tools/call", params); });
  for (int i = 0; i < 50 && call.wait_for(150ms) != std::future_status::ready; ++i) clock.now += 61'000;
  const bool ended = call.wait_for(0s) == std::future_status::ready;
  if (!ended) close_mcp_connection(**c);
  ASSERT_TRUE(ended);
  const McpError late = call.get().error();
  EXPECT_EQ(late, McpError::too_slow());
  EXPECT_EQ(describe_mcp_failure(**c, late), "The tool took too long to answer.");
}

TEST(ProgramEnds, AServerThatExitsAtOnceFailsAtOnceAndIsStartedThreeTimesInTenMinutes) {
  TempHome home;
  const fs::path starts = home.path() / "starts";
  const Value quits = {{"command", "/bin/sh"}, {"args", {"-c", "echo >> \"$0\"; exit 3", starts.string()}}};
  write_servers(home, {{"quits", quits}}, {"quits"});
  const std::string closed = "The tool closed unexpectedly. Details: the program ended with exit code 3.";
  auto started_times = [&] {
    std::string text = fs::exists(starts) ? testing::read_file(starts) : "";
    return std::count(text.begin(), text.end(), '\n');
  };
  {
    Registry registry;
    auto first = std::async(std::launch::async, [&] { return start_mcp_servers(registry); });
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "the start waits for the reply wait's end";
    auto tools = first.get();
    ASSERT_FALSE(tools.has_value());
    EXPECT_EQ(tools.error(), closed);
  }

  testing::TestClock clock(1'000'000, testing::TestClock::Sleep::none);
  testing::ClockScope scope(&clock);
  Registry registry;
  const std::string limited =
      "The tool 'quits' closed unexpectedly 3 times in 10 minutes, so Tovrin stopped starting it. Choose Test Tools "
      "to start it again.";
  struct Use {
    std::int64_t later_ms;
    const std::string& words;
    long starts;  // the program's starts so far
  } uses[] = {
      {0, closed, 2},
      {1000, closed, 3},
      {1000, closed, 4},
      {1000, limited, 4},        // not started
      {10 * 60'000, closed, 5},  // the first ends fell out of the ten minutes
  };
  for (const Use& u : uses) {
    clock.now += u.later_ms;
    auto tools = start_mcp_servers(registry);
    ASSERT_FALSE(tools.has_value());
    EXPECT_EQ(tools.error(), u.words) << u.starts;
    EXPECT_EQ(started_times(), u.starts);
  }
  for (int i = 0; i < 2; ++i) (void)start_mcp_servers(registry);
  EXPECT_EQ(start_mcp_servers(registry).error(), limited);
  // Test Tools starts the servers afresh.
  registry.clear();
  EXPECT_EQ(start_mcp_servers(registry).error(), closed);
  EXPECT_EQ(started_times(), 8);
}

}  // namespace program_tests
}  // namespace tovrin::mcp
