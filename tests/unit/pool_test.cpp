// The task pool: it grows to its bound and no further, queues past it, and at
// exit refuses what is queued and waits a short while for what runs; a task
// command still queued then gets the dispatcher's failure text.
#include "dispatch/pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/dispatch.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using dispatch::Job;
using dispatch::WorkerPool;

// Jobs that hold their worker until the gate opens.
struct Gate {
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> refused{0};

  Job job() {
    return {[this] {
              ++started;
              opened.wait();
              ++finished;
            },
            [this] { ++refused; }};
  }
  void open() { open_promise.set_value(); }
};

// Polls until `done` holds or ten seconds pass.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(WorkerPool, GrowsToItsBoundThenQueues) {
  Gate gate;
  WorkerPool pool(3);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pool.submit(gate.job()));
  ASSERT_TRUE(eventually([&] { return gate.started == 3; }));
  EXPECT_EQ(pool.workers(), 3u);
  EXPECT_EQ(pool.running(), 3u);
  EXPECT_EQ(pool.queued(), 2u);
  gate.open();
  // The queued jobs run on the workers there are.
  ASSERT_TRUE(eventually([&] { return gate.finished == 5; }));
  EXPECT_EQ(pool.workers(), 3u);
  EXPECT_TRUE(pool.drain(1s));
  EXPECT_EQ(gate.refused, 0);
}

TEST(WorkerPool, AnIdleWorkerIsReusedBeforeANewOneStarts) {
  WorkerPool pool(8);
  for (int i = 0; i < 4; ++i) {
    std::promise<void> done;
    auto finished = done.get_future();
    ASSERT_TRUE(pool.submit({[&done] { done.set_value(); }, {}}));
    finished.wait();
    ASSERT_TRUE(eventually([&] { return pool.running() == 0; }));
  }
  EXPECT_EQ(pool.workers(), 1u);
}

TEST(WorkerPool, DrainRefusesTheQueueAndWaitsForWhatRuns) {
  Gate gate;
  WorkerPool pool(2);
  for (int i = 0; i < 4; ++i) pool.submit(gate.job());
  ASSERT_TRUE(eventually([&] { return gate.started == 2; }));

  // The running jobs are still held: the wait ends at its limit.
  EXPECT_FALSE(pool.drain(50ms));
  EXPECT_EQ(gate.refused, 2);
  EXPECT_EQ(pool.queued(), 0u);
  // Nothing more is taken, and what is offered is refused at once.
  EXPECT_FALSE(pool.submit(gate.job()));
  EXPECT_EQ(gate.refused, 3);

  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.open();
  });
  EXPECT_TRUE(pool.drain(10s));
  opener.join();
  EXPECT_EQ(gate.finished, 2);
  EXPECT_EQ(gate.started, 2);
}

TEST(WorkerPool, AJobThatThrowsLeavesItsWorkerWorking) {
  WorkerPool pool(1);
  pool.submit({[] { throw 7; }, {}});
  std::promise<void> ran;
  auto second = ran.get_future();
  pool.submit({[&ran] { ran.set_value(); }, {}});
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, AWorkerOutlivingThePoolTouchesNothingOfIt) {
  Gate gate;
  {
    WorkerPool pool(1);
    pool.submit(gate.job());
    ASSERT_TRUE(eventually([&] { return gate.started == 1; }));
    EXPECT_FALSE(pool.drain(10ms));
  }  // the pool is gone while its worker still runs
  gate.open();
  EXPECT_TRUE(eventually([&] { return gate.finished == 1; }));
}

TEST(DispatchAtExit, ATaskStillQueuedGetsTheFailureText) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dispatch::Table table;
  table.add("slow_task", dispatch::Kind::task, [released](const dispatch::Args&) -> Result<Json> {
    released.wait();
    return Json("done");
  });
  WorkerPool pool(1);
  std::mutex mutex;
  std::vector<std::pair<bool, Json>> answers;
  auto respond = [&](bool ok, const Json& value) {
    std::lock_guard lock(mutex);
    answers.emplace_back(ok, value);
  };
  dispatch::dispatch(table, pool, {"slow_task", Json::object(), respond});
  dispatch::dispatch(table, pool, {"slow_task", Json::object(), respond});
  ASSERT_TRUE(eventually([&] { return pool.running() == 1 && pool.queued() == 1; }));

  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release.set_value();
  });
  EXPECT_TRUE(pool.drain(10s));
  releaser.join();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(false, Json("unexpected failure in slow_task")));
    EXPECT_EQ(answers[1], std::make_pair(true, Json("done")));
  }
  // A call after the drain is answered at once with the same text.
  dispatch::dispatch(table, pool, {"slow_task", Json::object(), respond});
  std::lock_guard lock(mutex);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2], std::make_pair(false, Json("unexpected failure in slow_task")));
}

}  // namespace
}  // namespace tovrin
