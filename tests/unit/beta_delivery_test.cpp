// Sending the daily reports to a recorder on loopback: the day cycle on the
// test clock, the server's answers, the retry rule, the sunset, stored files
// that are not reports, the page's retry, and the answer and state commands.
#include <gtest/gtest.h>

#include <cstdlib>

#include "beta/beta.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "report_recorder.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ReportRecorder;
using testing::TempHome;
using testing::TestClock;
using testing::write_file;

// 2026-12-16 10:00:00 UTC.
constexpr std::int64_t ten_s = 1'797'415'200;
// UTC days have a fixed length here, so adding day_s keeps the time of day at 10:00 and moves the
// date by one.
constexpr std::int64_t day_s = 86'400;
// Written in lower case on purpose: the same identifier with capitals is refused further down.
constexpr const char* sample_id = "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

std::string report_text(const std::string& id = sample_id, const std::string& features = "\"chat\"",
                        const std::string& extra = "") {
  return "{\n  \"install_id\": \"" + id +
         "\",\n  \"app_version\": \"0.1.0\",\n  \"macos_version\": \"12\",\n  \"chip_family\": \"Intel\",\n"
         "  \"ram_tier_gb\": 16,\n  \"days_active\": 1,\n  \"chats\": 2,\n  \"agent_chats\": 0,\n"
         "  \"tool_calls_approved\": 0,\n  \"tool_calls_denied\": 0,\n  \"features_opened\": [" +
         features + "],\n  \"model_family\": null,\n  \"error_classes\": [],\n  \"engine_start_ms\": null" + extra +
         "\n}\n";
}

// Ties the sending code to a manual clock, a recorder on loopback and a temporary home. The first
// two are set for the whole process, through a global clock and an environment variable, so both
// must be undone after each test.
class BetaDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock);
    setenv(std::string(beta::test_report_endpoint_env).c_str(), recorder.endpoint().c_str(), 1);
  }
  void TearDown() override {
    // The global clock points at a member of this fixture and must be reset before that member is
    // destroyed.
    platform::set_clock(nullptr);
    unsetenv(std::string(beta::test_report_endpoint_env).c_str());
  }
  // Tests count in seconds, the clock in milliseconds.
  void at(std::int64_t seconds) { clock.now = seconds * 1000; }
  // Writes the answer directly, because beta_answer works out send_since itself and these tests
  // need an earlier one.
  void answer_send(const std::string& since) {
    write_file(home.app_data() / "beta-first-run.json",
               "{\"accepted\": \"2026-12-01\", \"app_version\": \"0.1.0\", \"delivery\": \"automatic\", \"terms\": 4, "
               "\"choice\": \"send\", \"send_since\": \"" + since + "\"}");
  }
  fs::path report_path(const std::string& day) const { return home.household() / "Beta" / "reports" / (day + ".json"); }
  void stored(const std::string& day, const std::string& text = report_text()) { write_file(report_path(day), text); }
  // A missing record comes back as a default SendRecord, so comparing with SendRecord{} asks
  // whether the report was left without a recorded attempt.
  beta::SendRecord record(const std::string& day) {
    auto map = beta::load_deliveries();
    auto it = map.find(day);
    return it == map.end() ? beta::SendRecord{} : it->second;
  }
  // A pass with its delivery log as printed.
  std::string pass(bool at_startup) {
    ::testing::internal::CaptureStderr();
    // at_startup decides whether a report that failed once may be tried again. The log goes to
    // stderr, which is captured so that tests can compare it word for word; an empty string means
    // the pass had nothing to say.
    beta::print_delivery_log(beta::send_pending_reports(beta::now_seconds(), at_startup));
    return ::testing::internal::GetCapturedStderr();
  }
  // One full round of the reporter: it writes today's report and sends what is due, whereas pass()
  // sends without writing.
  std::string cycle() {
    ::testing::internal::CaptureStderr();
    beta::print_delivery_log(beta::reporter_cycle(beta::now_seconds(), std::nullopt));
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> errors_today() {
    auto map = beta::load_day_activity(home.app_data() / "beta-activity.json");
    auto it = map.find(beta::day_key(beta::now_seconds()));
    // No entry for today reads as no errors.
    return it == map.end() ? std::vector<std::string>{} : it->second.error_classes;
  }

  ReportRecorder recorder;
  TempHome home;
  // Every test starts at 2026-12-16 10:00:00 UTC and moves on from there with at().
  TestClock clock{ten_s * 1000};
};

TEST_F(BetaDelivery, KeepWritesAndNeverSends) {
  ASSERT_TRUE(beta::beta_answer("keep", nullptr));
  EXPECT_EQ(cycle(), "");
  // The next day's cycle is the one that would send the report for the 16th under Send; under Keep
  // it writes the 17th and sends nothing.
  at(ten_s + day_s);
  EXPECT_EQ(cycle(), "");
  EXPECT_TRUE(fs::exists(report_path("2026-12-16")));
  EXPECT_TRUE(fs::exists(report_path("2026-12-17")));
  EXPECT_TRUE(recorder.requests().empty());
}

TEST_F(BetaDelivery, AReportGoesOutInTheFirstPassAfterItsDayByteForByte) {
  // Kept first, so today's report exists when Send comes: it is never sent.
  ASSERT_TRUE(beta::beta_answer("keep", nullptr));
  auto send = beta::beta_answer("send", nullptr);
  ASSERT_TRUE(send) << send.error();
  // Today's report was already written under Keep, so sending starts with tomorrow's.
  EXPECT_EQ(send->answer.send_since, "2026-12-17");

  // 2026-12-17 00:05: the day's report is written, nothing is due yet.
  at(ten_s + 14 * 3600 + 300);
  // The 17th is still running and the 16th lies before send_since, so neither may go out.
  EXPECT_EQ(cycle(), "");
  std::string written = read_file(report_path("2026-12-17"));
  // Later in the day: still nothing, the file rewritten.
  at(ten_s + 14 * 3600 + 900 * 20);
  // 18'000 seconds further on, at 05:00 on the same day.
  EXPECT_EQ(cycle(), "");
  // Read again because each cycle of the day may rewrite the file; this last version is the one
  // that must arrive.
  written = read_file(report_path("2026-12-17"));
  EXPECT_TRUE(recorder.requests().empty());

  // 2026-12-18 00:00:10: the first pass after midnight sends it.
  at(ten_s + day_s + 14 * 3600 + 10);
  EXPECT_EQ(cycle(), "beta report 2026-12-17: Sent after 1 attempt(s)\n");
  auto got = recorder.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/");
  // Equal to the file as it stood on the 17th, so the first pass after midnight must send it as
  // stored, without rebuilding it.
  EXPECT_EQ(got[0].body, written);
  EXPECT_EQ(got[0].headers.find("content-type")->second, "application/json");
  EXPECT_EQ(got[0].headers.find("x-tovrin-report-date")->second, "2026-12-17");
  EXPECT_EQ(record("2026-12-17").http_status, 200);
  EXPECT_EQ(record("2026-12-17").bytes, written.size());
  EXPECT_EQ(record("2026-12-17").endpoint, recorder.endpoint());
  // The report written under Keep has no record at all, which shows that it was passed over and
  // not tried and refused.
  EXPECT_EQ(record("2026-12-16"), beta::SendRecord{});
  // Sent once: the next passes leave it, and the one before send_since too.
  EXPECT_EQ(cycle(), "");
  // Even a pass at start-up, which retries failures, leaves a sent report alone.
  EXPECT_EQ(pass(true), "");
  EXPECT_EQ(recorder.requests().size(), 1u);
}

TEST_F(BetaDelivery, TheServersAnswerDecides) {
  // One row for each answer of the server, with the record and the log line it must lead to.
  struct Case {
    int status;  // 0: nothing listens
    beta::SendStatus want;
    std::optional<std::uint16_t> http_status;
    std::string error_start;
    std::string log_purpose;
  };
  // Any answer below 400 counts as sent, with 399 and 400 on either side of the line. A redirect
  // such as 302 counts as sent too.
  const Case cases[] = {
      {200, beta::SendStatus::sent, 200, "", "sent"},
      {399, beta::SendStatus::sent, 399, "", "sent"},
      {302, beta::SendStatus::sent, 302, "", "sent"},
      {400, beta::SendStatus::failed, 400, "The report server could not take it. Details: code 400.", "not sent"},
      {503, beta::SendStatus::failed, 503, "The report server could not take it. Details: code 503.", "not sent"},
      {0, beta::SendStatus::failed, std::nullopt, "Tovrin could not reach the report server. Details: ", "not sent"},
  };
  answer_send("2026-12-01");
  int day = 1;
  for (const auto& c : cases) {
    // Each row gets its own date, 2026-12-01 to 2026-12-06, so no record of an earlier row gets in
    // its way.
    std::string date = "2026-12-0" + std::to_string(day++);
    std::string text = report_text();
    stored(date, text);
    // Empties the recorder so that the request count below belongs to this row alone.
    recorder.clear();
    recorder.script({c.status});
    std::optional<ReportRecorder> nobody;
    if (c.status == 0) {
      // A port that was just listening and is now closed.
      nobody.emplace();
      // The address must be read while the recorder still exists; reset() then closes the port and
      // leaves an address where nobody answers.
      std::string closed = nobody->endpoint();
      nobody.reset();
      setenv(std::string(beta::test_report_endpoint_env).c_str(), closed.c_str(), 1);
    }
    auto outcome = beta::send_report(ten_s, *beta::parse_report_date(date));
    // Put back at once, so that the next row reaches the recorder again.
    setenv(std::string(beta::test_report_endpoint_env).c_str(), recorder.endpoint().c_str(), 1);
    // delivered is set for a failed attempt as well. It is empty when the report was refused
    // before an attempt was recorded, and reason then says why.
    ASSERT_TRUE(outcome.delivered) << c.status << ": " << outcome.reason;
    EXPECT_EQ(outcome.delivered->status, c.want) << c.status;
    EXPECT_EQ(outcome.delivered->http_status, c.http_status) << c.status;
    EXPECT_EQ(outcome.delivered->attempts, 1u) << c.status;
    // Compares just the start, because the details after it come from the system when the
    // connection fails.
    EXPECT_TRUE(outcome.delivered->error.value_or("").starts_with(c.error_start)) << outcome.delivered->error.value_or("");
    // Every text starts with an empty one, so a row without an error needs this check of its own.
    if (c.error_start.empty()) {
      EXPECT_FALSE(outcome.delivered->error) << c.status;
    }
    // One request, not followed elsewhere.
    EXPECT_EQ(recorder.requests().size(), c.status == 0 ? 0u : 1u) << c.status;
    auto log = netlog::snapshot();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().purpose, "Beta report " + date + ": " + c.log_purpose) << c.status;
    // The log gives the size of the report even when no connection was made.
    EXPECT_EQ(log.back().bytes, text.size());
    EXPECT_EQ(record(date), *outcome.delivered);
  }
  // Three rows failed, yet the class is listed once: a day keeps each error class a single time.
  EXPECT_EQ(errors_today(), std::vector<std::string>{"report.send"});
}

TEST_F(BetaDelivery, AFailedReportIsRetriedAtTheNextStartOnlyAndTwiceAtMost) {
  answer_send("2026-12-01");
  stored("2026-12-15");
  recorder.script({400});
  // The first attempt needs no start-up pass; at_startup matters only once a failure is on record.
  EXPECT_EQ(pass(false), "beta report 2026-12-15: Failed after 1 attempt(s)\n");
  EXPECT_EQ(pass(false), "");  // the cycles leave it
  // The start-up pass makes the second and last automatic attempt.
  EXPECT_EQ(pass(true), "beta report 2026-12-15: Failed after 2 attempt(s)\n");
  EXPECT_EQ(pass(true), "");  // two attempts: left alone
  EXPECT_EQ(recorder.requests().size(), 2u);
  // The page may still try again, and it goes out.
  recorder.script({200});
  // The limit of two binds the automatic passes and not the page, whose retry becomes attempt 3.
  auto retried = beta::beta_send_report("2026-12-15");
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ((*retried)["status"], "sent");
  EXPECT_EQ((*retried)["attempts"], 3);
}

TEST_F(BetaDelivery, TheSunsetDay) {
  answer_send("2026-12-01");
  // 2027-03-31 10:00: the day before goes out; that day's own is written.
  std::int64_t last_day = 1'806'487'200;
  // Checks the constant itself: it lies 105 days after ten_s.
  ASSERT_EQ(beta::day_key(last_day), "2027-03-31");
  at(last_day);
  stored("2027-03-30");
  stored("2027-03-29");
  recorder.script({200, 400});
  // Stored in the other order, but sent by date: the 29th takes the 200 and the 30th the 400.
  EXPECT_EQ(cycle(), "beta report 2027-03-29: Sent after 1 attempt(s)\nbeta report 2027-03-30: Failed after 1 attempt(s)\n");
  // The last day still gets its own report, although no later pass will send it.
  EXPECT_TRUE(fs::exists(report_path("2027-03-31")));
  // From 2027-04-01 nothing is sent, whatever is due.
  at(last_day + day_s);
  // Kept for comparison, since a cycle after the sunset must not rewrite the last report either.
  std::string before = read_file(report_path("2027-03-31"));
  EXPECT_EQ(cycle(), "");
  // The failed report for the 30th has one attempt left and would go out in a start-up pass on any
  // earlier day.
  EXPECT_EQ(pass(true), "");
  EXPECT_FALSE(fs::exists(report_path("2027-04-01")));
  EXPECT_EQ(read_file(report_path("2027-03-31")), before);
  EXPECT_EQ(recorder.requests().size(), 2u);
  // The sunset also stops the page, even for a report with a recorded failure that it could
  // otherwise retry.
  auto refused = beta::beta_send_report("2027-03-30");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This beta build stopped reporting on 2027-03-31. Nothing is sent.");
}

TEST_F(BetaDelivery, StoredFilesThatAreNotReports) {
  answer_send("2026-12-01");
  // One extra key: nothing recorded, the same line in every pass.
  stored("2026-12-10", report_text(sample_id, "\"chat\"", ",\n  \"extra\": 1"));
  const std::string extra_line =
      "beta report 2026-12-10: not sent, The file for 2026-12-10 is not a report this build writes, so Tovrin did "
      "not send it. Details: unknown field `extra` at line 17 column 2\n";
  EXPECT_EQ(pass(false), extra_line);
  EXPECT_EQ(pass(true), extra_line);
  // With nothing recorded the file does not count as tried, which is why each pass prints the line
  // again.
  EXPECT_EQ(record("2026-12-10"), beta::SendRecord{});
  // Taken away so that the passes below print nothing but their own line.
  fs::remove(report_path("2026-12-10"));

  // Values this build never writes: a failed attempt with the size, no POST.
  struct Case {
    std::string date, text;
  };
  // Both parse as reports but hold a value that is not accepted: capitals in the identifier, and a
  // feature name this build does not have.
  const Case refused[] = {
      {"2026-12-11", report_text("0F1E2D3C-4b5a-4978-8a6b-5c4d3e2f1a0b")},
      {"2026-12-12", report_text(sample_id, "\"chat\", \"workshop.secret\"")},
  };
  std::size_t log_size = netlog::snapshot().size();
  for (const auto& c : refused) {
    stored(c.date, c.text);
    // Unlike a file that cannot be read as a report, this one is recorded as a failed attempt, so
    // it also counts towards the limit of two.
    EXPECT_EQ(pass(false), "beta report " + c.date + ": Failed after 1 attempt(s)\n");
    fs::remove(report_path(c.date));
    auto r = record(c.date);
    EXPECT_EQ(r.status, beta::SendStatus::failed);
    // No status code, because no request was made; the size below is still kept.
    EXPECT_EQ(r.http_status, std::nullopt);
    EXPECT_EQ(r.bytes, c.text.size());
    EXPECT_EQ(r.error, "The report for " + c.date + " holds something this build never writes, so Tovrin did not send it.");
  }
  EXPECT_TRUE(recorder.requests().empty());
  // The network log has not grown, so a refused report does not appear there as a request.
  EXPECT_EQ(netlog::snapshot().size(), log_size);
  EXPECT_EQ(errors_today(), std::vector<std::string>{"report.send"});

  // A name that is not a date, sorting between send_since and today.
  write_file(home.household() / "Beta" / "reports" / "2026-12-13-copy.json", report_text());
  // By plain text comparison "2026-12-13-copy" falls between 2026-12-01 and 2026-12-16, so the
  // date limits do not filter it out and its name has to be parsed.
  const std::string not_a_date = "beta report 2026-12-13-copy: not sent, 2026-12-13-copy is not a report date\n";
  EXPECT_EQ(pass(false), not_a_date);
  // The same line again, since no record is kept under a name that is not a date.
  EXPECT_EQ(pass(false), not_a_date);
}

TEST_F(BetaDelivery, TheStrictReadSaysWhereItStopped) {
  struct Case {
    std::string text, error;
  };
  const std::string whole = report_text();
  const Case cases[] = {
      {whole + "x",
       "syntax error while parsing value - invalid literal; last read: '\"engine_start_ms\": null<U+000A>}<U+000A>x'; "
       "expected end of input at line 17 column 1"},
      {report_text(sample_id, "\"chat\"", ",\n  \"chats\": 3"), "duplicate field `chats` at line 16 column 10"},
      {report_text(sample_id, "1"), "features_opened: invalid type: integer `1`, expected a string at line 16 column 2"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 3"},
      {report_text().replace(report_text().find("null\n}"), 4, "1e400"),
       "number overflow parsing '1e400' at line 15 column 26"},
  };
  for (const auto& c : cases) {
    auto parsed = beta::parse_stored_report(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // engine_start_ms and model_family may be missing; a whole number only.
  auto without = whole;
  const std::string last = ",\n  \"engine_start_ms\": null";
  // The cut starts at the comma before the member, so what is left is still valid JSON.
  without.erase(without.find(last), last.size());
  EXPECT_TRUE(beta::parse_stored_report(without)) << without;
  auto fraction = whole;
  // The 23 characters replaced are the member with its null. 1e3 equals 1000 but is written as a
  // floating-point number, and that is refused.
  fraction.replace(fraction.find("\"engine_start_ms\": null"), 23, "\"engine_start_ms\": 1e3");
  EXPECT_FALSE(beta::parse_stored_report(fraction));
}

TEST_F(BetaDelivery, ADeliveryFileThatCannotBeWrittenSendsAgainNextPass) {
  answer_send("2026-12-01");
  stored("2026-12-14");
  // A folder where the record file goes: the POST happens, the record cannot be kept.
  fs::create_directories(home.app_data() / "beta-deliveries.json");
  std::string log = pass(false);
  // The line reads "not sent" although the server got the report, because the outcome could not be
  // stored.
  EXPECT_TRUE(log.starts_with("beta report 2026-12-14: not sent, ")) << log;
  EXPECT_EQ(pass(false), log);
  // With no record the report still looks untried, so each pass sends it again.
  EXPECT_EQ(recorder.requests().size(), 2u);
}

TEST(BetaEndpoint, TheTestsRecorderOnlyOnThisComputer) {
  const std::string env(beta::test_report_endpoint_env);
  // The comma operator clears the variable first and then reads the endpoint, which gives the
  // build's own value to compare with.
  const std::string built = (unsetenv(env.c_str()), beta::report_endpoint());
  struct Case {
    const char* value;
    bool taken;
  };
  const Case cases[] = {{"http://127.0.0.1:8080/", true},         {"http://localhost:9/", true},
                        {"http://[::1]:9/", true},                {"http://127.0.0.1:1@example.com/", false},
                        {"https://127.0.0.1:9/", false},          {"http://10.0.0.1:9/", false},
                        {"http://127.0.0.1.example.com:9/", false}};
  for (const auto& c : cases) {
    setenv(env.c_str(), c.value, 1);
    // An address that is not taken falls back to the build's endpoint and raises no error.
    EXPECT_EQ(beta::report_endpoint(), c.taken ? std::string(c.value) : built) << c.value;
  }
  unsetenv(env.c_str());
  // Outside loopback the scheme decides: https is allowed, plain http is not, and neither is an
  // empty endpoint.
  EXPECT_TRUE(beta::is_allowed_endpoint("https://reports.example/"));
  EXPECT_FALSE(beta::is_allowed_endpoint("http://reports.example/"));
  EXPECT_FALSE(beta::is_allowed_endpoint(""));
}

TEST(BetaDates, ReportDatesAndTheirText) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The check covers the shape and the ranges, months 1 to 12 and days 1 to 31, and not the length
  // of the month, so 2026-02-31 passes. Lengths are exact: a trailing space or a month of one
  // digit is refused.
  const Case cases[] = {{"2026-02-31", true}, {"2026-12-01", true}, {"2026-2-3", false},   {"2026-13-01", false},
                        {"2026-00-10", false}, {"2026-01-32", false}, {"2026-01-00", false}, {"20a6-01-01", false},
                        {"2026-01-01 ", false}, {"2026/01/01", false}};
  for (const auto& c : cases) {
    auto parsed = beta::parse_report_date(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      // A parsed date must give back the same text, because the text names the report file and its
      // record.
      EXPECT_EQ(beta::report_date_text(*parsed), c.text);
    }
  }
}

TEST_F(BetaDelivery, TryAgainNowRefusals) {
  answer_send("2026-12-01");
  stored("2026-12-02");
  stored("2026-12-03");
  // Marks the report for the 3rd as sent without sending it; the one for the 2nd has no record.
  ASSERT_TRUE(beta::save_deliveries("2026-12-03", recorder.endpoint(), 10, {true, 200, ""}));
  struct Case {
    std::string date, error;
  };
  // Each row meets a different refusal. No file is stored for 2026-11-30, so its answer comes from
  // send_since alone.
  const Case cases[] = {
      {"2026-2-3", "2026-2-3 is not a report date"},
      {"2026-12-02", "the report for 2026-12-02 has not failed to send, so there is nothing to try again"},
      {"2026-12-03", "the report for 2026-12-03 was already sent, and a report is sent once"},
      {"2026-11-30",
       "The report for 2026-11-30 was written before you chose Send a Daily Report, so it stays on this computer."},
  };
  for (const auto& c : cases) {
    auto got = beta::beta_send_report(c.date);
    ASSERT_FALSE(got) << c.date;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_TRUE(recorder.requests().empty());
  // With the default empty endpoint a failed report is refused before anything leaves.
  unsetenv(std::string(beta::test_report_endpoint_env).c_str());
  if (!beta::report_endpoint().empty()) GTEST_SKIP() << "this build names a report endpoint";
  unsetenv(std::string(beta::test_report_endpoint_env).c_str());
  // Gives the 2nd the failed record it lacked in the table above, so the request now gets past
  // that check and reaches the one on the endpoint.
  ASSERT_TRUE(beta::save_deliveries("2026-12-02", "", 10, {false, 400, "x"}));
  auto got = beta::beta_send_report("2026-12-02");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Tovrin sends reports only over a secure connection, so this one was not sent.");
  EXPECT_TRUE(recorder.requests().empty());
}

TEST_F(BetaDelivery, WhyAReportMayNotBeSent) {
  auto file = home.app_data() / "beta-first-run.json";
  // Takes choice and since as raw JSON, quotes included, so that null can be written as well, and
  // terms as a whole member.
  auto with = [&](const std::string& terms, const std::string& choice, const std::string& since) {
    write_file(file, "{\"accepted\": \"2026-12-01\", \"app_version\": \"0.1.0\", \"delivery\": \"manual\"" + terms +
                         ", \"choice\": " + choice + ", \"send_since\": " + since + "}");
  };
  const std::string not_answered = "You have not answered yet, so Tovrin sends no report.";
  EXPECT_EQ(beta::no_report_reason("2026-12-05"), not_answered);
  with(", \"terms\": 3", "\"send\"", "\"2026-12-01\"");
  // Send was chosen, but under terms 3, and an answer to older terms does not count.
  EXPECT_EQ(beta::no_report_reason("2026-12-05"), not_answered);
  with(", \"terms\": 4", "\"keep\"", "null");
  EXPECT_EQ(beta::no_report_reason("2026-12-05"), "You chose Keep Reports on This Computer, so Tovrin sends no report.");
  with(", \"terms\": 4", "\"off\"", "null");
  EXPECT_EQ(beta::no_report_reason("2026-12-05"), "You chose No Thanks, so Tovrin sends no report.");
  with(", \"terms\": 4", "\"send\"", "null");
  // Send without a date is treated as no answer, since there is nothing to tell which reports it
  // covers.
  EXPECT_EQ(beta::no_report_reason("2026-12-05"), not_answered);
  with(", \"terms\": 4", "\"send\"", "\"2026-12-05\"");
  // No reason means that the report may go. The day of send_since itself is included; the day
  // before it, checked next, is not.
  EXPECT_EQ(beta::no_report_reason("2026-12-05"), std::nullopt);
  EXPECT_EQ(beta::no_report_reason("2026-12-04"),
            "The report for 2026-12-04 was written before you chose Send a Daily Report, so it stays on this computer.");
}

// ------------------------------------------------------------ the answer and the state

class BetaAnswer : public BetaDelivery {
 protected:
  // Returns a default answer when the call fails, so that the test reports the error and does not
  // read a value that is not there.
  beta::FirstRun answer(const std::string& choice) {
    auto a = beta::beta_answer(choice, nullptr);
    EXPECT_TRUE(a) << a.error();
    return a ? a->answer : beta::FirstRun{};
  }
  Json stored_answer() { return Json::parse(read_file(home.app_data() / "beta-first-run.json")); }
};

TEST_F(BetaAnswer, AWordOutsideTheThreeIsRefusedQuoted) {
  // The match is exact: a capital letter, a trailing newline or a stray quote is enough to refuse
  // the word.
  for (const char* word : {"Send", "", "off\n", "ke\"ep"}) {
    auto a = beta::beta_answer(word, nullptr);
    ASSERT_FALSE(a) << word;
    // The word is quoted as JSON, so the newline and the quote show up escaped in the message.
    EXPECT_EQ(a.error(), "the answer must be \"send\", \"keep\" or \"off\", not " + Json(word).dump()) << word;
  }
  // A refused word must leave no answer file behind.
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-first-run.json"));
}

TEST_F(BetaAnswer, SendSinceFollowsTheEarlierAnswers) {
  // First Send at 10:00 UTC: today, accepted today, the identifier made, the report written.
  auto first = answer("send");
  // No report for the 16th existed yet, so today's may still be sent. Compare the test above,
  // where Keep had written it first and send_since became the 17th.
  EXPECT_EQ(first.send_since, "2026-12-16");
  EXPECT_EQ(first.accepted, "2026-12-16");
  EXPECT_EQ(first.delivery, beta::Delivery::automatic);
  EXPECT_EQ(first.terms, 4u);
  // What is stored and what is returned must be the same answer.
  EXPECT_EQ(stored_answer(), beta::first_run_json(first));
  EXPECT_TRUE(fs::exists(home.app_data() / "beta-install-id"));
  EXPECT_TRUE(fs::exists(report_path("2026-12-16")));

  // Send again two days later: the first send_since and accepted stay.
  at(ten_s + 2 * day_s);
  auto again = answer("send");
  // Repeating Send must not move the date, or the reports between the two answers would drop out
  // of sending.
  EXPECT_EQ(again.send_since, "2026-12-16");
  EXPECT_EQ(again.accepted, "2026-12-16");

  // Send, Keep, Send: a fresh send_since (today's report exists: tomorrow).
  EXPECT_EQ(answer("keep").send_since, std::nullopt);
  // Keep cleared send_since, so it is worked out anew. The clock is at the 18th and that day's
  // report is already written, hence the 19th.
  auto fresh = answer("send");
  EXPECT_EQ(fresh.send_since, "2026-12-19");
  // The acceptance belongs to the terms and not to the choice, so it survives the change to Keep
  // and back.
  EXPECT_EQ(fresh.accepted, "2026-12-16");
}

TEST_F(BetaAnswer, NoThanksKeepsTheIdentifierAndStopsTheReports) {
  answer("send");
  std::string id = read_file(home.app_data() / "beta-install-id");
  auto off = answer("off");
  EXPECT_EQ(off.delivery, beta::Delivery::manual);
  // Same bytes as before: No Thanks neither deletes the identifier nor replaces it.
  EXPECT_EQ(read_file(home.app_data() / "beta-install-id"), id);
  auto written = beta::write_daily_report(ten_s, std::nullopt);
  ASSERT_FALSE(written);
  // The refusal comes from the stored answer, so asking directly for a report does not get round
  // the choice.
  EXPECT_EQ(written.error(), "You chose No Thanks, so Tovrin writes no report.");
  // No identifier is made for No Thanks.
  fs::remove(home.app_data() / "beta-install-id");
  answer("off");
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-install-id"));
}

TEST_F(BetaAnswer, TheStateAsThePageReadsIt) {
  // Nothing stored: no answer, no identifier, and none made.
  Json s = beta::beta_state();
  // Asking for the state only reads; the check further down that no identifier file has appeared
  // belongs to this.
  EXPECT_EQ(s["install_id"], nullptr);
  EXPECT_EQ(s["first_run"], nullptr);
  EXPECT_EQ(s["notice"], nullptr);
  EXPECT_EQ(s["today"], "2026-12-16");
  EXPECT_EQ(s["sunset"], "2027-03-31");
  EXPECT_EQ(s["past_sunset"], false);
  EXPECT_EQ(s["endpoint"], recorder.endpoint());
  EXPECT_EQ(s["folder"], (home.household() / "Beta" / "reports").string());
  // One description for each of the 14 members that report_text writes, in the same order, so
  // index 2 is macos_version.
  EXPECT_EQ(s["fields"].size(), 14u);
  EXPECT_EQ(s["fields"][2]["key"], "macos_version");
  EXPECT_EQ(s["never_held"].size(), 11u);
  EXPECT_EQ(s["reports"], Json::array());
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-install-id"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  // The order of the members is checked as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"install_id", "folder", "sunset", "past_sunset", "today", "endpoint",
                                            "fields", "never_held", "first_run", "can_save", "notice", "reports"}));
  EXPECT_EQ(s["can_save"], true);

  // An identifier of the wrong shape is shown as none and left as it is.
  write_file(home.app_data() / "beta-install-id", "0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B\n");
  EXPECT_EQ(beta::beta_state()["install_id"], nullptr);
  // An identifier that cannot be used is left on disk unchanged; reading the state does not repair
  // or remove it.
  EXPECT_EQ(read_file(home.app_data() / "beta-install-id"), "0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B\n");
  write_file(home.app_data() / "beta-install-id", std::string(sample_id) + "\n");
  // The file ends with a newline, which is not part of the identifier shown.
  EXPECT_EQ(beta::beta_state()["install_id"], sample_id);

  // Older terms: the answer as read and the notice.
  write_file(home.app_data() / "beta-first-run.json",
             "{\"accepted\": \"2026-01-05\", \"app_version\": \"0.0.9\", \"delivery\": \"manual\", \"terms\": 3, "
             "\"choice\": null, \"send_since\": null}");
  s = beta::beta_state();
  EXPECT_EQ(s["first_run"]["terms"], 3);
  EXPECT_EQ(s["first_run"]["choice"], nullptr);
  // The notice appears because the stored terms are 3 and the current ones are 4; it is null again
  // once an answer is given under 4.
  ASSERT_TRUE(s["notice"].is_object());
  EXPECT_EQ(s["notice"]["version"], 4);
  EXPECT_EQ(s["notice"]["title"], "The daily report is now your choice.");
  // The placeholder is still in the text, so the page has to put the folder in.
  EXPECT_NE(s["notice"]["paragraphs"][0].get<std::string>().find("{folder}"), std::string::npos);
  // Answering rewrites it under terms 4 with a fresh acceptance.
  auto kept = answer("keep");
  // Not 2026-01-05: new terms need a new acceptance, whereas a new choice under the same terms
  // keeps the old date.
  EXPECT_EQ(kept.accepted, "2026-12-16");
  EXPECT_EQ(beta::beta_state()["notice"], nullptr);

  // The day's report with its record.
  ASSERT_TRUE(beta::save_deliveries("2026-12-16", "https://example.invalid/", 5, {false, 503, "no"}));
  // The report itself was written by the Keep answer above; just its delivery record is made up
  // here.
  s = beta::beta_state();
  ASSERT_EQ(s["reports"].size(), 1u);
  EXPECT_EQ(s["reports"][0]["date"], "2026-12-16");
  // The report is handed over as the text of the file, so the page shows exactly what is stored.
  EXPECT_EQ(s["reports"][0]["json"], read_file(report_path("2026-12-16")));
  EXPECT_EQ(s["reports"][0]["bytes"], read_file(report_path("2026-12-16")).size());
  EXPECT_EQ(s["reports"][0]["delivery"]["status"], "failed");

  // An answer file with an extra member is moved aside.
  write_file(home.app_data() / "beta-first-run.json",
             "{\"accepted\": \"2026-12-01\", \"app_version\": \"0.1.0\", \"delivery\": \"manual\", \"terms\": 4, "
             "\"choice\": \"keep\", \"send_since\": null, \"extra\": true}");
  ::testing::internal::CaptureStderr();
  // The file is read strictly: one unknown member makes the whole answer count as none, although
  // its choice is a good one. Output is captured to keep the test's log quiet.
  EXPECT_EQ(beta::beta_state()["first_run"], nullptr);
  ::testing::internal::GetCapturedStderr();
  // The file is gone from its place after the read, so the next answer starts afresh.
  EXPECT_FALSE(fs::exists(home.app_data() / "beta-first-run.json"));
}

TEST_F(BetaAnswer, AfterTheSunsetTheAnswerIsStoredAndTheReportRefused) {
  at(1'806'487'200 + day_s);  // 2027-04-01 10:00
  ::testing::internal::CaptureStderr();
  // The answer succeeds even though the report it would normally write is refused; that refusal
  // goes to stderr and does not undo the stored choice.
  auto a = beta::beta_answer("keep", nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(stored_answer()["choice"], "keep");
  EXPECT_EQ(err, "beta report: This beta build stopped reporting on 2027-03-31. Nothing is sent.\n");
  EXPECT_EQ(beta::beta_state()["past_sunset"], true);
}

}  // namespace
}  // namespace tovrin
