// The chat's streamed-text payload and the safety text every model turn
// carries in its leading system message.
#include <gtest/gtest.h>

#include "chat/reply.h"
#include "platform/shell.h"

namespace tovrin::chat {
namespace {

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
    Json out = safety_prompt(c.list);
    EXPECT_EQ(out[0], c.first) << c.name;
    EXPECT_EQ(out.size(), c.size) << c.name;
    EXPECT_EQ(safety_prompt(out), out) << c.name;  // never twice
  }
}

}  // namespace
}  // namespace tovrin::chat
