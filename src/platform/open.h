// Handing a folder, file or address to the desktop: the file manager or the
// default program, through xdg-open found on the program search path. The
// program gets its argument as one argv entry, never through a shell, and is
// not waited for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::platform {

// Opens a folder, a file or an address with the desktop's default program.
Status open_path(std::string_view target);

// Hands `argument` to the desktop's opener exactly as given, one argv entry,
// without waiting; fails with the system's description of the failure to
// start it alone ("No such file or directory (os error 2)" when there is
// no opener).
Status open_with_system(const std::string& argument);

// Starts `program` (found on PATH) with `args`, its standard input and
// output on /dev/null, and does not wait; its exit is collected in the
// background. Fails with the system's description alone.
Status start_program(std::string_view program, const std::vector<std::string>& args);

// One line in the system log under `tag` (logger -t TAG), waiting for the
// logger to finish; failures are ignored.
void system_log(std::string_view tag, std::string_view text);

// Shows a file, or a bundle folder, in the folder that holds it (that
// folder is opened; no file manager is asked to select the item).
Status reveal(const std::filesystem::path& path);

// The program's full path when an executable of that name is on PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

}  // namespace tovrin::platform
