// Child processes: each ends with the application however the application
// ends, starts with default signal dispositions, and never sees the host keys.
#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

// Whether the process has gone (or is only a zombie waiting for its reaper).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return gone(pid);
}

// A process of ours that starts one child, says its id, and waits; killing
// it stands for the application being killed.
TEST(Children, EndWhenTheApplicationIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    ::close(report[0]);
    auto child = spawn_process("/bin/sleep", {"600"});
    pid_t pid = child ? child->pid : -1;
    [[maybe_unused]] auto n = ::write(report[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  ASSERT_GT(child, 0);
  EXPECT_FALSE(gone(child));
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  EXPECT_TRUE(gone_within(child, std::chrono::seconds(5)));
  if (!gone(child)) ::kill(child, SIGKILL);
}

// The parent-death signal follows the thread that made the child: a child
// started from a thread that has since ended (a chat turn's) lives on.
TEST(Children, OutliveTheThreadThatStartedThem) {
  pid_t pid = -1;
  std::thread([&] {
    auto child = spawn_process("/bin/sleep", {"600"});
    if (child) pid = child->pid;
  }).join();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(gone(pid));
  kill_and_reap(pid);
}

// Starting children from many threads at once: each gets its own pipes and
// its own words back.
TEST(Children, StartFromManyThreadsAtOnce) {
  std::vector<std::string> said(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < said.size(); ++i)
    threads.emplace_back([&said, i] {
      SpawnOptions options;
      options.out = Stream::pipe;
      options.err = Stream::pipe;
      options.env = {"WORD=" + std::to_string(i)};
      auto child = spawn_process("/bin/sh", {"-c", "echo $WORD; echo err >&2"}, options);
      if (!child) return;
      Finished done = drain_until_exit(*child, {.max_out = 1024, .timeout_ms = 10000});
      said[i] = done.out + exit_words(done.wait_status);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < said.size(); ++i) EXPECT_EQ(said[i], std::to_string(i) + "\nexit code 0");
}

TEST(Children, StartWithDefaultSignalsAndWithoutTheHostKeys) {
  tovrin::testing::TempHome home;
  fs::path out = home.path() / "out.txt";
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("TOVRIN_SHELL_KEY", "page-secret", 1);
  ::setenv("TOVRIN_CONTROL_KEY", "control-secret", 1);
  SpawnOptions options;
  options.out = Stream::file;
  options.out_file = out;
  // Our environment, and one given whole: neither passes a key on.
  for (bool given : {false, true}) {
    options.env = given ? with_variable(environment_lines(), "EXTRA", std::string("1")) : std::vector<std::string>{};
    auto child = spawn_process("/bin/sh", {"-c", "grep SigIgn /proc/self/status; env"}, options);
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(exit_words(reap(child->pid)), "exit code 0");
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // No standard signal ignored (the C library keeps its own real-time
    // ones out of reach, so only the lower 31 are looked at).
    auto at = text.str().find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << text.str();
    unsigned long long ignored = std::stoull(text.str().substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << text.str().substr(at, 24);
    EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("EXTRA=1") != std::string::npos, given);
  }
  ::unsetenv("TOVRIN_SHELL_KEY");
  ::unsetenv("TOVRIN_CONTROL_KEY");
  ::signal(SIGPIPE, SIG_DFL);
}

TEST(Children, AProgramThatCannotRunIsAFailure) {
  auto child = spawn_process("/nonexistent/program", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  // A folder that cannot be entered fails the same way, before the exec.
  SpawnOptions options;
  options.working_dir = "/nonexistent/folder";
  options.out = Stream::pipe;
  child = spawn_process("/bin/true", {}, options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

// A child in a group of its own, in the folder asked for, reading its
// standard input from our pipe and writing its output to another.
TEST(Children, OwnGroupFolderAndStreams) {
  tovrin::testing::TempHome home;
  SpawnOptions options;
  options.in = Stream::pipe;
  options.out = Stream::pipe;
  options.err = Stream::null;
  options.own_process_group = true;
  options.working_dir = home.path();
  auto child = spawn_process("/bin/sh", {"-c", "read line; echo \"$line $(pwd) $(ps -o pgid= -p $$ | tr -d ' ')\""},
                             options);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(::write(child->stdin_fd, "hello\n", 6), 6);
  ::close(child->stdin_fd);
  Finished done = drain_until_exit(*child, {.max_out = 1024, .timeout_ms = 10000});
  EXPECT_EQ(exit_words(done.wait_status), "exit code 0");
  EXPECT_EQ(done.out, "hello " + fs::canonical(home.path()).string() + " " + std::to_string(child->pid) + "\n");
}


// A child that says too much, runs too long or is asked to stop is ended
// there, with what it said before, in its group too.
TEST(Children, DrainEndsAChildAtEachLimit) {
  std::atomic<bool> stop{false};
  struct Case {
    const char* script;
    DrainLimits limits;
    DrainEnd end;
    std::string out;
  };
  const Case cases[] = {
      {"echo hi; exit 3", {.max_out = 64, .timeout_ms = 10000}, DrainEnd::exited, "hi\n"},
      {"head -c 100000000 /dev/zero | tr '\\0' x; sleep 600", {.max_out = 8, .timeout_ms = 60000}, DrainEnd::too_large,
       "xxxxxxxx"},
      {"echo early; sleep 600 & wait", {.max_out = 64, .timeout_ms = 300}, DrainEnd::timed_out, "early\n"},
      {"echo asked; sleep 600 & wait", {.max_out = 64, .timeout_ms = 60000, .stop = &stop}, DrainEnd::stopped,
       "asked\n"},
      // Its outputs closed, still running: the deadline holds all the same.
      {"echo shut; exec >&- 2>&-; sleep 600", {.max_out = 64, .timeout_ms = 300}, DrainEnd::timed_out, "shut\n"},
  };
  for (const Case& c : cases) {
    SpawnOptions options;
    options.out = Stream::pipe;
    options.err = Stream::pipe;
    options.own_process_group = true;
    auto child = spawn_process("/bin/sh", {"-c", c.script}, options);
    ASSERT_TRUE(child) << child.error();
    std::thread asker;
    if (c.limits.stop) {
      asker = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
      });
    }
    auto started = std::chrono::steady_clock::now();
    Finished done = drain_until_exit(*child, c.limits);
    if (asker.joinable()) asker.join();
    EXPECT_EQ(done.end, c.end) << c.script;
    EXPECT_EQ(done.out, c.out) << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.script;
    if (c.end != DrainEnd::exited) {
      EXPECT_EQ(exit_words(done.wait_status), "signal 9 (SIGKILL)") << c.script;
    }
    // Nothing of the group is left: the sleeps died with their shell.
    bool group_gone = false;
    for (int i = 0; i < 250 && !group_gone; ++i) {
      group_gone = true;
      for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0, group = 0;
        rest >> state >> parent >> group;
        if (group == child->pid && state != 'Z') group_gone = false;
      }
      if (!group_gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(group_gone) << c.script;
  }
}

}  // namespace
}  // namespace tovrin::platform
