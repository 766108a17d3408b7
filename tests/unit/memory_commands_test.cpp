// The memory commands: approving, skipping, answering two-line questions,
// the Always-in-mind meter, and approvals from several threads at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

#include "dispatch/dispatch.h"
#include "memory/memory_internal.h"
#include "fake_engine_client.h"
#include "platform/clock.h"
#include "support/engine_folder.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using memory::MemoryPlace;
using memory::Proposal;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Sets just the text and the destination and leaves the other fields at their defaults. The id is
// filled in when the proposal is stored.
Proposal bare(std::string text, MemoryPlace place = MemoryPlace::house()) {
  Proposal p;
  p.text = std::move(text);
  p.destination = std::move(place);
  return p;
}

using testing::TestClock;

class MemoryCommands : public ::testing::Test {
 protected:
  // The zone, the memory folder and the clock all feed dates and paths that the tests compare as
  // exact text, so they are fixed before any command runs.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz = tz;
    // The clock's instant is 14:13 UTC on 2026-09-21, which is 02:13 on the 22nd in Auckland
    // (UTC+12). The expected stamps say 2026-09-22, so a stamp made from the UTC date would fail.
    setenv("TZ", "Pacific/Auckland", 1);
    tzset();
    // With this variable set, the Memory folder would lie somewhere else and the paths built from
    // home.household() would miss it.
    unsetenv("TOVRIN_MEMORY_DIR");
    platform::set_clock(&clock);
    // The lambda reads the member each time it is called, so a test can change window after the
    // commands are registered.
    memory::add_commands(table, [this] { return window; });
  }
  // The clock pointer must be cleared here because the TestClock is a member and dies with the
  // fixture. A TZ that was unset is unset again, not made empty, and tzset makes the C library
  // take up the restored value.
  void TearDown() override {
    platform::set_clock(nullptr);
    if (old_tz) setenv("TZ", old_tz->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Runs a command straight from the table, with no host process in between. An unknown name and a
  // failing command both come back as a failed result holding plain text, so a test can compare
  // error() with the exact message.
  Result<Json> call(const std::string& name, Json args) {
    const auto* command = table.find(name);
    if (!command) return fail("no command " + name);
    auto answer = command->run(dispatch::Args(name, std::move(args)));
    if (!answer) return fail(std::move(answer).error().text);
    return std::move(*answer);
  }
  // Goes through the memory_propose command, so the proposal makes the trip through JSON as well.
  // A failure is recorded without stopping the test, and the returned id is then empty.
  std::string propose(std::string text, MemoryPlace place, std::vector<std::string> supersedes = {},
                      std::optional<std::string> valid_on = std::nullopt) {
    Proposal p;
    p.text = std::move(text);
    p.destination = std::move(place);
    p.supersedes = std::move(supersedes);
    p.valid_on = std::move(valid_on);
    auto r = call("memory_propose", Json{{"proposal", memory::to_json(p)}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? (*r)["id"].get<std::string>() : "";
  }
  fs::path house() const { return home.household() / "HOUSE.md"; }
  fs::path log() const { return home.household() / "Memory" / "LOG.md"; }
  TempHome home;
  TestClock clock{1'790'000'000'000};  // 2026-09-22 in Auckland
  dispatch::Table table;
  std::optional<std::string> old_tz;
  // Empty stands for an unknown window, for which the meter shows the full budget of 4000.
  std::optional<std::uint64_t> window;
};

// With replace set, approval removes the superseded lines that are still in the file, logs each
// one, appends the stamped new line and drops the proposal from the store.
TEST_F(MemoryCommands, ApproveWritesReplacesAndLogs) {
  // The doubled line shows that one superseded entry removes one matching line, not all of them.
  write_file(house(), "# House\n- [2026-01-01] Bins on Monday\n- [2026-01-01] Old twice\n- [2026-01-01] Old twice\n");
  // The line break in the text must become a space, or the fact would spread over two lines of the
  // file. The superseded list mixes lines that exist with one that is gone and one that is blank;
  // the last two are passed over without an error.
  auto id = propose("Bins on\nTuesday", MemoryPlace::house(),
                    {"- [2026-01-01] Bins on Monday", "- gone already", " ", "- [2026-01-01] Old twice"}, "2026-09-01");
  auto approved = call("memory_approve", Json{{"id", id}, {"replace", true}});
  ASSERT_TRUE(approved) << approved.error();
  // Only lines really taken out of the file are reported as logged, so two of the four superseded
  // entries appear.
  EXPECT_EQ(approved->dump(), Json({{"id", id},
                                    {"wrote_to", "HOUSE.md"},
                                    {"line", "- [2026-09-22] Bins on Tuesday (as of 2026-09-01)"},
                                    {"logged", {"- [2026-01-01] Bins on Monday", "- [2026-01-01] Old twice"}}})
                                  .dump());
  // One copy of the doubled line stays, and the new line goes to the end of the file, not into the
  // place of the old one.
  EXPECT_EQ(read_file(house()), "# House\n- [2026-01-01] Old twice\n- [2026-09-22] Bins on Tuesday (as of 2026-09-01)\n");
  EXPECT_EQ(read_file(log()),
            "- [2026-09-22] replaced in HOUSE.md: - [2026-01-01] Bins on Monday\n"
            "- [2026-09-22] replaced in HOUSE.md: - [2026-01-01] Old twice\n");
  EXPECT_TRUE(call("memory_pending", Json::object())->empty());
  // The first approval took the proposal out of the store, so the same id cannot write its line
  // twice.
  EXPECT_EQ(call("memory_approve", Json{{"id", id}, {"replace", true}}).error(), "no proposal " + id);

  // Today's date or blanks add no "(as of …)"; replace false ignores supersedes.
  auto today = propose("Gate sticks", MemoryPlace::memory(), {"- [2026-01-01] Old twice"}, "2026-09-22");
  auto blank = propose("Shed is blue", MemoryPlace::memory(), {}, "  ");
  EXPECT_EQ((*call("memory_approve", Json{{"id", today}, {"replace", false}}))["line"], "- [2026-09-22] Gate sticks");
  auto second = call("memory_approve", Json{{"id", blank}, {"replace", true}});
  EXPECT_EQ((*second)["line"], "- [2026-09-22] Shed is blue");
  EXPECT_EQ((*second)["wrote_to"], "Memory/memory.md");
  // The proposal named this line as superseded, but it was approved with replace false, so the
  // remaining copy is still there.
  EXPECT_TRUE(read_file(house()).find("Old twice") != std::string::npos);
}

// A folder place is written as NOTES.md inside that folder, and the folder is made when needed.
// The second half covers the refusals and what each leaves behind.
TEST_F(MemoryCommands, FolderPlacesAndLinks) {
  auto id = propose("Policy renews in May", MemoryPlace::in_folder("Property/Insurance"));
  auto approved = call("memory_approve", Json{{"id", id}, {"replace", false}});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ((*approved)["wrote_to"], "Property/Insurance/NOTES.md");
  EXPECT_EQ(read_file(home.household() / "Property" / "Insurance" / "NOTES.md"), "- [2026-09-22] Policy renews in May\n");

  write_file(home.household() / "elsewhere.md", "x\n");
  fs::create_directories(home.household() / "Wine");
  // The link points to a file inside the household, so the refusal is about the link itself and
  // not about leaving the folder.
  fs::create_symlink(home.household() / "elsewhere.md", home.household() / "Wine" / "NOTES.md");
  auto linked = propose("Red in the rack", MemoryPlace::in_folder("Wine"));
  EXPECT_EQ(call("memory_approve", Json{{"id", linked}, {"replace", false}}).error(),
            "NOTES.md is a link, so the app does not write or delete it");
  EXPECT_EQ(read_file(home.household() / "elsewhere.md"), "x\n");
  // A failed approval must not use up the proposal: it is still pending, and can be rejected
  // further down.
  EXPECT_EQ(call("memory_pending", Json::object())->size(), 1u);

  // A path that climbs out is refused when the proposal is made, so it never waits in the store
  // for an approval.
  auto outside = call("memory_propose", Json{{"proposal", memory::to_json(bare("x", MemoryPlace::in_folder("../Out")))}});
  EXPECT_TRUE(outside.error().starts_with("path must stay inside ~/Tovrin: ")) << outside.error();
  EXPECT_EQ(call("memory_propose", Json{{"proposal", memory::to_json(bare(" "))}}).error(),
            "There is nothing to add.");
  EXPECT_EQ(call("memory_reject", Json{{"id", "nope"}}).error(), "no proposal nope");
  EXPECT_TRUE(call("memory_reject", Json{{"id", linked}}));
}

// A question holds two lines that contradict each other. The keep argument is the index of the
// line to keep, and null keeps both.
TEST_F(MemoryCommands, AnsweringQuestions) {
  write_file(house(), "- [2026-10-01] The cat is allergic to fish\n");
  // The new line is written to memory.md at once. Because it has the same key words as the line in
  // HOUSE.md but negates it, a question about the two is queued as well.
  ASSERT_TRUE(memory::remember("The cat is not allergic to fish"));
  auto pending = *call("memory_pending", Json::object());
  ASSERT_EQ(pending.size(), 1u);
  std::string id = pending[0]["id"];
  // Valid indexes are 0 and 1. A bad index is refused before the question is taken from the store,
  // which is why the same id still works in the valid call that follows.
  EXPECT_EQ(call("memory_keep", Json{{"id", id}, {"keep", 2u}}).error(), "There are only two lines to keep.");
  EXPECT_FALSE(call("memory_keep", Json{{"id", id}, {"keep", -1}}));
  ASSERT_TRUE(call("memory_keep", Json{{"id", id}, {"keep", 1u}}));
  EXPECT_EQ(read_file(house()), "\n");
  EXPECT_EQ(read_file(log()), "- [2026-09-22] replaced in HOUSE.md: - [2026-10-01] The cat is allergic to fish\n");
  EXPECT_NE(read_file(home.household() / "Memory" / "memory.md").find("The cat is not allergic to fish"), std::string::npos);

  // Keep both, twice: the id is recorded once and never asked again.
  for (int round = 0; round < 2; ++round) {
    // The earlier answer removed this line, so it has to be put back before the conflict can be
    // found again.
    write_file(house(), "- [2026-10-01] The cat is allergic to fish\n");
    memory::queue_conflict_questions(MemoryPlace::memory(), home.household() / "Memory" / "memory.md",
                                     "- [2026-09-22] The cat is not allergic to fish");
    auto again = *call("memory_pending", Json::object());
    // Round 0 asks again, since keeping one line does not mark the question as answered. Keeping
    // both does, so round 1 finds nothing pending.
    if (round == 1) {
      EXPECT_TRUE(again.empty());
      break;
    }
    ASSERT_EQ(again.size(), 1u);
    ASSERT_TRUE(call("memory_keep", Json{{"id", again[0]["id"]}, {"keep", nullptr}}));
  }
  // The list holds the id from the very first question, so asking about the same two lines in the
  // same places gives the same id each time.
  EXPECT_EQ(memory::load_answered_proposals(), std::vector<std::string>{id});

  auto plain = propose("Not a question", MemoryPlace::house());
  EXPECT_EQ(call("memory_keep", Json{{"id", plain}}).error(), "This is not a question about two lines.");
  EXPECT_EQ(call("memory_keep", Json{{"id", "nope"}}).error(), "no proposal nope");
}

// The meter compares the bytes used by HOUSE.md with a budget that depends on the model's context
// window.
TEST_F(MemoryCommands, AlwaysInMindMeter) {
  // The values fit a straight line from 1500 at 4096 to 4000 at 16384, rounded down and held level
  // outside that range. For 8192 this is 1500 + 4096 * 2500 / 12288 = 2333, and for 16383 it is
  // 3999.
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> budgets[] = {
      {std::nullopt, 4000}, {2048, 1500}, {4096, 1500}, {4097, 1500}, {8192, 2333}, {16383, 3999}, {16384, 4000}, {65536, 4000}};
  // The loop's window hides the fixture's member of the same name, so the member stays empty until
  // it is set near the end of the test.
  for (auto [window, budget] : budgets) EXPECT_EQ(memory::house_budget(window), budget);
  EXPECT_EQ(memory::house_used(), 0u);
  // Headings and blank lines cost nothing.
  write_file(house(), "# House\n\n## People\n   \n");
  EXPECT_EQ(memory::house_used(), 0u);
  write_file(house(), "# House\r\n- [2026-03-14] The cat is allergic to fish\r\n  plain  \n");
  // The date stamp, the line ends and the outer spaces are not counted: 29 bytes for the first
  // line plus 5 for "plain" make 34.
  EXPECT_EQ(memory::house_used(), std::string("- The cat is allergic to fish").size() + 5);
  EXPECT_EQ(call("memory_house_usage", Json::object())->dump(), "[34,4000]");
  // The command asks for the window on each call, so the budget changes with no new registration.
  window = 8192;
  EXPECT_EQ(call("memory_house_usage", Json::object())->dump(), "[34,2333]");
}

// The explicit length of 9 keeps the NUL in the folder name; without it the string would end after
// the 8 characters of "mcp.json".
TEST_F(MemoryCommands, AFolderNameHoldingAControlCharacterIsRefused) {
  // The system calls would stop at the NUL and make the folder "mcp.json".
  Proposal p = bare("The code is 1234", MemoryPlace::in_folder(std::string("mcp.json\0", 9)));
  auto r = call("memory_propose", Json{{"proposal", memory::to_json(p)}});
  ASSERT_FALSE(r);
  // The message spells the NUL out as an escape, so the refused character can be seen.
  EXPECT_EQ(r.error(), "path must not hold control characters: mcp.json\\u0000");
  EXPECT_FALSE(fs::exists(home.household() / "mcp.json"));
  EXPECT_EQ(call("memory_pending", Json::object())->dump(), "[]");
}

// Opening a pipe for reading normally blocks until somebody opens it for writing, so a command
// that did not check the kind of file would hang here instead of failing.
TEST_F(MemoryCommands, APipeOrAHugeStoreNeverStopsThem) {
  // Each call would wait for a writer to the pipe that never comes.
  fs::path memory_md = home.household() / "Memory" / "memory.md";
  fs::path store = home.app_data() / "memory_proposals.json";
  fs::create_directories(memory_md.parent_path());
  fs::create_directories(store.parent_path());
  ASSERT_EQ(::mkfifo(memory_md.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
  EXPECT_EQ(call("remember", Json{{"text", "The gate sticks"}}).error(), "not an ordinary file, so Tovrin did not open it");
  EXPECT_EQ(call("memory_pending", Json::object())->dump(), "[]");

  // A store far larger than any real one is set aside, not read, and the
  // next proposal starts a new one.
  fs::remove(store);
  write_file(store, "[");
  // Growing the file with truncate fills it with zero bytes that need hardly any disk space on
  // common file systems, so a store of 1 GiB costs the test little.
  ASSERT_EQ(::truncate(store.c_str(), off_t{1} << 30), 0);
  EXPECT_EQ(call("memory_pending", Json::object())->dump(), "[]");
  EXPECT_FALSE(fs::exists(store));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(store.parent_path()))
    if (entry.path().filename().string().starts_with("memory_proposals.json.corrupt-")) aside.push_back(entry.path());
  // Exactly one file is set aside, and its full size shows that the store was moved whole, not
  // shortened or copied in part.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(aside[0]), std::uintmax_t{1} << 30);
  propose("Bins on Tuesday", MemoryPlace::house());
  EXPECT_EQ(call("memory_pending", Json::object())->size(), 1u);
}

// Four threads approve into the same file while they also add proposals to the same store. Both
// changes read a file and write it back, so without a lock one thread could overwrite the work of
// another.
TEST_F(MemoryCommands, ApprovalsAtOnceLoseNoLine) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(propose("fact number " + std::to_string(i), MemoryPlace::memory()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread steps by 4 from its own number: thread 1 takes 1, 5, 9 up to 37. No id is
      // approved twice, so every approval must succeed.
      for (int i = t; i < 40; i += 4) ASSERT_TRUE(memory::approve_proposal(ids[i], false));
      // The numbers t * 5 + i run from 0 to 19 without repeats. Equal texts would share an id and
      // be stored once, which would spoil the count.
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(memory::add_proposal(bare("extra " + std::to_string(t * 5 + i))));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(memory::memory_lines(read_file(home.household() / "Memory" / "memory.md")).size(), 40u);
  // The 40 approved proposals are gone and the 20 extra ones remain.
  EXPECT_EQ(memory::load_proposals().size(), 20u);
}

// Every kind of store change at once, as task commands and the scheduler
// make them: approvals into both files, skips, answers to questions and new
// proposals. None is lost.
TEST_F(MemoryCommands, EveryChangeAtOnceLosesNothing) {
  constexpr int slices = 6;
  std::vector<std::string> to_house, to_memory, to_skip, questions;
  for (int i = 0; i < 18; ++i) {
    to_house.push_back(propose("house fact " + std::to_string(i), MemoryPlace::house()));
    to_memory.push_back(propose("memory fact " + std::to_string(i), MemoryPlace::memory()));
    to_skip.push_back(propose("skipped fact " + std::to_string(i), MemoryPlace::memory()));
  }
  // The two lines of each question need not exist in any file, because the answer used below keeps
  // both and removes nothing.
  for (int i = 0; i < 12; ++i) {
    auto q = memory::add_proposal(memory::two_line_question(MemoryPlace::house(), "- old line " + std::to_string(i),
                                                            MemoryPlace::memory(), "- new line " + std::to_string(i)));
    ASSERT_TRUE(q) << q.error();
    questions.push_back(q->id);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < slices; ++t)
    threads.emplace_back([&, t] {
      // Each of the 6 threads handles 3 of the 18 indexes; thread 0 takes 0, 6 and 12. The three
      // lists have the same length, so one bound serves them all.
      for (std::size_t i = t; i < to_house.size(); i += slices) {
        EXPECT_TRUE(call("memory_approve", Json{{"id", to_house[i]}, {"replace", false}}));
        EXPECT_TRUE(call("memory_approve", Json{{"id", to_memory[i]}, {"replace", false}}));
        EXPECT_TRUE(call("memory_reject", Json{{"id", to_skip[i]}}));
      }
      for (std::size_t i = t; i < questions.size(); i += slices)
        EXPECT_TRUE(call("memory_keep", Json{{"id", questions[i]}, {"keep", nullptr}}));
      for (int i = 0; i < 4; ++i) propose("later fact " + std::to_string(t) + "-" + std::to_string(i), MemoryPlace::house());
    });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(memory::memory_lines(read_file(house())).size(), to_house.size());
  EXPECT_EQ(memory::memory_lines(read_file(home.household() / "Memory" / "memory.md")).size(), to_memory.size());
  // Only the later facts are left, 4 from each of 6 threads, which makes 24.
  EXPECT_EQ(memory::load_proposals().size(), std::size_t{slices * 4});
  auto answered = memory::load_answered_proposals();
  // The order of the answers depends on how the threads ran, so both lists are sorted and compared
  // as sets.
  std::sort(answered.begin(), answered.end());
  std::sort(questions.begin(), questions.end());
  EXPECT_EQ(answered, questions);
}

}  // namespace

// The meter's budget through the loopback host: the running engine's window,
// the automatic choice's when no engine runs, none with another computer's AI.
TEST(HouseUsage, FollowsTheEngineInUse) {
  testing::EngineFolder folder;
  // The saved context is shared between two slots, so the window for one chat is half of it: 16384
  // gives 8192 and a budget of 2333, and 4096 gives 2048 and 1500.
  auto save_context = [&](std::uint32_t context) {
    Settings s;
    s.context_length = context;
    s.parallel_slots = 2;
    folder.write_settings(s);
  };
  save_context(16384);
  fs::path house = folder.home / "Tovrin" / "HOUSE.md";
  // "#Pets" has no space after the sign and still counts as a heading, so the used part stays 0.
  write_file(house, "# House\n\n## People\n   \n#Pets\n");
  testing::AppProcess app(folder.options());
  auto usage = [&] { return app.invoke("memory_house_usage").body.dump(); };

  // No engine: the one installed model with the saved context over two slots.
  EXPECT_EQ(usage(), "[0,2333]");

  auto started = app.invoke("engine_start", {{"modelFile", "tiny.gguf"}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump() << app.stderr_text();
  // The running engine keeps the window it started with.
  save_context(4096);
  EXPECT_EQ(usage(), "[0,2333]");
  ASSERT_EQ(app.invoke("engine_stop").body.dump(), R"({"state":"stopped"})");
  // Once the engine has stopped, the newly saved 4096 takes effect.
  EXPECT_EQ(usage(), "[0,1500]");
  // Under another extension the model no longer counts as installed. With no model to choose there
  // is no window, so the full budget is shown.
  fs::rename(folder.models() / "tiny.gguf", folder.models() / "tiny.keep");
  EXPECT_EQ(usage(), "[0,4000]");
  fs::rename(folder.models() / "tiny.keep", folder.models() / "tiny.gguf");

  write_file(house, "# House\n- [2026-01-02] The cat is allergic to fish\n");
  testing::FakeEngineOptions options;
  options.env = {{"TOVRIN_FAKE_MODE", "openai"}, {"TOVRIN_FAKE_MODELS", "big"}};
  auto remote = testing::FakeEngine::start(options);
  ASSERT_TRUE(remote) << remote.error();
  ASSERT_TRUE((*remote)->wait_answering());
  // The connect call does not return until its dialog is answered, so it runs on another thread
  // while this one finds the dialog and answers it.
  auto connect = std::async(std::launch::async, [&] {
    return app.invoke("engine_connect_remote", {{"baseUrl", (*remote)->base_url()}, {"model", "big"}});
  });
  auto pending = app.pending_dialogs(10000);
  ASSERT_EQ(pending.size(), 1u);
  app.control("answer", {{"id", pending[0]["id"]}, {"answer", "Connect"}});
  ASSERT_EQ(connect.get().body.value("state", ""), "running_remote");
  // The line counts 29 bytes without its stamp, and the budget is 4000 because a remote engine
  // gives no window.
  EXPECT_EQ(usage(), "[" + std::to_string(std::string("- The cat is allergic to fish").size()) + ",4000]");
}

}  // namespace tovrin
