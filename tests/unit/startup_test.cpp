// The real executable: the choice of process mode, the folders and first-run
// files start-up prepares, and refusing to start without HOME or a host key.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/startup.h"
#include "platform/process.h"
#include "platform/shell_test_hooks.h"
#include "support/app_process.h"
#include "support/temp_home.h"

extern char** environ;

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::mode_of;
using namespace std::chrono_literals;

const std::string readme =
    "# Inbox\n"
    "\n"
    "Drop anything here and Tovrin will offer to file it.\n"
    "\n"
    "Put a receipt, a policy, a manual, a recipe or a photo of a document in this\n"
    "folder. Tovrin reads it, works out which of your folders it belongs in, and\n"
    "shows you where it wants to put it. Nothing moves until you say so.\n"
    "\n"
    "Tovrin leaves alone anything still downloading, applications, disk images\n"
    "and anything it cannot place confidently. Those stay here.\n"
    "\n"
    "No staff member reads this folder. A document becomes something your staff\n"
    "can answer from only after it has been filed.\n";


// The executable started with chosen arguments and environment; standard
// output through a pipe, standard error into a file.
class Child {
 public:
  // `file_size_limit`: the child's RLIMIT_FSIZE in bytes, set before it starts.
  Child(const std::vector<std::string>& args, std::map<std::string, std::string> env, const fs::path& log_dir,
        bool inherit_env = true, const fs::path& program = TOVRIN_DESKTOP_EXE,
        std::optional<rlim_t> file_size_limit = std::nullopt) {
    std::map<std::string, std::string> all;
    if (inherit_env)
      for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
    for (auto& [k, v] : env) {
      if (v == unset)
        all.erase(k);
      else
        all[k] = v;
    }
    std::vector<std::string> env_strings, argv_strings = {program.string()};
    for (auto& [k, v] : all) env_strings.push_back(k + "=" + v);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    for (auto& s : argv_strings) argv.push_back(s.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);

    err_path_ = log_dir / ("child-stderr-" + std::to_string(++counter) + ".log");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::close(out[0]);
      ::chdir(log_dir.c_str());
      if (file_size_limit) {
        rlimit limit{*file_size_limit, *file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }

  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Standard output until the first line feed or the end (at most `timeout`).
  std::string read_line(std::chrono::milliseconds timeout = 20s) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  // The exit status (128 + signal when killed), or -1 when it did not end.
  int wait(std::chrono::milliseconds timeout = 20s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::string err() const { return read_file(err_path_); }
  pid_t pid() const { return pid_; }

  static inline const std::string unset = "\x01unset";

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  fs::path err_path_;
  static inline int counter = 0;
};

std::map<std::string, std::string> http_env(const fs::path& home) {
  return {{"HOME", home.string()},
          {"TOVRIN_SHELL", "http"},
          {"TOVRIN_HTTP_PORT", "0"},
          {"TOVRIN_SHELL_KEY", "page-key-0123456789"},
          {"TOVRIN_CONTROL_KEY", "control-key-0123456789"}};
}

// Quits an application started with http_env through the control channel.
int quit_through_control(Child& child, const std::string& ready_line) {
  auto at = ready_line.find("127.0.0.1:");
  if (at == std::string::npos) return -2;
  httplib::Client client("127.0.0.1", std::stoi(ready_line.substr(at + 10)));
  // The reply may be cut short by the exit itself; the exit status tells.
  client.Post("/__shell/control/quit", {{"Authorization", "Bearer control-key-0123456789"}}, "{}", "application/json");
  return child.wait();
}

// Every entry below `root` with its type, mode, size and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

AppProcess::Options in(const fs::path& home) {
  AppProcess::Options o;
  o.home = home;
  return o;
}

// ---------------------------------------------------------------- process modes

TEST(ProcessMode, PdfReaderSwitchExactlyRunsTheChildMode) {
  TempHome home;
  Child child({"--tovrin-pdf-reader"}, {{"HOME", home.path().string()}}, home.path());
  std::string out = child.read_line();
  // Its standard input is empty: the reader's failure reply, and status 0.
  EXPECT_TRUE(out.starts_with("EPDF error: ")) << out;
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(fs::exists(home.household()));  // none of the application runs
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

TEST(ProcessMode, AnythingElseStartsTheApplication) {
  const std::vector<std::vector<std::string>> arg_lists = {
      {"--tovrin-pdf-reader "},
      {"--tovrin-pdf-readerx"},
      {"--TOVRIN-PDF-READER"},
      {"--tovrin-pdf-reade"},
      {"--other", "--tovrin-pdf-reader"},
      {},
  };
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.empty() ? std::string("(no arguments)") : args.front());
    TempHome home;
    Child child(args, http_env(home.path()), home.path());
    std::string ready = child.read_line();
    ASSERT_NE(ready.find("Tovrin is ready at http://127.0.0.1:"), std::string::npos) << ready << child.err();
    EXPECT_TRUE(fs::is_directory(home.household() / "Inbox"));
    EXPECT_EQ(quit_through_control(child, ready), 0);
  }
}

// ---------------------------------------------------------------- modules

// What a running process has mapped (/proc/PID/maps), once `loaded` is among
// it (the loader may still be at work just after the start).
std::string maps_holding(pid_t pid, std::string_view loaded) {
  std::string maps;
  for (int i = 0; i < 500 && maps.find(loaded) == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  }
  return maps;
}

TEST(ProcessModules, TheReaderChildAndTheLoopbackHostMapOnlyWhatTheirModeNeeds) {
  TempHome home;
  // The reader child, waiting for its PDF on standard input.
  platform::SpawnOptions spawn;
  spawn.in = platform::Stream::pipe;
  spawn.out = platform::Stream::null;
  auto reader = platform::spawn_process(TOVRIN_DESKTOP_EXE, {"--tovrin-pdf-reader"}, spawn);
  ASSERT_TRUE(reader) << reader.error();
  std::string reader_maps = maps_holding(reader->pid, "libpoppler");
  ::close(reader->stdin_fd);
  platform::reap(reader->pid);

  Child host({}, http_env(home.path()), home.path());
  std::string ready = host.read_line();
  std::string host_maps = maps_holding(host.pid(), "tovrin-app.so");
  EXPECT_EQ(quit_through_control(host, ready), 0) << ready << host.err();

  ASSERT_NE(reader_maps.find("libpoppler"), std::string::npos);
  ASSERT_NE(host_maps.find("tovrin-app.so"), std::string::npos);
  for (const char* library : {"libgtk-3", "libwebkit2gtk"}) {
    EXPECT_EQ(reader_maps.find(library), std::string::npos) << library;
    EXPECT_EQ(host_maps.find(library), std::string::npos) << library;
  }
  // The application only starts the reader child: it never maps the parser.
  for (const char* library : {"tovrin-pdf-reader.so", "libpoppler"})
    EXPECT_EQ(host_maps.find(library), std::string::npos) << library;
  // The update check's libraries wait for the first check, the secret
  // store's (and GLib with it) for the first secret.
  for (const char* library : {"libarchive", "libplist", "libsodium", "libsecret", "libglib"})
    EXPECT_EQ(host_maps.find(library), std::string::npos) << library;
  // Nor does the reader child load the application around it.
  for (const char* library : {"tovrin-app.so", "libcurl", "libsecret"})
    EXPECT_EQ(reader_maps.find(library), std::string::npos) << library;
}

TEST(ProcessModules, AMissingModuleIsNamedAndTheStartEnds) {
  TempHome home;
  fs::path bin = home.path() / "bin";
  fs::path exe = place_application(bin);  // the executable and the application, no window module
  Child window({}, {{"HOME", home.path().string()}, {"TOVRIN_SHELL", Child::unset}}, home.path(), true, exe);
  EXPECT_EQ(window.wait(), 1);
  EXPECT_NE(window.err().find("could not build the application: the window module could not be loaded: " +
                              (bin / "tovrin-window.so").string()),
            std::string::npos)
      << window.err();

  fs::remove(bin / "tovrin-app.so");
  Child app({}, http_env(home.path()), home.path(), true, exe);
  EXPECT_EQ(app.wait(), 1);
  EXPECT_NE(app.err().find("could not build the application: the application module could not be loaded: " +
                           (bin / "tovrin-app.so").string()),
            std::string::npos)
      << app.err();
}

// ---------------------------------------------------------------- refusals

TEST(StartRefused, WithoutHomeNothingIsTouched) {
  TempHome home;  // the child's working folder; it must stay empty
  auto env = http_env(home.path());
  env["HOME"] = Child::unset;
  Child child({}, env, home.path());
  std::string out = child.read_line();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(child.err(), "HOME not set\n");
  std::vector<fs::path> entries;
  for (auto& e : fs::directory_iterator(home.path()))
    if (e.path().filename().string().rfind("child-stderr-", 0) != 0) entries.push_back(e.path());
  EXPECT_TRUE(entries.empty());
}

TEST(StartRefused, LoopbackHostNeedsItsKey) {
  TempHome home;
  for (const std::string& key : {Child::unset, std::string()}) {
    auto env = http_env(home.path());
    env["TOVRIN_SHELL_KEY"] = key;
    Child child({}, env, home.path());
    EXPECT_EQ(child.read_line(), "");
    EXPECT_NE(child.wait(), 0);
    EXPECT_NE(child.err().find("TOVRIN_SHELL_KEY is not set"), std::string::npos) << child.err();
  }
  // The control key may not be the page's key.
  auto env = http_env(home.path());
  env["TOVRIN_CONTROL_KEY"] = env["TOVRIN_SHELL_KEY"];
  Child child({}, env, home.path());
  EXPECT_EQ(child.read_line(), "");
  EXPECT_NE(child.wait(), 0);
  EXPECT_NE(child.err().find("TOVRIN_CONTROL_KEY must differ"), std::string::npos) << child.err();
}

// ---------------------------------------------------------------- folders

TEST(StartUp, FreshHomeGetsPrivateFoldersAndTheInboxReadme) {
  TempHome home;
  {
    AppProcess app(in(home.path()));
    EXPECT_EQ(app.quit(), 0);
    std::string err = app.stderr_text();
    EXPECT_EQ(err.find("could not make the Tovrin folders private"), std::string::npos) << err;
    EXPECT_EQ(err.find("inbox: "), std::string::npos) << err;
    EXPECT_EQ(err.find("could not create memory folder"), std::string::npos) << err;
  }
  EXPECT_TRUE(fs::is_regular_file(home.household() / "Memory" / "memory.md"));
  EXPECT_EQ(mode_of(home.household()), 0700u);
  EXPECT_EQ(mode_of(home.app_data()), 0700u);
  EXPECT_EQ(readme.size(), 540u);
  EXPECT_EQ(read_file(home.household() / "Inbox" / "README.txt"), readme);
  EXPECT_FALSE(fs::exists(home.app_data() / "settings.json"));  // written only at the first save
}

TEST(StartUp, OnlyGroupAndOtherBitsAreLookedAt) {
  const std::pair<unsigned, unsigned> cases[] = {{0755, 0700}, {0750, 0700}, {0707, 0700}, {0700, 0700}, {0500, 0500}};
  for (auto [before, after] : cases) {
    SCOPED_TRACE(before);
    TempHome home;
    fs::create_directories(home.household());
    fs::create_directories(home.app_data());
    fs::permissions(home.household(), fs::perms(before));
    fs::permissions(home.app_data(), fs::perms(before));
    AppProcess app(in(home.path()));
    app.quit();
    EXPECT_EQ(mode_of(home.household()), after);
    EXPECT_EQ(mode_of(home.app_data()), after);
    fs::permissions(home.household(), fs::perms(0700));
  }
}

TEST(StartUp, FailureOnTheHouseholdFolderSkipsTheDataFolder) {
  TempHome home;
  write_file(home.household(), "a file where the folder should be");
  AppProcess app(in(home.path()));
  app.quit();
  std::string err = app.stderr_text();
  EXPECT_EQ(err.rfind("could not make the Tovrin folders private: " + home.household().string() + ": ", 0), 0u) << err;
  EXPECT_NE(err.find("(os error "), std::string::npos);
  EXPECT_FALSE(fs::exists(home.app_data()));
  EXPECT_NE(err.find("\ninbox: " + (home.household() / "Inbox").string() + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("\ncould not create memory folder: "), std::string::npos) << err;
}

TEST(StartUp, ReadmeIsWrittenOnlyWhenMissing) {
  TempHome home;
  fs::path file = home.household() / "Inbox" / "README.txt";
  write_file(file, "my own notes");
  {
    AppProcess app(in(home.path()));
  }
  EXPECT_EQ(read_file(file), "my own notes");  // never rewritten

  fs::remove(file);
  {
    AppProcess app(in(home.path()));
  }
  EXPECT_EQ(read_file(file), readme);  // a deleted one comes back

  // A link standing at the name counts as a readme; nothing is written through it.
  fs::remove(file);
  fs::create_symlink(home.path() / "elsewhere.txt", file);
  {
    AppProcess app(in(home.path()));
  }
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere.txt"));
}

TEST(StartUp, StaleToolStateIsRemoved) {
  TempHome home;
  fs::path tool_start = home.app_data() / "tool-start";
  fs::path outside = home.path() / "outside";
  write_file(outside / "keep.txt", "keep");

  write_file(tool_start / "server-a" / "state.json", "{}");  // folder form
  { AppProcess app(in(home.path())); }
  EXPECT_FALSE(fs::exists(fs::symlink_status(tool_start)));

  write_file(tool_start, "stale");  // file form
  { AppProcess app(in(home.path())); }
  EXPECT_FALSE(fs::exists(fs::symlink_status(tool_start)));

  fs::create_directory_symlink(outside, tool_start);  // a link goes, not what it points to
  { AppProcess app(in(home.path())); }
  EXPECT_FALSE(fs::exists(fs::symlink_status(tool_start)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

TEST(StartUp, SecondStartChangesNothing) {
  TempHome home;
  { AppProcess app(in(home.path())); }
  // Every entry dated long ago: a rewrite would show in the times.
  for (const fs::path& root : {home.household(), home.path() / "Library"})
    for (auto& e : fs::recursive_directory_iterator(root))
      if (!e.is_symlink()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  auto household = snapshot(home.household());
  auto data = snapshot(home.path() / "Library");
  { AppProcess app(in(home.path())); }
  EXPECT_EQ(snapshot(home.household()), household);
  EXPECT_EQ(snapshot(home.path() / "Library"), data);
}

// ---------------------------------------------------------------- one Tovrin per HOME

// A control action on an application started with http_env; its answer body.
std::string control(const std::string& ready_line, const std::string& action) {
  auto at = ready_line.find("127.0.0.1:");
  if (at == std::string::npos) return "";
  httplib::Client client("127.0.0.1", std::stoi(ready_line.substr(at + 10)));
  auto r = client.Post("/__shell/control/" + action, {{"Authorization", "Bearer control-key-0123456789"}}, "{}",
                       "application/json");
  return r ? r->body : "";
}

TEST(OneTovrin, ASecondStartOnOneHomeBringsTheFirstForwardAndEnds) {
  TempHome home;
  Child first({}, http_env(home.path()), home.path());
  const std::string ready = first.read_line();
  ASSERT_NE(ready.find("Tovrin is ready at"), std::string::npos) << ready << first.err();
  control(ready, "close");
  EXPECT_EQ(control(ready, "state"), R"({"visible":false})");

  for (int start = 0; start < 2; ++start) {
    Child second({}, http_env(home.path()), home.path());
    EXPECT_EQ(second.read_line(), "Tovrin is already running.");
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_EQ(control(ready, "state"), R"({"visible":true})");  // the first one's window came forward
    control(ready, "close");
  }
  // The first runs on; once it has quit, a start runs the household again.
  EXPECT_EQ(quit_through_control(first, ready), 0) << first.err();
  Child after({}, http_env(home.path()), home.path());
  const std::string again = after.read_line();
  EXPECT_NE(again.find("Tovrin is ready at"), std::string::npos) << again << after.err();
  EXPECT_EQ(quit_through_control(after, again), 0);
}

TEST(OneTovrin, AKilledTovrinHoldsNothing) {
  TempHome home;
  {
    Child killed({}, http_env(home.path()), home.path());
    ASSERT_NE(killed.read_line().find("Tovrin is ready at"), std::string::npos) << killed.err();
  }  // SIGKILL: its lock file stays behind
  EXPECT_TRUE(fs::exists(home.app_data() / "tovrin.lock"));
  Child next({}, http_env(home.path()), home.path());
  const std::string ready = next.read_line();
  ASSERT_NE(ready.find("Tovrin is ready at"), std::string::npos) << ready << next.err();
  control(ready, "close");
  Child second({}, http_env(home.path()), home.path());
  EXPECT_EQ(second.read_line(), "Tovrin is already running.");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(control(ready, "state"), R"({"visible":true})");
  EXPECT_EQ(quit_through_control(next, ready), 0);
}

// ---------------------------------------------------------------- a read-only home

TEST(ReadOnlyHome, StartSaysOnceWhatCannotBeSavedAndTheFirstAnswerHoldsForTheSession) {
  TempHome home;
  { AppProcess first(in(home.path())); }  // the folders exist
  // The application on the same HOME, mounted read-only in a user and mount
  // namespace of its own.
  const fs::path wrapper = home.path() / "read-only-home";
  write_file(wrapper, "#!/bin/sh\nexec unshare -rm sh -c 'mount --bind \"$HOME\" \"$HOME\" && "
                      "mount -o remount,bind,ro \"$HOME\" && exec \"$0\"' " + std::string(TOVRIN_DESKTOP_EXE) + "\n");
  fs::permissions(wrapper, fs::perms(0755));
  AppProcess::Options options = in(home.path());
  options.executable = wrapper;
  AppProcess app(options);

  const std::string cannot =
      "Tovrin cannot save anything on this computer, because its folders in your home folder cannot be written. "
      "What you choose now lasts only until Tovrin quits.";
  EXPECT_EQ(app.invoke("app_info").body["cannot_save"], cannot);
  auto state = app.invoke("beta_state").body;
  EXPECT_EQ(state["can_save"], false);
  EXPECT_EQ(state["first_run"], nullptr);
  auto answer = app.invoke("beta_answer", {{"choice", "off"}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["not_saved"],
            "Tovrin could not save your answer, because the disk it is kept on is read-only on this computer.");
  EXPECT_EQ(app.invoke("beta_state").body["first_run"]["choice"], "off");  // for this session
  EXPECT_EQ(app.quit(), 0);
  const std::string err = app.stderr_text();
  EXPECT_NE(err.find(cannot), std::string::npos) << err;
  EXPECT_EQ(err.find(cannot), err.rfind(cannot)) << err;  // once
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-first-run.json"));
}

// A file-size limit on the process: a write past it fails like any other
// write (no SIGXFSZ ends the app), so the command answers its error, nothing
// half-written is left, and the next command is answered.
TEST(StartUp, AWritePastTheFileSizeLimitFailsThatCommandAndTheAppGoesOn) {
  TempHome home;
  Child child({}, http_env(home.path()), home.path(), true, TOVRIN_DESKTOP_EXE, 256 * 1024);
  const std::string ready = child.read_line();
  auto at = ready.find("127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << ready << child.err();
  httplib::Client client("127.0.0.1", std::stoi(ready.substr(at + 10)));
  auto invoke = [&](const std::string& command, const Json& args) {
    auto r = client.Post("/__shell/invoke/" + command, {{"Authorization", "Bearer page-key-0123456789"}}, args.dump(),
                         "application/json");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  };
  auto chat = [](const std::string& title, std::size_t chars) {
    return Json{{"title", title}, {"messages", Json::array({Json{{"role", "user"}, {"content", std::string(chars, 'x')}}})}};
  };

  const fs::path chats = home.path() / "Library" / "Application Support" / "Tovrin" / "chats";
  auto big = invoke("save_conversation", chat("Big", 512 * 1024));
  EXPECT_EQ(big.first, 422);
  EXPECT_TRUE(big.second.starts_with("\"could not write " + chats.string() + "/")) << big.second;
  EXPECT_TRUE(big.second.ends_with(".json: File too large (os error 27)\"")) << big.second;
  auto small = invoke("save_conversation", chat("Small", 10));
  EXPECT_EQ(small.first, 200) << small.second;
  auto list = invoke("list_conversations", Json::object());
  ASSERT_EQ(list.first, 200) << list.second;
  auto rows = Json::parse(list.second);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "Small");
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(chats)) {
    EXPECT_EQ(e.path().extension(), ".json") << e.path();
    ++files;
  }
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(quit_through_control(child, ready), 0) << child.err();
}

// ---------------------------------------------------------------- in-process hooks

TEST(NavigationGuard, OnlyThePageOriginAndTwoAboutPages) {
  const std::pair<const char*, bool> cases[] = {
      {"tovrin://localhost/index.html", true},
      {"tovrin://localhost", true},
      {"tovrin://localhost:5173/settings?x=1#key=abc", true},
      {"tovrin://localhost/#/chat", true},
      {"TOVRIN://LocalHost/index.html", true},
      {"tovrin://user@localhost/", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:blank#top", true},
      {"about:srcdoc?x", true},
      {"about:config", false},
      {"about:blanket", false},
      {"about:", false},
      {"tovrin://localhost.evil.example/", false},
      {"tovrin://evil.example/index.html", false},
      {"tovrin://user@evil.example/", false},
      {"tovrin://localhost@evil.example/", false},
      {"tovrin:///index.html", false},
      {"tovrin:localhost/index.html", false},
      {"http://localhost/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>hi</p>", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"localhost", false},
  };
  for (auto [url, allowed] : cases) EXPECT_EQ(guard_navigation(url), allowed) << url;
}

TEST(RunEvents, CloseHidesAndReopenShowsOnlyAHiddenWindow) {
  platform::NullShell shell;
  App app(shell);
  on_window_event(app, platform::WindowEvent::close_requested);
  EXPECT_FALSE(shell.window_visible());
  on_window_event(app, platform::WindowEvent::blurred);
  on_window_event(app, platform::WindowEvent::focused);
  EXPECT_FALSE(shell.window_visible());  // focus alone does not show it
  on_run_event(app, platform::RunEvent::reopen);
  EXPECT_TRUE(shell.window_visible());
  on_run_event(app, platform::RunEvent::reopen);  // visible already: nothing
  EXPECT_TRUE(shell.window_visible());
  EXPECT_TRUE(shell.events().empty());
}

TEST(ShutdownChildren, KillsEveryListedChildAndASecondPassFindsNothing) {
  auto spawn_sleeper = [] {
    auto spawned = platform::spawn_process("/bin/sleep", {"600"});
    return spawned ? spawned->pid : -1;
  };
  pid_t engine = spawn_sleeper(), tool = spawn_sleeper();
  platform::engine_child_pids().add(engine);
  platform::tool_server_child_pids().add(tool);
  platform::NullShell shell;
  App app(shell);
  on_run_event(app, platform::RunEvent::exit_requested);
  for (pid_t pid : {engine, tool}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << pid;
  }
  EXPECT_TRUE(platform::engine_child_pids().snapshot().empty());
  EXPECT_TRUE(platform::tool_server_child_pids().snapshot().empty());
  on_run_event(app, platform::RunEvent::exit);  // the second run of a normal quit
  EXPECT_TRUE(platform::engine_child_pids().snapshot().empty());
}

TEST(CommandTable, SettingsCommandsRunOnTheMainThread) {
  platform::NullShell shell;
  App app(shell);
  register_commands(app);
  const dispatch::Table& table = app.commands;
  for (const char* name : {"get_settings", "generate_api_key"}) {
    const dispatch::Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, dispatch::Kind::main_thread) << name;
  }
}

}  // namespace
}  // namespace tovrin::testing
