// The AI sort of a household message against the test engine (the body as
// sent, the reply read field by field, the target check, the network
// activity log), and the quick test that a message is about the devices.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <thread>

#include "engine/engine.h"
#include "fake_engine_client.h"
#include "home/sort.h"
#include "netlog/netlog.h"
#include "support/temp_home.h"
#include "core/text.h"

namespace tovrin::home {

void PrintTo(const HomeSortAnswer& a, std::ostream* os) {
  *os << HOME_SORT_KINDS[static_cast<int>(a.kind)] << " [";
  for (const auto& x : a.actions)
    *os << " {" << verb_wire_name(x.verb) << " '" << x.target << "' '" << x.value << "' "
        << HOME_ENDS[static_cast<int>(x.end)] << "}";
  *os << " ] other=" << a.other << " acts=" << a.acts << " elsewhere=" << a.elsewhere << " later=" << a.later;
}

namespace home_sort_test {

using testing::FakeEngine;

std::string sha256_hex(std::string_view s) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  std::string out;
  char buf[3];
  for (unsigned char b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

Json chat(std::initializer_list<std::pair<const char*, const char*>> turns) {
  Json out = Json::array();
  for (auto [role, content] : turns) out.push_back(Json{{"role", role}, {"content", content}});
  return out;
}

// A JSON reply content with the given actions and flags.
std::string reply(std::string_view kind, std::string_view actions, std::string_view flags = "false,false,false,false") {
  std::string f(flags);
  std::vector<std::string> v;
  for (std::size_t s = 0, c; s <= f.size(); s = c + 1) {
    c = f.find(',', s);
    if (c == std::string::npos) c = f.size();
    v.push_back(f.substr(s, c - s));
  }
  return "{\"kind\":\"" + std::string(kind) + "\",\"actions\":" + std::string(actions) + ",\"other\":" + v[0] +
         ",\"acts\":" + v[1] + ",\"elsewhere\":" + v[2] + ",\"later\":" + v[3] + "}";
}

HomeAction act(HomeVerb verb, std::string target, std::string value, HomeEnd end) {
  return HomeAction{verb, std::move(target), std::move(value), end};
}

TEST(HomeSortPrompt, IsPinnedByLengthLinesAndDigest) {
  EXPECT_EQ(HOME_SORT_PROMPT.size(), 3680u);
  EXPECT_EQ(std::count(HOME_SORT_PROMPT.begin(), HOME_SORT_PROMPT.end(), '\n'), 12);
  EXPECT_NE(HOME_SORT_PROMPT.back(), '\n');
  EXPECT_TRUE(std::all_of(HOME_SORT_PROMPT.begin(), HOME_SORT_PROMPT.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(sha256_hex(HOME_SORT_PROMPT), "e41723767a884e600d2063049df085aeb99cc74865db4a7fb225c2882099ec1e");
}

TEST(HomeSortUserMessage, WithAndWithoutTheEarlierExchange) {
  // The app's last reply is a home reply, so the earlier pair is shown.
  EXPECT_EQ(home_sort_user_message(chat({{"user", " Turn on the kitchen light\n"},
                                         {"assistant", "Turned on Kitchen Light. "},
                                         {"user", "  and now off  "}})),
            "Earlier in the chat:\nHousehold: \"Turn on the kitchen light\"\nApp: \"Turned on Kitchen Light.\"\n\n"
            "Newest message: \"and now off\"");
  // A reply about something else is no earlier exchange.
  EXPECT_EQ(home_sort_user_message(chat({{"user", "Tell me a joke"},
                                         {"assistant", "Why did the chicken cross the road?"},
                                         {"user", "dim it"}})),
            "Newest message: \"dim it\"");
  EXPECT_EQ(home_sort_user_message(chat({{"system", "x"}})), "Newest message: \"\"");
}

// The body as the engine receives it, every object's keys in byte order.
std::string expected_body(std::string_view user, std::optional<std::string_view> model) {
  std::string out = R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":200,"messages":[{"content":)";
  out += nlohmann::json(std::string(HOME_SORT_PROMPT)).dump();
  out += R"(,"role":"system"},{"content":)";
  out += nlohmann::json(std::string(user)).dump();
  out += R"(,"role":"user"}],)";
  if (model) out += "\"model\":\"" + std::string(*model) + "\",";
  out += R"("response_format":{"json_schema":{"name":"answer","schema":{"additionalProperties":false,)"
         R"("properties":{"actions":{"items":{"additionalProperties":false,"properties":{)"
         R"("end":{"enum":["on","off","value","up","down","none"],"type":"string"},)"
         R"("target":{"maxLength":80,"type":"string"},"value":{"maxLength":40,"type":"string"},)"
         R"("verb":{"enum":["turn_on","turn_off","set_level","set_temperature","set_position","open","close",)"
         R"("lock","unlock","play","pause","add_to_list","step_up","step_down","read"],"type":"string"}},)"
         R"("required":["verb","target","value","end"],"type":"object"},"maxItems":4,"type":"array"},)"
         R"("acts":{"type":"boolean"},"elsewhere":{"type":"boolean"},)"
         R"("kind":{"enum":["device_request","state_question","not_device_request","cannot_tell"],"type":"string"},)"
         R"("later":{"type":"boolean"},"other":{"type":"boolean"}},)"
         R"("required":["kind","actions","other","acts","elsewhere","later"],"type":"object"},"strict":true},)"
         R"("type":"json_schema"},"stream":false,"temperature":0})";
  return out;
}

using Env = std::map<std::string, std::string>;

testing::FakeEngineOptions engine_options(Env env, std::vector<std::string> args = {}) {
  testing::FakeEngineOptions options;
  options.env = std::move(env);
  options.args = std::move(args);
  return options;
}

// What reached the engine's chat endpoint (its health checks left out).
std::vector<nlohmann::json> completions(const FakeEngine& engine) {
  std::vector<nlohmann::json> out;
  for (auto& r : engine.requests())
    if (r["path"] == "/v1/chat/completions") out.push_back(std::move(r));
  return out;
}

struct ScriptedEngine {
  std::filesystem::path script;
  std::unique_ptr<FakeEngine> engine;

  explicit ScriptedEngine(Env env = {}) {
    script = testing::make_test_folder("sort-") / "script.json";
    say(Json{{"content", reply("not_device_request", "[]")}});
    env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = FakeEngine::start(engine_options(env));
    if (!started) ADD_FAILURE() << started.error();
    engine = std::move(*started);
    if (auto ok = engine->wait_healthy(); !ok) ADD_FAILURE() << ok.error();
  }
  void say(const Json& reply_object) const { testing::write_file(script, reply_object.dump()); }
  engine::EngineTarget target() const { return {engine->base_url(), std::nullopt, std::nullopt}; }
};

TEST(HomeSortRequest, TheBodyAsSentByteForByte) {
  ScriptedEngine fake;
  const Json earlier = chat({{"user", "Turn on the kitchen light"},
                             {"assistant", "Turned on Kitchen Light."},
                             {"user", "now dim it to \"40%\""}});
  ASSERT_TRUE(sort_home_message(fake.target(), earlier));
  ASSERT_TRUE(sort_home_message(fake.target(), chat({{"user", "dim the hall"}})));
  ASSERT_TRUE(sort_home_message(fake.target(), Json::array()));

  const auto requests = completions(*fake.engine);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["body"],
            expected_body("Earlier in the chat:\nHousehold: \"Turn on the kitchen light\"\nApp: \"Turned on Kitchen "
                          "Light.\"\n\nNewest message: \"now dim it to \"40%\"\"",
                          std::nullopt));
  EXPECT_EQ(requests[1]["body"], expected_body("Newest message: \"dim the hall\"", std::nullopt));
  EXPECT_EQ(requests[2]["body"], expected_body("Newest message: \"\"", std::nullopt));
  for (const auto& r : requests) {
    EXPECT_EQ(r["path"], "/v1/chat/completions");
    for (auto it = r["headers"].begin(); it != r["headers"].end(); ++it)
      EXPECT_NE(text::lower_ascii(it.key()), "authorization");
  }
}

TEST(HomeSortRequest, KeyAndModelWhenTheTargetHasThem) {
  ScriptedEngine fake(Env{{"LLAMA_API_KEY", "sekrit"}});
  engine::EngineTarget target{fake.engine->base_url(), std::string("sekrit"), std::string("tiny-1")};
  ASSERT_TRUE(sort_home_message(target, chat({{"user", "lights off"}})));
  const auto requests = completions(*fake.engine);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], expected_body("Newest message: \"lights off\"", "tiny-1"));
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer sekrit");
}

TEST(HomeSortRequest, CountsAsARequestInFlightWhileOut) {
  ScriptedEngine fake(Env{{"TOVRIN_FAKE_REPLY_DELAY_MS", "400"}});
  ASSERT_EQ(engine::in_flight().load(), 0u);
  std::atomic<bool> done = false;
  std::thread sorting([&] {
    (void)sort_home_message(fake.target(), chat({{"user", "lights off"}}));
    done = true;
  });
  bool seen_busy = false;
  for (int i = 0; i < 300 && !done && !seen_busy; ++i) {
    seen_busy = engine::in_flight().load() != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  sorting.join();
  EXPECT_TRUE(seen_busy);
  EXPECT_EQ(engine::in_flight().load(), 0u);
}

TEST(HomeSortReply, ATableOfEngineAnswers) {
  ScriptedEngine fake;
  const std::string one = R"([{"verb":"turn_off","target":"the lights","value":"","end":"off"}])";
  struct Case {
    const char* what;
    Json script;
    std::optional<HomeSortAnswer> expected;
  };
  const HomeSortAnswer lights_off{HomeSortKind::device_request,
                                  {act(HomeVerb::turn_off, "the lights", "", HomeEnd::off)}, false, true, false,
                                  false};
  const std::vector<Case> cases = {
      {"a valid answer", {{"content", reply("device_request", one, "false,true,false,false")}}, lights_off},
      {"white space around the JSON",
       {{"content", "\n  " + reply("device_request", one, "false,true,false,false") + "  \n"}},
       lights_off},
      {"stopped at the token limit",
       {{"content", reply("device_request", one)}, {"finish_reason", "length"}},
       std::nullopt},
      {"a kind outside the four", {{"content", reply("maybe", "[]")}}, std::nullopt},
      {"an end outside the six",
       {{"content", reply("device_request", R"([{"verb":"turn_off","target":"","value":"","end":"sideways"}])")}},
       std::nullopt},
      {"a verb outside the fifteen",
       {{"content", reply("device_request", R"([{"verb":"explode","target":"","value":"","end":"off"}])")}},
       std::nullopt},
      {"a target that is not text",
       {{"content", reply("device_request", R"([{"verb":"turn_off","target":3,"value":"","end":"off"}])")}},
       std::nullopt},
      {"actions not an array", {{"content", reply("device_request", R"({"verb":"turn_off"})")}}, std::nullopt},
      {"a flag not a boolean", {{"content", reply("state_question", "[]", "false,\"yes\",false,false")}},
       std::nullopt},
      {"no actions and the four flags",
       {{"content", reply("not_device_request", "[]", "true,false,true,true")}},
       HomeSortAnswer{HomeSortKind::not_device_request, {}, true, false, true, true}},
      {"a number value reads as empty",
       {{"content",
         reply("device_request", R"([{"verb":"set_level","target":"the lights","value":40,"end":"value"}])")}},
       HomeSortAnswer{HomeSortKind::device_request,
                      {act(HomeVerb::set_level, "the lights", "", HomeEnd::value)}, false, false, false, false}},
      {"more than four actions are all read",
       {{"content", reply("device_request",
                          R"([{"verb":"turn_on","target":"","value":"","end":"on"},)"
                          R"({"verb":"turn_off","target":"it","value":"","end":"off"},)"
                          R"({"verb":"lock","target":"","value":"","end":"none"},)"
                          R"({"verb":"pause","target":"","value":" ","end":"off"},)"
                          R"({"verb":"read","target":"  the lights ","value":" 5 ","end":"none"}])")}},
       HomeSortAnswer{HomeSortKind::device_request,
                      {act(HomeVerb::turn_on, "", "", HomeEnd::on), act(HomeVerb::turn_off, "it", "", HomeEnd::off),
                       act(HomeVerb::lock, "", "", HomeEnd::none), act(HomeVerb::pause, "", "", HomeEnd::off),
                       act(HomeVerb::read, "the lights", "5", HomeEnd::none)},
                      false, false, false, false}},
      {"content that is not JSON", {{"content", "Sure! The lights are off."}}, std::nullopt},
      {"an answer past a megabyte",
       {{"content", reply("device_request", one, "false,true,false,false") + std::string(1u << 20, ' ')}},
       std::nullopt},
      {"no content at all", {{"content", nullptr}}, std::nullopt},
      {"a body that is not JSON", {{"raw_body", "{\"choices\": ["}}, std::nullopt},
      {"no choices", {{"raw_body", "{\"choices\": []}"}}, std::nullopt},
      {"an error answer", {{"status", 500}, {"error", {{"error", {{"message", "boom"}}}}}}, std::nullopt},
  };
  const Json messages = chat({{"user", "turn off the lights"}});
  for (const auto& c : cases) {
    fake.say(c.script);
    EXPECT_EQ(sort_home_message(fake.target(), messages), c.expected) << c.what;
  }
}

TEST(HomeSortReply, NoEngineListeningGivesNothing) {
  auto port = testing::free_loopback_port();
  ASSERT_TRUE(port) << port.error();
  engine::EngineTarget target{"http://127.0.0.1:" + std::to_string(*port), std::nullopt, std::nullopt};
  EXPECT_EQ(sort_home_message(target, chat({{"user", "lights off"}})), std::nullopt);
  EXPECT_EQ(engine::in_flight().load(), 0u);
}

TEST(HomeSortTargetCheck, KeptReplacedByThePronounOrDropped) {
  struct Case {
    const char* newest;
    HomeVerb verb;
    const char* target;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"turn it off", HomeVerb::turn_off, "the kitchen lights", "it"},
      {"Turn IT off", HomeVerb::turn_off, "the kitchen lights", "it"},
      {"turn it off and dim them", HomeVerb::turn_off, "the kitchen lights", std::nullopt},
      {"add it to the list", HomeVerb::add_to_list, "the kitchen lights", std::nullopt},
      {"switch off the kitchen lights", HomeVerb::turn_off, "kitchen light", "kitchen light"},
      {"turn it off", HomeVerb::turn_off, "them", "them"},
      {"turn it off", HomeVerb::turn_off, "", ""},
      {"Turn off the lamp, next to the sofa", HomeVerb::turn_off, "the lamp next to the sofa",
       "the lamp next to the sofa"},
      {"turn off the porch light", HomeVerb::turn_off, "the garage light", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string content = reply("device_request", Json::array({Json{{"verb", verb_wire_name(c.verb)},
                                                                          {"target", c.target},
                                                                          {"value", ""},
                                                                          {"end", "off"}}})
                                                            .dump());
    const auto answer = read_home_sort_content(content, c.newest);
    ASSERT_TRUE(answer) << c.newest;
    if (!c.kept) {
      EXPECT_TRUE(answer->actions.empty()) << c.newest << " / " << c.target;
    } else {
      ASSERT_EQ(answer->actions.size(), 1u) << c.newest << " / " << c.target;
      EXPECT_EQ(answer->actions[0].target, *c.kept) << c.newest << " / " << c.target;
    }
  }
}

// In a network namespace of its own, the test engine answers at the
// documentation address 192.0.2.1 as another computer's AI; the sort's
// request there is logged with the body's size, and the one to 127.0.0.1
// before it is not. Exit 77: namespaces are not allowed here.
int sort_in_own_namespace() {
  // Entries other tests of this process made before the fork are not ours.
  const std::size_t earlier = netlog::snapshot().size();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 77;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq up{};
  std::strcpy(up.ifr_name, "lo");
  if (ioctl(fd, SIOCGIFFLAGS, &up) != 0) return 2;
  up.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (ioctl(fd, SIOCSIFFLAGS, &up) != 0) return 3;
  ifreq alias{};
  std::strcpy(alias.ifr_name, "lo:1");
  auto* sin = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  sin->sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.1", &sin->sin_addr);
  if (ioctl(fd, SIOCSIFADDR, &alias) != 0) return 4;
  close(fd);
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(v);

  const auto script = testing::make_test_folder("sort-ns-") / "script.json";
  testing::write_file(script, Json{{"content", reply("not_device_request", "[]")}}.dump());
  // Started here with posix_spawn: the process helper of the parent's
  // threads does not exist in this forked child.
  auto spawn_engine = [&](const std::string& host, std::uint16_t port) -> pid_t {
    std::vector<std::string> args = {testing::fake_engine_program(), "--host", host, "--port", std::to_string(port)};
    std::vector<std::string> env = {"TOVRIN_FAKE_MODE=openai", "TOVRIN_FAKE_SCRIPT=" + script.string(),
                                    "LLAMA_API_KEY=k"};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("LLAMA_API_KEY=")) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
  };
  auto answered = [](const std::string& base, const Json& messages) {
    std::optional<HomeSortAnswer> answer;
    for (int i = 0; i < 250 && !answer; ++i) {
      answer = sort_home_message({base, std::string("k"), std::nullopt}, messages);
      if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer.has_value();
  };
  const auto local_port = testing::free_loopback_port();
  if (!local_port) return 5;
  const pid_t local = spawn_engine("127.0.0.1", *local_port);
  const pid_t remote = spawn_engine("192.0.2.1", *local_port);
  if (local < 0 || remote < 0) return 6;
  const std::string base = "http://192.0.2.1:" + std::to_string(*local_port);
  const Json messages = chat({{"user", "lights off"}});
  const bool local_ok = answered("http://127.0.0.1:" + std::to_string(*local_port), chat({{"user", "hi"}}));
  const bool remote_ok = answered(base, messages);
  for (pid_t pid : {local, remote}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (!local_ok) return 7;
  if (!remote_ok) return 8;
  const auto body_size = home_sort_body({base, std::string("k"), std::nullopt}, messages).size();
  auto log = netlog::snapshot();
  if (log.size() > earlier) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(earlier));
  else log.clear();
  if (log.empty()) return 9;
  for (const auto& e : log) {
    if (e.url.starts_with("http://127.0.0.1")) return 10;
    if (e.url != base + "/v1/chat/completions" || e.purpose != "One-off request to another computer's AI" ||
        e.bytes != body_size)
      return 11;
  }
  return 0;
}

TEST(HomeSortLog, OnlyARequestToAnotherComputerIsLogged) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(sort_in_own_namespace());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ------------------------------------------------------------------ the quick test

TEST(HomeSubjectWords, StopAtTheFirstLinkWord) {
  EXPECT_EQ(subject_words(message_words("the living room light on please")),
            (std::vector<std::string>{"living", "room", "light"}));
  EXPECT_EQ(subject_words(message_words("in the garages at 5 tonight"), 1), (std::vector<std::string>{"garage"}));
  EXPECT_EQ(subject_words(message_words("twenty 7 1e3 minutes lamps")), (std::vector<std::string>{"lamp"}));
  EXPECT_EQ(subject_words(message_words("nan's lamp")), (std::vector<std::string>{"nan", "lamp"}));
}

TEST(HomeDeviceRequestTest, WithAndWithoutADeviceList) {
  const std::vector<HomeDevice> home = {{{"Kitchen Light"}, "light", {"Kitchen"}}, {{"Lamp"}, "light", {}}};
  const std::vector<HomeDevice> with_weather = {{{"Lamp"}, "light", {}}, {{"Forecast Home"}, "weather", {}}};
  using K = HomeSortKind;
  struct Case {
    const std::vector<HomeDevice>* devices;
    K kind;
    bool elsewhere;
    const char* text;
    const char* target;  // a state question's one action; nullptr for none
    bool previous;
    bool expected;
  };
  const std::vector<Case> cases = {
      // The kind decides first, then the elsewhere flag.
      {nullptr, K::device_request, true, "turn off the lights at my brother's place", nullptr, false, true},
      {&home, K::device_request, false, "how is the car battery", nullptr, false, true},
      {nullptr, K::cannot_tell, true, "dim the hall", nullptr, false, false},
      {nullptr, K::not_device_request, false, "turn off the lights", nullptr, false, false},
      // Unclear messages: a command verb, else a device or weather word.
      {nullptr, K::cannot_tell, false, "dim the hall", nullptr, false, true},
      {nullptr, K::cannot_tell, false, "what should I get my friend for her birthday", nullptr, false, false},
      {nullptr, K::cannot_tell, false, "is the lamp okay", nullptr, false, true},
      {&home, K::cannot_tell, false, "what about Kitchen Light", nullptr, false, true},
      {&home, K::cannot_tell, false, "what about dinner", nullptr, false, false},
      // Owners, vehicles and places, only with the device list.
      {&home, K::cannot_tell, false, "switch the lamp's bulb", nullptr, false, true},
      {&home, K::cannot_tell, false, "switch on Sarah\u2019s lamp", nullptr, false, false},
      {&home, K::cannot_tell, false, "switch on the lamps' plug, it's late", nullptr, false, true},
      {&home, K::cannot_tell, false, "turn on the car heater", nullptr, false, false},
      {&home, K::cannot_tell, false, "turn on the lamp in five", nullptr, false, true},
      {&home, K::cannot_tell, false, "turn on the lamp at 7", nullptr, false, true},
      {&home, K::cannot_tell, false, "turn on the lamp in Paris", nullptr, false, false},
      {&home, K::cannot_tell, false, "turn on the lamp. In Paris", nullptr, false, false},
      {&home, K::cannot_tell, false, "turn on the lamp in the kitchen", nullptr, false, true},
      {&home, K::cannot_tell, false, "turn on the lamp in the kitchen, then the hall", nullptr, false, true},
      {nullptr, K::cannot_tell, false, "turn on the lamp in Paris", nullptr, false, true},
      {nullptr, K::cannot_tell, false, "turn on Sarah's lamp", nullptr, false, true},
      // State questions, judged by their targets.
      {&home, K::state_question, false, "is the kitchen light on", "the kitchen light", false, true},
      {&home, K::state_question, false, "is the kitchn on", "the kitchn", false, false},
      {&home, K::state_question, false, "is the cooker on", "the cooker", false, false},
      {&home, K::state_question, false, "is it on", "it", true, true},
      {&home, K::state_question, false, "is it on", "it", false, false},
      {&home, K::state_question, false, "is it raining", "", false, false},
      {&with_weather, K::state_question, false, "is it raining", "", false, true},
      {nullptr, K::state_question, false, "is it raining", "", false, true},
      {nullptr, K::state_question, false, "is it raining", nullptr, false, false},
  };
  for (const auto& c : cases) {
    HomeSortAnswer sort{c.kind, {}, false, false, c.elsewhere, false};
    if (c.target) sort.actions.push_back(act(HomeVerb::read, c.target, "", HomeEnd::none));
    EXPECT_EQ(looks_like_device_request(c.devices, sort, c.text, c.previous), c.expected)
        << c.text << (c.devices ? " (with devices)" : "");
  }
}

}  // namespace home_sort_test
}  // namespace tovrin::home
