// Benchmark of what one staff question reads from its folders, beside what
// a household would use instead, for households of 1,000, 5,000, 10,000 and
// 50,000 text files of 1 to 50 KB in a temporary HOME. A question is what
// the staff answer makes of it: one walk for the unread-file list and the
// passages, then their ranking.
//
// Each size is measured in five rounds, Tovrin and the peers taking turns
// to go first, and each figure is the median of its five (wall time):
// - first: a fresh process with no stored index asks once; beside it `rg`
//   for the question's words over every file;
// - again: the same process asks again at once; beside it the `sqlite3`
//   program asking an FTS5 index of the same passages (the newest files'
//   pieces, as Tovrin cuts them; built once for each size, its build timed
//   apart) for the 12 best by bm25;
// - restart: another fresh process asks over the index the first one stored.
// The ratios are Tovrin's figure over the peer's; "growth" compares 50,000
// files with 5,000 at the end. "load" is the one-minute load average as
// the row is printed. Not a test: `build/tests/bench/retrieval-bench
// [sizes...]`; RETRIEVAL_BENCH_REPEAT=N asks the question N more times in the
// first process, untimed, for a profiler.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
constexpr int kRounds = 5;

template <class Body>
double timed_ms(Body&& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One question's reading, as the staff answer makes it: one walk for the
// unread list and the passages, then the ranking; the number of passages.
std::size_t ask(const std::vector<fs::path>& folders) {
  staff::FolderReading reading = staff::read_staff_folders(folders);
  staff::choose_matched_passages(kQuestion, reading.passages, 12, {});
  return reading.passages.size();
}

// Runs `body` in a child process, so that nothing held in memory carries
// over, and hands back the `count` figures it writes.
template <class Body>
void in_child(double* figures, std::size_t count, Body&& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<double> out(count);
    body(out.data());
    (void)!::write(pipe_fds[1], out.data(), count * sizeof(double));
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::size_t got = 0;
  while (got < count * sizeof(double)) {
    ssize_t n = ::read(pipe_fds[0], reinterpret_cast<char*>(figures) + got, count * sizeof(double) - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A peer's shell command, timed; a negative figure when it fails.
double run_peer(const std::string& command) {
  int status = 0;
  double ms = timed_ms([&] { status = std::system(command.c_str()); });
  return status == 0 ? ms : -1;
}

std::string rg_command(const fs::path& root) {
  return "rg -i -c -e boiler -e service -e due '" + root.string() + "' >/dev/null 2>&1";
}

std::string fts5_command(const fs::path& index) {
  return "sqlite3 '" + index.string() +
         "' \"SELECT path FROM passages WHERE passages MATCH 'boiler OR service OR due'"
         " ORDER BY rank LIMIT 12;\" >/dev/null 2>&1";
}

// An SQL text literal (the bench's own generated paths and words).
std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The FTS5 index of the passages Tovrin ranks (the newest files' pieces),
// made anew in `index`; the milliseconds it took, negative when it failed.
double build_fts5(const std::vector<fs::path>& folders, const fs::path& index, const fs::path& script) {
  {
    std::ofstream sql(script, std::ios::binary);
    sql << "CREATE VIRTUAL TABLE passages USING fts5(path UNINDEXED, body);\nBEGIN;\n";
    retrieval::CandidateWalk walk = retrieval::walk_newest_files(folders);
    for (const auto& file : walk.files) {
      if (retrieval::is_older_file(walk.listing, file.path)) continue;
      auto text = retrieval::read_file_text(file.path, file.extension);
      if (!text) continue;
      for (const auto& piece : retrieval::cut_text(*text))
        sql << "INSERT INTO passages VALUES(" << sql_text(file.path.native()) << "," << sql_text(piece) << ");\n";
    }
    sql << "COMMIT;\n";
  }
  fs::remove(index);
  double ms = run_peer("sqlite3 '" + index.string() + "' < '" + script.string() + "' >/dev/null 2>&1");
  fs::remove(script);
  return ms;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

struct Row {
  double first = 0, again = 0, restart = 0, rg = 0, fts5 = 0;
};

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
  const fs::path data = home / "Library" / "Application Support" / "Tovrin";
  fs::create_directories(data);
  const fs::path root = home / "Tovrin" / "Notes";
  const fs::path index = home / "passages-fts5.db";

  const std::vector<std::string> vocabulary = {
      "boiler", "service", "garden", "invoice", "school", "holiday", "insurance", "recipe", "kitchen", "bills",
      "doctor", "appointment", "car", "tyres", "passport", "renewal", "broadband", "router", "password", "heating",
      "the", "and", "for", "with", "was", "our", "next", "week", "paid", "monthly"};
  std::mt19937 random(42);
  std::vector<fs::path> folders;
  int written = 0;
  std::printf("retrieval: one staff question (unread list, passages, ranking) over text files of 1-50 KB;\n"
              "median of %d rounds, sides alternating, wall ms\n", kRounds);
  std::printf("%7s %7s %8s %9s %8s %8s %9s %8s %10s %10s %11s %10s %6s\n", "files", "MB", "passages", "first",
              "rg", "first/rg", "again", "fts5", "again/fts5", "restart", "restart/fts5", "fts5 build", "load");
  std::uint64_t bytes = 0;
  std::map<int, Row> rows;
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
    double build = build_fts5(folders, index, home / "passages.sql");
    std::vector<double> first, again, restart, rg, fts5;
    double passages = 0;
    for (int round = 0; round < kRounds; ++round) {
      auto tovrin_side = [&] {
        fs::remove(data / "file-facts.cache");
        double figures[3] = {};
        in_child(figures, 3, [&](double* out) {
          out[0] = timed_ms([&] { out[2] = static_cast<double>(ask(folders)); });
          out[1] = timed_ms([&] { ask(folders); });
          retrieval::save_file_facts();
          const char* repeat = std::getenv("RETRIEVAL_BENCH_REPEAT");
          for (int i = 0, n = repeat ? std::atoi(repeat) : 0; i < n; ++i) ask(folders);
        });
        first.push_back(figures[0]);
        again.push_back(figures[1]);
        passages = figures[2];
        in_child(figures, 1, [&](double* out) { out[0] = timed_ms([&] { ask(folders); }); });
        restart.push_back(figures[0]);
      };
      auto peer_side = [&] {
        rg.push_back(run_peer(rg_command(root)));
        fts5.push_back(run_peer(fts5_command(index)));
      };
      if (round % 2 == 0) {
        tovrin_side();
        peer_side();
      } else {
        peer_side();
        tovrin_side();
      }
    }
    Row row{median(first), median(again), median(restart), median(rg), median(fts5)};
    rows[size] = row;
    auto ratio = [](double ours, double peer) { return peer > 0 ? ours / peer : 0.0; };
    std::printf("%7d %7.1f %8.0f %9.1f %8.1f %8.2f %9.1f %8.1f %10.2f %10.1f %11.2f %10.0f %6.2f\n", size, bytes / 1e6,
                passages, row.first, row.rg, ratio(row.first, row.rg), row.again, row.fts5, ratio(row.again, row.fts5),
                row.restart, ratio(row.restart, row.fts5), build, load_average());
  }
  if (rows.count(5'000) && rows.count(50'000)) {
    const Row& small = rows[5'000];
    const Row& large = rows[50'000];
    std::printf("growth 5,000 -> 50,000 files: first %.2fx, again %.2fx, restart %.2fx\n", large.first / small.first,
                large.again / small.again, large.restart / small.restart);
  }
  fs::remove_all(home);
  return 0;
}
