#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

extern char** environ;

namespace tovrin::platform {

PidList& engine_child_pids() {
  static PidList list;
  return list;
}

PidList& tool_server_child_pids() {
  static PidList list;
  return list;
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string folder(path_value.substr(start, end - start));
    std::filesystem::path candidate = (folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder)) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> environment_lines() {
  std::vector<std::string> lines;
  for (char** e = environ; e && *e; ++e) lines.emplace_back(*e);
  return lines;
}

std::vector<std::string> with_variable(std::vector<std::string> lines, std::string_view name,
                                       const std::optional<std::string>& value) {
  std::erase_if(lines, [&](const std::string& kv) {
    return kv == name || (kv.size() > name.size() && kv.starts_with(name) && kv[name.size()] == '=');
  });
  if (value) lines.push_back(std::string(name) + "=" + *value);
  return lines;
}

namespace {

void close_both(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
}

}  // namespace

namespace {

// Names of our own secrets; no child sees them.
constexpr std::string_view private_variables[] = {"TOVRIN_SHELL_KEY", "TOVRIN_CONTROL_KEY"};

bool private_variable(const std::string& line) {
  for (auto name : private_variables)
    if (line == name || (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=')) return true;
  return false;
}

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  Stream streams[3];
  int child_ends[3];
  const char* files[3];
  pid_t parent;
  const char* working_dir;  // nullptr: ours
  bool own_group;
  // Set by the child before it gives up: it shares our memory until it
  // execs or exits, so the error number needs no pipe.
  volatile int error;
};

// In the child, between the clone and the exec. The child runs in our
// memory on a stack of its own, with its own descriptors, dispositions and
// folder, while the thread that cloned it waits: only plain system calls
// here, nothing that takes a lock or allocates.
[[noreturn]] void give_up(ChildPlan& plan, int err) {
  plan.error = err == 0 ? EINVAL : err;
  ::_exit(127);
}

[[noreturn]] void become_child(ChildPlan& plan) {
  // The child ends with us, even when we are killed; if we ended before
  // this took effect, it ends now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.parent) ::_exit(127);
  // Default dispositions, then no blocked signal: nothing we ignore
  // (SIGPIPE) or catch is passed on. Every signal stays blocked until no
  // handler of ours is left to run in our memory.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // No descriptor of ours beyond the three streams reaches the program.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (plan.own_group) ::setpgid(0, 0);
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) give_up(plan, errno);
  for (int fd = 0; fd < 3; ++fd) {
    int source = -1;
    switch (plan.streams[fd]) {
      case Stream::inherit:
        continue;
      case Stream::null:
        source = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        break;
      case Stream::pipe:
        source = plan.child_ends[fd];
        break;
      case Stream::file:
        source = ::open(plan.files[fd], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        break;
    }
    if (source < 0) give_up(plan, errno);
    // A descriptor already in place keeps its close-on-exec flag through
    // dup2, so it is cleared by hand.
    if (source == fd ? ::fcntl(fd, F_SETFD, 0) < 0 : ::dup2(source, fd) < 0) give_up(plan, errno);
  }
  ::execve(plan.program, plan.argv, plan.envp);
  give_up(plan, errno);
}

int child_entry(void* plan) { become_child(*static_cast<ChildPlan*>(plan)); }

// Children are cloned from one long-lived thread of ours: the parent-death
// signal follows the thread that made the child, not the process, so a
// child made by a thread that ends (a chat turn's, a routine's) would be
// killed with it. The clone shares our memory and the spawner waits until
// the child has exec'd, so no page table is copied however large we are.
// A process forked from ours has no spawner thread; it makes its own the
// first time it spawns.
class Spawner {
 public:
  static Spawner& instance() {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { current_.store(nullptr); }); });
    if (Spawner* s = current_.load(std::memory_order_acquire)) return *s;
    // Never destroyed: children may start until the end. Of two made at
    // once, one is kept; the other has no thread yet and goes.
    auto* made = new Spawner();
    Spawner* expected = nullptr;
    if (!current_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      delete made;
      return *expected;
    }
    made->start();
    return *made;
  }

  // Clones and execs; the child's id, or the error number.
  std::pair<pid_t, int> run(ChildPlan& plan) {
    Job job{&plan};
    std::unique_lock lock(mutex_);
    if (!started_) return {-1, EAGAIN};
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    ChildPlan* plan;
    bool done = false;
    std::pair<pid_t, int> result{-1, 0};
  };

  void start() {
    std::lock_guard lock(mutex_);
    // The child's stack, with a guard page below it.
    void* map = ::mmap(nullptr, stack_bytes + guard_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
    if (map == MAP_FAILED) return;
    ::mprotect(map, guard_bytes, PROT_NONE);
    stack_top_ = static_cast<char*>(map) + stack_bytes + guard_bytes;
    try {
      std::thread([this] { serve(); }).detach();
      started_ = true;
    } catch (...) {
      ::munmap(map, stack_bytes + guard_bytes);
    }
  }

  void serve() {
    // Every signal stays blocked here, so none is handled in a child that
    // still shares our memory before it has reset its dispositions.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      auto result = clone_exec(*job->plan);
      lock.lock();
      job->result = result;
      job->done = true;
      cv_.notify_all();
    }
  }

  std::pair<pid_t, int> clone_exec(ChildPlan& plan) {
    plan.parent = ::getpid();
    plan.error = 0;
    pid_t pid = ::clone(child_entry, stack_top_, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (pid < 0) return {-1, errno};
    // The child has exec'd or given up by now.
    if (int err = plan.error; err != 0) {
      reap(pid);
      return {-1, err};
    }
    return {pid, 0};
  }

  static constexpr std::size_t stack_bytes = 256 * 1024;
  static constexpr std::size_t guard_bytes = 4096;
  static inline std::atomic<Spawner*> current_{nullptr};

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> jobs_;
  bool started_ = false;
  char* stack_top_ = nullptr;
};

}  // namespace

Result<Spawned> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const SpawnOptions& options) {
  const Stream streams[3] = {options.in, options.out, options.err};
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  for (int fd = 0; fd < 3; ++fd) {
    if (streams[fd] == Stream::pipe && ::pipe2(pipes[fd], O_CLOEXEC) != 0) {
      int err = errno;
      for (auto& p : pipes) close_both(p);
      return fail(os_error_text(err));
    }
  }

  std::vector<std::string> env;
  if (!options.empty_env) env = options.env.empty() ? environment_lines() : options.env;
  if (!options.pass_host_keys) std::erase_if(env, private_variable);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = program.string();
  std::vector<std::string> argv_strings = {prog};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  ChildPlan plan{};
  plan.program = prog.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  for (int fd = 0; fd < 3; ++fd) {
    plan.streams[fd] = streams[fd];
    plan.child_ends[fd] = pipes[fd][fd == 0 ? 0 : 1];
    plan.files[fd] = fd == 2 ? options.err_file.c_str() : options.out_file.c_str();
  }
  std::string working_dir = options.working_dir.string();
  plan.working_dir = working_dir.empty() ? nullptr : working_dir.c_str();
  plan.own_group = options.own_process_group;
  auto [pid, err] = Spawner::instance().run(plan);

  Spawned out;
  // The child's ends are closed here; ours are kept when the spawn worked.
  for (int fd = 0; fd < 3; ++fd) {
    if (streams[fd] != Stream::pipe) continue;
    int& child_end = pipes[fd][fd == 0 ? 0 : 1];
    int& our_end = pipes[fd][fd == 0 ? 1 : 0];
    ::close(child_end);
    child_end = -1;
    if (err != 0) {
      ::close(our_end);
      our_end = -1;
    }
  }
  if (err != 0) return fail(os_error_text(err));
  out.pid = pid;
  out.stdin_fd = pipes[0][1];
  out.stdout_fd = pipes[1][0];
  out.stderr_fd = pipes[2][0];
  return out;
}

int reap(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return st;
}

std::optional<int> try_reap(pid_t pid) {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return st;
  return std::nullopt;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid);
}

void wait_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

void kill_unreaped(pid_t pid) {
  ::kill(pid, SIGKILL);
  wait_unreaped(pid);
}

int peek_ended(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  return info.si_pid == pid ? 1 : 0;
}

Finished drain_until_exit(Spawned& child, const DrainLimits& limits) {
  Finished done;
  struct Source {
    int fd;
    std::string* into;
    std::size_t cap;
  } sources[2] = {{child.stdout_fd, &done.out, limits.max_out}, {child.stderr_fd, &done.err, limits.max_err}};
  auto monotonic = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  const std::int64_t deadline = monotonic() + limits.timeout_ms;
  // Once both pipes are closed (or when there were none) the child may still
  // run: its end is waited for under the same deadline and stop flag, through
  // a descriptor that becomes readable when it ends (or every 20 ms without).
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
  std::optional<int> status;
  char buffer[65536];
  while (done.end == DrainEnd::exited) {
    pollfd fds[2];
    int count = 0;
    for (auto& s : sources)
      if (s.fd >= 0) fds[count++] = {s.fd, POLLIN, 0};
    if (count == 0 && (status = try_reap(child.pid))) break;
    std::int64_t left = deadline - monotonic();
    if (left <= 0) {
      done.end = DrainEnd::timed_out;
      break;
    }
    if (limits.stop && limits.stop->load()) {
      done.end = DrainEnd::stopped;
      break;
    }
    int watched = count;
    if (count == 0 && pidfd >= 0) fds[watched++] = {pidfd, POLLIN, 0};
    std::int64_t slice = limits.stop ? 100 : left;
    if (watched == 0) slice = std::min<std::int64_t>(slice, 20);
    if (::poll(fds, static_cast<nfds_t>(watched), static_cast<int>(std::min(left, slice))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      for (auto& s : sources) {
        if (s.fd != fds[i].fd) continue;
        ssize_t n = ::read(s.fd, buffer, sizeof buffer);
        if (n > 0) {
          std::size_t room = s.cap - std::min(s.cap, s.into->size());
          s.into->append(buffer, std::min(room, static_cast<std::size_t>(n)));
          if (s.into == &done.out && static_cast<std::size_t>(n) > room) done.end = DrainEnd::too_large;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(s.fd);
          s.fd = -1;
        }
      }
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  for (auto& s : sources)
    if (s.fd >= 0) ::close(s.fd);
  child.stdout_fd = -1;
  child.stderr_fd = -1;
  if (done.end != DrainEnd::exited) {
    ::kill(-child.pid, limits.end_signal);
    ::kill(child.pid, limits.end_signal);
  }
  done.wait_status = status ? *status : reap(child.pid);
  return done;
}

std::string exit_words(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = ::sigabbrev_np(sig);
    return "signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "wait status " + std::to_string(status);
}

}  // namespace tovrin::platform
