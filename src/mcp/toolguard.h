// The guard over a tool call's arguments: how a text the AI wrote into a call
// names a place on this computer (file URLs, the home shorthands, lexical
// clean-up, links on the disk), which of those places are Tovrin's own setup,
// the words of commands and longer texts, the one walk over a call's
// arguments, and the household files a call names.
//
// Every operation is a function of its texts and the disk: nothing is cached
// between calls and no lock is held. HOME, USER and the two Tovrin folders
// are read afresh for every text, and every link and file status is read
// again, so answers follow the disk as it is now; only the collection of the
// files one call names reads each link on its paths once for that call. A disk error never fails an operation: a link
// that cannot be read is a plain name, a status that cannot be read takes no
// part.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.h"

namespace tovrin::mcp {

namespace fs = std::filesystem;

// ------------------------------------------------------- path text and resolution

// A text read as a file URL.
struct FileUrlReading {
  enum class Kind { not_file_url, other_computer, local_path };
  Kind kind = Kind::not_file_url;
  std::string path;  // the local path (UTF-8, invalid bytes replaced); only for local_path
};

// The "file:" rules of tool arguments (not a general URL parser): tabs and
// line breaks removed, controls and spaces trimmed, "file:" in any letter
// case, backslashes as "/", query and fragment dropped, the host empty or
// "localhost" for a local path, and %XX decoded.
FileUrlReading parse_file_url(std::string_view text);

// A leading "${HOME}" or "$HOME" (alone or before "/") written "~"; any other
// text unchanged. Letter case matters.
std::string normalise_home_prefix(std::string_view text);

// True for a text that begins with "/" or "~", is a file URL of either kind,
// or begins with a $HOME form.
bool looks_like_path(std::string_view text);

// A folder named by an argument value: "~", "~/x", $HOME forms and local file
// URLs expanded with HOME, absolute paths as written. Nothing for relative
// texts, "~name" forms and file URLs naming another computer. With HOME unset
// "~" gives the empty path.
std::optional<fs::path> expand_home_argument(std::string_view text);

// True when `name` (not empty) is the last component of `home` or the value
// of USER, both in the composed form (NFC), ASCII letter case folded.
bool is_current_user(std::string_view name, const fs::path& home);

// "." and ".." taken away by the text alone; a leading ".." of a relative
// path disappears.
fs::path normalise_lexically(const fs::path& path);

// The path with every symbolic link on the way replaced by its target, ".."
// acting on the folder reached so far. `hops` counts the links followed and
// is shared by nested resolutions (the caller sets it to zero first): the
// 33rd link stops the resolution with the path up to that link's name.
// Components that do not exist stay as written; a relative path is read from
// the root.
fs::path resolve_on_disk(const fs::path& path, int& hops);

// The lexical form, it without the "/System/Volumes/Data" prefix, the
// resolved form and it without the prefix, each once.
std::vector<fs::path> path_forms(const fs::path& lexical, const std::optional<fs::path>& resolved);

// The rest of `path` below `prefix` (possibly empty), components compared as
// names: in the composed form (NFC), ignoring case, as the filesystem server
// finds a folder under either spelling of an accented letter; nothing when
// `path` does not lie in `prefix`.
std::optional<fs::path> strip_prefix_ignoring_case(const fs::path& path, const fs::path& prefix);

// True when `folder` (in any of its forms) is or lies in one of `paths`.
bool folder_within_any(const std::vector<fs::path>& paths, const fs::path& folder);

// True when the two paths have the same components, letter case kept.
bool same_components(const fs::path& a, const fs::path& b);

// ------------------------------------------------------------- protected places

// The protected items of the household folder, in the order every test uses.
inline constexpr std::array<std::string_view, 6> PROTECTED_NAMES = {"mcp.json", "Agents",   "Memory",
                                                                    "Routines", "HOUSE.md", "Beta"};

// The guard's verdict texts besides the item names.
inline constexpr std::string_view verdict_settings = "settings";
inline constexpr std::string_view verdict_household = "Tovrin";
inline constexpr std::string_view verdict_holder = "a folder that holds them";

// Nothing, or one of the fixed texts above or of PROTECTED_NAMES (always one
// of those constants, so it can be kept as a view).
using Verdict = std::optional<std::string_view>;

// The verdict for one candidate text (a whole value or one word of it).
// `path_key`: take a relative text as a path; `wildcard_mode`: a component
// with $ * ? [ or a backquote stands for anything; `bases`: absolute folders a
// relative text is also tried below. The household and app data folders come
// from HOME for every text; without a usable HOME they take no part.
Verdict check_path_value(std::string_view text, bool path_key, bool wildcard_mode, const std::vector<fs::path>& bases);

// The verdict for one absolute path: in the app data folder, the household
// folder or one of its items (by name in any of the path's forms, or by file
// identity), or a folder that holds either folder. A folder given as nothing
// takes no part.
Verdict protected_place_of(const fs::path& path, const std::optional<fs::path>& household,
                           const std::optional<fs::path>& app_data);

struct ProtectedItem {
  std::string_view name;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The items of PROTECTED_NAMES (in order) whose status, links followed, can
// be read in `household`.
std::vector<ProtectedItem> existing_protected_items(const fs::path& household);

// ------------------------------------------------------------- commands and words

struct CommandWord {
  std::string text;
  bool has_glob = false;          // an unquoted *, ? or [
  bool has_dollar = false;        // a $, or in double quotes a $ or a backquote
  bool from_quoted_part = false;  // from the plain split of a quoted part
};

// The words of a longer text tested after the whole: the first verdict of a
// word that looks like a path. `command_key` reads the text as a shell line.
Verdict check_value_words(std::string_view text, bool command_key, bool path_like, bool path_key,
                          const std::vector<fs::path>& bases);

// True when the text holds < > a line break & ; | a backquote or "$(".
bool looks_like_shell_line(std::string_view text);

// The words of a text: with shell quoting and backslashes in shell mode
// (scripts handed to eval or to a shell's -c option split again and placed
// after the top-level words), the plain split otherwise. "${HOME}" is read as
// "$HOME".
std::vector<CommandWord> split_argument_words(std::string_view text, bool shell_mode);

// True when the last word is "eval", or a -c style option after a shell's
// name (sh, zsh, ksh, bash, dash; letter case matters).
bool opens_nested_shell(const std::vector<CommandWord>& words);

// The words a quoted part of a command adds: all of its shell words when
// `nested`, otherwise its plain words (marked from_quoted_part) unless the
// part is itself one path.
void add_quoted_part_words(std::string_view part, bool nested, std::vector<CommandWord>& nested_words);

// Words between separators (white space & ( ) , : ; < = > ` { | }) and quotes.
std::vector<std::string> split_plain_words(std::string_view text);

// --------------------------------------------------------------- the argument walk

// What the walk knows of one text it visits.
struct ArgumentContext {
  std::vector<fs::path> bases;     // base folders of the objects around the text, outermost first
  std::optional<std::string> key;  // the object key the text sits under; none for keys themselves
  bool is_key = false;             // the text is an object key
};

// Key lists: a key belongs when it equals an entry, ASCII letter case folded.
inline constexpr std::array<std::string_view, 19> PATH_KEYS = {
    "path", "paths", "file", "files", "filename", "file_path", "filepath", "source", "destination", "src",
    "dest", "from",  "to",   "target", "dir",     "directory", "folder",   "uri",    "location"};
inline constexpr std::array<std::string_view, 13> COMMAND_KEYS = {
    "command", "commands", "cmd", "script", "shell", "code", "bash", "sh", "zsh", "exec", "run", "args", "argv"};
inline constexpr std::array<std::string_view, 12> PROSE_KEYS = {
    "content", "contents", "text",     "body",    "newtext", "oldtext",
    "new_text", "old_text", "message", "note",    "notes",   "description"};
inline constexpr std::array<std::string_view, 11> BASE_DIRECTORY_KEYS = {
    "cwd", "dir", "root", "base", "path", "folder", "basedir", "workdir", "base_dir", "directory", "working_directory"};

using ArgumentAction = std::function<void(const std::string& text, const ArgumentContext& context)>;

// Calls `action` for every object key and string value, object entries in
// ascending byte order of their keys, at any depth (the walk keeps its own
// stack). An object's base folders (from its
// base-directory keys) are all gathered before any of its entries is
// visited, and hold for it and what is nested in it, not for its siblings.
void walk_tool_arguments(const Json& arguments, const ArgumentAction& action);

// The verdict for one visited text, by its key: paths tested whole, prose
// tested only whole and only on one line, commands and plain texts also word
// by word.
Verdict check_argument_value(std::string_view text, const ArgumentContext& context);

// True when some text of the arguments reaches "mcp.json" or the settings;
// other verdicts do not stop the search.
bool guard_tool_arguments(const Json& arguments);

// The first verdict of the walk (texts after it are not tested).
Verdict first_guard_verdict(const Json& arguments);

// ------------------------------------------------------ files a tool call names

// What reading a place as a link found: its target, or none (`absent`: the
// place does not exist, or lies below a file).
struct LinkReading {
  std::optional<std::string> target;
  bool absent = false;
};
using LinkReadings = std::unordered_map<std::string, LinkReading>;

// The collection over one call's arguments.
struct NamedFiles {
  bool placeable = true;                 // cleared for good by the first text that cannot be placed
  std::vector<fs::path> roots;           // the household folder's lexical and (when it differs) resolved form
  std::vector<fs::path> files;           // absolute lexical paths, first found first, each once
  std::unordered_set<std::string> seen;  // the texts of `files`, so a repeat is found at once
  LinkReadings links;                    // each place the call's paths pass, read as a link once for the call
};

// The collection's step for one visited text.
void note_named_file(std::string_view text, const ArgumentContext& context, NamedFiles& state);

// The household files a call names, or nothing when some text names a place
// that cannot be placed in the household folder (outside it, relative, on
// another computer, or with shell or wildcard characters).
std::optional<std::vector<fs::path>> collect_named_files(const Json& arguments, const std::vector<fs::path>& roots);

}  // namespace tovrin::mcp
