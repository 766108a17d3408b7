// The network activity log, the socket listing read from /proc, the local
// address, and the net_activity command on the loopback host.
#include "netlog/netlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "settings/settings.h"
#include "support/app_process.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using platform::SocketProto;
using platform::SocketRow;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

const fs::path fixtures = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures" / "proc-net";

using testing::TestClock;

// ---------------------------------------------------------------- log

TEST(Netlog, EveryRequestIsKeptInOrderWithTheClocksTime) {
  TestClock clock{0, TestClock::Sleep::none};
  platform::set_clock(&clock);
  std::size_t before = netlog::snapshot().size();
  for (int i = 0; i < 200; ++i) {
    clock.now = 1'700'000'000'000 + i;
    netlog::netlog_record("https://huggingface.co/x/" + std::to_string(i), "Hugging Face model lookup", i);
  }
  clock.now = -5;  // a clock before the epoch reads as 0
  netlog::netlog_record("lan://192.168.1.0/24", "Scan of your home network, run when you ask", 0);
  platform::set_clock(nullptr);

  auto log = netlog::snapshot();
  ASSERT_EQ(log.size(), before + 201);
  for (int i = 0; i < 200; ++i) {
    const auto& e = log[before + i];
    EXPECT_EQ(e.url, "https://huggingface.co/x/" + std::to_string(i));
    EXPECT_EQ(e.timestamp_ms, std::uint64_t(1'700'000'000'000 + i));
    EXPECT_EQ(e.bytes, std::uint64_t(i));
  }
  EXPECT_EQ(log.back().timestamp_ms, 0u);
  EXPECT_EQ(netlog::to_json(log.back()).dump(),
            R"({"timestamp_ms":0,"url":"lan://192.168.1.0/24","purpose":"Scan of your home network, run when you ask","bytes":0})");
}

TEST(Netlog, CredentialsNeverReachTheLog) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://user:secret@10.0.0.5:8080/v1/models", "http://10.0.0.5:8080/v1/models"},
      {"https://token@host/path?q=a@b", "https://host/path?q=a@b"},
      // Curl reads this password as "5000\\", sending to 127.0.0.2.
      {"http://127.0.0.1:5000\\@127.0.0.2:6000/m", "http://127.0.0.2:6000/m"},
      // Text curl cannot read never reaches a server; none of it is shown.
      {"https://a:b@c@host:1", "an address Tovrin could not read"},
      {"http://host/x@y", "http://host/x@y"},
      {"http://host:8080", "http://host:8080"},
      {"mcp://@scope/server/tool", "mcp://@scope/server/tool"},
      {"not a url", "an address Tovrin could not read"},
  };
  for (const auto& c : cases) EXPECT_EQ(netlog::strip_credentials(c.in), c.out) << c.in;

  netlog::netlog_record("http://me:hunter2@192.168.1.9:8080/v1/models", "Model list from another computer", 3);
  auto log = netlog::snapshot();
  EXPECT_EQ(log.back().url, "http://192.168.1.9:8080/v1/models");
}

// ---------------------------------------------------------------- /proc tables

TEST(ProcNet, RecordedTablesReadAsLsofWouldShowThem) {
  auto tcp = platform::parse_proc_net(read_file(fixtures / "tcp"), SocketProto::tcp);
  ASSERT_EQ(tcp.size(), 4u);
  EXPECT_EQ(tcp[0].inode, 50685u);
  EXPECT_EQ(platform::connection_text(tcp[0]), "*:44787 (LISTEN)");
  EXPECT_EQ(platform::connection_text(tcp[1]), "127.0.0.1:38643 (LISTEN)");
  EXPECT_EQ(platform::connection_text(tcp[2]), "127.0.0.1:50588->127.0.0.1:38643 (ESTABLISHED)");

  auto tcp6 = platform::parse_proc_net(read_file(fixtures / "tcp6"), SocketProto::tcp6);
  ASSERT_EQ(tcp6.size(), 1u);
  EXPECT_EQ(platform::connection_text(tcp6[0]), "[::1]:59469 (LISTEN)");

  auto udp = platform::parse_proc_net(read_file(fixtures / "udp"), SocketProto::udp);
  ASSERT_EQ(udp.size(), 1u);
  EXPECT_EQ(platform::connection_text(udp[0]), "127.0.0.1:46875");  // UDP has no state

  auto udp6 = platform::parse_proc_net(read_file(fixtures / "udp6"), SocketProto::udp6);
  ASSERT_EQ(udp6.size(), 1u);
  EXPECT_EQ(platform::connection_text(udp6[0]), "[::1]:51068->[::1]:9");
}

TEST(ProcNet, TheHeaderAndBrokenLinesAreNeverRows) {
  std::string text = read_file(fixtures / "tcp");
  EXPECT_TRUE(platform::parse_proc_net(text.substr(0, text.find('\n') + 1), SocketProto::tcp).empty());
  std::string broken = text.substr(0, text.find('\n') + 1) +
                       "   1: 0100007F:96F3 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0\n"  // no inode
                       "   2: ZZ00007F:96F3 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 7 1\n"
                       "   3: 0100007F:96F3 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 8 1";
  auto rows = platform::parse_proc_net(broken, SocketProto::tcp);
  ASSERT_EQ(rows.size(), 1u);  // the last line, even without a line break after it
  EXPECT_EQ(rows[0].inode, 8u);
  EXPECT_TRUE(platform::parse_proc_net("", SocketProto::tcp).empty());
}

// A /proc of two processes made from the recorded tables: the first holds
// the recorded sockets (plus a pipe and a socket of another family), the
// second is gone.
TEST(ProcNet, SocketsOfTheGivenProcessesInDescriptorOrder) {
  TempHome home;
  fs::path root = home.path() / "proc";
  fs::path p = root / "4242";
  fs::create_directories(p / "net");
  fs::create_directories(p / "fd");
  write_file(p / "comm", "tovrin-desktop\n");
  for (const char* t : {"tcp", "tcp6", "udp", "udp6"}) fs::copy_file(fixtures / t, p / "net" / t);
  std::istringstream fds(read_file(fixtures / "fds"));
  std::string fd, inode;
  while (fds >> fd >> inode) fs::create_symlink("socket:[" + inode + "]", p / "fd" / fd);
  fs::create_symlink("pipe:[777]", p / "fd" / "10");
  fs::create_symlink("socket:[999999]", p / "fd" / "11");  // a local (Unix) socket
  fs::create_symlink("/dev/null", p / "fd" / "0");

  auto rows = platform::list_sockets({4242, 5555}, root);
  std::vector<SocketRow> expected = {
      {"tovrin-desktop", "127.0.0.1:38643 (LISTEN)"},
      {"tovrin-desktop", "[::1]:59469 (LISTEN)"},
      {"tovrin-desktop", "*:44787 (LISTEN)"},
      {"tovrin-desktop", "127.0.0.1:50588->127.0.0.1:38643 (ESTABLISHED)"},
      {"tovrin-desktop", "127.0.0.1:38643->127.0.0.1:50588 (ESTABLISHED)"},
      {"tovrin-desktop", "127.0.0.1:46875"},
      {"tovrin-desktop", "[::1]:51068->[::1]:9"},
  };
  EXPECT_EQ(rows, expected);
  EXPECT_TRUE(platform::list_sockets({5555}, root).empty());
}

TEST(ProcNet, OurOwnListenerShowsUpInTheRealProc) {
  // A listening socket of this test process, on loopback.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::string want = "127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " (LISTEN)";
  auto rows = platform::list_sockets({::getpid()});
  ::close(s);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const SocketRow& r) { return r.connection == want; })) << want;
}

// ---------------------------------------------------------------- local address

TEST(LocalIp, ThePrivateAddressOfAnInterfaceThatIsUp) {
  using I = platform::InterfaceAddress;
  struct Case {
    std::vector<I> interfaces;
    std::optional<std::string> ip;
  } cases[] = {
      {{}, std::nullopt},
      {{{"lo", true, true, "127.0.0.1", "", ""}}, std::nullopt},
      {{{"lo", true, true, "127.0.0.1", "", ""}, {"eth0", false, false, "192.168.1.4", "", ""}}, std::nullopt},
      {{{"lo", true, true, "127.0.0.1", "", ""}, {"eth0", true, false, "192.168.1.4", "", ""}}, "192.168.1.4"},
      {{{"tun0", true, false, "100.64.0.2", "", ""}, {"wlan0", true, false, "10.0.0.7", "", ""}}, "10.0.0.7"},
      {{{"wlan0", true, false, "172.20.1.2", "", ""}, {"eth1", true, false, "192.168.0.2", "", ""}}, "172.20.1.2"},
      {{{"eth0", true, false, "203.0.113.5", "", ""}}, "203.0.113.5"},
      {{{"eth0", true, false, "", "", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto facts = platform::choose_lan_facts(c.interfaces, std::nullopt);
    EXPECT_EQ(facts ? std::optional(facts->address) : std::nullopt, c.ip);
  }
}

// ---------------------------------------------------------------- command

TEST(NetActivity, AnswersItsSixKeysOnTheLoopbackHost) {
  TempHome home;
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto r = app.invoke("net_activity");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"events", "sockets", "engine_pid", "engine_port", "lan_enabled", "local_ip"}));
  EXPECT_EQ(r.body["events"], Json::array());
  EXPECT_TRUE(r.body["engine_pid"].is_null());
  EXPECT_TRUE(r.body["engine_port"].is_null());
  EXPECT_EQ(r.body["lan_enabled"], false);
  EXPECT_TRUE(r.body["local_ip"].is_null());
  // The loopback host's own listener is one of the application's sockets.
  std::string want = "127.0.0.1:" + std::to_string(app.port()) + " (LISTEN)";
  bool found = false;
  for (const auto& row : r.body["sockets"]) {
    EXPECT_EQ(row.size(), 2u);
    found |= row["connection"] == want;
  }
  EXPECT_TRUE(found) << r.body["sockets"].dump();
}

TEST(NetActivity, TheLocalAddressIsLookedUpOnlyWhenSharingOnTheHomeNetwork) {
  TempHome home;
  Settings s;
  s.lan_enabled = true;
  ASSERT_TRUE(settings::save(s));
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto r = app.invoke("net_activity");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["lan_enabled"], true);
  EXPECT_EQ(r.body["local_ip"], platform::local_ip() ? Json(*platform::local_ip()) : Json(nullptr));
}

}  // namespace
}  // namespace tovrin
