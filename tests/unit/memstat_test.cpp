// Machine facts and the memory snapshot: the shares of /proc/meminfo, the ps
// parser on bundle-shaped fixtures, the /proc readers on small fake trees, the
// grouping of programs, and memory_status through the real application.
#include "models/memstat.h"

#include <unistd.h>

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using memstat::MemorySnapshot;
using memstat::Readings;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Absolute path built from a build-time macro, so the tests run from whatever working directory.
// Its proc folder stands in for a real /proc root.
const fs::path fixtures = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures" / "machine";
// The 64-bit type matters: 3145728 * 1024 is 3221225472, past the range of a 32-bit int, so
// products below are computed in 64 bits.
constexpr std::uint64_t KiB = 1024;

// ------------------------------------------------------------ number reading

TEST(ReadNumber, Table) {
  // One leading plus and surrounding whitespace are accepted. Anything else unreadable gives 0, so
  // a caller cannot tell a failure from a real zero. 2^64, one past the largest value, also gives
  // 0 and is not clamped.
  struct Case {
    const char* text;
    std::uint64_t want;
  } cases[] = {
      {"42", 42},
      {"+42", 42},
      {" 42 \n", 42},
      {"+", 0},
      {"", 0},
      {"-1", 0},
      {"4x", 0},
      {"++4", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::read_number(c.text), c.want) << '"' << c.text << '"';
}

// ------------------------------------------------------------ /proc/meminfo

TEST(MemoryShares, FromTheCountersOfMeminfo) {
  // Values stay in the kB of the file. at() throws on an absent key, so a dropped counter fails
  // the test instead of reading as 0.
  auto kb = platform::parse_meminfo(read_file(fixtures / "proc" / "meminfo"));
  EXPECT_EQ(kb.at("MemTotal"), 16318464u);
  EXPECT_EQ(kb.at("HugePages_Total"), 0u);
  auto m = memstat::memory_shares(kb);
  // Two counters make up this share: 5242880 + 262144 = 5505024 kB, which is 5637144576 bytes.
  EXPECT_EQ(m.app_bytes, (5242880u + 262144u) * KiB);
  // Three counters are summed here: 245760 kB, or 251658240 bytes.
  EXPECT_EQ(m.wired_bytes, (163840u + 20480u + 61440u) * KiB);
  EXPECT_EQ(m.compressed_bytes, 524288u * KiB);
}

TEST(MemoryShares, EdgeShapes) {
  // Missing counters count as 0; sums that would pass the largest number stop there.
  auto m = memstat::memory_shares({{"AnonPages", UINT64_MAX}, {"Shmem", 1}, {"SUnreclaim", UINT64_MAX / 1024 + 1}});
  // The kB figure is already at the limit, so both the scaling to bytes and the added Shmem would
  // wrap without the cap.
  EXPECT_EQ(m.app_bytes, UINT64_MAX);
  // UINT64_MAX / 1024 + 1 is 2^54, the smallest kB value whose byte count overflows. Times 1024 it
  // is exactly 2^64, which would wrap to 0 without the cap.
  EXPECT_EQ(m.wired_bytes, UINT64_MAX);
  EXPECT_EQ(m.compressed_bytes, 0u);

  // /proc/meminfo missing altogether: the snapshot's memory figures are 0.
  Readings r;
  // A known total with no counters shows that used_bytes is built from the shares and not from the
  // total: it stays 0 here and does not become 8 GiB.
  r.total_bytes = 8ull << 30;
  MemorySnapshot s = memstat::snapshot_from(r, false, 0);
  EXPECT_EQ(s.used_bytes, 0u);
  EXPECT_EQ(s.app_bytes + s.wired_bytes + s.compressed_bytes, 0u);
}

// ------------------------------------------------------------ ps

TEST(PsRow, Table) {
  // A row is an id, a resident size in kB and the rest of the line as the command. Spaces inside
  // the command are kept, while trailing spaces and the carriage return go. The id must fit 32
  // bits, so 4294967295 passes and 4294967296 rejects the row, as does a missing command.
  struct Case {
    const char* line;
    bool ok;
    std::uint32_t pid;
    std::uint64_t rss;
    const char* command;
  } cases[] = {
      {"  401 204800 /Applications/Tovrin.app/Contents/MacOS/tovrin-desktop", true, 401, 204800,
       "/Applications/Tovrin.app/Contents/MacOS/tovrin-desktop"},
      {"533  51200 /Applications/Safari.app/Contents/MacOS/Safari Helper  \r", true, 533, 51200,
       "/Applications/Safari.app/Contents/MacOS/Safari Helper"},
      {" +77 +2048 /usr/libexec/logd", true, 77, 2048, "/usr/libexec/logd"},
      {"4294967295 1 /x", true, 4294967295u, 1, "/x"},
      {"4294967296 1 /x", false, 0, 0, ""},
      {"12 notanumber /bin/x", false, 0, 0, ""},
      {"bad line", false, 0, 0, ""},
      {"   88    999", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto row = memstat::parse_ps_row(c.line);
    // Fatal on mismatch, so a row that should have parsed but did not never reaches the
    // comparisons below.
    ASSERT_EQ(row.has_value(), c.ok) << c.line;
    // Rejected rows end here, since dereferencing an empty optional is undefined.
    if (!row) continue;
    EXPECT_EQ(row->pid, c.pid) << c.line;
    EXPECT_EQ(row->rss_kb, c.rss) << c.line;
    EXPECT_EQ(row->command, c.command) << c.line;
  }
}

TEST(PsLines, YieldTheBundleOfEachProgramInOne) {
  // Repeats are kept, one entry per process; merging them into one row is the work of
  // snapshot_from. Programs outside a bundle, such as node in the same fixture, yield nothing. The
  // extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(memstat::parse_ps_lines(read_file(fixtures / "ps.txt")),
            (std::vector<std::string>{"/Applications/Tovrin.app", "/Applications/Tovrin.app", "/Applications/Safari.app",
                                      "/Applications/Safari.app", "/Applications/Safari.app"}));
  EXPECT_EQ(memstat::classify_process("/Applications/Tovrin.app/Contents/MacOS/x"), "/Applications/Tovrin.app");
  // Only an absolute path names a bundle; the same path without its leading slash has none.
  EXPECT_EQ(memstat::classify_process("Applications/Tovrin.app/Contents/MacOS/x"), std::nullopt);
  EXPECT_EQ(memstat::classify_process("/Applications/Tovrin.app"), std::nullopt);  // ".app" must be followed by "/"
}

// ------------------------------------------------------------ grouping

Readings bundle_readings() {
  // own_pid and own_executable go together with the rows of ps.txt: the id picks our own process,
  // and the executable's bundle decides which llama-server counts as our engine. Change the
  // fixture and these values in step.
  Readings r;
  // 16 GiB, deliberately unlike the fixture's MemTotal of 16318464 kB, so the check on total_bytes
  // shows which of the two is used.
  r.total_bytes = 17179869184;
  r.meminfo_kb = platform::parse_meminfo(read_file(fixtures / "proc" / "meminfo"));
  r.ps_text = read_file(fixtures / "ps.txt");
  r.pressure_level = "1";
  r.own_executable = "/Applications/Tovrin.app/Contents/MacOS/tovrin-desktop";
  r.own_pid = 401;
  return r;
}

TEST(Snapshot, GroupsProgramsAndCountsOurBundlesEngine) {
  // The engine is off, but a llama-server from our own bundle still runs.
  MemorySnapshot s = memstat::snapshot_from(bundle_readings(), false, 0);
  EXPECT_EQ(s.total_bytes, 17179869184u);
  EXPECT_EQ(s.used_bytes, s.app_bytes + s.wired_bytes + s.compressed_bytes);
  EXPECT_EQ(s.pressure, "normal");
  // Only the process with own_pid counts here; the engine from the same bundle is reported apart.
  EXPECT_EQ(s.tovrin_bytes, 204800 * KiB);
  EXPECT_EQ(s.engine_bytes, 3145728 * KiB);
  EXPECT_TRUE(s.engine_running);

  std::vector<std::string> names;
  for (const auto& p : s.others) names.push_back(p.name);
  // Largest first. Our own process and the bundle's engine are left out; the llama-server that
  // remains runs from outside our bundle.
  EXPECT_EQ(names, (std::vector<std::string>{"Safari", "llama-server", "node", "launchd", "tool", "logd"}));
  // Three processes of one bundle: one row, the smallest id, the summed memory.
  EXPECT_EQ(s.others[0].pid, 533u);
  // 102400 + 51200 + 25600 = 179200 kB, the 183500800 bytes seen again in the JSON below.
  EXPECT_EQ(s.others[0].bytes, (102400 + 51200 + 25600) * KiB);
  EXPECT_EQ(s.others[0].bundle, "/Applications/Safari.app");
  EXPECT_EQ(s.others[1].bundle, std::nullopt);
  EXPECT_EQ(s.others[4].bundle, std::nullopt);  // relative command, no bundle

  Json j = memstat::to_json(s);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The keys are not alphabetical, so this also requires a Json type that keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"total_bytes", "used_bytes", "app_bytes", "wired_bytes", "compressed_bytes",
                                            "pressure", "tovrin_bytes", "engine_bytes", "engine_running", "others"}));
  EXPECT_EQ(j["others"][0].dump(), R"({"name":"Safari","pid":533,"bytes":183500800,"bundle":"/Applications/Safari.app"})");
  // A program without a bundle keeps the key, with null as its value.
  EXPECT_TRUE(j["others"][1]["bundle"].is_null());
}

TEST(Snapshot, EngineByProcessIdAndEngineNotFound) {
  // The handle's engine id counts too, besides the bundle's llama-server.
  MemorySnapshot s = memstat::snapshot_from(bundle_readings(), true, 850);
  // Process 850 is the outside llama-server of 40960 kB. Named by id it joins the 3145728 kB of
  // the bundle's engine, and so leaves the list of others.
  EXPECT_EQ(s.engine_bytes, (3145728 + 40960) * KiB);
  for (const auto& p : s.others) EXPECT_NE(p.name, "llama-server");

  // The handle says an engine runs, but no line has its id and no llama-server
  // runs from our bundle: unknown engine memory.
  Readings r = bundle_readings();
  // Moving our executable out of the bundle makes the llama-server in Tovrin.app a stranger's,
  // which leaves the unmatched id 9999 as the only hint of an engine.
  r.own_executable = "/usr/bin/tovrin-desktop";
  s = memstat::snapshot_from(r, true, 9999);
  EXPECT_EQ(s.engine_bytes, std::nullopt);
  EXPECT_TRUE(s.engine_running);
  EXPECT_TRUE(memstat::to_json(s)["engine_bytes"].is_null());

  // Nothing runs: engine_bytes is 0, not absent.
  s = memstat::snapshot_from(r, false, 0);
  // An empty optional never equals 0u, so this passes only when a zero is really present.
  EXPECT_EQ(s.engine_bytes, 0u);
  EXPECT_FALSE(s.engine_running);
}

TEST(Snapshot, KeepsTwelveOrderedByBytesThenName) {
  Readings r;
  r.own_pid = 1;
  r.ps_text = "1 1 /usr/bin/self\n";
  // Names run backwards against ids: i = 0 gives id 100, 2000 kB, "pm"; i = 1 gives id 101, 2000
  // kB, "pl"; i = 2 gives 998 kB, "pk"; i = 12 gives 988 kB, "pa", the row to be dropped. The tie
  // is thus settled by name, not by id or input order.
  for (int i = 0; i < 13; ++i)
    r.ps_text += std::to_string(100 + i) + " " + std::to_string(i < 2 ? 2000 : 1000 - i) + " /bin/p" + char('a' + (12 - i)) + "\n";
  MemorySnapshot s = memstat::snapshot_from(r, false, 0);
  // Fatal, because the checks below index up to 11.
  ASSERT_EQ(s.others.size(), 12u);
  // The two of equal size come by name; the smallest of all is dropped.
  EXPECT_EQ(s.others[0].name, "pl");
  EXPECT_EQ(s.others[1].name, "pm");
  EXPECT_EQ(s.others[2].name, "pk");
  EXPECT_EQ(s.others[11].name, "pb");
  EXPECT_EQ(s.tovrin_bytes, 1 * KiB);
  for (const auto& p : s.others) EXPECT_NE(p.pid, 1u);
}

TEST(Snapshot, AnotherCopyOfTheAppIsNotOurs) {
  Readings r;
  // Both rows share one path, so only the id tells them apart. Ours is neither the first nor the
  // larger one.
  r.own_pid = 700;
  r.own_executable = "/opt/tovrin/tovrin-desktop";
  r.ps_text = "650 9000 /opt/tovrin/tovrin-desktop\n700 3000 /opt/tovrin/tovrin-desktop\n";
  MemorySnapshot s = memstat::snapshot_from(r, false, 0);
  EXPECT_EQ(s.tovrin_bytes, 3000 * KiB);
  ASSERT_EQ(s.others.size(), 1u);
  EXPECT_EQ(s.others[0].pid, 650u);
}

// ------------------------------------------------------------ pressure

TEST(Pressure, LevelNames) {
  // Only the exact values 1, 2, 4 and 8 have names, with whitespace around them allowed. 3 is not
  // read as a mix of 1 and 2, and an absent level is unknown like an unreadable one.
  struct Case {
    std::optional<std::string_view> level;
    const char* want;
  } cases[] = {{"1", "normal"},  {"2", "warning"}, {"4", "urgent"}, {"8", "critical"}, {" 2\n", "warning"},
               {"16", "unknown"}, {"3", "unknown"}, {"", "unknown"},  {std::nullopt, "unknown"}};
  for (const auto& c : cases) EXPECT_EQ(memstat::pressure_name(c.level), c.want) << (c.level ? *c.level : "none");
}

TEST(Pressure, StallSharesMapToLevels) {
  // The result uses the same level texts that pressure_name reads.
  EXPECT_EQ(platform::pressure_level_from_psi(read_file(fixtures / "proc" / "pressure" / "memory")), "2");
  // Each band includes its lower bound: below 10 is "1", from 10 "2", from 30 "4", from 60 "8". A
  // share that is not a number gives no level at all, rather than the lowest.
  struct Case {
    const char* avg10;
    std::optional<std::string> want;
  } cases[] = {{"0.00", "1"}, {"9.99", "1"}, {"10.00", "2"}, {"29.99", "2"}, {"30.00", "4"},
               {"60.00", "8"}, {"100.00", "8"}, {"x", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::pressure_level_from_psi(std::string("some avg10=") + c.avg10 + " avg60=0.00 avg300=0.00 total=1\n"),
              c.want)
        << c.avg10;
  // Only the "some" line counts; a high "full" share does not replace it.
  EXPECT_EQ(platform::pressure_level_from_psi("full avg10=99.00 avg60=0 avg300=0 total=0\n"), std::nullopt);
}

// ------------------------------------------------------------ /proc readers

TEST(ProcReaders, ProcessLinesCarryFullExecutablePaths) {
  TempHome tmp;
  fs::path root = tmp.path() / "proc";
  // Writes the status file and returns the process's folder, so that an exe link or cmdline can be
  // added in the same expression.
  auto proc = [&](int pid, const std::string& status) {
    write_file(root / std::to_string(pid) / "status", status);
    return root / std::to_string(pid);
  };
  // The link's target need not exist, as the expected line is the text of the link.
  fs::create_symlink("/usr/bin/foo", proc(10, "Name:\tfoo\nVmRSS:\t    2048 kB\n") / "exe");
  // Linux adds " (deleted)" to the link once a running program's file is removed; the suffix must
  // not end up in the path.
  fs::create_symlink("/opt/app/bar (deleted)", proc(11, "Name:\tbar\nVmRSS:\t 16 kB\n") / "exe");
  fs::create_symlink("/usr/bin/kthread", proc(12, "Name:\tkworker/0:1\n") / "exe");  // no memory of its own
  // Another user's programs: their executables cannot be read, and their
  // command lines are theirs to rewrite, arguments and all.
  write_file(proc(13, "Name:\tsshd\nVmRSS:\t8 kB\n") / "cmdline", std::string("sshd: ann@pts/0 [priv]\0", 23));
  proc(14, "Name:\tbaz\nVmRSS:\t4 kB\n");
  fs::create_symlink("/opt/\x1b[31mred\u202e", proc(15, "Name:\tred\nVmRSS:\t1 kB\n") / "exe");
  // Folders whose names are not numbers are no processes and must add no line.
  fs::create_directories(root / "self");
  fs::create_directories(root / "sys");

  // A set, since the order in which a directory is listed is unspecified.
  std::set<std::string> lines;
  std::string text = platform::process_lines(root);
  std::size_t pos = 0;
  // This walk counts on a newline after every line, the last one included.
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    lines.insert(text.substr(pos, end - pos));
    pos = end + 1;
  }
  EXPECT_EQ(lines, (std::set<std::string>{"10 2048 /usr/bin/foo", "11 16 /opt/app/bar", "13 8 sshd", "14 4 baz",
                                          "15 1 /opt/\x1b[31mred\u202e"}));
  // What memory_status names them: short names, shown without control or
  // direction characters.
  Readings r;
  r.ps_text = text;
  std::set<std::string> names;
  for (const auto& p : memstat::snapshot_from(r, false, 0).others) names.insert(p.name);
  // The raw path passes through process_lines unchanged; the cleaning comes with the names. Only
  // the escape and the direction mark go, so the printable "[31m" stays.
  EXPECT_EQ(names, (std::set<std::string>{"foo", "bar", "sshd", "baz", "[31mred"}));
  // The lines are what the ps parser reads.
  EXPECT_EQ(memstat::parse_ps_row("10 2048 /usr/bin/foo")->command, "/usr/bin/foo");
  // A missing root gives empty text, not an exception.
  EXPECT_EQ(platform::process_lines(tmp.path() / "nothing"), "");
}

TEST(ProcReaders, MachineFactsFromProc) {
  auto f = platform::machine_facts_from(fixtures / "proc");
  EXPECT_EQ(f.chip, "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz");
  EXPECT_EQ(f.total_ram_bytes, 16318464 * KiB);
  EXPECT_FALSE(f.apple_silicon);
  EXPECT_EQ(platform::to_json(f).dump(),
            R"({"chip":"Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz","total_ram_bytes":16710107136,"apple_silicon":false})");

  TempHome tmp;
  f = platform::machine_facts_from(tmp.path());  // nothing readable
  EXPECT_EQ(f.chip, "Unknown");
  EXPECT_EQ(f.total_ram_bytes, 0u);
  EXPECT_FALSE(f.apple_silicon);

  // The cases share one folder and overwrite cpuinfo, so each sees only its own keys. A blank
  // model name is passed over for the next usable key, and "Appl" is not enough to count as Apple.
  struct Case {
    const char* cpuinfo;
    const char* chip;
    bool apple;
  } cases[] = {{"model name\t: Apple M2 Pro\n", "Apple M2 Pro", true},
               {"Hardware\t: Apple\n", "Apple", true},
               {"Processor\t: Appl\n", "Appl", false},
               {"model name\t:   \nProcessor\t: ARMv8\n", "ARMv8", false}};
  for (const auto& c : cases) {
    write_file(tmp.path() / "cpuinfo", c.cpuinfo);
    f = platform::machine_facts_from(tmp.path());
    EXPECT_EQ(f.chip, c.chip);
    EXPECT_EQ(f.apple_silicon, c.apple) << c.chip;
  }
}

TEST(ProcReaders, MemorySizeOverrideForTests) {
  ::setenv(platform::memory_override_env, "8589934592", 1);
  // The override is read at each call: the same process sees this value, then 0, then the real
  // size. A "0" is taken as a size, not as an unset override.
  EXPECT_EQ(platform::machine_facts().total_ram_bytes, 8589934592u);
  ::setenv(platform::memory_override_env, "0", 1);
  EXPECT_EQ(platform::total_ram_bytes(), 0u);
  ::unsetenv(platform::memory_override_env);
  // Needs the unsetenv above, or the size would still be 0. The checks before it are non-fatal, so
  // the variable is cleared even when they fail.
  auto live = platform::machine_facts();
  EXPECT_GT(live.total_ram_bytes, 0u);
  EXPECT_NE(live.chip, "");
}

// ------------------------------------------------------------ memory_status

TEST(MemoryStatus, AnswersThisMachinesFigures) {
  // Declared before the app, so it is destroyed after it.
  TempHome home;
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto reply = app.invoke("memory_status");
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  const auto& j = reply.body;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"total_bytes", "used_bytes", "app_bytes", "wired_bytes", "compressed_bytes",
                                            "pressure", "tovrin_bytes", "engine_bytes", "engine_running", "others"}));
  // The size does not vary between the two processes, so it can be compared exactly; the live
  // usage below only gets bounds.
  EXPECT_EQ(j["total_bytes"].get<std::uint64_t>(), platform::machine_facts().total_ram_bytes);
  EXPECT_GT(j["used_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_LT(j["used_bytes"].get<std::uint64_t>(), j["total_bytes"].get<std::uint64_t>());
  // Exact even on a busy machine, as all four figures come from one reply.
  EXPECT_EQ(j["used_bytes"].get<std::uint64_t>(), j["app_bytes"].get<std::uint64_t>() +
                                                      j["wired_bytes"].get<std::uint64_t>() +
                                                      j["compressed_bytes"].get<std::uint64_t>());
  EXPECT_TRUE((std::set<std::string>{"normal", "warning", "urgent", "critical", "unknown"}).contains(j["pressure"]));
  EXPECT_GT(j["tovrin_bytes"].get<std::uint64_t>(), 0u);
  // A number, not null: no engine runs, which differs from one of unknown size.
  EXPECT_EQ(j["engine_bytes"], 0);
  EXPECT_EQ(j["engine_running"], false);
  ASSERT_TRUE(j["others"].is_array());
  EXPECT_LE(j["others"].size(), 12u);
  EXPECT_GT(j["others"].size(), 0u);
  // Starts at the largest value so the first row passes; after that sizes may repeat but not grow.
  std::uint64_t last = UINT64_MAX;
  for (const auto& p : j["others"]) {
    EXPECT_NE(p["pid"].get<pid_t>(), app.pid());
    EXPECT_LE(p["bytes"].get<std::uint64_t>(), last);
    last = p["bytes"].get<std::uint64_t>();
    EXPECT_TRUE(p["bundle"].is_null() || p["bundle"].is_string());
  }
}

}  // namespace
}  // namespace tovrin
