/*
 * Reads a page's dialog options into a FileDialog, checking the type of each member before taking
 * it, so a wrong type leaves the default instead of throwing.
 */
#include "platform/file_dialog.h"

namespace tovrin::platform {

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
    // Empty and non-string extensions were skipped above, so a filter named Images whose one
    // extension is an empty string has none left and is dropped here.
    if (!filter.name.empty() && !filter.extensions.empty()) d.filters.push_back(std::move(filter));
  }
  return d;
}

}  // namespace tovrin::platform
