// The health check: its rows from given facts (every wording branch that
// matters), and the whole check through the loopback host with the test
// engine running, a staff member over real PDFs and real tool servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "support/engine_folder.h"
#include "support/pdf_fixtures.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace tovrin;
using namespace tovrin::diagnostics;
using tovrin::testing::write_file;

namespace {

// Memory figures in these tests are binary, disk figures are decimal. 16 * GiB is 17,179,869,184
// bytes and prints as "16 GB", while the disk tests write 10 GB as 10'000'000'000.
constexpr std::uint64_t GiB = 1ULL << 30;

// A healthy computer: 16 GiB, normal pressure, the engine running and
// measured, one green model, tools off, plenty of disk.
Facts healthy() {
  // Tests take this as a base and change the fields they are about, so a value altered here shifts
  // the expected wording in many of them. Staff, tool servers and the mcp.json error are not set,
  // which is why the base gives six rows and no "Folders:" row.
  Facts f;
  f.home = "/home/ann";
  f.app = {"0.1.8", "Debian GNU/Linux 12 (bookworm)"};
  f.machine = {"AMD Ryzen 7", 16 * GiB, false};
  f.engine = engine::status::Running{"tiny.gguf", 8080};
  f.memory.total_bytes = 16 * GiB;
  f.memory.used_bytes = 8 * GiB;
  f.memory.pressure = "normal";
  // Half a GiB is what prints as "0.5 GB" in the Memory rows, and the 3 GiB of the engine as "3.0
  // GB".
  f.memory.tovrin_bytes = GiB / 2;
  f.memory.engine_bytes = 3 * GiB;
  f.memory.engine_running = true;
  // The colour is handed in ready-made, so the row tests do not depend on fit_colour. The
  // 5,000,000,000 bytes come back in the Disk space row as "5.0 GB used by installed models".
  f.models = {{"tiny.gguf", "Tiny", "green", 5'000'000'000ULL}};
  f.household_dir = "/home/ann/Tovrin";
  f.free_disk_bytes = 50'000'000'000ULL;
  return f;
}

// The row of that name, copied (the rows are often a temporary).
std::optional<DiagnosticRow> find_row(const std::vector<DiagnosticRow>& rows, std::string_view name) {
  // The name must match in full, so "Tools" does not find "Tools: echo". The tool server test
  // relies on this when it checks that the plain "Tools" row is gone.
  for (const auto& r : rows)
    if (r.name == name) return r;
  // An empty result lets a test assert that a row is absent. Tests that dereference the result
  // inside a loop over cases mostly assert it first, so a missing row stops the test there.
  return std::nullopt;
}

// The counts come in the order readable, pending, skipped, described, which is not the order in
// which the body assigns them. folder(p, true, 1, 4, 6) is one readable file, four pending
// pictures and six skipped files.
staff::FolderStats folder(std::string path, bool exists, std::uint64_t readable = 0, std::uint64_t pending = 0,
                          std::uint64_t skipped = 0, std::uint64_t described = 0) {
  staff::FolderStats s;
  s.folder = std::move(path);
  s.exists = exists;
  s.readable = readable;
  s.described = described;
  s.pending = pending;
  s.skipped = skipped;
  return s;
}

}  // namespace

// These helpers supply the numbers and names inside the rows, so their edges are pinned here with
// exact values on both sides of each limit.
TEST(DiagnosticSizes, MemoryDiskCountsAndFit) {
  // A size below 10 keeps one decimal and a larger one has none, hence "8.0 GB" next to "16 GB".
  // Zero still gives a number, "0.0 GB".
  EXPECT_EQ(memory_size(8 * GiB), "8.0 GB");
  EXPECT_EQ(memory_size(16 * GiB), "16 GB");
  EXPECT_EQ(memory_size(0), "0.0 GB");
  // The number of decimals is chosen from the bytes before rounding. 9,999,999,999 is still below
  // ten billion, so it keeps its decimal and rounds up to "10.0 GB"; one byte more gives "10 GB".
  EXPECT_EQ(disk_size(9'999'999'999ULL), "10.0 GB");
  EXPECT_EQ(disk_size(10'000'000'000ULL), "10 GB");
  EXPECT_EQ(disk_size(2'345'678'901ULL), "2.3 GB");
  EXPECT_EQ(counted(1, "file"), "1 file");
  // Zero takes the plural, and in a phrase of several words the ending goes on the last one: "2
  // installed models".
  EXPECT_EQ(counted(0, "picture"), "0 pictures");
  EXPECT_EQ(counted(2, "installed model"), "2 installed models");
  // 16 GiB: 55 % is 9,448,928,051.2 bytes, 75 % is 12,884,901,888.
  EXPECT_EQ(fit_colour(8'000'000'000ULL + 1'500'000'000ULL, 17'179'869'184ULL), "yellow");
  // 9.4 billion bytes lies below the 55 % mark of about 9.449 billion and is green; the 9.5
  // billion of the case before lies above it and is yellow.
  EXPECT_EQ(fit_colour(7'900'000'000ULL + 1'500'000'000ULL, 17'179'869'184ULL), "green");
  // The upper limit belongs to yellow: exactly 75 % still passes as a tight fit, and a single byte
  // more turns it red.
  EXPECT_EQ(fit_colour(12'884'901'888ULL, 17'179'869'184ULL), "yellow");
  EXPECT_EQ(fit_colour(12'884'901'889ULL, 17'179'869'184ULL), "red");
  // With a memory total of zero there is no share to work out, and the answer is the middle colour
  // instead of a division by zero.
  EXPECT_EQ(fit_colour(1, 0), "yellow");
  // A folder inside the household is shown by its path below it. The household itself, with or
  // without a trailing slash, and a folder elsewhere get a neutral phrase, so the full path does
  // not appear in a row.
  EXPECT_EQ(folder_display("/home/ann/Tovrin", "/home/ann/Tovrin/Money/Bills"), "Money/Bills");
  EXPECT_EQ(folder_display("/home/ann/Tovrin", "/home/ann/Tovrin"), "a granted folder");
  EXPECT_EQ(folder_display("/home/ann/Tovrin", "/home/ann/Tovrin/"), "a granted folder");
  // "TovrinOld" begins with the same letters as "Tovrin", so a plain text prefix test would accept
  // it. The comparison has to end at a folder boundary.
  EXPECT_EQ(folder_display("/home/ann/Tovrin", "/home/ann/TovrinOld/x"), "a granted folder");
  EXPECT_EQ(folder_display("/home/ann/Tovrin", "/media/usb/Photos"), "a granted folder");
}

TEST(DiagnosticTexts, HealthyComputerGivesEveryRowInOrder) {
  auto rows = diagnostic_texts(healthy());
  // Whole rows are compared, so this pins the order, the status and the exact text together. A row
  // that is ok carries an empty advice.
  std::vector<DiagnosticRow> expected = {
      {"About this computer", RowStatus::ok,
       "Tovrin 0.1.8 · Debian GNU/Linux 12 (bookworm) · AMD Ryzen 7 · 16 GB of memory.", ""},
      {"Engine", RowStatus::ok, "Running tiny.gguf.", ""},
      {"Memory", RowStatus::ok, "Memory is fine. The Tovrin app uses 0.5 GB and the AI uses 3.0 GB, out of 16 GB.", ""},
      {"Models", RowStatus::ok, "1 model installed, it fits this computer's 16 GB.", ""},
      {"Tools", RowStatus::ok, "Tools are off. You can turn them on in Workshop > Tools.", ""},
      {"Disk space", RowStatus::ok, "50 GB free, 5.0 GB used by installed models.", ""},
  };
  EXPECT_EQ(rows, expected);
  // Comparing the dumped text also fixes the order of the keys: name, status, found, advice. The
  // check through the host looks for the same order.
  EXPECT_EQ(to_json(rows)[1].dump(),
            R"({"name":"Engine","status":"ok","found":"Running tiny.gguf.","advice":""})");
}

TEST(DiagnosticTexts, EngineStates) {
  struct Case {
    engine::EngineStatus status;
    RowStatus row;
    std::string found;
    std::string advice;
  };
  // The general advice for a failed start whose cause is not given. The cases with a FailCause
  // each have their own advice instead.
  const std::string retry =
      "Try turning the AI on again from Workshop > Models. If it keeps failing, paste the words above into an email "
      "to support.";
  // Three things to keep when editing this table: the home path becomes ~ at each place it occurs
  // in a message, the address of a remote engine is left out of the row, and "Out of Memory" in
  // the words alone still gets the general advice.
  std::vector<Case> cases = {
      {engine::status::Stopped{}, RowStatus::warn, "The AI is off.",
       "Turn it on at the bottom left, or choose a model in Workshop > Models."},
      {engine::status::Starting{"big.gguf"}, RowStatus::warn, "The AI is still loading big.gguf.",
       "Wait a few seconds, then check again. If it keeps loading, the model may be too big for this computer."},
      {engine::status::RunningRemote{"qwen", "http://192.0.2.1:8080"}, RowStatus::ok,
       "Running qwen on the other computer you chose in Workshop > Engine.", ""},
      {engine::status::Failed{"could not open /home/ann/Library/Application Support/Tovrin/models/x.gguf and /home/ann/y"},
       RowStatus::fail, "could not open ~/Library/Application Support/Tovrin/models/x.gguf and ~/y", retry},
      // The advice follows what the start was short of, never the words.
      {engine::status::Failed{"llama-server exited: failed to ALLOCATE buffer", engine::status::FailCause::memory},
       RowStatus::fail, "llama-server exited: failed to ALLOCATE buffer",
       "Close other apps to free up memory, or choose a smaller model in Workshop > Models."},
      {engine::status::Failed{"The AI closed on its own. Out of Memory"}, RowStatus::fail,
       "The AI closed on its own. Out of Memory", retry},
      {engine::status::Failed{"The program is missing.", engine::status::FailCause::engine_missing}, RowStatus::fail,
       "The program is missing.", "Reinstall Tovrin."},
      {engine::status::Failed{"The model file is missing.", engine::status::FailCause::model_missing},
       RowStatus::fail, "The model file is missing.", "Download it again in Workshop > Models."},
      {engine::status::Failed{"model file not found"}, RowStatus::fail, "model file not found", retry},
  };
  for (const auto& c : cases) {
    Facts f = healthy();
    f.engine = c.status;
    auto r = find_row(diagnostic_texts(f), "Engine");
    // The lines below dereference the optional, so a missing row has to end the test here.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.row) << c.found;
    EXPECT_EQ(r->found, c.found);
    EXPECT_EQ(r->advice, c.advice) << c.found;
  }
  // An empty home replaces nothing.
  Facts f = healthy();
  f.home = "";
  f.engine = engine::status::Failed{"/home/ann/x broke"};
  EXPECT_EQ(find_row(diagnostic_texts(f), "Engine")->found, "/home/ann/x broke");
}

// The pressure word decides the status, while engine_running and engine_bytes decide the wording.
// An engine_bytes without a value means the share could not be read, which differs from 0 for an
// engine that is off.
TEST(DiagnosticTexts, MemoryByPressureAndWhatIsKnownOfTheEngine) {
  struct Case {
    std::string pressure;
    std::optional<std::uint64_t> engine_bytes;
    bool engine_running;
    RowStatus row;
    std::string found;
    std::string advice;
  };
  const std::string nearly = "This computer is nearly out of memory.";
  // "normal" is ok, "warning" is warn, "critical" and "urgent" both fail. Other words, such as
  // "unknown" or "16", give the unreadable row even when the engine's bytes are known. The advice
  // changes with engine_running: it names the AI's share when the AI is on, and speaks of loading
  // it when it is off.
  std::vector<Case> cases = {
      {"normal", 3 * GiB, true, RowStatus::ok,
       "Memory is fine. The Tovrin app uses 0.5 GB and the AI uses 3.0 GB, out of 16 GB.", ""},
      {"warning", 3 * GiB, true, RowStatus::warn,
       "This computer's memory is getting full. The Tovrin app uses 0.5 GB and the AI uses 3.0 GB, out of 16 GB.",
       "Close a few other apps. The AI is using 3.0 GB of your 16 GB."},
      {"warning", 0, false, RowStatus::warn,
       "This computer's memory is getting full. The Tovrin app uses 0.5 GB and the AI uses 0.0 GB, out of 16 GB.",
       "Close a few other apps to free up memory before you turn the AI on."},
      {"critical", 3 * GiB, true, RowStatus::fail,
       nearly + " The Tovrin app uses 0.5 GB and the AI uses 3.0 GB, out of 16 GB.",
       nearly + " Quit other apps, or the whole computer may slow down. The AI is using 3.0 GB of your 16 GB."},
      {"urgent", std::nullopt, true, RowStatus::fail,
       nearly + " The Tovrin app uses 0.5 GB of 16 GB. Tovrin could not read how much the AI uses.",
       nearly + " Quit other apps, or the whole computer may slow down. The AI is on, but Tovrin could not read how "
                "much memory it uses."},
      {"urgent", 0, false, RowStatus::fail,
       nearly + " The Tovrin app uses 0.5 GB and the AI uses 0.0 GB, out of 16 GB.",
       nearly + " Quit other apps. If you do not, the AI may not load, or the whole computer may slow down."},
      {"unknown", 3 * GiB, true, RowStatus::warn, "Tovrin could not read this computer's memory.",
       "Try again in a moment."},
      {"16", std::nullopt, false, RowStatus::warn, "Tovrin could not read this computer's memory.",
       "Try again in a moment."},
  };
  for (const auto& c : cases) {
    Facts f = healthy();
    // The total and the app's own bytes stay as healthy() set them, which is where the constant
    // "0.5 GB" and "16 GB" in the table come from.
    f.memory.pressure = c.pressure;
    f.memory.engine_bytes = c.engine_bytes;
    f.memory.engine_running = c.engine_running;
    auto r = find_row(diagnostic_texts(f), "Memory");
    ASSERT_TRUE(r);
    // Several cases share a status or a text, so the trace adds the pressure word to a failure of
    // the checks that follow.
    SCOPED_TRACE(c.pressure);
    EXPECT_EQ(r->status, c.row);
    EXPECT_EQ(r->found, c.found);
    EXPECT_EQ(r->advice, c.advice);
  }
}

TEST(DiagnosticTexts, ModelsByFit) {
  struct Case {
    std::vector<ModelFact> models;
    RowStatus row;
    std::string found;
    std::string advice;
  };
  const std::string tight =
      "These may run slowly, or fail to load when memory is tight. A smaller model is the safer everyday choice.";
  // Sizes of one byte with a fixed colour show that the row goes by the colour alone. y2 has its
  // file name as its title.
  ModelFact g{"g.gguf", "Green One", "green", 1}, y1{"y1.gguf", "Yellow One", "yellow", 1},
      y2{"y2.gguf", "y2.gguf", "yellow", 1}, r1{"r1.gguf", "Red One", "red", 1}, r2{"r2.gguf", "Red Two", "red", 1};
  // Red outranks yellow: with y1, r1 and y2 the row fails and names only Red One, as 1 of 3. The
  // noun follows the total and the verb follows the count, so it reads "1 of 2 installed models
  // is" but "2 of 3 installed models are".
  std::vector<Case> cases = {
      {{}, RowStatus::warn, "No models are installed on this computer yet.", "Open Workshop > Models and download one."},
      {{y1}, RowStatus::warn, "1 of 1 installed model is a tight fit for this computer's 16 GB: Yellow One.", tight},
      {{g, y1}, RowStatus::warn, "1 of 2 installed models is a tight fit for this computer's 16 GB: Yellow One.", tight},
      {{y1, r1, y2}, RowStatus::fail, "1 of 3 installed models is too big for this computer's 16 GB: Red One.",
       "Delete the model named above, or choose one that Workshop > Models marks green for this computer."},
      {{r1, g, r2}, RowStatus::fail, "2 of 3 installed models are too big for this computer's 16 GB: Red One, Red Two.",
       "Delete the models named above, or choose one that Workshop > Models marks green for this computer."},
      {{g, g}, RowStatus::ok, "2 models installed, all fit this computer's 16 GB.", ""},
  };
  for (const auto& c : cases) {
    Facts f = healthy();
    f.models = c.models;
    auto r = find_row(diagnostic_texts(f), "Models");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.row) << c.found;
    EXPECT_EQ(r->found, c.found);
    EXPECT_EQ(r->advice, c.advice) << c.found;
  }
}

// The order of precedence is: no folders at all, then a missing folder, then at least one readable
// file, and after that the wordings for folders with nothing to read.
TEST(DiagnosticTexts, StaffFolders) {
  struct Case {
    std::vector<staff::FolderStats> folders;
    RowStatus row;
    std::string found;
  };
  // The slash at the end makes the test paths lie inside the household, so the rows show
  // "Gone/Bills" and "Old" without the home path.
  const std::string h = "/home/ann/Tovrin/";
  // Counts are added up over the folders, and described pictures count as readable: 2 readable and
  // 1 described make "3 files". One readable file is enough for ok, even beside 4 pending and 6
  // skipped. A missing folder fails the row although another folder holds 5 readable files.
  std::vector<Case> cases = {
      {{}, RowStatus::ok, "This staff member has no folders."},
      {{folder(h + "Money", true, 1, 4, 6)}, RowStatus::ok, "Tovrin can read 1 file in its folders."},
      {{folder(h + "Money", true, 2, 0, 0, 1), folder(h + "Extra", true, 0, 0, 3)}, RowStatus::ok,
       "Tovrin can read 3 files in its folders."},
      {{folder(h + "Money", true, 5), folder("/media/usb/Photos", false)}, RowStatus::fail,
       "A folder this staff member reads is missing: a granted folder."},
      {{folder(h + "Gone/Bills", false), folder(h + "Old", false)}, RowStatus::fail,
       "Folders this staff member reads are missing: Gone/Bills, Old."},
      {{folder(h + "A", true, 0, 2, 1)}, RowStatus::warn,
       "2 pictures waiting for a model that can see, and 1 file of a kind Tovrin cannot read."},
      {{folder(h + "A", true, 0, 1, 0)}, RowStatus::warn,
       "1 picture waiting for a model that can see. Nothing else is in there yet."},
      {{folder(h + "A", true, 0, 0, 2)}, RowStatus::warn, "Tovrin cannot read the 2 files in there."},
      {{folder(h + "A", true)}, RowStatus::warn, "Its folders are empty."},
  };
  for (const auto& c : cases) {
    Facts f = healthy();
    // The second member has no folders and still gets a row, which shows that members are reported
    // one by one and in the given order.
    f.staff = {{"Penny", c.folders}, {"Quiet", {}}};
    auto rows = diagnostic_texts(f);
    // Index 4 is the first place after the fixed rows About this computer, Engine, Memory and
    // Models.
    ASSERT_EQ(rows[4].name, "Folders: Penny");
    EXPECT_EQ(rows[5].name, "Folders: Quiet");
    EXPECT_EQ(rows[4].status, c.row) << c.found;
    EXPECT_EQ(rows[4].found, c.found);
    // The advice depends on the status alone, so it is worked out here and not repeated in the
    // table.
    std::string advice = c.row == RowStatus::ok ? ""
                         : c.row == RowStatus::fail
                             ? "Choose the folder again under Household > Staff, or put it back where it was."
                             : "Add files to its folders, or choose a different folder under Household > Staff.";
    EXPECT_EQ(rows[4].advice, advice) << c.found;
  }
}

TEST(DiagnosticTexts, ToolServers) {
  // While no server is listed, the tools are summed up in one row named "Tools". This test walks
  // through its wordings before it adds servers.
  Facts f = healthy();
  f.tools_on = true;
  EXPECT_EQ(find_row(diagnostic_texts(f), "Tools")->found, "Tools are on, but you have not added any yet.");

  f.mcp_error = "mcp.json has a mistake. Details: expected value at line 1 column 1";
  auto broken = find_row(diagnostic_texts(f), "Tools");
  EXPECT_EQ(broken->status, RowStatus::fail);
  // The message about mcp.json is passed on word for word, so whoever sets mcp_error has to write
  // it for the reader of the row.
  EXPECT_EQ(broken->found, *f.mcp_error);
  EXPECT_EQ(broken->advice,
            "Choose Open mcp.json in Workshop > Tools and fix the mistake. No tool will work until you do.");

  f.mcp_error.reset();
  // After the name, the flags are: runs as a program on this computer, allowed, connected. The
  // number of tools comes last. "new" is not allowed and gives warn; "broken" is allowed but not
  // connected and gives fail.
  f.tool_servers = {{"echo", true, true, true, 1},
                    {"files", true, true, true, 14},
                    {"new", true, false, false, 0},
                    {"broken", true, true, false, 0},
                    {"hass", false, true, false, 0}};
  auto rows = diagnostic_texts(f);
  EXPECT_FALSE(find_row(rows, "Tools"));
  // The slice drops the four fixed rows in front and Disk space at the end. It holds only because
  // healthy() has no staff, whose rows would come before the tools.
  std::vector<DiagnosticRow> tools(rows.begin() + 4, rows.end() - 1);
  std::vector<DiagnosticRow> expected = {
      {"Tools: echo", RowStatus::ok, "Connected: a program on this computer, 1 tool.", ""},
      {"Tools: files", RowStatus::ok, "Connected: a program on this computer, 14 tools.", ""},
      {"Tools: new", RowStatus::warn, "Not started: a program on this computer. It is new or changed in mcp.json.",
       "Open Workshop > Tools to see what it runs and allow it. It does not start until you do."},
      {"Tools: broken", RowStatus::fail, "Not connected: a program on this computer.",
       "See Workshop > Tools for the exact error, or turn it off there if it is not needed."},
      {"Tools: hass", RowStatus::fail, "Not connected: a server it reaches over your network or the internet.",
       "See Workshop > Tools for the exact error, or turn it off there if it is not needed."},
  };
  EXPECT_EQ(tools, expected);
}

TEST(DiagnosticTexts, DiskSpace) {
  struct Case {
    std::uint64_t free;
    RowStatus row;
    std::string found;
  };
  // The status is decided from the bytes and not from the printed number. 2,000,000,000 and
  // 1,999,999,999 both print as "2.0 GB", yet the first is warn and the second fail. In the same
  // way "10.0 GB" is warn and "10 GB" is ok.
  std::vector<Case> cases = {
      {10'000'000'000ULL, RowStatus::ok, "10 GB free, 5.0 GB used by installed models."},
      {9'999'999'999ULL, RowStatus::warn, "10.0 GB free, 5.0 GB used by installed models."},
      {2'000'000'000ULL, RowStatus::warn, "2.0 GB free, 5.0 GB used by installed models."},
      {1'999'999'999ULL, RowStatus::fail, "2.0 GB free, 5.0 GB used by installed models."},
      {0, RowStatus::fail, "0.0 GB free, 5.0 GB used by installed models."},
  };
  for (const auto& c : cases) {
    Facts f = healthy();
    f.free_disk_bytes = c.free;
    auto r = find_row(diagnostic_texts(f), "Disk space");
    EXPECT_EQ(r->status, c.row) << c.free;
    EXPECT_EQ(r->found, c.found);
    // Here only the presence of advice is checked; the two wordings are compared in full after the
    // loop.
    EXPECT_EQ(r->advice.empty(), c.row == RowStatus::ok) << c.free;
  }
  Facts f = healthy();
  f.free_disk_bytes = 5'000'000'000ULL;
  EXPECT_EQ(find_row(diagnostic_texts(f), "Disk space")->advice,
            "Disk space is getting low. A new model download may not fit.");
  f.free_disk_bytes = 0;
  EXPECT_EQ(find_row(diagnostic_texts(f), "Disk space")->advice,
            "Free up space before downloading a model: delete an old one in Workshop > Models, or empty the Trash.");
  f.machine.chip = "";
  // A chip without a name is replaced by words, so the line keeps its four parts.
  EXPECT_EQ(diagnostic_texts(f)[0].found,
            "Tovrin 0.1.8 · Debian GNU/Linux 12 (bookworm) · unknown chip · 16 GB of memory.");
}

// ------------------------------------------------------------ through the loopback host

namespace {

// Built from the source folder given at compile time, so the path does not depend on where the
// test is started.
const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";

// The ids of the processes whose command line holds `needle` and whose
// parent is `parent`.
std::vector<pid_t> children_running(pid_t parent, const std::string& needle) {
  // This reads /proc, so it works on Linux only. A process that ends during the scan leaves its
  // files unreadable; the text is then empty, the needle is not found and the process is passed
  // over.
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Process folders have names made of digits only; this passes over entries such as "self" or
    // "meminfo" and makes the std::stoi below possible.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments in cmdline are separated by zero bytes and not by spaces, so a needle has to
    // lie within one argument, as a script name does.
    std::ifstream cmd(entry.path() / "cmdline");
    std::string text((std::istreambuf_iterator<char>(cmd)), {});
    if (text.find(needle) == std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in brackets and may itself hold spaces or brackets, so the fields
    // are counted from the last closing one. From "4242 (node) S 4200" the rest is "S 4200": the
    // state, then the parent's id.
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace

TEST(DiagnosticsRun, TheWholeCheckThroughTheLoopbackHost) {
  // The echo server is a Node script that needs this SDK, so without it the tool rows could not
  // come out as expected.
  SKIP_OR_FAIL_UNLESS_MCP_PEERS(fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"));
  tovrin::testing::EngineFolder folder;
  const fs::path household = folder.home / "Tovrin";

  // A staff member over a text PDF (readable) and an image-only one (no text).
  fs::create_directories(household / "Money");
  // The words are drawn with a font, so this PDF contains text that can be extracted.
  write_file(household / "Money" / "statement.pdf",
             tovrin::testing::ghostscript_pdf("/Helvetica findfont 12 scalefont setfont 72 700 moveto "
                                              "(Statement for March) show showpage\n"));
  // The image-only PDF is made in two steps: a blank white picture, then img2pdf wraps it in a
  // page. It therefore has no text to extract.
  auto png = tovrin::testing::run_program("/usr/bin/convert",
                                          {"-size", "40x30", "xc:white", (household / "Money" / "page.png").string()},
                                          {{"PATH", "/usr/bin:/bin"}}, "");
  ASSERT_EQ(png.status, 0) << png.err;
  auto scan = tovrin::testing::run_program(
      "/usr/bin/img2pdf", {(household / "Money" / "page.png").string(), "-o", (household / "Money" / "scan.pdf").string()},
      {{"PATH", "/usr/bin:/bin"}}, "");
  ASSERT_EQ(scan.status, 0) << scan.err;
  // Without this the folder would also hold a loose picture, and the count at the end would no
  // longer be about the two PDFs alone.
  fs::remove(household / "Money" / "page.png");
  // Penny is given two folders, but Gone is not created yet. The first check has to report it, and
  // the third runs after it has appeared.
  write_file(household / "Agents" / "penny" / "AGENT.md",
             "---\nname: Penny\nfolders:\n  - ~/Tovrin/Money\n  - ~/Tovrin/Gone\n---\nHelp.\n");

  // Tools on; three servers, two approved.
  Settings s;
  s.mcp_enabled = true;
  folder.write_settings(s);
  const std::string echo = (peers / "echo-server.mjs").string();
  // "fresh" runs the same script as "echo" with one more argument, so it could start if it were
  // allowed. "broken" names a program that does not exist, and "off" is disabled.
  mcp::Value file = {{"mcpServers",
                      {{"echo", {{"command", "/usr/bin/node"}, {"args", {echo, "stdio"}}}},
                       {"fresh", {{"command", "/usr/bin/node"}, {"args", {echo, "stdio", "fresh"}}}},
                       {"broken", {{"command", (folder.root / "no-such-program").string()}}},
                       {"off", {{"command", "/usr/bin/node"}, {"args", {echo}}, {"disabled", true}}}}}};
  write_file(household / "mcp.json", file.dump());
  {
    // write_tools_allowed is given only the map and no folder, so HOME points at the test's home
    // during the call and is then set back for the rest of the test process.
    const char* old = std::getenv("HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    std::string saved = old ? old : "";
    ::setenv("HOME", folder.home.c_str(), 1);
    std::map<std::string, std::string> allowed;
    // "broken" is allowed on purpose: its row then shows a failed connection and not a missing
    // permission. The approval is a fingerprint of the entry, which matches the wording "new or
    // changed in mcp.json".
    for (const auto& e : mcp::entries_of(file))
      if (e.name != "fresh") allowed[e.name] = mcp::server_fingerprint(e);
    ASSERT_TRUE(mcp::write_tools_allowed(allowed));
    ::setenv("HOME", saved.c_str(), 1);
  }

  // The app starts only now, when the settings, the staff file, mcp.json and the approvals are all
  // written.
  tovrin::testing::AppProcess app(folder.options());
  // The engine has to be running before the check, or the Engine row would say that the AI is off
  // and the Memory row would have no share to measure.
  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.status, 200) << started.body.dump() << app.stderr_text();

  auto first = app.invoke("diagnostics_run");
  ASSERT_EQ(first.status, 200) << first.body.dump() << app.stderr_text();
  ASSERT_TRUE(first.body.is_array());
  std::vector<std::string> names;
  for (const auto& r : first.body) {
    names.push_back(r.at("name"));
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "status", "found", "advice"}));
  }
  // The fixed rows around the staff (the stock members are there too).
  ASSERT_GE(names.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"About this computer", "Engine", "Memory", "Models"}));
  // The tool rows come sorted by name, not in the order in which the entries were written above. A
  // row for "off" would push one of these four out of place, so this also shows that a disabled
  // server gets none.
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"Tools: broken", "Tools: echo", "Tools: fresh", "Disk space"}));
  // Her place among the stock members is left open, so she is searched for and not expected at an
  // index.
  EXPECT_NE(std::find(names.begin(), names.end(), "Folders: Penny"), names.end());

  // A name that is not found gives a null Json, so comparing its "found" with the expected text
  // fails.
  auto row = [](const Json& rows, const std::string& name) {
    for (const auto& r : rows)
      if (r["name"] == name) return r;
    return Json();
  };
  EXPECT_EQ(row(first.body, "Engine")["found"], "Running tiny.gguf.");
  EXPECT_EQ(row(first.body, "Engine")["status"], "ok");
  // Only the start is compared, because the system, chip and memory that follow belong to the
  // computer running the test.
  EXPECT_TRUE(first.body[0]["found"].get<std::string>().starts_with("Tovrin 0.1.8 · ")) << first.body[0].dump();
  // The engine is found and measured: its share is named.
  EXPECT_NE(row(first.body, "Memory")["found"].get<std::string>().find("and the AI uses"), std::string::npos)
      << row(first.body, "Memory").dump();
  // Money exists and holds a readable PDF, but the missing folder still decides the row.
  EXPECT_EQ(row(first.body, "Folders: Penny")["status"], "fail");
  EXPECT_EQ(row(first.body, "Folders: Penny")["found"], "A folder this staff member reads is missing: Gone.");
  EXPECT_EQ(row(first.body, "Tools: broken")["found"], "Not connected: a program on this computer.");
  EXPECT_EQ(row(first.body, "Tools: broken")["status"], "fail");
  EXPECT_EQ(row(first.body, "Tools: echo")["found"], "Connected: a program on this computer, 1 tool.");
  EXPECT_EQ(row(first.body, "Tools: echo")["status"], "ok");
  EXPECT_EQ(row(first.body, "Tools: fresh")["found"],
            "Not started: a program on this computer. It is new or changed in mcp.json.");
  // The test model file is a few bytes.
  EXPECT_TRUE(row(first.body, "Disk space")["found"].get<std::string>().ends_with(
      " free, 0.0 GB used by installed models."))
      << row(first.body, "Disk space").dump();

  // Only the approved server runs; a second check keeps its connection.
  auto servers = children_running(app.pid(), "echo-server.mjs");
  // Both "echo" and "fresh" would match this script name, so exactly one child means that the
  // server without approval was not started by the check.
  ASSERT_EQ(servers.size(), 1u);
  auto second = app.invoke("diagnostics_run");
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(row(second.body, "Tools: echo")["found"], "Connected: a program on this computer, 1 tool.");
  // The same process id as before shows that the server was neither restarted nor started a second
  // time.
  EXPECT_EQ(children_running(app.pid(), "echo-server.mjs"), servers);

  // With the folder back, the PDFs count: the text one is readable, the
  // image-only one is not.
  fs::create_directories(household / "Gone");
  // An empty folder is enough: it only has to exist for the row to move on from missing to
  // counting files.
  auto third = app.invoke("diagnostics_run");
  // statement.pdf is the one file counted. scan.pdf is left out of the number, and since one file
  // is readable the row is still ok.
  EXPECT_EQ(row(third.body, "Folders: Penny")["found"], "Tovrin can read 1 file in its folders.")
      << row(third.body, "Folders: Penny").dump();
  EXPECT_EQ(row(third.body, "Folders: Penny")["status"], "ok");
}
