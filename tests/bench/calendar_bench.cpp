// Benchmark of the chat's calendar reading: read_chosen_events (the list,
// then the events, each a reader run with both outputs drained and the JSON
// read) against the same two reader runs spawned here with posix_spawn and
// read into memory, on a copy of the fixture store and on one ten times its
// size; and, to tell the reader's work from starting a child, /bin/true
// through the application's spawn and drain against posix_spawn; and first,
// the time and memory a reader costs that prints without end or never ends.
// Not a test: run it by hand, `build/tests/bench/calendar-bench [runs]`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// The reader with `args`, standard output collected; its exit status.
int run_reader(const fs::path& reader, const std::vector<std::string>& args, std::string& out) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> copy = {reader.string()};
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int err = posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A data folder holding the fixture store `copies` times, one account per
// copy, with full access.
fs::path make_store(const fs::path& root, int copies) {
  fs::path data = root / ("data-" + std::to_string(copies));
  fs::path store = data / "tovrin-calendar";
  fs::create_directories(store);
  const fs::path fixture = fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures/calendar/household";
  for (int i = 0; i < copies; ++i) {
    for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".ics") continue;
      fs::path rel = fs::relative(entry.path(), fixture);
      std::string account = rel.has_parent_path() ? rel.parent_path().string() : "Local";
      fs::path target = store / (account + std::to_string(i)) / rel.filename();
      fs::create_directories(target.parent_path());
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
  }
  std::ofstream(store / "access") << "fullAccess\n";
  return data;
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Stand-in readers that break the rules: one run each, its outcome, its time
// and how far this process's peak resident size grew. First, so the peak
// starts low.
void hostile_readers(const fs::path& root) {
  using namespace tovrin::calendar;
  struct Hostile {
    const char* name;
    const char* body;
  };
  const Hostile readers[] = {{"endless output", "exec cat /dev/zero"},
                             {"1 GiB output", "exec head -c 1073741824 /dev/zero"},
                             {"never ends", "exec sleep 600"}};
  std::printf("hostile readers (output cap %zu bytes, deadline %lld ms)\n", reader_output_cap,
              static_cast<long long>(reader_deadline_ms));
  std::printf("%-16s %10s %12s  %s\n", "reader", "ms", "peak +KiB", "outcome");
  for (const Hostile& h : readers) {
    const fs::path folder = root / "hostile";
    fs::create_directories(folder);
    const fs::path program = folder / "tovrin-calendar";
    std::ofstream(program) << "#!/bin/sh\n" << h.body << "\n";
    fs::permissions(program, fs::perms::owner_all);
    const long before = peak_kib();
    auto t0 = Clock::now();
    auto run = run_calendar_helper({"events"}, ReaderPlace{folder});
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("%-16s %10.1f %12ld  %s\n", h.name, ms, peak_kib() - before, run ? "read" : run.error().text.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrin::calendar;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const fs::path reader = TOVRIN_CALENDAR_EXE;
  const ReaderPlace place{reader.parent_path()};
  const fs::path root = fs::temp_directory_path() / ("calendar-bench-" + std::to_string(::getpid()));
  hostile_readers(root);

  std::printf("read_chosen_events against the same two reader runs spawned directly (%d runs, medians)\n", runs);
  std::printf("%-10s %10s %10s %10s %8s %8s\n", "store", "ours ms", "direct ms", "ratio", "events", "target");
  for (int copies : {1, 10}) {
    fs::path data = make_store(root, copies);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto calendars = list_calendars(place);
    if (!calendars) {
      std::fprintf(stderr, "the reader did not list the store: %s\n", calendars.error().text.c_str());
      return 1;
    }
    std::vector<Choice> choices;
    std::vector<std::string> ids;
    for (const auto& c : *calendars) {
      choices.push_back({c.id, "", true});
      ids.push_back(c.id);
    }
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    // The fixture's events lie in March 2025.
    const std::vector<std::string> events_args = {"events", "2025-03-01", "2025-03-15", joined};

    std::vector<double> ours;
    std::vector<double> direct;
    std::size_t events = 0;
    for (int i = 0; i < runs; ++i) {
      // Each side goes first in every other round, so neither gains from
      // the other warming the caches.
      std::string out;
      int a = 0;
      int b = 0;
      auto direct_runs = [&] {
        auto start = Clock::now();
        a = run_reader(reader, {"calendars"}, out);
        b = run_reader(reader, events_args, out);
        direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      };
      if (i % 2 == 1) direct_runs();
      auto t0 = Clock::now();
      auto read = read_chosen_events(choices, "2025-03-01", 0, 13, place);
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (i % 2 == 0) direct_runs();
      if (!read || a != 0 || b != 0) {
        std::fprintf(stderr, "a reading failed: %s\n", read ? "direct run" : read.error().text.c_str());
        return 1;
      }
      events = read->events.size();
    }
    double o = median(ours);
    double d = median(direct);
    std::printf("%-10s %10.2f %10.2f %10.2f %8zu %8s\n", copies == 1 ? "fixture" : "10x", o, d, o / d, events,
                o <= 1.2 * d ? "met" : "missed");
  }
  // Starting a child alone, through the application's spawn (a fork on its
  // long-lived spawning thread) and drain, against posix_spawn.
  std::vector<double> ours_start;
  std::vector<double> direct_start;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    tovrin::platform::SpawnOptions options;
    options.in = tovrin::platform::Stream::null;
    options.out = tovrin::platform::Stream::pipe;
    options.err = tovrin::platform::Stream::pipe;
    auto child = tovrin::platform::spawn_process("/bin/true", {}, options);
    if (!child) return 1;
    tovrin::platform::drain_until_exit(*child, {.max_out = 64 << 20, .timeout_ms = 60000});
    auto t1 = Clock::now();
    std::string out;
    run_reader("/bin/true", {}, out);
    auto t2 = Clock::now();
    ours_start.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    direct_start.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::printf("%-10s %10.2f %10.2f %10.2f\n", "/bin/true", median(ours_start), median(direct_start),
              median(ours_start) / median(direct_start));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
