#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread.h"

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* lock_name = "tovrin.lock";
// What a later start sends, and what it is answered.
constexpr std::string_view request = "forward\n";
constexpr std::string_view answer = "ok\n";
// How long a later start waits for the running one to listen and to answer.
constexpr auto answer_wait = 5s;

int listening = -1;
std::mutex serving_mutex;
std::function<void()> serving;

// The socket's address: a name of the abstract namespace made from the
// folder's device and inode, so that no file is made for it and every
// process that finds the folder finds the same name.
struct Address {
  bool ok = false;
  sockaddr_un addr{};
  socklen_t size = 0;
  explicit Address(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    const std::string name = "tovrin-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ok = true;
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// Listens on the folder's socket.
void listen_in(const fs::path& folder) {
  Address at(folder);
  if (!at.ok) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, at.get(), at.size) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  listening = fd;
}

// Asks the process that holds the lock to come forward, waiting a few
// seconds for it to listen and to answer.
void ask_to_come_forward(const fs::path& folder) {
  Address at(folder);
  if (!at.ok) return;
  const auto until = std::chrono::steady_clock::now() + answer_wait;
  int fd = -1;
  while (std::chrono::steady_clock::now() < until) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, at.get(), at.size) == 0) break;
    ::close(fd);
    fd = -1;
    std::this_thread::sleep_for(50ms);  // it holds the lock and is about to listen
  }
  if (fd < 0) return;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    char reply[8];
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1000))) > 0)
      [[maybe_unused]] auto n = ::recv(fd, reply, sizeof reply, 0);
  }
  ::close(fd);
}

// One later start: its request read (at most a line, for at most a second)
// and, when it is the request, the hook run; then the answer.
void answer_one(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) return;
  std::string got;
  char buffer[16];
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (got.size() < request.size() && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, request.size() - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  if (got != request) return;
  {
    std::lock_guard lock(serving_mutex);
    if (serving) serving();
  }
  ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

}  // namespace

Claim claim_single_instance(const fs::path& folder) {
  const fs::path lock = folder / lock_name;
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A lock is taken on a descriptor open for reading as well.
  if (fd < 0) fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Claim::ours;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err != EWOULDBLOCK) return Claim::ours;
    ask_to_come_forward(folder);
    return Claim::another;
  }
  // The descriptor stays open, and the lock held, until the process ends.
  listen_in(folder);
  return Claim::ours;
}

Status serve_later_starts(std::function<void()> come_forward) {
  if (listening < 0) return {};
  {
    std::lock_guard lock(serving_mutex);
    serving = std::move(come_forward);
  }
  return start_detached(64 * 1024, [] {
    while (true) {
      int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      answer_one(fd);
      ::close(fd);
    }
  });
}

void stop_serving_later_starts() {
  std::lock_guard lock(serving_mutex);
  serving = nullptr;
  // The listener's accept ends, and a later start finds nobody listening.
  if (listening >= 0) ::shutdown(listening, SHUT_RDWR);
}

}  // namespace tovrin::platform
