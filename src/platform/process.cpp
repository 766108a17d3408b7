#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = program.string();
  std::vector<std::string> argv_strings = {prog};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    switch (streams[fd]) {
      case Stream::inherit:
        break;
      case Stream::null:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::pipe:
        posix_spawn_file_actions_adddup2(&actions, pipes[fd][fd == 0 ? 0 : 1], fd);
        break;
      case Stream::file: {
        const std::filesystem::path& file = fd == 2 ? options.err_file : options.out_file;
        posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      }
    }
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (!options.default_signals.empty()) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : options.default_signals) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int err = ::posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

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
