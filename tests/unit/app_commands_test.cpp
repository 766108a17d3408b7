// The application commands: outside links (only https and mail links, mail
// parameters filtered) handed to a recording opener as one argument,
// switching to a running program by its bundle, the description of the
// application and the computer, and quitting with no child left behind.
#include "app/app_commands.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/shell_test_hooks.h"
#include "platform/system.h"
#include "support/app_process.h"
#include "support/engine_folder.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;

// The answer of a call dispatched as the page's are, once it is given (a
// task's comes from the pool).
Result<Json> run_command(App& app, const std::string& name, Json args) {
  // A promise can only be moved, so it sits behind a shared pointer: the callback can then be
  // copied, and the promise lives until the answer comes, on whichever thread gives it.
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto answered = answer->get_future();
  // A failed command hands its error text over as a JSON string, which becomes the error of the
  // Result; get<std::string> would throw on any other JSON value.
  dispatch::dispatch(app.commands, app.tasks, {name, std::move(args), [answer](bool ok, const Json& v) {
                                                  answer->set_value(ok ? Result<Json>(v) : Result<Json>(fail(v.get<std::string>())));
                                                }});
  // Waits without a limit, so a command that never answers hangs the test instead of failing it.
  return answered.get();
}

TEST(ExternalLinks, OnlyHttpsAndMailLinksWithTheirSubjectAndBody) {
  // The cases fix both halves of the rule. The scheme must match in lower case from the first
  // character, so a leading space or dash is refused. Mail parameters are kept by whole name in
  // any case: SUBJECT stays as written, while cc, attach and "subjects" go. When no parameter is
  // left the question mark goes too, and "subject=a=b" keeps its second equals sign.
  struct Case {
    const char* url;
    const char* opened;  // nullptr: refused
  } cases[] = {
      {"https://example.org/help?q=1#top", "https://example.org/help?q=1#top"},
      {"https://", "https://"},
      {"mailto:", "mailto:"},
      {"mailto:help@example.org", "mailto:help@example.org"},
      {"mailto:help@example.org?", "mailto:help@example.org"},
      {"mailto:a@example.org?cc=b@example.org&SUBJECT=Hello%20there&attach=/etc/passwd",
       "mailto:a@example.org?SUBJECT=Hello%20there"},
      {"mailto:a@example.org?subject=Hi&body=Line%0Atwo&bcc=c@example.org", "mailto:a@example.org?subject=Hi&body=Line%0Atwo"},
      {"mailto:a@example.org?Body&to=x@example.org&subject=a=b", "mailto:a@example.org?Body&subject=a=b"},
      {"mailto:a@example.org?attachment=~/.ssh/id_rsa", "mailto:a@example.org"},
      {"mailto:a@example.org?subjects=x&bod=y", "mailto:a@example.org"},
      {"http://example.org", nullptr},
      {"HTTPS://example.org", nullptr},
      {"Mailto:a@example.org", nullptr},
      {"file:///etc/passwd", nullptr},
      {" https://example.org", nullptr},
      {"-https://example.org", nullptr},
      {"", nullptr},
  };
  for (auto& c : cases) {
    auto link = external_link(c.url);
    if (!c.opened) {
      ASSERT_FALSE(link) << c.url;
      EXPECT_EQ(link.error(), "only https and mailto links can be opened");
    } else {
      ASSERT_TRUE(link) << c.url;
      EXPECT_EQ(*link, c.opened) << c.url;
    }
  }
}

// A HOME with a recording xdg-open first on PATH: each start adds a line with
// the number of arguments and the first one.
class WithOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "bin");
    record = home.path() / "opened.txt";
    fs::path script = home.path() / "bin" / "xdg-open";
    // The script appends, so starts add up over a test, and it writes the argument count before
    // the first argument: a link split at a space would show a count above 1.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\t%s\\n' \"$#\" \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    old_path = std::getenv("PATH");
    // The folder goes in front of the old PATH, so this xdg-open is found before an installed one
    // while other programs can still be found.
    setenv("PATH", ((home.path() / "bin").string() + ":" + old_path).c_str(), 1);
    register_commands(app);
  }
  // The environment belongs to the whole process, so the old PATH must come back for later tests,
  // also after a test has pointed PATH at an empty place.
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

  // The recorded starts, once `count` are there (and a moment for strays).
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    // The opener runs on its own after the command has answered, so the record is read afresh
    // every 20 ms, for 5 seconds at most (250 tries). After that the lines found so far are
    // returned and the caller's comparison fails.
    for (int i = 0; i < 250; ++i) {
      lines.clear();
      std::ifstream in(record);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(count == 0 ? 300ms : 50ms);
    return lines;
  }

  // Members are built in this order and destroyed in reverse: the temporary home is there before
  // the application is made and goes away after it.
  TempHome home;
  fs::path record;
  std::string old_path;
  platform::NullShell shell;
  // Takes the shell above, which therefore has to be declared first.
  App app{shell};
};

TEST_F(WithOpener, OpenExternalHandsAllowedLinksOverAsOneArgument) {
  // "--help" stands for text that an opener would take as an option; it must be refused before any
  // program starts.
  for (const char* url : {"http://example.org", "javascript:alert(1)", "HTTPS://example.org", "--help"}) {
    auto r = run_command(app, "open_external", Json{{"url", url}});
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "only https and mailto links can be opened");
  }
  EXPECT_TRUE(opened(0).empty());

  // The space and the ampersand would split or cut the link if a shell handled it; the recorded
  // count of 1 shows that it arrived whole.
  ASSERT_EQ(run_command(app, "open_external", Json{{"url", "https://example.org/a b?x=1&y=2"}}), Json());
  EXPECT_EQ(opened(1), (std::vector<std::string>{"1\thttps://example.org/a b?x=1&y=2"}));
  ASSERT_EQ(run_command(app, "open_external", Json{{"url", "mailto:a@example.org?cc=b@example.org&Subject=Hi"}}), Json());
  // The record still holds the first start, so this waits for two lines and looks at the last one.
  EXPECT_EQ(opened(2).back(), "1\tmailto:a@example.org?Subject=Hi");

  auto missing = run_command(app, "open_external", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `url` for command `open_external`: command open_external missing required key url");
}

TEST_F(WithOpener, OpenExternalWithoutAnOpenerAnswersTheSystemsText) {
  // The folder is never created, so the search for xdg-open ends in the system's error 2, and the
  // command has to pass that text on unchanged. TearDown puts PATH back.
  setenv("PATH", (home.path() / "empty").c_str(), 1);
  auto r = run_command(app, "open_external", Json{{"url", "https://example.org"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// A program running from inside a bundle folder, as an application's
// executable lies inside its bundle.
class FakeBundleProgram {
 public:
  FakeBundleProgram(const fs::path& executable) {
    fs::create_directories(executable.parent_path());
    // A real binary is copied because /proc/<pid>/exe of a script would name its interpreter and
    // not the path inside the bundle.
    fs::copy_file("/bin/sleep", executable);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Running once its own executable shows in /proc.
    for (int i = 0; i < 250; ++i) {
      // Until execl succeeds the link still names the test program itself. Reading it can also
      // fail, and the error_code form turns that into another try instead of an exception; the
      // wait ends after 2.5 seconds at most.
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == executable) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  // Kills the program and then waits for it, so that no zombie with a bundle path is left in the
  // process table.
  ~FakeBundleProgram() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(WithOpener, ActivateAppSwitchesOnlyToARunningBundleByItsExactPath) {
  fs::path bundle = home.path() / "Apps" / "Fake Notes.app";
  FakeBundleProgram notes(bundle / "Contents" / "MacOS" / "Fake Notes");
  fs::path outer = home.path() / "Apps" / "Outer.app";
  // This path holds two bundles. It counts for the first one, so Outer.app can be switched to
  // while Inner.app is refused further down.
  FakeBundleProgram helper(outer / "Contents" / "Helpers" / "Inner.app" / "Contents" / "MacOS" / "inner");

  ASSERT_EQ(run_command(app, "activate_app", Json{{"bundle", bundle.string()}}), Json());
  EXPECT_EQ(opened(1).size(), 1u);  // the opener is not waited for: one at a time keeps the order
  ASSERT_EQ(run_command(app, "activate_app", Json{{"bundle", outer.string()}}), Json());
  EXPECT_EQ(opened(2), (std::vector<std::string>{"1\t" + bundle.string(), "1\t" + outer.string()}));

  std::string lower = bundle.string();
  // 14 is the length of "Fake Notes.app", so only the bundle's own name changes case and the
  // folders before it stay as they are.
  lower.replace(lower.find("Fake Notes.app"), 14, "fake notes.app");
  // Near misses of a running bundle: a slash too many, another case, the last letter missing, the
  // inner bundle, a plain folder and a bare name. Each must be refused, since only the exact path
  // counts.
  for (std::string other : {bundle.string() + "/", lower, bundle.string().substr(0, bundle.string().size() - 1),
                            (outer / "Contents" / "Helpers" / "Inner.app").string(), std::string("/bin"),
                            std::string("Fake Notes.app")}) {
    auto r = run_command(app, "activate_app", Json{{"bundle", other}});
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error(), other + " is not running, so there is nothing to switch to");
  }
  // Still the two starts from above: no refusal reached the opener.
  EXPECT_EQ(opened(2).size(), 2u);

  // The bundle is still running, so the check passes and the failure comes from starting the
  // opener, which has a sentence of its own.
  setenv("PATH", (home.path() / "empty").c_str(), 1);
  auto r = run_command(app, "activate_app", Json{{"bundle", bundle.string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not switch to " + bundle.string() + ": No such file or directory (os error 2)");
}

TEST(ActivateBundle, ReadsBundlesFromProcessLines) {
  // Only absolute paths with ".app/" in them name a bundle, cut at the first.
  const char* ps =
      "  1 1200 /sbin/init\n"
      "+42 900 /Applications/Mail.app/Contents/MacOS/Mail\n"
      "77 10 relative/Notes.app/Contents/MacOS/Notes\n"
      "not a line\n"
      "88 5 /Applications/Tool.apps/x\n";
  // Each of these appears in the lines without counting as a bundle: Notes.app only in a relative
  // path, Tool.app only as the start of "Tool.apps", /sbin/init as a program outside any bundle,
  // and /Applications as a parent folder.
  for (const char* bundle : {"/Applications/Notes.app", "/Applications/Tool.app", "/sbin/init", "/Applications"}) {
    auto r = activate_bundle(bundle, ps);
    ASSERT_FALSE(r) << bundle;
    EXPECT_EQ(r.error(), std::string(bundle) + " is not running, so there is nothing to switch to");
  }
}

TEST(AppInfo, AnswersItsSevenKeysInOrder) {
  TempHome home;
  platform::NullShell shell;
  App app(shell);
  register_commands(app);
  auto r = run_command(app, "app_info", Json::object());
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  // The keys are gathered as they are stored, so the comparison below fixes their order as well as
  // their names.
  for (auto& [k, v] : r->items()) {
    keys.push_back(k);
    EXPECT_TRUE(v.is_string()) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "webview", "os", "arch", "user_name", "tovrin_dir", "data_dir"}));
  // Written out by hand, so this line has to change together with the application's version.
  EXPECT_EQ((*r)["version"], "0.1.8");
  EXPECT_TRUE(std::regex_match((*r)["webview"].get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)"))) << *r;
  // The expected values come from the same platform calls, so the test holds on any machine, also
  // where no system version can be found and "linux" stands in.
  EXPECT_EQ((*r)["os"], platform::os_version().value_or("linux"));
  EXPECT_EQ((*r)["arch"], std::string(platform::build_arch()));
  EXPECT_EQ((*r)["user_name"], user_name_from(platform::user_full_name(), std::getenv("USER")));
  EXPECT_EQ((*r)["tovrin_dir"], home.household().string());
  EXPECT_EQ((*r)["data_dir"], home.app_data().string());
}

TEST(AppInfo, UserNameFallsBackToUserWhenValid) {
  EXPECT_EQ(user_name_from("Alex Rivera", "alex"), "Alex Rivera");
  EXPECT_EQ(user_name_from(std::nullopt, "alex"), "alex");
  EXPECT_EQ(user_name_from(std::string(), "alex"), "alex");
  // A USER that is not valid UTF-8 gives an empty name. The literal is in two pieces because the
  // "e" after \xff would otherwise be read as another hex digit.
  EXPECT_EQ(user_name_from(std::nullopt, "al\xff" "ex"), "");
  EXPECT_EQ(user_name_from(std::nullopt, nullptr), "");
}

TEST(AppInfo, OsVersionFromTheReleaseFile) {
  // The answer is NAME and VERSION_ID joined by a space, with "Linux" where NAME is missing.
  // Without VERSION_ID there is no answer, even when PRETTY_NAME is present. Only the outer quotes
  // are removed, so the double quotes inside single ones stay.
  struct Case {
    const char* text;
    std::optional<std::string> os;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux 12"},
      {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
      {"NAME='Some \"OS\"'\nVERSION_ID='1.2'\n", "Some \"OS\" 1.2"},
      {"VERSION_ID=3.20.1\n", "Linux 3.20.1"},
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(platform::os_version_from_release(c.text), c.os) << c.text;
}

TEST(QuitApp, AnswersNullAndAsksTheLoopToEndWithZero) {
  platform::NullShell shell;
  App app(shell);
  register_commands(app);
  EXPECT_EQ(run_command(app, "quit_app", Json::object()), Json());
  // The shell here only records the request, so the test process runs on; the list must hold one
  // request, with code 0.
  EXPECT_EQ(shell.exit_requests(), std::vector<int>{0});
}

TEST(QuitApp, EndsTheProcessWithNoEngineChildLeft) {
  testing::EngineFolder folder;
  testing::AppProcess app(folder.options());
  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  // The pid is read while the application still runs, as it is needed after the application has
  // gone.
  pid_t engine = folder.starts().at(0)["pid"].get<pid_t>();
  // Signal 0 sends nothing and only asks whether the process exists. Without this check, an engine
  // that was never alive would pass as gone at the end.
  ASSERT_EQ(::kill(engine, 0), 0);

  auto r = app.invoke("quit_app");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json());
  EXPECT_EQ(app.wait_exit(10000), 0) << app.stderr_text();
  // The engine child was killed (and, its parent gone, reaped by init).
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    // The stat line reads "pid (name) state ...", and the name may itself hold a closing bracket,
    // so the last one is searched for and the state stands two places after it. An empty text
    // means the process has gone; Z means it has ended and only waits to be reaped.
    std::ifstream stat("/proc/" + std::to_string(engine) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    gone = text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "engine " << engine << " outlived the application";
}

}  // namespace
}  // namespace tovrin
