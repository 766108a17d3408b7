// The worker pool task commands run on: it grows a worker at a time up to
// its bound while every worker is busy, queues work past the bound, and at
// exit stops taking work, refuses what is still queued and waits a short
// while for what runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tovrin::dispatch {

// Tasks can wait on the household (a dialog, an approval, an engine start),
// so the bound is large enough that those never starve the rest.
inline constexpr std::size_t default_worker_bound = 256;
inline constexpr std::chrono::milliseconds default_drain_limit{2000};

struct Job {
  std::function<void()> run;
  // Called instead of `run` when the job is refused at exit.
  std::function<void()> refuse;
};

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t bound = default_worker_bound);
  // Drains with the default limit.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands the job to an idle worker, to a new worker while fewer than the
  // bound exist, or to the queue. After drain() the job is refused at once
  // and false is returned.
  bool submit(Job job);

  // Stops taking work, refuses every queued job and waits up to `limit` for
  // the running ones; true when none runs any more.
  bool drain(std::chrono::milliseconds limit = default_drain_limit);

  std::size_t workers() const;
  std::size_t running() const;
  std::size_t queued() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tovrin::dispatch
