// An update check end to end over loopback HTTPS: the release document, the
// archive download, its minisign signature and the Info.plist check, against
// `curl` writing the same archive to disk followed by `minisign -V` on it.
//
//   build/tests/bench/update-bench [MiB] [rounds]
//
// Runs the archive size given (200 MiB unless told) and a tenth of it, and
// prints each run and the ratio of the check's best time to the tools'.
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

#include <nlohmann/json.hpp>

#include "netlog/netlog.h"
#include "platform/shell_test_hooks.h"
#include "updates/updates.h"

namespace fs = std::filesystem;
using namespace tovrin;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The braces group the command so the redirection covers a whole pipeline, not just its last part.
// The result is the raw status from `system`, good for comparing with 0: an exit code of 1 comes
// back as 256.
int run(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()); }

// The string gets its full size before the single read, so the file must be complete by then;
// `file_size` throws if it is missing.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string out(fs::file_size(p), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" gives 19, 22, 5, 46, hence
    // "TWFu". The casts matter because a negative `char` would spread its sign over the higher
    // bits.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  // One or two bytes left over still give four characters, padded with '=': "M" becomes "TQ==" and
  // "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] << 8 : 0);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// `bytes` as a downloaded archive, kept in `dir`.
updates::ArchiveFile keep(const fs::path& dir, const std::string& bytes) {
  auto file = updates::ArchiveFile::create(dir);
  if (!file || !file->append(bytes)) {
    std::fprintf(stderr, "could not keep the archive in %s\n", dir.c_str());
    std::exit(1);
  }
  // `*file` is an lvalue, so the move is what hands the archive to the caller instead of asking
  // for a copy.
  return std::move(*file);
}

// A release archive of about `mib` MiB (incompressible bytes beside the
// Info.plist), signed; answers its path.
fs::path make_release(const fs::path& dir, std::size_t mib) {
  fs::path app = dir / "Tovrin.app" / "Contents";
  fs::create_directories(app / "MacOS");
  std::ofstream(app / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>app.tovrin.desktop</string>"
         "<key>CFBundleShortVersionString</key><string>9.0.0</string></dict></plist>\n";
  {
    // The enclosing block closes this stream before tar runs; otherwise the last buffered bytes
    // might not be in the file yet.
    std::ofstream out(app / "MacOS" / "tovrin-desktop", std::ios::binary);
    std::string block(1 << 20, '\0');
    // The state must not be zero, since shifts and xors of zero stay zero. It carries on from
    // block to block, so the blocks differ, while the fixed start gives the same bytes on each
    // run.
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t m = 0; m < mib; ++m) {
      for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  fs::path archive = dir / "release.tar.gz";
  // Only the two app paths are packed, which keeps the keys in `dir` out of the archive. Signing
  // runs only once the archive exists and leaves `release.tar.gz.minisig` beside it, where `bench`
  // reads it.
  if (run("tar -C '" + dir.string() + "' -cf - Tovrin.app/Contents/Info.plist Tovrin.app/Contents/MacOS | gzip -1 > '" +
          archive.string() + "'") != 0 ||
      run("minisign -S -s '" + (dir / "key.sec").string() + "' -m '" + archive.string() + "'") != 0) {
    std::fprintf(stderr, "could not make the release\n");
    std::exit(1);
  }
  fs::remove_all(dir / "Tovrin.app");
  // A release that cannot pass ends the run here, before anything is timed. The version has to
  // agree with the Info.plist above and with the feed document in `bench`.
  if (auto ok = updates::check_archive(keep(dir, read_all(archive)), "9.0.0"); !ok) {
    std::fprintf(stderr, "the release does not pass the check: %s\n", ok.error().c_str());
    std::exit(1);
  }
  return archive;
}

// The test-hub program, serving `routes` until its standard input closes.
struct Hub {
  pid_t pid = -1;
  int input = -1;
  std::uint16_t port = 0;
  std::string ca_file;
  // Closing the pipe comes first because its end is what tells the hub to finish; waiting first
  // would block for good. The reset to -1 makes a second call do nothing.
  void stop() {
    if (input >= 0) ::close(input);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    input = pid = -1;
  }
};

Hub start_hub(const fs::path& routes) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
  Hub hub;
  hub.pid = ::fork();
  // The child closes its copy of the pipe's write end, or it would never see its own input end.
  // `_exit` leaves the parent's copied stdio buffers and exit handlers alone if `execl` fails.
  if (hub.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(TOVRIN_TEST_HUB_EXE, TOVRIN_TEST_HUB_EXE, "updates.test", routes.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  hub.input = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // The hub's first line is a JSON object with its port and CA file. If the child dies early, the
  // line is empty and parses, without an exception, to a value that is not an object.
  auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) {
    std::fprintf(stderr, "the test hub did not start\n");
    std::exit(1);
  }
  hub.port = json["port"].get<std::uint16_t>();
  hub.ca_file = json["ca_file"].get<std::string>();
  return hub;
}

struct Best {
  // Both times start far above any real run, so the first round replaces them.
  double check = 1e9;
  double tools = 1e9;
  std::uint64_t size = 0;
};

Best bench(const fs::path& dir, std::size_t mib, int rounds) {
  fs::path archive = make_release(dir, mib);
  Best best;
  best.size = fs::file_size(archive);

  // The feed runs as a program of its own, as it does for curl, under a
  // host name that both clients send to 127.0.0.1.
  std::string signature = base64(read_all(archive.string() + ".minisig"));
  fs::path routes = dir / "routes.json";
  std::string base = "https://updates.test";
  // The stream is a temporary, closed at the end of this statement, so the routes are on disk
  // before the hub starts. Base64 keeps the signature's line breaks out of the JSON string.
  std::ofstream(routes) << "{\"/release.tar.gz\": {\"disk\": \"" << archive.string()
                        << "\", \"content_type\": \"application/gzip\"}, \"/beta/latest.json\": {\"body\": "
                        << "{\"version\": \"9.0.0\", \"url\": \"" << base
                        << "/release.tar.gz\", \"signature\": \"" << signature << "\"}}}";
  Hub hub = start_hub(routes);
  // The port and CA file are known only once the hub has answered, so the feed is built after it.
  updates::Feed feed{base, read_all(dir / "key.pub"), platform::http::TestRoute{hub.ca_file, hub.port}};

  {
    // The two steps after the download, on their own.
    std::string bytes = read_all(archive);
    std::string signature = base64(read_all(archive.string() + ".minisig"));
    std::string key = read_all(dir / "key.pub");
    auto start = std::chrono::steady_clock::now();
    bool verified = updates::verify_signature(bytes, signature, key).has_value();
    double verify_s = seconds_since(start);
    auto file = keep(dir, bytes);
    // The clock restarts so that writing the archive with `keep` counts towards neither step.
    start = std::chrono::steady_clock::now();
    bool checked = updates::check_archive(file, "9.0.0").has_value();
    std::printf("  signature check %.3f s (%s), archive check %.3f s (%s)\n", verify_s, verified ? "good" : "bad",
                seconds_since(start), checked ? "good" : "bad");
  }
  for (int round = 0; round < rounds; ++round) {
    // Each round gets its own shell and updater, built before the clock starts, so nothing held in
    // them carries over.
    platform::NullShell shell;
    updates::Updates updates(shell, feed, {});
    auto start = std::chrono::steady_clock::now();
    auto end = updates.check_and_download();
    double t = seconds_since(start);
    if (end.state != "ready") {
      std::fprintf(stderr, "check failed: %s\n", end.error.value_or(end.state).c_str());
      std::exit(1);
    }
    best.check = std::min(best.check, t);
    // MB here means a million bytes: 200,000,000 bytes in 2 s prints 100 MB/s.
    std::printf("  check          round %d: %.3f s  %.0f MB/s\n", round + 1, t, best.size / t / 1e6);

    fs::path out = dir / "curl.out";
    // With the old copy gone, minisign can only verify what this round downloaded.
    fs::remove(out);
    start = std::chrono::steady_clock::now();
    // `--connect-to` changes only where curl connects; the URL keeps its host name, so the
    // certificate is still checked against it. The two `-o` options pair with the URLs in order.
    int rc = run("curl -sS --fail --cacert '" + hub.ca_file + "' --connect-to ::127.0.0.1:" + std::to_string(hub.port) + " -o '" + (dir / "latest.json").string() +
                 "' '" + base + "/beta/latest.json' -o '" + out.string() + "' '" + base + "/release.tar.gz'");
    // minisign runs only after a successful download, and the time covers both. It reads the
    // signature from the local file, not from the fetched document.
    rc = rc != 0 ? rc
                 : run("minisign -V -p '" + (dir / "key.pub").string() + "' -x '" + archive.string() + ".minisig' -m '" +
                       out.string() + "'");
    t = seconds_since(start);
    if (rc != 0) {
      std::fprintf(stderr, "curl or minisign failed (%d)\n", rc);
      std::exit(1);
    }
    best.tools = std::min(best.tools, t);
    std::printf("  curl+minisign  round %d: %.3f s  %.0f MB/s\n", round + 1, t, best.size / t / 1e6);
  }
  hub.stop();
  fs::remove(archive);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 200;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("tovrin-update-bench-" + std::to_string(rd()));
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  // `-W` makes a key without a password, so the later signing never stops to ask for one. Both
  // archive sizes share this pair.
  if (run("minisign -G -W -p '" + (dir / "key.pub").string() + "' -s '" + (dir / "key.sec").string() + "'") != 0) {
    std::fprintf(stderr, "minisign is missing\n");
    return 1;
  }
  // The floor of 1 keeps the small archive from being empty: 200 gives 20 and 200, while 5 gives 1
  // and 5.
  for (std::size_t size : {std::max<std::size_t>(mib / 10, 1), mib}) {
    std::printf("archive of %zu MiB:\n", size);
    Best b = bench(dir, size, rounds);
    // A ratio above 1 means the check was slower than the tools: 1.5 s against 1.2 s prints 1.25.
    std::printf("  %llu bytes; best check %.3f s, best curl+minisign %.3f s; ratio %.2f (target at most 1.50)\n",
                static_cast<unsigned long long>(b.size), b.check, b.tools, b.check / b.tools);
  }
  std::error_code ec;
  // With the error code, a failed clean-up does not throw after the results are printed.
  fs::remove_all(dir, ec);
  return 0;
}
