// The command table, the argument reader's texts, main-thread and task
// commands, and answering every call exactly once.
#include "dispatch/dispatch.h"
#include "dispatch/pool.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell.h"

namespace tovrin {
namespace {

using dispatch::Args;
using dispatch::Kind;
using namespace std::chrono_literals;

// One recorded answer. The default value, not ok with a null value and the id of no thread, is
// also what wait() returns after a timeout.
struct Answer {
  bool ok = false;
  Json value;
  std::thread::id thread;
};

// Collects the answers of the calls made through it, counting each call's
// answers so that a second answer to one call shows.
class Calls {
 public:
  // Keeps references only, so the table and the pool must outlive this object.
  Calls(dispatch::Table& table, dispatch::WorkerPool& pool) : table_(table), pool_(pool) {}

  // Dispatches and returns the call's number.
  int send(const std::string& name, std::optional<Json> args = Json::object()) {
    int id;
    {
      // The lock covers only the numbering and is released before dispatch. A main-thread command
      // answers inside dispatch, and the callback locks the same non-recursive mutex, so holding
      // it here would deadlock.
      std::lock_guard lock(mutex_);
      id = next_++;
    }
    // The callback captures this and the call's number, so this object has to live until every
    // task sent through it has answered.
    dispatch::dispatch(table_, pool_,
                       {name, std::move(args), [this, id](bool ok, const Json& value) {
                          std::lock_guard lock(mutex_);
                          // Appended rather than assigned, so a second answer to the same call
                          // stays visible to count(). The thread recorded is the one that delivers
                          // the answer, which lets tests tell a worker from the main thread.
                          answers_[id].push_back({ok, value, std::this_thread::get_id()});
                          cv_.notify_all();
                        }});
    return id;
  }

  // The call's only answer, waiting for it if it is not there yet.
  Answer wait(int id, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so an answer that came before wait() was called is
    // not missed. A timeout is reported as a non-fatal failure and the test goes on with an empty
    // Answer.
    if (!cv_.wait_for(lock, timeout, [&] { return !answers_[id].empty(); })) {
      ADD_FAILURE() << "call " << id << " was not answered";
      return {};
    }
    return answers_[id].front();
  }

  // Looks without waiting. The [] lookup adds an empty list for a number with no answers yet, so
  // even this read changes the map and needs the lock.
  bool answered(int id) {
    std::lock_guard lock(mutex_);
    return !answers_[id].empty();
  }

  // The number is final only once no worker can still answer, so call it after draining the pool
  // if tasks were sent.
  std::size_t count(int id) {
    std::lock_guard lock(mutex_);
    return answers_[id].size();
  }

  // Shorthand for a main-thread call, answered before dispatch returns.
  Answer now(const std::string& name, std::optional<Json> args = Json::object()) {
    int id = send(name, std::move(args));
    // Checked before wait(), because wait() alone would hide an answer that came late from another
    // thread.
    EXPECT_TRUE(answered(id)) << name << " was not answered at once";
    return wait(id);
  }

 private:
  dispatch::Table& table_;
  dispatch::WorkerPool& pool_;
  // Guards answers_ and next_, which the test thread and the workers' callbacks share.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, std::vector<Answer>> answers_;
  int next_ = 1;
};

// Failures are answered as a plain JSON string, so expected texts are wrapped the same way before
// comparing.
Json failure(const std::string& text) { return Json(text); }

// GoogleTest builds a new fixture for each test, so commands added by one test and the look_runs
// count do not carry over to another.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shapes of real commands: one required text, optional texts, an
    // unsigned 64-bit number, nothing at all.
    commands.add("engine_start", Kind::main_thread, [](const Args& a) -> Result<Json> {
      TOVRIN_TRY(model, a.required<std::string>("modelFile"));
      return Json(model);
    });
    commands.add("set_agent_look", Kind::main_thread, [this](const Args& a) -> Result<Json> {
      TOVRIN_TRY(id, a.required<std::string>("id"));
      TOVRIN_TRY(color, a.optional<std::string>("color"));
      TOVRIN_TRY(initials, a.optional<std::string>("initials"));
      // Placed after all three reads, so it counts only the runs in which every argument was
      // accepted.
      ++look_runs;
      // An absent optional is written out as JSON null, so the answer has all three keys whatever
      // was sent.
      return Json{{"id", id}, {"color", color ? Json(*color) : Json()}, {"initials", initials ? Json(*initials) : Json()}};
    });
    commands.add("tovrin_history_restore", Kind::main_thread, [](const Args& a) -> Result<Json> {
      TOVRIN_TRY(rel, a.required<std::string>("rel"));
      TOVRIN_TRY(stamp, a.required<std::uint64_t>("stampMs"));
      return Json{{"rel", rel}, {"stamp", stamp}};
    });
    commands.add("chat", Kind::task, [](const Args& a) -> Result<Json> {
      TOVRIN_TRY(text, a.required<std::string>("text"));
      return Json("reply to " + text);
    });
    commands.add("cancel_chat", Kind::main_thread, [](const Args&) -> Result<Json> { return Json(); });
    commands.add("delete_model", Kind::main_thread, [](const Args&) -> Result<Json> {
      return fail("The model file could not be deleted.");
    });
    commands.add("throws_std", Kind::main_thread, [](const Args&) -> Result<Json> {
      throw std::runtime_error("disk on fire");
    });
    // An int is not a std::exception and has no what() text, so this takes a different path from
    // throws_std.
    commands.add("throws_other", Kind::main_thread, [](const Args&) -> Result<Json> { throw 42; });
    commands.add("throws_in_task", Kind::task, [](const Args&) -> Result<Json> {
      throw std::runtime_error("worker fell over");
    });
  }

  dispatch::Table commands;
  dispatch::WorkerPool pool;
  // Declared after commands and pool because it binds references to both. Tests that send tasks
  // wait for them before returning, since the answers are written into this object.
  Calls calls{commands, pool};
  int look_runs = 0;
};

// Case and surrounding blanks count, and the failure text quotes the name as it was sent: "chat "
// leaves two blanks before "not found", and an empty name leaves two after "Command".
TEST_F(Dispatch, NamesMatchExactly) {
  EXPECT_EQ(calls.now("Chat").value, failure("Command Chat not found"));
  EXPECT_FALSE(calls.now("Chat").ok);
  EXPECT_EQ(calls.now("chat ").value, failure("Command chat  not found"));  // the blank kept
  EXPECT_EQ(calls.now(" chat").value, failure("Command  chat not found"));
  EXPECT_EQ(calls.now("CANCEL_CHAT").value, failure("Command CANCEL_CHAT not found"));
  EXPECT_EQ(calls.now("").value, failure("Command  not found"));
  Answer ok = calls.now("cancel_chat");
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.value.is_null());  // a command with no value answers null
}

// All four names are registered, so the failures at 3 and 23 characters come from the length limit
// and not from a missing entry. The names of 4 and 22 characters show that both limits are
// inclusive.
TEST_F(Dispatch, NamesOutsideFourToTwentyTwoCharactersAreNeverFound) {
  auto answer_one = [](const Args&) -> Result<Json> { return Json(1); };
  commands.add("abc", Kind::main_thread, answer_one);
  commands.add("abcd", Kind::main_thread, answer_one);
  commands.add(std::string(22, 'x'), Kind::main_thread, answer_one);
  commands.add(std::string(23, 'x'), Kind::main_thread, answer_one);
  EXPECT_EQ(calls.now("abc").value, failure("Command abc not found"));
  EXPECT_EQ(calls.now(std::string(23, 'x')).value, failure("Command " + std::string(23, 'x') + " not found"));
  EXPECT_TRUE(calls.now("abcd").ok);
  EXPECT_TRUE(calls.now(std::string(22, 'x')).ok);
}

TEST_F(Dispatch, ArgumentTexts) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    Json value;
  };
  // Each row gives a command, its arguments, and the expected outcome and value. The stamp
  // 1700000000123 does not fit in 32 bits, so it shows that the full 64-bit range is read. For the
  // same key, -1 is an invalid value, being an integer out of range, while 2.5 and "12" are
  // invalid types.
  const Case cases[] = {
      {"engine_start", Json::object(), false,
       "invalid args `modelFile` for command `engine_start`: command engine_start missing required key modelFile"},
      {"engine_start", {{"modelfile", "a.gguf"}}, false,  // keys match case and all
       "invalid args `modelFile` for command `engine_start`: command engine_start missing required key modelFile"},
      {"engine_start", {{"modelFile", nullptr}}, false,
       "invalid args `modelFile` for command `engine_start`: invalid type: null, expected a string"},
      {"engine_start", {{"modelFile", 5}}, false,
       "invalid args `modelFile` for command `engine_start`: invalid type: integer `5`, expected a string"},
      {"engine_start", {{"modelFile", true}}, false,
       "invalid args `modelFile` for command `engine_start`: invalid type: boolean `true`, expected a string"},
      {"engine_start", {{"modelFile", Json::array()}}, false,
       "invalid args `modelFile` for command `engine_start`: invalid type: sequence, expected a string"},
      {"engine_start", {{"modelFile", "a.gguf"}, {"extra", {{"x", 1}}}, {"more", nullptr}}, true, "a.gguf"},
      {"tovrin_history_restore", {{"rel", "Notes/a.md"}, {"stampMs", 1700000000123ull}}, true,
       {{"rel", "Notes/a.md"}, {"stamp", 1700000000123ull}}},
      {"tovrin_history_restore", {{"rel", "a"}, {"stampMs", -1}}, false,
       "invalid args `stampMs` for command `tovrin_history_restore`: invalid value: integer `-1`, expected u64"},
      {"tovrin_history_restore", {{"rel", "a"}, {"stampMs", 2.5}}, false,
       "invalid args `stampMs` for command `tovrin_history_restore`: invalid type: floating point `2.5`, expected u64"},
      {"tovrin_history_restore", {{"rel", "a"}, {"stampMs", "12"}}, false,
       "invalid args `stampMs` for command `tovrin_history_restore`: invalid type: string \"12\", expected u64"},
      // Read in order: the first failure is the one answered.
      {"tovrin_history_restore", {{"stampMs", "12"}}, false,
       "invalid args `rel` for command `tovrin_history_restore`: command tovrin_history_restore missing required key rel"},
      {"set_agent_look", {{"id", "cook"}, {"color", nullptr}}, true,
       {{"id", "cook"}, {"color", nullptr}, {"initials", nullptr}}},  // null and missing both read as absent
      {"set_agent_look", {{"id", "cook"}, {"color", "#aa0000"}, {"initials", "CK"}}, true,
       {{"id", "cook"}, {"color", "#aa0000"}, {"initials", "CK"}}},
      {"set_agent_look", {{"id", "cook"}, {"initials", 7}}, false,
       "invalid args `initials` for command `set_agent_look`: invalid type: integer `7`, expected a string"},
      {"set_agent_look", {{"color", nullptr}}, false,
       "invalid args `id` for command `set_agent_look`: command set_agent_look missing required key id"},
      {"delete_model", {{"file", "x"}}, false, "The model file could not be deleted."},  // passed through unchanged
  };
  for (const auto& c : cases) {
    // All rows share the same two checks, so the trace names the row that failed.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Answer a = calls.now(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.value, c.value);
  }
  // Four rows call set_agent_look. Two succeed, while the integer initials and the missing id stop
  // before the counter.
  EXPECT_EQ(look_runs, 2);  // the failing reads never reached the operation
}

// Passing nullopt instead of a JSON object stands for a call with a bytes payload. The text
// differs from the one for a missing key, and it names the first argument the command reads.
TEST_F(Dispatch, BytesPayloadFailsAtTheFirstArgument) {
  EXPECT_EQ(calls.now("set_agent_look", std::nullopt).value,
            failure("invalid args `id` for command `set_agent_look`: command set_agent_look expected a value for key id "
                    "but the IPC call used a bytes payload"));
  EXPECT_EQ(look_runs, 0);
  // A task is sent and waited for, since now() would demand an answer before dispatch returns.
  int task = calls.send("chat", std::nullopt);
  EXPECT_EQ(calls.wait(task).value,
            failure("invalid args `text` for command `chat`: command chat expected a value for key text but the IPC "
                    "call used a bytes payload"));
}

TEST_F(Dispatch, ThrowingHandlerIsAnsweredWithAFailureText) {
  Answer a = calls.now("throws_std");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, failure("disk on fire"));
  a = calls.now("throws_other");
  EXPECT_FALSE(a.ok);
  // Fatal on purpose: reading a non-string value as a string on the next line would throw.
  ASSERT_TRUE(a.value.is_string());
  // A thrown int carries no message, so only the command's name is looked for in the text.
  EXPECT_NE(a.value.get<std::string>().find("throws_other"), std::string::npos);
  int task = calls.send("throws_in_task");
  EXPECT_EQ(calls.wait(task).value, failure("worker fell over"));
  // The next call goes through as usual.
  EXPECT_TRUE(calls.now("cancel_chat").ok);
}

TEST_F(Dispatch, TaskRunsOnAWorkerWhileTheMainThreadStaysFree) {
  // The handler blocks on this promise until the test fulfils it, so the checks that the task is
  // still unanswered do not depend on timing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  commands.add("engine_stop", Kind::task, [released](const Args&) -> Result<Json> {
    released.wait();
    return Json("stopped");
  });
  int slow = calls.send("engine_stop");
  EXPECT_FALSE(calls.answered(slow));  // dispatch came back before the task ended
  // Main-thread commands keep being answered meanwhile, in place.
  Answer quick = calls.now("engine_start", Json{{"modelFile", "m.gguf"}});
  EXPECT_EQ(quick.thread, std::this_thread::get_id());
  EXPECT_FALSE(calls.answered(slow));
  // Must come before the wait below, as the task cannot finish without it.
  release.set_value();
  Answer a = calls.wait(slow);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json("stopped"));
  // The answer is delivered from the worker itself and not handed back to the main thread.
  EXPECT_NE(a.thread, std::this_thread::get_id());
}

TEST_F(Dispatch, TasksRunConcurrently) {
  // The first call of a task waits until a later call has been answered: a
  // runner that took tasks one at a time would never get there.
  std::promise<void> second_done;
  std::shared_future<void> second = second_done.get_future().share();
  // Atomic because two runs of the handler may increment it at the same time.
  std::atomic<int> runs{0};
  commands.add("hf_search", Kind::task, [&, second](const Args& a) -> Result<Json> {
    TOVRIN_TRY(query, a.required<std::string>("query"));
    ++runs;
    // The time limit makes a one-at-a-time runner end in the "ran alone" failure instead of
    // hanging the test.
    if (query == "first" && second.wait_for(10s) != std::future_status::ready) return fail("ran alone");
    return Json(query);
  });
  int first = calls.send("hf_search", Json{{"query", "first"}});
  int later = calls.send("hf_search", Json{{"query", "second"}});
  EXPECT_EQ(calls.wait(later).value, Json("second"));
  // Set only after the second call's answer has arrived, so the first can succeed only if both
  // were in progress together.
  second_done.set_value();
  EXPECT_EQ(calls.wait(first).value, Json("first"));
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(Dispatch, EveryCallIsAnsweredExactlyOnce) {
  // Ten calls over the different outcomes: success, failure, bad arguments, exceptions and an
  // unknown name, on the main thread and, for the last three, as tasks.
  std::vector<int> ids = {
      calls.send("cancel_chat"),
      calls.send("delete_model"),
      calls.send("engine_start"),
      calls.send("set_agent_look", std::nullopt),
      calls.send("throws_std"),
      calls.send("throws_other"),
      calls.send("no_such_command"),
      calls.send("chat", Json{{"text", "hello"}}),
      calls.send("chat", Json::object()),
      calls.send("throws_in_task"),
  };
  // Waiting proves at least one answer for each call; the counts after the drain prove there was
  // no more than one.
  for (int id : ids) calls.wait(id);
  ASSERT_TRUE(pool.drain());  // no worker runs any more: a stray second answer would be in
  for (int id : ids) EXPECT_EQ(calls.count(id), 1u) << "call " << id;
}

// The return value says only whether the name was found. A command that fails still returns true
// and has answered, while an unknown name returns false without calling respond, unlike
// dispatch(), which answers "not found" itself.
TEST(InvokeHandler, AnswersWhetherTheNameIsInTheTable) {
  dispatch::Table commands;
  dispatch::WorkerPool pool;
  commands.add("get_thing", Kind::main_thread, [](const Args&) -> Result<Json> { return fail("no thing"); });
  // A plain int is enough, since the only command here runs on the main thread and answers before
  // the call returns.
  int answers = 0;
  auto respond = [&](bool, const Json&) { ++answers; };
  EXPECT_TRUE(dispatch::invoke_handler(commands, pool, {"get_thing", Json::object(), respond}));
  EXPECT_EQ(answers, 1);  // handled, whatever the outcome
  EXPECT_FALSE(dispatch::invoke_handler(commands, pool, {"get_things", Json::object(), respond}));
  EXPECT_EQ(answers, 1);  // a declined call is left to the host to answer
}

}  // namespace
}  // namespace tovrin
