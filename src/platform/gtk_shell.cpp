// The window host: one GTK window with a WebKitGTK web view showing the
// embedded page under its own scheme, the page's policy on every file, the
// navigation guard on every navigation, page calls by script message and
// replies and events back to the page through one ordered queue.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <future>
#include <sstream>

#include "core/assets.h"
#include "core/config.h"
#include "core/files.h"
#include "core/json_read.h"
#include "platform/bridge_script.h"
#include "platform/control.h"
#include "platform/file_dialog.h"
#include "platform/shell.h"

namespace tovrin::platform {
namespace {

// Size, position and maximized state of the window between runs.
struct WindowState {
  int width = config::window.width;
  int height = config::window.height;
  // Empty until a saved state gives both coordinates; build_window then leaves the placement to
  // the window manager.
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
};

// Nothing when there is no data folder: loading then gives the defaults and saving does nothing.
std::optional<fs::path> window_state_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / ".window-state.json";
}

// A missing folder, a missing file and text that is not a JSON object each return the configured
// defaults.
WindowState load_window_state() {
  WindowState s;
  auto path = window_state_path();
  if (!path) return s;
  std::ifstream in(*path);
  if (!in) return s;
  std::stringstream buf;
  buf << in.rdbuf();
  auto j = json_read::parse_strict(buf.str());
  if (!j || !j->is_object()) return s;
  // A saved size below the minimum is raised to it: with a minimum width of 800, a saved 500 opens
  // at 800.
  s.width = std::max(config::window.min_width, j->value("width", s.width));
  s.height = std::max(config::window.min_height, j->value("height", s.height));
  if (j->contains("x") && j->contains("y")) s.position = {{j->value("x", 0), j->value("y", 0)}};
  s.maximized = j->value("maximized", false);
  return s;
}

// The embedded file at `path`; tests may serve a folder of their own pages
// instead (TOVRIN_TEST_PAGE_DIR), under the same policy.
Result<std::string> page_file(const std::string& path) {
  if (const char* dir = std::getenv("TOVRIN_TEST_PAGE_DIR")) {
    // The leading slash is cut off because joining an absolute path to the folder would replace
    // the folder.
    std::ifstream in(fs::path(dir) / path.substr(1), std::ios::binary);
    if (!in) return fail("not found");
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
  }
  const assets::Asset* asset = assets::find(path);
  if (!asset) return fail("not found");
  return assets::decode(*asset);
}

// Keys and clicks reach the page out of order in WebKit: a key press goes
// only once the page has handled the one before, a click at once, and a key
// typed just after a click can be handled before it. Letters would land in
// the field the click chose, or the last field, or on a button. The web
// view's input goes through here: a click, a scroll or a pointer move waits,
// with everything after it, until the page has seen every key press sent
// before it, and a key waits until the page has seen every button press
// sent before it (the bridge tells each keydown and mousedown it sees), or
// for at most two seconds when the page never says.
class InputOrder {
 public:
  void attach(GtkWidget* view) {
    view_ = view;
    // These handlers run before the web view's own, so a TRUE from on_event keeps the event from
    // reaching it.
    for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                               "scroll-event", "motion-notify-event"})
      g_signal_connect(view, signal, G_CALLBACK(&InputOrder::on_event), this);
  }
  // The page saw a key press, or a button press.
  void seen(bool key) {
    Count& c = key ? keys_ : presses_;
    // A report with no press outstanding is ignored, so seen cannot pass sent. If it could, the
    // surplus would let a later event go before its press was seen.
    if (c.seen < c.sent) ++c.seen;
    drain();
  }
  // A new page has nothing of the old one still to see.
  void page_started() {
    // The timeout uses this too, to give up waiting. Marking the presses as seen opens both gates,
    // and drain then sends held events until one of them closes a gate again.
    keys_.seen = keys_.sent;
    presses_.seen = presses_.sent;
    drain();
  }

 private:
  struct Count {
    // Running totals of presses handed to the web view and of those the page has reported; the
    // difference is what is still outstanding.
    std::uint64_t sent = 0;
    std::uint64_t seen = 0;
    bool waiting() const { return seen < sent; }
  };
  static bool is_key(const GdkEvent* e) { return e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE; }
  // A key waits for the button presses before it; anything else for the keys.
  bool may_go(const GdkEvent* e) const { return is_key(e) ? !presses_.waiting() : !keys_.waiting(); }

  // False lets the event through to the web view; true holds it.
  static gboolean on_event(GtkWidget*, GdkEvent* e, gpointer data) {
    auto* self = static_cast<InputOrder*>(data);
    // Events that drain sends come back through this same handler. They are counted there already,
    // so they pass untouched.
    if (self->replaying_ || self->again(e)) return FALSE;
    // An event also waits while others are held, even if its own gate is open, or it would
    // overtake them.
    if (self->held_.empty() && self->may_go(e)) {
      self->count(e);
      return FALSE;
    }
    // GTK's event lasts only for this call, so a copy is queued; drain frees it after sending it.
    self->held_.push_back(gdk_event_copy(e));
    if (self->timer_ == 0) self->timer_ = g_timeout_add(2000, &InputOrder::on_timeout, self);
    return TRUE;
  }

  // WebKit gives a key press the page left alone back to the window, which
  // passes it through the web view once more: it was counted already.
  bool again(const GdkEvent* e) const {
    // The time and the hardware code together tell a returned press from a new one. The check on
    // sent keeps the zero starting values from matching before a first key has gone out.
    return e->type == GDK_KEY_PRESS && keys_.sent > 0 && e->key.time == last_time_ &&
           e->key.hardware_keycode == last_code_;
  }
  void count(const GdkEvent* e) {
    // Releases, scrolls and moves are not counted, since the page reports only presses. The extra
    // event GDK sends for a double click has another type, so it adds nothing to the two presses.
    if (e->type == GDK_BUTTON_PRESS) ++presses_.sent;
    if (e->type != GDK_KEY_PRESS) return;
    ++keys_.sent;
    last_time_ = e->key.time;
    last_code_ = e->key.hardware_keycode;
  }

  void drain() {
    // Each event sent can close the gate for the next. With a click, a key and a click held and
    // nothing outstanding, the first click goes, the key then waits for it, and the second click
    // stays behind the key.
    while (!held_.empty() && may_go(held_.front())) {
      GdkEvent* e = held_.front();
      held_.pop_front();
      // Counted before it is dispatched, because seen() would drop a report that came while the
      // press was not yet on the count.
      count(e);
      replaying_ = true;
      gtk_widget_event(view_, e);
      replaying_ = false;
      gdk_event_free(e);
    }
    // Stopped once nothing is held, so that the next event to be held gets its full two seconds.
    if (held_.empty() && timer_ != 0) {
      g_source_remove(timer_);
      timer_ = 0;
    }
  }

  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<InputOrder*>(data);
    // This source ends with the return below. Its id is cleared first, or drain, reached through
    // page_started, would try to remove the source that is running.
    self->timer_ = 0;
    self->page_started();
    // What is still held now waits for a press that has just gone out, so it gets two seconds of
    // its own.
    if (!self->held_.empty()) self->timer_ = g_timeout_add(2000, &InputOrder::on_timeout, self);
    return G_SOURCE_REMOVE;
  }

  GtkWidget* view_ = nullptr;
  std::deque<GdkEvent*> held_;
  Count keys_;
  Count presses_;
  guint32 last_time_ = 0;
  guint16 last_code_ = 0;
  bool replaying_ = false;
  guint timer_ = 0;
};

class GtkShell : public Shell {
 public:
  GtkShell() { app_ = gtk_application_new(std::string(config::identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS); }
  ~GtkShell() override { g_object_unref(app_); }

  // May be called from any thread, as enqueue only takes the queue's lock and posts to the main
  // loop.
  void emit(const std::string& event, const Json& payload) override { enqueue(Json{{"event", event}, {"payload", payload}}); }

  void post_main(std::function<void()> fn) override {
    // The function outlives this call, so it moves to the heap. The destroy callback deletes it
    // with the source, whether it has run or the loop dropped it unrun.
    auto* heap = new std::function<void()>(std::move(fn));
    // Queued even when the caller is on the main thread, so it runs only after control is back in
    // the loop. The default priority ranks it with ordinary events instead of behind them, where
    // idle work normally goes.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  bool confirm(const Alert& alert) override {
    // Blocks until the dialog is answered, so it must be called from a thread other than the main
    // one: there the dialog would wait for the very loop this call holds up. The wait also keeps
    // answer alive for the callbacks that point to it.
    std::promise<bool> answer;
    auto f = answer.get_future();
    post_main([this, alert, &answer] {
      GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                            "%s", alert.title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", alert.message.c_str());
      gtk_dialog_add_button(GTK_DIALOG(d), "Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), alert.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
      auto* p = &answer;
      // Closing the dialog from its title bar arrives as a response as well, and counts as Cancel
      // because only the accept button gives true.
      g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         static_cast<std::promise<bool>*>(data)->set_value(response == GTK_RESPONSE_ACCEPT);
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                       }),
                       p);
      gtk_widget_show(d);
    });
    return f.get();
  }

  std::optional<std::vector<std::string>> choose_files(const FileDialog& dialog) override {
    if (control_dialogs_) return ask_control(dialog);
    // The chooser runs on the main thread while this one waits, so a call from the main thread
    // would not return. on_script_message, which is already there, calls run_file_dialog itself.
    std::promise<std::optional<std::vector<std::string>>> answer;
    auto f = answer.get_future();
    post_main([this, dialog, &answer] { answer.set_value(run_file_dialog(dialog)); });
    return f.get();
  }

  Status set_menu_item(const std::string& id, const std::string& label, bool enabled) override {
    // Finds items by the ids that make_item recorded, so a call fails until the window has been
    // built, and for the system's items, which have no id. It touches widgets and belongs on the
    // main thread.
    GtkWidget* item = menu_item(id);
    if (!item) return fail("the menu bar has no item " + id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
    gtk_widget_set_sensitive(item, enabled);
    return {};
  }

  Status set_menu_checked(const std::string& id, bool checked) override {
    GtkWidget* item = menu_item(id);
    if (!item || !GTK_IS_CHECK_MENU_ITEM(item)) return fail("the menu bar has no check item " + id);
    // Setting the mark activates the item in GTK; that is not a choice.
    quiet_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
    quiet_ = false;
    return {};
  }

  void request_exit(int code) override {
    // Saved while the window is still up. The application then hears exit_requested before the
    // loop is told to quit.
    save_window_state();
    hooks_.run_event(RunEvent::exit_requested);
    exit(code);
  }

  void show_window() override { gtk_widget_show(window_); }
  void hide_window() override {
    // Must come before the hide, because save_window_state skips a window that is not visible.
    save_window_state();
    gtk_widget_hide(window_);
  }
  void focus_window() override { gtk_window_present(GTK_WINDOW(window_)); }
  bool window_visible() override { return window_ && gtk_widget_get_visible(window_); }

  void exit(int code) override {
    // Quitting makes g_application_run return inside run(), which then passes this code on; with 0
    // the loop's own status is returned.
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_));
  }

  int run(Hooks hooks) override {
    // Stored before anything else, since the menu description, the activate handler, the signals
    // and the control actions all go through hooks_.
    hooks_ = std::move(hooks);
    // The menu bar is described once, before the window exists.
    auto bar = hooks_.build_menu ? hooks_.build_menu() : Result<MenuBar>(MenuBar{});
    if (!bar) {
      std::fprintf(stderr, "could not build the application: %s\n", bar.error().c_str());
      return 1;
    }
    menu_bar_ = std::move(*bar);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_activate();
                     }),
                     this);
    // GLib calls these from the main loop and not in signal context, so they may write the state
    // file and run the hooks.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->request_exit(0);
        // Keeps the handler in place for a later signal.
        return G_SOURCE_CONTINUE;
      }, this);
    // Comes before the loop: an action that needs the main thread is queued and runs once the loop
    // has started.
    start_control();
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    // Closed before the server stops, so that threads waiting in ask get null and can finish.
    if (control_) control_->close();
    if (control_server_) control_server_->stop();
    // on_activate sets window_ in the instance that shows it. A launch that only passed its
    // activation to a running instance has none and raises no exit event.
    if (window_) {
      hooks_.run_event(RunEvent::exit);
    }
    return exit_code_ ? exit_code_ : status;
  }

 private:
  GtkWidget* menu_item(const std::string& id) {
    auto it = menu_items_.find(id);
    return it == menu_items_.end() ? nullptr : it->second;
  }

  // Runs `fn` on the main thread and waits for its value (control actions).
  Json on_main(std::function<Json()> fn) {
    // The references captured below stay valid because this frame waits for the value. For the
    // same reason it must not be called on the main thread, which would then wait for itself.
    std::promise<Json> done;
    auto f = done.get_future();
    post_main([&] { done.set_value(fn()); });
    return f.get();
  }

  // With TOVRIN_CONTROL_KEY set (tests), the window can be driven from
  // 127.0.0.1:TOVRIN_CONTROL_PORT as the loopback host's control channel is.
  void start_control() {
    const char* key = std::getenv("TOVRIN_CONTROL_KEY");
    // Without a key, control_ stays null and no port is opened.
    if (!key || !*key) return;
    const char* port_text = std::getenv("TOVRIN_CONTROL_PORT");
    control_ = std::make_unique<ControlChannel>(key);
    control_server_ = std::make_unique<HttpServer>(ServerLimits{}, [this](const HttpRequest& req, HttpResponse& res) {
      bool ok = loopback_request(req, control_port_) && control_->authorised(req);
      if (!ok || !control_->answer(req, res)) {
        // 401 is for a caller that is not admitted, 404 for one that is but whose request the
        // channel did not take.
        res.status = ok ? 404 : 401;
        res.set_content(ok ? "\"not found\"" : "\"unauthorised\"", "application/json");
      }
    });
    // Turns a function without arguments into an action. The request is answered, with null, only
    // after the function has finished on the main thread.
    auto act = [this](std::function<void()> fn) {
      return [this, fn](const Json&) -> Result<Json> {
        return on_main([fn] {
          fn();
          return Json();
        });
      };
    };
    // The actions are installed before the server starts below, so no request can meet an empty or
    // half-filled map.
    control_->install(
        {{"menu",
          // Chooses the item as a click does: a disabled item does nothing.
          [this](const Json& body) -> Result<Json> {
            std::string id = body.value("id", std::string());
            // Null stands for an unknown item, false for a disabled one and true for one that was
            // chosen; null becomes a failure below.
            Json chosen = on_main([this, id] {
              GtkWidget* item = menu_item(id);
              if (!item) return Json();
              if (!gtk_widget_is_sensitive(item)) return Json(false);
              gtk_menu_item_activate(GTK_MENU_ITEM(item));
              return Json(true);
            });
            if (chosen.is_null()) return fail("the menu bar has no item " + id);
            return chosen;
          }},
         {"reopen", act([this] { hooks_.run_event(RunEvent::reopen); })},
         {"close", act([this] { hooks_.window_event(WindowEvent::close_requested); })},
         {"quit", act([this] { request_exit(0); })},
         {"menus", [this](const Json&) -> Result<Json> { return on_main([this] { return menus_json(); }); }},
         {"key",
          // A key chord as the window's accelerators take it ("<Control>z").
          [this](const Json& body) -> Result<Json> {
            std::string chord = body.value("chord", std::string());
            return on_main([this, chord] {
              guint key = 0;
              GdkModifierType mods{};
              gtk_accelerator_parse(chord.c_str(), &key, &mods);
              // The key stays 0 when the chord cannot be read, which answers false. Otherwise the
              // answer tells whether one of the window's accelerators took it.
              if (key == 0 || !window_) return Json(false);
              return Json(bool(gtk_accel_groups_activate(G_OBJECT(window_), key, mods)));
            });
          }},
         {"navigate",
          [this](const Json& body) -> Result<Json> {
            std::string url = body.value("url", std::string());
            return on_main([this, url] {
              // Loading from here still passes on_decide_policy, so a refused address shows up in
              // the refused count of state.
              webkit_web_view_load_uri(view_, url.c_str());
              return Json();
            });
          }},
         {"drop",
          // Files dropped on the page at a position, as the loopback host's drop.
          [this](const Json& body) -> Result<Json> {
            // Needs no trip to the main thread, since emit only queues. Without paths or a
            // position the page gets an empty list and the point 0, 0.
            emit("tovrin://drag-drop", Json{{"paths", body.value("paths", Json::array())},
                                            {"position", body.value("position", Json{{"x", 0}, {"y", 0}})}});
            return nullptr;
          }},
         {"box",
          // Where the first element a CSS selector matches lies in the page's
          // viewport (null when none does), so a test can check the layout.
          [this](const Json& body) -> Result<Json> {
            // Shared, because the wait below may give up after ten seconds while the page's
            // callback still has to fulfil the promise.
            auto answer = std::make_shared<std::promise<Json>>();
            auto measured = answer->get_future();
            post_main([this, selector = body.value("selector", std::string()), answer] { measure(selector, answer); });
            if (measured.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("the page did not answer");
            return measured.get();
          }},
         {"state", [this](const Json&) -> Result<Json> {
            return on_main([this] {
              // The view and the window do not exist before the first activation; until then the
              // texts are empty and the sizes 0.
              const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
              const char* title = view_ ? webkit_web_view_get_title(view_) : nullptr;
              int w = 0, h = 0;
              if (window_) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
              return Json{{"visible", window_visible()}, {"uri", uri ? uri : ""}, {"title", title ? title : ""},
                          {"loading", view_ && webkit_web_view_is_loading(view_)}, {"width", w}, {"height", h},
                          {"refused", refused_}};
            });
          }}});
    // Tests that take the window's screenshots answer its file dialogs here
    // too, as the loopback host's are, instead of typing into the chooser.
    const char* dialogs = std::getenv("TOVRIN_CONTROL_DIALOGS");
    control_dialogs_ = dialogs && std::string_view(dialogs) == "1";
    // With no port given this passes 0, and the port that start returns is the one that is printed
    // and checked.
    auto port = control_server_->start(port_text ? std::atoi(port_text) : 0);
    if (!port) {
      std::fprintf(stderr, "could not start the control channel on 127.0.0.1\n");
      return;
    }
    control_port_ = *port;
    std::printf("Tovrin control is at http://127.0.0.1:%d\n", control_port_.load());
    // Output to a pipe is buffered, so without the flush a reader waiting for the address might
    // not see it.
    std::fflush(stdout);
  }

  void on_activate() {
    if (window_) {
      // A second launch of the application reaches the first as activate.
      hooks_.run_event(RunEvent::reopen);
      return;
    }
    build_window();
    // Runs after the window is built, so the hook can already use the window and the menu items.
    hooks_.setup();
  }

  void build_window() {
    WebKitWebContext* context = webkit_web_context_get_default();
    std::string scheme(config::page_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkShell::serve_page_file, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marks the page's scheme as a secure origin, which some web features ask for, and the next
    // call lets it take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the name is registered, so a message cannot arrive with nobody listening.
    g_signal_connect(content, "script-message-received::tovrin", G_CALLBACK(&GtkShell::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "tovrin");
    std::string bridge(bridge_script());
    // Goes in at document start, so the page's own scripts find the bridge already there. Frames
    // inside the page do not get it.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(script);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_page_ended), this);
    // At commit the new document replaces the old one, so presses that the old one did not report
    // are written off here instead of holding up input for two seconds.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->input_.page_started();
                     }),
                     this);
    input_.attach(GTK_WIDGET(view_));

    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(config::window.title).c_str());
    GdkGeometry hints{};
    hints.min_width = config::window.min_width;
    hints.min_height = config::window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    WindowState state = load_window_state();
    gtk_window_set_default_size(GTK_WINDOW(window_), state.width, state.height);
    if (state.position) gtk_window_move(GTK_WINDOW(window_), state.position->first, state.position->second);
    if (state.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Needs window_ for its accelerator group. The bar must also stay the first child of the
    // column, since menu_bar_widget looks for it there.
    gtk_box_pack_start(GTK_BOX(column), build_menu_bar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                       // Follows what the window manager reports, also when the change did not
                       // come from the menu. system_action reads it to decide between entering and
                       // leaving full screen.
                       static_cast<GtkShell*>(self)->full_screen_ =
                           (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       return FALSE;
                     }),
                     this);

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->hooks_.window_event(WindowEvent::close_requested);
                       // TRUE keeps GTK from destroying the window; whether a close hides it or
                       // ends the application is up to the hook.
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->hooks_.window_event(WindowEvent::focused);
                       // FALSE lets GTK go on with its own focus handling.
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->hooks_.window_event(WindowEvent::blurred);
                       return FALSE;
                     }),
                     this);

    // Kept as a member because on_page_ended loads it again after the page's process has ended.
    start_uri_ = scheme + "://" + std::string(config::page_host) + "/" + std::string(config::window.page);
    webkit_web_view_load_uri(view_, start_uri_.c_str());
    gtk_widget_show_all(window_);
  }

  // The menu bar's widgets, from the description: custom and check items
  // send their id as a menu event, the system's items do their own work.
  // Items with no meaning here are left out, and so are the separators
  // that would then stand doubled or at an end.
  GtkWidget* build_menu_bar() {
    GtkWidget* bar = gtk_menu_bar_new();
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
    for (const Menu& menu : menu_bar_.menus) {
      GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
      // Starts as true so that a separator at the top is dropped. In the order separator, A,
      // separator, hidden item, separator, B, the first is dropped, the second waits, the third is
      // dropped because no item was shown in between, and B brings the waiting one in with it.
      bool after_separator = true;
      GtkWidget* pending_separator = nullptr;
      for (const MenuEntry& e : menu.items) {
        if (e.kind == MenuEntry::Kind::separator) {
          if (!after_separator) pending_separator = gtk_separator_menu_item_new();
          after_separator = true;
          continue;
        }
        if (e.kind == MenuEntry::Kind::system && !system_item_shown(e.system)) continue;
        GtkWidget* item = make_item(e);
        if (pending_separator) gtk_menu_shell_append(GTK_MENU_SHELL(sub), pending_separator);
        pending_separator = nullptr;
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), item);
        after_separator = false;
      }
      if (pending_separator) {
        // A separator still waiting here would end the menu and was not added to it. A new widget
        // starts with a floating reference, so that is sunk first and then released, which frees
        // the widget.
        g_object_ref_sink(pending_separator);
        g_object_unref(pending_separator);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
  }

  GtkWidget* make_item(const MenuEntry& e) {
    GtkWidget* item = nullptr;
    std::string chord;
    if (e.kind == MenuEntry::Kind::system) {
      std::string label = e.label.empty() ? std::string(system_label(e.system)) : e.label;
      item = gtk_menu_item_new_with_label(label.c_str());
      chord = std::string(system_chord(e.system));
      // Stored one higher because a stored 0 cannot be told from a missing entry; the handler
      // takes the one off again.
      g_object_set_data(G_OBJECT(item), "tovrin-system", GINT_TO_POINTER(static_cast<int>(e.system) + 1));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer self) {
                         auto which = static_cast<SystemItem>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(i), "tovrin-system")) - 1);
                         static_cast<GtkShell*>(self)->system_action(which);
                       }),
                       this);
    } else {
      if (e.kind == MenuEntry::Kind::check) {
        item = gtk_check_menu_item_new_with_label(e.label.c_str());
        // Set before the activate handler is connected, so the starting mark raises no menu event.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
      } else {
        item = gtk_menu_item_new_with_label(e.label.c_str());
      }
      gtk_widget_set_sensitive(item, e.enabled);
      if (e.accelerator) chord = linux_chord(*e.accelerator);
      // The item holds its own copy of the id, freed together with it, so the handler can read the
      // id from the widget alone.
      g_object_set_data_full(G_OBJECT(item), "tovrin-id", g_strdup(e.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer data) {
                         auto* self = static_cast<GtkShell*>(data);
                         if (self->quiet_) return;
                         self->hooks_.menu_event(static_cast<const char*>(g_object_get_data(G_OBJECT(i), "tovrin-id")));
                       }),
                       this);
      menu_items_[e.id] = item;
    }
    if (!chord.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(chord.c_str(), &key, &mods);
      // A chord that GTK cannot read leaves the key at 0, and the item simply has no accelerator.
      if (key != 0) gtk_widget_add_accelerator(item, "activate", accel_, key, mods, GTK_ACCEL_VISIBLE);
    }
    return item;
  }

  void system_action(SystemItem which) {
    switch (which) {
      case SystemItem::about: show_about(); break;
      case SystemItem::quit: request_exit(0); break;
      case SystemItem::close_window: hooks_.window_event(WindowEvent::close_requested); break;
      // The editing commands act inside the page, on whatever has its focus and selection.
      case SystemItem::cut: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_CUT); break;
      case SystemItem::copy: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY); break;
      case SystemItem::paste: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_PASTE); break;
      case SystemItem::select_all:
        webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
      case SystemItem::full_screen:
        if (full_screen_)
          gtk_window_unfullscreen(GTK_WINDOW(window_));
        else
          gtk_window_fullscreen(GTK_WINDOW(window_));
        break;
      case SystemItem::minimize: gtk_window_iconify(GTK_WINDOW(window_)); break;
      case SystemItem::zoom:
        if (gtk_window_is_maximized(GTK_WINDOW(window_)))
          gtk_window_unmaximize(GTK_WINDOW(window_));
        else
          gtk_window_maximize(GTK_WINDOW(window_));
        break;
      // These do nothing in this host. With each of them named and no default, a compiler can warn
      // when a new system item is not handled.
      case SystemItem::services:
      case SystemItem::hide:
      case SystemItem::hide_others:
      case SystemItem::show_all:
        break;
    }
  }

  void show_about() {
    GtkWidget* about = gtk_about_dialog_new();
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(window_));
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), menu_bar_.about.name.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), menu_bar_.about.version.c_str());
    gtk_about_dialog_set_copyright(GTK_ABOUT_DIALOG(about), menu_bar_.about.notice.c_str());
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(about), nullptr);
    // The dialog is shown without waiting for it, so its response has to destroy it.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
  }

  // The menu bar as its widgets show it, for the control channel.
  Json menus_json() {
    // The titles come from the description but the rest from the widgets, so changes made by
    // set_menu_item and set_menu_checked show up. A menu is matched to its widget by title, so
    // titles need to differ.
    Json out = Json::array();
    for (const Menu& menu : menu_bar_.menus) {
      Json items = Json::array();
      GtkWidget* sub = nullptr;
      if (GtkWidget* bar = menu_bar_widget()) {
        GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
        for (GList* t = tops; t; t = t->next)
          if (menu.title == gtk_menu_item_get_label(GTK_MENU_ITEM(t->data)))
            sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
        // Only the list belongs to the caller; the widgets in it stay with their container.
        g_list_free(tops);
      }
      if (sub) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(sub));
        for (GList* c = children; c; c = c->next) {
          GtkWidget* w = GTK_WIDGET(c->data);
          if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
            items.push_back(Json{{"kind", "separator"}});
            continue;
          }
          Json j = Json::object();
          auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tovrin-id"));
          // make_item puts an id on custom and check items alone, so an item without one is the
          // system's.
          j["kind"] = !id ? "system" : GTK_IS_CHECK_MENU_ITEM(w) ? "check" : "custom";
          if (id) j["id"] = id;
          j["label"] = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
          j["enabled"] = bool(gtk_widget_get_sensitive(w));
          if (GTK_IS_CHECK_MENU_ITEM(w)) j["checked"] = bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)));
          // The chord as the window's accelerator group holds it.
          GList* closures = gtk_widget_list_accel_closures(w);
          for (GList* c = closures; c; c = c->next) {
            auto* closure = static_cast<GClosure*>(c->data);
            GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
            if (!group) continue;
            // A closure does not carry its own key, so its group is searched for the entry that
            // holds this very closure.
            GtkAccelKey* key = gtk_accel_group_find(
                group, +[](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean { return found == wanted; },
                closure);
            if (!key) continue;
            gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
            j["chord"] = name;
            g_free(name);
          }
          g_list_free(closures);
          items.push_back(std::move(j));
        }
        g_list_free(children);
      }
      out.push_back(Json{{"title", menu.title}, {"items", std::move(items)}});
    }
    return out;
  }

  GtkWidget* menu_bar_widget() {
    if (!window_) return nullptr;
    GtkWidget* column = gtk_bin_get_child(GTK_BIN(window_));
    if (!column) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(column));
    GtkWidget* bar = children && GTK_IS_MENU_BAR(children->data) ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return bar;
  }

  void save_window_state() {
    // A hidden window is passed over: its position is no longer reliable, and hide_window saved
    // the state before hiding it.
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    auto path = window_state_path();
    if (!path) return;
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    // The keys must match those load_window_state reads. The result of the write is dropped, so a
    // failure does not hold up hiding or quitting.
    Json j = {{"width", w}, {"height", h}, {"x", x}, {"y", y}, {"maximized", bool(gtk_window_is_maximized(GTK_WINDOW(window_)))}};
    (void)write_atomic(*path, j.dump());
  }

  static void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto body = page_file(path);
    if (!body) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream reads these bytes in place and outlives this call, so they move to the heap. The
    // stream's own free function does nothing; the string is attached to the stream as data and is
    // deleted along with it.
    auto* bytes = new std::string(std::move(*body));
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                                               [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "body", bytes, [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    std::string mime = assets::mime_type(path);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", config::policy_for(path).c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    // The response takes over the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // WebKit holds its own references by now; these two lines give up the ones made in this
    // function.
    g_object_unref(response);
    g_object_unref(stream);
  }

  // The page's process ended (it crashed, or the system ended it for its
  // memory): the page loads again, told so by its address, and says so.
  static void on_page_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    // An end the application asked for needs no recovery.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::fprintf(stderr, "the page's process ended; loading the page again\n");
    // Goes back to the start address and not to the one last shown, so the query is added to a
    // plain address.
    webkit_web_view_load_uri(view, (static_cast<GtkShell*>(self)->start_uri_ + "?restarted=1").c_str());
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    // Returning FALSE leaves other decisions, such as what to do with a response, to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request for a new window is refused whatever its address. A navigation needs both an
    // address and the hook's consent.
    bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                   static_cast<GtkShell*>(self)->hooks_.navigation(uri);
    if (allowed)
      webkit_policy_decision_use(decision);
    else {
      webkit_policy_decision_ignore(decision);
      ++static_cast<GtkShell*>(self)->refused_;
    }
    return TRUE;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Anything but a string holding a JSON object is dropped in silence, as there is no id to
    // reply to.
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto message = json_read::parse_strict(text);
    g_free(text);
    if (!message || !message->is_object()) return;
    Json id = message->value("id", Json());
    std::string kind = message->value("kind", std::string());
    // Reports for InputOrder, which take no reply.
    if (kind == "key" || kind == "press") return self->input_.seen(kind == "key");
    // The id goes back as it came, so the page can match the reply to its call. The function is
    // self-contained and only queues, so it can be kept and called later from another thread.
    auto reply = [self, id](bool ok, const Json& v) { self->enqueue(Json{{"id", id}, {"ok", ok}, {"value", v}}); };
    // The arguments come as their own JSON text, read as the loopback host
    // reads a request's body, so a refusal is answered with its reason.
    auto given = message->find("args");
    // Missing arguments, or arguments that are not a string, count as an empty object.
    std::string args_text = given != message->end() && given->is_string() ? std::move(given->get_ref<std::string&>()) : "{}";
    auto args = json_read::parse_message(args_text, 1);
    if (!args) return reply(false, Json("the arguments are not JSON: " + args.error().text()));
    if (kind == "invoke") {
      self->hooks_.invoke(platform::Call{message->value("name", std::string()), *args, reply});
    } else if (kind == "zoom") {
      webkit_web_view_set_zoom_level(self->view_, args->value("factor", 1.0));
      reply(true, nullptr);
    } else if (kind == "dialog") {
      FileDialog d = file_dialog_from_page(*args);
      // Cancelling gives null. With multiple the page gets an array, otherwise the first path
      // alone, so two paths for a single choice yield just the first and an empty list yields
      // null.
      auto answer = [reply, multiple = d.multiple](const std::optional<std::vector<std::string>>& paths) {
        reply(true, paths ? (multiple ? Json(*paths) : (paths->empty() ? Json() : Json(paths->front()))) : Json());
      };
      if (self->control_dialogs_) {
        // The answer comes from the control channel; the main loop runs on.
        std::thread([self, d, answer] { answer(self->ask_control(d)); }).detach();
        return;
      }
      answer(self->run_file_dialog(d));
    }
  }

  // The dialog as the control channel shows it; null (cancelled) once it closes.
  std::optional<std::vector<std::string>> ask_control(const FileDialog& dialog) {
    Json filters = Json::array();
    for (auto& f : dialog.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    // control_ exists whenever this is reached, because start_control sets control_dialogs_ only
    // after creating it. The call blocks until the dialog is answered or the channel closes.
    Json answer = control_->ask({{"kind", "file"}, {"multiple", dialog.multiple}, {"directory", dialog.directory},
                                 {"title", dialog.title}, {"filters", filters}});
    // An empty array is still an answer, with no files in it; anything that is not an array counts
    // as cancelled.
    if (!answer.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (auto& p : answer)
      if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
  }

  std::optional<std::vector<std::string>> run_file_dialog(const FileDialog& dialog) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title.empty() ? nullptr : dialog.title.c_str(), GTK_WINDOW(window_),
        dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
    for (auto& f : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // An extension such as png becomes the pattern *.png.
      for (auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    std::optional<std::vector<std::string>> out;
    // Runs a nested main loop until the dialog closes, so posted work, including replies and
    // events to the page, goes on meanwhile.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      out.emplace();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
      for (GSList* f = files; f; f = f->next) {
        // Each name is copied and then freed, and the list itself is freed after the loop.
        out->push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
    g_object_unref(chooser);
    return out;
  }

  // Replies and events leave in the order they were queued, in batches
  // handed to the page on the main thread.
  void enqueue(Json message) {
    bool schedule;
    {
      std::lock_guard lock(queue_mutex_);
      // Only a message that finds the queue empty schedules a flush; those after it travel in the
      // same batch. Three events queued before the loop gets round to it make one flush and one
      // script.
      schedule = queue_.empty();
      queue_.push_back(std::move(message));
    }
    if (schedule) post_main([this] { flush(); });
  }

  void flush() {
    Json batch = Json::array();
    {
      // The queue is emptied under the lock but the script runs outside it, so threads that queue
      // do not wait for WebKit. A message that comes after the clear finds the queue empty and
      // schedules a flush of its own.
      std::lock_guard lock(queue_mutex_);
      for (auto& m : queue_) batch.push_back(std::move(m));
      queue_.clear();
    }
    // Without a view the batch taken above is dropped, as there is no page to receive it.
    if (batch.empty() || !view_) return;
    // The check on the function makes this do nothing in a document without the bridge. Bytes that
    // are not valid UTF-8 are replaced, where dump would otherwise throw.
    std::string script = "window.__TOVRIN_DELIVER__&&window.__TOVRIN_DELIVER__(" +
                         batch.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The selector goes in as a JSON string, so it is only ever a selector.
  void measure(const std::string& selector, std::shared_ptr<std::promise<Json>> answer) {
    // The script returns text in both cases, and the text null parses to a JSON null for an
    // element that is not found.
    std::string script = "(() => { const e = document.querySelector(" + Json(selector).dump() +
                         "); if (!e) return 'null'; const r = e.getBoundingClientRect(); return JSON.stringify("
                         "{top: r.top, left: r.left, width: r.width, height: r.height,"
                         " viewport: {width: innerWidth, height: innerHeight}}); })()";
    if (!view_) return answer->set_value(nullptr);
    // A C callback takes only a plain pointer, so the shared pointer travels in a heap object that
    // on_measured deletes.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, &GtkShell::on_measured,
                                        new std::shared_ptr<std::promise<Json>>(std::move(answer)));
  }

  static void on_measured(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes the heap object over at once, so each return below deletes it.
    std::unique_ptr<std::shared_ptr<std::promise<Json>>> answer(static_cast<std::shared_ptr<std::promise<Json>>*>(data));
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    // A script that threw, for example over a selector the page cannot parse, leaves no value; the
    // caller then gets null.
    if (!value || !jsc_value_is_string(value)) {
      if (value) g_object_unref(value);
      return (*answer)->set_value(nullptr);
    }
    char* text = jsc_value_to_string(value);
    g_object_unref(value);
    auto box = json_read::parse_strict(text);
    g_free(text);
    (*answer)->set_value(box ? *box : Json());
  }

  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  InputOrder input_;
  std::string start_uri_;
  Hooks hooks_;
  MenuBar menu_bar_;
  GtkAccelGroup* accel_ = nullptr;
  // Custom and check items by id. The widgets belong to the menu bar, so these pointers are not
  // owned.
  std::map<std::string, GtkWidget*> menu_items_;
  bool quiet_ = false;  // a mark set from code is not a choice
  bool full_screen_ = false;
  int exit_code_ = 0;
  std::unique_ptr<ControlChannel> control_;
  std::unique_ptr<HttpServer> control_server_;
  // Atomic because it is stored after the server has started, when a handler may already read it.
  // Until then it is 0, and a request to the real port fails the Host check.
  std::atomic<int> control_port_{0};
  bool control_dialogs_ = false;  // file dialogs answered on the control channel (tests)
  int refused_ = 0;                // navigations refused so far, read on the main thread
  // Guards queue_, which enqueue may fill from any thread while flush empties it on the main one.
  std::mutex queue_mutex_;
  std::deque<Json> queue_;
};

}  // namespace

}  // namespace tovrin::platform

// Looked up by make_gtk_shell (window_module.cpp) once the module is loaded.
extern "C" __attribute__((visibility("default"))) tovrin::platform::Shell* tovrin_window_shell() {
  // Without a display this returns false, where gtk_init would end the process, so the caller gets
  // null and can go on.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return new tovrin::platform::GtkShell();
}
