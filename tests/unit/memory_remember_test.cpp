// Remember requests in chat, the remember command's append to memory.md and
// the two-line questions a written line raises.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "dispatch/dispatch.h"
#include "memory/memory_internal.h"
#include "platform/clock.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using memory::MemoryPlace;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

using testing::TestClock;

Json user(std::string text) { return Json{{"role", "user"}, {"content", std::move(text)}}; }

TEST(RememberRequest, Recognised) {
  struct Case {
    Json messages;
    std::optional<std::string> fact;
  };
  // The rows take the request from the latest user message, where it opens the text in upper or
  // lower case. Commas, colons and spaces after it are dropped, so "remember that,, :  x" gives
  // "x", and a request with nothing left gives no fact. An assistant reply after it changes
  // nothing, but a later user message hides it. A no-break space separates words like a plain one.
  const std::vector<Case> cases = {
      {Json::array({user("Please remember that: the bins go out on Tuesday")}), "the bins go out on Tuesday"},
      {Json::array({user("  REMEMBER THAT the gate sticks ")}), "the gate sticks"},
      {Json::array({user("remember that,, :  x")}), "x"},
      {Json::array({user("Remember that")}), std::nullopt},
      {Json::array({user("Remember that , : ")}), std::nullopt},
      {Json::array({user("remember thatcher")}), std::nullopt},
      {Json::array({user("Can you remember that film?")}), std::nullopt},
      {Json::array({user("remember that the key\n\n[Attached file: a.pdf]")}), std::nullopt},
      {Json::array({user("remember that old"), Json{{"role", "assistant"}, {"content", "ok"}}}), "old"},
      {Json::array({user("remember that old"), user("hello")}), std::nullopt},
      {Json::array({Json{{"role", "user"}, {"content", Json::array({"remember that x"})}}}), std::nullopt},
      {Json::array({Json{{"role", "assistant"}, {"content", "remember that x"}}}), std::nullopt},
      {Json::array({user("Remember that\u00a0the shed key is blue")}), "the shed key is blue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages.dump());
    EXPECT_EQ(memory::find_remember_request(c.messages), c.fact);
  }
}

// Holds the clock and the time zone still, so the date stamped on a line can be compared as fixed
// text. The zone is half a day ahead of UTC, which makes a UTC date differ from the local one the
// tests expect.
class Remember : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz = tz;
    setenv("TZ", "Pacific/Auckland", 1);
    // The C library picks up a changed TZ here; local time could otherwise still follow the old
    // zone.
    tzset();
    unsetenv("TOVRIN_MEMORY_DIR");
    clock.now = 1'790'000'000'000;  // 2026-09-21 14:13 UTC, 2026-09-22 in Auckland
    platform::set_clock(&clock);
  }
  void TearDown() override {
    // The platform was given the address of a member, so it must let go before the fixture is
    // destroyed.
    platform::set_clock(nullptr);
    // An empty optional means TZ was not set at all, which is not the same as set to nothing, so
    // it is unset again.
    if (old_tz) setenv("TZ", old_tz->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  fs::path memory_md() const { return home.household() / "Memory" / "memory.md"; }
  TempHome home;
  TestClock clock;
  std::optional<std::string> old_tz;
};

TEST_F(Remember, WritesTheLineAndAsksAboutContradictions) {
  EXPECT_EQ(memory::today_local_date(), "2026-09-22");
  EXPECT_EQ(memory::remember("  ").error(), "There is nothing to add.");
  ASSERT_TRUE(memory::remember("We have\na dog"));
  // The line feed inside the fact has become a space, because a fact takes one line of the file.
  EXPECT_TRUE(read_file(memory_md()).ends_with("\n\n- [2026-09-22] We have a dog\n"));

  write_file(memory_md(), "- [2026-01-02] We don't have a cat");  // no final line feed
  write_file(home.household() / "HOUSE.md", "# House\n- [2026-01-01] The cat is allergic to fish\n");
  ASSERT_TRUE(memory::remember("We have a cat"));
  // The old last line had no line feed, so one is put in before the new line; without it the two
  // facts would run together.
  EXPECT_EQ(read_file(memory_md()), "- [2026-01-02] We don't have a cat\n- [2026-09-22] We have a cat\n");
  EXPECT_TRUE(memory::load_proposals().empty());  // "don" is a key word of the old line

  // Written as "do not", the old line differs from the new one by its negation alone, so this time
  // a question is stored.
  write_file(memory_md(), "- [2026-01-02] We do not have a cat\n");
  ASSERT_TRUE(memory::remember("We have a cat"));
  ASSERT_TRUE(memory::remember("The cat is not allergic to fish"));
  auto waiting = memory::load_proposals();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].which, (std::vector<std::string>{"- [2026-01-02] We do not have a cat", "- [2026-09-22] We have a cat"}));
  EXPECT_EQ(waiting[0].destination, MemoryPlace::memory());
  EXPECT_EQ(waiting[1].which[0], "- [2026-01-01] The cat is allergic to fish");
  // which_in runs parallel to which: the older line comes from HOUSE.md, still there from the step
  // above, and the new one from memory.md.
  EXPECT_EQ(waiting[1].which_in, (std::vector{MemoryPlace::house(), MemoryPlace::memory()}));
  EXPECT_TRUE(waiting[1].health);
}

TEST_F(Remember, ThroughTheCommandTable) {
  dispatch::Table table;
  memory::add_commands(table, nullptr);
  const auto* command = table.find("remember");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->kind, dispatch::Kind::task);  // off the main thread: it reads every memory file
  auto reply = command->run(dispatch::Args("remember", Json{{"text", "The gate sticks"}}));
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_TRUE(reply->is_null());
  EXPECT_TRUE(read_file(memory_md()).ends_with("- [2026-09-22] The gate sticks\n"));
}

TEST_F(Remember, ManyAtOnceLoseNoLine) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // The numbers t * 10 + i run from 0 to 79 without a repeat, so the 80 facts are all
      // different.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(memory::remember("fact " + std::to_string(t * 10 + i)));
    });
  for (auto& thread : threads) thread.join();
  auto text = read_file(memory_md());
  EXPECT_EQ(memory::memory_lines(text).size(), 80u);
  EXPECT_TRUE(text.starts_with("# Tovrin memory\n\n")) << text;  // made once, before any line
}

// In a user and mount namespace of its own, the memory folder is a tmpfs of
// two pages holding memory.md: a long line cannot fit. Exit 0 when remember
// refused it and left the file byte for byte as it was with nothing beside
// it; 77 when namespaces are not allowed here.
int refused_on_a_full_disk(const fs::path& folder) {
  // Both ids are read before unshare, since in the new user namespace they have no mapping until
  // the maps below are written.
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
  // Linux lets an unprivileged process write gid_map only after setgroups is denied. Each
  // temporary stream closes at the end of its statement, so the writes reach the kernel in this
  // order.
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  // Private propagation keeps the tmpfs mounted next inside this namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8k") != 0) return 77;
  if (!memory::remember("The gate sticks")) return 2;
  const std::string before = read_file(folder / "memory.md");
  // 12,000 bytes exceed the whole 8 KiB of the tmpfs, so the append has to fail whatever else is
  // stored there.
  if (memory::remember("a long fact " + std::string(12'000, 'y'))) return 3;
  if (read_file(folder / "memory.md") != before) return 4;
  if (std::distance(fs::directory_iterator(folder), fs::directory_iterator()) != 1) return 5;
  // After the refusal a short line must still go in, which shows that the failed attempt did not
  // use up the space.
  return memory::remember("The bins go out on Tuesday") && read_file(folder / "memory.md").ends_with("\n- [2026-09-22] The bins go out on Tuesday\n") ? 0 : 6;
}

TEST_F(Remember, ALineRefusedOnAFullDiskLeavesTheFileAsItWas) {
  fs::path folder = home.household() / "Memory";
  // The folder is the mount point, so it has to exist before the child mounts over it.
  fs::create_directories(folder);
  // The namespaces are entered in a child, leaving the test process as it was. unshare with
  // CLONE_NEWUSER also needs a single-threaded caller, which a freshly forked child is.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // _exit skips destructors and exit handlers, so the child cannot clean up the fixture its parent
  // is still using. The exit code carries the result back.
  if (pid == 0) ::_exit(refused_on_a_full_disk(folder));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user and mount namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tovrin
