// The reader runner against real child processes: this build's
// tovrin-desktop in its reader mode, and stand-ins that sleep, grow, answer
// garbage or wait to be let go. Time goes through the test clock.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "pdf/pdf.h"
#include "platform/clock.h"
#include "platform/footprint.h"
#include "platform/process.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace fs = std::filesystem;
namespace pdf = tovrin::pdf;
using tovrin::testing::child_processes;
using tovrin::testing::TempDir;
using tovrin::testing::thread_count;

namespace {

// The first reading is the start; every later one is `offset` after it.
// Sleeping takes real time, so children get to run.
class JumpClock : public tovrin::platform::Clock {
 public:
  explicit JumpClock(std::int64_t offset) : offset_(offset) {}
  std::int64_t now_ms() override { return started_.exchange(true) ? 1'000 + offset_ : 1'000; }
  void sleep_ms(std::int64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  std::int64_t offset_;
  std::atomic<bool> started_{false};
};

using tovrin::testing::ClockScope;

struct ProgramScope {
  explicit ProgramScope(fs::path program) {
    pdf::set_reader_program([program] { return std::optional<fs::path>(program); });
  }
  explicit ProgramScope(pdf::ReaderProgram provider) { pdf::set_reader_program(std::move(provider)); }
  ~ProgramScope() { pdf::set_reader_program(nullptr); }
};

// The stand-in under one of its names, in a folder of its own.
class StandIn {
 public:
  explicit StandIn(const std::string& role) : path_(dir_.path() / role) {
    fs::create_symlink(TOVRIN_PDF_STAND_IN, path_);
  }
  const fs::path& path() const { return path_; }
  fs::path beside(const std::string& name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
  fs::path path_;
};

std::string reply_text(const std::expected<std::string, tovrin::pdf::ReaderFault>& r) {
  return r ? "T:" + *r : "E:" + r.error().text();
}

// Children are started from one long-lived thread of the process: start it
// before any test counts threads.
class SpawnerStarted : public ::testing::Environment {
  void SetUp() override {
    auto child = tovrin::platform::spawn_process("/bin/true", {}, {});
    if (child) tovrin::platform::reap(child->pid);
  }
};
[[maybe_unused]] const auto* const spawner_started = ::testing::AddGlobalTestEnvironment(new SpawnerStarted);

// Nothing of a run may stay behind: no child (nor zombie), no thread.
void expect_nothing_left(int threads_before) {
  EXPECT_TRUE(child_processes().empty());
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace

TEST(PdfRunner, RealReaderAnswersTextOrItsFailure) {
  ProgramScope program{fs::path(TOVRIN_DESKTOP_EXE)};
  int threads = thread_count();
  std::string doc = tovrin::testing::groff_pdf("Read by the child.\n");
  auto text = pdf::run_pdf_reader(doc);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_NE(text->find("Read by the child."), std::string::npos) << *text;

  auto empty = pdf::run_pdf_reader("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, pdf::ReaderFault::Kind::reported);
  EXPECT_TRUE(empty.error().text().starts_with("PDF error: ")) << empty.error().text();
  expect_nothing_left(threads);
}

TEST(PdfRunner, ChildStartsWithNothingButItsSwitch) {
  StandIn probe("probe");
  ProgramScope program{probe.path()};
  // An ignored SIGXCPU would be inherited; the child gets the default back.
  auto old = std::signal(SIGXCPU, SIG_IGN);
  auto reply = pdf::run_pdf_reader("x");
  std::signal(SIGXCPU, old);
  EXPECT_EQ(reply_text(reply), "T:env=0 stderr=/dev/null xcpu=default");
}

// Every way the child can fail to give a usable reply.
TEST(PdfRunner, ChildrenWithoutAUsableReply) {
  struct Case {
    const char* role;
    bool fast_clock;  // else the clock never moves: only the memory watch can stop it
  };
  const std::vector<Case> cases = {
      {"sleeper", true},   // killed after 15 seconds
      {"greedy", false},   // killed past 1 GiB
      {"garbage", false},  // an unknown first byte
      {"failing", false},  // a "T" reply but exit status 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    StandIn child(c.role);
    ProgramScope program{child.path()};
    tovrin::testing::TestClock fast{5'000'000};  // sleeping moves the time on at once
    JumpClock frozen(0);
    ClockScope clock(c.fast_clock ? static_cast<tovrin::platform::Clock*>(&fast) : &frozen);
    int threads = thread_count();
    // More than a pipe holds, so the feeder is still writing when the child
    // goes; the broken pipe must not end this process.
    EXPECT_EQ(reply_text(pdf::run_pdf_reader("%PDF-1.4" + std::string(1 << 20, ' '))),
              "E:Tovrin cannot read this PDF yet.");
    if (c.fast_clock) {
      EXPECT_GT(fast.now.load(), 5'000'000 + pdf::reader_time_limit_ms);
    }
    expect_nothing_left(threads);
  }
}

TEST(PdfRunner, FifteenSecondsStillPass) {
  StandIn slow("slow");
  ProgramScope program{slow.path()};
  {
    JumpClock clock(15'000);
    ClockScope scope(&clock);
    EXPECT_EQ(reply_text(pdf::run_pdf_reader("in time")), "T:in time");
  }
  {
    JumpClock clock(15'001);
    ClockScope scope(&clock);
    EXPECT_EQ(reply_text(pdf::run_pdf_reader("too late")), "E:Tovrin cannot read this PDF yet.");
  }
  EXPECT_TRUE(child_processes().empty());
}

TEST(PdfRunner, ReplyIsReadAsUtf8AndAtMostItsLimit) {
  StandIn flood("flood");
  ProgramScope program{flood.path()};
  auto text = pdf::run_pdf_reader("");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(text->size(), pdf::reply_read_limit - 1);
}

TEST(PdfRunner, AProgramThatCannotStart) {
  int threads = thread_count();
  {
    ProgramScope none{pdf::ReaderProgram([] { return std::optional<fs::path>(); })};
    EXPECT_EQ(reply_text(pdf::run_pdf_reader("x")), "E:Tovrin could not start its PDF reader.");
  }
  {
    TempDir dir;
    ProgramScope missing{dir.path() / "no-such-program"};
    EXPECT_EQ(reply_text(pdf::run_pdf_reader("x")), "E:Tovrin could not start its PDF reader.");
  }
  expect_nothing_left(threads);
}

// At most two children run; a third starts when one of them has ended.
TEST(PdfRunner, AThirdReadWaitsAtTheGate) {
  StandIn hold("hold");
  ProgramScope program{hold.path()};
  int threads = thread_count();
  std::vector<std::string> results(3);
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([i, &results] { results[i] = reply_text(pdf::run_pdf_reader(std::to_string(i))); });

  auto started = [&] {
    std::vector<std::string> tags;
    for (int i = 0; i < 3; ++i)
      if (fs::exists(hold.beside("started-" + std::to_string(i)))) tags.push_back(std::to_string(i));
    return tags;
  };
  auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 1000 && started().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return started();
  };
  auto first_two = wait_for(2);
  ASSERT_EQ(first_two.size(), 2u);
  for (int i = 0; i < 1000 && pdf::readers_waiting() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pdf::readers_waiting(), 1) << "the third is at the gate";
  EXPECT_EQ(started().size(), 2u);  // and has not started

  tovrin::testing::write_file(hold.beside("go-" + first_two[0]), "");
  EXPECT_EQ(wait_for(3).size(), 3u);
  for (int i = 0; i < 3; ++i) tovrin::testing::write_file(hold.beside("go-" + std::to_string(i)), "");
  for (auto& t : readers) t.join();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i], "T:" + std::to_string(i));
  expect_nothing_left(threads);
}

TEST(PdfRunner, FootprintIsResidentPlusSwapped) {
  EXPECT_EQ(tovrin::platform::footprint_from_status("Name:\tx\nVmRSS:\t    1000 kB\nVmSwap:\t      24 kB\n"),
            1024u * 1024u);
  EXPECT_EQ(tovrin::platform::footprint_from_status("VmRSS:\t 8 kB\n"), 8u * 1024u);
  EXPECT_EQ(tovrin::platform::footprint_from_status("Name:\tzombie\nState:\tZ (zombie)\n"), std::nullopt);
  auto own = tovrin::platform::process_footprint(::getpid());
  ASSERT_TRUE(own);
  EXPECT_GT(*own, 0u);
}
