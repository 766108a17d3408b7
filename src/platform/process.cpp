#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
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
  int report_fd;
  const char* working_dir;  // nullptr: ours
  bool own_group;  // the child writes errno here when the exec fails
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_child(const ChildPlan& plan) {
  // The child ends with us, even when we are killed; if we ended before
  // this took effect, it ends now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.parent) ::_exit(127);
  // Default dispositions and no blocked signal: nothing we ignore (SIGPIPE)
  // or catch is passed on.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // No descriptor of ours beyond the three streams reaches the program.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (plan.own_group) ::setpgid(0, 0);
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) {
    int err = errno;
    [[maybe_unused]] auto n = ::write(plan.report_fd, &err, sizeof err);
    ::_exit(127);
  }
  for (int fd = 0; fd < 3; ++fd) {
    int source = -1;
    switch (plan.streams[fd]) {
      case Stream::inherit:
        continue;
      case Stream::null:
        source = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        break;
      case Stream::pipe:
        source = plan.child_ends[fd];
        break;
      case Stream::file:
        source = ::open(plan.files[fd], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
    }
    if (source < 0 || ::dup2(source, fd) < 0) {
      int err = errno;
      [[maybe_unused]] auto n = ::write(plan.report_fd, &err, sizeof err);
      ::_exit(127);
    }
  }
  ::execve(plan.program, plan.argv, plan.envp);
  int err = errno;
  [[maybe_unused]] auto n = ::write(plan.report_fd, &err, sizeof err);
  ::_exit(127);
}

// Children are forked from one long-lived thread: the parent-death signal
// follows the thread that forked, and this one lasts as long as the process.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // never destroyed: children may start until the end
    return *spawner;
  }

  // Forks and execs; the child's id, or the error number.
  std::pair<pid_t, int> run(const ChildPlan& plan) {
    std::packaged_task<std::pair<pid_t, int>()> task([&] { return fork_exec(plan); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<std::pair<pid_t, int>()> job;
        {
          std::unique_lock lock(mutex_);
          cv_.wait(lock, [&] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  static std::pair<pid_t, int> fork_exec(ChildPlan plan) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
    plan.report_fd = report[1];
    plan.parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) become_child(plan);
    int err = pid < 0 ? errno : 0;
    ::close(report[1]);
    if (pid > 0) {
      int child_err = 0;
      ssize_t n;
      do {
        n = ::read(report[0], &child_err, sizeof child_err);
      } while (n < 0 && errno == EINTR);
      if (n == static_cast<ssize_t>(sizeof child_err)) {
        reap(pid);
        pid = -1;
        err = child_err;
      }
    }
    ::close(report[0]);
    return {pid, err};
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<std::pair<pid_t, int>()>> jobs_;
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

void kill_unreaped(pid_t pid) {
  ::kill(pid, SIGKILL);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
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

Finished drain_until_exit(Spawned& child) {
  Finished done;
  struct Source {
    int fd;
    std::string* into;
  } sources[2] = {{child.stdout_fd, &done.out}, {child.stderr_fd, &done.err}};
  char buffer[16384];
  for (;;) {
    pollfd fds[2];
    int count = 0;
    for (auto& s : sources)
      if (s.fd >= 0) fds[count++] = {s.fd, POLLIN, 0};
    if (count == 0) break;
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      for (auto& s : sources) {
        if (s.fd != fds[i].fd) continue;
        ssize_t n = ::read(s.fd, buffer, sizeof buffer);
        if (n > 0) {
          s.into->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(s.fd);
          s.fd = -1;
        }
      }
    }
  }
  for (auto& s : sources)
    if (s.fd >= 0) ::close(s.fd);
  child.stdout_fd = -1;
  child.stderr_fd = -1;
  done.wait_status = reap(child.pid);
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
