#include "platform/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/process.h"
#include "platform/thread.h"

namespace tovrin::platform {
namespace {

constexpr std::string_view opener = "xdg-open";

}  // namespace

Status start_program(std::string_view program, const std::vector<std::string>& args) {
  auto path = find_on_path(program);
  if (!path) return fail(os_error_text(ENOENT));
  // The program and whatever it starts get no descriptor of ours beyond
  // standard error: not the host's sockets, not open stores.
  SpawnOptions options;
  options.in = Stream::null;
  options.out = Stream::null;
  auto spawned = spawn_process(*path, args, options);
  if (!spawned) return fail(spawned.error());
  pid_t pid = spawned->pid;
  // Not waited for here; a small thread collects its exit so it leaves no
  // zombie behind.
  auto reaped = start_detached(64 * 1024, [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (!reaped) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
  return {};
}

Status open_with_system(const std::string& argument) { return start_program(opener, {argument}); }

void system_log(std::string_view tag, std::string_view text) {
  auto logger = find_on_path("logger");
  if (!logger) return;
  SpawnOptions options;
  options.in = Stream::null;
  options.out = Stream::null;
  auto child = spawn_process(*logger, {"-t", std::string(tag), "--", std::string(text)}, options);
  if (child) (void)reap(child->pid);
}

namespace {

Status start_opener(const std::string& argument) {
  if (!find_on_path(opener))
    return fail("Tovrin could not open " + argument + ", because the program xdg-open was not found.");
  auto started = open_with_system(argument);
  if (!started) return fail("Tovrin could not start xdg-open: " + started.error());
  return {};
}

}  // namespace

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
