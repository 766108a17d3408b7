// The system keychain for real: gnome-keyring in a private D-Bus session
// (its own bus with no services to start, a fresh login keyring in a
// temporary HOME), reached through our Secret Service code exactly as the
// settings reach it, and checked from outside with secret-tool.
#include "platform/secrets.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/open.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Set in the copy of this test that runs inside the private session.
constexpr const char* inside_session = "TOVRIN_TEST_KEYCHAIN_SESSION";
constexpr const char* key_name = "remote-engine-key";
constexpr const char* key_label = "Tovrin: key for another computer's AI";

// A session bus that starts nothing on request: only the daemon the test
// starts itself can answer for the keychain.
std::string bus_config(const fs::path& socket_dir) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + socket_dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

struct Ran {
  int status;
  std::string out;
};

// Runs a program to its end with `input` on its standard input; its output
// and errors together.
Ran run(const std::string& program, const std::vector<std::string>& args, const fs::path& log,
        const std::string& input = "", const std::vector<std::string>& env = {}) {
  auto path = find_on_path(program);
  if (!path) return {-1, program + " is not installed (scripts/setup.sh installs it)"};
  SpawnOptions options;
  options.env = env;
  options.in = Stream::pipe;
  options.out = Stream::file;
  options.out_file = log;
  options.err = Stream::file;
  options.err_file = log.string() + ".err";
  auto child = spawn_process(*path, args, options);
  if (!child) return {-1, child.error()};
  if (!input.empty()) (void)!::write(child->stdin_fd, input.data(), input.size());
  ::close(child->stdin_fd);
  int status = reap(child->pid);
  return {status, read_file(log) + read_file(log.string() + ".err")};
}

// What write_secret says on standard error while it is run.
std::string warning_of_write(const std::string& secret) {
  ::testing::internal::CaptureStderr();
  write_secret(key_name, key_label, secret);
  return ::testing::internal::GetCapturedStderr();
}

// What the store holds under our name; a failed look-up fails the test.
std::optional<std::string> held(SecretStore& store) {
  auto found = store.lookup(key_name);
  EXPECT_TRUE(found) << (found ? "" : found.error());
  return found ? *found : std::nullopt;
}

// The keychain's own view: the stored items of our name, as secret-tool lists them.
std::string listed(const fs::path& log) {
  return run("secret-tool", {"search", "--all", "name", key_name}, log).out;
}

void in_the_session() {
  const fs::path home = std::getenv("HOME");
  const fs::path log = home / "tool.log";
  set_secret_store(nullptr);  // the system's store

  // No keychain: without a bus at all, then on a bus where nothing answers.
  // The secret is kept for this session and one clear line says why.
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  struct Case {
    bool bus;
    std::string reason;
  };
  for (const Case& c : {Case{false, "no session bus for the Secret Service"},
                        Case{true, "The name org.freedesktop.secrets was not provided by any .service files"}}) {
    SCOPED_TRACE(c.reason);
    if (!c.bus) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(warning_of_write("kept-in-memory"),
              "secret store: " + c.reason + "; keys for other systems are kept for this session only\n");
    EXPECT_EQ(read_secret(key_name), "kept-in-memory");
    EXPECT_EQ(warning_of_write("still-in-memory"), "");  // said once per process
    EXPECT_EQ(read_secret(key_name), "still-in-memory");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    set_secret_store(nullptr);
  }

  // A fresh login keyring, unlocked with a password on standard input.
  SpawnOptions options;
  options.in = Stream::pipe;
  options.out = Stream::file;
  options.out_file = home / "keyring.log";
  options.err = Stream::file;
  options.err_file = home / "keyring.err";
  auto daemon = spawn_process(*find_on_path("gnome-keyring-daemon"),
                              {"--foreground", "--unlock", "--components=secrets"}, options);
  ASSERT_TRUE(daemon) << daemon.error();
  (void)!::write(daemon->stdin_fd, "household", 9);
  ::close(daemon->stdin_fd);
  auto store = make_system_secret_store();
  bool answering = false;
  for (int i = 0; i < 200 && !answering; ++i) {
    answering = store->lookup("nothing-here").has_value();
    if (!answering) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(answering) << read_file(home / "keyring.err");

  EXPECT_EQ(held(*store), std::nullopt);
  EXPECT_EQ(warning_of_write("first key"), "");
  EXPECT_EQ(held(*store), "first key");
  EXPECT_EQ(run("secret-tool", {"lookup", "name", key_name}, log).out, "first key");
  EXPECT_NE(listed(log).find("label = " + std::string(key_label) + "\n"), std::string::npos) << listed(log);

  // Replaced in place: one item, the new secret.
  EXPECT_EQ(warning_of_write("second key"), "");
  EXPECT_EQ(held(*store), "second key");
  EXPECT_EQ(read_secret(key_name), "second key");
  std::string items = listed(log);
  EXPECT_EQ(items.find("label = "), items.rfind("label = ")) << items;

  // An empty secret deletes the item; deleting again is no failure.
  EXPECT_EQ(warning_of_write(""), "");
  EXPECT_EQ(held(*store), std::nullopt);
  EXPECT_EQ(listed(log), "");
  EXPECT_TRUE(store->remove(key_name));
  EXPECT_EQ(read_secret(key_name), std::nullopt);

  kill_and_reap(daemon->pid);
}

TEST(Keychain, StoresReadsReplacesAndDeletesThroughGnomeKeyring) {
  if (std::getenv(inside_session)) return in_the_session();

  testing::TempHome home;
  fs::path runtime = home.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  write_file(home.path() / "bus.conf", bus_config(runtime));
  std::vector<std::string> env = environment_lines();
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
           {"HOME", home.path().string()},
           {"XDG_RUNTIME_DIR", runtime.string()},
           {"XDG_DATA_HOME", (home.path() / ".local" / "share").string()},
           {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
           {inside_session, "1"}})
    env = with_variable(std::move(env), name, value);
  const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name();
  Ran inside = run("dbus-run-session",
                   {"--config-file=" + (home.path() / "bus.conf").string(), "--",
                    fs::read_symlink("/proc/self/exe").string(), filter},
                   home.path() / "session.log", "", env);
  EXPECT_EQ(inside.status, 0) << inside.out;
  EXPECT_NE(inside.out.find("[  PASSED  ] 1 test"), std::string::npos) << inside.out;
  EXPECT_TRUE(fs::exists(home.path() / ".local" / "share" / "keyrings" / "login.keyring")) << inside.out;
}

}  // namespace
}  // namespace tovrin::platform
