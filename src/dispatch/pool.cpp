#include "dispatch/pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tovrin::dispatch {

// Shared with the workers, so a worker still finishing its job after the
// pool has gone touches nothing that has been destroyed.
struct WorkerPool::State {
  explicit State(std::size_t b) : bound(b == 0 ? 1 : b) {}

  const std::size_t bound;
  mutable std::mutex mutex;
  std::condition_variable work;   // a job queued, or the pool draining
  std::condition_variable idle;   // a job finished
  std::deque<Job> jobs;
  std::size_t workers = 0;
  std::size_t busy = 0;
  bool draining = false;
};

namespace {

void worker_loop(std::shared_ptr<WorkerPool::State> s, Job first) {
  Job job = std::move(first);
  for (;;) {
    try {
      if (job.run) job.run();
    } catch (...) {
      // A job answers its own failures; nothing may end the worker.
    }
    std::unique_lock lock(s->mutex);
    --s->busy;
    s->idle.notify_all();
    s->work.wait(lock, [&] { return s->draining || !s->jobs.empty(); });
    if (s->draining) {
      --s->workers;
      s->idle.notify_all();
      return;
    }
    job = std::move(s->jobs.front());
    s->jobs.pop_front();
    ++s->busy;
  }
}

void refuse(Job& job) {
  try {
    if (job.refuse) job.refuse();
  } catch (...) {
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t bound) : state_(std::make_shared<State>(bound)) {}

WorkerPool::~WorkerPool() { drain(); }

bool WorkerPool::submit(Job job) {
  std::unique_lock lock(state_->mutex);
  if (state_->draining) {
    lock.unlock();
    refuse(job);
    return false;
  }
  std::size_t idle_workers = state_->workers - state_->busy;
  if (idle_workers > state_->jobs.size() || state_->workers >= state_->bound) {
    state_->jobs.push_back(std::move(job));
    state_->work.notify_one();
    return true;
  }
  ++state_->workers;
  ++state_->busy;
  try {
    std::thread(worker_loop, state_, std::move(job)).detach();
  } catch (const std::system_error&) {
    // No new thread now: the job waits for a worker there is, or is refused
    // when there is none.
    --state_->workers;
    --state_->busy;
    if (state_->workers == 0) {
      lock.unlock();
      refuse(job);
      return false;
    }
    state_->jobs.push_back(std::move(job));
  }
  return true;
}

bool WorkerPool::drain(std::chrono::milliseconds limit) {
  std::deque<Job> refused;
  std::unique_lock lock(state_->mutex);
  state_->draining = true;
  refused.swap(state_->jobs);
  state_->work.notify_all();
  lock.unlock();
  for (Job& job : refused) refuse(job);
  lock.lock();
  return state_->idle.wait_for(lock, limit, [&] { return state_->busy == 0; });
}

std::size_t WorkerPool::workers() const {
  std::lock_guard lock(state_->mutex);
  return state_->workers;
}

std::size_t WorkerPool::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->busy;
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->jobs.size();
}

}  // namespace tovrin::dispatch
