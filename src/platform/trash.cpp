/*
 * Moves an entry into the desktop Trash under a free name. move_to_trash reserves a candidate name
 * by creating its info record exclusively, then renames the entry into files/ with
 * rename_no_replace; on a clash it removes the record and tries the next number. Record and item
 * share one name, which is how forget_trash_record finds the record from the item's path.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "core/text.h"

namespace tovrin::platform {
namespace {

// Percent-encoding of a path for the record's Path= line: everything but
// unreserved characters and "/".
std::string encode_path(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned, or those above 127 could give a negative index into hex. A space
  // becomes %20, and a multi-byte character is encoded byte by byte.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<fs::path> trash_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is ignored in favour of the default under the home folder.
  if (data && *data == '/') return fs::path(data) / "Trash";
  TOVRIN_TRY(home, text::home_folder());
  return home / ".local" / "share" / "Trash";
}

// "name", then "stem 2.ext", "stem 3.ext", …
std::string numbered(const std::string& name, unsigned n) {
  if (n < 2) return name;
  auto dot = name.rfind('.');
  std::string stem = name, ending;
  // A leading dot starts no ending: ".profile" becomes ".profile 2", while "a.tar.gz" becomes
  // "a.tar 2.gz".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ending = name.substr(dot);
  }
  return stem + " " + std::to_string(n) + ending;
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

}  // namespace

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Only these two errors lead to the link fallback; any other, EEXIST included, is the final
  // answer.
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the flag: a hard link refuses an existing target
  // too, then the old name goes. Folders cannot be linked.
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link to a folder is not taken for a folder.
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return err;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    // Saved before the next unlink can change errno; that unlink takes the new name away again so
    // the entry does not stay under both.
    int e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

Result<fs::path> trash_files_folder() {
  TOVRIN_TRY(trash, trash_folder());
  return trash / "files";
}

Result<fs::path> move_to_trash(const fs::path& path) {
  TOVRIN_TRY(trash, trash_folder());
  std::error_code ec;
  fs::create_directories(trash / "files", ec);
  if (!ec) fs::create_directories(trash / "info", ec);
  if (ec) return fail(os_error_text(ec.value()));
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  std::string name = path.filename().string();
  std::string record = "[Trash Info]\nPath=" + encode_path(absolute.lexically_normal().string()) +
                       "\nDeletionDate=" + deletion_date() + "\n";
  for (unsigned n = 1; n < 10'000; ++n) {
    std::string candidate = numbered(name, n);
    fs::path info = trash / "info" / (candidate + ".trashinfo");
    // The record claims the name first; a name taken in either folder is skipped.
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    // Kept before close and unlink can overwrite it.
    int write_err = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info.c_str());
      return fail(os_error_text(write_err));
    }
    fs::path target = trash / "files" / candidate;
    // An item in files/ that has no record gets past the exclusive open and is caught here as
    // EEXIST.
    int err = rename_no_replace(path, target);
    if (err == 0) return target;
    ::unlink(info.c_str());
    if (err == EEXIST) continue;
    return fail(os_error_text(err));
  }
  // Reached only when all 9999 candidate names were taken.
  return fail(os_error_text(EEXIST));
}

void forget_trash_record(const fs::path& trashed) {
  // Expects a path as move_to_trash returns it: Trash/files/a 2.txt leads to Trash/info/a
  // 2.txt.trashinfo.
  fs::path info = trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo");
  ::unlink(info.c_str());
}

}  // namespace tovrin::platform
