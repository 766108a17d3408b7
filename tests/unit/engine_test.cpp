// The engine record and its status, stopping a child, the request target and
// wire format, the failure sentences, and the reply-time store.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/handle.h"
#include "models/models.h"
#include "engine/target.h"
#include "core/files.h"
#include "netlog/netlog.h"
#include "platform/process.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin::engine {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;
using models::load_reply_times;
using models::record_reply_time;
using models::ReplyTimes;
using models::reply_times_path;
using models::save_reply_times;
using models::AnswerFacts;
using models::is_timed;
using models::timed_answer;
using models::reply_times_lock;

// ---------------------------------------------------------------- status

TEST(EngineStatusJson, EachVariantWritesStateFirstThenItsFieldsCompactly) {
  // Expected strings are compared byte for byte, so member order and the lack of spaces are part
  // of the contract, not just the values.
  struct Case {
    EngineStatus status;
    const char* json;
  } cases[] = {
      {status::Stopped{}, R"({"state":"stopped"})"},
      {status::Starting{"Qwen3-8B-Q4_K_M.gguf"}, R"({"state":"starting","model":"Qwen3-8B-Q4_K_M.gguf"})"},
      {status::Running{"Qwen3-8B-Q4_K_M.gguf", 51234},
       R"({"state":"running","model":"Qwen3-8B-Q4_K_M.gguf","port":51234})"},
      {status::RunningRemote{"llama3", "http://192.168.1.20:8080"},
       R"({"state":"running_remote","model":"llama3","base_url":"http://192.168.1.20:8080"})"},
      {status::Failed{"The AI closed.\n\nDetails: \"x\""},
       R"({"state":"failed","message":"The AI closed.\n\nDetails: \"x\""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_status_json(c.status), c.json);
    // The second route copies the state first and builds a JSON value from it; its dump must match
    // the string the direct writer gives, so the two cannot drift apart.
    EXPECT_EQ(to_engine_status(clone_engine_state(c.status)).dump(), c.json);
  }
  // A port written as a string or as 8080.0 would fail here, which guards readers that expect a
  // whole number.
  EXPECT_TRUE(to_engine_status(status::Running{"m.gguf", 8080})["port"].is_number_integer());
}

// ---------------------------------------------------------------- children

ChildProcess spawn_sleeper(bool with_pipes = false) {
  platform::SpawnOptions options;
  // Only input and error are turned into pipes; the output setting stays at its default.
  if (with_pipes) options.in = options.err = platform::Stream::pipe;
  // The sleep lasts 300 seconds, far longer than a test should take, so a process found gone was
  // stopped and did not simply run out.
  auto spawned = platform::spawn_process("/bin/sleep", {"300"}, options);
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns a ChildProcess.
  EXPECT_TRUE(spawned) << spawned.error();
  pid_t pid = spawned ? spawned->pid : -1;
  ChildProcess p;
  p.id = pid;
  p.stdin_fd = spawned ? spawned->stdin_fd : -1;
  p.stderr_fd = spawned ? spawned->stderr_fd : -1;
  // The id goes on the shared list here, so a later check that it is absent shows that the stop
  // removed it.
  register_engine_pid(static_cast<std::uint32_t>(pid));
  return p;
}

// F_GETFD changes nothing and fails on a closed descriptor. Numbers are reused by later opens, so
// the answer is only meaningful when nothing has been opened since the close.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Signal 0 sends nothing and only asks whether the id exists. A zombie still exists for this call,
// so ESRCH means the process has ended and has also been waited for.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool in_pid_list(pid_t pid) {
  // One snapshot is kept in a variable because begin and end must come from the same container.
  auto all = platform::engine_child_pids().snapshot();
  return std::find(all.begin(), all.end(), pid) != all.end();
}

TEST(StopChild, KillsReapsClosesPipesAndForgetsTheId) {
  ChildProcess p = spawn_sleeper(true);
  int in_fd = p.stdin_fd, err_fd = p.stderr_fd;
  EngineChild child("m.gguf", p, 8080);
  EXPECT_EQ(child.pid, static_cast<std::uint32_t>(p.id));
  // The record is given up by the move, so the checks below use the process id and descriptor
  // numbers noted outside it.
  stop_child(std::move(child));
  EXPECT_TRUE(process_gone(p.id));  // reaped: not even a zombie is left
  EXPECT_FALSE(in_pid_list(p.id));
  EXPECT_FALSE(fd_open(in_fd));
  EXPECT_FALSE(fd_open(err_fd));
}

TEST(StopChild, AnAlreadyReapedChildIsNotSignalledButStillForgotten) {
  // Once a record says its process was reaped, the id may already belong to
  // another process. Stand in for that one with a live process of ours: the
  // record must neither signal nor wait for it.
  ChildProcess p = spawn_sleeper(true);
  // The flag is set by hand while the process is in fact alive; that contradiction is what lets
  // the test see an unwanted signal or wait.
  p.reaped = true;
  int in_fd = p.stdin_fd, err_fd = p.stderr_fd;
  stop_child(EngineChild("m.gguf", p, 8080));
  // Skipping the signal must not skip the rest of the clean-up: the id still leaves the list and
  // both pipes are still closed.
  EXPECT_FALSE(in_pid_list(p.id));
  EXPECT_FALSE(fd_open(in_fd));
  EXPECT_FALSE(fd_open(err_fd));
  // It ends by our SIGTERM, not by a SIGKILL sent before it, and is still
  // ours to reap.
  ::kill(p.id, SIGTERM);
  int st = 0;
  // Getting the id back proves that nobody waited for the process earlier; had stop_child reaped
  // it, waitpid would return -1.
  ASSERT_EQ(::waitpid(p.id, &st, 0), p.id);
  ASSERT_TRUE(WIFSIGNALED(st));
  // The status names the signal that ended the process, so an earlier SIGKILL would show here in
  // place of SIGTERM.
  EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

// No call to stop_child appears here: replacing the record and then destroying its owner must each
// be enough to end a process.
TEST(StopChild, DroppingAChildRecordStopsItsProcess) {
  pid_t pid;
  {
    // The handle is declared before the lock, so at the end of the block the lock is released
    // first and the handle is destroyed after it. The other order would destroy a mutex that is
    // still held.
    EngineHandle h;
    std::lock_guard lock(h.mutex);
    ChildProcess p = spawn_sleeper();
    // The id is copied to a variable outside the block, since it is checked after the handle and
    // its record are gone.
    pid = p.id;
    h.child.emplace("m.gguf", p, 9000);
    // Replacing the record stops the old process too.
    ChildProcess q = spawn_sleeper();
    EngineChild second("n.gguf", q, 9001);
    // Move assignment has to do two things: stop the process the handle held until now, and take
    // the new one over from second.
    h.child = std::move(second);
    EXPECT_TRUE(process_gone(pid));
    pid = q.id;
    // The variable second is still in scope here, but after the move it must no longer own the
    // process, or the new engine would die along with it.
    EXPECT_FALSE(process_gone(pid));
  }
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(in_pid_list(pid));
}

TEST(EnginePids, UnregisterRemovesEveryOccurrenceAndKeepsTheRest) {
  // The list is shared by the whole process and may hold ids from earlier tests. Emptying it first
  // makes the exact comparisons below possible.
  platform::engine_child_pids().take_all();
  // The id 11 goes in twice, so a removal that stops at the first match would leave 11 behind and
  // fail the comparison with 22 and 33.
  for (std::uint32_t id : {11u, 22u, 11u, 33u}) register_engine_pid(id);
  unregister_engine_pid(11);
  EXPECT_EQ(platform::engine_child_pids().snapshot(), (std::vector<pid_t>{22, 33}));
  // Removing an id that was never registered changes nothing.
  unregister_engine_pid(44);
  EXPECT_EQ(platform::engine_child_pids().snapshot(), (std::vector<pid_t>{22, 33}));
  // These ids are invented and could belong to unrelated processes, so they must not stay on a
  // list of engine processes.
  platform::engine_child_pids().take_all();
}

// ---------------------------------------------------------------- last use

TEST(LastUse, PuttingBackIsSkippedWhileARequestIsInFlight) {
  EngineHandle h;
  // A new handle has no stamp at all, which is kept apart from a stamp of zero.
  EXPECT_EQ(engine_last_use(h), std::nullopt);
  {
    std::lock_guard lock(h.mutex);
    h.last_used = 5000;  // a chat's stamp
  }
  {
    // The request counts as in flight for as long as this object lives, so the inner block decides
    // when it ends.
    InFlight streaming;
    // While the request runs, the older value 1000 must not replace the chat's 5000, or the engine
    // would look idle for longer than it has been.
    mark_engine_used(h, 1000);
    EXPECT_EQ(engine_last_use(h), 5000);
  }
  // The same call now takes effect although 1000 is less than 5000: the value is put back as
  // given, not merged by taking the later one.
  mark_engine_used(h, 1000);
  EXPECT_EQ(engine_last_use(h), 1000);
  // Putting back an empty value clears the stamp, which restores a handle that had not been used
  // before.
  mark_engine_used(h, std::nullopt);
  EXPECT_EQ(engine_last_use(h), std::nullopt);
}

// ---------------------------------------------------------------- program

TEST(EngineProgram, MustBeARegularFileBesideTheExecutable) {
  TempHome home;
  fs::path exe = home.path() / "bin" / "tovrin-desktop";
  fs::create_directories(exe.parent_path());
  EXPECT_EQ(engine_program_beside(exe).error(), missing_program_text);

  // A directory with the right name is not enough; the entry has to be a regular file.
  fs::create_directory(exe.parent_path() / "llama-server");
  EXPECT_EQ(engine_program_beside(exe).error(), missing_program_text);

  fs::remove(exe.parent_path() / "llama-server");
  write_file(home.path() / "real-engine", "");
  // The link's target is an empty file, so the lookup judges the kind of file and not its content.
  // The path returned is that of the link beside the executable, not of the target.
  fs::create_symlink(home.path() / "real-engine", exe.parent_path() / "llama-server");
  EXPECT_EQ(*engine_program_beside(exe), exe.parent_path() / "llama-server");  // links followed
  // An empty executable path gives an error instead of a program.
  EXPECT_FALSE(engine_program_beside("").has_value());
}

TEST(EngineProgram, ABuildUnderWayIsReadFromItsProgressFileWhileTheProgramIsMissing) {
  TempHome home;
  fs::path exe = home.path() / "bin" / "tovrin-desktop";
  fs::create_directories(exe.parent_path());
  fs::path progress = exe.parent_path() / "llama-server.progress";
  // No progress file gives no value at all, while a file that cannot be understood gives a default
  // EngineBuild: a build is running but its counts are not known.
  EXPECT_EQ(engine_build_beside(exe), std::nullopt);  // no build
  struct Case {
    std::string text;
    std::optional<EngineBuild> build;
  };
  // Only a pair of plain numbers with the first no larger than the second is taken over, as in 51
  // of 191. A lone number, a third number, a negative one or 200 of 191 falls back to the default,
  // because the file may be read halfway through a write.
  for (const Case& c : std::vector<Case>{{"51 191\n", EngineBuild{51, 191}},
                                          {"0 0\n", EngineBuild{}},
                                          {"5", EngineBuild{}},  // being written
                                          {"", EngineBuild{}},
                                          {"200 191\n", EngineBuild{}},
                                          {"51 191 7\n", EngineBuild{}},
                                          {"-1 191\n", EngineBuild{}}}) {
    // Writing the file also renews its modification time, so each row counts as a build that is
    // still moving.
    write_file(progress, c.text);
    EXPECT_EQ(engine_build_beside(exe), c.build) << c.text;
  }
  // Left unchanged for longer than a build step takes: a build that was cut off.
  write_file(progress, "51 191\n");
  // The extra 60 seconds put the file clearly past the limit, so small clock differences cannot
  // change the result.
  auto old = fs::file_time_type::clock::now() - std::chrono::seconds(build_stale_s + 60);
  fs::last_write_time(progress, old);
  EXPECT_EQ(engine_build_beside(exe), std::nullopt);
  // The program is there: nothing to wait for, whatever the file says.
  write_file(progress, "51 191\n");
  // The progress file was rewritten just before and is fresh again, so only the presence of the
  // program can explain the empty result.
  write_file(exe.parent_path() / "llama-server", "");
  EXPECT_EQ(engine_build_beside(exe), std::nullopt);
}

// ---------------------------------------------------------------- targets

TEST(ChatTarget, LocalRemoteAndOff) {
  Settings s;
  // Blanks and the tab around a local key are removed, so the header below reads "Bearer secret"
  // with nothing extra.
  s.api_key = "  secret \t";
  auto local = chat_target(status::Running{"Qwen3-8B-Q4_K_M.gguf", 8080}, std::nullopt, s);
  ASSERT_TRUE(local);
  // The last field stays empty for the local engine: a chat target carries no model name there,
  // even though the status knows the file.
  EXPECT_EQ(*local, (EngineTarget{"http://127.0.0.1:8080", "secret", std::nullopt}));
  EXPECT_EQ(authorization_header(*local), "Bearer secret");

  // A key made only of blanks becomes no key, and so no authorization header instead of one with
  // an empty token.
  s.api_key = "   ";
  local = chat_target(status::Running{"m.gguf", 8080}, std::nullopt, s);
  EXPECT_EQ(local->api_key, std::nullopt);
  EXPECT_EQ(authorization_header(*local), std::nullopt);

  RemoteConfig remote{"http://10.0.0.5:8080", "", ""};
  auto r = chat_target(status::RunningRemote{"", "http://10.0.0.5:8080"}, remote, s);
  // A remote target keeps its model name even when that is an empty string, unlike the local one,
  // which has no value there. An empty remote key becomes no key.
  EXPECT_EQ(*r, (EngineTarget{"http://10.0.0.5:8080", std::nullopt, std::string()}));
  remote.api_key = " k ";  // a remote key is kept as typed
  // The status here has neither model nor address, yet the key arrives, so it is taken from the
  // remote settings.
  EXPECT_EQ(chat_target(status::RunningRemote{"", ""}, remote, s)->api_key, " k ");

  // A status that says remote is not enough by itself; without the remote settings there is no
  // target.
  EXPECT_EQ(chat_target(status::RunningRemote{"m", "u"}, std::nullopt, s).error(), remote_not_set_up_text);
  // Remote settings are passed in all three cases and must not matter: only a running state gives
  // a target, so starting and failed read as off.
  for (EngineStatus off : {EngineStatus{status::Stopped{}}, EngineStatus{status::Starting{"m.gguf"}},
                           EngineStatus{status::Failed{"x"}}})
    EXPECT_EQ(chat_target(off, remote, s).error(), "The AI is off. Turn it on at the bottom left, then try again.");
}

TEST(TaskTarget, CarriesTheModelFileName) {
  Settings s;
  // A task target names the model file for the local engine too, which a chat target leaves out.
  EXPECT_EQ(task_target(status::Running{"Qwen3-8B-Q4_K_M.gguf", 8080}, std::nullopt, s)->model_file,
            "Qwen3-8B-Q4_K_M.gguf");
  RemoteConfig remote{"http://h", "", "llama3"};
  EXPECT_EQ(task_target(status::RunningRemote{"llama3", "http://h"}, remote, s)->model_file, "llama3");
  EXPECT_EQ(task_target(status::Stopped{}, remote, s).error(), "The AI is off. Turn it on at the bottom left, then try again.");
}

TEST(ChatTarget, ReadsTheHandleAndTheSettingsFile) {
  // The temporary home has to exist before settings are saved, so that the test writes there and
  // not in the user's own folder.
  TempHome home;
  Settings s;
  s.api_key = " from-file ";
  ASSERT_TRUE(settings::save(s));
  EngineHandle h;
  EXPECT_EQ(chat_target(h).error(), "The AI is off. Turn it on at the bottom left, then try again.");
  {
    // The state is changed under the handle's mutex, and the block ends before chat_target is
    // called with the handle.
    std::lock_guard lock(h.mutex);
    h.state = status::Running{"m.gguf", 4242};
  }
  // The port comes from the handle's state and the key from the saved file, without the blanks it
  // was saved with.
  EXPECT_EQ(*chat_target(h), (EngineTarget{"http://127.0.0.1:4242", "from-file", std::nullopt}));
}

// ---------------------------------------------------------------- wire format

TEST(RequestBody, StreamingAndOneOffCarryTheirOwnMembers) {
  Settings s;
  s.max_tokens = 512;
  Json messages = Json::array({{{"role", "user"}, {"content", "hi"}}});
  // The same tools are handed to both kinds of request, so their absence from the streaming body
  // is a decision of chat_request_body.
  Json tools = Json::array({{{"type", "function"}}});
  EngineTarget remote{"http://h:1", "k", "llama3"};

  Json stream = chat_request_body(RequestKind::streaming, remote, messages, chat_sampling(s, std::nullopt, false), tools);
  EXPECT_EQ(stream["messages"], messages);
  EXPECT_EQ(stream["stream"], true);
  EXPECT_EQ(stream["stream_options"], (Json{{"include_usage", true}}));
  EXPECT_EQ(stream["model"], "llama3");
  // The setting is a float, and 0.7f widened to double is about 0.699999988, not 0.7. Comparing
  // with the plain double 0.7 would fail.
  EXPECT_EQ(stream["temperature"], static_cast<double>(0.7f));
  EXPECT_EQ(stream["top_k"], 40);
  EXPECT_EQ(stream["max_tokens"], 512);
  for (const char* absent : {"tools", "tool_choice", "chat_template_kwargs", "response_format"})
    EXPECT_FALSE(stream.contains(absent)) << absent;
  for (const char* present : {"top_p", "min_p", "repeat_penalty"}) EXPECT_TRUE(stream.contains(present)) << present;

  Json once = chat_request_body(RequestKind::one_off, remote, messages, chat_sampling(s, std::nullopt, false), tools);
  EXPECT_EQ(once["stream"], false);
  EXPECT_EQ(once["tools"], tools);
  EXPECT_EQ(once["tool_choice"], "auto");
  EXPECT_TRUE(once.contains("temperature"));
  EXPECT_EQ(once["max_tokens"], 512);
  // A one-off request keeps temperature and the token limit but drops the other sampling members,
  // although the same sampling values were passed in.
  for (const char* absent : {"stream_options", "top_p", "top_k", "min_p", "repeat_penalty", "chat_template_kwargs"})
    EXPECT_FALSE(once.contains(absent)) << absent;
  // Without tools the member is left out entirely, not sent as an empty list.
  EXPECT_FALSE(chat_request_body(RequestKind::one_off, remote, messages, {}).contains("tools"));

  // The local engine names no model; max_tokens 0 is not sent.
  s.max_tokens = 0;
  Json local = chat_request_body(RequestKind::streaming, EngineTarget{"http://127.0.0.1:1", std::nullopt, std::nullopt},
                                 messages, chat_sampling(s, std::nullopt, false));
  EXPECT_FALSE(local.contains("model"));
  EXPECT_FALSE(local.contains("max_tokens"));
}

TEST(RequestBody, ThinkingSwitchOnlyForALocalThinkingModel) {
  Settings s;
  // The value has three states: false sends a switch that turns thinking off, true turns it on,
  // and no value sends nothing. A thinking model gets false here.
  EXPECT_EQ(chat_sampling(s, std::string("Qwen3-8B-Q4_K_M.gguf"), true).thinking, false);
  EXPECT_EQ(chat_sampling(s, std::string("other.gguf"), false).thinking, std::nullopt);
  EXPECT_EQ(chat_sampling(s, std::nullopt, true).thinking, std::nullopt);  // another computer's AI

  {
    TempHome home;  // the catalog's own thinking model, not downloaded yet
    // The caller does not say whether the model thinks in this form, so the answer has to be
    // looked up by file name.
    EXPECT_EQ(chat_sampling(s, std::string("Qwen3-8B-Q4_K_M.gguf")).thinking, false);
    EXPECT_EQ(chat_sampling(s, std::string("other.gguf")).thinking, std::nullopt);
    EXPECT_EQ(chat_sampling(s, std::nullopt).thinking, std::nullopt);
  }

  Json body = chat_request_body(RequestKind::one_off, {}, Json::array(), chat_sampling(s, std::string("q.gguf"), true));
  EXPECT_EQ(body["chat_template_kwargs"], (Json{{"enable_thinking", false}}));
  add_thinking_switch(body, true);
  EXPECT_EQ(body["chat_template_kwargs"], (Json{{"enable_thinking", true}}));
  // No value means leave the body alone, so the switch set to true just before survives; it does
  // not remove the member.
  add_thinking_switch(body, std::nullopt);
  EXPECT_EQ(body["chat_template_kwargs"], (Json{{"enable_thinking", true}}));
}

// JSON has no way to write infinity or NaN. The members stay in the body as null, so the value is
// already null before it is turned into text.
TEST(RequestBody, ANumberThatIsNotFiniteIsWrittenAsNull) {
  SamplingOptions o;
  o.temperature = std::numeric_limits<float>::infinity();
  o.top_p = std::nanf("");
  Json body = chat_request_body(RequestKind::streaming, {}, Json::array(), o);
  EXPECT_TRUE(body["temperature"].is_null());
  EXPECT_TRUE(body["top_p"].is_null());
}

TEST(RequestAddress, ChatCompletionsGoesOnTheNormalisedBase) {
  // The base is cleaned before the path is added: blanks go, the scheme is put in front and the
  // given /v1/ is removed, so the address does not end up with /v1 twice.
  EXPECT_EQ(chat_completions_url({" 192.168.1.20:8080/v1/ ", {}, {}}), "http://192.168.1.20:8080/v1/chat/completions");
}

TEST(NormalizeBaseUrl, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"192.168.1.20:8080/v1/", "http://192.168.1.20:8080"},
      {"http://host:8080///", "http://host:8080"},
      {"host/v1//", "http://host"},
      {"https://h/v1/v1", "https://h/v1"},
      {"http://h:1/api/x", "http://h:1/api/x"},
      {"  https://h:1/  ", "https://h:1"},
      {"http://h/v1//v1///", "http://h/v1"},
      {"http://h/v10", "http://h/v10"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.in), c.out) << c.in;
}

TEST(IsLoopbackUrl, Table) {
  struct Case {
    const char* url;
    bool loopback;
  } cases[] = {
      {"localhost", true},         {"LocalHost:8080", true},        {"http://LOCALHOST/v1", true},
      {"127.0.0.1", true},         {"http://127.4.5.6:9/x", true},  {"https://127.255.255.255", true},
      {"[::1]", true},             {"http://[::1]:8080/v1", true},  {"http://[0:0:0:0:0:0:0:1]/", true},
      {"192.168.1.2", false},      {"http://192.168.1.2:8080", false}, {"[::2]", false},
      {"http://128.0.0.1", false}, {"http://localhost.example.com", false}, {"http://", false},
      {"http://[::1", false},      {"", false},                      {"http://user:pw@127.0.0.1:1/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(RequestPurpose, OnlyAnImageUrlPartMakesAPictureRequest) {
  Json picture = Json::array({{{"role", "user"},
                               {"content", Json::array({{{"type", "text"}, {"text", "what is this"}},
                                                        {{"type", "image_url"}, {"image_url", {{"url", "data:"}}}}})}}});
  Json image = Json::array({{{"role", "user"}, {"content", Json::array({{{"type", "image"}}})}}});
  // Here image_url is only what the user typed. The check has to look at the type of a content
  // part, not search the text for the word.
  Json plain = Json::array({{{"role", "user"}, {"content", "image_url"}}});
  EXPECT_EQ(request_purpose(picture, purpose_chat_turn), purpose_picture);
  EXPECT_EQ(request_purpose(image, purpose_chat_turn), purpose_chat_turn);
  EXPECT_EQ(request_purpose(plain, purpose_one_off), purpose_one_off);
  // Messages that are not an array are tolerated, and the purpose passed in is kept.
  EXPECT_EQ(request_purpose(Json::object(), purpose_one_off), purpose_one_off);
}

TEST(NoteRequest, RemoteRequestsAreLoggedAndLocalOnesNever) {
  // The log is shared by the whole process, so entries are counted relative to its size at the
  // start.
  std::size_t before = netlog::snapshot().size();
  Json msgs = Json::array({{{"role", "user"}, {"content", "hi"}}});
  note_request("http://127.0.0.1:8080/v1/chat/completions", msgs, purpose_chat_turn, 10);
  note_request("http://localhost:1/v1/chat/completions", msgs, purpose_chat_turn, 10);
  EXPECT_EQ(netlog::snapshot().size(), before);
  note_request("http://10.1.2.3:8080/v1/chat/completions", msgs, purpose_chat_turn, 42);
  auto log = netlog::snapshot();
  // ASSERT stops the test here if nothing was added, since calling back on an empty log would be
  // undefined.
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().url, "http://10.1.2.3:8080/v1/chat/completions");
  EXPECT_EQ(log.back().purpose, purpose_chat_turn);
  EXPECT_EQ(log.back().bytes, 42u);
}

// ---------------------------------------------------------------- failures

TEST(EngineErrorText, Table) {
  std::string long_body(1000, 'x');
  // The rows follow an order of choice. No status code means no answer arrived. A blank body
  // leaves just the code. A message about the context size gets its own sentence, whatever its
  // case. Otherwise the text is taken from the error or message member, where a blank one falls
  // through to the next, and last the raw body, cut to 400 characters.
  struct Case {
    HttpFailure failure;
    std::string text;
  } cases[] = {
      {{std::nullopt, "", "Couldn't connect to server"}, "The AI did not answer. Details: Couldn't connect to server"},
      {{500, "", ""}, "The AI could not answer. Details: code 500."},
      {{502, "  \n ", ""}, "The AI could not answer. Details: code 502."},
      {{400, R"({"error":{"message":"the request exceeds the available Context Size"}})", ""},
       "This is too much for the AI to read at once. Start a new chat, or attach less."},
      {{404, R"({"error":"bad model"})", ""}, "The AI could not answer. Details: 404 bad model"},
      {{401, R"({"message":" Invalid API Key "})", ""}, "The AI could not answer. Details: 401 Invalid API Key"},
      {{500, R"({"error":{"message":"  "},"message":"fallback"})", ""},
       "The AI could not answer. Details: 500 fallback"},
      {{500, R"({"error":{"code":1}})", ""}, R"(The AI could not answer. Details: 500 {"error":{"code":1}})"},
      {{503, "Service Unavailable", ""}, "The AI could not answer. Details: 503 Service Unavailable"},
      {{500, long_body, ""}, "The AI could not answer. Details: 500 " + std::string(400, 'x') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_error_text(c.failure), c.text) << c.failure.body;
}

TEST(ShortenText, CountsCharactersNotBytes) {
  // This makes 400 characters in 800 bytes, so a limit counted in bytes would cut it in half.
  std::string four_hundred_e;
  for (int i = 0; i < 400; ++i) four_hundred_e += "\u00e9";  // two bytes each
  EXPECT_EQ(shorten_text(four_hundred_e), four_hundred_e);
  // At 401 characters the text is cut to 400 and an ellipsis is added; at exactly 400 it is left
  // as it is.
  EXPECT_EQ(shorten_text(four_hundred_e + "z"), four_hundred_e + "\u2026");
  EXPECT_EQ(shorten_text(""), "");
  EXPECT_EQ(error_body_text(""), std::nullopt);
  // An empty error text is of no use to the user, so the whole body is shown instead.
  EXPECT_EQ(error_body_text(R"({"error":""})"), R"({"error":""})");
}

// ---------------------------------------------------------------- models folder

TEST(ModelsDir, LivesInTheApplicationDataFolder) {
  TempHome home;
  EXPECT_EQ(*models::models_folder(), home.app_data() / "models");
  ::unsetenv("HOME");
  // The same call gives a different result once HOME is gone, so the folder is worked out anew and
  // not remembered from the first call.
  EXPECT_EQ(models::models_folder().error(), "HOME not set");
}

// ---------------------------------------------------------------- reply times

TEST(ReplyTimes, FirstRecordCreatesACompactFileWithAnEmptyMemObject) {
  TempHome home;
  record_reply_time("Qwen3-8B-Q4_K_M.gguf", 1234);
  EXPECT_EQ(read_file(home.app_data() / "reply-times.json"), R"({"ms":{"Qwen3-8B-Q4_K_M.gguf":[1234]},"mem":{}})");
}

TEST(ReplyTimes, KeepsTheNewestTenPerModel) {
  TempHome home;
  ReplyTimes old;
  for (std::uint64_t i = 1; i <= 14; ++i) old.ms["a.gguf"].push_back(i);  // an older file with more than ten
  old.ms["b.gguf"] = {7};
  // This number does not fit in 32 bits, whose limit is 4,294,967,295, so a narrower type on the
  // way to the file or back would show.
  old.mem["a.gguf"] = 5'000'000'000;
  save_reply_times(old);

  record_reply_time("a.gguf", 100);
  ReplyTimes t = load_reply_times();
  // Fourteen old times and the new 100 make fifteen; keeping the last ten drops 1 to 5. The new
  // time goes at the end, so the list runs from oldest to newest.
  EXPECT_EQ(t.ms["a.gguf"], (std::vector<std::uint64_t>{6, 7, 8, 9, 10, 11, 12, 13, 14, 100}));
  EXPECT_EQ(t.ms["b.gguf"], (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(t.mem["a.gguf"], 5'000'000'000u);

  for (std::uint64_t i = 1; i <= 10; ++i) record_reply_time("c.gguf", i);
  record_reply_time("c.gguf", 11);  // the eleventh drops the oldest
  EXPECT_EQ(load_reply_times().ms["c.gguf"], (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(ReplyTimes, ADamagedFileIsSetAsideAndReplacedByTheNextRecord) {
  TempHome home;
  fs::path file = home.app_data() / "reply-times.json";
  // Three kinds of damage: text that is not JSON, a negative number in a list of unsigned times,
  // and an array where an object is expected. One bad value condemns the whole file, so the valid
  // 1 in the second row is not rescued.
  for (const char* damaged : {"{not json", R"({"ms":{"a.gguf":[1,-2]},"mem":{}})", R"({"ms":[],"mem":{}})"}) {
    write_file(file, damaged);
    EXPECT_EQ(load_reply_times(), ReplyTimes{}) << damaged;
    // Reading alone already moves the file away, before anything new is recorded.
    EXPECT_FALSE(fs::exists(file)) << damaged;  // moved aside, not lost
    record_reply_time("a.gguf", 9);
    EXPECT_EQ(read_file(file), R"({"ms":{"a.gguf":[9]},"mem":{}})");
    fs::remove(file);
  }
  bool kept_aside = false;
  for (const auto& e : fs::directory_iterator(home.app_data()))
    kept_aside |= e.path().filename().string().starts_with("reply-times.json.corrupt-");
  EXPECT_TRUE(kept_aside);
  // Missing members read as empty.
  write_file(file, "{}");
  // Valid JSON without the members is not damage, so the file stays where it is.
  EXPECT_EQ(load_reply_times(), ReplyTimes{});
  EXPECT_TRUE(fs::exists(file));
}

// Recording reads the file, adds a time and writes it back. If two threads overlapped in that, the
// later write would drop the other's entry, so the steps must run as one.
TEST(ReplyTimes, AnswersFinishingTogetherAreAllKept) {
  TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread has its own model and values, for example 21 and 22 for thread 2, so a lost
      // entry can be traced to its thread. The order within a model is certain because a single
      // thread writes it.
      for (int i = 0; i < 2; ++i) record_reply_time("m" + std::to_string(t) + ".gguf", 10 * t + i + 1);
    });
  for (auto& th : threads) th.join();
  ReplyTimes r = load_reply_times();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(r.ms["m" + std::to_string(t) + ".gguf"],
              (std::vector<std::uint64_t>{std::uint64_t(10 * t + 1), std::uint64_t(10 * t + 2)}));
}

TEST(TimedAnswer, OnlyRealLocalAnswersAreTimed) {
  // In order: the text, the streamed token count, the engine's completion token count, the
  // milliseconds, whether it was cancelled and whether tools ran.
  AnswerFacts good{"Hello", 5, 5, 800, false, false};
  std::optional<std::string> local = "m.gguf";
  EXPECT_TRUE(is_timed(good, local));
  // Each row spoils the good answer in one respect, and the label names it. Text made only of
  // blanks counts as empty.
  struct Case {
    const char* why;
    AnswerFacts answer;
    std::optional<std::string> model;
  } untimed[] = {
      {"another computer", good, std::nullopt},
      {"zero ms", {"Hello", 5, 5, 0, false, false}, local},
      {"empty, no tokens", {" \n ", 0, std::nullopt, 800, false, false}, local},
      {"empty, zero completion", {"", 0, 0, 800, false, false}, local},
      {"cancelled", {"Hello", 5, 5, 800, true, false}, local},
      {"tool runs", {"Hello", 5, 5, 800, false, true}, local},
  };
  for (const auto& c : untimed) EXPECT_FALSE(is_timed(c.answer, c.model)) << c.why;
  // Text, the token count or the completion count is each enough to show that the model really
  // answered; these three lines leave just one of them standing.
  EXPECT_TRUE(is_timed({"", 0, 3, 800, false, false}, local));   // completion tokens alone
  EXPECT_TRUE(is_timed({"", 2, std::nullopt, 800, false, false}, local));
  EXPECT_TRUE(is_timed({"ok", 0, std::nullopt, 800, false, false}, local));
}

// timed_answer accepts this local type, so it works from the members and their names rather than
// from one fixed reply class.
struct FakeChatReply {
  std::string reply;
  std::uint32_t tokens = 0;
  std::uint64_t ms = 0;
  bool cancelled = false;
  std::optional<std::uint32_t> completion_tokens;
  std::vector<int> tools;
};

TEST(TimedAnswer, RecordsInTheBackground) {
  TempHome home;
  // This reply differs from the one below only in being cancelled, so that alone must make
  // timed_answer return false.
  FakeChatReply untimed{"hi", 1, 500, true, 1, {}};
  EXPECT_FALSE(timed_answer(untimed, std::string("m.gguf")));
  FakeChatReply r{"hi", 1, 500, false, 1, {}};
  ASSERT_TRUE(timed_answer(r, std::string("m.gguf")));
  fs::path file = home.app_data() / "reply-times.json";
  // The write happens on another thread, so the test polls up to 500 times with 10 ms between,
  // about five seconds, and goes on as soon as the file is there.
  for (int i = 0; i < 500; ++i) {
    {
      // Holding the lock while looking keeps the check apart from a write in progress. The inner
      // block releases it before the sleep, or the writer could not get in.
      std::lock_guard lock(reply_times_lock());
      if (fs::exists(file)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The lock is held for the final read and, being declared after the temporary home, is released
  // before that folder is cleaned up.
  std::lock_guard lock(reply_times_lock());
  EXPECT_EQ(load_reply_times().ms["m.gguf"], (std::vector<std::uint64_t>{500}));
}

// ---------------------------------------------------------------- commands on the loopback host

TEST(EngineCommands, StatusIsStoppedAtStartAndTheProgramIsLookedForBesideTheApp) {
  TempHome home;
  fs::path models = home.app_data() / "models";
  fs::create_directories(models);
  // The files are created out of order and include a vision helper and a file of another type, so
  // that both sorting and filtering show in the list below.
  for (const char* f : {"b.gguf", "A.gguf", "vision-mmproj-f16.gguf", "notes.bin"}) write_file(models / f, "x");

  // A copy of the application in a folder of its own, with an engine
  // program beside it.
  fs::path bin = home.path() / "bin";
  fs::path exe = testing::place_application(bin);
  // An empty file is enough, since this test only asks where the program is and does not start it.
  write_file(bin / "llama-server", "");

  testing::AppProcess app({.home = home.path(), .executable = exe, .env = {}});
  auto status = app.invoke("engine_status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body.dump(), R"({"state":"stopped"})");

  auto available = app.invoke("engine_available");
  EXPECT_EQ(available.status, 200);
  EXPECT_EQ(available.body, (bin / "llama-server").string());

  auto listed = app.invoke("list_models");
  EXPECT_EQ(listed.status, 200);
  // Two strings in braces make a JSON array. The list comes back sorted, and the mmproj file is
  // left out although it ends in .gguf.
  EXPECT_EQ(listed.body, (Json{"A.gguf", "b.gguf"}));

  // The program is removed while the application keeps running, so the second answer shows that
  // the disk is looked at again on each call.
  fs::remove(bin / "llama-server");
  available = app.invoke("engine_available");
  // A failed command answers with code 422 and the plain sentence for the user as its body.
  EXPECT_EQ(available.status, 422);
  EXPECT_EQ(available.body, missing_program_text);
}

}  // namespace
}  // namespace tovrin::engine
