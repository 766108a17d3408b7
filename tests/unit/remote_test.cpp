// Another computer's AI, against the test engine acting as an
// OpenAI-compatible server on 127.0.0.1: the model list, the connection with
// its native alert, the key kept out of settings.json, and the engine key
// notice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/remote.h"
#include "fake_engine_client.h"
#include "netlog/netlog.h"
#include "platform/secrets.h"
#include "settings/settings.h"
#include "settings/settings.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using tovrin::Json;
using tovrin::testing::AppProcess;
using tovrin::testing::FakeEngine;

namespace {

// Builds the server's environment from `env`, with defaults around it. The mode is assigned, so a
// caller cannot change it, while `emplace` leaves a model list or key the caller already gave.
// When the server does not start or answer, the failure is recorded here and nullptr comes back,
// so each test has to check the pointer before using it.
std::unique_ptr<FakeEngine> remote_server(std::map<std::string, std::string> env = {}) {
  env["TOVRIN_FAKE_MODE"] = "openai";
  env.emplace("TOVRIN_FAKE_MODELS", "alpha,beta");
  env.emplace("LLAMA_API_KEY", "remote-key");
  tovrin::testing::FakeEngineOptions options;
  options.env = env;
  options.unset_env = {};
  auto engine = FakeEngine::start(options);
  if (!engine) {
    ADD_FAILURE() << engine.error();
    return nullptr;
  }
  if (auto up = (*engine)->wait_answering(); !up) {
    ADD_FAILURE() << up.error();
    return nullptr;
  }
  return std::move(*engine);
}

AppProcess::Options app_options(const tovrin::testing::TempHome& home) {
  AppProcess::Options o;
  o.home = home.path();
  return o;
}

// "127.0.0.1:PORT/v1/": no scheme, a trailing "/v1/".
std::string typed_address(const FakeEngine& e) { return "127.0.0.1:" + std::to_string(e.port()) + "/v1/"; }

// Events logged after the first `from` ones. With 3 events before a call and 4 after it,
// `log_since(3)` holds just the new one. The `min` keeps the start iterator within the vector: a
// `from` past the end gives an empty result rather than an invalid range.
std::vector<tovrin::netlog::NetEvent> log_since(std::size_t from) {
  auto all = tovrin::netlog::snapshot();
  return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

}  // namespace

// ------------------------------------------------------------------ model list

TEST(RemoteModels, ListsIdsFromTheNormalisedAddressWithTheKey) {
  auto server = remote_server();
  ASSERT_TRUE(server);
  // The net log is shared by the tests of this process, so its length is taken first and only what
  // this call adds is compared.
  std::size_t before = tovrin::netlog::snapshot().size();
  auto ids = tovrin::engine::fetch_remote_models(typed_address(*server), std::string("remote-key"));
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::vector<std::string>{"alpha", "beta"}));
  auto requests = server->requests();
  ASSERT_FALSE(requests.empty());
  // The address was typed with a trailing "/v1/", so this path shows that the prefix is neither
  // doubled nor lost.
  EXPECT_EQ(requests.back()["path"], "/v1/models");
  EXPECT_EQ(requests.back()["headers"].value("Authorization", ""), "Bearer remote-key");
  auto log = log_since(before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].url, server->base_url() + "/v1/models");
  EXPECT_EQ(log[0].purpose, "Model list from another computer");
  EXPECT_GT(log[0].bytes, 0u);
}

TEST(RemoteModels, FailuresAreSentencesAndLoggedAsNotFinished) {
  // Without the key the server refuses: an error status with its message.
  auto server = remote_server();
  ASSERT_TRUE(server);
  std::size_t before = tovrin::netlog::snapshot().size();
  // No key and an empty key have to behave alike: the request goes out without an Authorization
  // header, rather than with an empty Bearer value.
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto r = tovrin::engine::fetch_remote_models(server->base_url(), key);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("That computer replied with an error. Details: 401 ")) << r.error();
  }
  for (auto& req : server->requests()) EXPECT_FALSE(req["headers"].contains("Authorization"));
  auto log = log_since(before);
  // One event for each of the two attempts. A failed fetch is logged too, with the suffix on its
  // purpose and a byte count of 0, even though the server did send an error status.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].purpose, "Model list from another computer: did not finish");
  EXPECT_EQ(log[0].bytes, 0u);

  // Nobody at the address.
  auto port = tovrin::testing::free_loopback_port();
  ASSERT_TRUE(port);
  auto refused = tovrin::engine::fetch_remote_models("http://127.0.0.1:" + std::to_string(*port), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "Tovrin could not reach that computer. Check its address and that it is on. Details: "))
      << refused.error();
}

// Each case shapes the server's reply through its environment and folds the outcome into one
// string, so that lists and failures can be compared in the same way.
TEST(RemoteModels, AnswersThatListNothingUsable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;  // the failure, or the ids joined with ","
  };
  // Entries without a string `id` are skipped one by one, so the first case still gives a and b.
  // Control and direction characters are dropped singly: the escape before "[31m" goes, the
  // printable rest stays. The two parser cases pin positions. In the overflow case, 1e400 fills
  // columns 24 to 28 and its last character is reported. In the nesting case, `{"data":` takes 8
  // columns and the object is level 1, so the bracket at column 264 is the 256th and opens level
  // 257, one past the limit.
  std::vector<Case> cases = {
      {{{"TOVRIN_FAKE_MODELS_JSON", R"({"data":[{"id":"a"},{"name":"x"},{"id":5},"s",{"id":"b"}]})"}}, "a,b"},
      {{{"TOVRIN_FAKE_MODELS_JSON", R"({"data":[]})"}}, "That computer did not list any models."},
      {{{"TOVRIN_FAKE_MODELS_JSON", R"({"models":["a"]})"}}, "That computer did not list any models."},
      {{{"TOVRIN_FAKE_MODELS_JSON", R"([{"id":"a"}])"}}, "That computer did not list any models."},
      {{{"TOVRIN_FAKE_MODELS_STATUS", "500"}, {"TOVRIN_FAKE_MODELS_JSON", ""}},
       "That computer replied with an error. Details: code 500."},
      // Ids are shown and named in sentences: no control or direction characters.
      {{{"TOVRIN_FAKE_MODELS_JSON", R"({"data":[{"id":"al\u0007pha\u202e"},{"id":"\u001b[31mbeta\u0085"}]})"}},
       "alpha,[31mbeta"},
      {{{"TOVRIN_FAKE_MODELS_JSON", R"({"data":[{"id":"a","n":1e400}]})"}},
       "number overflow parsing '1e400' at line 1 column 28"},
      {{{"TOVRIN_FAKE_MODELS_JSON", R"({"data":)" + std::string(20'000, '[') + std::string(20'000, ']') + "}"}},
       "nested deeper than 256 levels at line 1 column 264"},
  };
  // A new server for each case, because the reply is set by the environment it is started with.
  for (auto& c : cases) {
    auto server = remote_server(c.env);
    ASSERT_TRUE(server);
    auto r = tovrin::engine::fetch_remote_models(server->base_url(), std::string("remote-key"));
    std::string got;
    if (r) {
      for (auto& id : *r) got += (got.empty() ? "" : ",") + id;
    } else {
      got = r.error();
    }
    // Names the case by the start of its first environment value. It is cut to 80 characters
    // because the nested case is over 40,000 long.
    EXPECT_EQ(got, c.expected) << c.env.begin()->second.substr(0, 80);
  }
  // Text that is no JSON at all. Only the position part of the message is checked, which leaves
  // the parser free in how it words the rest.
  auto server = remote_server({{"TOVRIN_FAKE_MODELS_JSON", "not json"}});
  ASSERT_TRUE(server);
  auto r = tovrin::engine::fetch_remote_models(server->base_url(), std::string("remote-key"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
}

namespace {

// A server on 127.0.0.1 whose model list never ends: entries keep coming
// until the client hangs up (or 32 MiB, twice the cap, went); or, when
// `stalls`, the list begins and nothing more comes until the client hangs up.
class EndlessList {
 public:
  // Binds and listens before the thread starts, so a client can connect as soon as the constructor
  // returns, even if the thread has not reached `accept4` yet.
  explicit EndlessList(bool stalls = false) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed struct leaves the port at 0, which lets the system pick a free one. `getsockname`
    // below reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, stalls] {
      // Serves a single connection and then ends. The call fails when the destructor shuts the
      // listener down, which lets the thread finish if no client ever came.
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      char head[4096];
      (void)::read(fd, head, sizeof head);
      // One chunk is 1000 entries of 15 bytes, so 15,000 bytes for each send. Every entry ends in
      // a comma, so the array can go on and is never closed.
      std::string unit;
      for (int i = 0; i < 1000; ++i) unit += R"({"id":"model"},)";
      // There is no Content-Length, so the client cannot tell the size beforehand. It has to count
      // what arrives, or watch the time, to know when to stop.
      std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"data\":[";
      // MSG_NOSIGNAL matters because the client is expected to hang up midway. Without it, sending
      // to a closed connection would raise SIGPIPE and end the whole test process.
      bool open = ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) > 0;
      if (stalls) {
        (void)::read(fd, head, sizeof head);  // until the client hangs up
      } else {
        for (std::size_t went = 0; open && went < (32u << 20); went += unit.size())
          open = ::send(fd, unit.data(), unit.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(unit.size());
      }
      ::close(fd);
    });
  }
  // The shutdown wakes a thread still waiting in `accept4`, and the join keeps it from outliving
  // the members it uses. A thread already serving a client is not woken by this: it ends once that
  // client hangs up, so the fetch must be over before the server is destroyed.
  ~EndlessList() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(RemoteModels, AnEndlessOrStalledListEndsAtItsCapOrDeadlineInTheHouseholdsWords) {
  // The same call ends in two ways: the flowing list runs into the size cap, the silent one into
  // the deadline. The stalled round therefore takes as long as that deadline.
  for (bool stalls : {false, true}) {
    EndlessList server(stalls);
    auto r = tovrin::engine::fetch_remote_models(server.url(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), stalls ? tovrin::engine::remote_models_too_slow_text
                                : tovrin::engine::remote_models_too_large_text);
  }
}

// ------------------------------------------------------------------ connecting

namespace {

// Waits for the one alert and answers it through the control channel.
Json answer_alert(AppProcess& app, const std::string& answer) {
  // When no alert turns up in time, a null Json is returned instead of failing here. Callers check
  // `is_object()` for that reason, and can then print the app's stderr.
  Json pending = app.pending_dialogs(10000);
  if (!pending.is_array() || pending.empty()) return Json();
  Json alert = pending[0];
  app.control("answer", {{"id", alert["id"]}, {"answer", answer}});
  return alert;
}

}  // namespace

TEST(RemoteConnect, ConnectAfterTheAlertKeepsTheKeyOutOfSettings) {
  auto server = remote_server();
  ASSERT_TRUE(server);
  tovrin::testing::TempHome home;
  AppProcess app(app_options(home));
  std::string normalised = server->base_url();

  // The invoke does not return until the alert is answered, so it runs on another thread while
  // this one answers. `connect.get()` must come after the answer, or both sides would wait for
  // each other.
  auto connect = std::async(std::launch::async, [&] {
    return app.invoke("engine_connect_remote",
                      {{"baseUrl", typed_address(*server)}, {"apiKey", "remote-key"}, {"model", "beta"}});
  });
  Json alert = answer_alert(app, "Connect");
  ASSERT_TRUE(alert.is_object()) << app.stderr_text();
  EXPECT_EQ(alert["title"], "Send your chats to another computer?");
  EXPECT_EQ(alert["message"],
            "Your chats, and anything you ask the AI to do, such as filing or tidying memory, will go to " +
                normalised +
                ". So will the routines you schedule, even when they run while you are away. Connect only to a "
                "computer you trust.");
  EXPECT_EQ(alert["buttons"], Json::array({"Connect", "Cancel"}));

  auto r = connect.get();
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Comparing the dumped text pins the order of the fields as well as their values, and shows that
  // the key is not among them.
  EXPECT_EQ(r.body.dump(), R"({"state":"running_remote","model":"beta","base_url":")" + normalised + R"("})");
  EXPECT_EQ(app.invoke("engine_status").body, r.body);

  // settings.json remembers the address and model but not the key; with no
  // secret store here the key is kept for the session and the page still
  // gets it back.
  std::string file = tovrin::testing::read_file(home.app_data() / "settings.json");
  EXPECT_EQ(file.find("remote-key"), std::string::npos);
  Json saved = Json::parse(file);
  EXPECT_EQ(saved["last_remote"], Json({{"base_url", normalised}, {"api_key", ""}, {"model", "beta"}}));
  auto page = app.invoke("get_settings");
  EXPECT_EQ(page.body["last_remote"]["api_key"], "remote-key");
  std::string err = app.stderr_text();
  // Exactly one such line is expected: the first `find` must hit and the second, started one
  // character further on, must not. It is read after `get_settings`, so saving and reading the key
  // together may report the missing store only once.
  auto first = err.find("secret store:");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("secret store:", first + 1), std::string::npos) << err;

  // Stopping drops the connection.
  EXPECT_EQ(app.invoke("engine_stop").body.dump(), R"({"state":"stopped"})");
}

TEST(RemoteConnect, ASignInWrittenIntoTheAddressIsKeptWithTheKey) {
  auto server = remote_server();
  ASSERT_TRUE(server);
  tovrin::testing::TempHome home;
  AppProcess app(app_options(home));
  std::string normalised = server->base_url();
  std::string signed_in = "http://alice:s3cret@" + normalised.substr(std::string("http://").size());

  auto connect = std::async(std::launch::async, [&] {
    return app.invoke("engine_connect_remote",
                      {{"baseUrl", signed_in + "/v1"}, {"apiKey", "remote-key"}, {"model", "beta"}});
  });
  Json alert = answer_alert(app, "Connect");
  ASSERT_TRUE(alert.is_object()) << app.stderr_text();
  // The alert names the address the chats will go to, so the password must not be shown along with
  // it.
  EXPECT_EQ(alert["message"].get<std::string>().find("s3cret"), std::string::npos);
  auto r = connect.get();
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["base_url"], normalised);

  // Neither the file nor the status holds the sign-in; the page gets the
  // address back as typed, and saving it from the page keeps the file clean.
  auto clean = [&] {
    std::string file = tovrin::testing::read_file(home.app_data() / "settings.json");
    EXPECT_EQ(file.find("alice"), std::string::npos) << file;
    EXPECT_EQ(Json::parse(file)["last_remote"]["base_url"], normalised);
  };
  clean();
  auto page = app.invoke("get_settings");
  EXPECT_EQ(page.body["last_remote"]["base_url"], signed_in);
  // Sends back the whole record the page received, sign-in included. The save has to take the
  // sign-in out again before writing, and still remember it for the next `get_settings`.
  ASSERT_EQ(app.invoke("save_settings", {{"new", page.body}}).status, 200);
  clean();
  EXPECT_EQ(app.invoke("get_settings").body["last_remote"]["base_url"], signed_in);
}

TEST(RemoteConnect, RefusedAlertOrUnknownModelChangesNothing) {
  auto server = remote_server();
  ASSERT_TRUE(server);
  tovrin::testing::TempHome home;
  AppProcess app(app_options(home));

  // Called directly, without a second thread, because no alert is expected: the model is looked up
  // in the server's list first, and an unknown one is refused before anything is asked.
  auto unknown = app.invoke("engine_connect_remote",
                            {{"baseUrl", server->base_url()}, {"apiKey", "remote-key"}, {"model", "gamma"}});
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, "That computer has no model named gamma. It has: alpha, beta.");
  EXPECT_TRUE(app.pending_dialogs(0).empty());

  // The lower-case "connect" shows that the answer must match the button exactly. Anything close
  // to it counts as a refusal, just like "Cancel".
  for (std::string answer : {"Cancel", "connect"}) {
    auto connect = std::async(std::launch::async, [&] {
      return app.invoke("engine_connect_remote",
                        {{"baseUrl", server->base_url()}, {"apiKey", "remote-key"}, {"model", "alpha"}});
    });
    ASSERT_TRUE(answer_alert(app, answer).is_object());
    auto r = connect.get();
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body, "Not connected. Your chats stay on this computer.");
  }
  EXPECT_EQ(app.invoke("engine_status").body.dump(), R"({"state":"stopped"})");
  EXPECT_TRUE(app.invoke("get_settings").body["last_remote"].is_null());
}

TEST(RemoteConnect, ThePageKeyCannotAnswerTheAlert) {
  auto server = remote_server();
  ASSERT_TRUE(server);
  tovrin::testing::TempHome home;
  AppProcess app(app_options(home));
  auto connect = std::async(std::launch::async, [&] {
    return app.invoke("engine_connect_remote",
                      {{"baseUrl", server->base_url()}, {"apiKey", "remote-key"}, {"model", "alpha"}});
  });
  Json pending = app.pending_dialogs(10000);
  ASSERT_EQ(pending.size(), 1u);
  Json body = {{"id", pending[0]["id"]}, {"answer", "Connect"}};
  // The body is the same one that would accept the alert through the control channel. Only the
  // credential differs, so a refusal here is down to the page key.
  auto forged = app.request("POST", "/__shell/control/answer", body.dump(),
                            {{"Authorization", "Bearer " + app.page_key()}});
  EXPECT_NE(forged.status, 200);
  EXPECT_EQ(app.pending_dialogs(0).size(), 1u);
  // The alert is still open after the forged answer, so it has to be answered properly for the
  // waiting invoke to return. The 422 then shows that the forged "Connect" had no late effect.
  app.control("answer", {{"id", pending[0]["id"]}, {"answer", "Cancel"}});
  EXPECT_EQ(connect.get().status, 422);
}

// ------------------------------------------------------------------ in process

TEST(RemoteKey, SecretStoreHoldsTheKeyAndAnAbsentStoreKeepsItForTheSession) {
  tovrin::testing::TempHome home;
  tovrin::platform::MemorySecretStore store;
  // The setter is given a pointer to a local object, so the test ends by setting it back to
  // nullptr before `store` goes away.
  tovrin::platform::set_secret_store(&store);

  tovrin::settings::remember_remote_key("k1");
  EXPECT_EQ(store.contents().at(std::string(tovrin::settings::remote_key_secret)), "k1");
  tovrin::Settings s;
  // The key field is left empty, as it is in settings.json, and `fill_remote_key` puts in the one
  // from the store.
  s.last_remote = tovrin::RemoteConfig{"http://h", "", "m"};
  tovrin::settings::fill_remote_key(s);
  EXPECT_EQ(s.last_remote->api_key, "k1");
  // An empty key means forget: the entry is removed, not stored as an empty secret.
  tovrin::settings::remember_remote_key("");
  EXPECT_TRUE(store.contents().empty());

  // The store goes away: the key lives on for this session, one line says so.
  store.set_reachable(false);
  ::testing::internal::CaptureStderr();
  // Two different keys while the store is away, so both have to be handled, yet only one line may
  // be printed. The later key is the one read back.
  tovrin::settings::remember_remote_key("k2");
  tovrin::settings::remember_remote_key("k3");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("this session only"), std::string::npos);
  EXPECT_EQ(tovrin::platform::read_secret(std::string(tovrin::settings::remote_key_secret)), "k3");

  // The page is answered with it through get_settings' record.
  tovrin::Settings with_remote;
  with_remote.last_remote = tovrin::RemoteConfig{"http://h", "", "m"};
  ASSERT_TRUE(tovrin::settings::save(with_remote));
  // The record returned here has the key filled in, while `load` below gives what the file holds.
  // The two must differ, or the key would have reached settings.json.
  auto page = tovrin::settings::ensure_engine_key();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->last_remote->api_key, "k3");
  EXPECT_EQ(tovrin::settings::load().last_remote->api_key, "");
  tovrin::platform::set_secret_store(nullptr);
}

namespace {

// Counts what the store is asked to keep or drop.
class CountingSecretStore : public tovrin::platform::MemorySecretStore {
 public:
  tovrin::Status store(const std::string& name, const std::string& label, const std::string& secret) override {
    // Counted before the base class is called, so an attempt that fails because the store is
    // unreachable counts as well.
    ++writes;
    return MemorySecretStore::store(name, label, secret);
  }
  tovrin::Status remove(const std::string& name) override {
    ++writes;
    return MemorySecretStore::remove(name);
  }
  int writes = 0;
};

}  // namespace

TEST(RemoteKey, SavingTheSameKeyAgainDoesNotAskTheStoreAgain) {
  tovrin::testing::TempHome home;
  CountingSecretStore store;
  tovrin::platform::set_secret_store(&store);
  // Only changes reach the store: k1 is stored, k2 is stored, and the first empty key removes the
  // entry. The repeat after each is skipped, which makes 3 of 6 calls.
  for (std::string key : {"k1", "k1", "k2", "k2", "", ""}) tovrin::settings::remember_remote_key(key);
  EXPECT_EQ(store.writes, 3);
  EXPECT_TRUE(store.contents().empty());

  // Kept for the session only: the unreachable store is not asked again for
  // the same key either.
  store.set_reachable(false);
  ::testing::internal::CaptureStderr();
  for (std::string key : {"k3", "k3", "k3"}) tovrin::settings::remember_remote_key(key);
  ::testing::internal::GetCapturedStderr();
  // One more than the 3 before: the first k3 is tried and fails, and the two repeats are not
  // tried. The failed attempt still leaves k3 readable for the session.
  EXPECT_EQ(store.writes, 4);
  EXPECT_EQ(tovrin::platform::read_secret(std::string(tovrin::settings::remote_key_secret)), "k3");
  tovrin::platform::set_secret_store(nullptr);
}

TEST(EngineKeyNotice, OfferedOnceAndOnlyToAFixedAddress) {
  {
    // Each block has its own home, so the settings saved in one cannot decide the notice in the
    // other.
    tovrin::testing::TempHome home;
    tovrin::Settings s;
    s.server_enabled = true;
    ASSERT_TRUE(tovrin::settings::save(s));
    EXPECT_EQ(tovrin::settings::take_engine_key_notice(),
              "Other apps now need a key to use your AI. Copy it in Workshop > Network.");
    EXPECT_EQ(tovrin::settings::take_engine_key_notice(), std::nullopt);
  }
  {
    tovrin::testing::TempHome home;
    // With no settings saved, nothing is offered, but the notice is still marked as done in the
    // settings, as the next line checks.
    EXPECT_EQ(tovrin::settings::take_engine_key_notice(), std::nullopt);
    EXPECT_TRUE(tovrin::settings::load().engine_key_notice_done);
  }
}
