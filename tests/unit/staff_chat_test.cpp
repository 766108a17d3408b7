// The staff members behind the chat commands, end to end through the
// loopback host against the test engine: a member's own chat, a household
// question handed to a member, the unreadable-files note and the staff list
// of the household prompt, all read from AGENT.md files in a temporary HOME.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chat/context.h"
#include "chat/prompt.h"
#include "settings/settings.h"
#include "staff/staff_internal.h"
#include "support/engine_folder.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::write_file;

// Json::array is spelled out because a bare brace list holding one object could collapse to that
// object, and the commands take a list of messages.
Json user(const std::string& text) { return Json::array({Json{{"role", "user"}, {"content", text}}}); }

// The folder named here is the one SetUp puts soup.md in. The first test parses this same text
// again for its expected prompt, so the file on disk and the expectation cannot drift apart.
constexpr std::string_view chef_md =
    "---\nname: Home Chef\ndescription: Plans meals.\nfolders:\n  - ~/Tovrin/Kitchen\n---\nYou plan the meals.\n";

class StaffChatEndToEnd : public ::testing::Test {
 protected:
  // Settings and household files are on disk before the app process starts. The fixed clock is
  // 2026-03-13 12:00 UTC, and with TZ set to UTC that gives the date the expected prompt is built
  // with.
  void SetUp() override {
    folder.write_settings(Settings{});
    household = folder.home / "Tovrin";
    write_file(household / "HOUSE.md", "- The oven runs hot\n");
    write_file(household / "Memory" / "memory.md", "- [2026-02-01] We like leek soup\n");
    write_file(household / "Kitchen" / "soup.md", "# Leek soup\n\nSimmer the leek soup for 20 minutes.\n");
    app = std::make_unique<testing::AppProcess>(
        folder.options({{"TZ", "UTC"}, {"TOVRIN_TEST_CLOCK_MS", "1773403200000"}}));
    // Stock members are written at start-up; the fixture's own replace them.
    add_member("home-chef", chef_md);
    // Both tests that inspect a prompt need a request to reach the engine, so a failed start is
    // fatal here and GoogleTest then skips the test body.
    auto started = app->invoke("engine_start", {{"modelFile", "tiny.gguf"}});
    ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();
  }
  void add_member(const std::string& id, std::string_view md) {
    write_file(household / "Agents" / id / "AGENT.md", std::string(md));
  }
  // Rereads the engine's record on each call and keeps the JSON of chat completion requests alone,
  // so a caller can compare counts taken before and after a command. A record that cannot be read
  // gives an empty list.
  std::vector<nlohmann::json> completions() {
    std::vector<nlohmann::json> out;
    if (auto lines = testing::read_record(folder.record.string()))
      for (auto& l : *lines)
        if (l.value("kind", "") == "request" && l.value("path", "") == "/v1/chat/completions") out.push_back(l["json"]);
    return out;
  }
  // Takes the system prompt from the first message of the latest completion request. With no
  // request recorded it returns an empty string, so the caller's own check fails instead of this
  // indexing into nothing.
  std::string last_system() {
    auto sent = completions();
    if (sent.empty()) return {};
    return sent.back()["messages"][0]["content"].get<std::string>();
  }
  // "state text" of the run's steps once its answer has streamed.
  // The run's steps once its first token has arrived and, when `last` is
  // given, that step too: events can still be on their way after the reply.
  std::vector<std::string> steps_of(const std::string& run, const std::string& last = "") {
    std::vector<std::string> out;
    // At most 400 passes of 25 ms, about ten seconds. After that the steps seen so far are
    // returned and the caller's expectations fail, rather than the test hanging.
    for (int i = 0; i < 400; ++i) {
      // The list is rebuilt on each pass, which relies on events() giving the whole history each
      // time. Without the clear, steps seen on an earlier pass would be listed twice.
      out.clear();
      bool token = false;
      for (auto& [name, payload] : app->events()) {
        if (payload.value("run", "") != run) continue;
        if (name == "chat-token") token = true;
        if (name == "chat-step")
          out.push_back(payload.value("state", "") + " " + payload.value("text", ""));
      }
      if (token && (last.empty() || std::ranges::find(out, last) != out.end())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return out;
  }

  // Members are destroyed in reverse order, so the app goes before the folder it runs in. Keep app
  // declared after folder.
  testing::EngineFolder folder;
  fs::path household;
  std::unique_ptr<testing::AppProcess> app;
};

TEST_F(StaffChatEndToEnd, AMembersChatLooksInItsFilesAndAnswersFromItsPrompt) {
  auto r = app->invoke("agent_chat", {{"agentId", "home-chef"},
                                      {"messages", user("How long should the leek soup simmer?")},
                                      {"run", "run-c"},
                                      {"conversation", "c1"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_FALSE(r.body.value("reply", "").empty());

  auto member = staff::parse_agent_md("home-chef", chef_md);
  ASSERT_TRUE(member) << member.error();
  const std::string golden =
      staff::build_staff_prompt(*member, "How long should the leek soup simmer?", 4800, "2026-03-13", folder.home);
  // Checks the expectation itself: if the passage were absent from both prompts, the comparison
  // below would still pass.
  ASSERT_NE(golden.find("Simmer the leek soup for 20 minutes."), std::string::npos) << golden;
  const std::string system = last_system();
  // The house part must follow the member's prompt directly. Memory is only required to come
  // later, and finding its heading past golden.size() also shows that the member's own part does
  // not contain it.
  const std::string house = "\n\n" + std::string(chat::house_part_heading) + "\n\n- The oven runs hot";
  EXPECT_TRUE(system.starts_with(golden + house)) << system;
  const auto memory = system.find(chat::memory_part_heading);
  ASSERT_NE(memory, std::string::npos) << system;
  EXPECT_GT(memory, golden.size());

  auto steps = steps_of("run-c");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "running Looking in Home Chef's files");
  std::vector<std::string> done;
  for (auto& s : steps)
    if (s.starts_with("done ")) done.push_back(s);
  // A fatal check, because the loop below uses the same index for both lists. The streamed "done"
  // steps must match the reply's steps in number, order and text.
  ASSERT_EQ(done.size(), r.body["steps"].size()) << r.body.dump();
  for (std::size_t i = 0; i < done.size(); ++i)
    EXPECT_EQ(done[i], "done " + r.body["steps"][i]["text"].get<std::string>());
  EXPECT_EQ(r.body["steps"][0]["text"], "Read 1 passage from 1 file");

  // An unknown id is refused with a bare JSON string, not an object, so the body is compared with
  // the sentence directly.
  auto unknown = app->invoke("agent_chat", {{"agentId", "nobody"}, {"messages", user("hi")}});
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, std::string(staff::NO_SUCH_MEMBER));
}

// The accountant and its files are added after the app has started, so the commands must pick them
// up without a restart. Of the two members, only the accountant has a folder holding the words
// "garden centre".
TEST_F(StaffChatEndToEnd, HouseholdQuestionsGoToTheMemberOrTheNote) {
  add_member("home-accountant",
             "---\nname: Home Accountant\ndescription: Keeps the accounts.\nfolders:\n  - ~/Tovrin/Money\n---\n"
             "You keep the accounts.\n");
  write_file(household / "Money" / "receipts.md", "- 2026-03-01 Garden centre: 42.50\n");
  write_file(household / "Money" / "scan.pdf", "%PDF-1.4 not really a pdf");
  const std::vector<std::string> ids = {"home-chef", "home-accountant"};

  auto routed = app->invoke("chat", {{"messages", user("How much did we spend at the garden centre")},
                                     {"staff", ids},
                                     {"run", "run-h"},
                                     {"conversation", "c2"}});
  ASSERT_EQ(routed.status, 200) << routed.body.dump();
  EXPECT_EQ(routed.body.value("asked_staff", ""), "home-accountant");
  EXPECT_EQ(routed.body["steps"].back()["text"], "Asked Home Accountant");
  // The closing step is passed as `last` because the first token alone does not show that it has
  // arrived, and steps.back() is checked below.
  auto steps = steps_of("run-h", "done Asked Home Accountant");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "running Asking Home Accountant");
  EXPECT_EQ(steps.back(), "done Asked Home Accountant");
  EXPECT_TRUE(last_system().starts_with("You keep the accounts.")) << last_system();

  // The note must come from the app itself, so the number of completion requests has to stay the
  // same across the call.
  const std::size_t before = completions().size();
  auto note = app->invoke("chat", {{"messages", user("Why can't you read my files?")}, {"staff", ids}});
  ASSERT_EQ(note.status, 200) << note.body.dump();
  const std::string text = note.body.value("reply", "");
  EXPECT_NE(text.find("scan.pdf"), std::string::npos) << text;
  EXPECT_EQ(note.body.value("source", ""), "app");
  EXPECT_EQ(completions().size(), before);
}

// The request gives wine before bees, yet Apiarist must be listed first. The broken member has no
// opening line of dashes, so it is left out without failing the chat.
TEST_F(StaffChatEndToEnd, TheHouseholdPromptNamesTheReadableMembersInNameOrder) {
  add_member("wine", "---\nname: Cellar Keeper\ndescription: Minds the wine.\n---\nWine.\n");
  add_member("bees", "---\nname: Apiarist\ndescription: Minds the bees.\n---\nBees.\n");
  add_member("broken", "name: Broken\n---\nNo opening line.\n");
  auto r = app->invoke("chat", {{"messages", user("Hello there")}, {"staff", {"wine", "broken", "bees"}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const std::string system = last_system();
  // Heading and both lines are searched as one string, so nothing may stand between them.
  EXPECT_NE(system.find(std::string(chat::staff_list_heading) +
                        "- Apiarist: Minds the bees.\n- Cellar Keeper: Minds the wine."),
            std::string::npos)
      << system;
  EXPECT_EQ(system.find("Broken"), std::string::npos);
}

}  // namespace
}  // namespace tovrin
