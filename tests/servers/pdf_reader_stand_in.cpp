// Stands in for the PDF-reader child in the runner's tests. It behaves by
// the name it was started under (tests link it under these names):
//   sleeper  never reads or answers (ends by itself after a minute)
//   greedy   grows past 1 GiB of resident memory, then waits (ends after 20 s
//            with a "T" reply, so a watch that misses it shows)
//   garbage  reads its input and answers with an unknown first byte
//   failing  answers "T" and then exits with status 1
//   slow     reads its input, waits 200 ms, answers "T" and the input
//   flood    answers "T" and 1,000,500 two-byte characters (2,001,001 bytes)
//   probe    answers "T" and what it was started with: the number of
//            environment variables, where its standard error goes and
//            whether SIGXCPU has its default action
//   hold     reads its input TAG, creates "started-TAG" beside itself, waits
//            until "go-TAG" appears there, then answers "T" and TAG
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_input() {
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  return in;
}

int answer(const std::string& reply, int status = 0) {
  std::size_t done = 0;
  while (done < reply.size()) {
    ssize_t n = ::write(1, reply.data() + done, reply.size() - done);
    if (n <= 0) return 9;
    done += static_cast<std::size_t>(n);
  }
  return status;
}

}  // namespace

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--tovrin-pdf-reader") != 0) return 8;
  fs::path self = argv[0];
  std::string role = self.filename().string();

  if (role == "sleeper") {
    std::this_thread::sleep_for(60s);
    return answer("Tsleeper woke");
  }
  if (role == "greedy") {
    // Pages filled in by the kernel at once: resident without touching them.
    const std::size_t block = 64u << 20;
    for (std::size_t total = 0; total < (1280u << 20); total += block) {
      void* p = ::mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (p == MAP_FAILED) break;
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(20s);
    return answer("Tgreedy survived");
  }
  std::string input = read_input();
  if (role == "garbage") return answer("Xnot a reply");
  if (role == "failing") return answer("Tpartial", 1);
  if (role == "slow") {
    std::this_thread::sleep_for(200ms);
    return answer("T" + input);
  }
  if (role == "flood") {
    std::string reply = "T";
    for (int i = 0; i < 1'000'500; ++i) reply += "\xC3\xA9";
    return answer(reply);
  }
  if (role == "probe") {
    int vars = 0;
    for (char** e = environ; *e; ++e) ++vars;
    std::error_code ec;
    std::string err = fs::read_symlink("/proc/self/fd/2", ec).string();
    struct sigaction xcpu {};
    ::sigaction(SIGXCPU, nullptr, &xcpu);
    bool xcpu_default = xcpu.sa_handler == SIG_DFL;
    return answer("Tenv=" + std::to_string(vars) + " stderr=" + err + " xcpu=" + (xcpu_default ? "default" : "changed"));
  }
  if (role == "hold") {
    fs::path dir = self.parent_path();
    std::ofstream(dir / ("started-" + input)).put('1');
    for (int i = 0; i < 6000 && !fs::exists(dir / ("go-" + input)); ++i) std::this_thread::sleep_for(5ms);
    return answer("T" + input);
  }
  return 7;
}
