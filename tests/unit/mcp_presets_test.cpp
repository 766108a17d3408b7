// The ready-made tool servers and their checks: the rows and the search for
// npx, the refusals of turning one on, turning off and forgetting, the
// address and version rules, and the check against a stand-in Home
// Assistant on 127.0.0.1 and against the everything server.
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "netlog/netlog.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "support/recorder.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"

namespace tovrin::mcp {
namespace preset_tests {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::read_file;
using testing::write_file;

const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";
bool peers_installed() { return fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"); }

// PATH for one test.
class PathScope {
 public:
  explicit PathScope(const std::string& value) {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathScope() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

class StoreScope {
 public:
  StoreScope() { platform::set_secret_store(&store); }
  ~StoreScope() { platform::set_secret_store(nullptr); }
  platform::MemorySecretStore store;
};

void write_mcp(const TempHome& home, const Value& servers) {
  write_file(home.household() / "mcp.json", Value{{"mcpServers", servers}}.dump());
}

void approve_all() {
  std::map<std::string, std::string> allowed;
  auto entries = read_mcp_json();
  ASSERT_TRUE(entries.has_value());
  for (auto& e : *entries) allowed[e.name] = server_fingerprint(e);
  ASSERT_TRUE(write_tools_allowed(allowed));
}

// ------------------------------------------------------------ rows

TEST(PresetRows, KeysTextsAndWhatTheEntryAndStoreSay) {
  TempHome home;
  StoreScope secrets;
  PathScope path((home.path() / "bin").string());
  // An npx in one of the search path's fixed folders would be found.
  const bool npx_elsewhere = find_npx().has_value();
  auto rows = preset_rows();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_TRUE(fs::exists(home.household() / "mcp.json"));  // the default file was made
  Json weather = to_json(rows->at(0));
  std::vector<std::string> keys;
  for (auto& [k, v] : weather.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "summary", "reaches", "caveat", "held", "docs", "needs_url",
                                            "needs_token", "requirement", "configured", "disabled", "url",
                                            "has_token", "proven_models"}));
  if (!npx_elsewhere) {
    EXPECT_EQ(weather["requirement"].dump(),
              R"({"name":"Node.js","found":null,"hint":"Install Node.js from nodejs.org, or with Homebrew (brew install node), then come back."})");
  }
  EXPECT_EQ(to_json(rows->at(1))["summary"], "Search and send through the Mail app on this computer.");

  // A hand-written Home Assistant entry with its token kept.
  write_mcp(home, {{"home-assistant", {{"type", "http"}, {"url", "http://ha.local:8123/api/mcp"}, {"disabled", true}}}});
  secrets.store.store(token_secret_name("home-assistant"), "label", "tok");
  Json ha = to_json(*preset_row("home-assistant"));
  EXPECT_EQ(ha.dump(),
            R"({"id":"home-assistant","title":"Home Assistant","summary":"Asking about and controlling the devices you run through Home Assistant is not in this version of Tovrin.","reaches":"Nothing: Tovrin does not connect to Home Assistant.","caveat":null,"held":"It cannot be turned on.","docs":null,"needs_url":true,"needs_token":true,"requirement":null,"configured":true,"disabled":true,"url":"http://ha.local:8123/api/mcp","has_token":true,"proven_models":["Qwen3-8B-Q4_K_M.gguf","Qwen3VL-8B-Instruct-Q4_K_M.gguf","Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf","hermes-4_3_36b-Q4_K_M.gguf","Qwen2.5-VL-72B-Instruct-Q4_K_M.gguf"]})");
  EXPECT_EQ(preset_row("Weather").error(), "no preset called 'Weather'");

  // A store that fails only makes has_token false.
  secrets.store.set_reachable(false);
  EXPECT_FALSE(preset_row("home-assistant")->has_token);
  write_file(home.household() / "mcp.json", "{");
  EXPECT_TRUE(preset_rows().error().starts_with("mcp.json has a mistake. Details: "));
}

TEST(FindNpx, FirstRegularFileLinksFollowedFoldersSkipped) {
  TempHome home;
  fs::path folder = home.path() / "a", link = home.path() / "b", plain = home.path() / "c";
  fs::create_directories(folder / "npx");  // a folder named npx
  fs::create_directories(link);
  write_file(home.path() / "real-npx", "");
  fs::create_symlink(home.path() / "real-npx", link / "npx");
  fs::create_directories(plain);
  write_file(plain / "npx", "");  // not executable: still found
  struct Case {
    std::string path;
    std::optional<fs::path> found;
  };
  const std::vector<Case> cases = {
      {folder.string(), std::nullopt},
      {"::" + folder.string() + ":" + link.string() + ":" + plain.string(), link / "npx"},
      {plain.string() + ":" + link.string(), plain / "npx"},
  };
  for (const auto& c : cases) {
    PathScope path(c.path);
    EXPECT_EQ(find_npx(), c.found) << c.path;
    auto requirement = find_node_runtime(PresetKind::NpxProgram);
    EXPECT_EQ(requirement->found.has_value(), c.found.has_value());
  }
  EXPECT_FALSE(find_node_runtime(PresetKind::AddressServer));
}

// ------------------------------------------------------------ enable, disable, forget

TEST(PresetEnable, AlwaysRefusesAndTouchesNothing) {
  TempHome home;
  StoreScope secrets;
  write_mcp(home, {{"weather", {{"command", "npx"}}}});
  const std::string before = read_file(home.household() / "mcp.json");
  struct Case {
    const char* id;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"weather",
       "Weather is not available yet. The only maintained weather server routes every place outside the United "
       "States to Open-Meteo, whose free tier excludes commercial products, and it cannot be pinned to "
       "api.weather.gov and MET Norway. This ships when it can be, or when a server that uses only those two "
       "exists."},
      {"mail",
       "Mail is not available yet. Held until Mail's permission prompt has been tested on a real Mac. Gmail's own "
       "API will not be offered: every scope that reads mail is one Google restricts, and the workaround puts a "
       "Google Cloud project on your household."},
      {"home-assistant", "Home Assistant control is not in this version of Tovrin."},
      {" weather", "no preset called ' weather'"},
  };
  for (const auto& c : cases) EXPECT_EQ(preset_enable(c.id).error(), c.text) << c.id;
  EXPECT_EQ(read_file(home.household() / "mcp.json"), before);
  EXPECT_TRUE(secrets.store.contents().empty());
  EXPECT_FALSE(fs::exists(home.app_data() / "tools-allowed.json"));
}

const std::string line_peer = (peers / "scripts" / "line-peer.sh").string();

TEST(PresetDisableAndForget, FlagOrRemoveTheEntryItsApprovalAndTokenAndStopTheServer) {
  TempHome home;
  StoreScope secrets;
  Registry registry;
  Value file = Value::parse(default_mcp_json());
  file["mcpServers"]["weather"] = {{"command", line_peer}, {"args", {"answer"}}, {"disabled", false}, {"note", 1}};
  file["mcpServers"]["other"] = {{"command", line_peer}};
  write_file(home.household() / "mcp.json", pretty(file));
  approve_all();
  ASSERT_TRUE(start_mcp_entry(registry, read_mcp_json()->at(1)));
  ASSERT_TRUE(registry.contains("weather"));

  // No entry: nothing written.
  const std::string before = read_file(home.household() / "mcp.json");
  auto mail = preset_disable(registry, "mail");
  ASSERT_TRUE(mail.has_value()) << mail.error();
  EXPECT_FALSE(mail->configured);
  EXPECT_EQ(read_file(home.household() / "mcp.json"), before);

  auto row = preset_disable(registry, "weather");
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_TRUE(row->configured && row->disabled);
  EXPECT_FALSE(registry.contains("weather"));
  Value after = Value::parse(read_file(home.household() / "mcp.json"));
  Value expected = file;
  expected["mcpServers"]["weather"]["disabled"] = true;
  EXPECT_EQ(after, expected);  // _readme, _examples and the other members kept

  // Forgetting: the entry, its approval and its token go; no token kept is
  // no failure either.
  ASSERT_TRUE(start_mcp_entry(registry, read_mcp_json()->at(0)));
  secrets.store.store(token_secret_name("weather"), "label", "tok");
  row = preset_forget(registry, "weather");
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_FALSE(row->configured);
  EXPECT_FALSE(Value::parse(read_file(home.household() / "mcp.json"))["mcpServers"].contains("weather"));
  EXPECT_EQ(load_tools_allowed().count("weather"), 0u);
  EXPECT_EQ(load_tools_allowed().count("other"), 1u);
  EXPECT_TRUE(secrets.store.contents().empty());
  EXPECT_TRUE(registry.contains("other"));
  EXPECT_TRUE(preset_forget(registry, "weather").has_value());

  EXPECT_EQ(delete_keychain_token("a\"b").error(), "'a\"b' cannot name an item in the password store");
}

// A store that is reached and refuses every removal.
class RefusingStore : public platform::MemorySecretStore {
 public:
  Status remove(const std::string&) override { return fail(" locked\n"); }
};

TEST(PresetForget, AStoreOutOfReachHoldsNoTokenSoRemoveSucceedsEachTime) {
  TempHome home;
  StoreScope secrets;
  Registry registry;
  write_mcp(home, {{"weather", {{"command", line_peer}}}, {"mail", {{"command", line_peer}}}});
  approve_all();
  secrets.store.set_reachable(false);
  for (const char* id : {"weather", "weather", "mail"}) {
    auto row = preset_forget(registry, id);
    ASSERT_TRUE(row.has_value()) << id << ": " << row.error();
    EXPECT_FALSE(row->configured) << id;
  }
  EXPECT_TRUE(load_tools_allowed().empty());

  // A store that answers with a failure still stops the forget, in the
  // household's words.
  RefusingStore refusing;
  platform::set_secret_store(&refusing);
  EXPECT_EQ(preset_forget(registry, "weather").error(), "the password store failed: locked");
}

// ------------------------------------------------------------ tables

TEST(HassAddress, NormalisedOrRefused) {
  const std::string example = "http://homeassistant.local:8123";
  struct Case {
    std::string in;
    Result<std::string> out;
  };
  const std::vector<Case> cases = {
      {"  HTTP://Home.Local:8123/lovelace/0/ ", "http://Home.Local:8123"},
      {"homeassistant.local", "http://homeassistant.local:8123"},
      {"https://ha.example.org", "https://ha.example.org"},
      {"http://10.0.0.5?x#y", "http://10.0.0.5:8123"},
      {"http://[fe80::1]", "http://[fe80::1]:8123"},
      {"http://[fe80::1]:9000/", "http://[fe80::1]:9000"},
      {"FTP://ha.local", fail("ftp:// is not an address Home Assistant answers on; use http:// or https://.")},
      {"://ha.local", fail(":// is not an address Home Assistant answers on; use http:// or https://.")},
      {"http://me:secret@ha.local",
       fail("Leave user names and passwords out of the address; the access token is what signs in.")},
      {" ha local ", fail("' ha local ' is not an address; try " + example +
                          " or the IP address of the machine running Home Assistant.")},
      {"http://ha\u00a0local", fail("'http://ha\u00a0local' is not an address; try " + example +
                                   " or the IP address of the machine running Home Assistant.")},
      {"http:///path", fail("'http:///path' is not an address; try " + example +
                            " or the IP address of the machine running Home Assistant.")},
      {"/", fail("Enter the address of your Home Assistant, such as " + example + ".")},
  };
  for (const auto& c : cases) EXPECT_EQ(check_hass_address(c.in), c.out) << c.in;
}

TEST(HassVersion, OnlyAReadableVersionBefore2025Point2IsTooOld) {
  struct Case {
    const char* version;
    bool too_old;
  };
  const std::vector<Case> cases = {
      {"2025.1.3", true}, {" +2024.12.0 ", true}, {"2025.1b0", true}, {"2025.2.0", false}, {"2026.1", false},
      {"2024", false},    {"dev", false},         {"1999.1", false},  {"2024.13", false}, {"2024.x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hass_version_too_old(c.version), c.too_old) << c.version;
}

// ------------------------------------------------------------ checks

// The stand-in Home Assistant, with its request lines on a pipe.
struct FakeHass {
  explicit FakeHass(std::vector<std::string> args) {
    auto node = platform::find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (!node) return;
    args.insert(args.begin(), (peers / "fake-hass.mjs").string());
    platform::SpawnOptions o;
    o.out = platform::Stream::pipe;
    o.err = platform::Stream::null;
    auto child = platform::spawn_process(*node, args, o);
    if (!child) return;
    pid = child->pid;
    out = child->stdout_fd;
    std::string first = line(10'000);
    if (first.starts_with("PORT ")) port = std::stoi(first.substr(5));
  }
  ~FakeHass() {
    if (pid > 0) platform::kill_and_reap(pid);
    if (out >= 0) ::close(out);
  }
  // The next request line, or "" when none came within `wait_ms`.
  std::string line(int wait_ms) {
    std::string text;
    char ch;
    for (;;) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0 || ::read(out, &ch, 1) != 1) return text;
      if (ch == '\n') return text;
      text += ch;
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  pid_t pid = -1;
  int out = -1;
  int port = 0;
};

class HassCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNLESS_MCP_PEERS(peers_installed());
  }
  // A fake with `args`, the home-assistant entry at its address (with a
  // path and slash the check drops) approved, and `token` kept.
  Result<PresetCheck> check(FakeHass& hass, std::optional<std::string> token = "good-token") {
    EXPECT_GT(hass.port, 0);
    write_mcp(home, {{"home-assistant", {{"type", "http"}, {"url", hass.base() + "/api/mcp/"}}}});
    approve_all();
    if (token) secrets.store.store(token_secret_name("home-assistant"), "label", *token);
    return preset_check("home-assistant");
  }
  TempHome home;
  StoreScope secrets;
};

TEST_F(HassCheck, VersionLocationToolsAndSnapshot) {
  FakeHass hass({"--location", "Home"});
  auto r = check(hass);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(to_json(*r).dump(),
            R"({"summary":"Home Assistant 2025.6.1 (Home) at 127.0.0.1:)" + std::to_string(hass.port) +
                R"( answered with 2 tools.","tools":["HassTurnOn","GetLiveContext"],"version":"2025.6.1","exposed":"- Kitchen light: on","hint":"Only what you have exposed to Assist is reachable here. If a device is missing, expose it in Home Assistant under Settings, Voice assistants, Expose."})");
  auto log = netlog::snapshot();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const netlog::NetEvent& e) {
    return e.url == hass.base() + "/api/config" && e.purpose == "Home Assistant: version check";
  }));
  EXPECT_EQ(hass.line(2000), "GET /api/config Bearer good-token");
  EXPECT_EQ(hass.line(2000), "POST /api/mcp Bearer good-token");
}

TEST_F(HassCheck, SummaryAndEndpointVariants) {
  struct Case {
    std::vector<std::string> args;
    std::string summary_start;  // or the failure text
    bool ok;
  };
  const std::string no_mcp =
      "Home Assistant 2025.6.1 answered, but its Model Context Protocol Server integration is not set up. In Home "
      "Assistant open Settings, Devices and services, Add integration, and add \"Model Context Protocol Server\". "
      "Then try again.";
  const std::vector<Case> cases = {
      {{"--location", ""}, "Home Assistant 2025.6.1 at 127.0.0.1:", true},
      {{"--mcp", "sse"}, "Home Assistant 2025.6.1 at 127.0.0.1:", true},
      {{"--mcp", "none"}, no_mcp, false},
      {{"--version", "2025.1.3"},
       "Home Assistant 2025.1.3 is too old for this: its Model Context Protocol Server integration arrived in "
       "2025.2. Update Home Assistant, then try again.",
       false},
      {{"--version", "2025.2.0"}, "Home Assistant 2025.2.0 at", true},
      {{"--version", "2024"}, "Home Assistant 2024 at", true},
  };
  for (const auto& c : cases) {
    FakeHass hass(c.args);
    auto r = check(hass);
    ASSERT_EQ(r.has_value(), c.ok) << c.args[1] << ": " << (r ? r->summary : r.error());
    EXPECT_TRUE((r ? r->summary : r.error()).starts_with(c.summary_start)) << (r ? r->summary : r.error());
  }
}

TEST_F(HassCheck, TokenRefusedMissingOrNeverSentElsewhere) {
  FakeHass hass({});
  std::string host = "127.0.0.1:" + std::to_string(hass.port);
  EXPECT_EQ(check(hass, "wrong").error(),
            host + " did not accept that token. Make a new long-lived access token in Home Assistant under your "
                   "profile, Security, and paste the whole of it.");
  secrets.store.remove(token_secret_name("home-assistant"));
  EXPECT_EQ(check(hass, std::nullopt).error(),
            "no token is kept for Home Assistant; turn it off and on again with a token");

  // A redirect to another port is the answer itself; the other server hears
  // nothing. One to the same place is followed.
  FakeHass other({});
  FakeHass away({"--redirect", other.base() + "/api/config"});
  EXPECT_EQ(check(away).error(), "127.0.0.1:" + std::to_string(away.port) +
                                     " answered, but not as Home Assistant (it did not answer with JSON: " +
                                     json_read::parse_strict("").error().text() +
                                     "). Check the address and the port; Home Assistant itself listens on 8123.");
  EXPECT_EQ(other.line(300), "");
  FakeHass same({"--redirect", "/api/real-config"});
  EXPECT_TRUE(check(same).has_value());

  // Redirects that a splitter of its own reads as the same server but curl
  // sends to 127.0.0.2 are not followed: the token never gets there.
  testing::Recorder elsewhere;
  const std::string there = "127.0.0.2:" + std::to_string(elsewhere.port());
  for (const std::string& location : std::vector<std::string>{
           "http://127.0.0.1:{port}\\@" + there + "/api/config", "http://127.0.0.1:{port}\\x:y@" + there + "/api/config",
        "HTTP://127.0.0.1:{port}\\\\@" + there + "/api/config", "http://127.0.0.1:{port}\\@" + there,
        "http://127.0.0.1:{port}%40" + there + "/api/config", "http://127.0.0.1:{port}@@" + there + "/api/config",
        "http://[::1]:{port}@" + there + "/api/config", "http://127.0.0.1:+{port}/api/config"}) {
    FakeHass bent({"--redirect", location});
    EXPECT_FALSE(check(bent).has_value()) << location;
  }
  EXPECT_EQ(elsewhere.connections(), 0);

  // Nothing listening.
  int port = hass.port;
  platform::kill_and_reap(hass.pid);
  hass.pid = -1;
  auto r = check(hass);
  EXPECT_TRUE(r.error().starts_with("Nothing answered at 127.0.0.1:" + std::to_string(port) + " (")) << r.error();
}

TEST_F(HassCheck, SnapshotCutToItsFirst4000CharactersAndBlankIsNone) {
  FakeHass long_one({"--snapshot-chars", "5000"});
  auto r = check(long_one);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r->exposed, [] {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += "é";
    return s;
  }());
  FakeHass blank({"--snapshot", " \n\t "});
  r = check(blank);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->exposed);
}

TEST_F(HassCheck, AWaitingEntryIsNeverOpenedAndOtherPresetsUseTheServersOwnName) {
  FakeHass hass({});
  write_mcp(home, {{"home-assistant", {{"type", "http"}, {"url", hass.base()}}}});
  secrets.store.store(token_secret_name("home-assistant"), "label", "good-token");
  EXPECT_EQ(preset_check("home-assistant").error(),
            "Home Assistant is waiting for your approval, so Tovrin did not open it. Allow it in Workshop > Tools, "
            "then check it again.");
  EXPECT_EQ(hass.line(300), "");
  EXPECT_EQ(preset_check("weather").error(), "Weather is not turned on");
  write_mcp(home, {{"home-assistant", {{"command", "ha"}}}});
  approve_all();
  EXPECT_EQ(preset_check("home-assistant").error(), "the Home Assistant entry has no address");

  std::string everything = (peers / "node_modules" / ".bin" / "mcp-server-everything").string();
  write_mcp(home, {{"weather", {{"command", everything}, {"args", {"stdio"}}}}});
  approve_all();
  auto r = preset_check("weather");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->summary.starts_with("mcp-servers/everything 2.0.0 started and offers ")) << r->summary;
  EXPECT_TRUE(r->summary.ends_with(" tools.")) << r->summary;
  EXPECT_FALSE(r->tools.empty());
  EXPECT_FALSE(r->version || r->exposed || r->hint);
}

}  // namespace preset_tests
}  // namespace tovrin::mcp
