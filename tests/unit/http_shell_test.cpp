// The loopback host as the page and the test driver meet it: commands with
// the page key, the control channel with its own key, the event stream, and
// every refusal (no key, wrong key, the other key, foreign Host or Origin).
#include <sys/stat.h>
#include <unistd.h>
#include <sys/socket.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>

#include <httplib.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/shell.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// True just for a JSON string that is wholly 32 lowercase hex digits. regex_match covers the
// entire string, so 31 or 33 digits fail. The type is checked first because get<std::string>()
// throws on null, a number or an object.
bool is_key(const Json& v) { return v.is_string() && std::regex_match(v.get<std::string>(), std::regex("[0-9a-f]{32}")); }

// A raw connection to the host, for clients that misbehave on purpose.
class RawClient {
 public:
  // Connects while constructing and reports failure through connected() or a false send(), since a
  // constructor cannot return from the test the way an ASSERT needs.
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without Nagle's delay a small write leaves at once instead of waiting for an earlier one to
    // be acknowledged, which the timed exchanges count on.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      // -1 marks a client that never connected: the destructor then closes nothing, and ::send on
      // it returns -1, so send() is false.
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // One object owns the descriptor, and a copy would close it twice. Tests that need many clients
  // keep them behind unique_ptr.
  RawClient(const RawClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  // Sends a request and reads its answer (head and a Content-Length body).
  std::string exchange(std::string_view request) {
    // Returns "" when the request could not be sent, and whatever had arrived when the host closes
    // early. recv blocks with no time limit here, so use this where an answer is certain;
    // receive() is the one with a limit.
    if (!send(request)) return "";
    std::string out;
    char buf[8192];
    for (;;) {
      auto head_end = out.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        auto at = out.find("Content-Length: ");
        // "Content-Length: " is 16 characters long, and stoul stops at the carriage return after
        // the digits. No such header counts as an empty body. With the blank line found at 100 and
        // a length of 20, the answer is whole at 100 + 4 + 20 = 124 bytes.
        std::size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
        if (out.size() >= head_end + 4 + length) return out;
      }
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // A short write counts as failure, as does a closed connection. MSG_NOSIGNAL turns a write to a
  // closed peer into an error, where the default SIGPIPE would end the whole test program.
  bool send(std::string_view text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
  // What arrives until the host closes the connection or `limit` passes;
  // `closed` says which.
  std::string receive(std::chrono::milliseconds limit, bool& closed) {
    std::string out;
    closed = false;
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting in slices of 50 ms lets the loop look at the clock again, so `limit` is overrun by
      // about one slice at most when nothing arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative result a broken connection; both set `closed`, and
      // the text received before is still returned.
      if (n <= 0) {
        closed = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// Runs the app as a process of its own with a fresh home for each test, so settings saved by one
// test are never seen by another. Tests speak to it through the harness's calls, through httplib
// or through RawClient when the bytes or the timing matter. The page key and the control key are
// kept apart so that a test can offer either one where the other is wanted.
class LoopbackHost : public ::testing::Test {
 protected:
  static AppProcess::Options options(const fs::path& home) {
    AppProcess::Options o;
    o.home = home;
    return o;
  }

  fs::path settings_file() const { return home.app_data() / "settings.json"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(app.port()); }
  std::string page_auth() const { return "Bearer " + app.page_key(); }
  std::string control_auth() const { return "Bearer " + app.control_key(); }

  // Declared before `app` on purpose: members are built in this order and destroyed in reverse, so
  // the directory exists before the process gets its path and outlives the process object.
  TempHome home;
  AppProcess app{options(home.path())};
};

// The first call in an empty home both answers the defaults and writes the file, so one test
// covers the reply, the file's mode and its layout.
TEST_F(LoopbackHost, GetSettingsAnswersTheDefaultsAndSavesAKey) {
  Reply r = app.invoke("get_settings");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_TRUE(is_key(r.body["api_key"])) << r.body.dump();
  const Json expected_without_key = Json::parse(R"({
    "server_enabled": false, "server_port": 9159, "lan_enabled": false, "context_length": 0,
    "temperature": 0.7, "top_p": 0.9, "top_k": 40, "min_p": 0.05, "repeat_penalty": 1.1, "max_tokens": 0,
    "system_prompt": "", "theme": "tovrin", "mcp_enabled": false, "mcp_auto_approve": false,
    "ask_after_reading": false, "auto_switch": true, "parallel_slots": 1, "idle_unload_minutes": 30,
    "last_remote": null, "engine_key_notice_done": false, "check_updates": true, "dream_every": "weekly",
    "model_mode": "auto"})");
  // The key is different in every home, so it is checked for its form alone and taken out before
  // the rest is compared whole. A setting added to the reply has to be added to the list above
  // too.
  Json without_key = r.body;
  without_key.erase("api_key");
  EXPECT_EQ(without_key, expected_without_key);
  EXPECT_EQ(r.body.begin().key(), "server_enabled");  // keys in file order
  // Index 3 puts the key right after "lan_enabled" and before "context_length".
  EXPECT_EQ(std::next(r.body.begin(), 3).key(), "api_key");

  struct stat st {};
  ASSERT_EQ(::stat(settings_file().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // the mode must be exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string text = read_file(settings_file());
  // Pins the file's layout: two spaces of indent, one setting to a line, and the key not the last
  // of them.
  EXPECT_NE(text.find("\n  \"api_key\": \"" + r.body["api_key"].get<std::string>() + "\",\n"), std::string::npos) << text;

  // The key stays once made.
  Reply again = app.invoke("get_settings");
  EXPECT_EQ(again.body, r.body);
  // Compared byte for byte: with a key in place, reading the settings leaves the file as it was.
  EXPECT_EQ(read_file(settings_file()), text);
}

TEST_F(LoopbackHost, GetSettingsAnswersWhatTheFileHolds) {
  // Four settings, written before the first command asks for any. The rest of the reply has to be
  // filled in by the app.
  write_file(settings_file(), R"({"api_key": "kept", "temperature": 1, "theme": "dusk", "auto_switch": false})");
  Reply r = app.invoke("get_settings");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["api_key"], "kept");
  EXPECT_EQ(r.body["theme"], "dusk");
  // The file has no "model_mode". With "auto_switch" false the answer is "manual", whereas the
  // defaults pair true with "auto".
  EXPECT_EQ(r.body["model_mode"], "manual");
  // The library holds 1 and 1.0 equal, so the printed text is compared: an integer kept as such
  // would print "1".
  EXPECT_EQ(r.body["temperature"].dump(), "1.0");
}

TEST_F(LoopbackHost, GenerateApiKeySavesNothing) {
  Reply a = app.invoke("generate_api_key"), b = app.invoke("generate_api_key");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(is_key(a.body)) << a.body.dump();
  EXPECT_TRUE(is_key(b.body));
  EXPECT_NE(a.body, b.body);
  // Must come before get_settings below, which is what creates the file.
  EXPECT_FALSE(fs::exists(settings_file()));

  // The second half repeats the check with a saved key in place: a generated key is neither that
  // key nor written over it.
  Reply saved = app.invoke("get_settings");
  std::string before = read_file(settings_file());
  Reply fresh = app.invoke("generate_api_key");
  EXPECT_NE(fresh.body, saved.body["api_key"]);
  EXPECT_EQ(read_file(settings_file()), before);
}

// A name that matches no command gives 422 and a text that quotes the name as the host decoded it,
// which is how the test sees the decoding.
TEST_F(LoopbackHost, UnknownNamesAreNotFound) {
  Reply r = app.invoke("Chat");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "Command Chat not found");
  r = app.invoke("get_settings%20");
  EXPECT_EQ(r.status, 422);
  // "%20" has become a space inside the name, hence two spaces before "not".
  EXPECT_EQ(r.body, "Command get_settings  not found");
  r = app.invoke("get_settings%2520");  // decoded once: the name holds "%20"
  EXPECT_EQ(r.body, "Command get_settings%20 not found");
  // Names are matched by case: one capital letter makes a different command.
  r = app.invoke("get_Settings");
  EXPECT_EQ(r.body, "Command get_Settings not found");
  // The host still answers afterwards.
  EXPECT_EQ(app.invoke("generate_api_key").status, 200);
}

TEST_F(LoopbackHost, ArgumentTextsReachThePageUnchanged) {
  // An empty object reaches the command but lacks its argument. The text is compared whole, since
  // the page receives it as it stands.
  Reply r = app.invoke("save_settings", Json::object());
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "invalid args `new` for command `save_settings`: command save_settings missing required key new");

  // A plain client, because this body is two raw bytes under a binary content type and not a JSON
  // value as invoke() takes.
  httplib::Client client("127.0.0.1", app.port());
  auto bytes = client.Post("/__shell/invoke/save_settings", {{"Authorization", page_auth()}}, "\x01\x02",
                           "application/octet-stream");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->status, 422);
  // The refusal is itself a JSON string, so it is parsed before the comparison. This one names
  // `changes`, where the empty object above was told of `new`.
  EXPECT_EQ(Json::parse(bytes->body),
            "invalid args `changes` for command `save_settings`: command save_settings expected a value for key "
            "changes but the IPC call used a bytes payload");
  EXPECT_FALSE(fs::exists(settings_file()));
}

// Walks a table of requests that are each wrong in one respect: 401 where the key is missing,
// wrong, misplaced or of the other kind, 403 where the Host or Origin is foreign. The 403 rows for
// commands and control carry the right key, so the name alone can be the reason. The accepted
// requests at the end show that the table's refusals come from those differences.
TEST_F(LoopbackHost, RequestsWithoutTheRightKeyAreRefused) {
  // A command that needs no arguments and saves nothing, so even the accepted calls below leave no
  // settings file.
  const std::string invoke = "/__shell/invoke/generate_api_key";
  struct Case {
    const char* what;
    std::string method, path;
    std::map<std::string, std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"invoke without a key", "POST", invoke, {}, 401},
      {"invoke with a wrong key", "POST", invoke, {{"Authorization", "Bearer " + std::string(32, '0')}}, 401},
      {"invoke with the key not as a bearer", "POST", invoke, {{"Authorization", app.page_key()}}, 401},
      {"invoke with the control key", "POST", invoke, {{"Authorization", control_auth()}}, 401},
      {"invoke with the key in the address", "POST", invoke + "?key=" + app.page_key(), {}, 401},
      {"control with the page key", "POST", "/__shell/control/quit", {{"Authorization", page_auth()}}, 401},
      {"control without a key", "POST", "/__shell/control/reopen", {}, 401},
      {"control with the key in the address", "POST", "/__shell/control/quit?key=" + app.control_key(), {}, 401},
      {"dialogs with the page key", "GET", "/__shell/control/pending", {{"Authorization", page_auth()}}, 401},
      {"answer with the page key", "POST", "/__shell/control/answer", {{"Authorization", page_auth()}}, 401},
      {"events without a key", "GET", "/__shell/events", {}, 401},
      {"events with a wrong key", "GET", "/__shell/events?key=" + std::string(32, '0'), {}, 401},
      {"events with the control key", "GET", "/__shell/events?key=" + app.control_key(), {}, 401},
      {"a foreign host", "POST", invoke, {{"Authorization", page_auth()}, {"Host", "evil.example"}}, 403},
      {"a foreign host with our port", "POST", invoke,
       {{"Authorization", page_auth()}, {"Host", "evil.example:" + std::to_string(app.port())}}, 403},
      {"another port", "POST", invoke,
       {{"Authorization", page_auth()}, {"Host", "127.0.0.1:" + std::to_string(app.port() + 1)}}, 403},
      {"a foreign origin", "POST", invoke, {{"Authorization", page_auth()}, {"Origin", "http://evil.example"}}, 403},
      {"an opaque origin", "POST", invoke, {{"Authorization", page_auth()}, {"Origin", "null"}}, 403},
      {"our host over another scheme", "POST", invoke, {{"Authorization", page_auth()}, {"Origin", "https://" + host()}}, 403},
      {"control from a foreign origin", "POST", "/__shell/control/reopen",
       {{"Authorization", control_auth()}, {"Origin", "http://evil.example"}}, 403},
      {"the page from a foreign host", "GET", "/", {{"Host", "evil.example"}}, 403},
  };
  // EXPECT lets the walk go on after a failing row, and `what` names the row. The quit rows also
  // guard the later ones: had one been obeyed, the host would not be there to answer them.
  for (const auto& c : cases) {
    Reply r = app.request(c.method, c.path, "{}", c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // The same requests with the right key and names pass.
  EXPECT_EQ(app.request("POST", invoke, "{}", {{"Authorization", page_auth()}}).status, 200);
  // The host's own address over plain http is the one Origin accepted here; the same address as
  // https was refused in the table.
  EXPECT_EQ(app.request("POST", invoke, "{}", {{"Authorization", page_auth()}, {"Origin", "http://" + host()}}).status, 200);
  EXPECT_EQ(app.request("POST", invoke, "{}",
                        {{"Authorization", page_auth()}, {"Host", "localhost:" + std::to_string(app.port())}})
                .status,
            200);
  EXPECT_EQ(app.control("reopen").status, 200);
  EXPECT_FALSE(fs::exists(settings_file()));  // nothing refused reached a command
}

// Follows one event from the control channel to the open stream and checks that its payload is the
// bare id, not the object that was sent.
TEST_F(LoopbackHost, EventStreamCarriesEventsToThoseWithTheKey) {
  // The test driver's stream holds the page key; a menu choice raised through
  // the control channel reaches it as the event "menu".
  ASSERT_EQ(app.control("menu", Json{{"id", "new-chat"}}).status, 200);
  // The event travels on another connection than the 200 above, so it can arrive later and has to
  // be waited for.
  ASSERT_TRUE(app.wait_for_event("menu", 10000));
  for (auto& [name, payload] : app.events())
    if (name == "menu") {
      EXPECT_EQ(payload, "new-chat");
    }
}

TEST_F(LoopbackHost, NativeAlertsAreAnsweredOnlyThroughTheControlChannel) {
  // Turning on low-risk tools asks first; the alert waits for whoever holds
  // the control key, never for the page.
  Reply saved;
  // The save does not return until the alert is answered, so it needs its own thread while this
  // one plays the part of the control channel.
  std::thread page([&] { saved = app.invoke("save_settings", Json{{"new", {{"mcp_auto_approve", true}}}}); });
  Json dialogs = app.pending_dialogs(10000);
  ASSERT_EQ(dialogs.size(), 1u) << dialogs.dump();
  EXPECT_EQ(dialogs[0]["kind"], "alert");
  EXPECT_EQ(dialogs[0]["buttons"], Json::array({"Turn On", "Cancel"}));
  // The answer has to name the dialog it belongs to.
  Json id = dialogs[0]["id"];

  Json answer = {{"id", id}, {"answer", "Turn On"}};
  // Three tries with the page key: reading the dialogs and answering them are refused for the key
  // (401), and as a command "answer" does not exist (422).
  EXPECT_EQ(app.request("GET", "/__shell/control/pending", "", {{"Authorization", page_auth()}}).status, 401);
  EXPECT_EQ(app.request("POST", "/__shell/control/answer", answer.dump(), {{"Authorization", page_auth()}}).status, 401);
  EXPECT_EQ(app.request("POST", "/__shell/invoke/answer", answer.dump(), {{"Authorization", page_auth()}}).status, 422);
  EXPECT_EQ(app.pending_dialogs(0).size(), 1u);  // still waiting

  // Cancel does not fail the save: the page gets 200, and the setting simply stays false.
  EXPECT_EQ(app.control("answer", Json{{"id", id}, {"answer", "Cancel"}}).status, 200);
  page.join();
  EXPECT_EQ(saved.status, 200) << saved.body.dump();
  EXPECT_EQ(app.pending_dialogs(0).size(), 0u);
  EXPECT_EQ(app.invoke("get_settings").body["mcp_auto_approve"], false);
}

// Nobody answers a dialog here, yet the save returns at once with 200. Of the two settings in the
// same save, the one that needs consent stays false and the theme is kept, so a cancelled alert
// drops its own setting and not the whole save. It is not a fixture test because the environment
// must be set before the process is made.
TEST(LoopbackHostWithoutControl, AlertsAreNotShownAndCountAsCancel) {
  TempHome home;
  AppProcess::Options o;
  o.home = home.path();
  o.env["TOVRIN_CONTROL_KEY"] = "";
  AppProcess app(o);
  Reply saved = app.invoke("save_settings", Json{{"new", {{"lan_enabled", true}, {"theme", "dark"}}}});
  EXPECT_EQ(saved.status, 200) << saved.body.dump();
  Json now = app.invoke("get_settings").body;
  EXPECT_EQ(now["lan_enabled"], false);
  EXPECT_EQ(now["theme"], "dark");
  EXPECT_EQ(app.quit(), 0);
}

TEST_F(LoopbackHost, FileDialogsAreAnsweredThroughTheControlChannel) {
  Reply chosen;
  // The request stays open until the dialog is answered, so it runs beside the test as the page
  // would.
  std::thread page([&] {
    // The page's filters reach the dialog; one without extensions is left out.
    chosen = app.request("POST", "/__shell/dialog/open",
                         R"({"multiple": true, "title": "Import", "filters": [{"name": "Documents and images", "extensions": ["pdf", "txt"]}, {"name": "Nothing", "extensions": []}]})",
                         {{"Authorization", page_auth()}});
  });
  Json dialogs = app.pending_dialogs(10000);
  ASSERT_EQ(dialogs.size(), 1u) << dialogs.dump();
  EXPECT_EQ(dialogs[0]["kind"], "file");
  EXPECT_EQ(dialogs[0]["multiple"], true);
  EXPECT_EQ(dialogs[0]["title"], "Import");
  EXPECT_EQ(dialogs[0]["filters"], Json::parse(R"([{"name": "Documents and images", "extensions": ["pdf", "txt"]}])"));
  // A file dialog is answered with a list of paths in place of a button's name. The list comes
  // back to the page unchanged, and the files need not exist.
  EXPECT_EQ(app.control("answer", Json{{"id", dialogs[0]["id"]}, {"answer", {"/a/b.pdf", "/c.txt"}}}).status, 200);
  page.join();
  EXPECT_EQ(chosen.status, 200);
  EXPECT_EQ(chosen.body, Json::array({"/a/b.pdf", "/c.txt"}));
  EXPECT_EQ(app.request("POST", "/__shell/dialog/open", "{}", {}).status, 401);  // the page key is needed to ask
}

TEST_F(LoopbackHost, ListensOnlyOn127001) {
  httplib::Client other("127.0.0.2", app.port());
  other.set_connection_timeout(2, 0);
  auto r = other.Post("/__shell/invoke/generate_api_key", {{"Authorization", page_auth()}, {"Host", host()}}, "{}",
                      "application/json");
  EXPECT_FALSE(r) << "answered on 127.0.0.2 with " << r->status;
}

TEST_F(LoopbackHost, ArgumentsThatAreNotJsonAreRefused) {
  // A repeated key is refused like broken JSON, so no choice between the two values is ever made.
  Reply r = app.request("POST", "/__shell/invoke/get_settings", "{\"a\": 1, \"a\": 2}", {{"Authorization", page_auth()}});
  EXPECT_EQ(r.status, 400);
  r = app.request("POST", "/__shell/invoke/get_settings", "{", {{"Authorization", page_auth()}});
  EXPECT_EQ(r.status, 400);
  // get_settings would have created the file in this empty home, so its absence shows that the
  // command did not run.
  EXPECT_FALSE(fs::exists(settings_file()));
}

// The body is well-formed JSON 60,000 arrays deep, so depth is the only ground for refusal. A
// parser that recursed to that depth could run out of stack and take the process with it, which is
// why the test ends with an ordinary call.
TEST_F(LoopbackHost, DeeplyNestedArgumentsAreRefusedAndTheHostLivesOn) {
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  const std::string deep_object = R"({"paths":)" + deep + "}";
  struct Case {
    const char* path;
    std::string auth;
  };
  // The unknown command would answer 422 if it were looked up first; 400 shows that the depth is
  // judged before the name. The control channel keeps the same limit.
  for (const Case& c : {Case{"/__shell/invoke/get_settings", page_auth()}, Case{"/__shell/invoke/no_such_command", page_auth()},
                        Case{"/__shell/control/drop", control_auth()}}) {
    Reply r = app.request("POST", c.path, deep_object, {{"Authorization", c.auth}});
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_NE(r.body.dump().find("nested deeper than 256 levels"), std::string::npos) << r.body.dump();
  }
  EXPECT_EQ(app.invoke("get_settings").status, 200);
}

// The bytes FF and FE never occur in UTF-8, so the text that quotes them could not be sent as JSON
// as they are. The parsed answer holds a backslash followed by "xFF" in place of the byte.
TEST_F(LoopbackHost, StringsThatAreNotUtf8GetTheFailureTextWithTheBytesEscaped) {
  Reply r = app.request("POST", "/__shell/invoke/delete_model", "{\"file\":\"\xff\xfe.gguf\"}", {{"Authorization", page_auth()}});
  EXPECT_EQ(r.status, 422);
  ASSERT_TRUE(r.body.is_string()) << r.body.dump();
  EXPECT_NE(r.body.get<std::string>().find("\\xFF"), std::string::npos) << r.body.dump();
  EXPECT_EQ(app.invoke("get_settings").status, 200);
}

// Starts from the full settings, which also makes the file, then leaves a save waiting on its
// alert. Quitting has to release that wait, and the file must still say false.
TEST_F(LoopbackHost, QuitWhileAnAlertWaitsAnswersItAsCancel) {
  Json s = app.invoke("get_settings").body;
  s["lan_enabled"] = true;
  std::thread save([&] { app.invoke("save_settings", {{"new", s}}); });
  // Waits until the alert is really up; a quit sent earlier could overtake the save and test
  // nothing.
  ASSERT_EQ(app.pending_dialogs(10000).size(), 1u);
  EXPECT_EQ(app.quit(), 0);  // -1: still running after five seconds
  save.join();
  EXPECT_EQ(Json::parse(read_file(settings_file()))["lan_enabled"], false);
}

// Eight threads call without pause while the host shuts down. Each call must end in a proper
// answer or in none at all, and the process must still exit with 0.
TEST_F(LoopbackHost, QuitWhileCommandsKeepArrivingEndsTheProcess) {
  std::atomic<bool> stop = false;
  std::atomic<int> odd = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      while (!stop) {
        Reply r = app.invoke("get_settings");
        if (r.status == 0) break;  // the host has gone
        // 200 and 422 are both accepted as whole answers during the shutdown; any other status is
        // counted as odd.
        if (r.status != 200 && r.status != 422) ++odd;
      }
    });
  // Gives the callers time to be in full flow when the quit arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int code = app.quit();
  // Set after the quit has returned, so the callers end even if the host is still answering them,
  // and the joins cannot hang on that.
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(odd, 0);
}

// Holds 64 connections with unfinished heads and asks for 24 event streams, then times ordinary
// calls made through them. If each waiting connection took a worker from the same pool as the
// commands, these calls would stand in line.
TEST_F(LoopbackHost, SlowKeylessClientsAndOpenEventStreamsDoNotBlockKeyedRequests) {
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawClient>(app.port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n");
  }
  std::vector<std::unique_ptr<httplib::Client>> streams;
  std::vector<std::thread> readers;
  std::atomic<int> refused_streams = 0;
  for (int i = 0; i < 24; ++i) {
    // Port and key are copied here, on the test's own thread, so the readers do not touch `app`.
    readers.emplace_back([&, port = app.port(), key = app.page_key()] {
      httplib::Client c("127.0.0.1", port);
      // An open stream has no end of its own. Four seconds without a byte end the read, and that
      // is what lets the joins below return.
      c.set_read_timeout(4, 0);
      auto r = c.Get("/__shell/events?key=" + key, [](const char*, std::size_t) { return true; });
      if (r && r->status == 429) ++refused_streams;
    });
  }
  // Lets the streams be accepted or refused before the timing starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // One more header line from each slow client keeps its head growing but still without the blank
  // line that would end it.
  for (auto& c : slow) c->send("X-Slow: 1\r\n");
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(app.invoke("get_settings").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  for (auto& t : readers) t.join();
  // Sixteen places less the harness's own leave 15, so 9 of the 24 are told 429.
  EXPECT_EQ(refused_streams, 24 - 15);  // sixteen streams at once, the harness's own among them
}

// Sends a header line every 900 ms and never the blank line. A timer for idle connections would
// start afresh with each line, so only a deadline for the whole head can close this one. Twelve
// rounds last at most about 10.8 seconds, and the close has to come within eight.
TEST_F(LoopbackHost, AHeadThatNeverEndsIsCutOffAtItsDeadline) {
  RawClient slow(app.port());
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
  bool closed = false;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 12 && !closed; ++i) {
    slow.receive(std::chrono::milliseconds(900), closed);
    if (!closed) slow.send("X-Slow: " + std::to_string(i) + "\r\n");
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_EQ(app.invoke("get_settings").status, 200);
}

// Announces 200,000,000 bytes and sends one. The limit of 64 MiB is 67,108,864, so the refusal has
// to come from the announced length, without waiting for the body.
TEST_F(LoopbackHost, ABodyOverTheLimitGets413WithAText) {
  RawClient big(app.port());
  ASSERT_TRUE(big.send("POST /__shell/invoke/get_settings HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: " +
                       page_auth() + "\r\nContent-Type: application/json\r\nContent-Length: 200000000\r\n\r\n{"));
  bool closed = false;
  std::string answer = big.receive(std::chrono::seconds(3), closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
  EXPECT_NE(answer.find("the request is larger than the 64 MiB this host accepts"), std::string::npos) << answer;
}

// A body sent in chunks has no length to refuse up front: the bytes are
// counted, and one past the cap is refused with the same text.
TEST_F(LoopbackHost, AChunkedBodyOverTheLimitGets413WithAText) {
  RawClient big(app.port());
  ASSERT_TRUE(big.send("POST /__shell/invoke/get_settings HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: " +
                       page_auth() + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk(1 << 20, ' ');
  char size[16];
  // A chunk's size is written in hex: 1 << 20 bytes give "100000" and a line end.
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  // 64 chunks of 1 MiB come to exactly 67,108,864 bytes, which is still within the limit, so every
  // one of these sends has to go through.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(big.send(size + chunk + "\r\n")) << i;
  // The chunk of one byte crosses the limit; the chunk of size zero then ends the body properly,
  // so the size is the only thing wrong with it.
  ASSERT_TRUE(big.send("1\r\n{\r\n0\r\n\r\n"));
  bool closed = false;
  std::string answer = big.receive(std::chrono::seconds(5), closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 200);
  EXPECT_NE(answer.find("the request is larger than the 64 MiB this host accepts"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
  EXPECT_EQ(app.invoke("get_settings").status, 200);
}

// An event stream whose client has gone gives its place back once an event
// finds it gone: all sixteen can be opened again.
TEST_F(LoopbackHost, EventStreamsOfClientsThatLeftAreOpenedAgain) {
  const std::string request = "GET /__shell/events?key=" + app.page_key() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  // Opens streams until `want` are open or one is refused; the open ones.
  auto open = [&](std::size_t want, std::vector<std::unique_ptr<RawClient>>& streams) {
    while (streams.size() < want) {
      auto c = std::make_unique<RawClient>(app.port());
      bool closed = false;
      // receive() returns at the close or at the limit, so each stream that opens costs the full
      // 300 ms: fifteen take about 4.5 seconds.
      if (!c->send(request) || !c->receive(std::chrono::milliseconds(300), closed).starts_with("HTTP/1.1 200")) return;
      streams.push_back(std::move(c));
    }
  };
  std::vector<std::unique_ptr<RawClient>> first;
  open(15, first);  // beside the harness's own
  ASSERT_EQ(first.size(), 15u);
  std::vector<std::unique_ptr<RawClient>> refused;
  open(1, refused);
  EXPECT_TRUE(refused.empty()) << "a seventeenth stream was opened";
  // Destroying the clients closes their sockets without a word to the host, which learns of it
  // when it next writes.
  first.clear();  // every client leaves mid-stream

  std::vector<std::unique_ptr<RawClient>> again;
  // Several rounds can be needed: the first write after a client has closed may still succeed, and
  // it is the reset sent back that makes a later one fail.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (again.size() < 15 && std::chrono::steady_clock::now() < until) {
    // Each event is written to every stream; a write to one whose client
    // has gone fails and ends it.
    ASSERT_EQ(app.control("drop", Json{{"paths", Json::array()}}).status, 200);
    open(15, again);
  }
  EXPECT_EQ(again.size(), 15u);
  EXPECT_EQ(app.invoke("get_settings").status, 200);
}

// A client that opens the event stream and never reads it does not hold its
// connection: once an event fills what the sockets buffer, the host ends it
// past the write limit.
TEST_F(LoopbackHost, AStreamTheClientDoesNotReadIsCutOffAtTheWriteLimit) {
  // Not a RawClient, since that connects in its constructor and leaves no moment to shrink the
  // receive buffer.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // before connecting: the window stays small
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(app.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string get = "GET /__shell/events?key=" + app.page_key() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  // 8,388,608 bytes, meant to be far more than the small receive buffer and the host's send buffer
  // hold together, so the write has to stall.
  const std::size_t event_bytes = 8u << 20;
  // The control call still gets its 200: the stalled stream does not hold up the one who raised
  // the event.
  ASSERT_EQ(app.control("drop", Json{{"paths", {std::string(event_bytes, 'a')}}}).status, 200);
  // Nothing is read in this time. A read would open the window again and let the write go on.
  std::this_thread::sleep_for(std::chrono::seconds(8));  // the limit is five seconds
  std::string got;
  bool ended = false;
  // Drains what the sockets had stored. EAGAIN means nothing is there yet and is tried again after
  // 20 ms; zero or any other error is the end of the connection.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5); !ended && std::chrono::steady_clock::now() < until;) {
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 200);
  EXPECT_TRUE(ended);
  // Less than the event's own size proves that the stream was cut in the middle of it and not
  // finished late.
  EXPECT_LT(got.size(), event_bytes);
  EXPECT_EQ(app.invoke("get_settings").status, 200);
}

// Sends 31 requests over one connection, each after the answer to the one before, and times the
// last 30. Their 600 ms allow 20 ms each on average.
TEST_F(LoopbackHost, AKeptConnectionServesManyRequestsWithoutDelay) {
  RawClient c(app.port());
  ASSERT_TRUE(c.connected());
  const std::string request = "POST /__shell/invoke/get_settings HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: " +
                              page_auth() + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // The first call writes the settings file, so it is kept out of the timing. rfind from position
  // 0 asks whether the text starts with the status line.
  ASSERT_EQ(c.exchange(request).rfind("HTTP/1.1 200", 0), 0u);  // the settings key is made once
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    std::string answer = c.exchange(request);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << i << ": " << answer;
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << i;
  }
  // Thirty answers in well under the 40 ms each a delayed acknowledgement costs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
}

// The host reads ahead of what the library asks for: requests that arrive in
// one packet are each answered at once, and none waits for the next packet.
TEST_F(LoopbackHost, RequestsSentTogetherAreAllAnswered) {
  RawClient c(app.port());
  ASSERT_TRUE(c.connected());
  const std::string request = "POST /__shell/invoke/get_settings HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: " +
                              page_auth() + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // Proves the connection with one plain exchange first and leaves the making of the settings key
  // out of what follows.
  ASSERT_EQ(c.exchange(request).rfind("HTTP/1.1 200", 0), 0u);
  // Three requests and the first half of a fourth's body in one send.
  ASSERT_TRUE(c.send(request + request + request + request.substr(0, request.size() - 1)));
  // The body is "{}" and its last byte was held back, so the fourth request has one of the two
  // bytes it announced.
  bool closed = false;
  std::string answers = c.receive(std::chrono::milliseconds(1500), closed);
  EXPECT_FALSE(closed);
  // Counts answers by their status lines; searching on from at + 1 finds each one once.
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find("HTTP/1.1 200"); at != std::string::npos; at = text.find("HTTP/1.1 200", at + 1)) ++n;
    return n;
  };
  // Fewer than three would mean that a request already received was left waiting, four that one
  // was answered before its body was complete.
  EXPECT_EQ(count(answers), 3u) << answers;
  ASSERT_TRUE(c.send("}"));
  // The single missing byte completes the fourth request, so exactly one more answer is due.
  EXPECT_EQ(count(c.receive(std::chrono::milliseconds(1500), closed)), 1u);
}

TEST_F(LoopbackHost, ScriptsGoOutAsStoredBrotliToAClientThatTakesIt) {
  RawClient c(app.port());
  // All four requests use the same connection one after another. The result is the head and the
  // body as a pair, split at the blank line.
  auto get = [&](const std::string& path, const std::string& encodings) {
    std::string answer = c.exchange("GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nAccept-Encoding: " + encodings + "\r\n\r\n");
    auto head_end = answer.find("\r\n\r\n");
    return std::pair{answer.substr(0, head_end), answer.substr(head_end + 4)};
  };
  auto [page_head, page] = get("/index.html", "gzip, br");
  EXPECT_EQ(page_head.find("Content-Encoding"), std::string::npos);  // the page carries the bridge script
  EXPECT_NE(page.find("/__host/bridge.js"), std::string::npos);
  std::smatch m;
  // The script's name is read from the page, so the test does not depend on what the file is
  // called.
  ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(src="(/assets/[^"]+\.js)")re"))) << page;
  std::string script = m[1];
  auto [plain_head, plain] = get(script, "gzip");
  auto [br_head, br] = get(script, "gzip, deflate, br");
  // A quality of zero means that the client does not accept the encoding, although its name is in
  // the header.
  auto [refused_head, refused] = get(script, "br;q=0");
  EXPECT_EQ(plain_head.find("Content-Encoding"), std::string::npos) << plain_head;
  EXPECT_EQ(refused_head.find("Content-Encoding"), std::string::npos) << refused_head;
  EXPECT_NE(br_head.find("Content-Encoding: br"), std::string::npos) << br_head;
  // Under half the plain size, so the body is really compressed and not merely labelled so.
  EXPECT_LT(br.size(), plain.size() / 2);
  EXPECT_EQ(refused, plain);
  EXPECT_NE(plain.find("function"), std::string::npos);
}

// Main-thread work runs one item at a time, whether the loop runs it or a
// connection's own thread does while the loop is idle: calls on many kept
// connections and work posted from another thread never overlap, and each is
// run and answered.
TEST(LoopbackHostMainThread, WorkRunsOneAtATimeWhoeverRunsIt) {
  // The shell runs inside the test program here, not as a separate process, because the hooks have
  // to be the test's own. It takes its keys and port from the environment, so they are set before
  // it is made.
  const std::string key = "0123456789abcdef0123456789abcdef";
  ::setenv("TOVRIN_SHELL_KEY", key.c_str(), 1);
  ::setenv("TOVRIN_HTTP_PORT", "0", 1);
  ::unsetenv("TOVRIN_CONTROL_KEY");
  auto shell = platform::make_http_shell();
  ASSERT_TRUE(shell) << shell.error();

  std::atomic<int> inside{0}, calls{0}, posted{0};
  std::atomic<bool> overlapped{false};
  // fetch_add returns the count from before, so anything but zero means that another turn has not
  // yet ended.
  auto turn = [&] {
    if (inside.fetch_add(1) != 0) overlapped = true;
    // Stays inside for about 20 microseconds without sleeping, to give a second turn a real chance
    // to overlap.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    inside.fetch_sub(1);
  };
  platform::Hooks hooks;
  hooks.setup = [] {};
  // Answers with the command's own name, so the client can tell a true answer: "ping" comes back
  // as the JSON string "ping", quotes included.
  hooks.invoke = [&](platform::Call call) {
    turn();
    ++calls;
    call.respond(true, Json(call.name));
  };
  hooks.run_event = [](platform::RunEvent) {};

  // The host names its port on standard output once it listens.
  int out[2];
  // Standard output is swapped for a pipe to catch the port. It is flushed first, or text already
  // buffered would come out of the pipe ahead of the host's line.
  ASSERT_EQ(::pipe(out), 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(out[1], STDOUT_FILENO);
  int code = -1;
  std::thread loop([&] { code = (*shell)->run(hooks); });
  std::string ready;
  // Reads a byte at a time and stops at the first line end, or when the pipe gives nothing more.
  for (char c; ready.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) ready += c;
  // Flushed again before the real output is put back, so that nothing written for the pipe turns
  // up there.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  for (int fd : {saved, out[0], out[1]}) ::close(fd);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ready, m, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << ready;
  const int port = std::stoi(m[1]);

  // 8 × 100 = 800 calls compete with 300 posted pieces of work.
  constexpr int clients = 8, each = 100, posts = 300;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      for (int n = 0; n < each; ++n) {
        auto res = client.Post("/__shell/invoke/ping", {{"Authorization", "Bearer " + key}}, "{}", "application/json");
        if (res && res->status == 200 && res->body == "\"ping\"") ++answered;
      }
    });
  threads.emplace_back([&] {
    // Posts at short intervals instead of all at once, so the work is spread among the calls.
    for (int n = 0; n < posts; ++n) {
      (*shell)->post_main([&] {
        turn();
        ++posted;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (auto& t : threads) t.join();
  // post_main may return before its work has run, so up to 500 × 10 ms = 5 seconds are allowed for
  // the rest before the loop is told to exit.
  for (int i = 0; i < 500 && posted < posts; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  (*shell)->exit(0);
  // `code` is written by the loop's thread and may be read only after this join.
  loop.join();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(answered, clients * each);
  // Equal to the answered count, so no call was run twice or lost.
  EXPECT_EQ(calls, clients * each);
  EXPECT_EQ(posted, posts);
}

TEST_F(LoopbackHost, QuitEndsTheProcessCleanly) {
  EXPECT_EQ(app.quit(), 0);
}

// The manual clock says a move is settled only once the sleeper it woke
// has done its work and slept again.
TEST(ManualClock, SettledOnceTheSleeperAMoveWokeSleepsAgain) {
  platform::ManualClock clock(0);
  std::atomic<int> woke{0};
  std::atomic<bool> working{true};
  // Sleeps, works for as long as `working` is set, then sleeps again: the three states the test
  // looks at in turn.
  std::thread sleeper([&] {
    clock.sleep_ms(60'000);
    ++woke;
    while (working) std::this_thread::yield();
    clock.sleep_ms(60'000);
  });
  // No move has been made yet, so this holds whether or not the thread has reached its first
  // sleep.
  EXPECT_TRUE(clock.settled());
  // Moved on until the sleeper, however late it went to sleep, wakes.
  for (std::int64_t t = 60'000; woke == 0; t += 60'000) {
    clock.set_ms(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(clock.settled()) << "the woken sleeper is at work";
  // Releases the sleeper into its second sleep. That happens on its own thread, so the answer is
  // polled for up to 1000 × 5 ms = 5 seconds.
  working = false;
  bool settled = false;
  for (int i = 0; i < 1000 && !settled; ++i) {
    settled = clock.settled();
    if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(settled) << "the sleeper slept again";
  // A full sleep's length beyond the present time wakes the second sleep; without it the join
  // would wait for good.
  clock.set_ms(clock.now_ms() + 60'000);
  sleeper.join();
}

}  // namespace
}  // namespace tovrin::testing
