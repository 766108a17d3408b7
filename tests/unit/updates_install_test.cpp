// Installing a downloaded update: the safe extraction, the swap, the restart
// into the new program, and the two notes read after it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>

#include "fake_engine_client.h"
#include "platform/shell_test_hooks.h"
#include "support/app_process.h"
#include "support/mount_namespace.h"
#include "support/temp_home.h"
#include "support/test_clock.h"
#include "support/update_feed.h"
#include "updates/updates.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::read_file;
using testing::TempHome;
using testing::TestClock;
using testing::write_file;

constexpr std::int64_t install_start_ms = 1'800'000'000'000;

// An installed Tovrin.app with a program and a marker, in its own folder.
fs::path installed_bundle(const fs::path& parent) {
  fs::path bundle = parent / "Tovrin.app";
  write_file(bundle / "Contents" / "MacOS" / "tovrin-desktop", "old program");
  write_file(bundle / "Contents" / "marker", "old copy");
  return bundle;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Entry> release(const std::string& version = "0.1.9") {
  return testing::release_entries(testing::xml_plist("app.tovrin.desktop", version), "#!/bin/sh\necho new\n");
}

// Installs the archive's bytes over `bundle` as 0.1.9.
Status install(const std::string& archive, const fs::path& bundle) {
  return updates::install_archive(testing::archive_file(archive), "0.1.9", bundle, "tovrin-desktop");
}

TEST(UpdateInstall, RefusesUnsafeArchivesAndLeavesTheInstalledCopy) {
  struct Case {
    std::string name;
    Entry extra;
    std::string error;
  };
  std::vector<Case> cases = {
      {"dot-dot", {"Tovrin.app/../x", "escaped"}, "the update archive holds a path that leads out of its folder"},
      {"absolute", {"/tmp/tovrin-update-absolute", "escaped"}, "the update archive holds an absolute path"},
      {"link out", {"Tovrin.app/Contents/out", "", Entry::Type::symlink, "../../../outside"},
       "the update archive holds a link that leads out of its folder"},
      {"link out through another link", {"Tovrin.app/Contents/a", "", Entry::Type::symlink, "b/../../.."},
       "the update archive holds a link that leads out of its folder"},
      {"absolute link", {"Tovrin.app/Contents/etc", "", Entry::Type::symlink, "/etc"},
       "the update archive holds a link that leads out of its folder"},
      {"hard link", {"Tovrin.app/Contents/hard", "", Entry::Type::hardlink, "Tovrin.app/Contents/Info.plist"},
       "the update archive holds a hard link"},
      {"device", {"Tovrin.app/Contents/null", "", Entry::Type::chardev},
       "the update archive holds something that is neither a file, a folder nor a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path parent = testing::make_test_folder("install-");
    fs::path bundle = installed_bundle(parent);
    auto entries = release();
    entries.insert(entries.begin() + 2, c.extra);
    auto done = install(testing::tar_gz(entries), bundle);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    EXPECT_EQ(read_file(bundle / "Contents" / "marker"), "old copy");
    EXPECT_EQ(listing(parent), std::vector<std::string>{"Tovrin.app"});
    EXPECT_FALSE(fs::exists("/tmp/tovrin-update-absolute"));
  }

  // The staged copy is checked again, and needs its program.
  fs::path parent = testing::make_test_folder("install-");
  fs::path bundle = installed_bundle(parent);
  auto wrong = install(testing::tar_gz(release("0.2.0")), bundle);
  EXPECT_TRUE(wrong.error().starts_with("This update says it is Tovrin 0.1.9, but the app inside it is 0.2.0"));
  auto entries = release();
  entries.pop_back();
  EXPECT_EQ(install(testing::tar_gz(entries), bundle).error(),
            "the update holds no program Contents/MacOS/tovrin-desktop");
  // Only a gzip-compressed archive is read.
  auto plain = install(testing::tar_gz(release(), /*gzip=*/false), bundle);
  EXPECT_TRUE(plain.error().starts_with("the update archive could not be read")) << plain.error();
  EXPECT_EQ(read_file(bundle / "Contents" / "marker"), "old copy");
  EXPECT_EQ(listing(parent), std::vector<std::string>{"Tovrin.app"});
}

// An install killed midway: a child process installs until its writes pass
// a file-size limit, where it stops itself, still inside the install; then it
// is killed. Its staging folder stays while it runs and after the kill, until
// the next start or the next install removes it; nothing else beside the
// installed copy is touched.
TEST(UpdateInstall, AKilledInstallsStagingFolderGoesAtTheNextStartOrInstall) {
  fs::path parent = testing::make_test_folder("install-");
  fs::path bundle = installed_bundle(parent);
  fs::path elsewhere = testing::make_test_folder("elsewhere-");
  write_file(elsewhere / "keep", "kept");
  // Names near the staging pattern, a link and a file with its very form.
  for (const char* name : {".Tovrin.app.update-abc12", ".Tovrin.app.update-abc1234", ".Tovrin.app.update-ab_c12"})
    fs::create_directory(parent / name);
  fs::create_directory_symlink(elsewhere, parent / ".Tovrin.app.update-link01");
  write_file(parent / ".Tovrin.app.update-file01", "a file");
  const std::vector<std::string> beside = {".Tovrin.app.update-ab_c12", ".Tovrin.app.update-abc12",
                                           ".Tovrin.app.update-abc1234", ".Tovrin.app.update-file01",
                                           ".Tovrin.app.update-link01", "Tovrin.app"};
  auto entries = release();
  entries.push_back({"Tovrin.app/Contents/Resources.bin", std::string(4u << 20, 'r')});
  const auto archive = testing::archive_file(testing::tar_gz(entries));

  // The staging folder a stopped install holds, once it is killed.
  auto killed_install = [&]() -> fs::path {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, [](int) { ::raise(SIGSTOP); });
      rlimit limit{1u << 20, 1u << 20};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      (void)updates::install_archive(archive, "0.1.9", bundle, "tovrin-desktop");
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
    EXPECT_TRUE(WIFSTOPPED(status)) << status;
    std::vector<fs::path> staging;
    for (const auto& name : listing(parent))
      if (std::find(beside.begin(), beside.end(), name) == beside.end()) staging.push_back(parent / name);
    EXPECT_EQ(staging.size(), 1u);
    // Still in use: the clean-up leaves it.
    updates::remove_left_staging(bundle);
    for (const auto& s : staging) EXPECT_TRUE(fs::exists(s / "Tovrin.app" / "Contents" / "Info.plist")) << s;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return staging.empty() ? fs::path() : staging.front();
  };

  fs::path left = killed_install();
  ASSERT_FALSE(left.empty());
  EXPECT_TRUE(fs::exists(left));
  EXPECT_EQ(read_file(bundle / "Contents" / "marker"), "old copy");
  fs::create_directory_symlink(elsewhere, left / "to-elsewhere");

  // The next start.
  platform::NullShell shell;
  updates::Services services;
  services.bundle = [&]() -> Result<fs::path> { return bundle; };
  updates::Updates updates(shell, {}, services);
  updates.remove_left_staging();
  EXPECT_EQ(listing(parent), beside);
  EXPECT_EQ(read_file(elsewhere / "keep"), "kept");

  // The next install.
  ASSERT_FALSE(killed_install().empty());
  ASSERT_TRUE(updates::install_archive(archive, "0.1.9", bundle, "tovrin-desktop"));
  EXPECT_EQ(listing(parent), beside);
  EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "tovrin-desktop"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(elsewhere / "keep"), "kept");
}

// The household's folders mounted into left staging folders (a small disk
// inside one, a bind mount of the same disk inside another, a bind mount on a
// third itself), then the left folders removed, in a mount namespace of the
// test's own. 0 when all held; else which check failed.
int remove_staging_with_mounts(const fs::path& parent, const fs::path& bundle, const fs::path& documents) {
  fs::path disk = parent / ".Tovrin.app.update-disk01";
  fs::path bound = parent / ".Tovrin.app.update-bind01";
  fs::path itself = parent / ".Tovrin.app.update-self01";
  fs::create_directories(bound / "Tovrin.app" / "documents");
  fs::create_directories(itself);
  write_file(disk / "Tovrin.app" / "own", "ours");
  write_file(bound / "Tovrin.app" / "own", "ours");
  if (!testing::mount_small_disk(disk / "Tovrin.app" / "mounted", 1u << 20)) return 4;
  write_file(disk / "Tovrin.app" / "mounted" / "deed.pdf", "deed");
  if (::mount(documents.c_str(), (bound / "Tovrin.app" / "documents").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(documents.c_str(), itself.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return 5;

  updates::remove_left_staging(bundle);
  if (read_file(disk / "Tovrin.app" / "mounted" / "deed.pdf") != "deed") return 10;
  if (read_file(bound / "Tovrin.app" / "documents" / "plan.pdf") != "plan") return 11;
  if (read_file(itself / "plan.pdf") != "plan") return 12;
  // What was the staging folders' own went; the folders leading to a mount stay.
  if (fs::exists(disk / "Tovrin.app" / "own") || fs::exists(bound / "Tovrin.app" / "own")) return 13;
  if (listing(disk / "Tovrin.app") != std::vector<std::string>{"mounted"}) return 14;
  return 0;
}

TEST(UpdateInstall, LeftStagingIsRemovedWithoutEnteringAnotherMount) {
  fs::path parent = testing::make_test_folder("install-");
  fs::path bundle = installed_bundle(parent);
  fs::path documents = testing::make_test_folder("documents-");
  write_file(documents / "plan.pdf", "plan");
  int code = testing::in_mount_namespace([&] { return remove_staging_with_mounts(parent, bundle, documents); });
  if (code == testing::namespaces_refused) GTEST_SKIP() << "user namespaces are not allowed here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(listing(documents), std::vector<std::string>{"plan.pdf"});
  EXPECT_EQ(read_file(bundle / "Contents" / "marker"), "old copy");
}

TEST(UpdateInstall, SwapsInTheNewCopyWithItsLinksAndModes) {
  fs::path parent = testing::make_test_folder("install-");
  fs::path bundle = installed_bundle(parent);
  auto entries = release();
  entries.push_back({"Tovrin.app/Contents/Current", "", Entry::Type::symlink, "MacOS"});
  ASSERT_TRUE(install(testing::tar_gz(entries), bundle));
  EXPECT_EQ(listing(parent), std::vector<std::string>{"Tovrin.app"});
  EXPECT_FALSE(fs::exists(bundle / "Contents" / "marker"));
  EXPECT_EQ(read_file(bundle / "Contents" / "Current" / "tovrin-desktop"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testing::mode_of(bundle / "Contents" / "MacOS" / "tovrin-desktop") & 0111, 0111u);
}

TEST(UpdateInstall, RestartInstallsOnceAndAFailedInstallKeepsTheUpdate) {
  TempHome home;
  TestClock clock{install_start_ms};
  testing::ClockScope scope(&clock);
  platform::NullShell shell;
  testing::FeedSession feed;
  feed.offer("0.1.9", testing::tar_gz(release()));

  fs::path parent = testing::make_test_folder("install-");
  fs::path bundle = parent / "Tovrin.app";
  std::vector<std::string> calls;
  updates::Services services;
  services.running_model = [] { return std::optional<std::string>("tiny-model.gguf"); };
  services.shutdown_children = [&] { calls.push_back("shutdown"); };
  services.restart = [&](const fs::path& program) { calls.push_back("restart " + program.string()); };
  services.bundle = [&]() -> Result<fs::path> { return bundle; };
  updates::Updates updates(shell, feed.feed(), services);

  EXPECT_EQ(updates.install_update().error(), "There is no downloaded update to install.");
  ASSERT_EQ(updates.check_and_download().state, "ready");

  // No installed copy yet: the install fails, the update stays.
  auto failed = updates.install_update();
  EXPECT_TRUE(failed.error().starts_with("Tovrin could not install the update. Details: the installed Tovrin.app"))
      << failed.error();
  EXPECT_TRUE(updates.has_pending());
  EXPECT_EQ(updates.current_update_status().state, "ready");
  EXPECT_TRUE(calls.empty());

  installed_bundle(parent);
  ASSERT_TRUE(updates.install_update());
  EXPECT_EQ(calls, (std::vector<std::string>{"shutdown", "restart " + (bundle / "Contents/MacOS/tovrin-desktop").string()}));
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/tovrin-desktop"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(home.app_data() / "resume-after-update.json"),
            R"({"model":"tiny-model.gguf","at_ms":1800000000000})");
  EXPECT_FALSE(updates.has_pending());
  EXPECT_EQ(updates.install_update().error(), "There is no downloaded update to install.");

  // No local model running: an old note goes.
  updates::write_resume_note(std::nullopt);
  EXPECT_FALSE(fs::exists(home.app_data() / "resume-after-update.json"));
}

TEST(UpdateInstall, RestartRunsTheNewProgramWithTheSameArguments) {
  fs::path dir = testing::make_test_folder("restart-");
  fs::path marker = dir / "marker";
  write_file(marker, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "args").string() +
                         "'\nls -l /proc/$$/fd > '" + (dir / "fds").string() + "'\n");
  fs::permissions(marker, fs::perms::owner_all);
  int fd = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);  // not close-on-exec
  ASSERT_GE(fd, 0);

  auto run_child = [](const fs::path& program) {
    pid_t pid = ::fork();
    if (pid == 0) updates::restart_into(program);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  int status = run_child(marker);
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The test program's own arguments, less its name.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected;
  for (std::size_t at = cmdline.find('\0'); at != std::string::npos && at + 1 < cmdline.size();) {
    std::size_t next = cmdline.find('\0', at + 1);
    expected += cmdline.substr(at + 1, next - at - 1) + "\n";
    at = next;
  }
  EXPECT_EQ(read_file(dir / "args"), expected.empty() ? "\n" : expected);
  // A descriptor this process held open did not reach the new program.
  std::string fds = read_file(dir / "fds");
  EXPECT_NE(fds.find(" 1 -> "), std::string::npos) << fds;  // the listing shows descriptors at all
  EXPECT_EQ(fds.find("held"), std::string::npos) << fds;

  status = run_child(dir / "missing");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// The real application in a Tovrin.app of its own, the test engine beside
// it, checking a loopback feed that offers a release whose program records
// how it was started.
TEST(UpdateRestart, TheApplicationInstallsStopsTheEngineAndRunsTheNewProgram) {
  fs::path root = testing::make_test_folder("restart-app-");
  fs::path macos = root / "Tovrin.app" / "Contents" / "MacOS";
  testing::place_application(macos);
  fs::copy_file(testing::fake_engine_program(), macos / "llama-server");
  fs::path home = root / "home";
  fs::path app_data = home / "Library" / "Application Support" / "Tovrin";
  write_file(app_data / "models" / "tiny.gguf", "GGUF test model");
  fs::path args = root / "args";
  std::string marker = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + args.string() + "'\n";

  testing::FeedSession feed;
  feed.offer("0.1.9", testing::tar_gz(testing::release_entries(testing::xml_plist("app.tovrin.desktop", "0.1.9"), marker)));
  testing::AppProcess app({.home = home,
                           .executable = macos / "tovrin-desktop",
                           .env = {{"TOVRIN_FAKE_RECORD", (root / "record.jsonl").string()},
                                   {"TOVRIN_TEST_FEED", std::to_string(feed.hub().port()) + ":" +
                                                            feed.hub().ca_file().string() + ":" +
                                                            feed.signer().public_file().string()}}});
  std::ifstream cmdline_in("/proc/" + std::to_string(app.pid()) + "/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(cmdline_in)), std::istreambuf_iterator<char>());

  auto status = app.invoke("update_status");
  EXPECT_EQ(status.body["state"], "idle");
  EXPECT_EQ(app.invoke("update_restart").body, "There is no downloaded update to install.");
  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  std::string first_start = read_file(root / "record.jsonl");
  pid_t engine = Json::parse(first_start.substr(0, first_start.find('\n')))["pid"].get<pid_t>();
  auto checked = app.invoke("update_check");
  ASSERT_EQ(checked.body["state"], "ready") << checked.body.dump();
  EXPECT_EQ(app.invoke("update_status").body, checked.body);

  app.invoke("update_restart");  // answered or not, the process becomes the new program
  EXPECT_EQ(app.wait_exit(15000), 0) << app.stderr_text();
  // The new program ran in the same process with the same arguments.
  std::string expected = (macos / "tovrin-desktop").string() + "\n";
  for (std::size_t at = cmdline.find('\0'); at != std::string::npos && at + 1 < cmdline.size();) {
    std::size_t next = cmdline.find('\0', at + 1);
    expected += cmdline.substr(at + 1, next - at - 1) + "\n";
    at = next;
  }
  EXPECT_EQ(read_file(args), expected);
  // The engine was stopped before the restart (killed, or reaped by init since).
  std::ifstream stat("/proc/" + std::to_string(engine) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  EXPECT_TRUE(text.empty() || (close != std::string::npos && text[close + 2] == 'Z')) << text;
  EXPECT_EQ(read_file(macos / "tovrin-desktop"), marker);
  EXPECT_FALSE(fs::exists(macos / "llama-server"));  // the old copy went
  auto note = Json::parse(read_file(app_data / "resume-after-update.json"));
  EXPECT_EQ(note["model"], "tiny.gguf");
  EXPECT_EQ(listing(root), (std::vector<std::string>{"Tovrin.app", "args", "home", "record.jsonl"}));
}

TEST(UpdateNotes, ResumeNoteIsUsedOnceWithinFifteenMinutes) {
  TempHome home;
  TestClock clock{install_start_ms};
  testing::ClockScope scope(&clock);
  fs::path note = home.app_data() / "resume-after-update.json";
  auto at = [](std::int64_t ms) { return std::to_string(ms); };
  struct Case {
    std::string content;
    std::optional<std::string> model;
  };
  std::vector<Case> cases = {
      {R"({"model":"tiny.gguf","at_ms":)" + at(install_start_ms - 900'000) + "}", "tiny.gguf"},
      {R"({"model":"tiny.gguf","at_ms":)" + at(install_start_ms - 900'001) + "}", std::nullopt},
      {R"({"model":"tiny.gguf","at_ms":)" + at(install_start_ms + 5'000'000) + "}", "tiny.gguf"},
      {R"({"model":"models/tiny.gguf","at_ms":)" + at(install_start_ms) + "}", std::nullopt},
      {R"({"model":"tiny.bin","at_ms":)" + at(install_start_ms) + "}", std::nullopt},
      {R"({"model":"gguf","at_ms":)" + at(install_start_ms) + "}", std::nullopt},
      {R"({"model":".gguf","at_ms":)" + at(install_start_ms) + "}", ".gguf"},
      {R"(["tiny.gguf",)" + at(install_start_ms) + "]", "tiny.gguf"},
      {R"({"at_ms":)" + at(install_start_ms) + R"(,"model":"tiny.gguf","extra":[1]})", "tiny.gguf"},
      {R"({"model":"tiny.gguf","model":"tiny.gguf","at_ms":)" + at(install_start_ms) + "}", std::nullopt},
      {R"({"model":"tiny.gguf","at_ms":1.5})", std::nullopt},
      {R"({"model":"tiny.gguf","at_ms":)" + at(install_start_ms) + "} x", std::nullopt},
      {R"({"model":"tiny.gguf"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(note, c.content);
    EXPECT_EQ(updates::update_resume_model(), c.model);
    EXPECT_FALSE(fs::exists(note));
    EXPECT_EQ(updates::update_resume_model(), std::nullopt);
  }

  // Written by the restart, read back after it.
  updates::write_resume_note("tiny.gguf");
  clock.now += 60'000;
  EXPECT_EQ(updates::update_resume_model(), "tiny.gguf");
}

TEST(UpdateNotes, LaunchNoteNamesTheVersionBeforeOnce) {
  TempHome home;
  fs::path file = home.app_data() / "last-version";
  const std::string current(updates::current_version);
  EXPECT_EQ(updates::update_launch_note(), std::nullopt);  // the first launch ever
  EXPECT_EQ(read_file(file), current);
  struct Case {
    std::string content;
    std::optional<std::string> previous;
  };
  for (const auto& c : std::vector<Case>{{current + "\n", std::nullopt},
                                         {"", std::nullopt},
                                         {" \t\n", std::nullopt},
                                         {"\xff\xfe", std::nullopt},
                                         {" 0.1.7\n", "0.1.7"}}) {
    SCOPED_TRACE(c.content);
    write_file(file, c.content);
    EXPECT_EQ(updates::update_launch_note(), c.previous);
    EXPECT_EQ(read_file(file), current);
    EXPECT_EQ(updates::update_launch_note(), std::nullopt);
  }
}

}  // namespace
}  // namespace tovrin
