// Benchmark of the PDF reader: run_pdf_reader (a child of tovrin-desktop in
// its reader mode, fed through pipes and watched) against poppler's
// pdftotext on the same documents made by groff: 200 pages, where the
// reading counts, and one page, where starting the child does. Not a test:
// run it by hand, `build/tests/bench/pdf-reader-bench [runs]`.
#include <fcntl.h>
#include <sys/resource.h>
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
#include <optional>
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

std::string pages_of_words(int pages) {
  const char* words[] = {"household", "receipt", "policy",  "garden", "kitchen", "invoice", "warranty", "boiler",
                         "insurance", "renewal", "mileage", "recipe", "cellar",  "school",  "property", "deadline"};
  std::string roff = ".nh\n";
  unsigned seed = 7;
  for (int page = 0; page < pages; ++page) {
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

// Processor milliseconds used so far by this process and by its reaped
// children: on a loaded machine these say what a run costs when the wall
// clock waits for a core.
double cpu_ms(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}
double all_cpu_ms() { return cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double ours_ms = 0, theirs_ms = 0, start_ms = 0;
  double ours_cpu_ms = 0, theirs_cpu_ms = 0;
  std::size_t pdf_bytes = 0, our_bytes = 0, their_bytes = 0;
};

// Medians over `runs` rounds of the reader child and pdftotext on one
// document; the first round warms the caches and is not counted.
std::optional<Figures> measure(int pages, int runs, const fs::path& dir) {
  std::ofstream(dir / "doc.roff") << pages_of_words(pages);
  std::string pdf_bytes;
  if (run({"/usr/bin/groff", "-Tpdf"}, dir / "doc.roff", pdf_bytes) != 0 || !pdf_bytes.starts_with("%PDF")) {
    std::fprintf(stderr, "groff could not make the document\n");
    return std::nullopt;
  }
  std::ofstream(dir / "doc.pdf", std::ios::binary) << pdf_bytes;

  Figures f;
  f.pdf_bytes = pdf_bytes.size();
  std::vector<double> ours, theirs, starts, ours_cpu, theirs_cpu;
  for (int i = 0; i <= runs; ++i) {
    double c0 = all_cpu_ms();
    auto t0 = Clock::now();
    auto text = tovrin::pdf::run_pdf_reader(pdf_bytes);
    auto t1 = Clock::now();
    double c1 = all_cpu_ms();
    if (!text) {
      std::fprintf(stderr, "run_pdf_reader failed: %s\n", text.error().text().c_str());
      return std::nullopt;
    }
    f.our_bytes = text->size();
    // The fixed cost: a reader child that only starts, reads nothing and answers.
    auto t4 = Clock::now();
    (void)tovrin::pdf::run_pdf_reader("");
    auto t5 = Clock::now();
    std::string out;
    double c2 = all_cpu_ms();
    auto t2 = Clock::now();
    if (run({"/usr/bin/pdftotext", (dir / "doc.pdf").string(), "-"}, {}, out) != 0) {
      std::fprintf(stderr, "pdftotext failed\n");
      return std::nullopt;
    }
    auto t3 = Clock::now();
    double c3 = all_cpu_ms();
    f.their_bytes = out.size();
    if (i == 0) continue;
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    ours_cpu.push_back(c1 - c0);
    theirs_cpu.push_back(c3 - c2);
    starts.push_back(std::chrono::duration<double, std::milli>(t5 - t4).count());
  }
  f.ours_ms = median(ours);
  f.theirs_ms = median(theirs);
  f.start_ms = median(starts);
  f.ours_cpu_ms = median(ours_cpu);
  f.theirs_cpu_ms = median(theirs_cpu);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  fs::path dir = fs::temp_directory_path() / ("tovrin-pdf-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  tovrin::pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });

  struct Document {
    int pages;
    const char* target;
  } documents[] = {{200, "at most 1.50"}, {1, "at most 1.30"}};
  for (const auto& d : documents) {
    auto f = measure(d.pages, runs, dir);
    if (!f) {
      fs::remove_all(dir);
      return 1;
    }
    std::printf("document: %d page%s, %zu bytes of PDF\n", d.pages, d.pages == 1 ? "" : "s", f->pdf_bytes);
    std::printf("  run_pdf_reader: median %.1f ms (processor %.1f ms) over %d runs (%zu bytes of text)\n", f->ours_ms,
                f->ours_cpu_ms, runs, f->our_bytes);
    std::printf("  pdftotext:      median %.1f ms (processor %.1f ms) over %d runs (%zu bytes of text)\n", f->theirs_ms,
                f->theirs_cpu_ms, runs, f->their_bytes);
    std::printf("  of which starting the reader child (empty input): median %.1f ms\n", f->start_ms);
    std::printf("  ratio measured in one run: %.2f wall, %.2f processor (target: %s)\n", f->ours_ms / f->theirs_ms,
                f->ours_cpu_ms / f->theirs_cpu_ms, d.target);
  }
  fs::remove_all(dir);
  return 0;
}
