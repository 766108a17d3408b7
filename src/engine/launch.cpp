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

}  // namespace

std::expected<EngineChild, LaunchFailure> launch_engine(const LaunchInputs& in) {
  using status::FailCause;
  // The name.
  if (!models::is_model_file_name(in.model))
    return fail(std::string(not_a_model_text) + "\n\nDetails: not a model file name: " + in.model);

  // The model file.
  fs::path model_path;
  struct stat st {};
  auto dir = models::models_folder();
  if (dir) model_path = *dir / in.model;
  if (!dir || ::stat(model_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(LaunchFailure(
        "The model file is missing. It may have been moved or deleted. Choose a model in Workshop > "
        "Models.\n\nDetails: model file not found: " +
            text::display_path(dir ? model_path : fs::path(in.model)),
        FailCause::model_missing));

  // The program.
  fs::path program = in.program;
  if (program.empty()) {
    auto found = wait_for_program(in);
    if (!found) return std::unexpected(std::move(found).error());
    program = *found;
  }

  // The address: loopback, or every interface when shared; the fixed port
  // when set, else one the system hands out.
  bool shared = is_shared(in.options);
  std::string host = shared ? "0.0.0.0" : "127.0.0.1";
  std::uint16_t port = 0;
  if (in.fixed_port) {
    port = *in.fixed_port;
    if (!fixed_port_allowed(port)) return fail(std::string(port_range_text));
    if (!platform::port_is_free(port, "127.0.0.1") || (shared && !platform::port_is_free(port, "0.0.0.0"))) return fail(port_sentence(port));
  } else {
    auto free = platform::find_free_port();
    if (!free)
      return fail("Tovrin could not set up a connection to the AI on this computer. Try again.\n\nDetails: could not find "
                  "a free port: " +
                  free.error());
    port = *free;
  }

  // The spawn.
  std::vector<std::string> args = engine_arguments(model_path, host, port, in.options);
  // The key reaches the engine through its environment, never its
  // arguments; its output is dropped and its error output read for the
  // failure sentence.
  platform::SpawnOptions spawn;
  spawn.env = platform::with_variable(platform::environment_lines(), "LLAMA_API_KEY", in.options.api_key);
  spawn.out = platform::Stream::null;
  spawn.err = platform::Stream::pipe;
  auto spawned = platform::spawn_process(program, args, spawn);
  if (!spawned)
    return fail("The AI program would not open. Try again, or reinstall Tovrin.\n\nDetails: failed to spawn " +
                text::display_path(program) + ": " + spawned.error());
  pid_t pid = spawned->pid;

  // From here on the exit clean-up knows about it, and so does a stop.
  register_engine_pid(static_cast<std::uint32_t>(pid));
  if (in.spawned) in.spawned(pid);
  // Whoever was told the id lets go of it before the process is reaped.
  auto release = [&] {
    if (in.releasing) in.releasing(pid);
  };
  auto stop_engine = [&] {
    release();
    kill_and_forget(pid);
  };

  // The output reader.
  auto output = std::make_shared<OutputLines>();
  try {
    std::thread(read_engine_log, spawned->stderr_fd, output).detach();
  } catch (...) {
    ::close(spawned->stderr_fd);
    stop_engine();
    throw;
  }

  // The health wait, with a progress event on every pass.
  const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/health";
  platform::Clock& clock = platform::clock();
  const std::int64_t began = clock.now_ms();
  const std::int64_t deadline = began + health_deadline_ms;
  for (;;) {
    if (in.progress) {
      std::int64_t elapsed = std::max<std::int64_t>(0, clock.now_ms() - began);
      Json progress = {{"model", in.model}, {"elapsed_ms", elapsed}, {"expected_ms", in.expected_ms}};
      // A failed send is ignored; it must not leave the engine unowned.
      try {
        in.progress(progress);
      } catch (...) {
      }
    }

    if (in.cancelled && in.cancelled()) {
      stop_engine();
      return fail(std::string(start_cancelled_text));
    }

    int ended = platform::peek_ended(pid);
    if (ended < 0) {
      int err = errno;
      release();
      unregister_engine_pid(static_cast<std::uint32_t>(pid));
      return fail(os_error_text(err));
    }
    if (ended) {
      release();
      int wait_status = platform::reap(pid);
      unregister_engine_pid(static_cast<std::uint32_t>(pid));
      std::string lines;
      {
        // The reader may still be taking in the engine's last words.
        std::unique_lock lock(output->mutex);
        output->cv.wait_for(lock, std::chrono::seconds(2), [&] { return output->done; });
        lines = strip_key_lines(output->lines, home_folder());
      }
      std::string low = text::lower_ascii(lines);
      std::string reason;
      FailCause cause = FailCause::other;
      if (low.find("unknown model architecture") != std::string::npos)
        reason = "This version of Tovrin cannot run this model, so the AI did not start. Choose another model in "
                 "Workshop > Models.";
      else if (mentions_memory(low))
        reason = "This computer may have run out of memory, so the AI did not start. Close other apps, or choose a smaller "
                 "model in Workshop > Models.",
        cause = FailCause::memory;
      else
        reason = "The AI closed on its own while starting. Try again.";
      return std::unexpected(LaunchFailure(reason + "\n\nDetails: llama-server exited during startup (" +
                                               platform::exit_words(wait_status) + "). Last lines it wrote:\n" + lines,
                                           cause));
    }

    bool ready = false;
    GetOptions plain;
    plain.timeout_ms = health_timeout_ms;
    auto answer = http_get(health, plain);
    if (answer && (answer->status == 200 || answer->status == 401)) {
      // Make sure the answer came from our child and not from another
      // program that holds the address.
      int again = platform::peek_ended(pid);
      if (again != 0 || !platform::port_listener_is(pid, port)) {
        if (again < 0) {
          release();
          unregister_engine_pid(static_cast<std::uint32_t>(pid));
        } else {
          stop_engine();
        }
        return fail(port_sentence(port));
      }
      if (answer->status == 200) {
        ready = true;
      } else if (in.options.api_key) {
        GetOptions with_key = plain;
        with_key.bearer = *in.options.api_key;
        auto keyed = http_get(health, with_key);
        ready = keyed && keyed->status == 200;
      }
    }

    if (ready) {
      release();
      ChildProcess process;
      process.id = pid;
      EngineChild child(in.model, process, port);
      child.options = in.options;
      return child;
    }
    if (clock.now_ms() > deadline) {
      stop_engine();
      return fail(std::string(start_timeout_text));
    }
    clock.sleep_ms(health_poll_ms);
  }
}

}  // namespace tovrin::engine
