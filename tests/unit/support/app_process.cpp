/*
 * Starts the application as a child process and talks to it over HTTP on 127.0.0.1. The
 * constructor hands the child two fresh keys in its environment, reads the port from the first
 * line the child prints, and then opens the event stream. Commands and control actions go through
 * one request function, each with its own key, while a detached thread fills a log that the event
 * methods read under its mutex. Reaping the child sets pid_ to -1, after which quit and wait_exit
 * return -1 at once.
 */
#include "support/app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/temp_home.h"

extern char** environ;

namespace tovrin::testing {

using Json = nlohmann::ordered_json;

// Held through a shared_ptr by both the AppProcess and the detached reader thread, so it lasts
// until the later of the two lets go. The mutex guards the other fields.
struct AppProcess::EventLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> events;
  bool stop = false;
  bool connected = false;
};

namespace {

// Turns 16 random bytes into 32 hex digits, high half first: the byte 0x3f becomes "3f".
std::string random_hex() {
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  unsigned char b[16];
  if (!f || std::fread(b, 1, 16, f) != 16) throw std::runtime_error("no random source");
  std::fclose(f);
  std::string out;
  for (unsigned char c : b) {
    const char* hex = "0123456789abcdef";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

AppProcess::AppProcess(Options options) : events_(std::make_shared<EventLog>()) {
  page_key_ = random_hex();
  control_key_ = random_hex();
  stderr_path_ = options.home / "app-stderr.log";
  std::filesystem::path exe = options.executable.empty() ? std::filesystem::path(TOVRIN_DESKTOP_EXE) : options.executable;

  // A map, so that a later assignment replaces an inherited variable. The caller's entries go in
  // last and win even over the ones set here, but page_key_ and control_key_ do not follow such a
  // change.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["HOME"] = options.home.string();
  env["TOVRIN_SHELL"] = "http";
  env["TOVRIN_HTTP_PORT"] = "0";
  env["TOVRIN_SHELL_KEY"] = page_key_;
  env["TOVRIN_CONTROL_KEY"] = control_key_;
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  platform::SpawnOptions spawn;
  spawn.env = env_strings;
  spawn.pass_host_keys = true;
  spawn.out = platform::Stream::pipe;
  spawn.err = platform::Stream::file;
  spawn.err_file = stderr_path_;
  auto spawned = platform::spawn_process(exe, {}, spawn);
  if (!spawned) throw std::runtime_error("could not start the application: " + spawned.error());
  pid_ = spawned->pid;
  const int out_fd = spawned->stdout_fd;
  // The host prints its address once it listens.
  std::string line;
  // Reading one byte at a time takes nothing beyond the newline. The loop also ends when the child
  // closes its output, leaving the line empty or cut short.
  char c;
  while (read(out_fd, &c, 1) == 1 && c != '\n') line += c;
  // Keep draining stdout so the child never blocks on it.
  std::thread([fd = out_fd] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }).detach();
  auto at = line.find("127.0.0.1:");
  if (at == std::string::npos) {
    // The destructor does not run when a constructor throws, so the child has to be reaped here.
    platform::reap(pid_);
    pid_ = -1;
    throw std::runtime_error("the application did not start: " + line + " / " + read_file(stderr_path_));
  }
  port_ = std::stoi(line.substr(at + 10));
  read_events();
}

AppProcess::~AppProcess() {
  {
    std::lock_guard lock(events_->mutex);
    // Set before quitting; the reader sees it after its next chunk of data, and otherwise ends
    // when the connection closes.
    events_->stop = true;
  }
  if (pid_ > 0) {
    quit();
  }
}

void AppProcess::read_events() {
  // The detached thread gets copies and never touches this object, which it may outlive.
  auto log = events_;
  int port = port_;
  std::string key = page_key_;
  std::thread([log, port, key] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    std::string buffer;
    client.Get(
        ("/__shell/events?key=" + key).c_str(), httplib::Headers{},
        [&](const httplib::Response&) {
          std::lock_guard lock(log->mutex);
          log->connected = true;
          log->cv.notify_all();
          return true;
        },
        [&](const char* data, std::size_t len) {
          // A chunk may end in the middle of an event. After "event: a\ndata: 1\n\neve" one event
          // is logged and "eve" stays in the buffer for the next chunk.
          buffer.append(data, len);
          std::size_t end;
          while ((end = buffer.find("\n\n")) != std::string::npos) {
            std::string block = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            std::string name, payload;
            std::size_t pos = 0;
            while (pos < block.size()) {
              auto nl = block.find('\n', pos);
              std::string l = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
              if (l.starts_with("event: ")) name = l.substr(7);
              if (l.starts_with("data: ")) payload = l.substr(6);
              if (nl == std::string::npos) break;
              pos = nl + 1;
            }
            if (name.empty()) continue;
            std::lock_guard lock(log->mutex);
            // With exceptions off, a malformed payload is logged as a discarded value; an
            // exception escaping this thread would end the whole test program.
            log->events.emplace_back(name, Json::parse(payload, nullptr, false));
            log->cv.notify_all();
          }
          std::lock_guard lock(log->mutex);
          return !log->stop;
        });
  }).detach();
  // Events sent before the stream is open would be missed.
  std::unique_lock lock(events_->mutex);
  // The predicate is checked before waiting, so a connection made before this point is not missed.
  events_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return events_->connected; });
}

Reply AppProcess::request(const std::string& method, const std::string& path, const std::string& body,
                          const std::map<std::string, std::string>& headers) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(300, 0);
  httplib::Headers h;
  for (auto& [k, v] : headers) h.emplace(k, v);
  httplib::Result r = method == "GET" ? client.Get(path.c_str(), h) : client.Post(path.c_str(), h, body, "application/json");
  // Status 0 means that no HTTP reply came at all.
  if (!r) return {0, Json()};
  return {r->status, Json::parse(r->body, nullptr, false)};
}

Reply AppProcess::invoke(const std::string& command, const Json& args) {
  return request("POST", "/__shell/invoke/" + command, args.dump(), {{"Authorization", "Bearer " + page_key_}});
}

Reply AppProcess::control(const std::string& action, const Json& body) {
  return request("POST", "/__shell/control/" + action, body.dump(), {{"Authorization", "Bearer " + control_key_}});
}

// Gives the body alone, so a request without a reply shows as null. The wait has to stay below the
// client's read timeout of 300 seconds.
Json AppProcess::pending_dialogs(int wait_ms) {
  return request("GET", "/__shell/control/pending?wait=" + std::to_string(wait_ms), "",
                 {{"Authorization", "Bearer " + control_key_}})
      .body;
}

std::vector<std::pair<std::string, Json>> AppProcess::events() {
  // Returns a copy made under the lock, so the caller can walk it while the reader appends.
  std::lock_guard lock(events_->mutex);
  return events_->events;
}

// Events are never removed from the log, so one that arrived before the call counts, and a second
// wait for the same name returns true at once.
bool AppProcess::wait_for_event(const std::string& name, int timeout_ms) {
  std::unique_lock lock(events_->mutex);
  return events_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (auto& e : events_->events)
      if (e.first == name) return true;
    return false;
  });
}

int AppProcess::quit() {
  if (pid_ <= 0) return -1;
  // Without a control channel a termination signal is the quit.
  if (control("quit").status != 200) kill(pid_, SIGTERM);
  int status = 0;
  // 500 rounds of 10 ms give the child about five seconds before it is killed. An end by signal is
  // reported as 128 plus its number, so SIGTERM (15) gives 143.
  for (int i = 0; i < 500; ++i) {
    if (auto ended = platform::try_reap(pid_)) {
      status = *ended;
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  platform::kill_and_reap(pid_);
  pid_ = -1;
  return -1;
}

int AppProcess::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  int status = 0;
  // Whole steps of 10 ms: a timeout of 95 makes nine checks, and one below 10 makes none. On
  // timeout pid_ is kept, so quit can still end the child.
  for (int i = 0; i < timeout_ms / 10; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string AppProcess::stderr_text() const { return read_file(stderr_path_); }

std::filesystem::path place_application(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  for (const fs::path& file :
       {fs::path(TOVRIN_DESKTOP_EXE), fs::path(TOVRIN_APP_MODULE), fs::path(TOVRIN_PDF_READER_MODULE)}) {
    std::error_code ec;
    // Passing ec keeps a failed link, for instance across filesystems, from throwing, and the file
    // is copied instead.
    fs::create_hard_link(file, folder / file.filename(), ec);
    if (ec) fs::copy_file(file, folder / file.filename());
  }
  return folder / fs::path(TOVRIN_DESKTOP_EXE).filename();
}

}  // namespace tovrin::testing
