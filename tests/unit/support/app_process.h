// The real application, started as a child process on the loopback host
// with a temporary HOME, for tests that go through commands and events as
// the page does.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrin::testing {

struct Reply {
  int status = 0;             // 200 success, 422 failure text, other: refused
  nlohmann::ordered_json body;
};

// A copy of the built application in `folder`: the executable and the
// application and PDF-reader modules it loads from beside itself (hard links
// where the filesystem allows). Answers the executable's path.
std::filesystem::path place_application(const std::filesystem::path& folder);

class AppProcess {
 public:
  struct Options {
    std::filesystem::path home;               // required
    std::filesystem::path executable;         // default: the built tovrin-desktop
    std::map<std::string, std::string> env;   // extra environment (PATH, clocks, …)
  };

  explicit AppProcess(Options options);
  ~AppProcess();  // quits through the control channel, then kills what is left
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& page_key() const { return page_key_; }
  const std::string& control_key() const { return control_key_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A command as the page sends it.
  Reply invoke(const std::string& command, const nlohmann::ordered_json& args = nlohmann::ordered_json::object());
  // A control action (answers, menu, reopen, quit, …) with the control key.
  Reply control(const std::string& action, const nlohmann::ordered_json& body = nlohmann::ordered_json::object());
  // The dialogs waiting for an answer, waiting up to `wait_ms` for one.
  nlohmann::ordered_json pending_dialogs(int wait_ms);
  // Raw request with explicit headers, for the host's own checks.
  Reply request(const std::string& method, const std::string& path, const std::string& body,
                const std::map<std::string, std::string>& headers);

  // Events received so far on the event stream (name, payload), in order.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events();
  // Waits until an event with this name arrived (true) or `timeout_ms` passed.
  bool wait_for_event(const std::string& name, int timeout_ms);

  // Quits through the control channel and waits for the process; its exit status.
  int quit();
  // Waits for the process to end by itself; its exit status, or -1 when it
  // still runs after `timeout_ms`.
  int wait_exit(int timeout_ms);
  // Everything the process wrote to standard error so far.
  std::string stderr_text() const;

 private:
  void read_events();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string page_key_;
  std::string control_key_;
  std::filesystem::path stderr_path_;
  struct EventLog;
  std::shared_ptr<EventLog> events_;
};

}  // namespace tovrin::testing
