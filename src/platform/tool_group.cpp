#include "platform/tool_group.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tovrin::platform {
namespace {

// Kills every child listed now, each with the process group it leads.
void kill_children() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(::getpid()));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char list[4096];
  ssize_t n;
  long pid = 0;
  while ((n = ::read(fd, list, sizeof list)) > 0 || (n < 0 && errno == EINTR)) {
    for (ssize_t i = 0; i < n; ++i) {
      if (list[i] >= '0' && list[i] <= '9') {
        pid = pid * 10 + (list[i] - '0');
        continue;
      }
      if (pid > 0) {
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
      pid = 0;
    }
  }
  ::close(fd);
}

// Until we have no child: kill those there are, reap one that ended. The
// children of one that ends become ours and are killed on the next round.
void end_all_children() {
  for (;;) {
    kill_children();
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

}  // namespace

int keep_tool_group(char** argv) {
  sigset_t watched, before;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &watched, &before);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The starter's end is a SIGTERM to us, so the tool's tree goes with it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  int status = 127 << 8;
  const pid_t tool = argv[0] ? ::fork() : -1;
  if (tool == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  for (bool running = tool > 0; running;) {
    int sig = ::sigwaitinfo(&watched, nullptr);
    if (sig == SIGTERM) break;
    int st = 0;
    for (pid_t ended; (ended = ::waitpid(-1, &st, WNOHANG)) > 0;) {
      if (ended == tool) {
        status = st;
        running = false;
      }
    }
  }
  end_all_children();
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace tovrin::platform
