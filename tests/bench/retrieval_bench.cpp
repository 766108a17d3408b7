// Benchmark of what one staff question reads from its folders, and how it
// grows with the household: the unread-file list (twice, as a question makes
// it), the passages and their ranking, for households of 1,000, 5,000,
// 10,000 and 50,000 text files of 1 to 50 KB in a temporary HOME. Each size
// is measured in a fresh process: the first question, the same question
// asked again at once, the file facts saved (what the background writer
// does once questions pause: one write of the stored file), the question
// asked again after that, and the question asked in another fresh process
// over the stored file, as after a restart. Two peers run beside it over
// the same files, in the same run: `rg` for the question's words, and an
// SQLite FTS5 index of the files (built once for each size, its build timed
// apart) asked for the 12 best files by bm25; "again/rg" and "again/fts5"
// are the question asked again at once over each peer's time. Each figure
// is wall time, then processor time (all threads; for a peer, its own): on
// a shared machine the second says what the work costs when the wall clock
// waits for a core; "load" is the one-minute load average as the row is
// printed. Not a test: `build/tests/bench/retrieval-bench [sizes...]`;
// RETRIEVAL_BENCH_REPEAT=N asks the question N more times, untimed, for a
// profiler.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "retrieval/retrieval.h"
#include "staff/staff_internal.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tovrin;

namespace {

constexpr const char* kQuestion = "When is the boiler service due?";
constexpr int kFilesPerFolder = 1'000;

// Wall and processor milliseconds of one run of `body`; `who` is
// RUSAGE_SELF or RUSAGE_CHILDREN.
struct Took {
  double wall = 0;
  double cpu = 0;
};

double cpu_ms(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

template <class Body>
Took timed(int who, Body&& body) {
  double cpu = cpu_ms(who);
  auto start = Clock::now();
  body();
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), cpu_ms(who) - cpu};
}

struct Figures {
  std::size_t unread = 0;    // distinct unread files
  std::size_t passages = 0;
};

// One question's reading, as the staff answer makes it: the unread list
// beside the prompt's reading.
Figures ask(const std::vector<fs::path>& folders) {
  auto unread_list = std::async(std::launch::async, [&] { return staff::collect_folder_files(folders); });
  staff::FolderReading reading = staff::read_staff_folders(folders);
  auto unread = unread_list.get();
  std::size_t distinct = staff::dedupe_paths(unread);
  staff::choose_matched_passages(kQuestion, reading.passages, 12, {});
  return {distinct, reading.passages.size()};
}

// Runs `body` in a child process, so that nothing held in memory carries over.
template <class Body>
void in_child(Body&& body) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Runs `body` in a child process that hands back `count` figures.
template <class Body>
void in_child_with_figures(double* figures, std::size_t count, Body&& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  in_child([&] {
    std::vector<double> out(count);
    body(out.data());
    (void)!::write(pipe_fds[1], out.data(), count * sizeof(double));
  });
  ::close(pipe_fds[1]);
  std::size_t got = 0;
  while (got < count * sizeof(double)) {
    ssize_t n = ::read(pipe_fds[0], reinterpret_cast<char*>(figures) + got, count * sizeof(double) - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[0]);
}

// The best of three runs of a peer's shell command; nothing when it fails.
Took best_of_three(const std::string& command) {
  Took best{1e18, 1e18};
  for (int r = 0; r < 3; ++r) {
    int status = 0;
    Took took = timed(RUSAGE_CHILDREN, [&] { status = std::system(command.c_str()); });
    if (status != 0) return {};
    best = {std::min(best.wall, took.wall), std::min(best.cpu, took.cpu)};
  }
  return best;
}

Took rg(const fs::path& root) {
  return best_of_three("rg -i -c -e boiler -e service -e due '" + root.string() + "' >/dev/null 2>&1");
}

// The FTS5 index of every note under `root`, made anew in `index`.
Took build_fts5(const fs::path& root, const fs::path& index) {
  fs::remove(index);
  std::string command = "sqlite3 '" + index.string() +
                        "' \"CREATE VIRTUAL TABLE notes USING fts5(path UNINDEXED, body);"
                        " INSERT INTO notes SELECT name, CAST(readfile(name) AS TEXT) FROM fsdir('" +
                        root.string() + "') WHERE name LIKE '%.md';\" >/dev/null 2>&1";
  int status = 0;
  Took took = timed(RUSAGE_CHILDREN, [&] { status = std::system(command.c_str()); });
  return status == 0 ? took : Took{};
}

Took fts5(const fs::path& index) {
  return best_of_three("sqlite3 '" + index.string() +
                       "' \"SELECT path FROM notes WHERE notes MATCH 'boiler OR service OR due'"
                       " ORDER BY rank LIMIT 12;\" >/dev/null 2>&1");
}

// The one-minute load average.
double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {1'000, 5'000, 10'000, 50'000};
  std::sort(sizes.begin(), sizes.end());

  char pattern[] = "/tmp/tovrin-retrieval-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directories(home / "Library" / "Application Support" / "Tovrin");
  const fs::path root = home / "Tovrin" / "Notes";
  const fs::path index = home / "notes-fts5.db";

  const std::vector<std::string> vocabulary = {
      "boiler", "service", "garden", "invoice", "school", "holiday", "insurance", "recipe", "kitchen", "bills",
      "doctor", "appointment", "car", "tyres", "passport", "renewal", "broadband", "router", "password", "heating",
      "the", "and", "for", "with", "was", "our", "next", "week", "paid", "monthly"};
  std::mt19937 random(42);
  std::vector<fs::path> folders;
  int written = 0;
  std::printf("retrieval: one staff question (unread list twice, passages, ranking) over text files of 1-50 KB\n");
  std::printf("%8s %8s %9s %7s %17s %17s %17s %17s %17s %17s %17s %8s %10s %9s %9s %6s\n", "files", "MB", "passages",
              "unread", "first ms (cpu)", "at once ms (cpu)", "save ms (cpu)", "after save (cpu)", "restart ms (cpu)",
              "rg ms (cpu)", "fts5 ms (cpu)", "again/rg", "again/fts5", "fts5 build", "stored MB", "load");
  std::uint64_t bytes = 0;
  for (int size : sizes) {
    for (; written < size; ++written) {
      if (written % kFilesPerFolder == 0) {
        folders.push_back(root / ("part" + std::to_string(written / kFilesPerFolder)));
        fs::create_directories(folders.back());
      }
      std::size_t length = 1'000 + random() % 49'000;
      std::string text;
      text.reserve(length + 16);
      while (text.size() < length) {
        text += vocabulary[random() % vocabulary.size()];
        text += (random() % 12 == 0) ? ".\n" : " ";
      }
      bytes += text.size();
      std::ofstream(folders.back() / ("note" + std::to_string(written) + ".md"), std::ios::binary) << text;
    }
    // Each size starts with no stored facts.
    fs::remove(home / "Library" / "Application Support" / "Tovrin" / "file-facts.cache");
    double figures[12] = {};
    in_child_with_figures(figures, 10, [&](double* out) {
      Figures f;
      Took first = timed(RUSAGE_SELF, [&] { f = ask(folders); });
      Took again = timed(RUSAGE_SELF, [&] { ask(folders); });
      Took save = timed(RUSAGE_SELF, [&] { retrieval::save_file_facts(); });
      Took saved = timed(RUSAGE_SELF, [&] { ask(folders); });
      // For a profiler: the question asked again, untimed.
      for (int i = 0, n = std::getenv("RETRIEVAL_BENCH_REPEAT") ? std::atoi(std::getenv("RETRIEVAL_BENCH_REPEAT")) : 0; i < n;
           ++i)
        ask(folders);
      double got[10] = {first.wall,   first.cpu, again.wall, again.cpu, static_cast<double>(f.passages),
                        static_cast<double>(f.unread), save.wall, save.cpu, saved.wall, saved.cpu};
      std::copy(got, got + 10, out);
    });
    in_child_with_figures(figures + 10, 2, [&](double* out) {
      Took restart = timed(RUSAGE_SELF, [&] { ask(folders); });
      out[0] = restart.wall;
      out[1] = restart.cpu;
    });
    std::error_code ec;
    double stored_mb =
        static_cast<double>(fs::file_size(home / "Library" / "Application Support" / "Tovrin" / "file-facts.cache", ec)) / 1e6;
    Took grep = rg(root);
    Took build = build_fts5(root, index);
    Took search = fts5(index);
    auto ratio = [&](const Took& peer) { return peer.wall > 0 ? figures[2] / peer.wall : 0.0; };
    std::printf("%8d %8.1f %9.0f %7.0f %9.1f (%5.0f) %9.1f (%5.0f) %9.1f (%5.0f) %9.1f (%5.0f) %9.1f (%5.0f) %9.1f (%5.0f) "
                "%9.1f (%5.0f) %8.2f %10.2f %9.0f %9.1f %6.2f\n",
                size, bytes / 1e6, figures[4], figures[5], figures[0], figures[1], figures[2], figures[3], figures[6],
                figures[7], figures[8], figures[9], figures[10], figures[11], grep.wall, grep.cpu, search.wall,
                search.cpu, ratio(grep), ratio(search), build.wall, stored_mb, load_average());
  }
  fs::remove_all(home);
  return 0;
}
