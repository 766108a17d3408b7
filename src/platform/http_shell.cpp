// The loopback host: the page served over HTTP on 127.0.0.1, commands as
// POST requests, events as one server-sent-event stream, and a control
// channel (its own key) that answers native alerts and file dialogs and
// raises menu choices, reopen, close, focus, drops and quit. For tests and
// machines without a display.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <httplib.h>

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
#include "platform/control.h"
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
    // Termination signals become a quit, so children are cleaned up. The
    // handler only writes to a pipe (whichever thread the signal lands on);
    // a thread of ours reads it.
    if (::pipe2(signal_pipe, O_CLOEXEC) == 0) {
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
        post_main([this] { quit(); });
      }).detach();
    }

    routes();
    if (port_ == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
      if (port_ <= 0) return startup_failure("no free port on 127.0.0.1");
    } else if (!server_.bind_to_port("127.0.0.1", port_)) {
      return startup_failure("port " + std::to_string(port_) + " on 127.0.0.1 is in use");
    }
    std::thread listener([this] { server_.listen_after_bind(); });
    std::printf("Tovrin is ready at http://127.0.0.1:%d/#key=%s\n", port_, page_key_.c_str());
    std::fflush(stdout);

    post_main([this] { hooks_.setup(); });
    std::deque<MainItem> left;
    while (true) {
      MainItem item;
      {
        std::unique_lock lock(main_mutex_);
        main_cv_.wait(lock, [&] { return exiting_ || !main_queue_.empty(); });
        if (exiting_) {
          // Nothing more runs on the main thread: what is queued now and
          // whatever arrives later is answered at once.
          main_closed_ = true;
          left.swap(main_queue_);
          break;
        }
        item = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      item.run();
    }
    for (auto& item : left)
      if (item.cancel) item.cancel();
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
    listener.join();
    return exit_code_;
  }

 private:
  int startup_failure(const std::string& why) {
    std::fprintf(stderr, "could not start the loopback host: %s\n", why.c_str());
    return 1;
  }

  void post_main(std::function<void()> fn, std::function<void()> cancel) {
    {
      std::lock_guard lock(main_mutex_);
      if (!main_closed_) {
        main_queue_.push_back({std::move(fn), std::move(cancel)});
        main_cv_.notify_one();
        return;
      }
    }
    if (cancel) cancel();
  }

  void quit() {
    hooks_.run_event(RunEvent::exit_requested);
    exit(0);
  }

  // The bearer header on every request; only the event stream, which a page
  // cannot give headers, also takes the key in its address.
  bool page_authorised(const httplib::Request& req) const {
    std::string key = bearer_token(req);
    if (key.empty() && req.path == "/__shell/events" && req.has_param("key")) key = req.get_param_value("key");
    return same_secret(key, page_key_);
  }

  static void refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(Json(text).dump(), "application/json");
  }

  void routes() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!loopback_request(req, port_)) {
        refuse(res, 403, "forbidden host or origin");
        return httplib::Server::HandlerResponse::Handled;
      }
      bool shell = req.path.starts_with("/__shell/");
      bool control = req.path.starts_with("/__shell/control/");
      if (control ? !control_.authorised(req) : shell && !page_authorised(req)) {
        refuse(res, 401, "unauthorised");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    server_.Post(R"(/__shell/invoke/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<Json> args;
      std::string name = req.matches[1];
      if (req.get_header_value("Content-Type") != "application/octet-stream") {
        auto parsed = req.body.empty() ? Result<Json>(Json::object()) : json_read::parse_strict(req.body);
        if (!parsed) {
          // Well-formed but for a string that is not UTF-8: refused like any
          // argument the command cannot read.
          if (parsed.error().find("ill-formed UTF-8") != std::string::npos)
            return refuse(res, 422, "invalid args for command `" + name + "`: " + parsed.error());
          return refuse(res, 400, "the arguments are not JSON: " + parsed.error());
        }
        args = std::move(*parsed);
      }
      auto done = std::make_shared<std::promise<std::pair<bool, Json>>>();
      auto answer = done->get_future();
      // The path is decoded once already; the name is taken as it stands.
      auto respond = [done, once = std::make_shared<std::once_flag>()](bool ok, const Json& value) {
        std::call_once(*once, [&] { done->set_value({ok, value}); });
      };
      platform::Call call{name, std::move(args), respond};
      post_main([this, call = std::move(call)]() mutable { hooks_.invoke(std::move(call)); },
                [respond, name] { respond(false, Json(unexpected_failure_text(name))); });
      // Once the application has quit, a call still running is answered with
      // the failure, so no connection holds up the exit.
      while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        std::lock_guard lock(main_mutex_);
        if (abandon_calls_) respond(false, Json(unexpected_failure_text(name)));
      }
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
            sub->cv.wait_for(lock, std::chrono::seconds(10), [&] { return sub->closed || !sub->messages.empty(); });
            if (sub->closed) return false;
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

    auto on_main = [this](std::function<void()> fn) {
      return [this, fn](const Json&) -> Result<Json> {
        post_main(fn);
        return nullptr;
      };
    };
    control_.install(
        server_,
        {{"menu",
          [this](const Json& body) -> Result<Json> {
            std::string id = body.value("id", std::string());
            post_main([this, id] { hooks_.menu_event(id); });
            return nullptr;
          }},
         {"reopen", on_main([this] { hooks_.run_event(RunEvent::reopen); })},
         {"close", on_main([this] { hooks_.window_event(WindowEvent::close_requested); })},
         {"focus", on_main([this] { hooks_.window_event(WindowEvent::focused); })},
         {"blur", on_main([this] { hooks_.window_event(WindowEvent::blurred); })},
         {"quit", on_main([this] { quit(); })},
         {"drop",
          [this](const Json& body) -> Result<Json> {
            emit("tovrin://drag-drop", Json{{"paths", body.value("paths", Json::array())},
                                            {"position", body.value("position", Json{{"x", 0}, {"y", 0}})}});
            return nullptr;
          }},
         {"state", [this](const Json&) -> Result<Json> {
            auto visible = std::make_shared<std::promise<bool>>();
            auto f = visible->get_future();
            post_main([this, visible] { visible->set_value(window_visible()); },
                      [this, visible] { visible->set_value(visible_); });
            return Json{{"visible", f.get()}};
          }}});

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
  ControlChannel control_;
  Hooks hooks_;
  httplib::Server server_;
  bool visible_ = true;

  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<MainItem> main_queue_;
  bool exiting_ = false;
  bool main_closed_ = false;
  bool abandon_calls_ = false;
  int exit_code_ = 0;

  std::mutex subs_mutex_;
  std::set<std::shared_ptr<Subscriber>> subs_;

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
