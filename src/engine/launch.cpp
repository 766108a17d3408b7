#include "engine/launch.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app.h"
#include "engine/http_get.h"
#include "engine/target.h"
#include "models.h"
#include "platform/clock.h"
#include "platform/sockets.h"

extern char** environ;

namespace tovrin::engine {

namespace fs = std::filesystem;

bool fixed_port_allowed(std::uint32_t port) { return port >= lowest_fixed_port && port <= highest_fixed_port; }

std::uint64_t expected_start_ms(std::uint64_t model_bytes) {
  // bytes / 1.2e9 seconds, in whole milliseconds: bytes / 1.2e6.
  return model_bytes / 1'200'000 + 1000;
}

bool is_shared(const fit::StartOptions& options) { return options.lan && options.api_key.has_value(); }

bool restart_fields_differ(const Settings& a, const Settings& b) {
  return a.server_enabled != b.server_enabled || a.lan_enabled != b.lan_enabled || a.api_key != b.api_key ||
         a.context_length != b.context_length || a.server_port != b.server_port;
}

std::vector<std::string> engine_arguments(const fs::path& model_path, const std::string& host, std::uint16_t port,
                                          const fit::StartOptions& options) {
  std::uint32_t ctx = options.ctx_size == 0 ? 4096 : options.ctx_size;
  std::uint32_t parallel = options.parallel == 0 ? 1 : options.parallel;
  std::vector<std::string> args = {
      "-m",        model_path.string(), "--host",          host,   "--port",          std::to_string(port),
      "--ctx-size", std::to_string(ctx), "--gpu-layers",   "99",   "-fa",             "on",
      "--cache-type-k", "q8_0",         "--cache-type-v",  "q8_0", "--parallel",      std::to_string(parallel),
      "--jinja",   "--no-slots",        "--no-webui"};
  if (!is_shared(options)) {
    args.push_back("--cors-origins");
    args.push_back(std::string(unreachable_origin));
  }
  if (options.mmproj) {
    args.push_back("--mmproj");
    args.push_back(options.mmproj->string());
  }
  return args;
}

// ------------------------------------------------------------------ ports

bool port_is_free(std::uint16_t port, const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
  bool free = false;
  for (addrinfo* a = found; a && !free; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) free = true;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return free;
}

Result<std::uint16_t> find_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  ::close(fd);
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

bool port_listener_is(pid_t pid, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port) + " (LISTEN)";
  for (const auto& row : platform::list_sockets({pid}))
    if (row.connection.ends_with(suffix)) return true;
  return false;
}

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

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void keep_line(OutputLines& out, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!valid_utf8(line)) return;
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

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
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

std::string port_sentence(std::uint16_t port) {
  return std::string(port_taken_text) + "\n\nDetails: another program is listening on port " + std::to_string(port) +
         ".";
}

// Reaps a child that has ended or is about to, and gives its wait status.
int reap(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

// Kills and reaps a child that may still run, and takes it off the list.
void kill_and_forget(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid);
  unregister_engine_pid(static_cast<std::uint32_t>(pid));
}

// Kills a child of ours and waits until it has ended, leaving it unreaped
// for its launch.
void kill_unreaped(pid_t pid) {
  ::kill(pid, SIGKILL);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// Whether the child has ended, without reaping it: 1 ended, 0 still running,
// -1 the question failed (errno says why).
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

// The environment of the engine: ours, with LLAMA_API_KEY set to the key or
// removed.
std::vector<std::string> engine_environment(const std::optional<std::string>& key) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    if (kv.starts_with("LLAMA_API_KEY=") || kv == "LLAMA_API_KEY") continue;
    env.emplace_back(kv);
  }
  if (key) env.push_back("LLAMA_API_KEY=" + *key);
  return env;
}

struct Spawned {
  pid_t pid;
  int stderr_fd;
};

Result<Spawned> spawn_engine(const fs::path& program, const std::vector<std::string>& args,
                             const std::optional<std::string>& key) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));

  std::vector<std::string> env = engine_environment(key);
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
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int err = ::posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (err != 0) {
    ::close(pipe_fds[0]);
    return fail(os_error_text(err));
  }
  return Spawned{pid, pipe_fds[0]};
}

}  // namespace

std::string strip_key_lines(const std::deque<std::string>& lines, const std::string& home) {
  std::string out;
  bool first = true;
  for (const auto& line : lines) {
    std::string low = lower(line);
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

std::string display_path(const fs::path& path) {
  std::string text = path.string();
  std::string home = home_folder();
  if (!home.empty() && text.starts_with(home)) return "~" + text.substr(home.size());
  return text;
}

// ------------------------------------------------------------------ launch

Result<EngineChild> launch_engine(const LaunchInputs& in) {
  // 1. The name.
  if (!models::is_model_file_name(in.model))
    return fail(std::string(not_a_model_text) + "\n\nDetails: not a model file name: " + in.model);

  // 2. The model file.
  fs::path model_path;
  struct stat st {};
  auto dir = models_dir();
  if (dir) model_path = *dir / in.model;
  if (!dir || ::stat(model_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(
        "The model file is missing. It may have been moved or deleted. Choose a model in Workshop > "
        "Models.\n\nDetails: model file not found: " +
        display_path(dir ? model_path : fs::path(in.model)));

  // 3. The program.
  fs::path program = in.program;
  if (program.empty()) {
    TOVRIN_TRY(found, engine_available());
    program = found;
  }

  // 5, 6. Address.
  bool shared = is_shared(in.options);
  std::string host = shared ? "0.0.0.0" : "127.0.0.1";
  std::uint16_t port = 0;
  if (in.fixed_port) {
    port = *in.fixed_port;
    if (!fixed_port_allowed(port)) return fail(std::string(port_range_text));
    if (!port_is_free(port, "127.0.0.1") || (shared && !port_is_free(port, "0.0.0.0"))) return fail(port_sentence(port));
  } else {
    auto free = find_free_port();
    if (!free)
      return fail("Tovrin could not set up a connection to the AI on this Mac. Try again.\n\nDetails: could not find "
                  "a free port: " +
                  free.error());
    port = *free;
  }

  // 7, 8. Spawn.
  std::vector<std::string> args = engine_arguments(model_path, host, port, in.options);
  auto spawned = spawn_engine(program, args, in.options.api_key);
  if (!spawned)
    return fail("The AI program would not open. Try again, or reinstall Tovrin.\n\nDetails: failed to spawn " +
                display_path(program) + ": " + spawned.error());
  pid_t pid = spawned->pid;

  // 9. From here on the exit clean-up knows about it, and so does a stop.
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

  // 10. The output reader.
  auto output = std::make_shared<OutputLines>();
  try {
    std::thread(read_engine_log, spawned->stderr_fd, output).detach();
  } catch (...) {
    ::close(spawned->stderr_fd);
    stop_engine();
    throw;
  }

  // 11, 12. The health wait.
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

    int ended = peek_ended(pid);
    if (ended < 0) {
      int err = errno;
      release();
      unregister_engine_pid(static_cast<std::uint32_t>(pid));
      return fail(os_error_text(err));
    }
    if (ended) {
      release();
      int wait_status = reap(pid);
      unregister_engine_pid(static_cast<std::uint32_t>(pid));
      std::string lines;
      {
        // The reader may still be taking in the engine's last words.
        std::unique_lock lock(output->mutex);
        output->cv.wait_for(lock, std::chrono::seconds(2), [&] { return output->done; });
        lines = strip_key_lines(output->lines, home_folder());
      }
      std::string low = lower(lines);
      std::string reason;
      if (low.find("unknown model architecture") != std::string::npos)
        reason = "This version of Tovrin cannot run this model, so the AI did not start. Choose another model in "
                 "Workshop > Models.";
      else if (low.find("memory") != std::string::npos || low.find("alloc") != std::string::npos)
        reason = "This Mac may have run out of memory, so the AI did not start. Close other apps, or choose a smaller "
                 "model in Workshop > Models.";
      else
        reason = "The AI closed on its own while starting. Try again.";
      return fail(reason + "\n\nDetails: llama-server exited during startup (" + exit_words(wait_status) +
                  "). Last lines it wrote:\n" + lines);
    }

    bool ready = false;
    GetOptions plain;
    plain.timeout_ms = health_timeout_ms;
    plain.loopback_only = true;
    auto answer = http_get(health, plain);
    if (answer && (answer->status == 200 || answer->status == 401)) {
      // Make sure the answer came from our child and not from another
      // program that holds the address.
      int again = peek_ended(pid);
      if (again != 0 || !port_listener_is(pid, port)) {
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
      return EngineChild(in.model, process, port);
    }
    if (clock.now_ms() > deadline) {
      stop_engine();
      return fail(std::string(start_timeout_text));
    }
    clock.sleep_ms(health_poll_ms);
  }
}

// ------------------------------------------------------------------ start and stop

namespace {

Result<EngineStatus> start_once(App& app, const std::string& model, const fs::path& program, bool may_restart) {
  // 1.
  if (!models::is_model_file_name(model)) return fail(std::string(not_a_model_text));

  EngineHandle& h = app.engine;
  std::uint64_t token;
  // 2, 3.
  {
    std::lock_guard lock(h.mutex);
    if (std::holds_alternative<status::Starting>(h.state)) return fail(std::string(already_starting_text));
    if (h.child) {
      stop_child(std::move(*h.child));
      h.child.reset();
    }
    h.remote.reset();
    h.state = status::Starting{model};
    token = ++h.start_token;
  }

  auto set_failed_if_current = [&](const std::string& text) {
    std::lock_guard lock(h.mutex);
    if (h.start_token == token) h.state = status::Failed{text};
  };

  // 4.
  auto settings = settings::ensure_engine_key();
  if (!settings) {
    set_failed_if_current(settings.error());
    return fail(settings.error());
  }

  // 5, 6.
  LaunchInputs inputs;
  inputs.model = model;
  inputs.program = program;
  inputs.options = fit::launch_options(*settings, model);
  if (settings->server_enabled || settings->lan_enabled) inputs.fixed_port = settings->server_port;
  inputs.expected_ms = expected_start_ms(models::model_file_size(model));
  inputs.progress = [&app](const Json& payload) { app.shell.emit("engine-progress", payload); };
  inputs.cancelled = [&h, token] {
    std::lock_guard lock(h.mutex);
    return h.start_token != token;
  };
  inputs.spawned = [&h, token](pid_t pid) {
    std::lock_guard lock(h.mutex);
    if (h.start_token == token) {
      h.starting_pid = pid;
    } else {
      // Stopped while it was being spawned.
      kill_unreaped(pid);
    }
  };
  inputs.releasing = [&h](pid_t pid) {
    std::lock_guard lock(h.mutex);
    if (h.starting_pid == pid) h.starting_pid = 0;
  };

  // 7.
  std::optional<Result<EngineChild>> launched;
  std::string cut_short;
  try {
    launched.emplace(launch_engine(inputs));
  } catch (const std::exception& e) {
    cut_short = e.what();
  } catch (...) {
    cut_short = "unknown failure";
  }
  if (!launched) {
    std::string text = "The AI start was cut short. Try again.\n\nDetails: " + cut_short;
    set_failed_if_current(text);
    return fail(text);
  }

  // 8, 9.
  EngineStatus answer;
  bool installed = false;
  {
    std::lock_guard lock(h.mutex);
    if (h.start_token != token) {
      // A stop, a connection to another computer or a later start came in
      // meanwhile and wins; a child of ours is not kept.
      if (*launched) stop_child(std::move(**launched));
    } else if (!*launched) {
      h.state = status::Failed{launched->error()};
    } else {
      EngineChild& child = **launched;
      h.state = status::Running{model, child.port};
      if (h.child) stop_child(std::move(*h.child));
      h.child.emplace(std::move(child));
      // Turning the AI on counts as using it.
      h.last_used = platform::clock().now_ms();
      installed = true;
    }
    answer = clone_engine_state(h.state);
  }

  // Settings saved while the engine was starting apply now.
  if (installed && may_restart && restart_fields_differ(*settings, settings::load())) {
    return start_once(app, model, program, false);
  }
  return answer;
}

}  // namespace

Result<EngineStatus> start_engine(App& app, const std::string& model) { return start_once(app, model, {}, true); }

Result<EngineStatus> start_engine(App& app, const std::string& model, const fs::path& program) {
  return start_once(app, model, program, true);
}

EngineStatus replace_engine(EngineHandle& h, EngineStatus state, std::optional<RemoteConfig> remote) {
  if (pid_t pid = std::exchange(h.starting_pid, 0); pid > 0) kill_unreaped(pid);
  if (h.child) {
    stop_child(std::move(*h.child));
    h.child.reset();
  }
  h.remote = std::move(remote);
  h.state = std::move(state);
  ++h.start_token;
  return clone_engine_state(h.state);
}

EngineStatus engine_stop(App& app) {
  std::lock_guard lock(app.engine.mutex);
  return replace_engine(app.engine, status::Stopped{});
}

}  // namespace tovrin::engine
