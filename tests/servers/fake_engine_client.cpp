/*
 * Starts a child server program for a test on a loopback port, watches it and cleans up after it.
 * start() fills one object step by step (held port, temporary folder, arguments, environment,
 * process), and the destructor undoes whatever part was reached. The waiting methods poll
 * running(), which stores the exit status in status_ as soon as the child can be reaped; stop()
 * writes there too. Once status_ is set, the pid is neither waited for nor signalled again. What
 * the child did is read back from the files in its folder.
 */
#include "fake_engine_client.h"

#include "platform/process.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace tovrin::testing {

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes a raw wait status, not an exit code: on Linux a raw 256 gives "exit code 1" and a raw 9
// gives "signal 9".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::string fake_engine_program() { return TOVRIN_FAKE_ENGINE_PATH; }

std::expected<HeldPort, std::string> hold_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() below writes the chosen number back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    // Taken before close(), which may change errno.
    std::string err = std::strerror(errno);
    ::close(fd);
    return std::unexpected("bind: " + err);
  }
  return HeldPort{fd, ntohs(addr.sin_port)};
}

std::expected<std::uint16_t, std::string> free_loopback_port() {
  auto held = hold_loopback_port();
  if (!held) return std::unexpected(held.error());
  ::close(held->fd);
  return held->port;
}

std::expected<std::vector<nlohmann::json>, std::string> read_record(const std::string &path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  if (!in) return out;
  std::string line;
  // Blank lines are skipped but still counted, so the number in an error matches the file.
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) return std::unexpected(path + ": line " + std::to_string(n) + " is not JSON");
    out.push_back(std::move(j));
  }
  return out;
}

std::expected<std::unique_ptr<FakeEngine>, std::string> FakeEngine::start(FakeEngineOptions options) {
  std::unique_ptr<FakeEngine> engine(new FakeEngine());
  auto port = hold_loopback_port();
  if (!port) return std::unexpected(port.error());
  engine->port_ = port->port;
  // The engine owns the descriptor from here, so the early returns below close it through the
  // destructor.
  engine->held_port_fd_ = port->fd;

  std::string tmpl = (std::filesystem::temp_directory_path() / "fake-engine-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  // mkdtemp() has replaced the X's in tmpl in place. folder_ is set only after it succeeds, so the
  // destructor never removes a folder that was not created here.
  engine->folder_ = tmpl;
  engine->record_path_ = tmpl + "/record.jsonl";
  engine->stderr_path_ = tmpl + "/stderr.txt";
  engine->model_path_ = tmpl + "/model.gguf";
  if (options.pass_model) std::ofstream(engine->model_path_) << "GGUF fake model\n";

  std::vector<std::string> args = {options.program.empty() ? fake_engine_program() : options.program};
  if (options.pass_model) args.insert(args.end(), {"-m", engine->model_path_});
  args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(engine->port_)});
  // These come last because tests repeat --port or -m here to replace the value given above.
  args.insert(args.end(), options.args.begin(), options.args.end());

  std::map<std::string, std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string kv = *e;
    if (auto eq = kv.find('='); eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The order matters: inherited values, removals, the record path, then the caller's values. By
  // default an inherited LLAMA_API_KEY is dropped, while one in options.env gets through, and key_
  // is read from the final result.
  for (const auto &name : options.unset_env) env.erase(name);
  env["TOVRIN_FAKE_RECORD"] = engine->record_path_;
  for (const auto &[k, v] : options.env) env[k] = v;
  if (auto k = env.find("LLAMA_API_KEY"); k != env.end()) engine->key_ = k->second;

  std::vector<std::string> env_lines;
  for (const auto &[k, v] : env) env_lines.push_back(k + "=" + v);
  tovrin::platform::SpawnOptions spawn;
  spawn.env = env_lines;
  spawn.in = spawn.out = tovrin::platform::Stream::null;
  spawn.err = tovrin::platform::Stream::file;
  spawn.err_file = engine->stderr_path_;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  auto spawned = tovrin::platform::spawn_process(args.front(), rest, spawn);
  // pid_ is still -1 here, so the destructor stops no child but still closes the port and removes
  // the folder.
  if (!spawned) return std::unexpected("spawn: " + spawned.error());
  engine->pid_ = spawned->pid;
  return engine;
}

FakeEngine::~FakeEngine() {
  // The child must be gone before its folder is removed, or it could still be writing there.
  stop();
  if (held_port_fd_ >= 0) ::close(held_port_fd_);
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string FakeEngine::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool FakeEngine::running() {
  if (pid_ < 0 || status_) return false;
  if (auto ended = tovrin::platform::try_reap(pid_)) {
    status_ = *ended;
    return false;
  }
  return true;
}

std::optional<int> FakeEngine::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // running() is asked first, so even a zero timeout checks the child once. If it is still alive
  // at the deadline the result is empty.
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return status_;
}

void FakeEngine::stop() {
  // kill() with pid -1 would signal every process this user may signal, and a reaped pid may
  // already belong to another process.
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGKILL);
  status_ = tovrin::platform::reap(pid_);
}

std::string FakeEngine::why_not(const std::string &what) {
  std::string text = what;
  if (status_) text += " (it ended with " + describe_status(*status_) + ")";
  return text + "; its stderr:\n" + stderr_text();
}

std::expected<int, std::string> FakeEngine::wait_answering(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(std::chrono::milliseconds(500));
  client.set_read_timeout(std::chrono::seconds(2));
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return std::unexpected(why_not("the fake engine is not running"));
    // A 503 counts as an answer here; only a request that got no response is tried again.
    if (auto res = client.Get("/health")) return res->status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(why_not("/health gave no answer in time"));
}

std::expected<void, std::string> FakeEngine::wait_healthy(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(std::chrono::milliseconds(500));
  client.set_read_timeout(std::chrono::seconds(2));
  httplib::Headers headers;
  if (!key_.empty()) headers.emplace("Authorization", "Bearer " + key_);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return std::unexpected(why_not("the fake engine is not running"));
    auto res = client.Get("/health", headers);
    // Other statuses, such as 503 while loading, are retried until the deadline.
    if (res && res->status == 200) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(why_not("/health did not answer 200 in time"));
}

std::vector<nlohmann::json> FakeEngine::records() const {
  auto lines = read_record(record_path_);
  return lines ? *lines : std::vector<nlohmann::json>{};
}

std::vector<nlohmann::json> FakeEngine::requests() const {
  std::vector<nlohmann::json> out;
  for (auto &line : records())
    if (line.value("kind", "") == "request") out.push_back(line);
  return out;
}

std::string FakeEngine::stderr_text() const { return slurp(stderr_path_); }

}  // namespace tovrin::testing
