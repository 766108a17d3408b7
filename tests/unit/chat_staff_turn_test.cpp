// One chat turn with a staff member, against the test engine, with a
// scripted staff subsystem (the member, its prepared answer, the unreadable
// note) and the null shell recording what the page is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "chat/chat.h"
#include "engine/engine.h"
#include "fake_engine_client.h"
#include "files/files.h"
#include "platform/clock.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/scripted_staff.h"
#include "support/temp_home.h"
#include "support/chat_messages.h"

namespace tovrin::chat {
namespace {

using testing::ScriptedStaff;

using testing::TempHome;
using testing::write_file;

using testing::msg;
using testing::user;

// These tests run whole staff turns through staff_chat_turn and check the reply, its steps, the
// page's events and the requests that reached the test engine. A test first sets staff.answer,
// either a prepared prompt or a direct answer, then may script the model's words with answer_with,
// and then calls turn(). Prompts are plain text, and the turn derives its steps from the file
// blocks in them. This notice stands in a prompt when no passage matched, and a model reply that
// repeats it gets replaced.
constexpr std::string_view nothing_notice =
    "No file matched this question. If the question is about their files, say \"I found nothing about that in your "
    "files.\"";

class StaffTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine gets this path through its environment at start, and tests rewrite the same file
    // later, so the path must stay the same for the whole test.
    script = home.path() / "script.json";
    write_file(script, "[]");
    testing::FakeEngineOptions options;
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    ASSERT_TRUE(fake->wait_healthy());
    set_running();
    // The cancel flag lives outside the fixture, so a stop from one test would otherwise still be
    // set when the next one starts.
    engine::chat_cancel_flag().store(false);
    staff.members["chef"] = StaffMember{"chef", "Chef", "Cooks.", {"~/Tovrin/Kitchen/"}, {}, {}, false, ""};
    app.staff = &staff;
  }
  // Marks the engine as running on the test engine's port without going through a model start. The
  // record is shared state, so it is changed under its mutex.
  void set_running() {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = engine::status::Running{"m.gguf", fake->port()};
  }
  void answer_with(const Json& reply) { write_file(script, reply.dump()); }
  // Replaces the whole answer. Anything set through prepared(), such as cut_files or calendar,
  // must therefore come after this call or it is lost.
  void prepare(std::string prompt, std::vector<UnreadFile> unread = {}) {
    PreparedPrompt p;
    p.prompt = std::move(prompt);
    p.unread = std::move(unread);
    staff.answer = std::move(p);
  }
  // Valid only while staff.answer holds a PreparedPrompt; with a DirectAnswer in place std::get
  // throws.
  PreparedPrompt& prepared() { return std::get<PreparedPrompt>(staff.answer); }
  // The context names no staff member, so a "chef" found in steps and events comes from the id
  // argument and not from the caller's context.
  Result<ChatReply> turn(const Json& messages = user("What is for dinner?")) {
    return staff_chat_turn(app, ChatContext{"c1", "run-4", std::nullopt, std::nullopt}, "chef", messages);
  }
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (auto& e : shell.events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Keeps the engine's request order, so back() is the latest model request. Other paths, such as
  // health checks, are left out.
  std::vector<Json> completions() {
    std::vector<Json> out;
    for (auto& r : fake->requests())
      if (r["path"] == "/v1/chat/completions") out.push_back(r["json"]);
    return out;
  }

  // Order matters here: owner is built from shell and app from both, so they must follow in this
  // order. Members are destroyed in reverse, which lets home outlive the engine that uses the
  // script inside it.
  TempHome home;
  platform::NullShell shell;
  engine::Engine owner{shell};
  ChatApp app{.engine = owner, .shell = shell};
  ScriptedStaff staff;
  std::filesystem::path script;
  std::unique_ptr<testing::FakeEngine> fake;
};

TEST(StaffRooms, FollowTheWindowPerSlot) {
  struct Case {
    std::optional<std::uint64_t> window;
    std::uint64_t room, house;
  };
  // The neighbouring windows show where the amounts change: 8191 gives 4799 and 8192 gives 4800,
  // while doubling to 16384 triples the file room to 14400. An unknown window gets the file room
  // of 8192 but the house budget of 16384.
  const Case cases[] = {{2048, 1600, 1500},  {4096, 2400, 1500},  {8191, 4799, 2333},  {8192, 4800, 2333},
                        {16383, 14398, 3999}, {16384, 14400, 4000}, {std::nullopt, 4800, 4000}};
  for (const auto& c : cases) {
    EXPECT_EQ(staff_file_room(c.window), c.room) << c.window.value_or(0);
    EXPECT_EQ(files::house_budget(c.window), c.house) << c.window.value_or(0);
  }
}

TEST_F(StaffTurn, TheAnswerTaskGetsTheRoomsOfTheRunningWindow) {
  Settings s = settings::load();
  // With one slot the whole 8192 window belongs to this turn, which gives the rooms 4800 and 2333
  // expected below.
  s.context_length = 8192;
  s.parallel_slots = 1;
  ASSERT_TRUE(settings::save(s));
  ASSERT_TRUE(turn());
  {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = engine::status::Stopped{};
  }
  // With the engine stopped, a prepared prompt would end in an error, so a direct answer lets the
  // turn finish. The answer task is still asked first and gets the rooms for an unknown window,
  // 4800 and 4000.
  staff.answer = DirectAnswer{"Nothing is on today.", "calendar"};
  ASSERT_TRUE(turn());
  ASSERT_EQ(staff.rooms.size(), 2u);
  EXPECT_EQ(staff.rooms[0], (std::pair<std::uint64_t, std::uint64_t>(4800, 2333)));
  EXPECT_EQ(staff.rooms[1], (std::pair<std::uint64_t, std::uint64_t>(4800, 4000)));
}

TEST_F(StaffTurn, FilesStepsCountPassagesAndWholeFiles) {
  struct Case {
    std::string prompt;
    std::vector<std::pair<std::string, std::string>> steps;  // key, text
  };
  // In the third case a.md appears twice and b.md once, which makes 3 passages from 2 files.
  // Blocks with a whole attribute go to the second step instead: "true" names the file, "false"
  // says only its start was read. The last case names pantry.md twice and reports it once.
  const Case cases[] = {
      {"Base.\n<file name=\"soup.md\">\nleek\n</file>", {{"files", "Read 1 passage from 1 file"}}},
      {"Base.\n" + std::string(nothing_notice), {{"files", "Found no matching passages"}}},
      {"<file name=\"a.md\">\nx\n</file>\n<file name=\"a.md\">\ny\n</file>\n<file name=\"b.md\">\nz\n</file>\n"
       "<file name=\"pantry.md\" whole=\"true\">\np\n</file>\n<file name=\"big.md\" whole=\"false\">\nq\n</file>",
       {{"files", "Read 3 passages from 2 files"}, {"always", "Read pantry.md and the start of big.md"}}},
      {"<file name=\"pantry.md\" whole=\"true\">\np\n</file>\n<file name=\"pantry.md\" whole=\"true\">\np\n</file>",
       {{"files", "Read pantry.md"}}},
  };
  for (const auto& c : cases) {
    prepare(c.prompt);
    auto reply = turn();
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(reply->steps.size(), c.steps.size()) << c.prompt;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(reply->steps[i].key, c.steps[i].first);
      EXPECT_EQ(reply->steps[i].text, c.steps[i].second);
      EXPECT_EQ(reply->steps[i].staff, "chef");
      EXPECT_EQ(reply->steps[i].state, "done");
    }
    // File text in the prompt marks the reply as having read untrusted content; the notice alone
    // does not.
    EXPECT_EQ(reply->read_untrusted, c.prompt.find("<file") != std::string::npos) << c.prompt;
  }
  // Every step the page saw carries the member, and the model got the member's prompt first.
  for (const auto& step : events("chat-step")) EXPECT_EQ(step["staff"], "chef");
  auto sent = completions();
  ASSERT_FALSE(sent.empty());
  // Compares only the start of the system message, so text added after the member's prompt does
  // not matter. back() belongs to the last case, whose prompt opens with pantry.md.
  EXPECT_TRUE(sent.back()["messages"][0]["content"].get<std::string>().starts_with("<file name=\"pantry.md\""));
  EXPECT_EQ(sent.back()["messages"][1]["content"], "What is for dinner?");
}

std::vector<UnreadFile> unread_files(int n, std::string_view reason = "it is too large") {
  std::vector<UnreadFile> out;
  for (int i = 1; i <= n; ++i)
    out.push_back({"/h/Tovrin/Kitchen/f" + std::to_string(i) + ".bin", std::string(reason)});
  return out;
}

TEST(UnreadDetail, ShowsTwelveLinesThenHowManyMoreAndTheTips) {
  ScriptedStaff staff;
  const std::string plural = "Tovrin could not fully read these files, so answers may leave out what is in them:";
  auto thirteen = unread_detail(staff, unread_files(13));
  // Thirteen files give the heading, twelve lines and the remainder line, 14 in all. With exactly
  // twelve there is no remainder line, hence 13.
  ASSERT_EQ(thirteen.size(), 14u);
  EXPECT_EQ(thirteen[0], plural);
  EXPECT_EQ(thirteen[1], "- f1.bin (in Kitchen): it is too large.");
  EXPECT_EQ(thirteen[12], "- f12.bin (in Kitchen): it is too large.");
  EXPECT_EQ(thirteen[13], "and 1 more.");
  auto twelve = unread_detail(staff, unread_files(12));
  ASSERT_EQ(twelve.size(), 13u);
  EXPECT_EQ(twelve.back(), "- f12.bin (in Kitchen): it is too large.");

  auto twice = unread_files(1);
  // The doubled slash spells the same file differently. It must fold into one line, and the
  // heading must then use the singular.
  twice.push_back({"/h/Tovrin//Kitchen/f1.bin", "it is too large"});
  EXPECT_EQ(unread_detail(staff, twice), (std::vector<std::string>{
                                      "Tovrin could not fully read this file, so answers may leave out what is in it:",
                                      "- f1.bin (in Kitchen): it is too large."}));
  
  auto with_picture = unread_files(13);
  with_picture.push_back({"/h/Tovrin/Kitchen/cake.jpg",
                          "it is a picture, and no model that can see pictures has described it yet"});
  with_picture.push_back({"/h/Tovrin/Kitchen/scan.pdf", "it looks like a scan, and Tovrin found no text in it"});
  // Fifteen files leave 3 after the twelve lines. The picture and the scan fall among those 3, yet
  // their tips still appear, with the scan tip first although the picture was added first. That
  // makes 1 + 12 + 1 + 2 = 16 lines.
  auto tips = unread_detail(staff, with_picture);
  EXPECT_EQ(tips[13], "and 3 more.");
  ASSERT_EQ(tips.size(), 16u);
  EXPECT_TRUE(tips[14].starts_with("For a scan, type the part you need"));
  EXPECT_TRUE(tips[15].starts_with("To have pictures read, press Describe"));
}

TEST_F(StaffTurn, TheFirstStepSaysHowManyFilesCouldNotBeRead) {
  auto twice = unread_files(1);
  twice.push_back(twice[0]);
  prepare("<file name=\"soup.md\">\nleek\n</file>", twice);
  auto reply = turn();
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->steps.size(), 1u);
  EXPECT_EQ(reply->steps[0].text, "Read 1 passage from 1 file · could not read 1 file");
  // The same file reported twice counts once: one heading and one line.
  EXPECT_EQ(reply->steps[0].detail.size(), 2u);
  prepare("<file name=\"pantry.md\" whole=\"true\">\np\n</file>\n<file name=\"soup.md\">\nleek\n</file>",
          unread_files(2));
  reply = turn();
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->steps.size(), 2u);
  // The whole file comes first in the prompt, but the step about passages still leads and carries
  // the unread note. The second step gets neither note nor detail.
  EXPECT_EQ(reply->steps[0].text, "Read 1 passage from 1 file · could not read 2 files");
  EXPECT_TRUE(reply->steps[1].detail.empty());
}

TEST_F(StaffTurn, AnAnswerThatRepeatsTheInstructionIsRewritten) {
  struct Case {
    std::vector<std::string> folders;
    int unread;
    std::string reply;
  };
  const std::string tail = " Try again with a word from the file you mean.";
  // The cases vary folders and unread count together. A repeated "~/Tovrin/" prefix is dropped
  // entirely, and a single slash follows the last folder, so "~/Tovrin/Kitchen/" and "Recipes"
  // read "Kitchen, Recipes/". Zero unread files drop the closing sentences, and one or two choose
  // between "it" and "one of them".
  const Case cases[] = {
      {{}, 0, "I found nothing about that in your files." + tail},
      {{"~/Tovrin/~/Tovrin/Kitchen//"}, 1,
       "I found nothing about that in the folder Chef reads: Kitchen/." + tail +
           " Tovrin could not read 1 file there, so the answer may be in it. Open the steps under this answer to see "
           "which."},
      {{"~/Tovrin/Kitchen/", "Recipes"}, 2,
       "I found nothing about that in the folders Chef reads: Kitchen, Recipes/." + tail +
           " Tovrin could not read 2 files there, so the answer may be in one of them. Open the steps under this "
           "answer to see which."},
  };
  // The notice's words are split over two chunks, so the match has to work on the joined reply and
  // not on single chunks.
  answer_with({{"chunks", {"If the question is about their files, say I found nothing. No file matched ",
                           "this question."}}});
  for (const auto& c : cases) {
    staff.members["chef"].folders = c.folders;
    prepare("Base.\n" + std::string(nothing_notice), unread_files(c.unread));
    auto reply = turn();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->reply, c.reply);
    // Source "app" tells the page that these words are not the model's.
    EXPECT_EQ(reply->source, "app");
  }
  // A reply in the model's own words stands.
  answer_with({{"chunks", {"Try the leek soup."}}});
  // The prompt from the last case, notice included, is still in place, so only the model's reply
  // decides whether the text is rewritten.
  auto own = turn();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->reply, "Try the leek soup.");
  EXPECT_EQ(own->source, std::nullopt);
}

TEST_F(StaffTurn, ACancelledReplyKeepsItsWordsStartsNoRecipeAndReportsCutFiles) {
  int recipes = 0;
  app.write_new_recipe = [&](const StaffMember&, const RecipeRequest&) -> Result<std::string> {
    ++recipes;
    return std::string("Recipe written.");
  };
  prepare("Base.\n" + std::string(nothing_notice));
  prepared().cut_files = {"big.md"};
  // This reply would trigger both the rewrite and the recipe writer if it ran to its end. The
  // delay between chunks leaves time to stop it in the middle.
  answer_with({{"chunks", {"No file matched this question.", " ```recipe", " more", " words", " here"}},
               {"chunk_delay_ms", 150}});
  std::thread stopper([&] {
    // Waits for the first token for at most 400 times 5 ms, about 2 seconds, and then cancels
    // either way, so a turn without tokens cannot keep this thread waiting.
    for (int i = 0; i < 400 && events("chat-token").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    engine::cancel_chat();
  });
  auto reply = turn();
  // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  stopper.join();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->cancelled);
  EXPECT_TRUE(reply->reply.starts_with("No file matched this question.")) << reply->reply;
  EXPECT_EQ(recipes, 0);
  EXPECT_EQ(reply->cut_files, std::vector<std::string>{"big.md"});
  EXPECT_EQ(reply->cut_chars, 6000u);
}

// The calendar subsystem's reply guard and file-block strip, as a test scripts them.
class MarkingCalendar : public CalendarServices {
 public:
  std::optional<DirectAnswer> calendar_answer(std::string_view) override { return std::nullopt; }
  QuestionCalendar classify_question(std::string_view, std::string_view) override { return {}; }
  ChatReply guard_calendar_reply(std::string_view, const std::optional<CalendarPart>& part, ChatReply r) override {
    // Turns "was a calendar part passed in" into a visible flag, so the test can tell that the
    // guard ran with the part.
    r.read_calendar = part.has_value();
    return r;
  }
  // The prefix shows in the final reply that the text went through this step.
  std::string strip_file_blocks(std::string_view text) override { return "[stripped] " + std::string(text); }
};

TEST_F(StaffTurn, ARecipeReplyGoesToTheRecipeWriter) {
  MarkingCalendar calendar;
  app.calendar = &calendar;
  std::vector<RecipeRequest> asked;
  app.write_new_recipe = [&](const StaffMember& m, const RecipeRequest& r) -> Result<std::string> {
    EXPECT_EQ(m.id, "chef");
    asked.push_back(r);
    return std::string("Here is the new recipe.");
  };
  prepare("Base.");
  // Set after prepare(), which would have cleared it. This part is what yields the calendar step
  // and what the guard receives.
  prepared().calendar = CalendarPart{"Today is Monday 2026-03-16.", "Monday: nothing", std::nullopt, std::nullopt};
  answer_with({{"chunks", {"```recipe\nLeek soup\n```"}}});
  auto reply = turn();
  ASSERT_TRUE(reply) << reply.error();
  // The writer's words replace the model's fenced text, and the strip runs on them afterwards. The
  // writer itself still gets the model's raw reply, as checked below.
  EXPECT_EQ(reply->reply, "[stripped] Here is the new recipe.");
  EXPECT_TRUE(reply->read_calendar);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].reply, "```recipe\nLeek soup\n```");
  EXPECT_EQ(asked[0].messages[0]["role"], "system");
  EXPECT_EQ(asked[0].sampling.top_k, settings::load().top_k);
  EXPECT_EQ(asked[0].sampling.max_tokens, std::nullopt);
  ASSERT_EQ(reply->steps.size(), 2u);
  EXPECT_EQ(reply->steps[1].text, "Checked your calendar");

  app.write_new_recipe = [](const StaffMember&, const RecipeRequest&) -> Result<std::string> {
    return fail("The recipe could not be saved.");
  };
  // Prompt and script are unchanged, so the writer's failure alone turns the result into an error,
  // with its wording passed on as it is.
  auto failed = turn();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The recipe could not be saved.");
}

TEST_F(StaffTurn, FixedAndDirectAnswersNeedNoEngine) {
  staff.answer = DirectAnswer{"Yes. Nothing is on tomorrow.", "calendar"};
  auto direct = turn(user("Are we free tomorrow?"));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->reply, "Yes. Nothing is on tomorrow.");
  EXPECT_EQ(direct->source, "calendar");
  EXPECT_TRUE(direct->read_calendar);
  EXPECT_TRUE(direct->steps.empty());

  // The direct answer from above is still set, yet the note comes back, so the question about
  // unreadable files is settled before the prepared answer is used.
  auto note = turn(user("Why can't you read my files?"));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->reply, staff.note);
  EXPECT_EQ(note->source, "app");
  EXPECT_EQ(staff.reported, std::vector<std::vector<std::string>>{{"chef"}});

  auto tokens = events("chat-token");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0]["run"], "run-4");
  // Both answers were sent as one token event each, and no request went to the model.
  EXPECT_TRUE(completions().empty());

  auto unknown = staff_chat_turn(app, {}, "nobody", user("hi"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "There is no staff member with that name.");
  // A missing staff subsystem gives the same error as an unknown member, so callers have one
  // wording to handle.
  app.staff = nullptr;
  auto unwired = staff_chat_turn(app, {}, "chef", user("hi"));
  ASSERT_FALSE(unwired);
  EXPECT_EQ(unwired.error(), "There is no staff member with that name.");
}

TEST_F(StaffTurn, AQuestionInPartsIsEmptyAndTheEngineOffEndsTheTurn) {
  prepare("Base.");
  Json parts = Json::array({msg("user", Json::array({Json{{"type", "text"}, {"text", "What is this?"}},
                                                      Json{{"type", "image_url"}, {"image_url", {{"url", "data:"}}}}}))});
  // A value the turn would not produce, so an empty question can be told apart from a task that
  // was not called.
  std::string asked = "unset";
  // The staff answer task sees the question; an array content gives none.
  struct Asking : ScriptedStaff {
    std::string* seen;
    Result<StaffAnswer> staff_answer_task(ChatApp& a, const ChatContext& c, std::string_view q, const StaffMember& m,
                                          std::uint64_t r, std::uint64_t h) override {
      *seen = std::string(q);
      return ScriptedStaff::staff_answer_task(a, c, q, m, r, h);
    }
  } asking;
  // This object replaces the fixture's staff, so it needs its own copy of the member and of the
  // prepared answer before the turn.
  asking.members = staff.members;
  asking.answer = staff.answer;
  asking.seen = &asked;
  app.staff = &asking;
  auto reply = turn(parts);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(asked, "");
  // The prompt "Base." holds no file block; it is the question given in parts that sets the flag
  // here.
  EXPECT_TRUE(reply->read_untrusted);

  {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = engine::status::Stopped{};
  }
  // The prepared prompt needs the model, so unlike a direct answer this turn ends with the
  // engine's error.
  auto off = turn();
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "The AI is off. Turn it on at the bottom left, then try again.");
}

}  // namespace
}  // namespace tovrin::chat
