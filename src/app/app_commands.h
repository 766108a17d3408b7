// The commands through which the page acts on this computer outside its own
// window: bring another running program to the front, describe the
// application and the computer, open an outside link, quit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace tovrin {

struct AppInfo {
  std::string version;
  std::string webview;  // the web engine's version
  std::string os;
  std::string arch;
  std::string user_name;
  std::string tovrin_dir;
  std::string data_dir;
  // What Tovrin cannot save on this computer (cannot_save_text), or nothing.
  std::optional<std::string> cannot_save;
};

// {version, webview, os, arch, user_name, tovrin_dir, data_dir, cannot_save},
// in that order.
Json to_json(const AppInfo& info);

// The user's full name, else USER when it is set and valid UTF-8, else "".
std::string user_name_from(const std::optional<std::string>& full_name, const char* user_env);

// Never fails; what cannot be read keeps its fallback.
AppInfo app_info();

inline constexpr std::string_view only_https_and_mailto = "only https and mailto links can be opened";

// The link open_external hands to the system: an https link unchanged, a
// mail link with only its subject and body parameters; anything else is
// refused.
Result<std::string> external_link(std::string_view url);

// Brings the running program whose bundle is `bundle` (byte for byte) to
// the front through the system's opener; `ps_text` holds the ps-shaped
// process lines.
Status activate_bundle(std::string_view bundle, std::string_view ps_text);

// activate_app: the running processes read, then activate_bundle.
Status activate_app(std::string_view bundle);

// open_external: the link handed to the system's opener.
Status open_external(std::string_view url);

// quit_app: asks the host's loop to end with 0 once this call is answered;
// the exit clean-up runs from the run events.
void quit_app(platform::Shell& shell);

}  // namespace tovrin
