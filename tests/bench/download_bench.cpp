// Download throughput over loopback: the download worker (SHA-256 computed
// while the bytes arrive, one full flush at the end) against plain `curl`
// writing the same file to disk, both over HTTPS from the test hub.
//
//   build/tests/bench/download-bench [MiB] [rounds]
//
// Prints each run and the ratio of the worker's best throughput to curl's.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "models/downloads.h"
#include "models/hub_http.h"
#include "test_hub.h"

namespace fs = std::filesystem;
using namespace tovrin;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs curl as a child process and blocks until it ends. The result is curl's own exit code, 127
// when curl could not be executed, or -1 when a signal ended it.
int run_curl(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the exec call; execvp needs the list
    // closed by a null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp("curl", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 512;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("tovrin-bench-" + std::to_string(rd()));
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);

  // The file: pseudo-random bytes, so nothing on the way can compress it.
  fs::path source = dir / "source.gguf";
  std::string sha;
  {
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    // A fixed non-zero seed gives the same file content on every run. Zero would stay zero under
    // the shifts and xors below.
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t m = 0; m < mib; ++m) {
      // One MiB divides evenly by 8, so 131,072 values fill the block. x carries over to the next
      // block, so the blocks differ.
      for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // Read only after the scope above has closed the stream, so buffered bytes are on file and
  // counted.
  std::uint64_t size = fs::file_size(source);
  {
    // Loads the whole file into memory to hash it, before any timing starts.
    std::ifstream in(source, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    sha = testing::sha256_hex(all);
  }

  testing::TestHub hub({std::string(models::hub::host_name())});
  testing::HubRoute route;
  route.content_type = "application/octet-stream";
  route.disk = source;
  route.piece_bytes = 262'144;
  hub.route("/bench/file-GGUF/resolve/main/file.gguf", route);
  models::hub::set_test_route(models::hub::TestRoute{hub.ca_file().string(), hub.port()});
  std::string url = std::string(models::hub::base_address) + "/bench/file-GGUF/resolve/main/file.gguf";
  fs::path models_dir = dir / "home" / "Library" / "Application Support" / "Tovrin" / "models";

  // Times in seconds, started far above any real run so that the first round replaces them.
  double best_worker = 1e9, best_curl = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // Each round starts without the file the round before left in the models folder.
    fs::remove(models_dir / "file.gguf");
    auto start = std::chrono::steady_clock::now();
    std::atomic<bool> cancel(false);
    auto done = models::run_download({"bench", url, "file.gguf", size, models::ListedDigest{sha}, models::FileRole::model},
                                     cancel, [](const models::DownloadProgress&) {});
    double t = seconds_since(start);
    if (!done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
      return 1;
    }
    best_worker = std::min(best_worker, t);
    std::printf("worker  round %d: %.3f s  %.0f MB/s\n", round + 1, t, size / t / 1e6);

    fs::path out = dir / "curl.out";
    fs::remove(out);
    start = std::chrono::steady_clock::now();
    int rc = run_curl({"curl", "-sS", "--fail", "--cacert", hub.ca_file().string(), "--connect-to",
                       "::127.0.0.1:" + std::to_string(hub.port()), "-o", out.string(), url});
    t = seconds_since(start);
    // The exit code is tested first because file_size throws when the output file is missing.
    if (rc != 0 || fs::file_size(out) != size) {
      std::fprintf(stderr, "curl failed (%d)\n", rc);
      return 1;
    }
    best_curl = std::min(best_curl, t);
    std::printf("curl    round %d: %.3f s  %.0f MB/s\n", round + 1, t, size / t / 1e6);
  }
  // Dividing curl's time by the worker's gives the throughput ratio: 0.4 s against 0.5 s prints
  // 0.80, and above 1 the worker is faster.
  std::printf("file %llu bytes; best worker %.0f MB/s, best curl %.0f MB/s; ratio %.2f\n",
              static_cast<unsigned long long>(size), size / best_worker / 1e6, size / best_curl / 1e6,
              best_curl / best_worker);
  models::hub::set_test_route(std::nullopt);
  // With an error code, a failed cleanup does not throw after the results are printed.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
