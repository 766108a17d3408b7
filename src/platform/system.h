// Facts about this computer and its user for the application's own
// description: the user's full name from the password database, the
// system's name and version from its release file, the web engine's
// version, the processor architecture, the running programs, and the
// programs the application finds beside its own executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin::platform {

// The full name of the user running the application (the first field of
// the password entry's comment), invalid UTF-8 replaced and trimmed;
// nothing when the entry has none.
std::optional<std::string> user_full_name();

// "NAME VERSION_ID" from an os-release text ("Debian GNU/Linux 12"); the
// name defaults to "Linux"; nothing without a version.
std::optional<std::string> os_version_from_release(std::string_view text);
// The same from /etc/os-release, else /usr/lib/os-release.
std::optional<std::string> os_version();

// The version of the web engine (WebKitGTK) the window is built on ("2.46.5").
std::string web_engine_version();

// The processor architecture the application is built for ("x86_64",
// "aarch64").
std::string_view build_arch();

// The running programs as ps-shaped lines (id, resident size, full
// executable path); fails with the system's description when the process
// list cannot be read.
Result<std::string> running_process_lines();

// The running executable's path (/proc/self/exe, links followed); nothing
// when it cannot be had.
std::optional<std::filesystem::path> running_executable();

// `name` in `folder` when it is a regular file there, links followed;
// nothing when it is missing, cannot be looked at, or is anything else.
std::optional<std::filesystem::path> program_in_folder(const std::filesystem::path& folder, std::string_view name);
// The same in the folder of `executable`; nothing when it has none.
std::optional<std::filesystem::path> program_beside(const std::filesystem::path& executable, std::string_view name);
// The same beside the running executable.
std::optional<std::filesystem::path> program_beside_running(std::string_view name);

}  // namespace tovrin::platform
