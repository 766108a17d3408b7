// A staff member's prompt and the answer task around it, on real files in a
// temporary HOME: golden prompts of four members, the dates line and the
// day counts, the unreadable note, the "files" step, the HOUSE.md and
// memory parts, cut files and the progress text.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "answers/answers.h"
#include "calendar/calendar.h"
#include "platform/clock.h"
#include "retrieval/retrieval.h"
#include "staff/staff_internal.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace fs = std::filesystem;
using namespace tovrin;
using tovrin::testing::read_file;
using tovrin::testing::TempHome;
using tovrin::testing::TestClock;
using tovrin::testing::write_file;

namespace {

constexpr std::size_t room = 4'800;
constexpr std::string_view today = "2026-03-13";

void set_mtime(const fs::path& p, long seconds) {
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0) << p;
}

staff::StaffMember member(std::vector<std::string> folders, std::vector<std::string> always, bool browse) {
  staff::StaffMember m;
  m.id = "home-chef";
  m.name = "Home Chef";
  m.instructions = "You are the household's cook.";
  m.folders = std::move(folders);
  m.always_read = std::move(always);
  m.browse = browse;
  return m;
}

// Compares with tests/fixtures/staff-prompts/NAME.txt; TOVRIN_WRITE_GOLDEN=1
// writes the file instead.
void expect_golden(const std::string& name, const std::string& prompt) {
  fs::path golden = fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures/staff-prompts" / (name + ".txt");
  if (std::getenv("TOVRIN_WRITE_GOLDEN")) write_file(golden, prompt);
  EXPECT_EQ(prompt, read_file(golden)) << name;
}

class StaffPrompt : public ::testing::Test {
 protected:
  TempHome home;
  fs::path kitchen() const { return home.household() / "Kitchen"; }
};

TEST_F(StaffPrompt, GoldenPromptsOfFourMembers) {
  // No folders: the instructions and the dates line only.
  expect_golden("no-folders", staff::build_staff_prompt(member({}, {}, false), "Any dinner ideas?", room, today,
                                                        home.path()));

  // A browsing member with its pantry, a missing freezer list, a recipe that
  // matches, two other files and one it cannot read: ending A.
  write_file(kitchen() / "Pantry.md",
             "# Pantry\n- Milk: 2 litres, best before 2026-03-16\n- Rice: none left\n- Flour: running low\n"
             "- Eggs\nRestocked 2026-03-01, next shop 2026-03-14.\n");
  write_file(kitchen() / "Recipes" / "soup.md", "Tomato soup\nSimmer the tomatoes with basil for 20 minutes.\n");
  write_file(kitchen() / "Recipes" / "curry.md", "Chickpea curry\nFry onions, add chickpeas and spices.\n");
  write_file(kitchen() / "notes.txt", "Shopping on Saturdays at the market.\n");
  write_file(kitchen() / "oven.xyz", "manual");
  set_mtime(kitchen() / "Recipes" / "soup.md", 1'000'000);
  set_mtime(kitchen() / "Recipes" / "curry.md", 2'000'000);
  set_mtime(kitchen() / "notes.txt", 3'000'000);
  auto chef = member({"~/Tovrin/Kitchen"}, {"~/Tovrin/Kitchen/Pantry.md", "~/Tovrin/Kitchen/Freezer.md"}, true);
  expect_golden("browsing-member",
                staff::build_staff_prompt(chef, "How long should the tomato soup simmer?", room, today, home.path()));

  // Always-read files only: ending B.
  write_file(home.household() / "Money" / "Budget.md", "Rent 1200 due 2026-03-14\nPaid 2026-03-01\n");
  auto accountant = member({"~/Tovrin/Money"}, {"~/Tovrin/Money/Budget.md"}, false);
  expect_golden("always-read-only",
                staff::build_staff_prompt(accountant, "When is the rent due?", room, today, home.path()));

  // Nothing readable: ending C with the no-match text.
  write_file(home.household() / "Scans" / "receipt.xyz", "scan");
  auto scans = member({"~/Tovrin/Scans"}, {}, false);
  expect_golden("nothing-readable", staff::build_staff_prompt(scans, "What did we buy?", room, today, home.path()));
}

TEST_F(StaffPrompt, DatesLine) {
  EXPECT_EQ(staff::dates_line("2026-03-13"),
            "Today is Friday, 2026-03-13. A week from today is 2026-03-20; 30 days from today is 2026-04-12; 90 days "
            "from today is 2026-06-11. 30 days ago was 2026-02-11; 90 days ago was 2025-12-13; a year ago was "
            "2025-03-13.");
  EXPECT_EQ(staff::dates_line("soon"), "Today is soon.");
}

TEST_F(StaffPrompt, DayCountsAfterFreeStandingDates) {
  const std::int64_t d = *calendar::parse_day("2026-03-13");
  struct Case {
    const char* text;
    const char* counted;
  };
  const Case cases[] = {
      {"Renew by 2026-03-14", "Renew by 2026-03-14 (tomorrow)"},
      {"Paid 2026-03-01", "Paid 2026-03-01 (12 days ago)"},
      {"2026-03-13 and 2026-03-12", "2026-03-13 (today) and 2026-03-12 (yesterday)"},
      {"Due 2026-04-12.", "Due 2026-04-12 (in 30 days)."},
      {"scan-2026-03-14.pdf", "scan-2026-03-14.pdf"},
      {"2026-03-14T10:00", "2026-03-14T10:00"},
      {"12026-03-14", "12026-03-14"},
      {"2026-03-140", "2026-03-140"},
      {"v2026-03-14", "v2026-03-14"},
      {"a/2026-03-14", "a/2026-03-14"},
      {"2026-03-14_b", "2026-03-14_b"},
      {"2026-03-14.5", "2026-03-14.5"},
      {"2026-13-01 is no date", "2026-13-01 is no date"},
      {"é 2026-03-15", "é 2026-03-15 (in 2 days)"},
      {"2026-03-1", "2026-03-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(staff::with_day_counts(c.text, d), c.counted) << c.text;
}

TEST_F(StaffPrompt, UnreadableNoteShowsTwelveAndCountsTheRest) {
  struct Case {
    int files;
    std::size_t lines;
    bool more;
  };
  const Case cases[] = {{15, 12, true}, {12, 12, false}, {0, 0, false}};
  for (const auto& c : cases) {
    fs::remove_all(home.household() / "Box");
    fs::create_directories(home.household() / "Box");
    write_file(home.household() / "Box" / "list.md", "a list");
    for (int i = 0; i < c.files; ++i) write_file(home.household() / "Box" / ("f" + std::to_string(i) + ".xyz"), "x");
    auto prompt = staff::build_staff_prompt(member({"~/Tovrin/Box"}, {}, false), "q", room, today, home.path());
    std::size_t lines = 0;
    for (std::size_t at = prompt.find(": Tovrin cannot read .xyz files\n"); at != std::string::npos;
         at = prompt.find(": Tovrin cannot read .xyz files\n", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.lines) << c.files;
    EXPECT_EQ(prompt.find("- and 3 more\n") != std::string::npos, c.more) << c.files;
    EXPECT_EQ(prompt.find("could not read, so you have not been given them") != std::string::npos, c.files > 0);
  }
}

TEST_F(StaffPrompt, WorkedAnswersFollowThePassages) {
  // A dated file: the dates answer closes the prompt whether the file is a
  // matched passage or one of the other files a browsing member is shown.
  const std::string text = "# Car\n\nCar insurance due 2026-03-20\nMOT due 2026-04-02\n";
  write_file(home.household() / "Car" / "car.md", text);
  auto day = calendar::parse_day(today);
  ASSERT_TRUE(day);
  auto dates = answers::dates_answer({{"car.md", text}}, *day);
  ASSERT_TRUE(dates);
  struct Case {
    std::string question;
    bool browse;
    std::string_view section;
  };
  const Case cases[] = {{"When is the car insurance due?", false, "<file name=\"car.md\">"},
                        {"Anything to plan for?", true, "Other files from the user's folders, newest first."}};
  for (const auto& c : cases) {
    auto prompt = staff::build_staff_prompt(member({"~/Tovrin/Car"}, {}, c.browse), c.question, room, today,
                                            home.path());
    EXPECT_TRUE(prompt.ends_with("\n" + *dates)) << c.question << "\n" << prompt;
    EXPECT_LT(prompt.find(c.section), prompt.size() - dates->size()) << c.question;
  }
  // Without a readable today the dates answer is not worked out.
  auto undated = staff::build_staff_prompt(member({"~/Tovrin/Car"}, {}, false), "When is the car insurance due?",
                                           room, "someday", home.path());
  EXPECT_FALSE(undated.ends_with(*dates));
}

// ------------------------------------------------------------------ the answer task

class StaffAnswerTask : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) old_tz_ = tz;
    ::setenv("TZ", "HST10", 1);
    ::tzset();
    // 2026-03-13 at 04:30 UTC: still the 12th ten hours west of UTC.
    platform::set_clock(&clock_);
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    if (old_tz_)
      ::setenv("TZ", old_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  staff::StaffAnswerInput input(std::string display_name, staff::StaffMember m) {
    staff::StaffAnswerInput in;
    in.question = "What is in the pantry?";
    in.display_name = std::move(display_name);
    in.member = std::move(m);
    in.hooks.emit_step_running = [this](std::string_view key, std::string_view text) {
      steps.emplace_back(std::string(key) + ": " + std::string(text));
    };
    return in;
  }

  TempHome home;
  std::vector<std::string> steps;

 private:
  TestClock clock_{*calendar::parse_day("2026-03-13") * 86'400'000LL + 4 * 3'600'000LL + 1'800'000LL,
                    TestClock::Sleep::none};
  std::optional<std::string> old_tz_;
};

TEST_F(StaffAnswerTask, OneFilesStepWithThePossessive) {
  const std::pair<const char*, const char*> names[] = {
      {"Home Chef", "files: Looking in Home Chef's files"},
      {"Receipts", "files: Looking in Receipts' files"},
      {"RECEIPTS", "files: Looking in RECEIPTS's files"},
  };
  for (const auto& [name, step] : names) {
    steps.clear();
    auto done = staff::staff_answer_task(input(name, member({}, {}, false)));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(steps, std::vector<std::string>{step});
  }
}

TEST_F(StaffAnswerTask, CalendarQuestionShortCutsWithoutAStep) {
  auto in = input("Home Chef", member({"~/Tovrin/Kitchen"}, {}, false));
  in.hooks.calendar_answer = [](std::string_view) {
    return std::optional<staff::CalendarShortcut>(staff::CalendarShortcut{"Nothing on the calendar.", "calendar"});
  };
  auto done = staff::staff_answer_task(std::move(in));
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(std::holds_alternative<staff::CalendarShortcut>(*done));
  EXPECT_EQ(std::get<staff::CalendarShortcut>(*done).text, "Nothing on the calendar.");
  EXPECT_TRUE(steps.empty());
}

TEST_F(StaffAnswerTask, PromptThenHouseThenMemoryThenTheKindsNote) {
  write_file(home.household() / "Kitchen" / "Pantry.md", "- Milk: use by 2026-03-14\n");
  write_file(home.household() / "Kitchen" / "pic.xyz", "x");
  auto chef = member({"~/Tovrin/Kitchen", "/etc"}, {"~/Tovrin/Kitchen/Pantry.md"}, false);
  auto in = input("Home Chef", chef);
  in.room = 1'600;
  in.house_room = 2'000;
  std::size_t asked_room = 0;
  std::string kinds_today;
  in.hooks.house_md_prompt = [&](std::size_t r) {
    asked_room = r;
    return std::optional<std::string>("HOUSE PART");
  };
  int memory_asked = 0;
  in.hooks.memory_prompt = [&](std::string_view) {
    ++memory_asked;
    return std::optional<std::string>("MEMORY\n- one\n\n- two\n");
  };
  in.hooks.classify_question = [&](std::string_view, std::string_view day) {
    kinds_today = day;
    return staff::QuestionKinds{std::nullopt, "KINDS NOTE"};
  };
  auto done = staff::staff_answer_task(in);
  ASSERT_TRUE(done) << done.error();
  const auto& material = std::get<staff::PromptMaterial>(*done);
  // Today comes from the clock in the local time zone.
  std::string base = staff::build_staff_prompt(chef, in.question, 1'600, "2026-03-12", home.path());
  EXPECT_EQ(material.prompt, base + "\n\nHOUSE PART\n\nMEMORY\n- one\n\n- two\n\n\nKINDS NOTE");
  EXPECT_EQ(kinds_today, "2026-03-12");
  EXPECT_EQ(asked_room, 2'000u);
  EXPECT_EQ(material.memory_lines, 3u);
  EXPECT_EQ(memory_asked, 1);  // the memory part is read once, for the prompt and its count
  ASSERT_EQ(material.unreadable.size(), 1u);
  EXPECT_EQ(material.unreadable[0].path.filename(), "pic.xyz");
  EXPECT_EQ(material.question_kinds.note, "KINDS NOTE");

  // Without a HOUSE.md part the memory part follows the prompt directly.
  in.hooks.house_md_prompt = nullptr;
  in.hooks.classify_question = nullptr;
  done = staff::staff_answer_task(in);
  ASSERT_TRUE(done);
  EXPECT_EQ(std::get<staff::PromptMaterial>(*done).prompt, base + "\n\nMEMORY\n- one\n\n- two\n");
}

TEST_F(StaffAnswerTask, OneWalkGivesTheUnreadListAndThePassages) {
  write_file(home.household() / "Kitchen" / "Pantry.md", "- Milk: use by 2026-03-14\n");
  write_file(home.household() / "Kitchen" / "Old" / "pic.xyz", "x");
  const auto before = retrieval::walk_figures();
  auto done = staff::staff_answer_task(input("Home Chef", member({"~/Tovrin/Kitchen"}, {}, false)));
  ASSERT_TRUE(done) << done.error();
  const auto after = retrieval::walk_figures();
  // The Kitchen folder and the one inside it, each looked at once.
  EXPECT_EQ(after.listed + after.kept - before.listed - before.kept, 2u);
  const auto& material = std::get<staff::PromptMaterial>(*done);
  ASSERT_EQ(material.unreadable.size(), 1u);
  EXPECT_EQ(material.unreadable[0].path.filename(), "pic.xyz");
  EXPECT_NE(material.prompt.find("pic.xyz"), std::string::npos);
  EXPECT_NE(material.prompt.find("Milk"), std::string::npos);
}

TEST_F(StaffAnswerTask, CutFilesAreTheLongAlwaysReadFiles) {
  auto folder = home.household() / "Notes";
  write_file(folder / "exact.md", std::string(5'999, 'a') + "é");
  write_file(folder / "long.md", std::string(6'001, 'b'));
  write_file(folder / "tiny.md", std::string(31, 'c'));
  auto m = member({"~/Tovrin/Notes"},
                  {"~/Tovrin/Notes/exact.md", "~/Tovrin/Notes/missing.md", "~/Tovrin/Notes/long.md",
                   "~/Tovrin/Notes/tiny.md"},
                  false);
  auto done = staff::staff_answer_task(input("Notes", m));
  ASSERT_TRUE(done);
  EXPECT_EQ(std::get<staff::PromptMaterial>(*done).cut_files, std::vector<std::string>{"long.md"});
  const auto& prompt = std::get<staff::PromptMaterial>(*done).prompt;
  EXPECT_NE(prompt.find("<file name=\"exact.md\" whole=\"true\">"), std::string::npos);
  EXPECT_NE(prompt.find("<file name=\"long.md\" whole=\"false\">"), std::string::npos);
  EXPECT_NE(prompt.find("missing.md is not in the folder yet"), std::string::npos);
}

TEST_F(StaffAnswerTask, HomeNotSetFails) {
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  ::unsetenv("HOME");
  auto done = staff::staff_answer_task(input("Home Chef", member({}, {}, false)));
  ::setenv("HOME", keep.c_str(), 1);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "HOME not set");
}

// ------------------------------------------------------------------ worked answers in the prompt

// The fixture folders of the bank, receipts, checks, cellar and garden
// answers in a member's folders; the prompt built by the answer task, which
// takes today from the clock in the local time zone.
class WorkedAnswerPrompts : public StaffAnswerTask {
 protected:
  void SetUp() override {
    StaffAnswerTask::SetUp();
    // 2025-03-07 at 04:30 UTC: the 6th in HST10, the garden fixture's day.
    platform::set_clock(&clock_);
  }
  // Copies fixtures/FOLDER/NAME into ~/Tovrin/INTO with a fixed time, so the
  // newest-first order of the other files never depends on the copy.
  void place(const std::string& folder, const std::string& name, const std::string& into, long mtime) {
    fs::path to = home.household() / into / name;
    write_file(to, read_file(fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures" / folder / name));
    set_mtime(to, mtime);
  }
  std::string prompt_for(staff::StaffMember m, const std::string& question) {
    auto in = input("Member", std::move(m));
    in.question = question;
    auto done = staff::staff_answer_task(std::move(in));
    EXPECT_TRUE(done) << (done ? "" : done.error());
    if (!done) return {};
    return std::get<staff::PromptMaterial>(*done).prompt;
  }

 private:
  TestClock clock_{*calendar::parse_day("2025-03-07") * 86'400'000LL + 4 * 3'600'000LL + 1'800'000LL,
                    TestClock::Sleep::none};
};

TEST_F(WorkedAnswerPrompts, EndingAPutsEachAnswerOnTheNextLineAfterTheOtherFiles) {
  place("bank", "chequing.csv", "Money", 1'000'000);
  place("bank", "card.csv", "Money", 1'100'000);
  place("receipts", "statement.csv", "Money", 1'200'000);
  place("receipts", "cafe.txt", "Money", 1'300'000);
  place("receipts", "whole-foods.txt", "Money", 1'400'000);
  place("policy", "Policy.md", "Money", 1'500'000);
  place("checks", "Safety.md", "Money", 1'600'000);
  auto accountant = member({"~/Tovrin/Money"}, {"~/Tovrin/Money/Safety.md"}, true);
  accountant.id = "home-accountant";
  const std::string question =
      "What did we spend in February 2026, which subscriptions renew monthly, what is the balance, and which checks "
      "are overdue for doing in the next 30 days?";
  const std::string prompt = prompt_for(accountant, question);
  expect_golden("worked-answers-ending-a", prompt);

  // The stale checks between the dates and the receipts, as the selection
  // orders them.
  auto day = calendar::parse_day("2025-03-06");
  ASSERT_TRUE(day);
  auto stale = answers::stale_checks_answer({{"Safety.md", read_file(home.household() / "Money" / "Safety.md")}}, *day);
  ASSERT_TRUE(stale);
  // Each text ends its last line; one more line break comes before the next.
  auto at = prompt.find("\n" + *stale + "\nYour receipts and your statement");
  EXPECT_NE(at, std::string::npos) << prompt;
  EXPECT_LT(prompt.find("Other files from the user's folders, newest first."), at);
  EXPECT_EQ(prompt.find(*stale + "\n\n"), std::string::npos);
}

TEST_F(WorkedAnswerPrompts, EndingBPutsABlankLineBeforeEachAnswer) {
  place("garden", "plan.md", "Garden", 1'000'000);
  place("cellar", "Cellar.md", "Garden", 1'100'000);
  place("checks", "Safety.md", "Garden", 1'200'000);
  auto garden = member({"~/Tovrin/Garden"},
                       {"~/Tovrin/Garden/plan.md", "~/Tovrin/Garden/Cellar.md", "~/Tovrin/Garden/Safety.md"}, false);
  garden.id = "garden-lawn";
  const std::string prompt =
      prompt_for(garden, "What needs doing this week and in the next 30 days, what is the cellar worth, and which checks "
                                 "are overdue for doing?");
  expect_golden("worked-answers-ending-b", prompt);

  const std::string only_whole =
      "No other passages from the user's files matched this question; the whole files above are what you have.";
  auto day = calendar::parse_day("2025-03-06");
  ASSERT_TRUE(day);
  std::vector<answers::FileText> files;
  for (const char* name : {"plan.md", "Cellar.md", "Safety.md"})
    files.push_back({name, read_file(home.household() / "Garden" / name)});
  auto stale = answers::stale_checks_answer(files, *day);
  auto cellar = answers::cellar_answer(files);
  auto week = answers::garden_week_answer(files, *day);
  ASSERT_TRUE(stale && cellar && week);
  // After the fixed line, each answer in the selection's order, each after a
  // blank line; the days of "this week" come between, fitted into the room.
  auto at = prompt.find(only_whole + "\n\n" + *stale + "\n\n");
  ASSERT_NE(at, std::string::npos) << prompt;
  EXPECT_TRUE(prompt.ends_with("\n\n" + *cellar + "\n\n" + *week)) << prompt;
}

TEST(ReadingProgressText, NamesWholeFilesAndStarts) {
  using Items = std::vector<staff::ProgressItem>;
  const std::pair<Items, const char*> cases[] = {
      {{}, "Read "},
      {{{"Notes.md", false}}, "Read the start of Notes.md"},
      {{{"Budget.md", true}, {"Plan.txt", true}}, "Read Budget.md and Plan.txt"},
      {{{"Budget.md", true}, {"Notes.md", false}, {"Plan.txt", true}}, "Read Budget.md, the start of Notes.md and Plan.txt"},
  };
  for (const auto& [items, text] : cases) EXPECT_EQ(staff::reading_progress_text(items), text);
}

}  // namespace
