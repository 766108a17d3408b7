/*
 * Moves files into and out of the Inbox: filing and its undo, adding a copy from outside, trashing
 * and its undo. Operations that place a file pick a free name with unique_target_name, then finish
 * with a step that refuses a taken target, so a file that appears in between is not overwritten.
 * Filed and Trashed carry what the undo needs and can travel as JSON between the two calls. The
 * before-move hook is shared by the whole process and runs just before that last step.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "inbox/inbox.h"
#include "platform/trash.h"

namespace tovrin::inbox {
namespace {

constexpr std::string_view not_a_file_name = "That is not a file name, so nothing was moved.";

// The hook is empty until set_before_move_hook fills it, and an empty one makes before_move do
// nothing.
std::function<void(const fs::path&)>& before_move_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

void before_move(const fs::path& target) {
  if (auto& hook = before_move_hook()) hook(target);
}

std::string shown(const fs::path& path) { return text::scrub_utf8(path.native()); }

// Any stat failure counts as absent, so a link whose target is gone looks free here. In
// copy_into_folder the link call then fails on that name.
bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Follows links: a link to a regular file passes, while a folder or a missing path does not.
bool is_ordinary_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status make_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that is already there is no error, so callers need not test for it first.
  fs::create_directories(folder, ec);
  if (ec) return fail(shown(folder) + ": " + os_error_text(ec.value()));
  return {};
}

// Moves `from` to `target`, refusing a target that appeared meanwhile.
Status move_to(const fs::path& from, const fs::path& target) {
  before_move(target);
  if (int err = platform::rename_no_replace(from, target); err != 0)
    return fail(shown(target) + ": " + os_error_text(err));
  return {};
}

// Reads the string fields of a record from an object with these keys or an
// array of the values in key order, in the words of the JSON reader.
template <std::size_t N>
Result<std::array<std::string, N>> read_record(const Json& value, std::string_view type,
                                               const std::array<const char*, N>& keys) {
  std::array<std::string, N> out;
  // The array form must have exactly N values. The object form below ignores extra keys and stops
  // at the first missing one.
  if (value.is_array()) {
    if (value.size() != N)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(type) +
                  " with " + std::to_string(N) + " elements");
    for (std::size_t i = 0; i < N; ++i) {
      TOVRIN_TRY(s, json_read::read_string(value[i]));
      out[i] = std::move(s);
    }
    return out;
  }
  if (!value.is_object()) return fail(json_read::invalid_type(value, "struct " + std::string(type)));
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end()) return fail(std::string("missing field `") + keys[i] + "`");
    TOVRIN_TRY(s, json_read::read_string(*it));
    out[i] = std::move(s);
  }
  return out;
}

}  // namespace

void set_before_move_hook(std::function<void(const fs::path&)> hook) { before_move_hook() = std::move(hook); }

Json to_json(const Filed& f) {
  return record::fields({{"name", f.name}, {"folder", f.folder}, {"filed_as", f.filed_as}});
}

Json to_json(const Trashed& t) { return record::fields({{"name", t.name}, {"trashed_as", t.trashed_as}}); }

Result<Filed> filed_from_json(const Json& value) {
  // The key order must match the order in which the values fill Filed, since they are matched by
  // position alone.
  TOVRIN_TRY(v, read_record<3>(value, "Filed", {"name", "folder", "filed_as"}));
  return Filed{std::move(v[0]), std::move(v[1]), std::move(v[2])};
}

Result<Trashed> trashed_from_json(const Json& value) {
  TOVRIN_TRY(v, read_record<2>(value, "Trashed", {"name", "trashed_as"}));
  return Trashed{std::move(v[0]), std::move(v[1])};
}

// Keeps a name to a single path component, so joining it to a folder stays directly inside that
// folder. A NUL byte is refused because it would cut the path short at c_str().
bool check_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<fs::path> unique_target_name(const fs::path& folder, std::string_view name) {
  if (!check_file_name(name)) return fail(std::string(not_a_file_name));
  fs::path plain = folder / std::string(name);
  if (!exists_following_links(plain)) return plain;
  std::string stem(name), ending;
  // The number goes before the last ending: "a.tar.gz" becomes "a.tar 2.gz". A leading dot starts
  // no ending, so ".env" becomes ".env 2".
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = std::string(name.substr(0, dot));
    ending = std::string(name.substr(dot));
  }
  // The plain name counts as the first, so numbering starts at 2: "bill.pdf", "bill 2.pdf", up to
  // "bill 999.pdf".
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = folder / (stem + " " + std::to_string(n) + ending);
    if (!exists_following_links(candidate)) return candidate;
  }
  // Untested here: the move that follows refuses it when it is taken.
  return folder / (stem + " duplicate" + ending);
}

// Every byte of `source` from its start into the descriptor `out`; 0 or the error.
int copy_bytes(const OpenFile& source, int out) {
  char buffer[65536];
  // pread with its own offset copies from byte 0 wherever the descriptor's position stands, and
  // leaves that position alone.
  for (off_t at = 0;;) {
    ssize_t n = ::pread(source.fd(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    at += n;
    // write may take fewer bytes than asked, so the rest is offered again until the whole block is
    // out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

Status copy_into_folder(const OpenFile& source, std::string_view target) {
  TOVRIN_TRY(full, files::check_editable_path(target));
  // The temporary file sits beside the target because a hard link cannot cross file systems.
  // "bill.pdf" is built as ".bill.pdf.copying", and the leading dot makes inbox_skip_kind call it
  // system junk if it is listed meanwhile.
  fs::path temporary = full.parent_path() / ("." + full.filename().string() + ".copying");
  std::error_code ignored;
  // Clears what an interrupted copy left behind; otherwise O_EXCL below would fail on it.
  fs::remove(temporary, ignored);

  auto copy = [&]() -> int {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    // The source's permission bits, as a system copy gives them.
    int err = ::fchmod(fd, source.status().st_mode & 07777) == 0 ? copy_bytes(source, fd) : errno;
    // The data is flushed before the link, so the final name never appears on a half-written file.
    // An interrupted fsync is tried again; any other error ends the loop through err.
    while (!err && ::fsync(fd) != 0)
      if (errno != EINTR) err = errno;
    ::close(fd);
    if (err) return err;
    before_move(full);
    // A link never replaces: it fails when the target exists.
    if (::link(temporary.c_str(), full.c_str()) != 0) return errno;
    return 0;
  };
  int err = copy();
  // Runs after success and failure alike. Once linked, both names lead to the same file, so
  // removing this one leaves the target whole.
  fs::remove(temporary, ignored);
  if (err) return fail("could not copy to " + shown(full) + ": " + os_error_text(err));
  return {};
}

Result<Filed> inbox_file(std::string_view name, std::string_view folder) {
  if (!is_filing_folder(folder)) return fail("Tovrin does not file into " + std::string(folder) + ".");
  // The folder flag is false here because a directory is turned away by is_ordinary_file below.
  if (inbox_skip_kind(name, false)) return fail("Tovrin does not offer to move " + std::string(name) + ".");
  TOVRIN_TRY(source, files::resolve("Inbox/" + std::string(name)));
  if (!is_ordinary_file(source)) return fail(std::string(name) + " is not in your Inbox folder.");
  TOVRIN_TRY(folder_path, files::resolve(folder));
  // The name is chosen before the folder is made: in a missing folder the plain name is free, and
  // a refused name leaves no new folder behind.
  TOVRIN_TRY(target, unique_target_name(folder_path, name));
  if (auto made = make_folder(folder_path); !made) return fail(made.error());
  if (auto moved = move_to(source, target); !moved) return fail(moved.error());
  // filed_as can differ from name, as in "bill 2.pdf" for "bill.pdf"; inbox_unfile needs it to
  // find the file again.
  return Filed{std::string(name), std::string(folder), text::scrub_utf8(target.filename().native())};
}

Status inbox_unfile(const Filed& filed) {
  // The record may have come back through JSON, so its folder is checked again before it becomes
  // part of a path.
  if (!is_filing_folder(filed.folder)) return fail("Tovrin does not file into " + filed.folder + ".");
  TOVRIN_TRY(source, files::resolve(filed.folder + "/" + filed.filed_as));
  if (!is_ordinary_file(source)) return fail(filed.filed_as + " is no longer in " + filed.folder);
  TOVRIN_TRY(inbox, files::resolve("Inbox"));
  // Asks for the original name, not filed_as. If that name has been taken in the Inbox since, the
  // file comes back with a number.
  TOVRIN_TRY(target, unique_target_name(inbox, filed.name));
  if (auto made = make_folder(inbox); !made) return fail(made.error());
  return move_to(source, target);
}

Result<std::string> inbox_add(std::string_view path) {
  TOVRIN_TRY(readable, files::open_readable_file(path, files::outside_file_extensions));
  const fs::path& source = readable.path;
  if (!source.has_filename()) return fail("Tovrin can read only ordinary files, not folders or links.");
  std::string name = text::scrub_utf8(source.filename().native());
  TOVRIN_TRY(inbox, files::resolve("Inbox"));
  if (auto made = make_folder(inbox); !made) return fail(made.error());
  std::error_code ec1, ec2;
  // Both folders are resolved first, so a link or ".." in the path does not hide that they are the
  // same. If either cannot be resolved, the test is skipped and the copy goes ahead.
  fs::path from = fs::canonical(source.parent_path(), ec1);
  fs::path into = fs::canonical(inbox, ec2);
  if (!ec1 && !ec2 && from == into) return fail("It is already in your Inbox.");
  TOVRIN_TRY(target, unique_target_name(inbox, name));
  std::string new_name = text::scrub_utf8(target.filename().native());
  // The copy reads from the file opened above and does not open the path again.
  if (auto copied = copy_into_folder(readable.file, "Inbox/" + new_name); !copied) return fail(copied.error());
  return new_name;
}

Result<Trashed> inbox_trash(std::string_view name) {
  if (!check_file_name(name)) return fail("It is not in your Inbox.");
  TOVRIN_TRY(path, files::resolve("Inbox/" + std::string(name)));
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is gone can still be trashed.
  if (::lstat(path.c_str(), &st) != 0) return fail("It is no longer in your Inbox.");
  TOVRIN_TRY(where, platform::move_to_trash(path));
  return Trashed{std::string(name), text::scrub_utf8(where.native())};
}

Result<std::string> inbox_untrash(const Trashed& trashed) {
  constexpr std::string_view not_in_trash = "That is not in the Trash.";
  auto files_folder = platform::trash_files_folder();
  if (!files_folder) return fail(std::string(not_in_trash));
  fs::path item(trashed.trashed_as);
  std::string last = item.filename().native();
  // The item must lie directly in the Trash's files folder, so a record naming a path elsewhere,
  // or deeper inside a trashed folder, moves nothing.
  if (item.parent_path() != *files_folder || !check_file_name(last)) return fail(std::string(not_in_trash));
  TOVRIN_TRY(inbox, files::resolve("Inbox"));
  if (auto made = make_folder(inbox); !made) return fail(made.error());
  // If the record's original name is not a plain file name, the name the item has in the Trash is
  // used.
  std::string name = check_file_name(trashed.name) ? trashed.name : text::scrub_utf8(last);
  TOVRIN_TRY(target, unique_target_name(inbox, name));
  before_move(target);
  if (int err = platform::rename_no_replace(item, target); err != 0) return fail(os_error_text(err));
  // Comes only after the rename has succeeded, so a failed restore leaves the item and its Trash
  // record together.
  platform::forget_trash_record(item);
  return text::scrub_utf8(target.filename().native());
}

}  // namespace tovrin::inbox
