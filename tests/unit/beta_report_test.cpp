// The daily report: its fourteen facts, when it is refused, the install
// identifier, the start-up step, and many writers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "beta/beta.h"
#include "conversations/conversations.h"
#include "core/json_read.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::TestClock;
using testing::write_file;

// 2026-12-16 12:00:00 UTC; the day starts 12 hours earlier.
constexpr std::int64_t noon_s = 1'797'422'400;
// This comes to 1'797'379'200'000, midnight UTC of 2026-12-16 in milliseconds. Chat times are in
// milliseconds while report times are in seconds, so the factor of 1000 comes last.
constexpr std::int64_t day_start_ms = (noon_s - 12 * 3600) * 1000;
constexpr const char* fixed_id = "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

// gtest builds a new fixture object for each test, so a test starts with its own home folder, a
// clock standing at noon and an answer that lets reports be written. The clock pointer and the
// memory override outlive that object, so TearDown puts both back before the members are
// destroyed.
class BetaReport : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock);
    // Tests overwrite this variable, so its value is copied now; the pointer from getenv may not
    // survive a later setenv. When the variable is unset, old_memory stays empty and TearDown
    // removes the variable instead of setting it to an empty string.
    const char* memory = std::getenv(platform::memory_override_env);
    if (memory) old_memory = memory;
    answer("keep");
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    if (old_memory)
      setenv(platform::memory_override_env, old_memory->c_str(), 1);
    else
      unsetenv(platform::memory_override_env);
  }
  // The quotes are added here, so pass the bare word, such as keep or off. Calling it again
  // replaces the answer that SetUp wrote.
  void answer(const std::string& choice) {
    write_file(home.app_data() / "beta-first-run.json",
               "{\"accepted\": \"2026-12-01\", \"app_version\": \"0.1.8\", \"delivery\": \"manual\", \"terms\": 4, "
               "\"choice\": \"" + choice + "\", \"send_since\": null}");
  }
  // The time in updated_ms decides which day the chat falls on. The file is named after the id, so
  // two chats in one test need different ids. The message list is empty, and a report still counts
  // such a chat.
  void chat_at(const std::string& id, std::uint64_t updated_ms, std::optional<std::string> agent = std::nullopt) {
    chat::Conversation c{{id, "A chat", std::move(agent), updated_ms}, Json::array()};
    write_file(home.app_data() / "chats" / (id + ".json"), chat::write_conversation_file(c));
  }
  Json report(std::int64_t seconds = noon_s, std::optional<std::string> model = std::nullopt) {
    auto path = beta::write_daily_report(seconds, model);
    // An ASSERT macro returns without a value, so it cannot be used in a function that returns
    // Json. The streamed error is evaluated only when the check fails, so error() is not called on
    // a success; the caller of a failed write gets a JSON null.
    EXPECT_TRUE(path) << path.error();
    if (!path) return nullptr;
    return Json::parse(read_file(*path));
  }
  fs::path report_path(const std::string& day) const { return home.household() / "Beta" / "reports" / (day + ".json"); }
  TempHome home;
  TestClock clock{noon_s * 1000};
  std::optional<std::string> old_memory;
};

TEST_F(BetaReport, FourteenFactsInOrderFromTheDayAndTheMachine) {
  write_file(home.app_data() / "beta-install-id", std::string(fixed_id) + "\n");
  beta::ActivityMap map;
  map["2026-11-17"].opened = true;  // 29 days before: counted
  map["2026-11-16"].opened = true;  // 30 days before: not
  map["2026-12-10"].opened = false;
  auto& today = map["2026-12-16"];
  // The values go in by position: opened, approved, denied, features, error classes, engine start,
  // model family. That is not the order of the report, where the family comes before the error
  // classes.
  today = {true, 3, 1, {"chat", "workshop.tools"}, {"download"}, 4200, "qwen"};
  ASSERT_TRUE(beta::save_day_activity(home.app_data() / "beta-activity.json", map));
  // Together the four chats fix the day as a half-open range: the first millisecond and the last
  // one are inside, while the one before and the one after are outside.
  chat_at("a", day_start_ms + 86'399'999, "librarian");
  chat_at("b", day_start_ms, "");
  chat_at("c", day_start_ms + 86'400'000);  // the next day
  chat_at("d", day_start_ms - 1);           // the day before
  // This is 16 times 2^30 bytes, exactly 16 GiB, so the tier below does not depend on the memory
  // of the machine running the test.
  setenv(platform::memory_override_env, "17179869184", 1);

  Json r = report(noon_s, "llama.gguf");
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  // The order is not alphabetical, so this check relies on Json keeping the members in the order
  // they have in the file.
  EXPECT_EQ(keys, (std::vector<std::string>{"install_id", "app_version", "macos_version", "chip_family", "ram_tier_gb",
                                            "days_active", "chats", "agent_chats", "tool_calls_approved",
                                            "tool_calls_denied", "features_opened", "model_family", "error_classes",
                                            "engine_start_ms"}));
  EXPECT_EQ(r["install_id"], fixed_id);
  EXPECT_EQ(r["app_version"], "0.1.8");
  // The version and the chip are compared with what the same functions say about this machine, so
  // the test can run on any. The check after this one rules out two empty strings that happen to
  // agree.
  EXPECT_EQ(r["macos_version"], beta::system_version());
  EXPECT_NE(r["macos_version"], "");
  EXPECT_EQ(r["chip_family"], beta::chip_family(platform::machine_facts().chip));
  EXPECT_EQ(r["ram_tier_gb"], 16);
  // The two days are 2026-11-17 and 2026-12-16. 2026-12-10 has an entry inside the window, but its
  // opened is false, so an entry alone does not make a day active.
  EXPECT_EQ(r["days_active"], 2);
  EXPECT_EQ(r["chats"], 2);
  // Only chat "a" counts. Chat "b" is on the day too, but an empty agent name is treated as no
  // agent.
  EXPECT_EQ(r["agent_chats"], 1);
  EXPECT_EQ(r["tool_calls_approved"], 3);
  EXPECT_EQ(r["tool_calls_denied"], 1);
  EXPECT_EQ(r["features_opened"], Json::array({"chat", "workshop.tools"}));
  EXPECT_EQ(r["model_family"], "qwen");  // the day's own wins over the caller's
  EXPECT_EQ(r["error_classes"], Json::array({"download"}));
  EXPECT_EQ(r["engine_start_ms"], 4200);
  // Read only: the activity file is as it was.
  EXPECT_EQ(beta::load_day_activity(home.app_data() / "beta-activity.json"), map);
}

TEST_F(BetaReport, ReportBytes) {
  // The text is built straight from a struct, with no store or clock involved. It pins the layout:
  // two-space indents, null for an absent family or start time, an empty list kept on one line,
  // and a closing newline.
  beta::Report r{fixed_id, "0.1.8", "12", "Apple M2", 16, 3, 2, 1, 4, 0, {"chat"}, std::nullopt, {}, std::nullopt};
  EXPECT_EQ(beta::report_file_text(r),
            "{\n"
            "  \"install_id\": \"0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b\",\n"
            "  \"app_version\": \"0.1.8\",\n"
            "  \"macos_version\": \"12\",\n"
            "  \"chip_family\": \"Apple M2\",\n"
            "  \"ram_tier_gb\": 16,\n"
            "  \"days_active\": 3,\n"
            "  \"chats\": 2,\n"
            "  \"agent_chats\": 1,\n"
            "  \"tool_calls_approved\": 4,\n"
            "  \"tool_calls_denied\": 0,\n"
            "  \"features_opened\": [\n"
            "    \"chat\"\n"
            "  ],\n"
            "  \"model_family\": null,\n"
            "  \"error_classes\": [],\n"
            "  \"engine_start_ms\": null\n"
            "}\n");
}

TEST_F(BetaReport, DayWithoutAnEntryIsCompleteWithZeros) {
  // With no family recorded for the day, the caller's model supplies it: the folder is dropped and
  // case is ignored, so Gemma-2.gguf gives gemma.
  Json r = report(noon_s, "/models/Gemma-2.gguf");
  EXPECT_EQ(r["days_active"], 0);
  EXPECT_EQ(r["chats"], 0);
  EXPECT_EQ(r["tool_calls_approved"], 0);
  EXPECT_EQ(r["features_opened"], Json::array());
  EXPECT_EQ(r["error_classes"], Json::array());
  EXPECT_EQ(r["model_family"], "gemma");
  EXPECT_TRUE(r["engine_start_ms"].is_null());
  // A second report without a model shows that the first one did not store its gemma in the day's
  // record; otherwise it would come back here.
  EXPECT_TRUE(report()["model_family"].is_null());
  // The identifier was made, of the random shape.
  std::string id = r["install_id"];
  EXPECT_TRUE(beta::is_install_id_shape(id)) << id;
  EXPECT_EQ(read_file(home.app_data() / "beta-install-id"), id + "\n");
}

// The tier is the largest of 8, 16 and 32 that the memory reaches, with 8 as the floor and 32 as
// the ceiling. One byte under 16 GiB is still 8, 24 GiB gives 16, 64 GiB gives 32, and a reading
// of 0 gives 8.
TEST_F(BetaReport, MemoryTiers) {
  constexpr std::uint64_t gib = 1ull << 30;
  struct Case {
    std::uint64_t bytes;
    int tier;
  } cases[] = {{0, 8}, {8 * gib, 8}, {16 * gib - 1, 8}, {16 * gib, 16}, {24 * gib, 16}, {32 * gib, 32}, {64 * gib, 32}};
  for (const auto& c : cases) {
    setenv(platform::memory_override_env, std::to_string(c.bytes).c_str(), 1);
    EXPECT_EQ(report()["ram_tier_gb"], c.tier) << c.bytes;
  }
}

// An Apple name keeps its generation and loses the variant, so "Apple M2 Pro" becomes "Apple M2".
// Outer spaces are ignored, an Intel name shrinks to the maker, and other names give "Unknown".
TEST(BetaChip, FamilyFromTheProcessorName) {
  struct Case {
    const char* chip;
    const char* family;
  } cases[] = {
      {"Apple M2 Pro", "Apple M2"},
      {"Apple M3 Max", "Apple M3"},
      {"  Apple M1  ", "Apple M1"},
      {"Apple -", "Apple"},
      {"Apple", "Unknown"},
      {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "Intel"},
      {"AMD Ryzen 7 5800X", "Unknown"},
      {"", "Unknown"},
      {"Unknown", "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(beta::chip_family(c.chip), c.family) << c.chip;
}

// The value may be quoted or bare. A missing VERSION_ID and an empty one both give "unknown", so
// the result is not an empty string.
TEST(BetaSystemVersion, VersionIdAlone) {
  EXPECT_EQ(beta::system_version_from_release("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"), "12");
  EXPECT_EQ(beta::system_version_from_release("VERSION_ID=24.04"), "24.04");
  EXPECT_EQ(beta::system_version_from_release("NAME=Arch\n"), "unknown");
  EXPECT_EQ(beta::system_version_from_release("VERSION_ID=\"\"\n"), "unknown");
}

TEST_F(BetaReport, SecondWriteOfTheDayHasTheLaterFigures) {
  report();
  // This call takes no time; it files the count under the day of the fixture's clock, the same day
  // as noon_s.
  beta::count_tool_approval(true);
  ASSERT_TRUE(beta::beta_note_feature("chat"));
  Json r = report();
  EXPECT_EQ(r["tool_calls_approved"], 1);
  EXPECT_EQ(r["features_opened"], Json::array({"chat"}));
  std::vector<std::string> names;
  // Listing the whole folder shows that the second write replaced the first file and left no other
  // file beside it.
  for (const auto& e : fs::directory_iterator(home.household() / "Beta" / "reports")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"2026-12-16.json"});
}

TEST_F(BetaReport, SentDayIsRefusedAndItsFileStays) {
  report();
  std::string sent = read_file(report_path("2026-12-16"));
  ASSERT_TRUE(beta::save_deliveries("2026-12-16", "https://reports.invalid", sent.size(), {true, 200, ""}));
  // This changes the figures after sending. A rewrite would now show one approval instead of none,
  // so the byte comparison below would notice it.
  beta::count_tool_approval(true);
  auto again = beta::write_daily_report(noon_s, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "the report for 2026-12-16 was already sent, so its file stays as it was sent; the next report is tomorrow's");
  EXPECT_EQ(read_file(report_path("2026-12-16")), sent);
  // A failed attempt does not hold the next day back.
  ASSERT_TRUE(beta::save_deliveries("2026-12-17", "https://reports.invalid", 1, {false, 500, "server error"}));
  EXPECT_TRUE(beta::write_daily_report(noon_s + 86'400, std::nullopt));
}

TEST_F(BetaReport, RefusedWithoutLeaveAndNothingWritten) {
  answer("off");
  auto r = beta::write_daily_report(noon_s, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "You chose No Thanks, so Tovrin writes no report.");
  // The refusal has to come before the identifier is made, or a household that said no would still
  // end up with one on disk.
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-install-id"));
  EXPECT_FALSE(fs::exists(home.household() / "Beta"));
}

TEST_F(BetaReport, WrongShapedIdentifierIsMovedAsideAndReplaced) {
  write_file(home.app_data() / "beta-install-id", "0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B\n");
  std::string id = report()["install_id"];
  EXPECT_TRUE(beta::is_install_id_shape(id)) << id;
  // The stored text is the fixed identifier in capitals. This check shows it was replaced by a new
  // one, not just turned into lower case.
  EXPECT_NE(id, "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b");
  bool moved = false;
  for (const auto& e : fs::directory_iterator(home.app_data()))
    moved = moved || (e.path().filename().string().starts_with("beta-install-id.corrupt-") &&
                      read_file(e.path()) == "0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B\n");
  EXPECT_TRUE(moved);
  // Kept from then on.
  EXPECT_EQ(beta::install_id(), id);
}

TEST(BetaIdentifierShape, OnlyTheLowerCaseRandomShape) {
  EXPECT_TRUE(beta::is_install_id_shape(fixed_id));
  // In order: a wrong version digit (3, not 4), a variant digit outside 8 to b, one character
  // short, a missing hyphen with an x added to keep 36 characters, a letter that is not
  // hexadecimal, and capitals.
  for (const char* bad : {"0f1e2d3c-4b5a-3978-8a6b-5c4d3e2f1a0b", "0f1e2d3c-4b5a-4978-ca6b-5c4d3e2f1a0b",
                          "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0", "0f1e2d3c4b5a-4978-8a6b-5c4d3e2f1a0bx",
                          "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0g", "0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B"})
    EXPECT_FALSE(beta::is_install_id_shape(bad)) << bad;
}

TEST_F(BetaReport, AfterTheSunsetEveryWriteIsRefusedAndTheStartStepSaysSo) {
  constexpr std::int64_t april_first = 1'806'537'600;  // 2027-04-01 00:00:00 UTC
  ASSERT_EQ(beta::day_key(april_first), "2027-04-01");
  ASSERT_EQ(beta::day_key(april_first - 1), "2027-03-31");
  EXPECT_TRUE(beta::write_daily_report(april_first - 1, std::nullopt));
  auto r = beta::write_daily_report(april_first, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This beta build stopped reporting on 2027-03-31. Nothing is sent.");
  ::testing::internal::CaptureStderr();
  // The step takes its time as an argument; the fixture's clock still stands in December 2026.
  beta::start_step(april_first);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "beta report: This beta build stopped reporting on 2027-03-31. Nothing is sent.\n");
  EXPECT_FALSE(fs::exists(report_path("2027-04-01")));
  // The day is still marked opened, and no error class is recorded for it.
  auto day = beta::load_day_activity(home.app_data() / "beta-activity.json")["2027-04-01"];
  EXPECT_TRUE(day.opened);
  EXPECT_TRUE(day.error_classes.empty());
}

TEST_F(BetaReport, StartStepMarksTheDayAndWritesItsReport) {
  ::testing::internal::CaptureStderr();
  beta::start_step(noon_s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A count of 1 shows the order inside the step: the day is marked opened before the report is
  // written, or the report would say 0.
  EXPECT_EQ(Json::parse(read_file(report_path("2026-12-16")))["days_active"], 1);
  // Without an answer it does nothing at all.
  fs::remove_all(home.app_data());
  fs::remove_all(home.household());
  beta::start_step(noon_s);
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-activity.json"));
  EXPECT_FALSE(fs::exists(home.household() / "Beta"));
}

TEST_F(BetaReport, UnwritableReportRecordsReportWrite) {
  // A file where the reports folder should be.
  write_file(home.household() / "Beta", "not a folder");
  auto r = beta::write_daily_report(noon_s, std::nullopt);
  ASSERT_FALSE(r);
  auto day = beta::load_day_activity(home.app_data() / "beta-activity.json")["2026-12-16"];
  // The failure is kept in the activity record, which lives in another folder and can still be
  // written. A refusal after the sunset, by contrast, records no error class.
  EXPECT_EQ(day.error_classes, std::vector<std::string>{"report.write"});
}

TEST_F(BetaReport, ManyThreadsLoseNoChangeAndNeverDeadlockWithTheEngineLock) {
  // Stands for the engine handle's lock: an engine start records its facts
  // while holding it; the report command reads the model under it, then
  // lets go before it writes.
  std::mutex engine_lock;
  constexpr int rounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        switch (t % 4) {
          case 0:
            // Threads 0 and 4 run this case, starting at indexes 0 and 100, so they ask for
            // overlapping names at the same time. An ASSERT that fails here ends only its own
            // thread's work.
            ASSERT_TRUE(beta::beta_note_feature(beta::screen_names[(t * rounds + i) % beta::screen_names.size()]));
            break;
          case 1:
            beta::count_tool_approval(i % 2 == 0);
            break;
          case 2: {
            std::lock_guard lock(engine_lock);
            // The record is made with the engine lock held, so the order is engine lock first,
            // store second. The report branch must not wait for the engine lock while it is inside
            // the store, or the two could block each other.
            beta::record_engine_start(noon_s, 100 + i, "qwen.gguf");
            break;
          }
          case 3: {
            std::optional<std::string> model;
            {
              std::lock_guard lock(engine_lock);
              model = "llama.gguf";
            }
            ASSERT_TRUE(beta::write_daily_report(noon_s, model));
            break;
          }
        }
      }
    });
  }
  // The results may be read only after all threads have finished. A deadlock would show up as a
  // hang here, not as a failed check.
  for (auto& th : threads) th.join();
  auto day = beta::load_day_activity(home.app_data() / "beta-activity.json")["2026-12-16"];
  EXPECT_EQ(day.tool_calls_approved + day.tool_calls_denied, 2u * rounds);
  // In 25 rounds i is even 13 times, and two threads run this case, so 26 approvals and 24 denials
  // make the 50 checked above.
  EXPECT_EQ(day.tool_calls_approved, 2u * 13);
  EXPECT_EQ(day.features_opened.size(), beta::screen_names.size());
  EXPECT_TRUE(day.engine_start_ms.has_value());
  // The reports were given llama.gguf throughout, so qwen here shows that writing a report does
  // not put its model into the day's record.
  EXPECT_EQ(day.model_family, "qwen");
  // Every report carried the one identifier.
  Json last = report();
  EXPECT_EQ(last["install_id"], beta::install_id().value());
  EXPECT_EQ(last["tool_calls_approved"], 26);
}

}  // namespace
}  // namespace tovrin
