// The window host: events to the page, work posted to the main thread, native
// alerts and file dialogs, the window itself and the event loop. Three hosts
// share one command table and one asset table: the WebKitGTK window, the
// loopback HTTP host (tests and machines without a display) and a recording
// host for unit tests (platform/shell_test_hooks.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/menu.h"

namespace tovrin::platform {

// One page call as a host delivers it. `respond` may be called from any
// thread, exactly once.
struct Call {
  std::string name;
  std::optional<Json> args;  // nullopt: the call carried raw bytes
  std::function<void(bool ok, const Json& value)> respond;
};

// The failure a call is answered with when it cannot run (the application
// is quitting, or its handler failed without a text of its own).
std::string unexpected_failure_text(std::string_view name);

struct Alert {
  std::string title;
  std::string message;
  std::string confirm_label;  // the default button; the other is "Cancel"
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialog {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::vector<FileFilter> filters;
};

enum class RunEvent { exit_requested, exit, reopen };
enum class WindowEvent { close_requested, focused, blurred };

// What the application gives its host; each is called on the main thread,
// one at a time. (The loopback host, which has no window to keep to one
// thread, runs a call on its connection's thread when the loop is idle with
// nothing queued, still in the main thread's turn.)
struct Hooks {
  std::function<void()> setup;
  // Called once while the host is built, before the window exists; a
  // failure ends the start.
  std::function<Result<MenuBar>()> build_menu;
  std::function<void(Call)> invoke;
  std::function<void(RunEvent)> run_event;
  std::function<void(WindowEvent)> window_event;
  std::function<void(const std::string& id)> menu_event;
  std::function<bool(const std::string& url)> navigation;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with its payload to the page; any thread. Replies and
  // events reach the page in the order they were sent.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Runs `fn` on the main thread, after what is already queued there.
  virtual void post_main(std::function<void()> fn) = 0;
  // A warning alert with the confirming button and "Cancel"; waits for the
  // answer. Never called on the main thread. True only for the confirming
  // button.
  virtual bool confirm(const Alert& alert) = 0;
  // The file dialog; nothing when cancelled.
  virtual std::optional<std::vector<std::string>> choose_files(const FileDialog& dialog) = 0;

  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  virtual void focus_window() = 0;
  virtual bool window_visible() = 0;

  // Retitles a custom menu item and enables or disables it; fails when the
  // menu bar has no such item. Main thread.
  virtual Status set_menu_item(const std::string& id, const std::string& label, bool enabled) = 0;
  // Sets a check item's mark; sends no menu event. Main thread.
  virtual Status set_menu_checked(const std::string& id, bool checked) = 0;

  // Ends the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;
  // The application's own end (the Quit item, a termination signal, the
  // page's quit): the exit-request run event, then the loop ends with `code`
  // and run() delivers the exit event. Main thread.
  virtual void request_exit(int code) = 0;
  // Runs the event loop on the calling (main) thread.
  virtual int run(Hooks hooks) = 0;
};

// The window host. It lives in a shared object of its own beside the
// executable, loaded only here, so the loopback host and the child modes never
// map the window toolkit. Fails with a sentence when the module is missing or
// does not load, or when no display can be opened.
Result<std::unique_ptr<Shell>> make_gtk_shell();
// The loopback host, configured from TOVRIN_HTTP_PORT, TOVRIN_SHELL_KEY and
// TOVRIN_CONTROL_KEY; fails when the key is missing.
Result<std::unique_ptr<Shell>> make_http_shell();

}  // namespace tovrin::platform
