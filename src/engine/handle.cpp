/*
 * Turns the engine status into JSON, ends engine processes, keeps the last-use time and looks for
 * the engine program, or its build progress, beside the executable. An EngineChild owns its
 * process: destruction, assignment over it and stop_child all end in stop_now, which kills, reaps
 * and takes the pid off the shared list. The last-use functions lock the handle themselves, so a
 * caller must not already hold its mutex.
 */
#include "engine/handle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <ctime>
#include <system_error>

#include "core/files.h"
#include "platform/process.h"
#include "platform/clock.h"
#include "platform/system.h"

namespace tovrin::engine {

// ------------------------------------------------------------------ status

const char* state_text(const EngineStatus& s) {
  static constexpr const char* names[] = {"stopped", "starting", "running", "running_remote", "failed"};
  // Indexed by the variant's position, so these names must keep the order of the alternatives in
  // EngineStatus.
  return names[s.index()];
}

EngineStatus clone_engine_state(const EngineStatus& s) { return s; }

// Takes its status by value because the visitor moves the strings out of it; engine_status_json
// passes a clone for that reason. A failure's cause is not put into the JSON.
Json to_engine_status(EngineStatus s) {
  Json out = Json::object();
  out["state"] = state_text(s);
  std::visit(
      [&out](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, status::Stopped>) {
          if (!v.message.empty()) out["message"] = std::move(v.message);
        } else if constexpr (std::is_same_v<T, status::Starting>) {
          out["model"] = std::move(v.model);
        } else if constexpr (std::is_same_v<T, status::Running>) {
          out["model"] = std::move(v.model);
          out["port"] = v.port;
        } else if constexpr (std::is_same_v<T, status::RunningRemote>) {
          out["model"] = std::move(v.model);
          out["base_url"] = std::move(v.base_url);
        } else if constexpr (std::is_same_v<T, status::Failed>) {
          out["message"] = std::move(v.message);
        }
      },
      s);
  return out;
}

std::string engine_status_json(const EngineStatus& s) {
  return to_engine_status(clone_engine_state(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ------------------------------------------------------------------ child

EngineChild::EngineChild(std::string m, ChildProcess p, std::uint16_t port_)
    : model(std::move(m)), process(p), pid(static_cast<std::uint32_t>(p.id)), port(port_) {}

EngineChild::~EngineChild() { stop_now(); }

// The source is left with id -1 and no pipes, so its destructor neither kills the process nor
// closes descriptors that now belong to this record.
EngineChild::EngineChild(EngineChild&& other) noexcept
    : model(std::move(other.model)),
      process(std::exchange(other.process, ChildProcess{})),
      pid(other.pid),
      port(other.port),
      options(std::move(other.options)) {}

EngineChild& EngineChild::operator=(EngineChild&& other) noexcept {
  if (this != &other) {
    // The old process must go before its fields are overwritten, or its id and pipes would be lost
    // with nobody left to reap it. The self-assignment check keeps a record from killing its own
    // process.
    stop_now();
    model = std::move(other.model);
    process = std::exchange(other.process, ChildProcess{});
    pid = other.pid;
    port = other.port;
    options = std::move(other.options);
  }
  return *this;
}

namespace {
// Setting -1 makes a second close harmless; the system may have given the old number to another
// file by then.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

void EngineChild::stop_now() {
  if (!holds_process()) {
    // Nothing to signal or reap, but pipes a moved-from or half-built record
    // may still carry are closed all the same.
    close_fd(process.stdin_fd);
    close_fd(process.stdout_fd);
    close_fd(process.stderr_fd);
    return;
  }
  // The kill comes before the wait so that the wait does not depend on the engine choosing to
  // exit. A reaped id is not signalled, since the system may reuse it.
  if (!process.reaped) ::kill(process.id, SIGKILL);
  close_fd(process.stdin_fd);
  if (!process.reaped) {
    process.wait_status = platform::reap(process.id);
    process.reaped = true;
  }
  unregister_engine_pid(pid);
  close_fd(process.stdout_fd);
  close_fd(process.stderr_fd);
  // From here holds_process() is false, so the destructor's later call finds nothing to kill or
  // close.
  process.id = -1;
}

void stop_child(EngineChild&& child) {
  EngineChild doomed(std::move(child));
  doomed.stop_now();
}

void register_engine_pid(std::uint32_t pid) { platform::engine_child_pids().add(static_cast<pid_t>(pid)); }

void unregister_engine_pid(std::uint32_t pid) { platform::engine_child_pids().remove(static_cast<pid_t>(pid)); }

// ------------------------------------------------------------------ handle

std::optional<std::int64_t> engine_last_use(EngineHandle& h) {
  std::lock_guard lock(h.mutex);
  return h.last_used;
}

void mark_engine_used(EngineHandle& h, std::optional<std::int64_t> value) {
  // While any request is counted, the stored time stays, so putting back an older value cannot
  // hide that the engine is in use.
  if (in_flight().load(std::memory_order_acquire) != 0) return;
  std::lock_guard lock(h.mutex);
  h.last_used = value;
}

void stamp_engine_use(EngineHandle& h) {
  std::int64_t now = platform::clock().monotonic_ms();
  std::lock_guard lock(h.mutex);
  h.last_used = now;
}

std::atomic<std::uint32_t>& in_flight() {
  // One counter for the whole process, created on first use; InFlight objects raise and lower it.
  static std::atomic<std::uint32_t> count{0};
  return count;
}

// ------------------------------------------------------------------ program

Result<std::filesystem::path> engine_program_beside(const std::filesystem::path& executable) {
  auto program = platform::program_beside(executable, "llama-server");
  if (!program) return fail(std::string(missing_program_text));
  return *program;
}

std::optional<EngineBuild> engine_build_beside(const std::filesystem::path& executable) {
  if (executable.empty() || platform::program_beside(executable, "llama-server")) return std::nullopt;
  auto file = open_ordinary(executable.parent_path() / "llama-server.progress");
  // The age comes from the file's modification time: at 900 seconds the build still counts, at 901
  // it does not.
  if (!file || ::time(nullptr) - file->status().st_mtime > build_stale_s) return std::nullopt;
  auto text = file->read_up_to(64);
  if (!text) return std::nullopt;
  // A line being written reads as a build whose step is not known yet.
  EngineBuild build;
  const char* end = text->bytes.data() + text->bytes.size();
  // For "12 340\n" this reads 12 and stops at the space, then the second parse reads 340 and must
  // stop at the newline. "12 34" without a newline may be half written and is not accepted.
  auto step = std::from_chars(text->bytes.data(), end, build.step);
  bool whole = step.ec == std::errc() && step.ptr != end && *step.ptr == ' ';
  if (whole) {
    auto of = std::from_chars(step.ptr + 1, end, build.of);
    whole = of.ec == std::errc() && of.ptr != end && *of.ptr == '\n';
  }
  // A fresh record is returned because `build` may already hold a parsed step; "13 12\n" also
  // gives 0 of 0.
  if (!whole || build.step > build.of) return EngineBuild{};
  return build;
}

std::optional<EngineBuild> engine_build() {
  auto exe = platform::running_executable();
  return exe ? engine_build_beside(*exe) : std::nullopt;
}

Result<std::filesystem::path> engine_available() {
  auto exe = platform::running_executable();
  if (!exe) return fail(std::string(missing_program_text));
  return engine_program_beside(*exe);
}

}  // namespace tovrin::engine
