// Handing a folder, file or address to the desktop: the file manager or the
// default program, through xdg-open found on the program search path. The
// program gets its argument as one argv entry, never through a shell, and is
// waited for until it says how it went, so these calls block for a moment:
// never make them on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin::platform {

// How long the opener is given to end. One still running then has handed
// the item to a program that it waits for (as xdg-open does without a
// desktop environment): that counts as opened, and its end is collected in
// the background. Measured on the process's clock.
inline constexpr std::int64_t opener_wait_ms = 5000;

// Opens a folder, a file or an address with the desktop's default program.
// Fails with "Tovrin could not open {target}, because the program xdg-open
// was not found.", "Tovrin could not start xdg-open: {system's text}" or,
// when the opener ends in failure, "Tovrin could not open {target}: {its
// reason}".
Status open_path(std::string_view target);

// Hands `argument` to the desktop's opener exactly as given, one argv entry,
// and waits for it (at most opener_wait_ms). Fails with the system's
// description of the failure to start it alone ("No such file or directory
// (os error 2)" when there is no opener), or with the opener's reason when it
// ends in failure: the last line it wrote on standard error, or "xdg-open
// ended with {how}" when it wrote none.
Status open_with_system(const std::string& argument);

// The waiting form, for callers that tell a failed start from a failed
// open: hands `argument` to the opener as open_with_system does and waits
// for its exit (at most opener_wait_ms; one still running then counts as
// opened). True when it opened, false when it ended in failure; fails with
// the system's description when it cannot be started ("No such file or
// directory (os error 2)" when there is no opener).
Result<bool> open_and_wait(const std::string& argument);

// One line in the system log under `tag` (logger -t TAG), waiting for the
// logger to finish; failures are ignored.
void system_log(std::string_view tag, std::string_view text);

// Shows a file, or a bundle folder, in the folder that holds it (that
// folder is opened; no file manager is asked to select the item). Fails as
// open_path does for that folder.
Status reveal(const std::filesystem::path& path);

// The program's full path when an executable of that name is on PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

}  // namespace tovrin::platform
