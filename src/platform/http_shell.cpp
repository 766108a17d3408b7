// The loopback host: the page served over HTTP on 127.0.0.1, commands as
// POST requests, events as one server-sent-event stream, and a control
// channel (its own key) that answers native alerts and file dialogs and
// raises menu choices, reopen, close, focus, drops and quit. For tests and
// machines without a display.
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>

#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "../assets.h"
#include "../config.h"
#include "../json_read.h"
#include "bridge_script.h"
#include "shell.h"

namespace tovrin::platform {
namespace {

constexpr std::string_view bridge_path = "/__host/bridge.js";

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

struct Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> messages;
};

struct PendingDialog {
  Json description;
  std::promise<Json> answer;
};

class HttpShell : public Shell {
 public:
  HttpShell(int port, std::string page_key, std::string control_key)
      : port_(port), page_key_(std::move(page_key)), control_key_(std::move(control_key)) {}

  void emit(const std::string& event, const Json& payload) override {
    std::string message = "event: " + event + "\ndata: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    std::lock_guard lock(subs_mutex_);
    for (auto& sub : subs_) {
      std::lock_guard sl(sub->mutex);
      sub->messages.push_back(message);
      sub->cv.notify_one();
    }
  }

  void post_main(std::function<void()> fn) override {
    std::lock_guard lock(main_mutex_);
    main_queue_.push_back(std::move(fn));
    main_cv_.notify_one();
  }

  bool confirm(const Alert& alert) override {
    Json d = {{"kind", "alert"}, {"style", "warning"}, {"title", alert.title}, {"message", alert.message},
              {"buttons", Json::array({alert.confirm_label, "Cancel"})}};
    Json answer = wait_for_answer(std::move(d));
    return answer.is_string() && answer.get<std::string>() == alert.confirm_label;
  }

  std::optional<std::vector<std::string>> choose_files(const FileDialog& dialog) override {
    Json filters = Json::array();
    for (auto& f : dialog.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    Json d = {{"kind", "file"}, {"multiple", dialog.multiple}, {"directory", dialog.directory},
              {"title", dialog.title}, {"filters", filters}};
    Json answer = wait_for_answer(std::move(d));
    if (!answer.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (auto& p : answer)
      if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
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
    // Termination signals become a quit, so children are cleaned up.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([this, set] {
      int sig = 0;
      sigwait(&set, &sig);
      post_main([this] { quit(); });
    }).detach();

    routes();
    if (port_ == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
      if (port_ <= 0) return startup_failure("no free port on 127.0.0.1");
    } else if (!server_.bind_to_port("127.0.0.1", port_)) {
      return startup_failure("port " + std::to_string(port_) + " on 127.0.0.1 is in use");
    }
    std::thread([this] { server_.listen_after_bind(); }).detach();
    std::printf("Tovrin is ready at http://127.0.0.1:%d/#key=%s\n", port_, page_key_.c_str());
    std::fflush(stdout);

    post_main([this] { hooks_.setup(); });
    while (true) {
      std::function<void()> fn;
      {
        std::unique_lock lock(main_mutex_);
        main_cv_.wait(lock, [&] { return exiting_ || !main_queue_.empty(); });
        if (main_queue_.empty()) break;
        fn = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      fn();
    }
    hooks_.run_event(RunEvent::exit);
    server_.stop();
    return exit_code_;
  }

 private:
  int startup_failure(const std::string& why) {
    std::fprintf(stderr, "could not start the loopback host: %s\n", why.c_str());
    return 1;
  }

  void quit() {
    hooks_.run_event(RunEvent::exit_requested);
    exit(0);
  }

  Json wait_for_answer(Json description) {
    std::future<Json> answer;
    {
      std::lock_guard lock(dialogs_mutex_);
      int id = next_dialog_++;
      description["id"] = id;
      auto& slot = dialogs_[id];
      slot.description = description;
      answer = slot.answer.get_future();
    }
    dialogs_cv_.notify_all();
    return answer.get();
  }

  // Host and Origin must name this host on loopback; anything else is a page
  // of another site or a rebinding attempt.
  bool trusted_origin(const httplib::Request& req) const {
    std::string port = ":" + std::to_string(port_);
    std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1" + port && host != "localhost" + port) return false;
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (origin != "http://127.0.0.1" + port && origin != "http://localhost" + port) return false;
    }
    return true;
  }

  static std::string bearer(const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
  }

  bool page_authorised(const httplib::Request& req) const {
    std::string key = bearer(req);
    if (key.empty() && req.has_param("key")) key = req.get_param_value("key");
    return same_secret(key, page_key_);
  }

  bool control_authorised(const httplib::Request& req) const {
    return !control_key_.empty() && same_secret(bearer(req), control_key_);
  }

  static void refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(Json(text).dump(), "application/json");
  }

  void routes() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!trusted_origin(req)) {
        refuse(res, 403, "forbidden host or origin");
        return httplib::Server::HandlerResponse::Handled;
      }
      bool shell = req.path.starts_with("/__shell/");
      bool control = req.path.starts_with("/__shell/control/");
      if (control ? !control_authorised(req) : shell && !page_authorised(req)) {
        refuse(res, 401, "unauthorised");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    server_.Post(R"(/__shell/invoke/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<Json> args;
      if (req.get_header_value("Content-Type") != "application/octet-stream") {
        auto parsed = req.body.empty() ? Result<Json>(Json::object()) : json_read::parse_strict(req.body);
        if (!parsed) return refuse(res, 400, "the arguments are not JSON: " + parsed.error());
        args = std::move(*parsed);
      }
      auto done = std::make_shared<std::promise<std::pair<bool, Json>>>();
      auto answer = done->get_future();
      dispatch::Call call{httplib::detail::decode_url(req.matches[1], false), std::move(args),
                          [done, once = std::make_shared<std::once_flag>()](bool ok, const Json& value) {
                            std::call_once(*once, [&] { done->set_value({ok, value}); });
                          }};
      post_main([this, call = std::move(call)]() mutable { hooks_.invoke(std::move(call)); });
      auto [ok, value] = answer.get();
      res.status = ok ? 200 : 422;
      res.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });

    server_.Get("/__shell/events", [this](const httplib::Request&, httplib::Response& res) {
      auto sub = std::make_shared<Subscriber>();
      {
        std::lock_guard lock(subs_mutex_);
        subs_.insert(sub);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [sub](std::size_t, httplib::DataSink& sink) {
            std::unique_lock lock(sub->mutex);
            sub->cv.wait_for(lock, std::chrono::seconds(10), [&] { return !sub->messages.empty(); });
            std::string out = sub->messages.empty() ? std::string(": keep-alive\n\n") : std::string();
            while (!sub->messages.empty()) {
              out += sub->messages.front();
              sub->messages.pop_front();
            }
            lock.unlock();
            return sink.write(out.data(), out.size());
          },
          [this, sub](bool) {
            std::lock_guard lock(subs_mutex_);
            subs_.erase(sub);
          });
    });

    server_.Post("/__shell/dialog/open", [this](const httplib::Request& req, httplib::Response& res) {
      auto options = json_read::parse_strict(req.body.empty() ? "{}" : req.body);
      FileDialog d;
      if (options && options->is_object()) {
        d.multiple = options->value("multiple", false);
        d.directory = options->value("directory", false);
        d.title = options->value("title", std::string());
      }
      auto paths = choose_files(d);
      Json out = paths ? (d.multiple ? Json(*paths) : (paths->empty() ? Json() : Json(paths->front()))) : Json();
      res.set_content(out.dump(), "application/json");
    });

    server_.Get("/__shell/control/pending", [this](const httplib::Request& req, httplib::Response& res) {
      int wait_ms = req.has_param("wait") ? std::atoi(req.get_param_value("wait").c_str()) : 0;
      std::unique_lock lock(dialogs_mutex_);
      dialogs_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !dialogs_.empty(); });
      Json out = Json::array();
      for (auto& [id, d] : dialogs_) out.push_back(d.description);
      res.set_content(out.dump(), "application/json");
    });

    server_.Post("/__shell/control/([a-z]+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string action = req.matches[1];
      auto body = json_read::parse_strict(req.body.empty() ? "{}" : req.body);
      if (!body || !body->is_object()) return refuse(res, 400, "the body is not a JSON object");
      if (action == "answer") {
        std::lock_guard lock(dialogs_mutex_);
        auto it = dialogs_.find(body->value("id", -1));
        if (it == dialogs_.end()) return refuse(res, 404, "no such dialog");
        it->second.answer.set_value(body->contains("answer") ? (*body)["answer"] : Json());
        dialogs_.erase(it);
      } else if (action == "menu") {
        std::string id = body->value("id", std::string());
        post_main([this, id] { hooks_.menu_event(id); });
      } else if (action == "reopen") {
        post_main([this] { hooks_.run_event(RunEvent::reopen); });
      } else if (action == "close") {
        post_main([this] { hooks_.window_event(WindowEvent::close_requested); });
      } else if (action == "focus") {
        post_main([this] { hooks_.window_event(WindowEvent::focused); });
      } else if (action == "blur") {
        post_main([this] { hooks_.window_event(WindowEvent::blurred); });
      } else if (action == "drop") {
        Json payload = {{"paths", body->value("paths", Json::array())},
                        {"position", body->value("position", Json{{"x", 0}, {"y", 0}})}};
        emit("tovrin://drag-drop", payload);
      } else if (action == "quit") {
        post_main([this] { quit(); });
      } else if (action == "state") {
        std::promise<bool> visible;
        auto f = visible.get_future();
        post_main([this, &visible] { visible.set_value(window_visible()); });
        res.set_content(Json{{"visible", f.get()}}.dump(), "application/json");
        return;
      } else {
        return refuse(res, 404, "unknown control action " + action);
      }
      res.set_content("null", "application/json");
    });

    server_.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.path == "/" ? "/index.html" : req.path;
      if (path == bridge_path) {
        res.set_content(std::string(bridge_script()), "text/javascript; charset=utf-8");
        return;
      }
      const assets::Asset* asset = assets::find(path);
      if (!asset) return refuse(res, 404, "not found");
      auto body = assets::decode(*asset);
      if (!body) return refuse(res, 500, body.error());
      if (path == "/index.html") {
        // The bridge must exist before theme-boot.js looks for it.
        auto head = body->find("<head>");
        if (head != std::string::npos) body->insert(head + 6, "<script src=\"" + std::string(bridge_path) + "\"></script>");
        res.set_header("Content-Security-Policy", config::with_connect_src(config::policy_for(path), "'self'"));
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::move(*body), assets::mime_type(path));
    });
  }

  int port_;
  std::string page_key_;
  std::string control_key_;
  Hooks hooks_;
  httplib::Server server_;
  bool visible_ = true;

  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<std::function<void()>> main_queue_;
  bool exiting_ = false;
  int exit_code_ = 0;

  std::mutex subs_mutex_;
  std::set<std::shared_ptr<Subscriber>> subs_;

  std::mutex dialogs_mutex_;
  std::condition_variable dialogs_cv_;
  std::map<int, PendingDialog> dialogs_;
  int next_dialog_ = 1;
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
