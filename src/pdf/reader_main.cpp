// The PDF-reader child mode: one PDF in on standard input, one reply out on
// standard output, under a processor-time limit of its own.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>

#include "pdf/pdf.h"

namespace tovrin::pdf {
namespace {

// What the extraction thread hands back; nothing when it broke.
struct Extraction {
  std::string input;
  std::optional<std::expected<std::string, ExtractError>> result;
};

void* run_extraction(void* arg) {
  auto* job = static_cast<Extraction*>(arg);
  pthread_setname_np(pthread_self(), "pdf-text");
  try {
    job->result = extract_pdf_text(std::move(job->input));
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

// Reads standard input to its end, at most `limit` bytes; nothing on a read
// error.
std::optional<std::string> read_input(std::size_t limit) {
  std::string buffer;
  std::size_t chunk = 1 << 16;
  while (buffer.size() < limit) {
    std::size_t at = buffer.size();
    std::size_t want = std::min(chunk, limit - at);
    buffer.resize(at + want);
    ssize_t n = ::read(STDIN_FILENO, buffer.data() + at, want);
    if (n < 0) {
      if (errno == EINTR) {
        buffer.resize(at);
        continue;
      }
      return std::nullopt;
    }
    buffer.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (chunk < (1 << 22)) chunk *= 2;
  }
  return buffer;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int pdf_reader_main() {
  // Reaching the soft limit ends the process by SIGXCPU, the hard one kills it.
  std::signal(SIGXCPU, SIG_DFL);
  struct rlimit cpu {};
  cpu.rlim_cur = cpu_soft_seconds;
  cpu.rlim_max = cpu_hard_seconds;
  (void)::setrlimit(RLIMIT_CPU, &cpu);

  auto input = read_input(input_limit + 1);
  if (!input || input->size() > input_limit) return status_input_failed;

  auto job = std::make_unique<Extraction>();
  job->input = std::move(*input);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return status_extraction_broke;
  pthread_attr_setstacksize(&attr, extraction_stack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, run_extraction, job.get());
  pthread_attr_destroy(&attr);
  if (err != 0) return status_extraction_broke;
  if (pthread_join(thread, nullptr) != 0 || !job->result) return status_extraction_broke;

  std::string reply;
  if (*job->result) {
    std::string& text = **job->result;
    reply.reserve(text.size() + 1);
    reply += 'T';
    reply += text;
  } else {
    reply = "E";
    reply += cut_at_char_boundary(job->result->error().text(), failure_text_limit);
  }
  // Nothing is buffered above the descriptor, so a whole write is flushed.
  if (!write_all(STDOUT_FILENO, reply)) return status_reply_failed;
  return 0;
}

}  // namespace tovrin::pdf
