// What the household answer knows besides the conversation: today's local
// date, the HOUSE.md part, the memory part and the help pages, read from a
// temporary HOME with scripted memory line rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "chat/chat.h"
#include "pdf/pdf.h"
#include "platform/clock.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin::chat {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

// Checks the pieces of text that are put beside a household question: the local date, facts from
// HOUSE.md, matching memory items and help sections. Each test sets up its own surroundings first,
// such as a time zone, a clock, a temporary home or scripted line rules, and then compares the
// resulting text. For the file-based parts an empty optional means there is nothing to add, which
// is kept apart from a read error. Time zone, clock, memory folder and PDF reader are process-wide
// settings, so each is undone before the next test.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The old value is copied before setenv, which may overwrite the text getenv points to. tzset
    // then makes the C library take up the new zone.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    // An unset TZ is not the same as an empty one, so it is removed again rather than set to
    // nothing.
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

using testing::TestClock;

TEST(TodayLocalDate, FollowsTheLocalZoneAroundMidnightAndStartsAt1970) {
  struct Case {
    const char* tz;
    // New York is 4 hours behind UTC on this date, so its midnight falls at 04:00 UTC and one
    // second less is still the 13th. Tokyo is 9 hours ahead, so its midnight comes 9 hours before
    // the UTC one.
    std::int64_t utc_seconds;
    const char* date;
  };
  // 2026-03-14 00:00 UTC is 1773446400.
  const Case cases[] = {
      {"America/New_York", 1773446400 + 4 * 3600 - 1, "2026-03-13"},  // 23:59:59 in daylight time
      {"America/New_York", 1773446400 + 4 * 3600, "2026-03-14"},
      {"Asia/Tokyo", 1773446400 - 9 * 3600 - 1, "2026-03-13"},
      {"Asia/Tokyo", 1773446400 - 9 * 3600, "2026-03-14"},
      {"UTC", -1, "1969-12-31"},
      {"UTC", 951782400, "2000-02-29"},
      {"UTC", -11676096000, "1600-01-01"},
  };
  for (const auto& c : cases) {
    TimeZone zone(c.tz);
    EXPECT_EQ(platform::local_date_at(c.utc_seconds), c.date) << c.tz << " " << c.utc_seconds;
  }
  // local_date_at follows times before 1970, but today_local_date raises the clock to the epoch
  // first and converts afterwards. That instant is 1970-01-01 in UTC and still the evening of
  // 1969-12-31 in New York.
  TestClock before_1970(-3'600'000, TestClock::Sleep::none);
  platform::set_clock(&before_1970);
  {
    TimeZone utc("UTC");
    EXPECT_EQ(today_local_date(), "1970-01-01");
  }
  {
    TimeZone west("America/New_York");
    EXPECT_EQ(today_local_date(), "1969-12-31");
  }
  // The clock is a local object, so its pointer must be withdrawn before the test ends. The checks
  // above are EXPECT, which do not return early and skip this.
  platform::set_clock(nullptr);
}

// The memory line rules as a test scripts them: a health line names an
// allergy, and a stamp is "[YYYY-MM-DD] " after the bullet.
MemoryHooks scripted_rules() {
  MemoryHooks hooks;
  hooks.mentions_health = [](std::string_view line) { return line.find("allerg") != std::string_view::npos; };
  hooks.parse_note_line = [](std::string_view line) {
    std::string s(line);
    // In "- [2026-01-02] Boiler" the brackets sit at 2 and 13 and the text starts at 15. The size
    // test comes first so that index 13 exists. The bullet is kept and only the stamp is cut out.
    if ((s.starts_with("- ") || s.starts_with("* ")) && s.size() > 15 && s[2] == '[' && s[13] == ']')
      return s.substr(0, 2) + s.substr(15);
    return s;
  };
  return hooks;
}

std::string house_part(const std::string& lines) { return std::string(house_part_heading) + "\n\n" + lines; }

TEST(HousePart, KeepsFactsWithinTheBudgetHealthFirstWithoutStamps) {
  TempHome home;
  const MemoryHooks rules = scripted_rules();
  struct Case {
    std::string name;
    std::optional<std::string> file;
    // Counts the fact lines alone: with 16, "- aaaaaaaaaa" (12) and "- cc" (4) fit exactly, so
    // neither the heading nor the line break is charged.
    std::uint64_t budget;
    std::optional<std::string> part;
  };
  // 1600 characters, more than the 1500 budget on its own, so it is skipped without ending the
  // search for facts that fit.
  const std::string long_fact = "- " + std::string(1598, 'x');
  const Case cases[] = {
      {"headings and blanks dropped, a long first fact skipped",
       "# House\r\n\n" + long_fact + "\n  - Bins go out on Tuesday  \n\n## More\n- Wifi is on the router\n", 1500,
       house_part("- Bins go out on Tuesday\n- Wifi is on the router")},
      {"an allergy written last comes first", "- Cat is called Tom\n- Sam is allergic to nuts\n", 1500,
       house_part("- Sam is allergic to nuts\n- Cat is called Tom")},
      {"a dated bullet loses its date, an undated line stays",
       "- [2026-01-02] Boiler serviced in May\nPlain line [2026-01-02] here\n", 4000,
       house_part("- Boiler serviced in May\nPlain line [2026-01-02] here")},
      {"a later short line still fits after a skipped one", "- aaaaaaaaaa\n- bbbbbbbbbbbbbbbbbbbb\n- cc\n", 16,
       house_part("- aaaaaaaaaa\n- cc")},
      {"only headings", "# House\n## Rooms\n", 1500, std::nullopt},
      {"no file", std::nullopt, 1500, std::nullopt},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, otherwise the case without one would read it.
    fs::remove(home.household() / "HOUSE.md");
    if (c.file) write_file(home.household() / "HOUSE.md", *c.file);
    auto part = house_md_prompt(c.budget, rules);
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(*part, c.part) << c.name;
  }
  // Without the memory rules no line is a health line and stamps stay.
  write_file(home.household() / "HOUSE.md", "- [2026-01-02] Cat\n- Sam is allergic to nuts\n");
  EXPECT_EQ(house_md_prompt(1500, {}).value(), house_part("- [2026-01-02] Cat\n- Sam is allergic to nuts"));
}

class MemoryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = home.household() / "Memory";
    fs::create_directories(dir);
    ::setenv("TOVRIN_MEMORY_DIR", dir.c_str(), 1);
    // PDF text is read by a separate program, and here that is the built desktop executable.
    pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });
  }
  void TearDown() override {
    ::unsetenv("TOVRIN_MEMORY_DIR");
    pdf::set_reader_program(nullptr);
  }
  std::optional<std::string> part(std::string_view question) {
    auto p = memory_prompt(question);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the next line avoids reading a result that is not there.
    EXPECT_TRUE(p) << p.error();
    return p ? *p : std::nullopt;
  }
  // Builds the exact expected layout: the heading, then each item with a blank line before it and
  // a line break after it.
  static std::string memory_part(std::initializer_list<std::string> items) {
    std::string out = std::string(memory_part_heading) + "\n";
    for (const auto& i : items) out += "\n" + i + "\n";
    return out;
  }
  TempHome home;
  fs::path dir;
};

// A bullet needs a space and some text after its mark, so "-boiler dash" and the empty ones give
// nothing. The log file is left out in either letter case, while the .TXT ending is accepted.
// Unlike house facts, the items keep their dates.
TEST_F(MemoryFolder, NoteLinesKeepTheirDatesAndOnlyRealBulletsCount) {
  write_file(dir / "memory.md",
             "Things you asked Tovrin to remember.\n* [2026-02-01] The boiler code is 4471\n-boiler dash\n- \n*   \n");
  write_file(dir / "LOG.md", "- [2026-01-01] The boiler code was 1234\n");
  write_file(dir / "log.md", "- The boiler log line\n");
  write_file(dir / "notes.TXT", "- Boiler man is Pat\n");
  EXPECT_EQ(part("boiler"), memory_part({"- Boiler man is Pat", "* [2026-02-01] The boiler code is 4471"}));
  EXPECT_EQ(part("weather"), std::nullopt);
  // A missing folder counts as nothing to add; part() would have reported an error.
  fs::remove_all(dir);
  EXPECT_EQ(part("boiler"), std::nullopt);
}

TEST_F(MemoryFolder, ThePlainTextOfFilesWithoutBulletsAndPdfsGivesPassages) {
  write_file(dir / "plain.md", "The spare key is under the blue pot.\n");
  write_file(dir / "insurance.pdf",
             testing::make_pdf({"BT /F1 12 Tf 72 720 Td (Policy number 55-A renews with the spare key) Tj ET"}));
  auto got = part("spare key");
  ASSERT_TRUE(got);
  EXPECT_NE(got->find("The spare key is under the blue pot."), std::string::npos) << *got;
  EXPECT_NE(got->find("Policy number 55-A"), std::string::npos) << *got;
}

TEST_F(MemoryFolder, TheBestItemIsKeptWhateverItsLengthAndFillsTheBudget) {
  std::string huge = "-";
  while (huge.size() < 2000) huge += " parking";
  // The text grows by 8 from 1, so it stops at 1 + 250 x 8 = 2001 characters. It starts with "-
  // parking" and is therefore one real bullet. It is kept whole, and the short second item no
  // longer gets in.
  write_file(dir / "a.md", huge + "\n- parking permit is in the car\n");
  EXPECT_GT(huge.size(), 2000u);
  EXPECT_EQ(part("parking"), memory_part({huge}));
}

// Letter case does not matter, and starting with "how do i" or "how to" is not enough: rice and
// bread are turned down, while staff and the model count.
TEST(AppQuestions, AreTheListedPhrasesOrAHowQuestionAboutTheApp) {
  const std::pair<const char*, bool> cases[] = {
      {"How do I add a staff member?", true},
      {"how do i cook rice", false},
      {"What should we do if we FORGET the bin day?", true},
      {"WHAT CAN TOVRIN do for me", true},
      {"How to change the model", true},
      {"how to bake bread", false},
      {"Is tomorrow free?", false},
  };
  for (auto [question, expected] : cases) EXPECT_EQ(asks_about_app(question), expected) << question;
}

TEST(HelpPages, AreTheGuidesByteForByteInTheirOrder) {
  std::vector<fs::path> guides;
  for (const auto& e : fs::directory_iterator(fs::path(TOVRIN_SOURCE_DIR) / "guides")) {
    std::string name = e.path().filename().string();
    // Only guides whose names start with a digit are pages. The cast is needed because isdigit is
    // undefined for negative char values.
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) guides.push_back(e.path());
  }
  // Directory order is unspecified, so sorting supplies the page order. It compares text, which
  // would put a 10 before a 2.
  std::sort(guides.begin(), guides.end());
  const auto& pages = help_pages();
  ASSERT_EQ(pages.size(), guides.size());
  const char* titles[] = {"Getting started", "What Tovrin can do", "Household staff", "Your home map",
                          "Memory and your files", "Workshop", "Privacy"};
  ASSERT_EQ(pages.size(), std::size(titles));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].title, titles[i]);
    // The page text must equal the guide file exactly, so an edited guide has to reach help_pages
    // as well.
    EXPECT_EQ(pages[i].text, testing::read_file(guides[i])) << guides[i];
  }
}

TEST(HelpPages, GiveAtMostFourMatchingSectionsBestFirst) {
  auto staff = help_prompt("how do I add my own staff member");
  ASSERT_TRUE(staff);
  EXPECT_TRUE(staff->starts_with("You are Tovrin, a private assistant")) << *staff;
  std::size_t blocks = 0;
  // Each section starts with a "--- title ---" line, so counting those openings counts sections.
  // The search resumes one character on, or it would find the same one forever.
  for (std::size_t at = staff->find("\n--- "); at != std::string::npos; at = staff->find("\n--- ", at + 1)) ++blocks;
  EXPECT_GE(blocks, 1u);
  EXPECT_LE(blocks, help_sections_ranked);
  EXPECT_NE(staff->find("\n--- Household staff ---\n"), std::string::npos) << *staff;
  EXPECT_EQ(help_prompt("zyxxyq"), std::nullopt);
  // The Privacy page has one heading and so is one section, heading included.
  auto privacy = help_prompt("cloud copy privacy");
  ASSERT_TRUE(privacy);
  EXPECT_NE(privacy->find("\n--- Privacy ---\n# Privacy\n"), std::string::npos) << *privacy;
}

}  // namespace
}  // namespace tovrin::chat
