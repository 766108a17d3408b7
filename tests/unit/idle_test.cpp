// The idle unload, driven by a test clock: it stops a local engine nobody
// has used for the chosen minutes, tells the page, and leaves alone an
// engine that is answering, starting, remote or never used; a start is no use.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <thread>

#include "engine/engine.h"
#include "engine/idle.h"
#include "engine/launch.h"
#include "fake_engine_client.h"
#include "platform/process.h"
#include "platform/clock.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

using tovrin::Json;
namespace engine = tovrin::engine;

namespace {

// A stand-in engine process.
pid_t spawn_sleeper() {
  auto spawned = tovrin::platform::spawn_process("/bin/sleep", {"600"});
  return spawned ? spawned->pid : -1;
}

bool reaped_or_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

void set_minutes(std::uint32_t minutes) {
  tovrin::Settings s;
  s.idle_unload_minutes = minutes;
  ASSERT_TRUE(tovrin::settings::save(s));
}

struct Idle : ::testing::Test {
  tovrin::testing::TempHome home;
  tovrin::platform::NullShell shell;
  engine::Engine owner{shell};
  engine::EngineHandle& record() { return engine::EngineTestAccess::record(owner); }
  // Sleeps really (an engine start waits on a real process) and moves the
  // test's time by as much; tests move it further themselves.
  tovrin::testing::TestClock clock{10'000'000, tovrin::testing::TestClock::Sleep::real_moves_time};
  pid_t pid = -1;

  void SetUp() override { tovrin::platform::set_clock(&clock); }
  void TearDown() override {
    {
      std::lock_guard lock(record().mutex);
      record().child.reset();
    }
    tovrin::platform::set_clock(nullptr);
  }

  void run_local_engine() {
    pid = spawn_sleeper();
    ASSERT_GT(pid, 0);
    engine::register_engine_pid(static_cast<std::uint32_t>(pid));
    engine::ChildProcess process;
    process.id = pid;
    std::lock_guard lock(record().mutex);
    record().child.emplace("m.gguf", process, 4321);
    record().state = engine::status::Running{"m.gguf", 4321};
  }
  void last_used_ago(std::int64_t ms) {
    std::lock_guard lock(record().mutex);
    record().last_used = clock.now.load() - ms;
  }
  void make_model_file() {
    auto dir = home.app_data() / "models";
    std::filesystem::create_directories(dir);
    tovrin::testing::write_file(dir / "m.gguf", "GGUF");
  }
  std::size_t status_events() {
    std::size_t n = 0;
    for (auto& e : shell.events())
      if (e.name == "engine-status") ++n;
    return n;
  }
};

}  // namespace

TEST_F(Idle, UnloadsOnlyAnIdleLocalEngineAfterTheChosenMinutes) {
  struct Case {
    const char* what;
    std::uint32_t minutes;
    std::optional<std::int64_t> idle_ms;
    bool unloads;
  };
  const std::int64_t minute = 60'000;
  std::vector<Case> cases = {
      {"never", 0, 10 * 24 * 60 * minute, false},
      {"4:59 of 5", 5, 5 * minute - 1000, false},
      {"5:00 of 5", 5, 5 * minute, true},
      {"never used", 5, std::nullopt, false},
      {"used in the future", 5, -minute, false},
  };
  for (auto& c : cases) {
    set_minutes(c.minutes);
    run_local_engine();
    {
      std::lock_guard lock(record().mutex);
      record().last_used.reset();
    }
    if (c.idle_ms) last_used_ago(*c.idle_ms);
    std::size_t before = status_events();
    EXPECT_EQ(owner.idle_unload_check(), c.unloads) << c.what;
    std::lock_guard lock(record().mutex);
    if (c.unloads) {
      EXPECT_FALSE(record().child) << c.what;
      EXPECT_FALSE(record().last_used) << c.what;
      EXPECT_EQ(engine::state_text(record().state), std::string("stopped")) << c.what;
      EXPECT_TRUE(reaped_or_gone(pid)) << c.what;
      EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty()) << c.what;
      ASSERT_EQ(status_events(), before + 1) << c.what;
      EXPECT_EQ(shell.events().back().payload.dump(), R"({"state":"stopped"})");
    } else {
      EXPECT_TRUE(record().child) << c.what;
      EXPECT_EQ(status_events(), before) << c.what;
      record().child.reset();
      EXPECT_TRUE(reaped_or_gone(pid)) << c.what;
    }
  }
}

TEST_F(Idle, ARequestInFlightPostponesTheUnloadToTheNextCheck) {
  set_minutes(5);
  run_local_engine();
  last_used_ago(60 * 60'000);
  {
    engine::InFlight answering;
    EXPECT_FALSE(owner.idle_unload_check());
    std::lock_guard lock(record().mutex);
    EXPECT_TRUE(record().child);
  }
  EXPECT_TRUE(owner.idle_unload_check());
  EXPECT_EQ(status_events(), 1u);
}

TEST_F(Idle, AnotherComputersAiOrAStartUnderWayIsLeftAlone) {
  set_minutes(5);
  for (engine::EngineStatus state : std::vector<engine::EngineStatus>{
           engine::status::RunningRemote{"m", "http://192.0.2.1"}, engine::status::Starting{"m.gguf"}}) {
    {
      std::lock_guard lock(record().mutex);
      record().state = state;
      record().last_used = clock.now.load() - 60 * 60'000;
    }
    EXPECT_FALSE(owner.idle_unload_check());
    std::lock_guard lock(record().mutex);
    EXPECT_EQ(record().state, state);
  }
  EXPECT_EQ(status_events(), 0u);
}

TEST_F(Idle, AStartLeavesTheLastUseAsItWas) {
  set_minutes(5);
  make_model_file();
  struct Case {
    const char* what;
    std::optional<std::int64_t> used_ago_ms;
    bool unloads_at_first_check;
  } cases[] = {
      // Nobody has used it: it stays, however long.
      {"never used", std::nullopt, false},
      // The last use before the start still counts.
      {"used a day ago", 24 * 60 * 60'000, true},
  };
  for (auto& c : cases) {
    {
      std::lock_guard lock(record().mutex);
      record().last_used.reset();
    }
    if (c.used_ago_ms) last_used_ago(*c.used_ago_ms);
    auto before = owner.last_use();
    auto started = owner.start("m.gguf", tovrin::testing::fake_engine_program());
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(std::holds_alternative<engine::status::Running>(*started)) << engine::engine_status_json(*started);
    EXPECT_EQ(owner.last_use(), before) << c.what;
    clock.now += 60'000;
    EXPECT_EQ(owner.idle_unload_check(), c.unloads_at_first_check) << c.what;
    if (!c.unloads_at_first_check) {
      clock.now += 10 * 24 * 60 * 60'000LL;
      EXPECT_FALSE(owner.idle_unload_check()) << c.what;
      owner.stop();
    }
    EXPECT_TRUE(tovrin::platform::engine_child_pids().snapshot().empty()) << c.what;
  }
}

// The thread itself: one check per 60 seconds of clock time. Runs last: the
// thread lives on, parked in its clock.
namespace {

class StepClock : public tovrin::platform::Clock {
 public:
  std::int64_t now_ms() override { return now.load(); }
  void sleep_ms(std::int64_t ms) override {
    std::unique_lock lock(mutex);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return tickets > 0; });
    --tickets;
    now += ms;
  }
  void step() {
    std::unique_lock lock(mutex);
    int target = entered + 1;
    ++tickets;
    cv.notify_all();
    // The check after this sleep is done once the thread sleeps again.
    cv.wait(lock, [&] { return entered >= target; });
  }
  std::atomic<std::int64_t> now{50'000'000};
  std::mutex mutex;
  std::condition_variable cv;
  int tickets = 0;
  int entered = 0;
};

}  // namespace

TEST(IdleWatchdog, ChecksEveryMinuteOfClockTime) {
  tovrin::testing::TempHome home;
  set_minutes(5);
  auto* clock = new StepClock;
  auto* shell = new tovrin::platform::NullShell;
  auto* owner = new engine::Engine(*shell);
  engine::EngineHandle& record = engine::EngineTestAccess::record(*owner);
  tovrin::platform::set_clock(clock);

  pid_t pid = spawn_sleeper();
  ASSERT_GT(pid, 0);
  engine::register_engine_pid(static_cast<std::uint32_t>(pid));
  {
    engine::ChildProcess process;
    process.id = pid;
    std::lock_guard lock(record.mutex);
    record.child.emplace("m.gguf", process, 4321);
    record.state = engine::status::Running{"m.gguf", 4321};
    record.last_used = clock->now.load();
  }
  ASSERT_TRUE(engine::start_idle_unload_watchdog(*owner));
  {
    std::unique_lock lock(clock->mutex);
    clock->cv.wait(lock, [&] { return clock->entered >= 1; });
  }
  for (int minute = 1; minute <= 4; ++minute) {
    clock->step();
    std::lock_guard lock(record.mutex);
    EXPECT_TRUE(record.child) << minute;
  }
  clock->step();
  {
    std::lock_guard lock(record.mutex);
    EXPECT_FALSE(record.child);
  }
  auto events = shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "engine-status");
  EXPECT_EQ(events[0].payload.dump(), R"({"state":"stopped"})");
  EXPECT_TRUE(reaped_or_gone(pid));
  // The watchdog thread lives on, waiting on this clock for a step that never
  // comes (which is why the clock and the owner are never freed); the tests
  // after this one in the same process get the real clock back.
  tovrin::platform::set_clock(nullptr);
}
