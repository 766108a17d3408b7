// The process-wide lists of child processes that must not outlive the
// application, each behind its own lock.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <vector>

namespace tovrin {

class PidList {
 public:
  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase(pids_, pid);
  }
  // Takes the whole list out, leaving it empty.
  std::vector<pid_t> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(pids_, {});
  }
  std::vector<pid_t> snapshot() {
    std::lock_guard lock(mutex_);
    return pids_;
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> pids_;
};

// Every engine child; every tool server that is a program.
PidList& engine_child_pids();
PidList& tool_server_child_pids();

}  // namespace tovrin
