// The household's own files: listing a folder, reading a file for the
// editor, saving over one with a change check, deleting, and showing items in
// the file manager.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "platform/open.h"

namespace tovrin::files {
namespace {

// Lists, reads, saves, deletes and shows household items, and works out a prompt's character
// budget. Calls that only look turn the relative path into an absolute one with resolve; those
// that change something use resolve_editable_path, which also refuses protected names and links.
// Before a file is replaced or removed it is offered to keep_version, because afterwards its old
// content is gone. A save holds the shared write lock from its comparison to the end of its write.
constexpr std::uint32_t deepest_listing = 4;
constexpr std::uint64_t editor_read_limit = 400'000;
// A file above this size is replaced or deleted without a version being kept.
constexpr std::uint64_t version_limit = 1'000'000;

std::uint64_t modified_ms(const struct stat& st) {
  // A time before 1970 would wrap to a huge unsigned number and sort as the newest, so it counts
  // as 0.
  if (st.st_mtim.tv_sec < 0) return 0;
  // For example, 1700000000 s and 250000000 ns give 1700000000250.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// `path` relative to `root`, parts joined by "/"; empty when it lies elsewhere.
std::string relative_text(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    // Whole parts are compared, so "Tovrin2" does not count as lying in "Tovrin".
    if (p == path.end() || *p != *r) return "";
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty() || *p == ".") continue;
    if (!out.empty()) out += '/';
    out += p->native();
  }
  out = text::scrub_utf8(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Adds a folder's row before the rows of what it holds. Depth 0 lists only the folder's own
// entries; depth 1 adds those of its direct sub-folders. A folder that cannot be read adds no rows
// and raises no error.
void walk_listing(const fs::path& household, const fs::path& folder, std::uint32_t depth, std::vector<FileRow>& rows) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    fs::path entry = folder / name;
    // A save's temporary is no household file; one a killed save left goes.
    if (temporary_target(name)) {
      sweep_temporary(entry);
      continue;
    }
    if (name.starts_with('.')) continue;
    struct stat own {};
    // lstat describes a link itself, so a link to a folder has is_dir false and is never walked,
    // which rules out endless loops. An entry that vanished since the listing is skipped.
    if (::lstat(entry.c_str(), &own) != 0) continue;
    if (S_ISLNK(own.st_mode) && !is_inside(household, entry)) continue;
    FileRow row;
    row.path = relative_text(household, entry);
    row.name = text::scrub_utf8(name);
    std::replace(row.name.begin(), row.name.end(), '\\', '/');
    row.is_dir = S_ISDIR(own.st_mode);
    row.size_bytes = static_cast<std::uint64_t>(own.st_size);
    row.modified_ms = modified_ms(own);
    // Decided before the row is moved into the list.
    bool walk = row.is_dir && depth > 0;
    rows.push_back(std::move(row));
    if (walk) walk_listing(household, entry, depth - 1, rows);
  }
}

// The folders shown, not opened, like a file: applications and other bundles.
bool is_bundle(const fs::path& folder) {
  std::string name = folder.filename().native();
  auto dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension.
  if (dot != std::string::npos && dot != 0) {
    std::string ext = text::lower_ascii(name.substr(dot + 1));
    for (std::string_view known : {"app", "xpc", "kext", "appex", "saver", "bundle", "plugin", "action", "service",
                                   "prefpane", "workflow", "framework", "mdimporter", "qlgenerator"})
      if (ext == known) return true;
  }
  // Catches a bundle whose extension is not in the list above.
  struct stat st {};
  return ::stat((folder / "Contents" / "Info.plist").c_str(), &st) == 0;
}

// Compares part by part, so /home/ab2 is not below /home/ab. The root itself passes; a root
// without parts matches nothing.
bool begins_with_parts(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  bool any = false;
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
    ++p;
    any = true;
  }
  return any;
}

}  // namespace

Json to_json(const FileRow& row) {
  return record::fields({{"path", row.path},
                         {"name", row.name},
                         {"is_dir", row.is_dir},
                         {"size_bytes", row.size_bytes},
                         {"modified_ms", row.modified_ms}});
}

Result<std::vector<FileRow>> list_folder(std::string_view rel, std::uint32_t depth) {
  TOVRIN_TRY(folder, resolve(rel));
  TOVRIN_TRY(household, household_dir());
  std::vector<FileRow> rows;
  walk_listing(household, folder, std::min(depth, deepest_listing), rows);
  // Sorts all levels together, so a file may stand far from its folder's row. Rows with equal
  // times keep the order of the walk.
  std::stable_sort(rows.begin(), rows.end(), [](const FileRow& a, const FileRow& b) { return a.modified_ms > b.modified_ms; });
  return rows;
}

Answer<std::pair<std::string, bool>> read_text(std::string_view rel, bool whole) {
  TOVRIN_TRY(path, resolve(rel));
  auto opened = read_ordinary(path, whole ? whole_file_limit : editor_read_limit);
  if (!opened)
    return fail(Failure("cannot read " + text::scrub_utf8(path.native()) + ": " + opened.error().text,
                        opened.error().err == ENOENT ? FailureKind::missing : FailureKind::none));
  // A cut can fall inside a multi-byte character; scrubbing keeps the text valid UTF-8.
  return std::pair{text::scrub_utf8(opened->bytes), opened->more};
}

Answer<std::string> save_edited_file(std::string_view rel, std::string_view content, std::optional<std::string_view> base) {
  TOVRIN_TRY(editable, resolve_editable_path(rel));
  // Taken before the comparison, so no other writer that holds this lock can change the file
  // between the check and the write.
  std::lock_guard lock(write_lock());
  if (base) {
    // Both this and read_text scrub invalid UTF-8, so an untouched file with bad bytes still
    // equals the base the editor was given. A file over 10,000,000 bytes fails here and so counts
    // as changed.
    auto current = read_whole_file(editable.absolute);
    // A file that is gone reads as empty; one that cannot be read has changed.
    bool same = current ? *current == *base : current.error().err == ENOENT && base->empty();
    if (!same)
      return fail(Failure(std::string(CHANGED_SINCE_OPENED), FailureKind::changed_since_opened));
  }
  keep_version(editable.relative, editable.absolute, version_limit);
  if (auto written = write_atomic(editable.absolute, content); !written) return fail(written.error());
  return text::scrub_utf8(editable.absolute.native());
}

Status delete_path(std::string_view rel) {
  TOVRIN_TRY(editable, resolve_editable_path(rel));
  // An empty relative path means the household root, which remove_all below would otherwise wipe
  // out.
  if (editable.relative.empty()) return fail("refusing to delete the Tovrin folder itself");
  // Does nothing for a folder, since only ordinary files get versions; the loop below handles
  // files directly inside one.
  keep_version(editable.relative, editable.absolute, version_limit);
  struct stat st {};
  if (::stat(editable.absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(editable.absolute, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      struct stat own {};
      if (::lstat(it->path().c_str(), &own) != 0 || !S_ISREG(own.st_mode)) continue;
      std::string name = it->path().filename().native();
      keep_version(editable.relative + "/" + name, editable.absolute / name, version_limit);
    }
    // Links inside the folder are removed themselves; their targets stay.
    fs::remove_all(editable.absolute, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return {};
  }
  // A path that does not exist also ends up here and fails with the system's error text.
  if (::unlink(editable.absolute.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

Status reveal_path(std::string_view rel) {
  // Uses resolve, not the editable check, so a protected item such as mcp.json can still be shown.
  TOVRIN_TRY(path, resolve(rel));
  return platform::reveal(path);
}

Status open_in_home(std::string_view path_text) {
  const char* home_env = std::getenv("HOME");
  if (!home_env || !*home_env || !text::is_utf8(home_env)) return fail("HOME not set");
  fs::path home = home_env;
  fs::path path = path_text.starts_with("~/") ? home / std::string(path_text.substr(2)) : fs::path(std::string(path_text));
  std::error_code ec;
  // Follows links and ".." parts, so the home check judges the real place. A path that does not
  // exist fails here.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail("cannot open " + text::scrub_utf8(path.native()) + ": " + os_error_text(ec.value()));
  // The home folder may itself be reached through a link, so both sides are compared in real form.
  fs::path real_home = fs::canonical(home, ec);
  if (ec) real_home = home;
  if (!begins_with_parts(canonical, real_home)) return fail("only paths inside the home folder can be opened");
  struct stat st {};
  bool plain_folder = ::stat(canonical.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !is_bundle(canonical);
  return plain_folder ? platform::open_path(canonical.string()) : platform::reveal(canonical);
}

std::uint64_t house_budget(std::optional<std::uint64_t> window) {
  if (!window) return 4000;
  std::uint64_t w = *window;
  if (w <= 4096) return 1500;
  if (w >= 16384) return 4000;
  // Multiplies before dividing, as whole-number division first would give 0. A window of 10240
  // gives 1500 + 6144 * 2500 / 12288 = 2750. The returns above keep the subtraction from wrapping
  // below zero.
  return 1500 + (w - 4096) * 2500 / 12288;
}

}  // namespace tovrin::files
