// The two Tovrin folders, containment of page- and AI-given paths in the
// household folder, the atomic whole-file write, and moving aside a store that
// cannot be parsed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin {

namespace fs = std::filesystem;

// ~/Tovrin and ~/Library/Application Support/Tovrin, from HOME at each call
// ("HOME not set" without it). Neither is created here.
Result<fs::path> household_dir();
Result<fs::path> app_data_dir();

// True when `path`, links followed, lies inside `root`, links followed.
bool is_inside(const fs::path& root, const fs::path& path);

// The whole content goes to a temporary beside the target, flushed to the
// disk, then renamed over it; readers see the old file or the new, never a
// mix. Writes of one target are serialised.
Status write_atomic(const fs::path& path, std::string_view bytes);

// "settings.json" -> "settings.json.tmp"; "beta-install-id" -> "beta-install-id..tmp".
fs::path temporary_path(const fs::path& target);

// A store's whole content, opened without blocking; nothing when it is
// missing, cannot be read, or is not a regular file (a named pipe, a device
// or a folder is never read).
std::optional<std::string> read_store(const fs::path& path);

// Moves an unparsable store aside as "NAME.corrupt-SECONDS" (with "-2",
// "-3", … when that name is taken, so no earlier copy is overwritten) and
// says so on standard error; gives the new path, or nothing when it was not
// moved.
std::optional<fs::path> quarantine_file(const fs::path& path);

namespace files {

// A relative path from the page or the AI, taken under ~/Tovrin; ".." parts
// and paths whose real place is outside are refused with
// "path must stay inside ~/Tovrin: {}".
Result<fs::path> resolve(std::string_view rel);

// As write_atomic, with the file's mode exactly 0600.
Status atomic_write_private(const fs::path& path, std::string_view bytes);

}  // namespace files
}  // namespace tovrin
