// Benchmark of scan_read's work (read_room_scan_file and the answer's JSON
// text) on a generated wrapper scan of about 60 MiB, against Debian's
// python3 decoding and JSON-parsing the same three parts, in the same run,
// each in a child process of its own so its peak memory is its own; and the
// growth from a tenth of that size. Not a test: run it by hand,
// `build/tests/bench/scan-read-bench [runs]`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "scan/scan.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A structure like a scanning app's: full-precision numbers, the keys the
// reader skips (confidence, parent, edges), about `target` bytes of JSON.
std::string structure(std::size_t target, double shift, std::mt19937_64& rng) {
  // Every coordinate, angle and length below comes from this one range, so the size and cost of
  // the text do not hang on special values.
  std::uniform_real_distribution<double> d(-8.0, 8.0);
  char buf[64];
  // Seventeen significant digits are enough to read a double back exactly. The longest such text
  // is about 24 characters, so buf cannot cut it short and n is the length written.
  auto num = [&](double v) {
    int n = std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf, static_cast<std::size_t>(n));
  };
  // Sixteen numbers, column by column: a turn by the angle a about the vertical axis, then the
  // position. Story 0 sits at height 1.2 and story 1 at 1.2 + 2.6 = 3.8. The shift is added after
  // the draw, so it changes the number written but not how many draws are made.
  auto transform = [&](int story) {
    double a = d(rng), c = std::cos(a), s = std::sin(a);
    return "[" + num(c) + ",0," + num(-s) + ",0,0,1,0,0," + num(s) + ",0," + num(c) + ",0," +
           num(d(rng) + (story ? shift : 0)) + "," + num(1.2 + 2.6 * story) + "," + num(d(rng)) + ",1]";
  };
  std::string walls, doors, floors, sections, objects;
  // Counts the bytes of the elements only, not the commas or the outer object, and is tested once
  // per pass, so the result ends a little above the target.
  std::size_t size = 0;
  for (int i = 0; size < target; ++i) {
    int story = i % 2;
    std::string id = "\"" + std::to_string(1000000 + i) + "-5A1C-4E8B-9F7D-2C4B6E8A0F13\"";
    // The length is drawn from -8..8 and moved up by 9, which keeps it positive, between 1 and 17.
    std::string wall = R"({"identifier":)" + id + R"(,"story":)" + std::to_string(story) +
                       R"(,"confidence":{"high":{}},"category":{"wall":{}},"dimensions":[)" + num(d(rng) + 9) + "," +
                       num(2.4) + R"(,0],"transform":)" + transform(story) +
                       R"(,"completedEdges":["top","bottom"],"parentIdentifier":null,"polygonCorners":[]})";
    walls += (walls.empty() ? "" : ",") + wall;
    size += wall.size();
    // i is a multiple of four here, so story is 0 for every door, and likewise for the floors,
    // sections and objects below. The shift therefore reaches walls alone.
    if (i % 4 == 0) {
      std::string door = R"({"identifier":"D)" + std::to_string(i) + R"(","story":)" + std::to_string(story) +
                         R"(,"category":{"door":{"isOpen":false}},"dimensions":[0.9,2.03,0.1],"transform":)" +
                         transform(story) + "}";
      doors += (doors.empty() ? "" : ",") + door;
      size += door.size();
    }
    if (i % 8 == 0) {
      std::string floor = R"({"identifier":"F)" + std::to_string(i) + R"(","story":)" + std::to_string(story) +
                          R"(,"transform":)" + transform(story) + R"(,"polygonCorners":[[)" + num(d(rng)) + "," +
                          num(d(rng)) + ",0],[" + num(d(rng)) + "," + num(d(rng)) + ",0],[" + num(d(rng)) + "," +
                          num(d(rng)) + ",0],[" + num(d(rng)) + "," + num(d(rng)) + ",0]]}";
      std::string section = R"({"label":"livingRoom","story":)" + std::to_string(story) + R"(,"center":[)" +
                            num(d(rng)) + ",0," + num(d(rng)) + "]}";
      // i is a multiple of eight, so the kinds take turns: 0 gives stairs, 8 a table, 16 stairs
      // again.
      std::string object = R"({"identifier":"O)" + std::to_string(i) + R"(","story":)" + std::to_string(story) +
                           R"(,"category":{")" + (i % 16 ? "table" : "stairs") + R"(":{}},"dimensions":[1,0.8,1],"transform":)" +
                           transform(story) + "}";
      floors += (floors.empty() ? "" : ",") + floor;
      sections += (sections.empty() ? "" : ",") + section;
      objects += (objects.empty() ? "" : ",") + object;
      size += floor.size() + section.size() + object.size();
    }
  }
  // The two rooms are fixed. Floor F0 comes from the first pass, and F0 and R1 are the keys that
  // scan_file's labels name.
  return R"({"version":2,"walls":[)" + walls + R"(],"doors":[)" + doors + R"(],"windows":[],"openings":[],"objects":[)" +
         objects + R"(],"floors":[)" + floors + R"(],"sections":[)" + sections +
         R"(],"rooms":[{"identifier":"R0","story":0,"floors":[{"identifier":"F0"}]},{"identifier":"R1","story":1}]})";
}

// The temporary stream is flushed and closed at the end of the statement, before a child opens the
// file.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The fixed seed makes the same file on each run, so figures from different runs can be compared.
std::string scan_file(std::size_t bytes) {
  std::mt19937_64 rng(7);
  // For 60 MiB each part is 22.5 MiB of JSON and 30 MiB as base64, so the two together fill the
  // file.
  std::size_t part = bytes * 3 / 8;  // two parts, each 4/3 larger once encoded
  // Copied before the first structure draws from rng. Both then see the same numbers and differ by
  // the shift; a copy taken one line later would make two unrelated scans.
  std::mt19937_64 same = rng;
  std::string working = structure(part, 12.5, rng);
  std::string reference = structure(part, 0, same);
  std::string labels = R"({"F0":{"name":"Ground floor"},"R1":{"name":"Upstairs"}})";
  // Base64 text holds no quotes or backslashes, so it can go between JSON quotes without escaping.
  return R"({"address":{"street":"1 Main St"},"structureData":")" + tovrin::base64::encode(working) + R"(","originalStructureData":")" +
         tovrin::base64::encode(reference) + R"(","labels":")" + tovrin::base64::encode(labels) + "\"}";
}

// A status of -1 means the program could not be started or did not exit by itself.
struct Run {
  double seconds = 0;
  double peak_mib = 0;
  int status = -1;
};

// Starts args[0] as a path, with no search of PATH, and waits for it. Its output is dropped but
// its errors still show.
Run run(const std::vector<std::string>& args) {
  // argv needs writable characters and points into these strings, so copy must stay unchanged
  // until the spawn.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The time runs from before the spawn until the child is reaped, so starting the program counts
  // for both sides.
  auto start = Clock::now();
  pid_t pid;
  Run r;
  if (posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // wait4 gives the usage of this one child; getrusage with RUSAGE_CHILDREN would give the largest
  // peak among all children so far.
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Linux counts ru_maxrss in KiB.
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// With validate=True, Python rejects characters outside the base64 alphabet instead of skipping
// them.
const char* python_reader = R"(
import base64, json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    w = json.loads(f.read())
main = json.loads(base64.b64decode(w["structureData"].strip(), validate=True))
ref = json.loads(base64.b64decode(w["originalStructureData"].strip(), validate=True))
labels = json.loads(base64.b64decode(w["labels"].strip(), validate=True))
print(len(main["walls"]), len(ref["walls"]), len(labels))
)";

// The best of `runs`.
Run best(const std::vector<std::string>& args, int runs) {
  Run b;
  for (int i = 0; i < runs; ++i) {
    Run r = run(args);
    // The first failure ends the series and is handed back, so the caller need only look at the
    // status.
    if (r.status != 0) return r;
    // The peak memory kept is that of the fastest run, not the highest seen.
    if (i == 0 || r.seconds < b.seconds) b = r;
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  // The program starts itself in this mode to be the measured reader; the parent sees only its
  // exit status, time and memory.
  if (argc == 3 && std::string(argv[1]) == "--read") {
    auto scan = tovrin::scan::read_room_scan_file(argv[2]);
    if (!scan) {
      std::fprintf(stderr, "%s\n", scan.error().c_str());
      return 1;
    }
    std::string answer = tovrin::scan::to_json(*scan).dump();
    std::printf("%zu walls, %zu bytes answered\n", scan->walls.size(), answer.size());
    return 0;
  }
  // Text that is not a number reads as 0 and becomes one run.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  fs::path dir = fs::path(cache ? cache : std::string(std::getenv("HOME")) + "/.cache") / "tovrin-bench-scan";
  fs::create_directories(dir);
  fs::path script = dir / "read.py";
  write(script, python_reader);
  // The full path of this program, which works whatever argv[0] or the working directory is.
  std::string self = fs::read_symlink("/proc/self/exe");

  std::printf("%-10s %12s %12s %10s %12s %10s %8s\n", "file", "tovrin s", "python3 s", "ratio", "tovrin MiB",
              "x file", "py MiB");
  for (std::size_t mib : {6u, 60u}) {
    fs::path file = dir / ("scan-" + std::to_string(mib) + ".json");
    std::string text = scan_file(mib << 20);
    write(file, text);
    double file_mib = static_cast<double>(text.size()) / (1 << 20);
    // Only the length was still needed, so the text is let go before the readers start.
    text.clear();
    text.shrink_to_fit();
    Run ours = best({self, "--read", file.string()}, runs);
    Run python = best({"/usr/bin/python3", script.string(), file.string()}, runs);
    if (ours.status != 0 || python.status != 0) {
      std::fprintf(stderr, "a reader failed (tovrin %d, python3 %d)\n", ours.status, python.status);
      return 1;
    }
    std::printf("%-10.1f %12.3f %12.3f %10.2f %12.1f %10.2f %8.1f\n", file_mib, ours.seconds, python.seconds,
                ours.seconds / python.seconds, ours.peak_mib, ours.peak_mib / file_mib, python.peak_mib);
    fs::remove(file);
  }
  // The targets are only printed; missing them does not change the exit status.
  std::printf("target: at most 2.00 times python3's time, peak memory at most 8 times the file\n");
  return 0;
}
