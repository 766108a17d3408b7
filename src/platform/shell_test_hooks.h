// The recording host for unit tests: events kept, alerts and file dialogs
// answered from a script, the menu bar kept as data. Only tests include it.
#pragma once

#include <mutex>

#include "platform/shell.h"

namespace tovrin::platform {

// Records events and answers alerts and dialogs from a script; for unit tests.
class NullShell : public Shell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void emit(const std::string& event, const Json& payload) override;
  void post_main(std::function<void()> fn) override { fn(); }
  bool confirm(const Alert& alert) override;
  std::optional<std::vector<std::string>> choose_files(const FileDialog&) override;
  void show_window() override { visible_ = true; }
  void hide_window() override { visible_ = false; }
  void focus_window() override {}
  bool window_visible() override { return visible_; }
  Status set_menu_item(const std::string& id, const std::string& label, bool enabled) override;
  Status set_menu_checked(const std::string& id, bool checked) override;
  void exit(int) override {}
  void request_exit(int code) override;
  int run(Hooks) override { return 0; }

  // The menu bar as a host would build it, kept as data.
  void install_menu(MenuBar bar);
  MenuBar menu_bar();
  // The exit codes asked for so far, in order.
  std::vector<int> exit_requests();

  std::vector<Event> events();
  std::vector<Alert> alerts();
  // Answers for the next alerts, in order; an alert with no answer left is
  // cancelled.
  void script_alert_answers(std::vector<bool> answers);
  void script_file_answer(std::optional<std::vector<std::string>> answer);

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<Alert> alerts_;
  std::vector<bool> alert_answers_;
  std::optional<std::vector<std::string>> file_answer_;
  bool visible_ = true;
  MenuState menu_;
  std::vector<int> exit_requests_;
};

}  // namespace tovrin::platform
