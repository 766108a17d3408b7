#include "platform/open.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace tovrin::platform {
namespace {

constexpr std::string_view opener = "xdg-open";
// The opener's errors kept for its reason; the rest is read and dropped.
constexpr std::size_t errors_kept = 16 * 1024;

// Reads what is waiting on `fd` without blocking, keeping the start in
// `kept`; false once the writers have all closed it.
bool read_waiting(int fd, std::string& kept) {
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    kept.append(buf, std::min(static_cast<std::size_t>(got), errors_kept - std::min(errors_kept, kept.size())));
  }
}

// Collects the opener's end (unless `pid` is -1) and reads its error stream
// to the end (unless `fd` is -1), on a small thread of its own: a program the
// opener started may hold that stream for as long as it runs, and closing our
// end early would kill it the next time it writes there.
void finish_in_background(pid_t pid, int fd) {
  if (pid < 0 && fd < 0) return;
  auto started = start_detached(64 * 1024, [pid, fd] {
    if (pid >= 0) (void)reap(pid);
    if (fd < 0) return;
    char buf[4096];
    while (true) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    ::close(fd);
  });
  if (started) return;
  if (fd >= 0) ::close(fd);
  if (pid >= 0) (void)try_reap(pid);
}

// The last line holding more than white space, scrubbed to UTF-8.
std::string last_line(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  auto start = text.find_last_of('\n');
  std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  return text::scrub_utf8(line);
}

// Runs the opener with `argument` until it ends, or for opener_wait_ms at
// most. Fails with the system's text when it cannot be started; answers
// nothing when it opened (or still runs), and its reason when it failed.
Result<std::optional<std::string>> run_opener(const std::string& argument) {
  auto path = find_on_path(opener);
  if (!path) return fail(os_error_text(ENOENT));
  // The opener and whatever it starts get no descriptor of ours beyond the
  // pipe for its errors: not the host's sockets, not open stores.
  SpawnOptions options;
  options.in = Stream::null;
  options.out = Stream::null;
  options.err = Stream::pipe;
  auto spawned = spawn_process(*path, {argument}, options);
  if (!spawned) return fail(spawned.error());
  const pid_t pid = spawned->pid;
  int fd = spawned->stderr_fd;
  std::string errors;
  std::optional<int> status;
  const std::int64_t until = clock().monotonic_ms() + opener_wait_ms;
  while (true) {
    if (fd >= 0 && !read_waiting(fd, errors)) {
      ::close(fd);
      fd = -1;
    }
    if ((status = try_reap(pid)) || clock().monotonic_ms() >= until) break;
    pollfd p{fd, POLLIN, 0};
    ::poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, 20);
  }
  // What it wrote just before it ended is still waiting in the pipe.
  if (fd >= 0 && status && !read_waiting(fd, errors)) {
    ::close(fd);
    fd = -1;
  }
  finish_in_background(status ? -1 : pid, fd);
  if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return std::optional<std::string>{};
  std::string reason = last_line(errors);
  if (reason.empty()) reason = std::string(opener) + " ended with " + exit_words(*status);
  return std::optional<std::string>{std::move(reason)};
}

Status start_opener(const std::string& argument) {
  if (!find_on_path(opener))
    return fail("Tovrin could not open " + argument + ", because the program xdg-open was not found.");
  auto ran = run_opener(argument);
  if (!ran) return fail("Tovrin could not start xdg-open: " + ran.error());
  if (*ran) return fail("Tovrin could not open " + argument + ": " + **ran);
  return {};
}

}  // namespace

Status open_with_system(const std::string& argument) {
  auto ran = run_opener(argument);
  if (!ran) return fail(ran.error());
  if (*ran) return fail(std::move(**ran));
  return {};
}

Result<bool> open_and_wait(const std::string& argument) {
  auto ran = run_opener(argument);
  if (!ran) return fail(ran.error());
  return !ran->has_value();
}

void system_log(std::string_view tag, std::string_view text) {
  auto logger = find_on_path("logger");
  if (!logger) return;
  SpawnOptions options;
  options.in = Stream::null;
  options.out = Stream::null;
  auto child = spawn_process(*logger, {"-t", std::string(tag), "--", std::string(text)}, options);
  if (child) (void)reap(child->pid);
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path || program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view dirs = path;
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Status open_path(std::string_view target) {
  // A relative path that looks like an option is passed as a path.
  std::string arg(target);
  if (arg.starts_with('-')) arg = "./" + arg;
  return start_opener(arg);
}

Status reveal(const std::filesystem::path& path) {
  std::filesystem::path item = path.lexically_normal();
  if (!item.has_filename()) item = item.parent_path();  // a trailing "/"
  std::filesystem::path folder = item.parent_path();
  return start_opener((folder.empty() ? std::filesystem::path(".") : folder).string());
}

}  // namespace tovrin::platform
