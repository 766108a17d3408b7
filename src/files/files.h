// The household's files under ~/Tovrin: which paths may be written and which
// picked files may be read, the safe readers, the version history kept before
// a file is replaced or removed, the file commands the page uses, and the
// folder tree. What other folders may call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch/dispatch.h"
#include "core/files.h"
#include "core/result.h"

namespace tovrin::files {

// ------------------------------------------------------------ path rules

// The first parts under ~/Tovrin that the application never writes, deletes
// or restores: the hand-edited tool-server configuration and the beta's own
// reports.
inline constexpr std::string_view protected_names[] = {"mcp.json", "Beta"};

// What a household may attach or drop into the Inbox from anywhere.
extern const std::vector<std::string> outside_file_extensions;
// What a model import accepts.
extern const std::vector<std::string> model_import_extensions;

// The absolute path of a household item that may be written or deleted, or
// the refusal text: the containment check, then the protected names (by name
// in any case, by real location, or as the same file under another name),
// then a last part that is a link.
Result<fs::path> check_editable_path(std::string_view rel);

struct EditablePath {
  fs::path absolute;
  std::string relative;  // parts joined by "/", "." parts left out
};
// check_editable_path, and the path relative to ~/Tovrin.
Result<EditablePath> resolve_editable_path(std::string_view rel);

// The first part of `path`'s real location (its nearest existing part, links
// followed) below the real location of `household`; nothing when it lies
// elsewhere or is the folder itself.
std::optional<std::string> real_first_part(const fs::path& household, const fs::path& path);

// The text after the last "." of a plain name; none for a name whose only
// "." is its first character, or for "." and "..".
std::optional<std::string> extension_of(const std::string& name);

// Equal after full Unicode lower-casing of both, or after upper-casing of
// both ("MCP.JSON" and "mcp.json" are one name).
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// The most a file may hold to be read whole: by the change check before a
// save, and by the readers of the stores the page edits.
inline constexpr std::uint64_t whole_file_limit = 10'000'000;

// The whole of an ordinary file of at most 10,000,000 bytes, as text with
// invalid UTF-8 replaced; a longer one fails with "larger than Tovrin reads whole".
std::expected<std::string, ReadError> read_whole_file(const fs::path& path);

// A file the household picked anywhere on this computer, opened once (a link
// as its last part refused, never blocking) and judged on that descriptor:
// when its type is in `allowed` and the place it was opened at lies outside
// the home folder's private places and the system's folders; or the refusal
// the household reads. Read and copy it from `file`, never by its path
// again, so a swap after the check changes nothing.
struct ReadableFile {
  fs::path path;  // where the open file lies, links followed
  OpenFile file;
};
Result<ReadableFile> open_readable_file(std::string_view path, const std::vector<std::string>& allowed);
// open_readable_file, for a caller that needs only the path.
Result<fs::path> check_readable_file(std::string_view path, const std::vector<std::string>& allowed);

// The characters of HOUSE.md lines a prompt may carry, from the engine's
// context window per slot in tokens: 4,000 without one, 1,500 up to 4,096,
// growing to 4,000 at 16,384.
std::uint64_t house_budget(std::optional<std::uint64_t> window);

// ------------------------------------------------------------ version history

// Held from a change check to the end of the write that follows it, by every
// writer of household files that checks before it writes.
std::mutex& write_lock();

// Copies the file at `path` (household-relative `rel`) into its history
// before it is replaced or removed, when it is an ordinary file of at most
// `limit` bytes outside Exports/, Artifacts/ and Routines/output/; then keeps
// the 20 newest versions and any younger than 30 days. Never fails its
// caller: a copy that fails is said on standard error.
void keep_version(std::string_view rel, const fs::path& path, std::uint64_t limit);

// "1700000000000.md", or the bare stamp without an extension.
std::string version_file_name(std::uint64_t stamp, std::optional<std::string_view> extension);

// The versions in one history folder, newest first.
std::vector<std::pair<std::uint64_t, fs::path>> list_versions(const fs::path& folder);

struct VersionRow {
  std::uint64_t stamp_ms = 0;
  std::uint64_t bytes = 0;
  std::string first_line;
};
Json to_json(const VersionRow& row);

// The versions of one household file as the page lists them.
Result<std::vector<VersionRow>> history_rows(std::string_view rel);
// The text of one kept version; "no version of {} from that moment" when none has that stamp.
Result<std::string> read_version(std::string_view rel, std::uint64_t stamp);
// Puts a kept version back over the file, keeping what it replaces; the file's absolute path.
Result<std::string> restore_version(std::string_view rel, std::uint64_t stamp);

// ------------------------------------------------------------ file commands

// The refusal of a save over a file that changed since the editor opened it.
inline constexpr std::string_view CHANGED_SINCE_OPENED =
    "This file changed after you opened it, so Tovrin did not save over it. Your typing is still in the box. Reload "
    "replaces your typing with the file as it is now, so copy what you want to keep first.";

struct FileRow {
  std::string path;
  std::string name;
  bool is_dir = false;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_ms = 0;
};
Json to_json(const FileRow& row);

// What a household folder holds, `depth` levels below (at most 4), newest first.
Result<std::vector<FileRow>> list_folder(std::string_view rel, std::uint32_t depth);
// The first 400,000 bytes of a household file as text, and whether it was
// cut; with `whole`, the first 10,000,000 bytes (the most a save's change
// check reads), for the stores the page edits and the memory files.
// A file that is not there fails with the kind `missing`.
Answer<std::pair<std::string, bool>> read_text(std::string_view rel, bool whole = false);
// Writes `text` over a household file, keeping a version of what was there;
// with `base`, only when the file still holds exactly `base` (else
// CHANGED_SINCE_OPENED, of the kind `changed_since_opened`). The absolute path.
Answer<std::string> save_edited_file(std::string_view rel, std::string_view text, std::optional<std::string_view> base);
// Removes a household file or folder, keeping versions of its files.
Status delete_path(std::string_view rel);
// Shows a household item in the file manager.
Status reveal_path(std::string_view rel);
// Opens a plain folder, or shows anything else (files, bundles) in the file
// manager, for places inside the home folder only ("~/" for the home folder).
Status open_in_home(std::string_view path);

// ------------------------------------------------------------ folder tree

struct FolderNode {
  std::string path;
  std::string name;
  std::uint64_t readable = 0;
  std::uint64_t described = 0;
  std::uint64_t pending = 0;
  std::uint64_t skipped = 0;
  bool over_budget = false;
  std::vector<FolderNode> children;
};

// The readability counts of one folder, its sub-folders included, as the
// folder statistics give them.
struct FolderCounts {
  std::uint64_t readable = 0;
  std::uint64_t described = 0;
  std::uint64_t pending = 0;
  std::uint64_t skipped = 0;
  bool over_budget = false;
};
// The folder statistics walk of one folder; nothing when it gives no record
// (a node then shows zero counts). Empty when no statistics walk is offered.
using FolderStatsWalk = std::function<std::optional<FolderCounts>(const fs::path& folder)>;

// The sub-folders of `folder` as nodes, `depth` levels (1 or 2), sorted by name.
std::vector<FolderNode> walk_tree_folder(const fs::path& folder, std::string_view prefix, int depth,
                                         const FolderStatsWalk& stats = {});
// The top-level folders of ~/Tovrin and their sub-folders; empty when it cannot be walked.
std::vector<FolderNode> build_folder_tree(const FolderStatsWalk& stats = {});
Json folder_node_json(const std::vector<FolderNode>& nodes);

// tovrin_list, tovrin_read_text, tovrin_write_text, tovrin_delete,
// tovrin_reveal, tovrin_history, tovrin_history_read,
// tovrin_history_restore and tovrin_tree.
// `stats` gives the tree's counts.
void add_commands(dispatch::Table& table, FolderStatsWalk stats = {});

}  // namespace tovrin::files
