#include "platform/file_dialog.h"

namespace tovrin::platform {

std::string unexpected_failure_text(std::string_view name) { return "unexpected failure in " + std::string(name); }

FileDialog file_dialog_from_page(const Json& options) {
  FileDialog d;
  if (!options.is_object()) return d;
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  d.multiple = flag("multiple");
  d.directory = flag("directory");
  if (auto it = options.find("title"); it != options.end() && it->is_string()) d.title = it->get<std::string>();
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return d;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    FileFilter filter;
    if (auto name = f.find("name"); name != f.end() && name->is_string()) filter.name = name->get<std::string>();
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
      for (const auto& e : *exts)
        if (e.is_string() && !e.get<std::string>().empty()) filter.extensions.push_back(e.get<std::string>());
    if (!filter.name.empty() && !filter.extensions.empty()) d.filters.push_back(std::move(filter));
  }
  return d;
}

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
