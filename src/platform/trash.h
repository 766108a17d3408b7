// Moving an entry without ever replacing what is at the target, and the
// household's Trash: the desktop Trash of the home folder
// ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash), where a trashed
// item lies under files/ with a free name and its .trashinfo record under
// info/.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace tovrin::platform {

namespace fs = std::filesystem;

// Renames `from` to `to` in one step that refuses an existing target
// (EEXIST then, and nothing is replaced). 0 or the error number.
int rename_no_replace(const fs::path& from, const fs::path& to);

// The Trash's files/ folder for the home folder; fails when there is no
// home folder.
Result<fs::path> trash_files_folder();

// Moves the entry at `path` into the Trash under a free name, with its
// .trashinfo record, and gives where it went. The failure is the system's
// description of what went wrong.
Result<fs::path> move_to_trash(const fs::path& path);

// Removes the .trashinfo record of an item that has left files/ again
// (errors ignored).
void forget_trash_record(const fs::path& trashed);

}  // namespace tovrin::platform
