// Fitting a chat to the context window: the window of the running engine,
// message sizes, which turns are left out and when the page is told, earlier
// tool rounds, and the extra system text.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/temp_home.h"

namespace tovrin::engine {
namespace {

using testing::TempHome;

// The estimate is a third of the characters, rounded up, plus 8, so the one-letter texts below
// count 9 tokens.
Json msg(const std::string& role, const std::string& content) { return Json{{"role", role}, {"content", content}}; }

// A text whose estimate is exactly `tokens` (8 of them the message's own).
std::string text_of(std::uint64_t tokens) { return std::string((tokens - 8) * 3, 'a'); }

// The engine's state is put in by hand. Each test gets a fresh fixture, so events and settings
// don't carry over to the next.
class Fit : public ::testing::Test {
 protected:
  // A window needs both halves set here: a Running state to exist at all, and the two settings for
  // its size.
  void run_with(std::uint32_t context, std::uint32_t slots = 1) {
    settings.context_length = context;
    settings.parallel_slots = slots;
    set_state(status::Running{"m.gguf", 8080});
  }
  void set_state(EngineStatus state) {
    auto& record = EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = std::move(state);
  }
  // Reading doesn't clear the list, so a test that cuts more than once sees the earlier counts
  // again.
  std::vector<Json> fitted_events() {
    std::vector<Json> out;
    for (auto& e : shell.events())
      if (e.name == "context-fitted") out.push_back(e.payload);
    return out;
  }

  // The order matters: shell must exist before owner is built on it, and owner is destroyed before
  // shell and home.
  TempHome home;
  platform::NullShell shell;
  Engine owner{shell};
  Settings settings;
};

TEST_F(Fit, TheWindowIsTheContextOverTheSlotsWhileTheLocalEngineRuns) {
  // A slot count of 0 works as 1, and the division drops the remainder: 10000 / 3 gives 3333.
  struct Case {
    std::uint32_t context, slots;
    std::optional<std::uint32_t> window;
  } cases[] = {{4096, 1, 4096}, {4096, 0, 4096}, {16384, 4, 4096}, {10000, 3, 3333}};
  for (const auto& c : cases) {
    run_with(c.context, c.slots);
    EXPECT_EQ(engine_window(owner, settings), c.window) << c.context << "/" << c.slots;
  }
  // The settings still hold 10000 over 3 from the last row, so it is the state alone that takes
  // the window away.
  for (EngineStatus state : {EngineStatus{status::Stopped{}}, EngineStatus{status::Starting{"m.gguf"}},
                             EngineStatus{status::Failed{"x"}}, EngineStatus{status::RunningRemote{"m", "http://h"}}}) {
    set_state(state);
    EXPECT_EQ(engine_window(owner, settings), std::nullopt);
    Json long_chat = Json::array({msg("user", text_of(5000)), msg("assistant", "b"), msg("user", text_of(5000))});
    EXPECT_EQ(fit_messages(owner, shell, settings, long_chat, 0), long_chat);
  }
  EXPECT_TRUE(fitted_events().empty());
}

TEST_F(Fit, MessageSizes) {
  // Both picture kinds count 1024 whatever the length of their data. The ten characters give 4; a
  // text part without text, a part of another type and a bare number give 0.
  Json picture = Json::array({Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAAA"}}}},
                              Json{{"type", "image"}}, Json{{"type", "text"}, {"text", "0123456789"}},
                              Json{{"type", "text"}}, Json{{"type", "audio"}, {"text", "ignored"}}, Json(5)});
  // Dumps as [{"id":"c1"}], 13 characters, so its row expects (13 + 2) / 3 = 5 tokens plus 8.
  Json calls = Json::array({Json{{"id", "c1"}}});
  // The accented row tells characters from bytes: four characters round up to 2 tokens, while
  // their 8 UTF-8 bytes would give 3.
  struct Case {
    const char* name;
    Json message;
    std::uint64_t tokens;
  } cases[] = {
      {"ten characters", msg("user", "0123456789"), 4 + 8},
      {"characters, not bytes", msg("user", "\u00e9\u00e9\u00e9\u00e9"), 2 + 8},
      {"empty", msg("user", ""), 8},
      {"parts", Json{{"role", "user"}, {"content", picture}}, 1024 + 1024 + 4 + 8},
      {"tool calls as compact JSON", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}},
       (calls.dump().size() + 2) / 3 + 8},
      {"any tool_calls value counts", Json{{"role", "assistant"}, {"tool_calls", "abcd"}}, 2 + 8},
      {"no content", Json{{"role", "user"}}, 8},
      {"not an object", Json("hello"), 8},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_message_tokens(c.message), c.tokens) << c.name;
}

TEST_F(Fit, TheBudgetIsTheWindowLessTheReserveAndTheExtra) {
  run_with(4096);
  // 9 + 1527 + 1527 + 9 = 3,072 tokens: exactly the budget with no answer limit.
  Json at_budget = Json::array(
      {msg("system", "s"), msg("user", text_of(1527)), msg("assistant", text_of(1527)), msg("user", "q")});
  Json one_more = at_budget;
  // The text was a multiple of three long, so one more letter starts a new token: 3,073 for the
  // list.
  one_more[2]["content"] = text_of(1527) + "a";

  EXPECT_EQ(fit_messages(owner, shell, settings, at_budget, 0), at_budget);
  EXPECT_TRUE(fitted_events().empty());

  // One token over: the user message goes, and the assistant answer that
  // would then open the history goes with it.
  Json fitted = fit_messages(owner, shell, settings, one_more, 0);
  // For size alone the user message would be enough: 3,073 - 1,527 = 1,546. The system message and
  // the last one stay.
  EXPECT_EQ(fitted, Json::array({at_budget[0], at_budget[3]}));
  EXPECT_EQ(fitted_events(), std::vector<Json>{Json(2)});

  // An extra allowance of one token does the same to the list that fitted.
  EXPECT_EQ(fit_messages(owner, shell, settings, at_budget, 1).size(), 2u);

  // With an answer limit of 512 the reserve is 512 and the budget 3,584.
  settings.max_tokens = 512;
  EXPECT_EQ(fit_messages(owner, shell, settings, one_more, 0), one_more);
  // A limit past half the window reserves only the half.
  settings.max_tokens = 100'000;
  // 100,000 is more than the whole window, so taking it off in full would leave no budget.
  Json under_half = Json::array({msg("user", text_of(1000)), msg("assistant", text_of(1000)), msg("user", "q")});
  EXPECT_EQ(fit_messages(owner, shell, settings, under_half, 0), under_half);  // 2,009 of 2,048
}

TEST_F(Fit, OldestTurnsGoUntilTheListFitsAndStartsAtAUserMessage) {
  run_with(4096);
  Json chat = Json::array({msg("system", "s")});
  for (int i = 0; i < 10; ++i) {
    chat.push_back(msg("user", text_of(108)));
    chat.push_back(msg("assistant", text_of(108)));
  }
  // The list is now 1,097 tokens over: ten messages of 108 free 1,080, eleven free 1,188.
  chat.push_back(msg("user", text_of(2000)));
  // 9 + 20 × 108 + 2,000 = 4,169 against 3,072: 11 messages would do, but the
  // eleventh leaves an assistant answer first, so 12 go.
  Json fitted = fit_messages(owner, shell, settings, chat, 0);
  ASSERT_EQ(fitted.size(), 10u);
  EXPECT_EQ(fitted[0], chat[0]);
  // The cut is one block right behind the system message: fitted[1] is chat[13], and fitted[9] is
  // chat[21], the last message.
  for (std::size_t i = 1; i < 10; ++i) EXPECT_EQ(fitted[i], chat[i + 12]);
  EXPECT_EQ(fitted[1]["role"], "user");
  EXPECT_EQ(fitted_events(), std::vector<Json>{Json(12)});
}

TEST_F(Fit, ListsThatAreNeverCut) {
  run_with(4096);
  // Both lists are far over 3,072 tokens. A list of two is left alone even when it opens with a
  // user message, and system messages aren't given up for size.
  struct Case {
    const char* name;
    Json list;
  } cases[] = {
      {"two messages, however large", Json::array({msg("user", text_of(9000)), msg("user", text_of(9000))})},
      {"only system messages", Json::array({msg("system", text_of(9000)), msg("system", "b"), msg("system", "c")})},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_messages(owner, shell, settings, c.list, 0), c.list) << c.name;

  // A last message too large on its own: every history message goes, and the
  // list is sent as it is left.
  Json big_last = Json::array({msg("system", "s"), msg("user", "a"), msg("assistant", "b"), msg("user", text_of(9000))});
  EXPECT_EQ(fit_messages(owner, shell, settings, big_last, 0), Json::array({big_last[0], big_last[3]}));
  // A single event also shows that the two lists above raised none.
  EXPECT_EQ(fitted_events(), std::vector<Json>{Json(2)});
}

TEST(DropToolTurns, ToolRoundsGoAndToolCallsAreTakenOff) {
  Json calls = Json::array({Json{{"id", "c1"}, {"type", "function"}}});
  // Four assistant messages carry calls but no visible text: empty, blank, missing or null
  // content. They go whole, as does the tool result.
  Json list = Json::array({
      Json{{"role", "user"}, {"content", "read it"}},
      Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}},
      Json{{"role", "assistant"}, {"content", " \n"}, {"tool_calls", calls}},
      Json{{"role", "assistant"}, {"tool_calls", calls}},
      Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}},
      Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "file text"}},
      Json{{"role", "assistant"}, {"content", "Reading it."}, {"tool_calls", calls}},
      Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array()}},
      Json{{"role", "user"}, {"content", "thanks"}, {"tool_calls", "odd"}},
      Json("not an object"),
  });
  // The assistant message with empty text stays because its tool_calls array is empty. The key is
  // taken off all the same, even from the user message.
  Json expected = Json::array({
      Json{{"role", "user"}, {"content", "read it"}},
      Json{{"role", "assistant"}, {"content", "Reading it."}},
      Json{{"role", "assistant"}, {"content", ""}},
      Json{{"role", "user"}, {"content", "thanks"}},
      Json("not an object"),
  });
  EXPECT_EQ(drop_tool_turns(list), expected);
}

TEST(PrependSystemText, JoinsTheLeadingSystemMessageOrPutsOneFirst) {
  // The size tells joining from inserting: a leading system message keeps the count as it was,
  // otherwise it grows by one.
  struct Case {
    const char* name;
    Json list;
    Json first;
    std::size_t size;
  } cases[] = {
      {"after the system text", Json::array({msg("system", "Be brief."), msg("user", "hi")}),
       msg("system", "Be brief.\n\nNEW"), 2},
      {"blank content is replaced", Json::array({msg("system", "  \n"), msg("user", "hi")}), msg("system", "NEW"), 2},
      {"content that is not text is replaced",
       Json::array({Json{{"role", "system"}, {"content", Json::array()}}, msg("user", "hi")}), msg("system", "NEW"), 2},
      {"a user message first gets a system message before it", Json::array({msg("user", "hi")}),
       msg("system", "NEW"), 2},
      {"an empty list", Json::array(), msg("system", "NEW"), 1},
  };
  for (const auto& c : cases) {
    Json out = prepend_system_text(c.list, "NEW");
    EXPECT_EQ(out[0], c.first) << c.name;
    EXPECT_EQ(out.size(), c.size) << c.name;
    // The last message must come through unchanged; for the empty list the new message is both
    // first and last.
    EXPECT_EQ(out.back(), c.list.empty() ? c.first : c.list.back()) << c.name;
  }
}

}  // namespace
}  // namespace tovrin::engine
