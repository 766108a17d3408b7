// The beta's stores: the household's answer, the day activity record and the
// delivery record, read strictly and written whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "beta/beta.h"
#include "platform/clock.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::TestClock;
using testing::write_file;

// 2026-12-16 12:00:00 UTC.
constexpr std::int64_t store_noon_s = 1'797'422'400;
constexpr std::int64_t store_day_s = 86'400;

// The choice is pasted in as raw JSON, so a word must bring its own quotes and null goes in
// without them. Terms 4 counts as current in these tests, and 3 as older.
std::string answer_file(const std::string& choice, int terms = 4) {
  return "{\n  \"accepted\": \"2026-12-01\",\n  \"app_version\": \"0.1.8\",\n  \"delivery\": \"manual\",\n"
         "  \"terms\": " + std::to_string(terms) + ",\n  \"choice\": " + choice + ",\n  \"send_since\": null\n}\n";
}

// The suffix after ".corrupt-" is not checked, so callers count the names or read the file back.
// With the error_code form a missing folder gives an empty list instead of an exception, which the
// case without any answer file needs.
std::vector<std::string> moved_aside(const fs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(e.path().filename());
  return out;
}

// No answer is written here, so a test that records through the consent check must call answer()
// first. The clock has to be taken away in TearDown because it is destroyed with the fixture.
class BetaStore : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock); }
  void TearDown() override { platform::set_clock(nullptr); }
  void answer(const std::string& choice) { write_file(home.app_data() / "beta-first-run.json", answer_file(choice)); }
  fs::path activity() const { return home.app_data() / "beta-activity.json"; }
  // Each call reads the file again, so a test sees what is really on disk. Loading can also change
  // the disk: an invalid file is moved aside by this very call.
  beta::ActivityMap map() const { return beta::load_day_activity(activity()); }
  TempHome home;
  TestClock clock{store_noon_s * 1000};
};

TEST_F(BetaStore, ConsentFromTheStoredAnswer) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no file
    // An empty reason means leave is given; otherwise it holds the text explaining why not.
    std::optional<std::string_view> reason;
    // Tells an answer that is valid but does not give leave, which stays where it is, from a file
    // that breaks the format, which is renamed.
    bool moved;
  } cases[] = {
      {"no file", std::nullopt, beta::not_answered_text, false},
      {"send", answer_file("\"send\""), std::nullopt, false},
      {"keep", answer_file("\"keep\""), std::nullopt, false},
      {"off", answer_file("\"off\""), beta::no_thanks_text, false},
      {"older terms, null choice", answer_file("null", 3), beta::not_answered_text, false},
      {"current terms, no choice", answer_file("null"), beta::not_answered_text, false},
      {"no terms reads as 1",
       R"({"accepted": "2026-12-01", "app_version": "0.1.8", "delivery": "manual", "choice": "keep"})",
       beta::not_answered_text, false},
      {"no delivery", R"({"accepted": "2026-12-01", "app_version": "0.1.8", "terms": 4, "choice": "keep"})",
       beta::not_answered_text, true},
      {"an extra member",
       R"({"accepted": "2026-12-01", "app_version": "0.1.8", "delivery": "manual", "terms": 4, "choice": "keep", "x": 1})",
       beta::not_answered_text, true},
      {"a repeated member",
       R"({"accepted": "2026-12-01", "app_version": "0.1.8", "delivery": "manual", "terms": 4, "choice": "keep", "choice": "keep"})",
       beta::not_answered_text, true},
      {"a choice outside its set",
       R"({"accepted": "2026-12-01", "app_version": "0.1.8", "delivery": "manual", "terms": 4, "choice": "maybe"})",
       beta::not_answered_text, true},
  };
  for (const auto& c : cases) {
    // Clearing the folder removes the file the previous case set aside, so the count below is this
    // case's own.
    fs::remove_all(home.app_data());
    if (c.file) write_file(home.app_data() / "beta-first-run.json", *c.file);
    auto reason = beta::beta_consent_state();
    // The table holds string views and the function returns strings, so the expected value is
    // converted before the two optionals are compared.
    EXPECT_EQ(reason, c.reason ? std::optional<std::string>(std::string(*c.reason)) : std::nullopt) << c.what;
    EXPECT_EQ(moved_aside(home.app_data(), "beta-first-run.json").size(), c.moved ? 1u : 0u) << c.what;
  }
}

TEST_F(BetaStore, AnswerFileRoundTrips) {
  // The automatic delivery and the filled send_since cover the forms that answer_file() never
  // writes. The local name hides the fixture's answer() in this test.
  beta::FirstRun answer{"2026-12-01", "0.1.8", beta::Delivery::automatic, 4, beta::BetaChoice::send, "2026-12-02"};
  std::string text = beta::first_run_file_text(answer);
  EXPECT_EQ(text,
            "{\n  \"accepted\": \"2026-12-01\",\n  \"app_version\": \"0.1.8\",\n  \"delivery\": \"automatic\",\n"
            "  \"terms\": 4,\n  \"choice\": \"send\",\n  \"send_since\": \"2026-12-02\"\n}\n");
  EXPECT_EQ(beta::parse_first_run(text), answer);
}

TEST_F(BetaStore, FirstChangeMakesOneEntryWithNullStartAndNoFamily) {
  answer("\"keep\"");
  // The names go in out of order and one goes in twice, yet the file lists each once and sorted.
  // Noting a screen does not mark the day opened, and a missing family is left out of the file
  // while a missing start time is written as null.
  ASSERT_TRUE(beta::beta_note_feature("workshop.tools"));
  ASSERT_TRUE(beta::beta_note_feature("workshop.network"));
  ASSERT_TRUE(beta::beta_note_feature("workshop.network"));
  EXPECT_EQ(read_file(activity()),
            "{\n"
            "  \"2026-12-16\": {\n"
            "    \"opened\": false,\n"
            "    \"tool_calls_approved\": 0,\n"
            "    \"tool_calls_denied\": 0,\n"
            "    \"features_opened\": [\n"
            "      \"workshop.network\",\n"
            "      \"workshop.tools\"\n"
            "    ],\n"
            "    \"error_classes\": [],\n"
            "    \"engine_start_ms\": null\n"
            "  }\n"
            "}\n");
}

TEST_F(BetaStore, NothingRecordedWithoutLeave) {
  for (const char* choice : {"\"off\"", "null"}) {
    answer(choice);
    // Without leave the call still reports success: declining to record is not an error for the
    // screen that asked. What proves the silence is that no activity file exists after all four
    // kinds of record.
    EXPECT_TRUE(beta::beta_note_feature("chat")) << choice;
    beta::note_feature_use("download");
    beta::count_tool_approval(true);
    beta::record_engine_start(store_noon_s, 900, "qwen.gguf");
    EXPECT_FALSE(fs::exists(activity())) << choice;
  }
}

// Leave is given here, so the refusals come from the name alone. A caller must expect an error for
// a name outside the known lists.
TEST_F(BetaStore, UnknownNamesAreRefusedQuotedAndNothingWritten) {
  answer("\"keep\"");
  auto screen = beta::beta_note_feature("settings");
  ASSERT_FALSE(screen);
  EXPECT_EQ(screen.error(), "\"settings\" is not a screen this build knows; not recorded");
  // The name contains a quote, a backslash and a newline. The message escapes all three, so it
  // stays on one line.
  auto odd = beta::beta_note_feature("a\"b\\c\n");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), R"("a\"b\\c\n" is not a screen this build knows; not recorded)");
  auto cls = beta::record_error_class(store_noon_s, "disk.full");
  ASSERT_FALSE(cls);
  EXPECT_EQ(cls.error(), "\"disk.full\" is not an error class this build knows; not recorded");
  EXPECT_FALSE(fs::exists(activity()));
}

TEST_F(BetaStore, MidnightUtcIsTheNewDayWhateverTheLocalZone) {
  answer("\"keep\"");
  const char* old_tz = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. Later the pointer
  // is only tested for null, to tell an unset zone from an empty one.
  std::string saved = old_tz ? old_tz : "";
  // Still the evening of the 16th in New York.
  setenv("TZ", "America/New_York", 1);
  // The C library picks up the changed variable with this call; without it local times could still
  // use the old zone.
  tzset();
  // Noon plus 12 hours is 1'797'465'600 seconds, the first instant of 2026-12-17 in UTC and 19:00
  // on the 16th in New York. A day taken from local time would put both records under the 16th.
  clock.now = (store_noon_s + 12 * 3600) * 1000;
  beta::note_feature_use("download");
  // One millisecond earlier belongs to the 16th. The clock steps back here, and the earlier day
  // still gets its own entry.
  clock.now = (store_noon_s + 12 * 3600) * 1000 - 1;
  beta::note_feature_use("edit.menu");
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // The zone is restored before the first ASSERT, because a failing one leaves the test at once
  // and later tests would inherit New York.
  tzset();
  auto m = map();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m["2026-12-17"].error_classes, std::vector<std::string>{"download"});
  EXPECT_EQ(m["2026-12-16"].error_classes, std::vector<std::string>{"edit.menu"});
}

TEST_F(BetaStore, TrimKeepsTheDayAndTheTwentyNineBefore) {
  beta::ActivityMap old;
  old["2026-11-16"].opened = true;  // 30 days before
  old["2026-11-17"].opened = true;  // 29 days before
  old["2026-12-20"].opened = true;  // ahead of the day: kept
  // Saving writes the map as given, with the old day still in it. The trimming happens in the
  // record call that follows, counted from the time passed to it.
  ASSERT_TRUE(beta::save_day_activity(activity(), old));
  ASSERT_TRUE(beta::record_day_activity(store_noon_s));
  std::vector<std::string> keys;
  for (const auto& [key, day] : map()) keys.push_back(key);
  // The record call adds its own day and marks it opened. The keys come out in date order because
  // a year-month-day string sorts the same way as the date.
  EXPECT_EQ(keys, (std::vector<std::string>{"2026-11-17", "2026-12-16", "2026-12-20"}));
  EXPECT_TRUE(map()["2026-12-16"].opened);
}

TEST_F(BetaStore, StrictlyInvalidActivityIsMovedAsideAndStartsEmpty) {
  // The outer braces are left off so that a case can append one more member to an entry that is
  // otherwise valid.
  const std::string good_entry =
      R"("opened": true, "tool_calls_approved": 1, "tool_calls_denied": 0, "features_opened": [], "error_classes": [])";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"an extra member", "{\"2026-12-15\": {" + good_entry + ", \"note\": 1}}"},
      {"no opened",
       R"({"2026-12-15": {"tool_calls_approved": 1, "tool_calls_denied": 0, "features_opened": [], "error_classes": []}})"},
      {"a repeated member", "{\"2026-12-15\": {" + good_entry + ", \"opened\": false}}"},
      {"trailing text", "{\"2026-12-15\": {" + good_entry + "}} x"},
      {"a counter past 32 bits", R"({"2026-12-15": {"opened": true, "tool_calls_approved": 4294967296, "tool_calls_denied": 0, "features_opened": [], "error_classes": []}})"},
      {"a list of numbers", R"({"2026-12-15": {"opened": true, "tool_calls_approved": 1, "tool_calls_denied": 0, "features_opened": [1], "error_classes": []}})"},
  };
  // One bad entry costs the whole file: the map comes back empty and the original name is free
  // again. The 4294967296 in the table is 2^32, one more than an unsigned 32-bit counter can hold.
  for (const auto& c : cases) {
    fs::remove_all(home.app_data());
    write_file(activity(), c.text);
    // This load does the moving, so it has to run before the two checks on the folder.
    EXPECT_TRUE(map().empty()) << c.what;
    EXPECT_EQ(moved_aside(home.app_data(), "beta-activity.json").size(), 1u) << c.what;
    EXPECT_FALSE(fs::exists(activity())) << c.what;
  }
  // Missing or null optional members are absent.
  write_file(activity(), "{\"2026-12-15\": {" + good_entry + ", \"engine_start_ms\": null, \"model_family\": null}}");
  auto m = map();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(m["2026-12-15"].engine_start_ms);
  EXPECT_FALSE(m["2026-12-15"].model_family);
}

TEST_F(BetaStore, EngineStartFactsAndCountsFirstValueWins) {
  answer("\"send\"");
  beta::record_engine_start(store_noon_s, 1234, "Qwen3-8B-Q4_K_M.gguf");
  // Start time and family are each set once a day. The 99 and gemma from a second start are
  // dropped, and so is the llama given on its own after it.
  beta::record_engine_start(store_noon_s + 60, 99, "gemma-2b.gguf");
  beta::record_model_family(store_noon_s + 120, "llama.gguf");
  beta::count_tool_approval(true);
  beta::count_tool_approval(true);
  beta::count_tool_approval(false);
  auto day = map()["2026-12-16"];
  EXPECT_EQ(day.engine_start_ms, 1234u);
  EXPECT_EQ(day.model_family, "qwen");
  EXPECT_EQ(day.tool_calls_approved, 2u);
  EXPECT_EQ(day.tool_calls_denied, 1u);
  // The running model gives the family of a day that has none.
  beta::record_model_family(store_noon_s + store_day_s, "models/Hermes-3.gguf");
  // A family can be recorded without an engine start, so the new day has hermes but no start time.
  EXPECT_EQ(map()["2026-12-17"].model_family, "hermes");
  EXPECT_FALSE(map()["2026-12-17"].engine_start_ms);
}

// The family is matched at the start of the last path component, ignoring case. So "my-llama.gguf"
// is other, "gemma-2/" still counts as gemma despite the slash, and "gpt-2" is other because only
// gpt-oss is known. A byte that is not valid UTF-8 after the match does no harm.
TEST(BetaModelFamily, OnlyTheStartOfThePlainFileNameCounts) {
  struct Case {
    const char* path;
    const char* family;
  } cases[] = {
      {"Qwen3-8B-Q4_K_M.gguf", "qwen"}, {"my-llama.gguf", "other"},    {"", "other"},
      {"..", "other"},                  {"/", "other"},                {"models/..", "other"},
      {"/m/LLAMA-3.gguf", "llama"},     {"gemma-2/", "gemma"},         {"gpt-oss-20b.gguf", "gpt-oss"},
      {"gpt-2.gguf", "other"},          {"Hermes-3.gguf", "hermes"},   {"qwen\xff.gguf", "qwen"},
  };
  for (const auto& c : cases) EXPECT_EQ(beta::model_family_of(c.path), c.family) << c.path;
}

// ------------------------------------------------------------ deliveries

constexpr const char* record_text =
    R"({"status": "failed", "attempts": 1, "bytes": 10, "error": "no answer"})";

TEST_F(BetaStore, RepeatedDateTheLaterRecordWins) {
  write_file(home.app_data() / "beta-deliveries.json",
             std::string("{\"2026-12-15\": ") + record_text +
                 R"(, "2026-12-15": {"status": "sent", "attempts": 2, "bytes": 20, "http_status": 200}})");
  // A repeated date is accepted here, while a repeated key inside one record makes the file
  // invalid, as the next test shows.
  auto map = beta::load_deliveries();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map["2026-12-15"].status, beta::SendStatus::sent);
  EXPECT_EQ(map["2026-12-15"].attempts, 2u);
  EXPECT_EQ(map["2026-12-15"].http_status, 200);
  // The later record replaces the earlier one whole. A merge would have kept "no answer" from the
  // failed attempt.
  EXPECT_FALSE(map["2026-12-15"].error);
  EXPECT_TRUE(moved_aside(home.app_data(), "beta-deliveries.json").empty());
}

TEST_F(BetaStore, InvalidDeliveryFileIsMovedAsideWhole) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"a key outside the seven", R"({"2026-12-14": {"status": "sent", "attempts": 1, "bytes": 1}, "2026-12-15": {"status": "held", "attempts": 0, "bytes": 0, "retry": 1}})"},
      {"a key twice in a record", R"({"2026-12-15": {"status": "held", "attempts": 0, "attempts": 1, "bytes": 0}})"},
      {"no bytes", R"({"2026-12-15": {"status": "held", "attempts": 0}})"},
      {"an unknown status", R"({"2026-12-15": {"status": "lost", "attempts": 0, "bytes": 0}})"},
      {"http status past 16 bits", R"({"2026-12-15": {"status": "failed", "attempts": 1, "bytes": 0, "http_status": 70000}})"},
      {"trailing text", R"({"2026-12-15": {"status": "held", "attempts": 0, "bytes": 0}}})"},
  };
  // The first case also holds a valid record for 2026-12-14, and it is lost with the bad one: the
  // file is taken whole or not at all. The status 70000 is over 65535, the most 16 bits can hold.
  for (const auto& c : cases) {
    fs::remove_all(home.app_data());
    write_file(home.app_data() / "beta-deliveries.json", c.text);
    EXPECT_TRUE(beta::load_deliveries().empty()) << c.what;
    EXPECT_EQ(moved_aside(home.app_data(), "beta-deliveries.json").size(), 1u) << c.what;
  }
  // Not UTF-8: read as no records, left where it is.
  fs::remove_all(home.app_data());
  write_file(home.app_data() / "beta-deliveries.json", "{\"\xff\": 1}");
  EXPECT_TRUE(beta::load_deliveries().empty());
  EXPECT_TRUE(moved_aside(home.app_data(), "beta-deliveries.json").empty());
  // An attempt then sets it aside before writing its own record.
  ASSERT_TRUE(beta::save_deliveries("2026-12-16", "https://reports.invalid", 1, {true, 200, ""}));
  // The old bytes survive unchanged under the new name, and the fresh file holds just the new
  // attempt.
  auto aside = moved_aside(home.app_data(), "beta-deliveries.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(home.app_data() / aside[0]), "{\"\xff\": 1}");
  EXPECT_EQ(beta::load_deliveries().size(), 1u);
}

TEST_F(BetaStore, AttemptsAreCountedAndWrittenInOrder) {
  // The 123 milliseconds show that the attempt time is stored in full and not rounded to seconds.
  clock.now = 1'797'422'400'123;
  auto first = beta::save_deliveries("2026-12-16", "https://reports.invalid/v1", 321,
                                     beta::PostResult{false, std::nullopt, "could not connect"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->attempts, 1u);
  clock.now += 1000;
  // The second attempt is for an earlier day, so the expected text shows the records sorted by
  // date, not by time of attempt. Its empty error string is written as null, and the attempt that
  // got no answer has a null http_status.
  auto second = beta::save_deliveries("2026-12-15", "https://reports.invalid/v1", 7, beta::PostResult{true, 202, ""});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_file(home.app_data() / "beta-deliveries.json"),
            "{\n"
            "  \"2026-12-15\": {\n"
            "    \"status\": \"sent\",\n"
            "    \"attempts\": 1,\n"
            "    \"last_attempt_ms\": 1797422401123,\n"
            "    \"http_status\": 202,\n"
            "    \"endpoint\": \"https://reports.invalid/v1\",\n"
            "    \"error\": null,\n"
            "    \"bytes\": 7\n"
            "  },\n"
            "  \"2026-12-16\": {\n"
            "    \"status\": \"failed\",\n"
            "    \"attempts\": 1,\n"
            "    \"last_attempt_ms\": 1797422400123,\n"
            "    \"http_status\": null,\n"
            "    \"endpoint\": \"https://reports.invalid/v1\",\n"
            "    \"error\": \"could not connect\",\n"
            "    \"bytes\": 321\n"
            "  }\n"
            "}\n");
  // A new attempt for the same day adds one to the stored count and takes the latest result, so
  // the earlier "could not connect" is gone.
  auto again = beta::save_deliveries("2026-12-16", "https://reports.invalid/v1", 321, beta::PostResult{true, 200, ""});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempts, 2u);
  EXPECT_FALSE(again->error);
  // The returned record must equal the one on disk, so a caller can use it without loading the
  // file again.
  EXPECT_EQ(beta::load_deliveries()["2026-12-16"], *again);
}

}  // namespace
}  // namespace tovrin
