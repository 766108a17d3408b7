/*
 * Stands in for a shell without showing anything: it records events, alerts and exit requests, and
 * answers questions from scripted values. One mutex guards all of it, including the menu state, so
 * calls may come from several threads. Answers must be scripted before the question is asked,
 * because nothing waits for them.
 */
#include "platform/shell_test_hooks.h"

namespace tovrin::platform {

void NullShell::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
}

// Uses up one answer per call, in order: after {true, false} a third alert gets false, as does an
// unscripted one.
bool NullShell::confirm(const Alert& alert) {
  std::lock_guard lock(mutex_);
  alerts_.push_back(alert);
  if (alert_answers_.empty()) return false;
  bool answer = alert_answers_.front();
  alert_answers_.erase(alert_answers_.begin());
  return answer;
}

std::optional<std::vector<std::string>> NullShell::choose_files(const FileDialog&) {
  std::lock_guard lock(mutex_);
  // Not used up: each call gets the same answer until another is scripted.
  return file_answer_;
}

std::vector<NullShell::Event> NullShell::events() {
  // Returns a copy, so the caller can read it while other threads keep emitting.
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Alert> NullShell::alerts() {
  std::lock_guard lock(mutex_);
  return alerts_;
}

void NullShell::script_alert_answers(std::vector<bool> answers) {
  std::lock_guard lock(mutex_);
  // Replaces answers still unused instead of adding to them.
  alert_answers_ = std::move(answers);
}

void NullShell::script_file_answer(std::optional<std::vector<std::string>> answer) {
  std::lock_guard lock(mutex_);
  file_answer_ = std::move(answer);
}

Status NullShell::set_menu_item(const std::string& id, const std::string& label, bool enabled) {
  std::lock_guard lock(mutex_);
  return menu_.set_item(id, label, enabled);
}

Status NullShell::set_menu_checked(const std::string& id, bool checked) {
  std::lock_guard lock(mutex_);
  return menu_.set_checked(id, checked);
}

void NullShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(code);
}

void NullShell::install_menu(MenuBar bar) {
  std::lock_guard lock(mutex_);
  menu_.install(std::move(bar));
}

MenuBar NullShell::menu_bar() {
  std::lock_guard lock(mutex_);
  return menu_.bar();
}

std::vector<int> NullShell::exit_requests() {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

}  // namespace tovrin::platform
