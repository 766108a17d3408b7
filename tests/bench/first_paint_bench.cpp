// Benchmark of the window's first paint: from starting the process to the
// first frame of the page on screen, Tovrin's window against the barest
// WebKitGTK window showing the same built page (bare_webkit_window.cpp), in
// the same run, taking turns, FIRST_PAINT_RUNS times each (median).
// The screen is watched from outside, the same way for both: a few pixels of
// the window's page area, read from the X server every millisecond or two;
// the first paint is the first reading where one of them shows neither the
// empty screen, nor the toolkit's window background (Adwaita's, the theme
// under Xvfb), nor the white of a web view that has drawn nothing yet.
// Not a test: run it under an X server (`make bench` starts Xvfb).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_home.h"

// Last: Xlib defines macros (Status, None) that our headers' names would meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

// Points inside the page area of both windows (1100 by 720 at the screen's
// corner, below Tovrin's menu bar).
constexpr std::array<std::pair<int, int>, 3> points{{{550, 360}, {150, 300}, {900, 600}}};
constexpr unsigned long window_background = 0xf6f5f4;
constexpr unsigned long blank_view = 0xffffff;
constexpr auto paint_limit = std::chrono::seconds(30);

std::vector<unsigned long> read_points(Display* display) {
  std::vector<unsigned long> out;
  Window root = DefaultRootWindow(display);
  for (auto [x, y] : points) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    out.push_back(image ? XGetPixel(image, 0, 0) & 0xffffff : 0);
    if (image) XDestroyImage(image);
  }
  return out;
}

struct Started {
  pid_t pid = -1;
  Clock::time_point at;
};

Started start(const std::filesystem::path& program, const std::vector<std::string>& args) {
  tovrin::platform::SpawnOptions spawn;
  spawn.out = tovrin::platform::Stream::null;
  spawn.err = tovrin::platform::Stream::null;
  spawn.own_process_group = true;
  auto at = Clock::now();
  auto child = tovrin::platform::spawn_process(program, args, spawn);
  return {child ? child->pid : -1, at};
}

// Ends the process and all it started, then waits for the screen to be empty again.
void stop(Display* display, const Started& started, const std::vector<unsigned long>& empty) {
  ::kill(-started.pid, SIGKILL);
  tovrin::platform::kill_and_reap(started.pid);
  for (int i = 0; i < 400 && read_points(display) != empty; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Milliseconds from the start of `program` to its first paint (0: none in the limit).
double first_paint(Display* display, const std::vector<unsigned long>& empty, const std::filesystem::path& program,
                   const std::vector<std::string>& args) {
  Started started = start(program, args);
  if (started.pid <= 0) return 0;
  double ms = 0;
  while (Clock::now() - started.at < paint_limit) {
    auto now = read_points(display);
    bool painted = false;
    for (std::size_t i = 0; i < now.size(); ++i)
      painted = painted || (now[i] != empty[i] && now[i] != window_background && now[i] != blank_view);
    if (painted) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - started.at).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
  }
  stop(display, started, empty);
  return ms;
}

// The median of the runs that painted (a run that did not counts as 0).
double median_of(std::vector<double> v) {
  std::erase(v, 0.0);
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first-paint-bench: no X display (run it under xvfb-run)\n");
    return 1;
  }
  auto empty = read_points(display);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // The window opens past the beta question, as a household's every later
  // start does.
  tovrin::testing::TempHome home;
  tovrin::testing::write_file(home.app_data() / "beta-first-run.json",
                              R"({"accepted": "2026-01-01", "app_version": "0.1.0", "delivery": "manual", "terms": 4,)"
                              R"( "choice": "off", "send_since": null})");
  const std::vector<std::string> bare_args{TOVRIN_PAGE_DIR};
  // The first starts write the HOME's files and fill the system's caches.
  first_paint(display, empty, TOVRIN_DESKTOP_EXE, {});
  first_paint(display, empty, TOVRIN_BARE_WINDOW, bare_args);
  const int runs = env_int("FIRST_PAINT_RUNS", 7);
  std::vector<double> tovrin_ms, bare_ms;
  for (int i = 0; i < runs; ++i) {
    tovrin_ms.push_back(first_paint(display, empty, TOVRIN_DESKTOP_EXE, {}));
    bare_ms.push_back(first_paint(display, empty, TOVRIN_BARE_WINDOW, bare_args));
  }
  XCloseDisplay(display);
  double tovrin_paint = median_of(tovrin_ms), bare_paint = median_of(bare_ms);
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("window first paint, median of %d (load %s)\n", runs, load.c_str());
  auto missed = [](const std::vector<double>& v) { return std::count(v.begin(), v.end(), 0.0); };
  std::printf("  Tovrin window    %8.1f ms  (%td without a paint)\n", tovrin_paint, missed(tovrin_ms));
  std::printf("  bare WebKitGTK   %8.1f ms  (%td without a paint)\n", bare_paint, missed(bare_ms));
  std::printf("  ratio            %8.2f   (target: within 1.3)\n", bare_paint > 0 ? tovrin_paint / bare_paint : 0);
  return tovrin_paint > 0 && bare_paint > 0 ? 0 : 1;
}
