// The chat's streamed-text payload and the safety text every model turn
// carries in its leading system message.
#include <gtest/gtest.h>

#include "replies/replies.h"
#include "platform/shell_test_hooks.h"

namespace tovrin::chat {
namespace {

// These tests pin the exact payloads and reply JSON that chat turns hand to the page. Event tests
// send through a null shell, which records each event, and compare the dumped payload as text, so
// key order and explicit nulls count as much as values. The safety tests feed message lists to
// safety_prompt and feed its result back in. The reply tests fill a ChatReply and check which
// members appear and in what order.
Json msg(const std::string& role, const Json& content) { return Json{{"role", role}, {"content", content}}; }

TEST(RunText, RunFirstAndNullWithoutARun) {
  platform::NullShell shell;
  ASSERT_TRUE(emit_run_text(shell, "chat-token", "run-3", "Hel"));
  ASSERT_TRUE(emit_run_text(shell, "chat-reasoning", std::nullopt, "hmm"));
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "chat-token");
  EXPECT_EQ(events[0].payload.dump(), R"({"run":"run-3","text":"Hel"})");
  EXPECT_EQ(events[1].name, "chat-reasoning");
  EXPECT_EQ(events[1].payload.dump(), R"({"run":null,"text":"hmm"})");
}

TEST(SafetyPrompt, AddedOnceToTheLeadingSystemMessage) {
  const std::string safety(safety_text);
  // Pins the byte length, so even a one-character edit to the safety text must be made here as
  // well.
  ASSERT_EQ(safety.size(), 328u);
  struct Case {
    const char* name;
    Json list;
    Json first;
    std::size_t size;
  } cases[] = {
      {"a user message first", Json::array({msg("user", "hi")}), msg("system", safety), 2},
      {"after the system text", Json::array({msg("system", "Be kind."), msg("user", "hi")}),
       msg("system", "Be kind.\n\n" + safety), 2},
      {"already there", Json::array({msg("system", "Be kind.\n\n" + safety + "\n\nMore."), msg("user", "hi")}),
       msg("system", "Be kind.\n\n" + safety + "\n\nMore."), 2},
      {"in a later system message only",
       Json::array({msg("system", "A."), msg("system", safety), msg("user", "hi")}), msg("system", "A.\n\n" + safety),
       3},
      {"an empty list", Json::array(), msg("system", safety), 1},
  };
  for (const auto& c : cases) {
    // Only the leading message counts: in the case with "A." first, the text is added there
    // although the second system message already holds it, and the size stays 3. A list without a
    // leading system message grows by one, so the empty list becomes 1.
    Json out = safety_prompt(c.list);
    EXPECT_EQ(out[0], c.first) << c.name;
    EXPECT_EQ(out.size(), c.size) << c.name;
    EXPECT_EQ(safety_prompt(out), out) << c.name;  // never twice
  }
}


TEST(ChatReplyJson, AReplyWithoutTheAiHasTheEightMembersAndItsSource) {
  ChatReply r;
  r.reply = "Hi.";
  r.source = "app";
  EXPECT_EQ(chat_reply_json(r).dump(),
            R"({"reply":"Hi.","reasoning":"","tokens":0,"ms":0,"first_token_ms":null,"cancelled":false,)"
            R"("prompt_tokens":null,"completion_tokens":null,"source":"app"})");
  // With source gone, nine members become eight. The three unset numbers still count because they
  // are written as null, while unset optional members such as source leave no key.
  r.source.reset();
  EXPECT_EQ(chat_reply_json(r).size(), 8u);  // no empty lists, no nulls for the optional members
}

TEST(ChatReplyJson, AFullReplyKeepsTheTableOrder) {
  ChatReply r;
  r.reply = "a";
  r.reasoning = "b";
  r.tokens = 3;
  r.ms = 40;
  r.first_token_ms = 5;
  r.prompt_tokens = 7;
  r.completion_tokens = 2;
  r.tools.push_back(ToolRun{"c#1", "files", "read", true, "ok", Json{{"path", "x"}}, std::nullopt, std::nullopt});
  r.source = "calendar";
  r.read_calendar = true;
  r.read_untrusted = true;
  r.cut_files = {"a.txt"};
  r.cut_chars = 6000;
  // An empty context gives the step null for run and staff, and without detail no such key is
  // written, as the dump below shows.
  r.steps.push_back(build_step(ChatContext{}, "memory", "done", "Read 1 line from memory"));
  r.asked_staff = "chef";
  r.remember_id = "m1";
  std::vector<std::string> keys;
  Json j = chat_reply_json(r);
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The comparison relies on iteration following the order of writing, so moving a member in
  // chat_reply_json fails here. cancelled was not set and still appears.
  EXPECT_EQ(keys, (std::vector<std::string>{"reply", "reasoning", "tokens", "ms", "first_token_ms", "cancelled",
                                            "prompt_tokens", "completion_tokens", "tools", "source", "read_calendar",
                                            "read_untrusted", "cut_files", "cut_chars", "steps", "asked_staff",
                                            "remember_id"}));
  EXPECT_EQ(j["tools"][0].dump(),
            R"({"id":"c#1","server":"files","tool":"read","ok":true,"result":"ok","arguments":{"path":"x"},)"
            R"("put_back":null,"skipped":null})");
  EXPECT_EQ(j["steps"][0].dump(),
            R"({"key":"memory","state":"done","text":"Read 1 line from memory","run":null,"staff":null})");
}

TEST(ChatSteps, RunningIsSentDoneIsSentAndKeptDetailOnlyWhenSet) {
  platform::NullShell shell;
  ChatContext ctx{"conv", "run-2", "chef", std::nullopt};
  std::vector<ChatStep> steps;
  ASSERT_TRUE(emit_step_running(shell, ctx, "calendar", "Checking your calendar"));
  ASSERT_TRUE(emit_step_done(shell, ctx, steps, "calendar", "Checked your calendar"));
  // Two events were sent but one step is kept: the running step goes to the page alone, and the
  // done step also goes into the list that ends up in the reply.
  ASSERT_EQ(steps.size(), 1u);
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "chat-step");
  EXPECT_EQ(events[0].payload.dump(),
            R"({"key":"calendar","state":"running","text":"Checking your calendar","run":"run-2","staff":"chef"})");
  // Changes a copy, so the step kept in the list stays without detail.
  ChatStep with_detail = steps[0];
  with_detail.detail = {"a.pdf"};
  EXPECT_EQ(to_json(with_detail)["detail"].dump(), R"(["a.pdf"])");
}

TEST(ChatToken, ADirectAnswerIsOneEventAndReadsTheCalendarOnlyForItsWord) {
  platform::NullShell shell;
  auto cal = emit_chat_token(shell, "run-1", "You have two events today.", "calendar");
  auto app = emit_chat_token(shell, "run-1", "Done.", "app");
  auto home = emit_reply_token(shell, std::nullopt, "The lamp is on.");
  // The last argument becomes the source, and of the two words tried, "calendar" sets
  // read_calendar and "app" does not. emit_reply_token takes no such word and leaves source unset.
  EXPECT_TRUE(cal.read_calendar);
  EXPECT_FALSE(app.read_calendar);
  EXPECT_EQ(app.source, "app");
  EXPECT_FALSE(home.source);
  auto events = shell.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload.dump(), R"({"run":"run-1","text":"You have two events today."})");
  EXPECT_EQ(events[2].payload.dump(), R"({"run":null,"text":"The lamp is on."})");
}

}  // namespace
}  // namespace tovrin::chat
