#include "platform/shell.h"

namespace tovrin::platform {

std::string unexpected_failure_text(std::string_view name) { return "unexpected failure in " + std::string(name); }

void NullShell::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
}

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
  return file_answer_;
}

std::vector<NullShell::Event> NullShell::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Alert> NullShell::alerts() {
  std::lock_guard lock(mutex_);
  return alerts_;
}

void NullShell::script_alert_answers(std::vector<bool> answers) {
  std::lock_guard lock(mutex_);
  alert_answers_ = std::move(answers);
}

void NullShell::script_file_answer(std::optional<std::vector<std::string>> answer) {
  std::lock_guard lock(mutex_);
  file_answer_ = std::move(answer);
}

}  // namespace tovrin::platform
