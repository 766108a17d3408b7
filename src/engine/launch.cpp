#include "engine/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "engine/http_get.h"
#include "models/models.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sockets.h"

namespace tovrin::engine {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ output

namespace {

// The newest lines the engine wrote to its standard error, shared between
// one launch and its output reader.
struct OutputLines {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> lines;
  bool done = false;  // the reader reached the end of the output
};

void keep_line(OutputLines& out, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!text::is_utf8(line)) return;
  std::lock_guard lock(out.mutex);
  out.lines.push_back(std::move(line));
  while (out.lines.size() > kept_output_lines) out.lines.pop_front();
}

// The output reader: one per launch, ends when the engine's standard error
// closes (or a read fails for any reason but an interruption).
void read_engine_log(int fd, std::shared_ptr<OutputLines> out) {
  char buffer[8192];
  std::string pending;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      keep_line(*out, pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  if (!pending.empty()) keep_line(*out, std::move(pending));
  ::close(fd);
  std::lock_guard lock(out->mutex);
  out->done = true;
  out->cv.notify_all();
}

// Whether lower-cased engine output speaks of memory or allocation. Every
// failed load of llama-server says it was trying "to fit params to free
// device memory", whatever the cause, so that phrase does not count.
bool mentions_memory(std::string low) {
  static constexpr std::string_view sizing = "fit params to free device memory";
  for (std::size_t at; (at = low.find(sizing)) != std::string::npos;) low.erase(at, sizing.size());
  return low.find("memory") != std::string::npos || low.find("alloc") != std::string::npos;
}

// The home folder as the engine's output may name it; empty without one.
std::string home_folder() {
  auto home = text::home_folder();
  return home ? home->string() : std::string();
}

std::string port_sentence(std::uint16_t port) {
  return std::string(port_taken_text) + "\n\nDetails: another program is listening on port " + std::to_string(port) +
         ".";
}

// Kills and reaps a child that may still run, and takes it off the list.
void kill_and_forget(pid_t pid) {
  platform::kill_and_reap(pid);
  unregister_engine_pid(static_cast<std::uint32_t>(pid));
}

}  // namespace

std::string strip_key_lines(const std::deque<std::string>& lines, const std::string& home) {
  std::string out;
  bool first = true;
  for (const auto& line : lines) {
    std::string low = text::lower_ascii(line);
    if (low.find("api_key") != std::string::npos || low.find("api-key") != std::string::npos ||
        low.find("apikey") != std::string::npos || line.find("****") != std::string::npos)
      continue;
    std::string kept = line;
    if (!home.empty()) {
      std::size_t at = 0;
      while ((at = kept.find(home, at)) != std::string::npos) {
        kept.replace(at, home.size(), "~");
        at += 1;
      }
    }
    if (!first) out += "\n";
    out += kept;
    first = false;
  }
  return out;
}

// ------------------------------------------------------------------ launch

namespace {

// The engine program beside the executable; while this computer is still
// building it, the start waits until it is there or the start is stopped.
std::expected<fs::path, LaunchFailure> wait_for_program(const LaunchInputs& in) {
  for (;;) {
    auto found = engine_available();
    if (found) return *found;
    if (!engine_build()) return std::unexpected(LaunchFailure(found.error(), status::FailCause::engine_missing));
    if (in.cancelled && in.cancelled()) return fail(std::string(start_cancelled_text));
    platform::clock().sleep_ms(build_poll_ms);
  }
}

// The model file the name names in the models folder.
std::expected<fs::path, LaunchFailure> model_file(const std::string& model) {
  if (!models::is_model_file_name(model))
    return fail(std::string(not_a_model_text) + "\n\nDetails: not a model file name: " + model);
  fs::path model_path;
  struct stat st {};
  auto dir = models::models_folder();
  if (dir) model_path = *dir / model;
  if (!dir || ::stat(model_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(LaunchFailure(
        "The model file is missing. It may have been moved or deleted. Choose a model in Workshop > "
        "Models.\n\nDetails: model file not found: " +
            text::display_path(dir ? model_path : fs::path(model)),
        status::FailCause::model_missing));
  return model_path;
}

struct Address {
  std::string host;
  std::uint16_t port = 0;
};

// The address: loopback, or every interface when shared; the fixed port
// when set, else one the system hands out.
std::expected<Address, LaunchFailure> engine_address(const LaunchInputs& in) {
  const bool shared = is_shared(in.options);
  Address out{shared ? "0.0.0.0" : "127.0.0.1", 0};
  if (in.fixed_port) {
    out.port = *in.fixed_port;
    if (!fixed_port_allowed(out.port)) return fail(std::string(port_range_text));
    if (!platform::port_is_free(out.port, "127.0.0.1") || (shared && !platform::port_is_free(out.port, "0.0.0.0")))
      return fail(port_sentence(out.port));
    return out;
  }
  auto free = platform::find_free_port();
  if (!free)
    return fail("Tovrin could not set up a connection to the AI on this computer. Try again.\n\nDetails: could not find "
                "a free port: " +
                free.error());
  out.port = *free;
  return out;
}

// The key reaches the engine through its environment, never its arguments;
// its output is dropped and its error output read for the failure sentence.
std::expected<platform::Spawned, LaunchFailure> spawn_engine(const fs::path& program, const fs::path& model_path,
                                                             const Address& address, const LaunchInputs& in) {
  std::vector<std::string> args = engine_arguments(model_path, address.host, address.port, in.options);
  platform::SpawnOptions spawn;
  spawn.env = platform::with_variable(platform::environment_lines(), "LLAMA_API_KEY", in.options.api_key);
  spawn.out = platform::Stream::null;
  spawn.err = platform::Stream::pipe;
  auto spawned = platform::spawn_process(program, args, spawn);
  if (!spawned)
    return fail("The AI program would not open. Try again, or reinstall Tovrin.\n\nDetails: failed to spawn " +
                text::display_path(program) + ": " + spawned.error());
  return std::move(*spawned);
}

// The sentence for an engine that ended while starting, from the last lines
// it wrote.
LaunchFailure ended_while_starting(int wait_status, const std::string& lines) {
  std::string low = text::lower_ascii(lines);
  std::string reason = "The AI closed on its own while starting. Try again.";
  status::FailCause cause = status::FailCause::other;
  if (low.find("unknown model architecture") != std::string::npos) {
    reason = "This version of Tovrin cannot run this model, so the AI did not start. Choose another model in "
             "Workshop > Models.";
  } else if (mentions_memory(low)) {
    reason = "This computer may have run out of memory, so the AI did not start. Close other apps, or choose a smaller "
             "model in Workshop > Models.";
    cause = status::FailCause::memory;
  }
  return LaunchFailure(reason + "\n\nDetails: llama-server exited during startup (" +
                           platform::exit_words(wait_status) + "). Last lines it wrote:\n" + lines,
                       cause);
}

// A spawned engine from the spawn until the launch hands it over or lets it
// go: the exit clean-up knows about it, and so does a stop.
class StartingEngine {
 public:
  StartingEngine(const LaunchInputs& in, pid_t pid, std::uint16_t port) : in_(in), pid_(pid), port_(port) {
    register_engine_pid(static_cast<std::uint32_t>(pid_));
    if (in_.spawned) in_.spawned(pid_);
  }

  // The output reader, one per launch.
  void read_output(int stderr_fd) {
    try {
      std::thread(read_engine_log, stderr_fd, output_).detach();
    } catch (...) {
      ::close(stderr_fd);
      stop();
      throw;
    }
  }

  // The health wait, with a progress event on every pass.
  std::expected<EngineChild, LaunchFailure> wait_for_health() {
    platform::Clock& clock = platform::clock();
    const std::int64_t began = clock.now_ms();
    const std::int64_t deadline = began + health_deadline_ms;
    for (;;) {
      send_progress(std::max<std::int64_t>(0, clock.now_ms() - began));
      if (in_.cancelled && in_.cancelled()) {
        stop();
        return fail(std::string(start_cancelled_text));
      }
      if (int ended = platform::peek_ended(pid_)) return std::unexpected(fail_ended(ended));
      auto ready = healthy();
      if (!ready) return std::unexpected(std::move(ready).error());
      if (*ready) return hand_over();
      if (clock.now_ms() > deadline) {
        stop();
        return fail(std::string(start_timeout_text));
      }
      clock.sleep_ms(health_poll_ms);
    }
  }

 private:
  // Whoever was told the id lets go of it before the process is reaped.
  void release() {
    if (in_.releasing) in_.releasing(pid_);
  }
  void stop() {
    release();
    kill_and_forget(pid_);
  }
  // Lets go of a child whose state could not be read.
  void forget() {
    release();
    unregister_engine_pid(static_cast<std::uint32_t>(pid_));
  }

  void send_progress(std::int64_t elapsed) {
    if (!in_.progress) return;
    Json progress = {{"model", in_.model}, {"elapsed_ms", elapsed}, {"expected_ms", in_.expected_ms}};
    // A failed send is ignored; it must not leave the engine unowned.
    try {
      in_.progress(progress);
    } catch (...) {
    }
  }

  // `ended` from peek_ended: below zero the state could not be read, above
  // zero the engine ended and is reaped here.
  LaunchFailure fail_ended(int ended) {
    if (ended < 0) {
      int err = errno;
      forget();
      return LaunchFailure(os_error_text(err));
    }
    release();
    int wait_status = platform::reap(pid_);
    unregister_engine_pid(static_cast<std::uint32_t>(pid_));
    std::string lines;
    {
      // The reader may still be taking in the engine's last words.
      std::unique_lock lock(output_->mutex);
      output_->cv.wait_for(lock, std::chrono::seconds(2), [&] { return output_->done; });
      lines = strip_key_lines(output_->lines, home_folder());
    }
    return ended_while_starting(wait_status, lines);
  }

  // True once the engine answers its health with 200 (with the key when it
  // asks for one); a failure when another program answers on the address.
  std::expected<bool, LaunchFailure> healthy() {
    const std::string health = "http://127.0.0.1:" + std::to_string(port_) + "/health";
    GetOptions plain;
    plain.timeout_ms = health_timeout_ms;
    auto answer = http_get(health, plain);
    if (!answer || (answer->status != 200 && answer->status != 401)) return false;
    // Make sure the answer came from our child and not from another
    // program that holds the address.
    int again = platform::peek_ended(pid_);
    if (again != 0 || !platform::port_listener_is(pid_, port_)) {
      if (again < 0)
        forget();
      else
        stop();
      return fail(port_sentence(port_));
    }
    if (answer->status == 200) return true;
    if (!in_.options.api_key) return false;
    GetOptions with_key = plain;
    with_key.bearer = *in_.options.api_key;
    auto keyed = http_get(health, with_key);
    return keyed && keyed->status == 200;
  }

  EngineChild hand_over() {
    release();
    ChildProcess process;
    process.id = pid_;
    EngineChild child(in_.model, process, port_);
    child.options = in_.options;
    return child;
  }

  const LaunchInputs& in_;
  const pid_t pid_;
  const std::uint16_t port_;
  std::shared_ptr<OutputLines> output_ = std::make_shared<OutputLines>();
};

}  // namespace

std::expected<EngineChild, LaunchFailure> launch_engine(const LaunchInputs& in) {
  auto model_path = model_file(in.model);
  if (!model_path) return std::unexpected(std::move(model_path).error());
  fs::path program = in.program;
  if (program.empty()) {
    auto found = wait_for_program(in);
    if (!found) return std::unexpected(std::move(found).error());
    program = *found;
  }
  auto address = engine_address(in);
  if (!address) return std::unexpected(std::move(address).error());
  auto spawned = spawn_engine(program, *model_path, *address, in);
  if (!spawned) return std::unexpected(std::move(spawned).error());
  StartingEngine engine(in, spawned->pid, address->port);
  engine.read_output(spawned->stderr_fd);
  return engine.wait_for_health();
}

}  // namespace tovrin::engine
