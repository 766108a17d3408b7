// Benchmark of the PDF reader: run_pdf_reader (a child of tovrin-desktop in
// its reader mode, fed through pipes and watched) against poppler's
// pdftotext on the same 200-page document made by groff. Not a test: run
// it by hand, `build/tests/bench/pdf-reader-bench [runs]`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf/pdf.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a program with the given standard input file and collects its
// standard output; the exit status.
int run(const std::vector<std::string>& args, const fs::path& input, std::string& out) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t pid;
  int err = posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (err != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  out.clear();
  char buf[65536];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string two_hundred_pages() {
  const char* words[] = {"household", "receipt", "policy",  "garden", "kitchen", "invoice", "warranty", "boiler",
                         "insurance", "renewal", "mileage", "recipe", "cellar",  "school",  "property", "deadline"};
  std::string roff = ".nh\n";
  unsigned seed = 7;
  for (int page = 0; page < 200; ++page) {
    for (int line = 0; line < 40; ++line) {
      for (int w = 0; w < 11; ++w) {
        seed = seed * 1103515245u + 12345u;
        roff += words[(seed >> 16) % 16];
        roff += w == 10 ? "\n" : " ";
      }
    }
    roff += ".bp\n";
  }
  return roff;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  fs::path dir = fs::temp_directory_path() / ("tovrin-pdf-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "doc.roff") << two_hundred_pages();
  std::string pdf_bytes;
  if (run({"/usr/bin/groff", "-Tpdf"}, dir / "doc.roff", pdf_bytes) != 0 || !pdf_bytes.starts_with("%PDF")) {
    std::fprintf(stderr, "groff could not make the document\n");
    return 1;
  }
  std::ofstream(dir / "doc.pdf", std::ios::binary) << pdf_bytes;

  tovrin::pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });

  std::vector<double> ours, theirs, starts;
  std::size_t our_bytes = 0, their_bytes = 0;
  for (int i = 0; i <= runs; ++i) {  // the first round warms the caches and is not counted
    auto t0 = Clock::now();
    auto text = tovrin::pdf::run_pdf_reader(pdf_bytes);
    auto t1 = Clock::now();
    if (!text) {
      std::fprintf(stderr, "run_pdf_reader failed: %s\n", text.error().c_str());
      return 1;
    }
    our_bytes = text->size();
    // The fixed cost: a reader child that only starts, reads nothing and answers.
    auto t4 = Clock::now();
    (void)tovrin::pdf::run_pdf_reader("");
    auto t5 = Clock::now();
    std::string out;
    auto t2 = Clock::now();
    if (run({"/usr/bin/pdftotext", (dir / "doc.pdf").string(), "-"}, {}, out) != 0) {
      std::fprintf(stderr, "pdftotext failed\n");
      return 1;
    }
    auto t3 = Clock::now();
    their_bytes = out.size();
    if (i == 0) continue;
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    starts.push_back(std::chrono::duration<double, std::milli>(t5 - t4).count());
  }
  fs::remove_all(dir);

  double a = median(ours), b = median(theirs);
  std::printf("document: 200 pages, %zu bytes of PDF\n", pdf_bytes.size());
  std::printf("run_pdf_reader: median %.1f ms over %d runs (%zu bytes of text)\n", a, runs, our_bytes);
  std::printf("pdftotext:      median %.1f ms over %d runs (%zu bytes of text)\n", b, runs, their_bytes);
  std::printf("of which starting the reader child (empty input): median %.1f ms\n", median(starts));
  std::printf("ratio: %.2f (target: at most 1.50)\n", a / b);
  return 0;
}
