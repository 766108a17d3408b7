// Test helper: runs fake-llama-server as a child on a free 127.0.0.1 port.
//
//   auto engine = tovrin::testing::FakeEngine::start({.env = {{"TOVRIN_FAKE_LOAD_MS", "200"}}});
//   ASSERT_TRUE(engine) << engine.error();
//   ASSERT_TRUE((*engine)->wait_healthy());
//   ... talk to (*engine)->base_url() ...
//   auto requests = (*engine)->requests();   // what it was sent
//
// Each engine gets its own temporary folder holding a small model file (passed
// as -m), the record file (TOVRIN_FAKE_RECORD) and the engine's stderr; the
// folder is removed when the FakeEngine goes away, after the child is killed.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::testing {

// Path of the built fake-llama-server program.
std::string fake_engine_program();

// A TCP port on 127.0.0.1 that was free a moment ago.
std::expected<std::uint16_t, std::string> free_loopback_port();

// A TCP port on 127.0.0.1 held by a socket bound to it with address reuse
// that never listens: while the socket is open the system gives the port to
// no other caller asking for a free one, and a server that binds with
// address reuse can still take it. The caller closes the socket.
struct HeldPort {
  int fd;
  std::uint16_t port;
};
std::expected<HeldPort, std::string> hold_loopback_port();

// The lines of a record file, parsed; a line that is not JSON is a failure.
// A missing file gives no lines.
std::expected<std::vector<nlohmann::json>, std::string> read_record(const std::string &path);

struct FakeEngineOptions {
  // Set in the child's environment, on top of this process's own.
  std::map<std::string, std::string> env;
  // Removed from the child's environment.
  std::vector<std::string> unset_env = {"LLAMA_API_KEY"};
  // Arguments after "-m MODEL --host 127.0.0.1 --port PORT".
  std::vector<std::string> args;
  // Create a model file and pass "-m" with it.
  bool pass_model = true;
  // Program to run; empty for fake_engine_program().
  std::string program;
};

class FakeEngine {
 public:
  static std::expected<std::unique_ptr<FakeEngine>, std::string> start(FakeEngineOptions options = {});
  ~FakeEngine();
  FakeEngine(const FakeEngine &) = delete;
  FakeEngine &operator=(const FakeEngine &) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string base_url() const;  // http://127.0.0.1:PORT
  const std::string &folder() const { return folder_; }
  const std::string &model_path() const { return model_path_; }
  const std::string &record_path() const { return record_path_; }

  // Polls GET /health until it answers 200 (sending the LLAMA_API_KEY given in
  // the options as a bearer key); fails when the child ends or time runs out.
  std::expected<void, std::string> wait_healthy(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Polls GET /health until it gives any HTTP answer; gives its status.
  std::expected<int, std::string> wait_answering(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the child to end by itself; gives its raw wait status.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running();
  // SIGKILL and reap; safe to call twice.
  void stop();

  std::vector<nlohmann::json> records() const;   // every line; empty when unreadable
  std::vector<nlohmann::json> requests() const;  // the "request" lines only
  std::string stderr_text() const;

 private:
  FakeEngine() = default;
  std::string why_not(const std::string &what);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::uint16_t port_ = 0;
  int held_port_fd_ = -1;  // keeps port_ from another test until the engine ends
  std::string key_;
  std::string folder_;
  std::string model_path_;
  std::string record_path_;
  std::string stderr_path_;
};

}  // namespace tovrin::testing
