// Streamed and one-off completions against the test engine: the pieces as
// events in order, the reply's text, counts and times, Stop, every way a
// stream can break, the quiet variant, and the count of requests in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "fake_engine_client.h"
#include "platform/clock.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin::engine {
namespace {

using testing::TempHome;
using testing::write_file;

using testing::TestClock;

// One piece event as the page got it: the event's name and its text. The defaulted comparison lets
// whole vectors of pieces be checked at once, so a wrong order fails as surely as a wrong text.
struct Piece {
  std::string event;
  std::string text;
  bool operator==(const Piece&) const = default;
};

// Builds one event-stream line with a single choice holding the delta. The space after the colon
// matters: a line that starts "data:" without it is skipped, as LinesOfTheEventStream shows. No
// line ending is added here, so a case can append its own "\r".
std::string data_line(const Json& delta) {
  return "data: " + Json{{"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})}}.dump();
}

// Fixture shared by the streamed, quiet and one-off tests. Each test gets its own fake engine
// process and shell, while the clock, the cancel flag and the count in flight are reached through
// global functions and so must be put in order around each test.
class Stream : public ::testing::Test {
 protected:
  // The order counts: the script file exists before the fake engine is told its path, and the
  // engine must answer its health check before its port goes into the record. That check is also
  // the first entry in the engine's request list, which later index and size checks rely on.
  void SetUp() override {
    platform::set_clock(&clock);
    script = home.path() / "script.json";
    write_file(script, "[]");
    testing::FakeEngineOptions options;
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    ASSERT_TRUE(started) << started.error();
    engine = std::move(*started);
    ASSERT_TRUE(engine->wait_healthy());
    // The owner did not start this engine, so its record is filled in by hand. Without a Running
    // state the stream job fails before it sends a request.
    set_state(status::Running{"m.gguf", engine->port()});
    // Stop leaves the flag set and one-off requests do not clear it, so a value left by an earlier
    // test in the same process is dropped here.
    chat_cancel_flag().store(false);
  }
  // Runs before the fixture's members are destroyed, so the global clock pointer is dropped while
  // the clock still exists. The count must be back at zero after every test, however its requests
  // ended.
  void TearDown() override {
    platform::set_clock(nullptr);
    EXPECT_EQ(in_flight().load(), 0u);
  }

  // Replaces the whole script. The engine keeps running, so a test can call this between requests
  // to choose the next answer.
  void answer_with(const Json& reply) { write_file(script, reply.dump()); }
  // Changes the state under the record's own mutex, since the engine code may read it from another
  // thread. Only the record changes: the fake engine goes on running whatever state is set.
  void set_state(EngineStatus state) {
    auto& record = EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = std::move(state);
  }

  Json user(const std::string& text) { return Json::array({Json{{"role", "user"}, {"content", text}}}); }

  // Runs a whole stream on the calling thread and returns when it has ended, so a test that wants
  // to press Stop must call it through std::async. A timeout of 0 means the job keeps the limit it
  // was made with.
  Result<chat::ChatReply> stream(const std::optional<std::string>& lead = std::nullopt, long timeout_ms = 0) {
    StreamJob job = make_stream_request(owner, shell, user("hello"), lead, "run-7");
    if (timeout_ms) job.timeout_ms = timeout_ms;
    return stream_chat(job);
  }

  // Picks the two kinds of piece event out of everything the shell has recorded since the test
  // began, so earlier streams in the same test are included. Each payload must start with the
  // run's id: the 15 characters compared are exactly {"run":"run-7", with its comma.
  std::vector<Piece> pieces() {
    std::vector<Piece> out;
    for (auto& e : shell.events()) {
      if (e.name != "chat-token" && e.name != "chat-reasoning") continue;
      EXPECT_EQ(e.payload.dump().substr(0, 15), R"({"run":"run-7",)") << e.payload.dump();
      out.push_back({e.name, e.payload.at("text").get<std::string>()});
    }
    return out;
  }

  // Waits (briefly, in real time) until the page has been sent a piece.
  void wait_for_first_piece() {
    // At most 500 waits of 5 ms, about 2.5 seconds, ending as soon as a piece is there.
    for (int i = 0; i < 500 && pieces().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(pieces().empty());
  }

  // Every reading of the time moves it on by 10 ms, so the reply's times
  // count the readings: headers, first piece, end.
  TestClock clock{1'000'000, TestClock::Sleep::real, 10};
  TempHome home;
  platform::NullShell shell;
  Engine owner{shell};
  std::filesystem::path script;
  std::unique_ptr<testing::FakeEngine> engine;
};

TEST_F(Stream, PiecesArriveAsEventsInOrderAndTheReplyCarriesTextCountsAndTimes) {
  answer_with({{"reasoning_chunks", {"Think", "ing."}},
               {"chunks", {"Hel", "lo", ""}},
               {"prompt_tokens", 812},
               {"completion_tokens", 40}});
  auto reply = stream();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(pieces(), (std::vector<Piece>{{"chat-reasoning", "Think"},
                                          {"chat-reasoning", "ing."},
                                          {"chat-token", "Hel"},
                                          {"chat-token", "lo"}}));
  EXPECT_EQ(reply->reply, "Hello");
  EXPECT_EQ(reply->reasoning, "Thinking.");
  EXPECT_EQ(reply->tokens, 4u);  // the empty piece is not one
  EXPECT_EQ(reply->prompt_tokens, 812u);
  // This is the engine's own count from the usage data. It is independent of the 4 pieces counted
  // above, so the two need not agree.
  EXPECT_EQ(reply->completion_tokens, 40u);
  EXPECT_FALSE(reply->cancelled);
  // Headers, first piece, end: one clock reading each.
  EXPECT_EQ(reply->first_token_ms, 10u);
  // The reading at the headers is the zero point; the first piece comes one step of 10 ms later
  // and the end two steps later. An extra clock reading anywhere in between would change these
  // numbers.
  EXPECT_EQ(reply->ms, 20u);
  EXPECT_TRUE(reply->tools.empty());
  EXPECT_FALSE(reply->source);

  // What went out: a streamed request asking for the usage counts.
  auto requests = engine->requests();
  ASSERT_EQ(requests.size(), 2u);  // the health check, then the answer
  const auto& body = requests[1]["json"];
  EXPECT_EQ(requests[1]["path"], "/v1/chat/completions");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], (nlohmann::json{{"include_usage", true}}));
  // Going through text turns the list into the nlohmann::json type that the recorded requests use,
  // so the two can be compared.
  EXPECT_EQ(body["messages"], nlohmann::json::parse(user("hello").dump()));
  // The setting is a float that is widened on its way into the JSON. 0.7f as a double is about
  // 0.69999999, so comparing with a plain 0.7 would fail.
  EXPECT_EQ(body["temperature"].get<double>(), static_cast<double>(0.7f));
  EXPECT_FALSE(body.contains("model"));
}

// Each case gives the exact lines sent and what must come of them; all of these streams succeed.
// In the usage case the counts are taken one by one: 812 and 40 come first, then 900 replaces 812
// while -1 is ignored, then 1.5 is ignored while 41 is taken, which leaves 900 and 41. In the
// [DONE] case the last line would be an error if it were read, so success proves that reading
// stopped.
TEST_F(Stream, LinesOfTheEventStream) {
  const std::string usage_812 = R"(data: {"choices":[],"usage":{"prompt_tokens":812,"completion_tokens":40}})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Piece> pieces;
    std::string reply;
    std::uint32_t tokens;
    std::optional<std::uint32_t> prompt, completion;
  } cases[] = {
      {"both pieces in one chunk: reasoning first, counted twice",
       {data_line({{"reasoning_content", "hmm"}, {"content", "Yes"}}), "data: [DONE]"},
       {{"chat-reasoning", "hmm"}, {"chat-token", "Yes"}},
       "Yes", 2, {}, {}},
      {"other lines are skipped",
       {"event: message", ": a comment", "", "id: 4", R"(data:{"choices":[{"delta":{"content":"no"}}]})",
        "data: [1,2]", "data: \"text\"", data_line({{"content", "ok"}}), "data: [DONE]"},
       {{"chat-token", "ok"}},
       "ok", 1, {}, {}},
      {"a later usage replaces an earlier; odd counts are not read",
       {usage_812, data_line({{"content", "a"}}),
        R"(data: {"choices":[],"usage":{"prompt_tokens":900,"completion_tokens":-1}})",
        R"(data: {"choices":[],"usage":{"prompt_tokens":1.5,"completion_tokens":41}})", "data: [DONE]"},
       {{"chat-token", "a"}},
       "a", 1, 900, 41},
      {"no [DONE]: ends with what came",
       {data_line({{"content", "so "}}), data_line({{"content", "far"}})},
       {{"chat-token", "so "}, {"chat-token", "far"}},
       "so far", 2, {}, {}},
      {"a carriage return before the line feed",
       {data_line({{"content", "x"}}) + "\r", data_line({{"content", "y"}}) + "\r", "data: [DONE]\r"},
       {{"chat-token", "x"}, {"chat-token", "y"}},
       "xy", 2, {}, {}},
      {"nothing after [DONE] is read",
       {data_line({{"content", "end"}}), "data: [DONE]", data_line({{"content", "more"}}), "data: not json"},
       {{"chat-token", "end"}},
       "end", 1, {}, {}},
      {"a line far longer than one read, under the cap",
       {data_line({{"content", std::string(300'000, 'w')}}), "data: [DONE]"},
       {{"chat-token", std::string(300'000, 'w')}},
       std::string(300'000, 'w'), 1, {}, {}},
      {"a delta without pieces, or without choices, counts nothing",
       {data_line({{"role", "assistant"}, {"content", nullptr}}), R"(data: {"choices":[{"delta":{"tool_calls":[]}}]})",
        R"(data: {"choices":"x"})", usage_812},
       {},
       "", 0, 812, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with({{"raw_stream", c.lines}});
    // The shell keeps the events of earlier cases, so this mark separates them from the ones this
    // case adds.
    auto events_before = shell.events().size();
    auto reply = stream();
    ASSERT_TRUE(reply) << reply.error();
    auto all = pieces();
    // The mark counts all events but is used as an offset into the pieces, which fits as long as
    // the shell holds piece events only. The min keeps the iterator in range if it holds others.
    std::vector<Piece> got(all.begin() + static_cast<long>(std::min(events_before, all.size())), all.end());
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(reply->reply, c.reply);
    EXPECT_EQ(reply->tokens, c.tokens);
    EXPECT_EQ(reply->prompt_tokens, c.prompt);
    EXPECT_EQ(reply->completion_tokens, c.completion);
    // A stream without pieces has no first-piece time at all, rather than a time of zero.
    EXPECT_EQ(reply->first_token_ms.has_value(), !c.pieces.empty());
    EXPECT_EQ(in_flight().load(), 0u);
  }
}

// The 500 ms between lines leaves room to press Stop after the first piece is seen and before "two
// " arrives. The usage line comes first so that a prompt count is already known at that point; its
// completion count of 1 has been read as well, yet must not be reported.
TEST_F(Stream, StopEndsTheStreamAtTheNextLineWithWhatCame) {
  answer_with({{"raw_stream",
                {R"(data: {"choices":[],"usage":{"prompt_tokens":7,"completion_tokens":1}})",
                 data_line({{"content", "One "}}), data_line({{"content", "two "}}), data_line({{"content", "three"}}),
                 R"(data: {"choices":[],"usage":{"prompt_tokens":7,"completion_tokens":3}})", "data: [DONE]"}},
               {"chunk_delay_ms", 500}});
  auto running = std::async(std::launch::async, [&] { return stream(); });
  wait_for_first_piece();
  // While it streams the request is in flight.
  EXPECT_EQ(in_flight().load(), 1u);
  cancel_chat();
  // Joining the thread first makes the checks below see the finished stream, including the count
  // in flight after it has dropped back.
  auto reply = running.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->cancelled);
  EXPECT_EQ(reply->reply, "One ");
  EXPECT_EQ(pieces(), (std::vector<Piece>{{"chat-token", "One "}}));
  EXPECT_EQ(reply->prompt_tokens, 7u);
  EXPECT_FALSE(reply->completion_tokens);  // never with a cancelled answer
  EXPECT_EQ(in_flight().load(), 0u);

  // The flag stays set until the next stream starts, which clears it and
  // runs to the end.
  EXPECT_TRUE(chat_cancel_flag().load());
  answer_with({{"chunks", {"all ", "of ", "it"}}});
  auto next = stream();
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(next->cancelled);
  EXPECT_EQ(next->reply, "all of it");
}

// Each of these must give an error instead of a reply, even where a good piece came first. The two
// time limits differ in their text: one passes after the answer has begun, the other before
// anything has come. An error status gives its code and detail, as in "404 bad model", or only
// "code 500." when there is no body, but a context that is too small gets advice in place of the
// code.
TEST_F(Stream, EveryBrokenStreamEndsWithItsText) {
  struct Case {
    const char* name;
    Json reply;
    std::string starts_with;
    long timeout_ms = 0;
  } cases[] = {
      {"a line that is not UTF-8", {{"raw_stream_latin1", {data_line({{"content", "caf\u00e9"}})}}},
       std::string(stream_not_utf8_text)},
      {"a data line that is not JSON", {{"raw_stream", {data_line({{"content", "a"}}), "data: {oops"}}},
       std::string(bad_chunk_prefix)},
      {"an error event in place of [DONE]",
       {{"raw_stream", {data_line({{"content", "a"}}), R"(data: {"error":{"code":500,"message":"boom"}})"}}},
       "The AI could not answer. Details: 500 boom"},
      {"the limit passes while the answer arrives", {{"chunks", {"slow"}}, {"chunk_delay_ms", 3000}},
       std::string(stream_timeout_text), 400},
      {"the limit passes before any answer", {{"delay_ms", 3000}}, "The AI did not answer. Details: ", 400},
      {"the context is too small",
       {{"status", 400},
        {"error", {{"error", {{"code", 400}, {"message", "the request exceeds the available context size"}}}}}},
       "This is too much for the AI to read at once. Start a new chat, or attach less."},
      {"an error status without a body", {{"status", 500}, {"error", ""}}, "The AI could not answer. Details: code 500."},
      {"an error status with a detail", {{"status", 404}, {"error", {{"error", "bad model"}}}},
       "The AI could not answer. Details: 404 bad model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with(c.reply);
    auto reply = stream(std::nullopt, c.timeout_ms);
    ASSERT_FALSE(reply) << c.name;
    // Only the start is compared, because some messages end in details that these cases do not
    // fix.
    EXPECT_TRUE(reply.error().starts_with(c.starts_with)) << reply.error();
    EXPECT_EQ(in_flight().load(), 0u);
  }
}

// Each bad line stands between a good piece and one that must not arrive, and a normal stream
// follows on the same engine to show that one failure does not spoil the next request.
TEST_F(Stream, AChunkTooDeepOrOutOfRangeOrTooLongFailsThatAnswerAndTheNextRuns) {
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  // These 32 characters open four levels. The error columns count from after "data: ": 252 more
  // brackets reach level 256 and the next one, at column 32 + 253 = 285, is too deep. The number
  // 1e400 ends at column 32 + 5 = 37.
  const std::string head = R"({"choices":[{"delta":{"content":)";
  struct Case {
    const char* name;
    std::string line;
    std::string error;
  } cases[] = {
      {"nested 20,000 levels", "data: " + head + deep + "}}]}",
       std::string(bad_chunk_prefix) + "nested deeper than 256 levels at line 1 column 285"},
      {"a number past a double's range", "data: " + head + "1e400}}]}",
       std::string(bad_chunk_prefix) + "number overflow parsing '1e400' at line 1 column 37"},
      {"one line past the cap", "data: " + std::string(max_event_line, 'x'),
       std::string(stream_line_too_long_text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with({{"raw_stream", {data_line({{"content", "Part "}}), c.line, data_line({{"content", "more"}})}}});
    auto reply = stream();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(in_flight().load(), 0u);

    answer_with({{"chunks", {"Still ", "here."}}});
    auto next = stream();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->reply, "Still here.");
  }
  // Only the piece before each bad line reached the page.
  auto all = pieces();
  // One "Part " for each of the three cases; the follow-up streams send other texts.
  EXPECT_EQ(std::count(all.begin(), all.end(), Piece{"chat-token", "Part "}), 3);
  EXPECT_EQ(std::count(all.begin(), all.end(), Piece{"chat-token", "more"}), 0);
}

// The engine dies after two of three chunks. Both pieces have already reached the page, but the
// call still returns an error, unlike a stream that closes in good order without [DONE], which
// counts as a full answer.
TEST_F(Stream, AnEngineThatDiesMidAnswerEndsItWithTheLostText) {
  answer_with({{"chunks", {"a ", "b ", "c"}}, {"die_after_chunks", 2}});
  auto reply = stream();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with(stream_lost_text)) << reply.error();
  EXPECT_EQ(pieces(), (std::vector<Piece>{{"chat-token", "a "}, {"chat-token", "b "}}));
}

// The lead goes out as a piece event of its own with a blank line added, and the reply starts with
// the same text.
TEST_F(Stream, ALeadTextComesFirstInTheEventsAndTheReply) {
  answer_with({{"chunks", {"The ", "news."}}});
  auto reply = stream("The lamp is on.");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(pieces(), (std::vector<Piece>{{"chat-token", "The lamp is on.\n\n"},
                                          {"chat-token", "The "},
                                          {"chat-token", "news."}}));
  EXPECT_EQ(reply->reply, "The lamp is on.\n\nThe news.");
  // The lead did not come from the engine, so only the two streamed pieces are counted.
  EXPECT_EQ(reply->tokens, 2u);
}

// The fake engine is up and reachable all the while, so it is the state in the record that
// decides. A remote engine gets its own text; the other three states share one.
TEST_F(Stream, WithoutAnEngineTheJobFailsAtOnceAndSendsNothing) {
  for (EngineStatus state : {EngineStatus{status::Stopped{}}, EngineStatus{status::Starting{"m.gguf"}},
                             EngineStatus{status::Failed{"x"}}, EngineStatus{status::RunningRemote{"m", "http://h"}}}) {
    set_state(state);
    // A lead is given on purpose: not even that may reach the page when the job fails.
    StreamJob job = make_stream_request(owner, shell, user("hi"), "lead", "run-7");
    auto reply = stream_chat(job);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), std::holds_alternative<status::RunningRemote>(state) ? remote_not_set_up_text
                                                                                  : engine_off_text);
  }
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(engine->requests().size(), 1u);  // only the health check
}

// The safety text is joined to an existing system message, and the instruction to the last user
// message, each after a blank line. The reasoning in the script must not show up in the returned
// text.
TEST_F(Stream, TheQuietVariantAddsTheSafetyTextAndTheInstructionAndSendsNoEvents) {
  answer_with({{"chunks", {"A ", "recipe."}}, {"reasoning", "thought"}});
  Json messages = Json::array({Json{{"role", "system"}, {"content", "You cook."}},
                               Json{{"role", "user"}, {"content", "Soup?"}},
                               Json{{"role", "assistant"}, {"content", "Which?"}},
                               Json{{"role", "user"}, {"content", "Leek."}}});
  auto text = stream_chat_quiet(messages, {engine->base_url(), std::nullopt, std::nullopt}, {},
                                "Write it as a recipe card.");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "A recipe.");
  EXPECT_TRUE(shell.events().empty());
  // The newest request is the one just made; the health check lies before it in the list.
  auto sent = engine->requests().back()["json"]["messages"];
  EXPECT_EQ(sent[0]["content"], "You cook.\n\n" + std::string(chat::safety_text));
  EXPECT_EQ(sent[1]["content"], "Soup?");
  EXPECT_EQ(sent[3]["content"], "Leek.\n\nWrite it as a recipe card.");
  EXPECT_EQ(messages[3]["content"], "Leek.");  // the caller's list is untouched

  // A last user message with parts gets no instruction; Stop answers what came.
  std::vector<std::string> lines;
  std::string whole;
  // Numbered words make every prefix of the answer distinct, so a lost or repeated piece would
  // show up in the prefix check below.
  for (int i = 0; i < 30; ++i) {
    lines.push_back(data_line({{"content", "w" + std::to_string(i) + " "}}));
    whole += "w" + std::to_string(i) + " ";
  }
  answer_with({{"raw_stream", lines}, {"chunk_delay_ms", 100}});
  Json parts = Json::array({Json{{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", "hi"}}})}}});
  auto running = std::async(std::launch::async, [&] {
    return stream_chat_quiet(parts, {engine->base_url(), std::nullopt, std::nullopt}, {}, "Extra.");
  });
  // The health check and the first quiet request make two, so a third entry means this one has
  // reached the engine. Stopping before that would leave no text to check. The wait is at most 100
  // times 5 ms.
  for (int i = 0; i < 100 && engine->requests().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Thirty lines 100 ms apart: Stop comes part-way.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  cancel_chat();
  auto partial = running.get();
  // A stopped quiet stream is a success with partial text. After about 800 ms of a 3 second answer
  // it must be neither empty nor whole.
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_FALSE(partial->empty());
  EXPECT_LT(partial->size(), whole.size());
  EXPECT_TRUE(whole.starts_with(*partial)) << *partial;
  auto second = engine->requests().back()["json"]["messages"];
  // There was no system message to join, so the safety text becomes a new first message and the
  // user's message moves to index 1 with its parts unchanged.
  EXPECT_EQ(second[0]["content"], std::string(chat::safety_text));
  EXPECT_EQ(second[1]["content"], nlohmann::json::parse(parts[0]["content"].dump()));
}

// ------------------------------------------------------------------ one-off

TEST_F(Stream, OneOffAnswersTheMessageAndTheCounts) {
  struct Case {
    const char* name;
    Json reply;
    Json message;
    std::optional<std::uint32_t> prompt, completion;
  } cases[] = {
      {"content, no tool calls", {{"content", "Filed."}, {"prompt_tokens", 30}, {"completion_tokens", 2}},
       {{"role", "assistant"}, {"content", "Filed."}}, 30, 2},
      {"empty choices", {{"raw_body", R"({"choices":[]})"}}, nullptr, {}, {}},
      {"odd counts", {{"raw_body", R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":-3,"completion_tokens":2.5}})"}},
       {{"content", "x"}}, {}, {}},
      {"not the expected shape", {{"raw_body", R"([1,2])"}}, nullptr, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with(c.reply);
    OneOffRequest r;
    r.base_url = engine->base_url();
    r.messages = user("file this");
    auto done = complete_once(r);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->message, c.message);
    EXPECT_EQ(done->prompt_tokens, c.prompt);
    EXPECT_EQ(done->completion_tokens, c.completion);
  }
  // One-off requests go straight to the address they are given and tell the page nothing.
  EXPECT_TRUE(shell.events().empty());
}

// Optional members must be absent from the body, not null. A max_tokens of 0 counts as not given,
// so the first case has no such key; tools bring tool_choice along, and a thinking value brings
// chat_template_kwargs.
TEST_F(Stream, OneOffBodyCarriesOnlyItsMembers) {
  answer_with({{"content", "ok"}});
  Json tools = Json::array({Json{{"type", "function"}, {"function", {{"name", "files__read"}}}}});
  struct Case {
    std::optional<std::uint32_t> max_tokens;
    std::optional<Json> tools;
    std::optional<bool> thinking;
  } cases[] = {{0, tools, false}, {80, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    OneOffRequest r;
    // The address already ends in /v1/ here, and the request must still reach the engine.
    r.base_url = engine->base_url() + "/v1/";
    r.messages = user("x");
    r.model = "llama3";
    r.temperature = 0.1f;
    r.max_tokens = c.max_tokens;
    r.tools = c.tools;
    r.thinking = c.thinking;
    ASSERT_TRUE(complete_once(r));
    auto body = engine->requests().back()["json"];
    std::vector<std::string> keys;
    for (auto& [k, v] : body.items()) keys.push_back(k);
    // Sorting makes the comparison independent of the order in which the body lists its members.
    std::sort(keys.begin(), keys.end());
    if (c.tools) {
      EXPECT_EQ(keys, (std::vector<std::string>{"chat_template_kwargs", "messages", "model", "stream", "temperature",
                                                "tool_choice", "tools"}));
      EXPECT_EQ(body["tool_choice"], "auto");
      EXPECT_EQ(body["chat_template_kwargs"], (nlohmann::json{{"enable_thinking", false}}));
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"max_tokens", "messages", "model", "stream", "temperature"}));
      EXPECT_EQ(body["max_tokens"], 80);
    }
    EXPECT_EQ(body["stream"], false);
    // Compared as a widened float for the same reason as in the streamed request: 0.1f is not the
    // double 0.1.
    EXPECT_EQ(body["temperature"].get<double>(), static_cast<double>(0.1f));
  }
}

// The columns follow from the bodies: with nothing before the brackets, the 257th is the first one
// too deep, and 1e400 starts after 39 characters and so ends at column 44. The body past the cap
// is valid JSON, two bytes over the limit, so its length alone makes it fail.
TEST_F(Stream, OneOffFailuresAndTheCountInFlight) {
  struct Case {
    const char* name;
    Json reply;
    std::string starts_with;
    long timeout_ms = 0;
  } cases[] = {
      {"a second JSON value after the first", {{"raw_body", R"({"choices":[]} {"x":1})"}}, std::string(read_json_prefix)},
      {"not JSON", {{"raw_body", "<html>"}}, std::string(read_json_prefix)},
      {"nested 20,000 levels", {{"raw_body", std::string(20'000, '[') + std::string(20'000, ']')}},
       std::string(read_json_prefix) + "nested deeper than 256 levels at line 1 column 257"},
      {"a number past a double's range", {{"raw_body", R"({"choices":[],"usage":{"prompt_tokens":1e400}})"}},
       std::string(read_json_prefix) + "number overflow parsing '1e400' at line 1 column 44"},
      {"an answer past the cap", {{"raw_body", "[" + std::string(one_off_answer_limit, ' ') + "]"}},
       std::string(read_json_prefix) + "the answer is longer than 16777216 bytes"},
      {"the context is too small",
       {{"status", 400}, {"error", {{"error", {{"message", "Context size has been exceeded."}}}}}},
       "This is too much for the AI to read at once. Start a new chat, or attach less."},
      {"the limit passes", {{"delay_ms", 3000}}, "The AI did not answer. Details: ", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with(c.reply);
    OneOffRequest r;
    r.base_url = engine->base_url();
    r.messages = user("x");
    // Zero leaves the request's own default limit in place.
    if (c.timeout_ms) r.timeout_ms = c.timeout_ms;
    auto done = complete_once(r);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.starts_with)) << done.error();
    EXPECT_EQ(in_flight().load(), 0u);
  }

  // One more while it waits; Stop does not reach it.
  answer_with({{"content", "late"}, {"delay_ms", 300}});
  OneOffRequest r;
  r.base_url = engine->base_url();
  r.messages = user("x");
  // The lambda holds r by reference. That works because r is declared before the future, whose
  // destructor waits for the thread if the test leaves early.
  auto running = std::async(std::launch::async, [&] { return complete_once(r); });
  // At most 200 ms of waiting, which is less than the engine's delay of 300 ms, so the request
  // should still be open when the count is read.
  for (int i = 0; i < 100 && in_flight().load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(in_flight().load(), 1u);
  cancel_chat();
  auto done = running.get();
  ASSERT_TRUE(done) << done.error();
  // The full answer comes back even though Stop was pressed while the request was waiting.
  EXPECT_EQ(done->message["content"], "late");
  EXPECT_TRUE(chat_cancel_flag().load());  // neither read nor cleared
}

}  // namespace
}  // namespace tovrin::engine
