// The loopback host: the page served over HTTP on 127.0.0.1, commands as
// POST requests, events as one server-sent-event stream, and a control
// channel (its own key) that answers native alerts and file dialogs and
// raises menu choices, reopen, close, focus, drops and quit. For tests and
// machines without a display.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "core/assets.h"
#include "core/config.h"
#include "core/json_read.h"
#include "platform/bridge_script.h"
#include "platform/clock.h"
#include "platform/control.h"
#include "platform/file_dialog.h"
#include "platform/http_server.h"
#include "platform/shell.h"

namespace tovrin::platform {
namespace {

constexpr std::string_view bridge_path = "/__host/bridge.js";

int signal_pipe[2] = {-1, -1};

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

// One item of the main loop's queue; `cancel` answers it when the loop ends
// before it runs.
struct MainItem {
  std::function<void()> run;
  std::function<void()> cancel;
};

struct Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> messages;
  bool closed = false;
};

// A command's answer for the connection that waits for it: given once (a
// later answer is dropped) and written out as text where it is given, so it
// crosses threads as text rather than as a copy of the value.
class CallAnswer {
 public:
  void give(bool ok, const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    {
      std::lock_guard lock(mutex_);
      if (given_) return;
      given_ = true;
      ok_ = ok;
      text_ = std::move(text);
      ready_.store(true, std::memory_order_release);
    }
    cv_.notify_one();
  }

  // Watches for the answer for a short while without sleeping: a command on
  // the main thread is mostly answered within that, and the connection is
  // then spared going to sleep and being woken.
  bool watch(std::chrono::microseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned i = 1;; ++i) {
      if (ready_.load(std::memory_order_acquire)) return true;
      __builtin_ia32_pause();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
  }

  // True once the answer is there; waits at most `limit` for it.
  bool wait_for(std::chrono::milliseconds limit) {
    if (ready_.load(std::memory_order_acquire)) return true;
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return given_; });
  }

  // The answer once it is there: success, and the value's text.
  std::pair<bool, std::string> take() {
    std::lock_guard lock(mutex_);
    return {ok_, std::move(text_)};
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> ready_{false};
  bool given_ = false;
  bool ok_ = false;
  std::string text_;
};

// More event streams at once than this: 429.
constexpr std::size_t max_event_streams = 16;

class HttpShell : public Shell {
 public:
  HttpShell(int port, std::string page_key, std::string control_key)
      : port_(port), page_key_(std::move(page_key)), control_(std::move(control_key)) {}

  void emit(const std::string& event, const Json& payload) override {
    std::string message = "event: " + event + "\ndata: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    std::lock_guard lock(subs_mutex_);
    for (auto& sub : subs_) {
      std::lock_guard sl(sub->mutex);
      sub->messages.push_back(message);
      sub->cv.notify_one();
    }
  }

  // Work for the main loop; dropped once the loop has ended.
  void post_main(std::function<void()> fn) override { post_main(std::move(fn), nullptr); }

  bool confirm(const Alert& alert) override {
    Json d = {{"kind", "alert"}, {"style", "warning"}, {"title", alert.title}, {"message", alert.message},
              {"buttons", Json::array({alert.confirm_label, "Cancel"})}};
    Json answer = control_.ask(std::move(d));
    return answer.is_string() && answer.get<std::string>() == alert.confirm_label;
  }

  std::optional<std::vector<std::string>> choose_files(const FileDialog& dialog) override {
    Json filters = Json::array();
    for (auto& f : dialog.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    Json d = {{"kind", "file"}, {"multiple", dialog.multiple}, {"directory", dialog.directory},
              {"title", dialog.title}, {"filters", filters}};
    Json answer = control_.ask(std::move(d));
    if (!answer.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (auto& p : answer)
      if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
  }

  Status set_menu_item(const std::string& id, const std::string& label, bool enabled) override {
    return menu_.set_item(id, label, enabled);
  }
  Status set_menu_checked(const std::string& id, bool checked) override { return menu_.set_checked(id, checked); }

  void request_exit(int code) override {
    hooks_.run_event(RunEvent::exit_requested);
    exit(code);
  }

  void show_window() override { visible_ = true; }
  void hide_window() override { visible_ = false; }
  void focus_window() override {}
  bool window_visible() override { return visible_; }

  void exit(int code) override {
    {
      std::lock_guard lock(main_mutex_);
      exit_code_ = code;
      exiting_ = true;
    }
    main_cv_.notify_all();
  }

  int run(Hooks hooks) override {
    hooks_ = std::move(hooks);
    catch_termination_signals();
    // The menu bar exists before anything can choose from it.
    auto bar = hooks_.build_menu ? hooks_.build_menu() : Result<MenuBar>(MenuBar{});
    if (!bar) {
      std::fprintf(stderr, "could not build the application: %s\n", bar.error().c_str());
      return 1;
    }
    menu_.install(std::move(*bar));

    install_control();
    auto bound = server_.start(port_);
    if (!bound)
      return startup_failure(port_ == 0 ? std::string("no free port on 127.0.0.1")
                                        : "port " + std::to_string(port_) + " on 127.0.0.1 is in use");
    port_ = *bound;
    std::printf("Tovrin is ready at http://127.0.0.1:%d/#key=%s\n", port_.load(), page_key_.c_str());
    std::fflush(stdout);

    post_main([this] { hooks_.setup(); });
    for (auto& item : run_main_queue())
      if (item.cancel) item.cancel();
    shut_down();
    return exit_code_;
  }

 private:
  // Termination signals become a quit, so children are cleaned up. The
  // handler only writes to a pipe (whichever thread the signal lands on); a
  // thread of ours reads it.
  void catch_termination_signals() {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = [](int) {
      char byte = 1;
      [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    std::thread([this] {
      char byte;
      while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      post_main([this] { request_exit(0); });
    }).detach();
  }

  // The main loop: queued work one item at a time until the exit. Nothing
  // more runs on the main thread after it: it gives back what is queued
  // then, and whatever arrives later is answered at once.
  std::deque<MainItem> run_main_queue() {
    std::deque<MainItem> left;
    while (true) {
      MainItem item;
      {
        std::unique_lock lock(main_mutex_);
        main_cv_.wait(lock, [&] { return !main_busy_ && (exiting_ || !main_queue_.empty()); });
        if (exiting_) {
          main_closed_ = true;
          left.swap(main_queue_);
          return left;
        }
        item = std::move(main_queue_.front());
        main_queue_.pop_front();
        main_busy_ = true;
      }
      item.run();
      std::lock_guard lock(main_mutex_);
      main_busy_ = false;
    }
  }

  void shut_down() {
    // Alerts and dialogs still waiting are answered as Cancel, so no task
    // waits on them past the quit.
    control_.close();
    hooks_.run_event(RunEvent::exit);
    {
      std::lock_guard lock(main_mutex_);
      abandon_calls_ = true;
    }
    main_cv_.notify_all();
    // Close the event streams, stop listening and let the answers in flight
    // (the quit's own among them) reach their callers before the process ends.
    {
      std::lock_guard lock(subs_mutex_);
      for (auto& sub : subs_) {
        std::lock_guard sl(sub->mutex);
        sub->closed = true;
        sub->cv.notify_one();
      }
    }
    server_.stop();
  }

  int startup_failure(const std::string& why) {
    std::fprintf(stderr, "could not start the loopback host: %s\n", why.c_str());
    return 1;
  }

  // Runs `fn` on the main thread and waits for its value; `closed` when the
  // main loop has ended and `fn` will never run.
  template <class T>
  T on_main_wait(std::function<T()> fn, T closed) {
    std::promise<T> done;
    auto f = done.get_future();
    post_main([&] { done.set_value(fn()); }, [&] { done.set_value(std::move(closed)); });
    return f.get();
  }

  void post_main(std::function<void()> fn, std::function<void()> cancel) {
    post_main(std::move(fn), std::move(cancel), false);
  }

  // Work for the main thread's one-at-a-time order. With `here`, work that
  // would run at once (the loop idle, nothing queued before it) runs on the
  // calling thread while the loop waits, sparing the hand-over to the loop
  // and back; anything else waits its turn in the queue.
  void post_main(std::function<void()> fn, std::function<void()> cancel, bool here) {
    {
      std::unique_lock lock(main_mutex_);
      if (main_closed_) {
        lock.unlock();
        if (cancel) cancel();
        return;
      }
      if (!here || main_busy_ || exiting_ || !main_queue_.empty()) {
        main_queue_.push_back({std::move(fn), std::move(cancel)});
        // Woken after the lock is let go, so the main loop does not wake
        // only to wait for it.
        lock.unlock();
        main_cv_.notify_one();
        return;
      }
      main_busy_ = true;
    }
    // The turn ends however `fn` ends; the loop needs waking only for what
    // came meanwhile.
    auto end_turn = [this] {
      bool waiting;
      {
        std::lock_guard lock(main_mutex_);
        main_busy_ = false;
        waiting = exiting_ || !main_queue_.empty();
      }
      if (waiting) main_cv_.notify_one();
    };
    try {
      fn();
    } catch (...) {
      end_turn();
      throw;
    }
    end_turn();
  }

  void quit() {
    hooks_.run_event(RunEvent::exit_requested);
    exit(0);
  }

  // The bearer header on every request; only the event stream, which a page
  // cannot give headers, also takes the key in its address.
  bool page_authorised(const HttpRequest& req) const {
    std::string key = bearer_token(req);
    if (key.empty() && req.path == "/__shell/events") key = req.param("key").value_or("");
    return same_secret(key, page_key_);
  }

  static void refuse(HttpResponse& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(Json(text).dump(), "application/json");
  }

  // Every request, once its head and body have arrived: a foreign Host or
  // Origin, then a missing key, is refused before anything is read.
  void route(const HttpRequest& req, HttpResponse& res) {
    if (!loopback_request(req, port_)) return refuse(res, 403, "forbidden host or origin");
    bool shell = req.path.starts_with("/__shell/");
    bool control = req.path.starts_with("/__shell/control/");
    if (control ? !control_.authorised(req) : shell && !page_authorised(req)) return refuse(res, 401, "unauthorised");
    constexpr std::string_view invoke = "/__shell/invoke/";
    std::string_view name = std::string_view(req.path).substr(std::min(req.path.size(), invoke.size()));
    if (control) {
      if (!control_.answer(req, res)) refuse(res, 404, "not found");
    } else if (req.method == "POST" && req.path.starts_with(invoke) && !name.empty() && name.find('/') == name.npos) {
      call(std::string(name), req, res);
    } else if (req.method == "GET" && req.path == "/__shell/events") {
      events(res);
    } else if (req.method == "POST" && req.path == "/__shell/dialog/open") {
      auto options = json_read::parse_strict(req.body.empty() ? "{}" : req.body);
      FileDialog d = file_dialog_from_page(options ? *options : Json::object());
      auto paths = choose_files(d);
      Json out = paths ? (d.multiple ? Json(*paths) : (paths->empty() ? Json() : Json(paths->front()))) : Json();
      res.set_content(out.dump(), "application/json");
    } else if (req.method == "GET") {
      page_file(req, res);
    } else {
      refuse(res, 404, "not found");
    }
  }

  // POST /__shell/invoke/NAME: the command's answer, 200 or 422.
  void call(std::string name, const HttpRequest& req, HttpResponse& res) {
    std::optional<Json> args;
    if (req.header("Content-Type") != "application/octet-stream") {
      // The body is the arguments object: each argument nests as deep as it may alone.
      auto parsed = req.body.empty() ? json_read::Read<Json>(Json::object()) : json_read::parse_message(req.body, 1);
      if (!parsed) {
        // Well-formed but for bytes that are not UTF-8: refused like any
        // argument the command cannot read.
        if (parsed.error().kind == json_read::Fault::Kind::not_utf8)
          return refuse(res, 422, "invalid args for command `" + name + "`: " + parsed.error().text());
        return refuse(res, 400, "the arguments are not JSON: " + parsed.error().text());
      }
      args = std::move(*parsed);
    }
    auto answer = std::make_shared<CallAnswer>();
    auto respond = [answer](bool ok, const Json& value) { answer->give(ok, value); };
    // The path is decoded once already; the name is taken as it stands.
    platform::Call call{name, std::move(args), respond};
    post_main([this, call = std::move(call)]() mutable { hooks_.invoke(std::move(call)); },
              [respond, name] { respond(false, Json(unexpected_failure_text(name))); }, true);
    answer->watch(std::chrono::microseconds(50));
    // Once the application has quit, a call still running is answered with
    // the failure, so no connection holds up the exit.
    while (!answer->wait_for(std::chrono::milliseconds(50))) {
      std::lock_guard lock(main_mutex_);
      if (abandon_calls_) respond(false, Json(unexpected_failure_text(name)));
    }
    auto [ok, text] = answer->take();
    res.status = ok ? 200 : 422;
    res.set_content(std::move(text), "application/json");
  }

  // GET /__shell/events: a server-sent-event stream, a comment every ten
  // seconds while there is nothing to send.
  void events(HttpResponse& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(subs_mutex_);
      if (subs_.size() >= max_event_streams) return refuse(res, 429, "too many event streams are open");
      subs_.insert(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.content_type = "text/event-stream";
    res.next = [sub]() -> std::optional<std::string> {
      std::unique_lock lock(sub->mutex);
      sub->cv.wait_for(lock, std::chrono::seconds(10), [&] { return sub->closed || !sub->messages.empty(); });
      if (sub->closed) return std::nullopt;
      std::string out = sub->messages.empty() ? std::string(": keep-alive\n\n") : std::string();
      while (!sub->messages.empty()) {
        out += sub->messages.front();
        sub->messages.pop_front();
      }
      return out;
    };
    res.done = [this, sub] {
      std::lock_guard lock(subs_mutex_);
      subs_.erase(sub);
    };
  }

  void install_control() {
    auto on_main = [this](std::function<void()> fn) {
      return [this, fn](const Json&) -> Result<Json> {
        post_main(fn);
        return nullptr;
      };
    };
    control_.install(
        {{"menu",
          // A menu choice as a click makes it: a disabled item sends
          // nothing, a check item's mark flips before the event.
          [this](const Json& body) -> Result<Json> {
            std::string id = body.value("id", std::string());
            return on_main_wait<Result<Json>>([this, id]() -> Result<Json> {
              auto chosen = menu_.choose(id);
              if (!chosen) return fail(chosen.error());
              if (*chosen) hooks_.menu_event(**chosen);
              return Json(chosen->has_value());
            }, fail("the application is quitting"));
          }},
         {"menus", [this](const Json&) -> Result<Json> {
            return on_main_wait<Json>([this] { return to_json(menu_.bar()); }, Json());
          }},
         {"reopen", on_main([this] { hooks_.run_event(RunEvent::reopen); })},
         {"close", on_main([this] { hooks_.window_event(WindowEvent::close_requested); })},
         {"focus", on_main([this] { hooks_.window_event(WindowEvent::focused); })},
         {"blur", on_main([this] { hooks_.window_event(WindowEvent::blurred); })},
         {"quit", on_main([this] { request_exit(0); })},
         {"drop",
          [this](const Json& body) -> Result<Json> {
            emit("tovrin://drag-drop", Json{{"paths", body.value("paths", Json::array())},
                                            {"position", body.value("position", Json{{"x", 0}, {"y", 0}})}});
            return nullptr;
          }},
         {"clock",
          // The manual clock a test started the application on: {"set_ms": N}
          // moves it; the answer is the time it shows and whether every
          // sleeper a move woke has slept again.
          [](const Json& body) -> Result<Json> {
            ManualClock* manual = test_clock();
            if (!manual) return fail("this application runs on the system clock");
            if (body.contains("set_ms")) {
              if (!body["set_ms"].is_number_integer()) return fail("set_ms is a whole number of milliseconds");
              manual->set_ms(body["set_ms"].get<std::int64_t>());
            }
            return Json{{"now_ms", manual->now_ms()}, {"settled", manual->settled()}};
          }},
         {"state", [this](const Json&) -> Result<Json> {
            auto visible = std::make_shared<std::promise<bool>>();
            auto f = visible->get_future();
            post_main([this, visible] { visible->set_value(window_visible()); },
                      [this, visible] { visible->set_value(visible_); });
            return Json{{"visible", f.get()}};
          }}});

  }

  void page_file(const HttpRequest& req, HttpResponse& res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    if (path == bridge_path) {
      res.set_content(std::string(bridge_script()), "text/javascript; charset=utf-8");
      return;
    }
    const assets::Asset* asset = assets::find(path);
    if (!asset) return refuse(res, 404, "not found");
    res.set_header("Cache-Control", "no-store");
    std::string mime = assets::mime_type(path);
    if (path == "/index.html")
      res.set_header("Content-Security-Policy", config::with_connect_src(config::policy_for(path), "'self'"));
    // The stored Brotli bytes go out as they are to a client that takes
    // them; the page (which gets the bridge) and clients that do not take
    // Brotli get the text, decompressed once.
    if (path != "/index.html" && accepts_brotli(req)) {
      res.set_header("Content-Encoding", "br");
      res.set_header("Vary", "Accept-Encoding");
      return send_bytes(res, std::string_view(reinterpret_cast<const char*>(asset->data), asset->size), mime, nullptr);
    }
    auto body = decoded(*asset, path == "/index.html");
    if (!body) return refuse(res, 500, body.error());
    send_bytes(res, **body, mime, *body);
  }

  static bool accepts_brotli(const HttpRequest& req) {
    const std::string header = req.header("Accept-Encoding");
    std::string_view list = header;
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      auto semi = item.find(';');
      std::string_view name = item.substr(0, semi), params = semi == std::string_view::npos ? "" : item.substr(semi + 1);
      auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
      };
      if (trim(name) != "br") continue;
      params = trim(params);
      if (params.starts_with("q=") && std::strtod(std::string(params.substr(2)).c_str(), nullptr) <= 0) return false;
      return true;
    }
    return false;
  }

  // A body of known length, written as it is (never compressed again);
  // `keep` holds the bytes for as long as the answer needs them.
  static void send_bytes(HttpResponse& res, std::string_view bytes, const std::string& mime,
                         std::shared_ptr<const std::string> keep) {
    res.bytes = bytes;
    res.keep = std::move(keep);
    res.content_type = mime;
  }

  Result<std::shared_ptr<const std::string>> decoded(const assets::Asset& asset, bool page) {
    std::lock_guard lock(decoded_mutex_);
    auto& slot = decoded_[asset.path];
    if (slot) return slot;
    auto body = assets::decode(asset);
    if (!body) return fail(body.error());
    if (page) {
      // The bridge must exist before theme-boot.js looks for it.
      auto head = body->find("<head>");
      if (head != std::string::npos) body->insert(head + 6, "<script src=\"" + std::string(bridge_path) + "\"></script>");
    }
    slot = std::make_shared<const std::string>(std::move(*body));
    return slot;
  }

  std::atomic<int> port_;
  std::string page_key_;
  ControlChannel control_;
  Hooks hooks_;
  bool visible_ = true;
  MenuState menu_;  // main thread

  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<MainItem> main_queue_;
  bool main_busy_ = false;  // main-thread work is running, on the loop or on a caller
  bool exiting_ = false;
  bool main_closed_ = false;
  bool abandon_calls_ = false;
  int exit_code_ = 0;

  std::mutex subs_mutex_;
  std::set<std::shared_ptr<Subscriber>> subs_;

  std::mutex decoded_mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> decoded_;

  // Last, so it stops before anything its connections use goes.
  HttpServer server_{ServerLimits{}, [this](const HttpRequest& req, HttpResponse& res) { route(req, res); }};
};

}  // namespace

Result<std::unique_ptr<Shell>> make_http_shell() {
  std::string key = env_or("TOVRIN_SHELL_KEY", "");
  if (key.empty()) return fail("TOVRIN_SHELL_KEY is not set; the loopback host needs a key");
  std::string port_text = env_or("TOVRIN_HTTP_PORT", "1420");
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  if (*end != '\0' || port < 0 || port > 65535) return fail("TOVRIN_HTTP_PORT is not a port: " + port_text);
  std::string control = env_or("TOVRIN_CONTROL_KEY", "");
  if (!control.empty() && same_secret(control, key)) return fail("TOVRIN_CONTROL_KEY must differ from TOVRIN_SHELL_KEY");
  return std::unique_ptr<Shell>(std::make_unique<HttpShell>(static_cast<int>(port), key, control));
}

}  // namespace tovrin::platform
