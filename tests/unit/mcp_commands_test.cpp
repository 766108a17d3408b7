// The tool commands as the page calls them, through the real application on
// the loopback host with a temporary HOME and real tool servers: the entries
// and those waiting for approval, approving one, starting and listing the
// tools, the console's tool list, restarting, the low-risk tools and the
// routines' standing approvals, revealing mcp.json, and quitting with no
// server process left.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "settings/settings.h"
#include "support/app_process.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"

namespace tovrin::mcp {
namespace command_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppProcess;
using testing::TempHome;
using testing::read_file;
using testing::write_file;

// Runs tool commands against a live application process and checks the JSON replies together with
// what is left on disk and in /proc. The steps build on one another: a test writes mcp.json, takes
// an entry's fingerprint from mcp_waiting, passes it to mcp_allow, and then mcp_tools starts the
// approved servers. The test process and the application share the same temporary home, so a file
// written by one is seen by the other. The later table tests skip the application and call the
// library functions directly.
const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";

// The ids of the processes whose command line holds `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> out;
  // A process that ends between the directory listing and the open gives an empty line, which does
  // not match. Arguments in cmdline are separated by NUL bytes, so a marker has to lie within a
  // single argument.
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    // Process folders in /proc have all-digit names. Skipping the others also keeps std::stoi from
    // throwing on a name such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(marker) != std::string::npos && std::stoi(name) != ::getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

// The ids of the processes in process group `group`.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // For a process that has ended since the listing, getpgid returns -1, which equals no real
    // group id.
    if (::getpgid(std::stoi(name)) == group) out.push_back(std::stoi(name));
  }
  return out;
}

template <class F>
bool eventually(F done) {
  // Up to 100 tries with 50 ms between them wait about five seconds. The condition is tested
  // before the first sleep, so one that already holds costs no time.
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// gtest builds a new fixture object for each test, so every test gets its own home. As a member,
// home also outlives the AppProcess that a test body holds as a local.
class ToolCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check belongs in SetUp because gtest does not run the test body after a skip or a fatal
    // failure here.
    SKIP_OR_FAIL_UNLESS_MCP_PEERS(fs::exists(peers / "node_modules" / ".bin" / "mcp-server-filesystem"));
    fs::create_directories(bin());
    // The opener the application hands mcp.json's folder to: it writes
    // down what it was given.
    write_file(bin() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/opened\"\n");
    // Without the execute bit the script could not be started by name from PATH.
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }
  fs::path bin() const { return home.path() / "bin"; }
  AppProcess::Options options() const {
    const char* path = std::getenv("PATH");
    // The order matters: bin comes first so that its xdg-open is found before the system's, then
    // the installed peers, then the inherited PATH for sh and node. An unset PATH becomes an empty
    // string, since a std::string must not be built from a null pointer.
    return {home.path(), {}, {{"PATH", bin().string() + ":" + (peers / "node_modules" / ".bin").string() + ":" + (path ? path : "")}}};
  }
  // Replaces the whole file. Tests call this while the application runs and expect its next
  // command to go by the new content.
  void write_servers(const Value& servers) { write_file(home.household() / "mcp.json", Value{{"mcpServers", servers}}.dump()); }
  // EXPECT is used because gtest's ASSERT macros cannot return from a function with a result.
  // After a wrong status the test goes on, with the body in the failure message.
  static Json ok(const testing::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body;
  }
  // A failed command answers 422 with its message as a JSON string. Another kind of body is
  // dumped, so the comparison fails with readable text instead of get throwing.
  static std::string failure(const testing::Reply& r) {
    EXPECT_EQ(r.status, 422) << r.body.dump();
    return r.body.is_string() ? r.body.get<std::string>() : r.body.dump();
  }
  TempHome home;
};

// One application process serves the whole test, so approvals and running servers left by one step
// are the starting point of the next.
TEST_F(ToolCommands, EntriesApprovalStartListRestartAndReveal) {
  // The space in the name forces quoting in the "runs" text checked below. The full path later
  // serves as the marker that finds the server's process.
  fs::path shared = home.path() / "my shared";
  fs::create_directories(shared);
  AppProcess app(options());
  // Start-up has already written the default file, so it is removed here to make mcp_servers write
  // it again.
  fs::remove(home.household() / "mcp.json");
  EXPECT_EQ(ok(app.invoke("mcp_servers")), Json::array());
  EXPECT_EQ(read_file(home.household() / "mcp.json"), default_mcp_json());

  Value servers = {
      {"files", {{"command", "mcp-server-filesystem"}, {"args", {shared.string()}}, {"env", {{"Z_KEY", "v"}, {"A_KEY", "w"}}}}},
      {"broken", {{"command", "/nowhere/no-such-server"}}},
      {"remote", {{"type", "sse"}, {"url", "http://127.0.0.1:9/sse"}, {"headers", {{"X-Two", "2"}, {"Authorization", "x"}}}}},
      {"off", {{"command", "npx"}, {"disabled", true}}},
  };
  write_servers(servers);
  Json rows = ok(app.invoke("mcp_servers"));
  // Rows come in name order whatever the order in the file: broken, files, off, remote. The
  // indexes below rely on this.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].dump(), R"({"name":"broken","endpoint":{"transport":"stdio","command":"/nowhere/no-such-server","args":[]},"disabled":false})");
  EXPECT_EQ(rows[1]["name"], "files");
  EXPECT_EQ(rows[2]["disabled"], true);
  // The exact text shows that an entry's headers are not part of its row.
  EXPECT_EQ(rows[3]["endpoint"].dump(), R"({"transport":"sse","url":"http://127.0.0.1:9/sse"})");

  Json waiting = ok(app.invoke("mcp_waiting"));
  ASSERT_EQ(waiting.size(), 3u);  // not the disabled one
  Json files = waiting[1];
  EXPECT_EQ(files["name"], "files");
  EXPECT_EQ(files["kind"], "a program on this computer");
  EXPECT_EQ(files["runs"], "mcp-server-filesystem '" + shared.string() + "'");
  // Only the names of the env variables are given, sorted, without their values. For an address
  // the header names take their place.
  EXPECT_EQ(files["settings"], Json::array({"A_KEY", "Z_KEY"}));
  EXPECT_EQ(waiting[2]["kind"], "a server at an address");
  EXPECT_EQ(waiting[2]["settings"], Json::array({"Authorization", "X-Two"}));

  // Allowing what the page showed before an edit stores nothing.
  servers["files"]["args"].push_back("/tmp");
  write_servers(servers);
  EXPECT_EQ(failure(app.invoke("mcp_allow", {{"name", "files"}, {"fingerprint", files["fingerprint"]}})),
            "files changed in mcp.json since this page showed it. Look at what it runs now, then allow it again.");
  EXPECT_FALSE(fs::exists(home.app_data() / "tools-allowed.json"));
  EXPECT_EQ(failure(app.invoke("mcp_allow", {{"name", "gone"}, {"fingerprint", "x"}})), "mcp.json has no tool named gone now.");
  // Putting the old arguments back makes the fingerprint taken earlier valid again, because it
  // depends on the entry's content and not on how often the file was edited.
  servers["files"]["args"] = {shared.string()};
  write_servers(servers);
  ok(app.invoke("mcp_allow", {{"name", "files"}, {"fingerprint", files["fingerprint"]}}));
  ok(app.invoke("mcp_allow", {{"name", "broken"}, {"fingerprint", waiting[0]["fingerprint"]}}));
  // Only "remote" still waits: "files" and "broken" are approved and "off" is disabled.
  EXPECT_EQ(ok(app.invoke("mcp_waiting")).size(), 1u);

  // One entry fails to start; the other's tools come without an error.
  Json tools = ok(app.invoke("mcp_tools"));
  ASSERT_FALSE(tools.empty());
  for (auto& t : tools) EXPECT_EQ(t["server"], "files");
  auto read = std::find_if(tools.begin(), tools.end(), [](auto& t) { return t["name"] == "read_text_file"; });
  ASSERT_NE(read, tools.end());
  EXPECT_EQ((*read)["read_only"], true);
  // Proves that the marker finds the running server. Otherwise the later waits for an empty list
  // would pass without showing anything.
  ASSERT_FALSE(processes_with(shared.string()).empty());

  // The console: null with tools off, the functions with them on.
  EXPECT_TRUE(ok(app.invoke("console_tools")).is_null());
  Json settings = ok(app.invoke("get_settings"));
  settings["mcp_enabled"] = true;
  ok(app.invoke("save_settings", {{"new", settings}}));
  Json functions = ok(app.invoke("console_tools"));
  // Each listed tool becomes one function, named after its server, two underscores and then the
  // tool.
  ASSERT_EQ(functions.size(), tools.size());
  EXPECT_EQ(functions[0]["type"], "function");
  EXPECT_TRUE(functions[0]["function"]["name"].get<std::string>().starts_with("files__"));

  // Allowing a running server again closes it; the next start brings it back.
  ok(app.invoke("mcp_allow", {{"name", "files"}, {"fingerprint", files["fingerprint"]}}));
  EXPECT_TRUE(eventually([&] { return processes_with(shared.string()).empty(); }));
  // console_tools does not start servers, so with the only running one closed it answers null
  // although tools are on. The mcp_tools call after it does the starting.
  EXPECT_TRUE(ok(app.invoke("console_tools")).is_null());
  EXPECT_EQ(ok(app.invoke("mcp_tools")).size(), tools.size());
  ok(app.invoke("mcp_restart"));
  EXPECT_TRUE(eventually([&] { return processes_with(shared.string()).empty(); }));

  // Every entry failing is the failure.
  write_servers({{"broken", servers["broken"]}});
  // The fingerprint from the first listing still fits, as the entry itself has not changed since.
  ok(app.invoke("mcp_allow", {{"name", "broken"}, {"fingerprint", waiting[0]["fingerprint"]}}));
  std::string why = failure(app.invoke("mcp_tools"));
  EXPECT_NE(why.find("no-such-server"), std::string::npos) << why;

  // An approvals file the reader refuses approves nothing, and the next
  // approval sets it aside.
  write_file(home.app_data() / "tools-allowed.json", "{\"broken\": 1e400}");
  EXPECT_EQ(ok(app.invoke("mcp_waiting")).size(), 1u);
  ok(app.invoke("mcp_allow", {{"name", "broken"}, {"fingerprint", waiting[0]["fingerprint"]}}));
  EXPECT_TRUE(ok(app.invoke("mcp_waiting")).empty());

  ok(app.invoke("reveal_mcp_config"));
  // The opener is a process of its own, so its file may appear only after the command has
  // answered.
  EXPECT_TRUE(eventually([&] { return fs::exists(home.path() / "opened"); }));
  // The single line shows that the folder was handed over, not mcp.json itself, and that it was
  // opened once.
  EXPECT_EQ(read_file(home.path() / "opened"), home.household().string() + "\n");

  write_file(home.household() / "mcp.json", "{");
  EXPECT_TRUE(failure(app.invoke("mcp_servers")).starts_with("mcp.json has a mistake. Details: "));
  EXPECT_TRUE(failure(app.invoke("mcp_waiting")).starts_with("mcp.json has a mistake. Details: "));
  // 1e400 is well-formed JSON but too large for a double. Its five characters fill columns 16 to
  // 20, and the message names the last of them.
  write_file(home.household() / "mcp.json", "{\"mcpServers\": 1e400}");
  for (const char* command : {"mcp_servers", "mcp_waiting", "mcp_tools"})
    EXPECT_EQ(failure(app.invoke(command)), "mcp.json has a mistake. Details: number overflow parsing '1e400' at line 1 column 20")
        << command;
}

TEST_F(ToolCommands, LowRiskToolsAndTheRoutinesStandingApprovals) {
  Value hints = {{"command", "node"}, {"args", {(peers / "hints-server.mjs").string()}}};
  write_servers({{"hints", hints}, {"later", {{"command", "npx"}}}});
  AppProcess app(options());
  Json waiting = ok(app.invoke("mcp_waiting"));
  ASSERT_EQ(waiting.size(), 2u);
  // Being listed in mcp.json is not enough: until the server is approved, a routine cannot be
  // given a standing approval for its tools.
  EXPECT_EQ(failure(app.invoke("routine_tools_allow", {{"id", "r1"}, {"server", "hints"}, {"tool", "note"}})),
            "hints is not set up in Workshop > Tools.");
  ok(app.invoke("mcp_allow", {{"name", "hints"}, {"fingerprint", waiting[0]["fingerprint"]}}));
  EXPECT_EQ(ok(app.invoke("tools_low_risk")), Json::array());  // nothing runs yet
  ok(app.invoke("mcp_tools"));
  EXPECT_EQ(ok(app.invoke("tools_low_risk")).dump(),
            R"([{"server":"hints","tool":"note"},{"server":"hints","tool":"tidy"}])");

  // r1 is allowed twice on purpose. The listing below holds one record, so a repeat adds no
  // duplicate.
  for (const char* routine : {"r1", "r1", "r2"})
    ok(app.invoke("routine_tools_allow", {{"id", routine}, {"server", "hints"}, {"tool", "note"}}));
  Json r1 = ok(app.invoke("routine_tools", {{"id", "r1"}}));
  ASSERT_EQ(r1.size(), 1u);
  // The record carries the server's fingerprint, which ties the approval to the entry as it was
  // when allowed.
  EXPECT_EQ(r1[0].dump(), R"({"server":"hints","tool":"note","fingerprint":")" +
                              waiting[0]["fingerprint"].get<std::string>() + R"(","routine":"r1"})");
  EXPECT_EQ(failure(app.invoke("routine_tools_allow", {{"id", "r1"}, {"server", "later"}, {"tool", "x"}})),
            "later is not set up in Workshop > Tools.");
  ok(app.invoke("routine_tools_stop", {{"id", "r1"}, {"server", "hints"}, {"tool", "note"}}));
  EXPECT_EQ(ok(app.invoke("routine_tools", {{"id", "r1"}})), Json::array());
  // Stopping the tool for r1 leaves the record of r2 for the same tool in place.
  EXPECT_EQ(ok(app.invoke("routine_tools", {{"id", "r2"}})).size(), 1u);

  // An always record beside it (the tool loop's "always" answer).
  ASSERT_TRUE(add_standing_approval({"hints", "tidy", waiting[0]["fingerprint"], std::nullopt}));
  Json always = ok(app.invoke("tools_always"));
  ASSERT_EQ(always.size(), 1u);
  EXPECT_TRUE(always[0]["routine"].is_null());
  ok(app.invoke("tools_always_stop", {{"server", "hints"}, {"tool", "tidy"}}));
  EXPECT_EQ(ok(app.invoke("tools_always")), Json::array());
  // Put back so that the edit below meets both kinds of record, this one and r2's.
  ASSERT_TRUE(add_standing_approval({"hints", "tidy", waiting[0]["fingerprint"], std::nullopt}));

  // After an edit of the entry its records are gone from the listing and
  // from the file.
  hints["env"] = {{"EXTRA", "1"}};
  write_servers({{"hints", hints}});
  EXPECT_EQ(ok(app.invoke("tools_always")), Json::array());
  EXPECT_EQ(ok(app.invoke("routine_tools", {{"id", "r2"}})), Json::array());
  EXPECT_EQ(read_file(home.app_data() / "tools-always.json"), "[]\n");
}

TEST_F(ToolCommands, QuitLeavesNoProcessOfAServersGroup) {
  // A launcher whose child ignores the end of its input (and hangups).
  fs::path launcher = bin() / "launcher.sh";
  // The shell keeps its process id through exec, so launcher.pid names the server itself. Ignored
  // signals stay ignored across exec too, so the background sleep survives HUP and TERM and would
  // run on for ten minutes if nothing stronger ended it.
  write_file(launcher, "#!/bin/sh\necho $$ > \"$HOME/launcher.pid\"\n(trap '' HUP TERM; exec sleep 600) &\nexec " +
                           (peers / "scripts" / "line-peer.sh").string() + " answer\n");
  fs::permissions(launcher, fs::perms::owner_all);
  write_servers({{"launched", {{"command", launcher.string()}}}});
  AppProcess app(options());
  Json waiting = ok(app.invoke("mcp_waiting"));
  ok(app.invoke("mcp_allow", {{"name", "launched"}, {"fingerprint", waiting[0]["fingerprint"]}}));
  ok(app.invoke("mcp_tools"));
  pid_t group = std::stoi(read_file(home.path() / "launcher.pid"));
  // The server leads a process group of its own, which is how its background child can be found by
  // group id.
  EXPECT_EQ(::getpgid(group), group);
  EXPECT_GE(group_members(group).size(), 2u);
  ok(app.invoke("quit_app"));
  EXPECT_EQ(app.wait_exit(10'000), 0);
  // A killed process stays in /proc until its parent collects it, so the group may empty a moment
  // after the application exits.
  EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }));
}

// ------------------------------------------------------------ tables

TEST(ShellQuote, BareWordsOrSingleQuotes) {
  // An empty word becomes '' so that it stays visible as an argument. A quote inside a word closes
  // the quoting, adds an escaped quote and opens it again, so it's is shown as 'it'\''s'. Letters
  // outside ASCII are quoted as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"npx", "npx"},
      {"/Users/you/Tovrin/Recipes", "/Users/you/Tovrin/Recipes"},
      {"a@b%c+d=e:f,g.h/i_j-k", "a@b%c+d=e:f,g.h/i_j-k"},
      {"my file", "'my file'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"caf\u00e9", "'caf\u00e9'"},
  };
  for (const auto& [word, shown] : cases) EXPECT_EQ(shell_quote(word), shown) << word;
}

McpTool tool(std::string server, std::string name) {
  McpTool t;
  t.server = std::move(server);
  t.name = std::move(name);
  return t;
}

// Rows are ordered by server, then by name, with capitals first: B (0x42) comes before a (0x61),
// and b/Y (0x59) before b/z (0x7a).
TEST(CollectToolRows, LeavesOutTheNamedServersAndOrdersByBytes) {
  const std::vector<McpTool> tools = {tool("b", "z"), tool("home-assistant", "HassTurnOn"), tool("B", "a"),
                                      tool("b", "Y"), tool("a", "m")};
  auto names = [](const std::vector<McpTool>& rows) {
    std::vector<std::string> out;
    for (auto& t : rows) out.push_back(t.server + "/" + t.name);
    return out;
  };
  struct Case {
    std::vector<std::string> without;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {{}, {"B/a", "a/m", "b/Y", "b/z", "home-assistant/HassTurnOn"}},
      {{"home-assistant"}, {"B/a", "a/m", "b/Y", "b/z"}},
      {{"home-assistant", "b", "B", "a"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(collect_tool_rows(tools, c.without)), c.rows);
}

TEST(ConsoleTools, OnlyHomeAssistantRunningIsNull) {
  TempHome home;
  fs::create_directories(home.app_data());
  Settings s = settings::load();
  // Tools are turned on so that the null checked at the end cannot come from the setting.
  s.mcp_enabled = true;
  ASSERT_TRUE(settings::save(s));
  McpServerEntry entry;
  entry.name = "home-assistant";
  entry.transport.command = (peers / "scripts" / "line-peer.sh").string();
  entry.transport.args = {"answer"};
  Registry registry;
  ASSERT_TRUE(start_mcp_entry(registry, entry));
  // The registry does hold tools at this point, so the null below comes from leaving out
  // home-assistant and not from having nothing to list.
  ASSERT_FALSE(registry_tools(registry).empty());
  EXPECT_TRUE(console_tools(registry).is_null());
}

}  // namespace command_tests
}  // namespace tovrin::mcp
