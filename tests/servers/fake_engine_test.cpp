// Runs fake-llama-server and checks what it says on the wire.

#include "fake_engine_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace {

using nlohmann::json;
using tovrin::testing::FakeEngine;
using tovrin::testing::FakeEngineOptions;

// Leaves the remaining options at their defaults, so a model file is passed and an inherited
// LLAMA_API_KEY is removed unless env sets one.
FakeEngineOptions opts(std::map<std::string, std::string> env, std::vector<std::string> args = {}) {
  FakeEngineOptions o;
  o.env = std::move(env);
  o.args = std::move(args);
  return o;
}

// Gives nullptr when the engine could not be started, so callers check the pointer before using
// it. A failed health wait is recorded as a test failure but still returns the engine. Pass wait =
// false for an engine that is meant to stay unhealthy, to exit, or to be watched while it loads.
std::unique_ptr<FakeEngine> start(FakeEngineOptions options = {}, bool wait = true) {
  auto engine = FakeEngine::start(std::move(options));
  if (!engine) {
    ADD_FAILURE() << engine.error();
    return nullptr;
  }
  if (wait) {
    auto ok = (*engine)->wait_healthy();
    if (!ok) ADD_FAILURE() << ok.error();
  }
  return std::move(*engine);
}

httplib::Client client_for(const FakeEngine &engine) {
  httplib::Client c("127.0.0.1", engine.port());
  c.set_read_timeout(std::chrono::seconds(10));
  return c;
}

// The system message comes first and the user text last, so an echo of the text shows that the
// engine picked the user message and not the first one.
json user_messages(const std::string &text) {
  return json::array({{{"role", "system"}, {"content", "Be brief."}}, {{"role", "user"}, {"content", text}}});
}

// A status of 0 means that no HTTP answer came. parsed is a discarded value when the body is not
// JSON, as with an event stream, so tests of such answers look at body instead.
struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
  json parsed;
};

// A missing answer is recorded as a failure here and yields an Answer with status 0, so the
// caller's own status check fails as well. Tests that expect the connection to break use httplib
// directly.
Answer post(FakeEngine &engine, const std::string &path, const json &body, httplib::Headers headers = {}) {
  auto c = client_for(engine);
  auto res = c.Post(path.c_str(), headers, body.dump(), "application/json");
  if (!res) {
    ADD_FAILURE() << "no answer from " << path << ": " << httplib::to_string(res.error());
    return {};
  }
  return {res->status, res->body, res->get_header_value("Content-Type"), json::parse(res->body, nullptr, false)};
}

Answer get(FakeEngine &engine, const std::string &path, httplib::Headers headers = {}) {
  auto c = client_for(engine);
  auto res = c.Get(path.c_str(), headers);
  if (!res) {
    ADD_FAILURE() << "no answer from " << path << ": " << httplib::to_string(res.error());
    return {};
  }
  return {res->status, res->body, res->get_header_value("Content-Type"), json::parse(res->body, nullptr, false)};
}

// The payloads of the "data: " lines of an event stream; checks that every
// other line is blank.
std::vector<std::string> data_lines(const std::string &stream) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    size_t end = stream.find('\n', pos);
    // A last line without a newline runs to the end of the stream; pos then lands past the end and
    // the loop stops.
    if (end == std::string::npos) end = stream.size();
    std::string line = stream.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    // rfind() with position 0 can match only at the start of the line, so this is a prefix test.
    // The prefix is six characters long, which is what substr(6) cuts off below.
    EXPECT_EQ(line.rfind("data: ", 0), 0u) << line;
    out.push_back(line.substr(6));
  }
  return out;
}

// The piece counters count deltas, not characters, and an empty string counts as a piece. They let
// a test tell "Hello" sent whole from "Hel" and "lo".
struct Streamed {
  std::string content, reasoning;
  int content_pieces = 0, reasoning_pieces = 0;
  std::vector<json> chunks;
  bool done_last = false;
};

// Joins the deltas of a whole event stream back into text. Each payload other than [DONE] must be
// JSON: this parse throws on bad input, unlike the one in post(), so a stream with deliberately
// broken lines has to be compared as raw text.
Streamed read_stream(const std::string &body) {
  Streamed s;
  auto lines = data_lines(body);
  s.done_last = !lines.empty() && lines.back() == "[DONE]";
  for (const auto &l : lines) {
    if (l == "[DONE]") continue;
    json j = json::parse(l);
    s.chunks.push_back(j);
    // The usage chunk has an empty choices array, so it is kept in chunks but adds nothing to the
    // text.
    if (!j["choices"].empty()) {
      const json &d = j["choices"][0]["delta"];
      // The type check keeps a null content from being counted as a piece or read as a string.
      if (d.contains("content") && d["content"].is_string()) {
        s.content += d["content"].get<std::string>();
        ++s.content_pieces;
      }
      if (d.contains("reasoning_content")) {
        s.reasoning += d["reasoning_content"].get<std::string>();
        ++s.reasoning_pieces;
      }
    }
  }
  return s;
}

// ---- health and loading -----------------------------------------------------

TEST(FakeEngineHealth, AnswersLoadingThenOk) {
  // The load time must outlast the first poll and the two requests that expect 503, so shortening
  // it makes this test flaky. Waiting for health in start() would skip the loading phase
  // altogether, hence false.
  auto engine = start(opts({{"TOVRIN_FAKE_LOAD_MS", "700"}}), false);
  ASSERT_TRUE(engine);
  auto first = engine->wait_answering();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 503);
  auto loading = get(*engine, "/health");
  EXPECT_EQ(loading.status, 503);
  EXPECT_EQ(loading.parsed["error"]["message"], "Loading model");
  EXPECT_EQ(loading.parsed["error"]["type"], "unavailable_error");
  EXPECT_EQ(post(*engine, "/v1/chat/completions", {{"messages", user_messages("hi")}}).status, 503);

  ASSERT_TRUE(engine->wait_healthy());
  auto ok = get(*engine, "/health");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"status":"ok"})");
  EXPECT_NE(engine->stderr_text().find("starting the main loop"), std::string::npos);
}

TEST(FakeEngineHealth, NeverReadyKeepsLoading) {
  auto engine = start(opts({{"TOVRIN_FAKE_NEVER_READY", "1"}}), false);
  ASSERT_TRUE(engine);
  // Any HTTP status ends this wait, so it returns on the 503 that wait_healthy() would keep
  // polling past.
  ASSERT_TRUE(engine->wait_answering());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(get(*engine, "/health").status, 503);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The child does not end by itself here; the destructor kills it.
  EXPECT_TRUE(engine->running());
}

// ---- the engine key -----------------------------------------------------------

TEST(FakeEngineKey, RefusesRequestsWithoutTheKey) {
  struct Case {
    const char *name;
    // Picks which of the two engines below gets the request: the one with an open /health or the
    // one that asks for the key there too.
    bool health_needs_key;
    std::string method, path;
    httplib::Headers headers;
    int status;
  };
  const httplib::Headers none, right{{"Authorization", "Bearer k3y"}}, wrong{{"Authorization", "Bearer nope"}},
      x_api{{"X-Api-Key", "k3y"}};
  const std::vector<Case> cases = {
      {"health is open", false, "GET", "/health", none, 200},
      {"models are open", false, "GET", "/v1/models", none, 200},
      {"chat without key", false, "POST", "/v1/chat/completions", none, 401},
      {"chat with wrong key", false, "POST", "/v1/chat/completions", wrong, 401},
      {"chat with bearer key", false, "POST", "/v1/chat/completions", right, 200},
      {"chat with X-Api-Key", false, "POST", "/v1/chat/completions", x_api, 200},
      {"template without key", false, "POST", "/apply-template", none, 401},
      {"template with key", false, "POST", "/apply-template", right, 200},
      {"locked health without key", true, "GET", "/health", none, 401},
      {"locked health with key", true, "GET", "/health", right, 200},
  };
  // One engine per setting serves all the cases, which saves a start for each row. start() can
  // wait for health on the locked one as well, because wait_healthy() sends the LLAMA_API_KEY
  // found in the child's environment.
  std::map<bool, std::unique_ptr<FakeEngine>> engines;
  for (bool locked : {false, true}) {
    FakeEngineOptions o = opts({{"LLAMA_API_KEY", "k3y"}});
    if (locked) o.env["TOVRIN_FAKE_HEALTH_NEEDS_KEY"] = "1";
    engines[locked] = start(o);
    ASSERT_TRUE(engines[locked]);
  }
  for (const auto &c : cases) {
    // Names the row in failure messages, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    auto &e = *engines[c.health_needs_key];
    Answer a = c.method == "GET" ? get(e, c.path, c.headers)
                                 : post(e, c.path, {{"messages", user_messages("hi")}}, c.headers);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 401) {
      EXPECT_EQ(a.parsed["error"]["message"], "Invalid API Key");
    }
  }
}

// ---- streaming completion ----------------------------------------------------

TEST(FakeEngineStream, EchoesTheLastUserMessageAsEvents) {
  auto engine = start();
  ASSERT_TRUE(engine);
  auto a = post(*engine, "/v1/chat/completions",
                {{"messages", user_messages("hello there")}, {"stream", true},
                 {"stream_options", {{"include_usage", true}}}});
  ASSERT_EQ(a.status, 200);
  // Only the start is compared, so a suffix such as a charset is accepted.
  EXPECT_EQ(a.content_type.rfind("text/event-stream", 0), 0u);
  auto s = read_stream(a.body);
  EXPECT_TRUE(s.done_last);
  EXPECT_EQ(s.content, "You said: hello there");
  // One piece per word: "You ", "said: ", "hello " and "there".
  EXPECT_EQ(s.content_pieces, 4);
  EXPECT_EQ(s.reasoning_pieces, 0);
  ASSERT_GE(s.chunks.size(), 3u);
  EXPECT_EQ(s.chunks.front()["choices"][0]["delta"]["role"], "assistant");
  // With include_usage the stream ends in a finish chunk and then a usage chunk, so the finish
  // reason sits last but one. The size check above keeps this index in range.
  const json &finish = s.chunks[s.chunks.size() - 2];
  EXPECT_EQ(finish["choices"][0]["finish_reason"], "stop");
  EXPECT_TRUE(finish.contains("timings"));
  const json &usage = s.chunks.back();
  EXPECT_TRUE(usage["choices"].empty());
  EXPECT_EQ(usage["usage"]["completion_tokens"], 4);
  EXPECT_GT(usage["usage"]["prompt_tokens"].get<int>(), 0);
  EXPECT_EQ(usage["object"], "chat.completion.chunk");

  // Without include_usage no chunk carries usage.
  auto plain = read_stream(post(*engine, "/v1/chat/completions",
                                {{"messages", user_messages("hi")}, {"stream", true}}).body);
  for (const auto &c : plain.chunks) EXPECT_FALSE(c.contains("usage"));
}

// ---- scripted answers and one-off completion -----------------------------------

class FakeEngineScripted : public ::testing::Test {
 protected:
  // Starts an engine reading its script from a file the test writes.
  void SetUp() override {
    // mkdtemp() fills in the X's inside folder_ itself, so script_ may be built only after it. The
    // initial "{}" makes sure the file exists before an engine is pointed at it.
    folder_ = std::filesystem::temp_directory_path() / "fake-engine-script-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    script_ = folder_ + "/script.json";
    std::ofstream(script_) << "{}";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Opening the stream truncates the old script, and the temporary closes at the end of the
  // statement, so the whole text is in the file before the next request goes out. Tests call this
  // while the engine is running, which works because the engine picks up a changed file.
  void script(const json &j) { std::ofstream(script_) << j.dump(); }
  // Sets the script path over whatever the caller put in the environment; the other options pass
  // through unchanged.
  std::unique_ptr<FakeEngine> engine(FakeEngineOptions o = {}) {
    o.env["TOVRIN_FAKE_SCRIPT"] = script_;
    return start(std::move(o));
  }
  // Asks for a plain JSON answer and checks for 200, so it does not suit scripts that set an error
  // status.
  json one_off(FakeEngine &e, const std::string &text) {
    auto a = post(e, "/v1/chat/completions", {{"messages", user_messages(text)}, {"stream", false}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.parsed;
  }
  std::string folder_, script_;
};

TEST_F(FakeEngineScripted, StreamSendsScriptedReasoningContentAndCounts) {
  auto e = engine();
  ASSERT_TRUE(e);
  // The token counts are chosen to differ from anything the engine would count here: three content
  // pieces are sent, yet usage must report 40.
  script(json{{"reasoning", "Let me think"}, {"chunks", {"Hel", "lo", ""}},
              {"prompt_tokens", 812}, {"completion_tokens", 40}});
  auto s = read_stream(post(*e, "/v1/chat/completions",
                            {{"messages", user_messages("hi")}, {"stream", true},
                             {"stream_options", {{"include_usage", true}}}})
                           .body);
  EXPECT_EQ(s.reasoning, "Let me think");
  EXPECT_EQ(s.reasoning_pieces, 3);  // one piece per word
  EXPECT_EQ(s.content, "Hello");
  EXPECT_EQ(s.content_pieces, 3);  // the empty piece is sent too
  // Index 0 is the chunk that carries the role, so the first reasoning piece is at index 1.
  EXPECT_TRUE(s.chunks[1]["choices"][0]["delta"].contains("reasoning_content"));  // reasoning first
  EXPECT_EQ(s.chunks.back()["usage"]["prompt_tokens"], 812);
  EXPECT_EQ(s.chunks.back()["usage"]["completion_tokens"], 40);
}

TEST_F(FakeEngineScripted, StreamSendsToolCallsAndRawLines) {
  auto e = engine();
  ASSERT_TRUE(e);
  // The arguments are given as a string here; the script in the one-off test below gives an object
  // instead, and both forms are accepted.
  script(json{{"tool_calls", {{{"id", "c1"}, {"name", "a__b"}, {"arguments", "{}"}}}}});
  auto s = read_stream(post(*e, "/v1/chat/completions", {{"messages", user_messages("hi")}, {"stream", true}}).body);
  EXPECT_EQ(s.content_pieces, 0);
  ASSERT_GE(s.chunks.size(), 3u);
  const json &call = s.chunks[1]["choices"][0]["delta"]["tool_calls"][0];
  EXPECT_EQ(call["index"], 0);
  EXPECT_EQ(call["function"]["name"], "a__b");
  // No usage was asked for, so the finish chunk is the last one, not the last but one.
  EXPECT_EQ(s.chunks.back()["choices"][0]["finish_reason"], "tool_calls");

  script(json{{"raw_stream", {"event: x", ": comment", "data: not json", "data: [DONE]"}}});
  // Each scripted line is sent as it stands with one newline added. The body is compared directly
  // because read_stream() would reject the "event:" line and throw on "not json".
  auto a = post(*e, "/v1/chat/completions", {{"messages", user_messages("hi")}, {"stream", true}});
  EXPECT_EQ(a.body, "event: x\n: comment\ndata: not json\ndata: [DONE]\n");
}

TEST_F(FakeEngineScripted, OneOffEchoesByDefault) {
  auto e = engine();
  ASSERT_TRUE(e);
  json a = one_off(*e, "what time is it");
  EXPECT_EQ(a["object"], "chat.completion");
  EXPECT_EQ(a["choices"][0]["message"]["role"], "assistant");
  EXPECT_EQ(a["choices"][0]["message"]["content"], "You said: what time is it");
  EXPECT_FALSE(a["choices"][0]["message"].contains("tool_calls"));
  EXPECT_EQ(a["choices"][0]["finish_reason"], "stop");
  EXPECT_EQ(a["usage"]["completion_tokens"], 6);  // one per word
}

TEST_F(FakeEngineScripted, RepliesFollowTheScriptInOrderAndByMatch) {
  auto e = engine();
  ASSERT_TRUE(e);
  // Entries without "match" are used up in order, while an entry with "match" answers requests
  // whose text contains it and does not take a turn. So "read my file" gets the tool call, "what
  // is the weather" gets "Sunny.", and "go on" still gets the second entry, "All done.".
  script(json::array({
      {{"tool_calls", {{{"id", "call_1"}, {"name", "files__read"}, {"arguments", {{"q", 1}}}}}}},
      {{"content", "All done."}, {"prompt_tokens", 7}},
      {{"match", "weather"}, {"content", "Sunny."}},
  }));
  json first = one_off(*e, "read my file");
  const json &msg = first["choices"][0]["message"];
  // A reply made only of tool calls has a null content rather than an empty string.
  EXPECT_TRUE(msg["content"].is_null());
  EXPECT_EQ(first["choices"][0]["finish_reason"], "tool_calls");
  ASSERT_EQ(msg["tool_calls"].size(), 1u);
  EXPECT_EQ(msg["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(msg["tool_calls"][0]["type"], "function");
  EXPECT_EQ(msg["tool_calls"][0]["function"]["name"], "files__read");
  // The script gave an object, but the answer must hold it as a string of JSON text.
  EXPECT_EQ(msg["tool_calls"][0]["function"]["arguments"], R"({"q":1})");

  EXPECT_EQ(one_off(*e, "what is the weather")["choices"][0]["message"]["content"], "Sunny.");
  json second = one_off(*e, "go on");
  EXPECT_EQ(second["choices"][0]["message"]["content"], "All done.");
  EXPECT_EQ(second["usage"]["prompt_tokens"], 7);
  EXPECT_EQ(one_off(*e, "again")["choices"][0]["message"]["content"], "All done.");  // the last repeats

  script(json{{"content", "New script."}});  // a changed file starts over
  EXPECT_EQ(one_off(*e, "x")["choices"][0]["message"]["content"], "New script.");
}

TEST_F(FakeEngineScripted, ErrorsAndRawBodies) {
  auto e = engine();
  ASSERT_TRUE(e);
  json ctx_error = {{"error", {{"code", 400}, {"message", "the request exceeds the available context size"}}}};
  // An error given as an object becomes the JSON body itself; the plain string in the next script
  // is sent as bare text.
  script(json{{"status", 400}, {"error", ctx_error}});
  auto a = post(*e, "/v1/chat/completions", {{"messages", user_messages("hi")}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.parsed, ctx_error);

  script(json{{"status", 404}, {"error", "bad model"}});
  a = post(*e, "/v1/chat/completions", {{"messages", user_messages("hi")}});
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "bad model");

  script(json{{"raw_body", R"({"choices":[]} {"x":1})"}});
  // The two values in a row are not one valid JSON document, so parsed would be discarded and the
  // raw body is compared.
  EXPECT_EQ(post(*e, "/v1/chat/completions", {{"messages", user_messages("hi")}}).body, R"({"choices":[]} {"x":1})");

  // An unknown key in a script gives a 500 that names it, so a misspelled script shows up in the
  // test that wrote it instead of passing as an empty one.
  script(json{{"contnet", "typo"}});
  a = post(*e, "/v1/chat/completions", {{"messages", user_messages("hi")}});
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(a.body.find("contnet"), std::string::npos);
}

TEST(FakeEngineLimits, ContextSizeAndMaxTokens) {
  // The context is shared between the parallel slots: 256 / 2 = 128, which is the n_ctx expected
  // in the error below.
  auto engine = start(opts({}, {"--ctx-size", "256", "--parallel", "2"}));
  ASSERT_TRUE(engine);
  auto a = post(*engine, "/v1/chat/completions", {{"messages", user_messages(std::string(600, 'a'))}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.parsed["error"]["type"], "exceed_context_size_error");
  EXPECT_NE(a.parsed["error"]["message"].get<std::string>().find("context size"), std::string::npos);
  EXPECT_EQ(a.parsed["error"]["n_ctx"], 128);

  a = post(*engine, "/v1/chat/completions", {{"messages", user_messages("one two three")}, {"max_tokens", 2}});
  // The full reply would be five pieces, "You said: one two three". The limit of 2 keeps "You "
  // and "said: ", so the trailing space is part of the expected text.
  EXPECT_EQ(a.parsed["choices"][0]["message"]["content"], "You said: ");
  EXPECT_EQ(a.parsed["choices"][0]["finish_reason"], "length");
}

// ---- apply-template and models -------------------------------------------------

TEST(FakeEngineTemplate, AnswersThePromptOrTheScriptedError) {
  // A conversation with a tool call and its result, so the prompt can show whether the template
  // renders the tool turn.
  json probe = {{"messages",
                 {{{"role", "user"}, {"content", "."}},
                  {{"role", "assistant"},
                   {"content", ""},
                   {"tool_calls", {{{"id", "t"}, {"type", "function"}, {"function", {{"name", "t"}, {"arguments", "{}"}}}}}}},
                  {{"role", "tool"}, {"tool_call_id", "t"}, {"content", "."}}}}};
  auto engine = start();
  ASSERT_TRUE(engine);
  auto a = post(*engine, "/apply-template", probe);
  EXPECT_EQ(a.status, 200);
  ASSERT_TRUE(a.parsed["prompt"].is_string());
  // The dot is the tool message's content, so this match shows that the result landed in a turn of
  // its own.
  EXPECT_NE(a.parsed["prompt"].get<std::string>().find("<|im_start|>tool\n."), std::string::npos);

  // start() still waits for a 200 from /health here, so the status set applies to the template
  // request and not to the whole engine.
  auto refusing = start(opts({{"TOVRIN_FAKE_APPLY_TEMPLATE_STATUS", "500"}}));
  ASSERT_TRUE(refusing);
  EXPECT_EQ(post(*refusing, "/apply-template", probe).status, 500);
}

TEST(FakeEngineModels, ListsTheModelAndActsAsAnotherComputer) {
  auto engine = start();
  ASSERT_TRUE(engine);
  auto a = get(*engine, "/v1/models");
  EXPECT_EQ(a.status, 200);
  ASSERT_EQ(a.parsed["data"].size(), 1u);
  EXPECT_EQ(a.parsed["data"][0]["id"], engine->model_path());

  auto remote_options = opts({{"TOVRIN_FAKE_MODE", "openai"}, {"LLAMA_API_KEY", "sk-1"}, {"TOVRIN_FAKE_MODELS", "m1,m2"}});
  remote_options.pass_model = false;
  // In this mode /health answers 404, so wait_healthy() would run out of time. wait_answering()
  // takes the 404, or a 401, as a sign that the server is up.
  auto remote = start(remote_options, false);
  ASSERT_TRUE(remote);
  ASSERT_TRUE(remote->wait_answering());
  httplib::Headers key{{"Authorization", "Bearer sk-1"}};
  EXPECT_EQ(get(*remote, "/v1/models").status, 401);
  a = get(*remote, "/v1/models", key);
  EXPECT_EQ(a.status, 200);
  // The list "m1,m2" is split at the comma, which puts m2 at index 1.
  EXPECT_EQ(a.parsed["data"][1]["id"], "m2");
  EXPECT_EQ(get(*remote, "/health", key).status, 404);
  EXPECT_EQ(post(*remote, "/apply-template", {{"messages", json::array()}}, key).status, 404);
  a = post(*remote, "/v1/chat/completions", {{"messages", user_messages("hi")}, {"model", "m2"}}, key);
  EXPECT_EQ(a.parsed["model"], "m2");
  EXPECT_EQ(a.parsed["choices"][0]["message"]["content"], "You said: hi");

  auto raw = start(opts({{"TOVRIN_FAKE_MODELS_JSON", R"({"data":[{"id":3},{"x":1},{"id":"ok"}]})"}}));
  ASSERT_TRUE(raw);
  // The JSON is passed on unchanged, including the numeric id and the entry without one, so
  // callers can be tested against odd model lists.
  EXPECT_EQ(get(*raw, "/v1/models").body, R"({"data":[{"id":3},{"x":1},{"id":"ok"}]})");
}

// ---- recording -------------------------------------------------------------------

TEST(FakeEngineRecord, RecordsStartAndEveryRequestBeforeAnswering) {
  auto engine = start(opts({{"LLAMA_API_KEY", "k3y"}},
                            {"--ctx-size", "8192", "--jinja", "--weird-flag", "value", "--mmproj", "/p/mm.gguf"}));
  ASSERT_TRUE(engine);
  json body = {{"messages", user_messages("hi")}, {"stream", false}, {"temperature", 0.5}};
  post(*engine, "/v1/chat/completions", body, {{"Authorization", "Bearer k3y"}});

  auto lines = engine->records();
  // The health polls made by start() may add lines of their own, so the test looks at the first
  // and last lines instead of fixed positions. No wait is needed, because a request is written
  // down before it is answered.
  ASSERT_GE(lines.size(), 2u);
  const json &start_line = lines.front();
  EXPECT_EQ(start_line["kind"], "start");
  EXPECT_EQ(start_line["pid"], engine->pid());
  const json &argv = start_line["argv"];
  EXPECT_EQ(argv[0], tovrin::testing::fake_engine_program());
  // Seven entries come before the caller's arguments: the program, -m and its path, --host and its
  // address, --port and its number. The rest must arrive in order, unknown flags included.
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 7, argv.end()),
            (std::vector<std::string>{"--ctx-size", "8192", "--jinja", "--weird-flag", "value", "--mmproj", "/p/mm.gguf"}));
  EXPECT_EQ(start_line["env"]["LLAMA_API_KEY"], "k3y");

  const json &last = lines.back();
  EXPECT_EQ(last["kind"], "request");
  EXPECT_EQ(last["method"], "POST");
  EXPECT_EQ(last["path"], "/v1/chat/completions");
  EXPECT_EQ(last["headers"]["Authorization"], "Bearer k3y");
  EXPECT_EQ(last["headers"]["Content-Type"], "application/json");
  // The client sent no such header, so the record must not list it as one.
  EXPECT_FALSE(last["headers"].contains("REMOTE_ADDR"));
  // body holds the exact text that was sent and json the parsed form, so both are compared.
  EXPECT_EQ(last["body"], body.dump());
  EXPECT_EQ(last["json"], body);

  // A refused request is recorded too.
  get(*engine, "/health");
  post(*engine, "/apply-template", {{"messages", json::array()}});
  auto requests = engine->requests();
  EXPECT_EQ(requests.back()["path"], "/apply-template");
  EXPECT_FALSE(requests.back()["headers"].contains("Authorization"));
}

// ---- failure modes ---------------------------------------------------------------

TEST(FakeEngineFailures, StartFailuresWriteTheEngineLinesAndExit) {
  struct Case {
    const char *name;
    FakeEngineOptions options;
    int exit_code;
    std::vector<std::string> present, absent;
  };
  // present lists text that stderr must hold and absent words that would point to another cause,
  // so each failure can be told apart by its output. The exit code is 1 unless
  // TOVRIN_FAKE_EXIT_CODE changes it, as the memory row does with 3. The missing model row adds a
  // second -m after the one that start() passes, and the later one counts.
  std::vector<Case> cases = {
      {"architecture", opts({{"TOVRIN_FAKE_START_FAIL", "architecture"}}), 1,
       {"unknown model architecture", "failed to load model"}, {"alloc"}},
      {"memory", opts({{"TOVRIN_FAKE_START_FAIL", "memory"}, {"TOVRIN_FAKE_EXIT_CODE", "3"}}), 3,
       {"failed to allocate", "failed to load model"}, {"architecture"}},
      {"other", opts({{"TOVRIN_FAKE_START_FAIL", "other"}}), 1,
       {"failed to load model"}, {"alloc", "memory", "architecture"}},
      {"missing model", opts({}, {"-m", "/nonexistent/m.gguf"}), 1,
       {"failed to open GGUF file '/nonexistent/m.gguf'"}, {"alloc"}},
      {"extra stderr", opts({{"TOVRIN_FAKE_START_FAIL", "other"}, {"TOVRIN_FAKE_STDERR", "api_key = ****\nline two"}}), 1,
       {"api_key = ****\nline two\n"}, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // These engines exit without ever being healthy, so the wait is left out.
    auto engine = start(c.options, false);
    ASSERT_TRUE(engine);
    auto status = engine->wait_exit();
    ASSERT_TRUE(status);
    // WEXITSTATUS() has a meaning only for a child that exited by itself, so this has to stop the
    // test first.
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.exit_code);
    std::string err = engine->stderr_text();
    for (const auto &p : c.present) EXPECT_NE(err.find(p), std::string::npos) << err;
    for (const auto &p : c.absent) EXPECT_EQ(err.find(p), std::string::npos) << err;
  }
}

TEST(FakeEngineFailures, FailsAfterLoadingAndCanEndBySignal) {
  // With a load time the server first answers 503 and only then fails, unlike the cases above that
  // are only waited on for their exit. The load time must be long enough for one poll to get
  // through.
  auto engine = start(opts({{"TOVRIN_FAKE_START_FAIL", "memory"}, {"TOVRIN_FAKE_LOAD_MS", "400"},
                           {"TOVRIN_FAKE_EXIT_SIGNAL", std::to_string(SIGABRT)}}),
                      false);
  ASSERT_TRUE(engine);
  auto first = engine->wait_answering();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 503);
  auto status = engine->wait_exit();
  ASSERT_TRUE(status);
  // The raw status tells a signal from an exit code, so SIGABRT is not mistaken for an exit with
  // the same number.
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGABRT);
}

TEST(FakeEngineFailures, DiesMidAnswer) {
  auto engine = start(opts({{"TOVRIN_FAKE_DIE_AFTER_CHUNKS", "2"}, {"TOVRIN_FAKE_EXIT_CODE", "9"}}));
  ASSERT_TRUE(engine);
  auto c = client_for(*engine);
  httplib::Request req;
  req.method = "POST";
  req.path = "/v1/chat/completions";
  req.set_header("Content-Type", "application/json");
  req.body = json{{"messages", user_messages("one two three four")}, {"stream", true}}.dump();
  std::string got;
  // The receiver keeps the bytes as they arrive, so the part sent before the connection broke can
  // still be checked when send() reports an error.
  req.content_receiver = [&](const char *d, size_t n, uint64_t, uint64_t) {
    got.append(d, n);
    return true;
  };
  auto res = c.send(req);
  // How the break shows up is left open: send() may fail or return a short 200. What must not
  // happen is a complete stream.
  EXPECT_FALSE(res && res->status == 200 && got.find("[DONE]") != std::string::npos);
  EXPECT_EQ(got.find("[DONE]"), std::string::npos);
  // Two content pieces get out, "You " and "said: ", so the next word, "one", must be missing.
  EXPECT_NE(got.find("\"content\":\"said: \""), std::string::npos) << got;
  EXPECT_EQ(got.find("one"), std::string::npos);
  auto status = engine->wait_exit();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 9);

  // A one-off answer dies before answering.
  auto other = start(opts({{"TOVRIN_FAKE_DIE_AFTER_CHUNKS", "0"}}));
  ASSERT_TRUE(other);
  auto c2 = client_for(*other);
  EXPECT_FALSE(c2.Post("/v1/chat/completions", json{{"messages", user_messages("x")}}.dump(), "application/json"));
  // Only the fact that the child ended is checked, not how.
  EXPECT_TRUE(other->wait_exit());
}

// ---- address and stopping -----------------------------------------------------------

TEST(FakeEngineAddress, BindsOnlyTheGivenHostAndPort) {
  auto engine = start();
  ASSERT_TRUE(engine);
  httplib::Client other_host("127.0.0.2", engine->port());
  other_host.set_connection_timeout(std::chrono::seconds(1));
  EXPECT_FALSE(other_host.Get("/health"));

  // The twin is given a free port of its own, but the extra --port comes later and wins, so it
  // tries to bind where the first engine is already listening.
  auto twin = start(opts({}, {"--port", std::to_string(engine->port())}), false);
  ASSERT_TRUE(twin);
  auto status = twin->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(twin->stderr_text().find("couldn't bind HTTP server socket"), std::string::npos);
}

TEST(FakeEngineAddress, ItsPortIsHeldFromTheMomentItIsChosen) {
  // A program that never listens: what holds the port is the client alone.
  FakeEngineOptions options;
  options.program = "/bin/true";
  options.pass_model = false;
  // This calls FakeEngine::start() directly, and without a wait, because the program ends at once
  // and never answers. The port stays held even so, since the descriptor belongs to the FakeEngine
  // object and not to the child.
  auto engine = FakeEngine::start(options);
  ASSERT_TRUE(engine) << engine.error();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons((*engine)->port());
  // SO_REUSEADDR is left unset on this socket on purpose: with it, the bind could succeed beside a
  // holder that does not listen.
  EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << "another test could take the port";
  ::close(fd);
}

TEST(FakeEngineAddress, StopsCleanlyOnSigterm) {
  auto engine = start();
  ASSERT_TRUE(engine);
  ::kill(engine->pid(), SIGTERM);
  // The signal is sent by hand because stop() uses SIGKILL, which a program cannot handle. An exit
  // with code 0 then shows that the engine caught SIGTERM and ended by itself rather than dying
  // from it.
  auto status = engine->wait_exit();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
