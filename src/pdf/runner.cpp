// The reader runner: starts this executable in the PDF-reader mode, feeds it
// the PDF on one thread, collects its reply on another, and watches it
// against the time and memory limits on the calling thread, waking the
// moment it ends.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pdf/pdf.h"
#include "platform/clock.h"
#include "platform/footprint.h"
#include "platform/process.h"

namespace tovrin::pdf {
namespace {

constexpr std::string_view reader_switch = "--tovrin-pdf-reader";

// ------------------------------------------------------------------ the program

std::mutex program_lock;
ReaderProgram program_provider;

std::optional<fs::path> own_executable() {
  // Starting the link itself starts exactly the program that runs, even
  // when its file has been replaced since.
  char target[1];
  if (::readlink("/proc/self/exe", target, sizeof target) < 0) return std::nullopt;
  return fs::path("/proc/self/exe");
}

std::optional<fs::path> reader_program() {
  ReaderProgram provider;
  {
    std::lock_guard lock(program_lock);
    provider = program_provider;
  }
  return provider ? provider() : own_executable();
}

// ------------------------------------------------------------------ the gate

struct ReaderGate {
  std::mutex lock;
  std::condition_variable freed;
  int running = 0;
  int waiting = 0;
};

ReaderGate& reader_gate() {
  static ReaderGate gate;
  return gate;
}

class GatePlace {
 public:
  GatePlace() {
    auto& gate = reader_gate();
    std::unique_lock lock(gate.lock);
    ++gate.waiting;
    gate.freed.wait(lock, [&] { return gate.running < reader_gate_places; });
    --gate.waiting;
    ++gate.running;
  }
  ~GatePlace() {
    auto& gate = reader_gate();
    {
      std::lock_guard lock(gate.lock);
      --gate.running;
    }
    gate.freed.notify_one();
  }
  GatePlace(const GatePlace&) = delete;
  GatePlace& operator=(const GatePlace&) = delete;
};

// ------------------------------------------------------------------ the child

// Closes a pipe end when the thread that owns it is done.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { ::close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The program with the one switch, an empty environment, pipes for its
// standard input and output and its standard error discarded. Every child
// starts with default signal actions, so its own processor limit (SIGXCPU)
// ends it.
Result<platform::Spawned> start_child(const fs::path& program) {
  platform::SpawnOptions options;
  options.empty_env = true;
  options.in = platform::Stream::pipe;
  options.out = platform::Stream::pipe;
  options.err = platform::Stream::null;
  return platform::spawn_process(program, {std::string(reader_switch)}, options);
}

// Writes every byte it can, then closes the pipe so the child sees the end.
void feed(int fd, std::string bytes) {
  Fd pipe(fd);
  // A child that has gone makes the write fail; the broken-pipe signal stays
  // with this thread and goes with it, whatever the process does with it.
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
  std::string_view left = bytes;
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // a child that stopped reading
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads the reply to its end, at most reply_read_limit bytes, then closes
// the pipe. A read error keeps what came before it.
std::string collect_pdf_reader_output(int fd) {
  Fd pipe(fd);
  std::string out;
  char buf[65536];
  while (out.size() < reply_read_limit) {
    std::size_t want = std::min(sizeof buf, reply_read_limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A descriptor that becomes readable when the child ends (-1 where the
// system has none), so the watch wakes at its end rather than at its next
// look.
int end_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Watches the child until it ends or breaks a limit; true when it ended by
// itself, with its wait status. Between looks at its time and memory it
// waits on the clock for the child's end.
bool watch(pid_t pid, int& wait_status) {
  platform::Clock& clock = platform::clock();
  const std::int64_t started = clock.monotonic_ms();
  const int end = end_descriptor(pid);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{end};
  for (;;) {
    // A child that has only just started has used nothing yet; looking at
    // its memory then would only hold up its loader.
    if (end >= 0)
      clock.wait_readable(end, reader_poll_ms);
    else
      clock.sleep_ms(reader_poll_ms);
    int ended = platform::peek_ended(pid);
    if (ended > 0) {
      wait_status = platform::reap(pid);
      return true;
    }
    if (ended < 0) {
      platform::kill_and_reap(pid);
      return false;
    }
    if (clock.monotonic_ms() - started > reader_time_limit_ms) {
      platform::kill_and_reap(pid);
      return false;
    }
    if (auto footprint = platform::process_footprint(pid); footprint && *footprint > reader_memory_limit) {
      platform::kill_and_reap(pid);
      return false;
    }
  }
}

}  // namespace

void set_reader_program(ReaderProgram provider) {
  std::lock_guard lock(program_lock);
  program_provider = std::move(provider);
}

std::expected<std::string, ReaderFault> run_pdf_reader(std::string_view bytes) {
  auto program = reader_program();
  if (!program) return std::unexpected(ReaderFault{ReaderFault::Kind::could_not_start, {}});

  GatePlace place;
  auto child = start_child(*program);
  if (!child) return std::unexpected(ReaderFault{ReaderFault::Kind::could_not_start, {}});
  int input_fd = child->stdin_fd;
  int output_fd = child->stdout_fd;
  if (input_fd < 0 || output_fd < 0) {
    platform::kill_and_reap(child->pid);
    if (input_fd >= 0) ::close(input_fd);
    if (output_fd >= 0) ::close(output_fd);
    return std::unexpected(ReaderFault{ReaderFault::Kind::could_not_start, {}});
  }
  std::thread feeder;
  std::thread collector;
  std::string output;
  bool collected = false;
  try {
    feeder = std::thread(feed, input_fd, std::string(bytes));
    input_fd = -1;
    collector = std::thread([output_fd, &output, &collected] {
      try {
        output = collect_pdf_reader_output(output_fd);
        collected = true;
      } catch (...) {
      }
    });
    output_fd = -1;
  } catch (...) {
    // A helper thread could not start: the child goes, and so do the pipe
    // ends no thread took over.
    platform::kill_and_reap(child->pid);
    if (input_fd >= 0) ::close(input_fd);
    if (output_fd >= 0) ::close(output_fd);
    if (feeder.joinable()) feeder.join();
    return std::unexpected(ReaderFault{ReaderFault::Kind::could_not_start, {}});
  }

  int wait_status = 0;
  bool ended_itself = watch(child->pid, wait_status);
  feeder.join();
  collector.join();
  if (!collected) output.clear();

  if (ended_itself && wait_status == 0 && !output.empty()) {
    std::string_view rest = std::string_view(output).substr(1);
    if (output[0] == 'T') return lossy_utf8(rest);
    if (output[0] == 'E') return std::unexpected(ReaderFault{ReaderFault::Kind::reported, lossy_utf8(rest)});
  }
  return std::unexpected(ReaderFault{ReaderFault::Kind::cannot_read, {}});
}

std::string ReaderFault::text() const {
  switch (kind) {
    case Kind::could_not_start: return std::string(could_not_start_text);
    case Kind::cannot_read: return std::string(cannot_read_text);
    case Kind::reported: return details;
  }
  return details;
}

int readers_waiting() {
  auto& gate = reader_gate();
  std::lock_guard lock(gate.lock);
  return gate.waiting;
}

}  // namespace tovrin::pdf
