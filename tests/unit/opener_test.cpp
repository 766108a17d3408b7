// The desktop's opener is waited for: what it says when it fails reaches the
// command that asked (an export says where its file went), and one that
// stays running counts as opened. Fake openers first on PATH stand in for
// xdg-open.
#include "platform/open.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/result.h"
#include "support/app_process.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

// "no method available" is what xdg-open says, on standard error only, where
// no desktop can open the item.
constexpr const char* no_method =
    "#!/bin/sh\necho 'xdg-open: unexpected argument' >&2\n"
    "printf '  xdg-open: no method available for opening %s  \\n\\n' \"'$1'\" >&2\nexit 3\n";

// A HOME whose bin/ holds an xdg-open with `body`, first on PATH while the
// test runs.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override { old_path = std::getenv("PATH"); }
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }
  void use(const std::string& body) {
    write_file(bin() / "xdg-open", body);
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  fs::path bin() const { return home.path() / "bin"; }
  std::string path_env() const { return bin().string() + ":/usr/bin:/bin"; }

  TempHome home;
  std::string old_path;
};

TEST_F(FakeOpener, TheOpenersEndDecidesTheAnswer) {
  struct Case {
    const char* name;
    std::string body;
    std::string failure;  // empty: opened
  };
  const std::vector<Case> cases = {
      {"succeeds", "#!/bin/sh\necho 'some chatter' >&2\nexit 0\n", ""},
      {"no method", no_method, "xdg-open: no method available for opening 'mailto:a@example.org'"},
      {"says nothing", "#!/bin/sh\nexit 4\n", "xdg-open ended with exit code 4"},
      {"killed", "#!/bin/sh\nkill -9 $$\n", "xdg-open ended with signal 9 (SIGKILL)"},
      {"not UTF-8", "#!/bin/sh\nprintf 'bad \\377 byte\\n' >&2\nexit 1\n", "bad \uFFFD byte"},
      // Its errors stay open in a program it started, which outlives it.
      {"leaves a child", "#!/bin/sh\n(sleep 3 &)\necho 'failed' >&2\nexit 2\n", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.body);
    auto opened = platform::open_with_system("mailto:a@example.org");
    if (c.failure.empty()) {
      EXPECT_TRUE(opened) << opened.error();
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.failure);
    }
  }
}

TEST_F(FakeOpener, OneStillRunningAfterTheWaitCountsAsOpened) {
  // A second of the clock passes at every reading, so the wait is over at once.
  testing::TestClock clock{0, testing::TestClock::Sleep::none, 1000};
  testing::ClockScope scope(&clock);
  use("#!/bin/sh\nsleep 30\nexit 1\n");
  auto opened = platform::open_with_system("https://example.org");
  EXPECT_TRUE(opened) << opened.error();
}

TEST_F(FakeOpener, ShowingAFolderSaysWhichOneCouldNotBeOpened) {
  use(no_method);
  fs::path file = home.path() / "Tovrin" / "Bills" / "gas.pdf";
  write_file(file, "%PDF");
  std::string folder = file.parent_path().string();
  auto shown = platform::reveal(file);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(),
            "Tovrin could not open " + folder + ": xdg-open: no method available for opening '" + folder + "'");
}

// Through the application on the loopback host, as the page calls them.
TEST_F(FakeOpener, CommandsAnswerTheOpenersFailure) {
  use(no_method);
  write_file(home.household() / "Bills" / "gas.pdf", "%PDF");
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {{"PATH", path_env()}}});
  auto saved = app.invoke("save_conversation", {{"id", "c1"}, {"title", "Dinner: plans"}, {"agentId", nullptr},
                                                {"messages", Json::array({Json{{"role", "user"}, {"content", "Soup?"}}})}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();

  // The export is written all the same, and its answer says where it went.
  auto exported = app.invoke("export_conversation", {{"id", "c1"}});
  EXPECT_EQ(exported.status, 200);
  std::string exports = (home.household() / "Exports").string();
  EXPECT_EQ(exported.body["path"], exports + "/Dinner plans (c1).md");
  EXPECT_EQ(exported.body["not_shown"],
            "Chat exported to ~/Tovrin/Exports/Dinner plans (c1).md, but this computer could not show it. "
            "Tovrin could not open " + exports + ": xdg-open: no method available for opening '" + exports + "'");
  EXPECT_TRUE(fs::exists(home.household() / "Exports" / "Dinner plans (c1).md"));

  std::string bills = (home.household() / "Bills").string();
  auto revealed = app.invoke("tovrin_reveal", {{"rel", "Bills/gas.pdf"}});
  EXPECT_EQ(revealed.status, 422);
  EXPECT_EQ(revealed.body, "Tovrin could not open " + bills + ": xdg-open: no method available for opening '" + bills + "'");

  auto linked = app.invoke("open_external", {{"url", "https://example.org/help"}});
  EXPECT_EQ(linked.status, 422);
  EXPECT_EQ(linked.body, "xdg-open: no method available for opening 'https://example.org/help'");
}

}  // namespace
}  // namespace tovrin
