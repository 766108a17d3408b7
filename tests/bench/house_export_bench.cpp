// Benchmark of save_house_export on a generated MP4 of 90 MiB (ftyp, a moov
// with its times and a title, and random samples), handed over as its
// Base64 text, against coreutils' `base64 -d` of the same text to a file,
// in the same run; and its growth from a tenth of that size. Not a test:
// run it by hand, `build/tests/bench/house-export-bench [runs]`.
//
// On a virtual machine that gives freed memory back to its host, the copy
// into pages not touched since (the file's cache, a new buffer) costs far
// more than the rest and varies from run to run, for both writers alike:
// run it a few times.
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/files.h"
#include "house/house.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string box(std::string_view type, std::string_view content) {
  return be32(std::uint32_t(8 + content.size())) + std::string(type) + std::string(content);
}

std::string make_mp4(std::size_t bytes) {
  std::mt19937_64 rng(42);
  std::string samples(bytes, '\0');
  for (std::size_t i = 0; i + 8 <= samples.size(); i += 8) {
    std::uint64_t v = rng();
    std::memcpy(samples.data() + i, &v, 8);
  }
  std::string mvhd = box("mvhd", std::string("\0\0\0\0", 4) + "\x11\x22\x33\x44\x11\x22\x33\x44" + std::string(88, '\1'));
  std::string moov = box("moov", mvhd + box("trak", box("tkhd", std::string(84, '\2'))) + box("udta", box("\xa9nam", "The Smiths")));
  return box("ftyp", std::string("isom") + be32(512) + "isomiso2avc1mp41") + moov + box("mdat", samples);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double ours_ms, peer_ms, synced_ms;
};

Figures measure(std::size_t mib, int runs, const fs::path& dir) {
  const std::string text = tovrin::base64::encode(make_mp4(mib << 20));
  const fs::path in = dir / "clip.b64";
  std::ofstream(in, std::ios::binary) << text;
  std::vector<double> ours, peer, synced;
  for (int r = 0; r < runs; ++r) {
    fs::remove_all(dir / "Tovrin");
    std::string handed = text;  // as the command hands over its own copy
    auto t0 = Clock::now();
    auto saved = tovrin::house::save_house_export("mp4", "house-2026-01-02-clip-wide", std::move(handed));
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!saved) {
      std::fprintf(stderr, "save_house_export failed: %s\n", saved.error().c_str());
      std::exit(1);
    }
    const std::string out = (dir / "peer.mp4").string();
    const std::string command = "base64 -d '" + in.string() + "' > '" + out + "'";
    t0 = Clock::now();
    int status = std::system(command.c_str());
    peer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "base64 -d failed\n");
      std::exit(1);
    }
    // The same with the file flushed to the disk, as the atomic write does.
    fs::remove(out);
    t0 = Clock::now();
    status = std::system((command + " && sync '" + out + "'").c_str());
    synced.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // Where the time goes, once, as save_house_export spends it: decoding in
  // place, the box walk, the atomic write.
  std::string handed = text;
  auto t0 = Clock::now();
  (void)tovrin::base64::decode_in_place(handed);
  auto t1 = Clock::now();
  auto stripped = tovrin::house::strip_mp4(std::move(handed));
  auto t2 = Clock::now();
  (void)tovrin::write_atomic(dir / "phases.mp4", *stripped);
  auto t3 = Clock::now();
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf("  %zu MiB: decode %.0f ms, box walk %.0f ms, atomic write %.0f ms\n", mib, ms(t0, t1), ms(t1, t2), ms(t2, t3));
  return {median(ours), median(peer), median(synced)};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base = cache && *cache ? fs::path(cache) : fs::path(home ? home : "/tmp") / ".cache";
  fs::path dir = base / "tovrin-bench" / "house-export";
  fs::remove_all(dir);
  fs::create_directories(dir);
  setenv("HOME", dir.c_str(), 1);
  const Figures small = measure(9, runs, dir);
  const Figures big = measure(90, runs, dir);
  std::printf("save_house_export of a 90 MiB MP4 (%d runs, median): %.0f ms; base64 -d of the same text to a file: %.0f ms; ratio %.2f (target at most 2)\n",
              runs, big.ours_ms, big.peer_ms, big.ours_ms / big.peer_ms);
  std::printf("base64 -d then sync of the file (the flush the atomic write makes): %.0f ms; ratio %.2f\n", big.synced_ms,
              big.ours_ms / big.synced_ms);
  std::printf("growth from 9 MiB to 90 MiB: %.0f ms to %.0f ms (x%.1f); base64 -d %.0f ms to %.0f ms\n", small.ours_ms, big.ours_ms,
              big.ours_ms / small.ours_ms, small.peer_ms, big.peer_ms);
  fs::remove_all(dir);
  return 0;
}
