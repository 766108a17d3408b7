// Handing a folder, file or address to the desktop: the file manager or the
// default program, through xdg-open found on the program search path. The
// program gets its argument as one argv entry, never through a shell, and is
// not waited for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin::platform {

// Opens a folder, a file or an address with the desktop's default program.
Status open_path(std::string_view target);

// Shows a file, or a bundle folder, in the folder that holds it (that
// folder is opened; no file manager is asked to select the item).
Status reveal(const std::filesystem::path& path);

// The program's full path when an executable of that name is on PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

}  // namespace tovrin::platform
