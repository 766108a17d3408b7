// Child processes: spawning a program with its standard streams set up,
// reaping, signals, the words for how one ended, and the process-wide lists
// of children that must not outlive the application.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovrin::platform {

// Where one standard stream of a child goes.
enum class Stream {
  inherit,  // ours
  null,     // /dev/null
  pipe,     // a pipe whose other end the caller gets
  file,     // a file, created or truncated, mode 0600
};

struct SpawnOptions {
  // The child's whole environment as NAME=value lines; empty: ours.
  std::vector<std::string> env;
  Stream in = Stream::inherit;
  Stream out = Stream::inherit;
  Stream err = Stream::inherit;
  std::filesystem::path out_file;  // for Stream::file
  std::filesystem::path err_file;  // for Stream::file
  // The child gets no environment at all (`env` is then not looked at).
  bool empty_env = false;
  // Passes TOVRIN_SHELL_KEY and TOVRIN_CONTROL_KEY on; only a test harness
  // that starts the application itself sets this.
  bool pass_host_keys = false;
  // The folder the child starts in; empty: ours.
  std::filesystem::path working_dir;
  // The child leads a process group of its own, so a SIGKILL sent to the
  // group (kill(-pid)) also ends whatever it started.
  bool own_process_group = false;
};

// A spawned child: its id and the caller's ends of any pipes (-1 when none).
struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts `program` with `args` after its own name, every signal unblocked and
// at its default disposition in the child, and the child set to be killed
// when this process ends (however it ends). TOVRIN_SHELL_KEY and
// TOVRIN_CONTROL_KEY are not passed on (see `pass_host_keys`). The pipes are close-on-exec on our
// side.
Result<Spawned> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const SpawnOptions& options = {});

// The program a name without "/" stands for: the first executable ordinary
// file of that name in the folders of `path_value` (a PATH value; an empty
// folder means the current one). A name with "/" is taken as it is. Nothing
// when none is found.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value);

// Our own environment as NAME=value lines.
std::vector<std::string> environment_lines();
// The lines with every entry for `name` dropped and, when given, `name=value`
// added at the end.
std::vector<std::string> with_variable(std::vector<std::string> lines, std::string_view name,
                                       const std::optional<std::string>& value);

// Waits for the child to end and reaps it, retrying an interrupted wait;
// gives its wait status (0 when the wait failed).
int reap(pid_t pid);
// Reaps the child when it has ended; its wait status, or nothing while it
// runs (or when the question failed).
std::optional<int> try_reap(pid_t pid);
// SIGKILL, then reap.
void kill_and_reap(pid_t pid);
// Waits until the child has ended, leaving it unreaped for whoever reaps it
// (at once when it is no child of ours, or already reaped).
void wait_unreaped(pid_t pid);
// SIGKILL, then wait_unreaped.
void kill_unreaped(pid_t pid);
// Whether the child has ended, without reaping it: 1 ended, 0 still running,
// -1 the question failed (errno says why).
int peek_ended(pid_t pid);

// How long a child may run and how much it may say, for drain_until_exit:
// every child the application waits on has all three.
struct DrainLimits {
  // Standard output kept; a child that writes more is ended.
  std::size_t max_out = 0;
  // Standard error kept; more is read and dropped.
  std::size_t max_err = 64 * 1024;
  // From the call; a child still running then is ended.
  std::int64_t timeout_ms = 0;
  // Looked at every 100 ms; once set the child is ended.
  const std::atomic<bool>* stop = nullptr;
  // What a child is ended with (its process group too, when it leads one).
  // A tool's keeper (platform/tool_group.h) is sent SIGTERM, so it ends the
  // tool's whole tree before it goes.
  int end_signal = SIGKILL;
};

// How a drained child ended: by itself, or ended by us for passing a limit.
enum class DrainEnd { exited, too_large, timed_out, stopped };

// What a child wrote on its standard output and standard error, and how it
// ended.
struct Finished {
  int wait_status = 0;
  std::string out;
  std::string err;
  DrainEnd end = DrainEnd::exited;
};

// Reads the child's output and error pipes together (either may be -1), so a
// child filling one never stalls on the other, until both are closed; then
// closes them and waits for the child and reaps it. A child that passes a
// limit is sent `end_signal` (its process group too, when it leads one)
// and reaped; `end` says which limit, and `out` holds what came before.
Finished drain_until_exit(Spawned& child, const DrainLimits& limits);

// "exit code 3", "signal 9 (SIGKILL)" or "wait status N".
std::string exit_words(int wait_status);

class PidList {
 public:
  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
  }
  // Removes every occurrence, keeping the order of the rest.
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

}  // namespace tovrin::platform
