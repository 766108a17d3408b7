// Release archives: the file a download is kept in, the Info.plist check,
// and the install that extracts into a staging folder and swaps it in by
// rename.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "updates/internal.h"
#include "updates/libraries.h"
#include "updates/updates.h"

namespace tovrin::updates {
namespace {

using internal::now_ms;
using internal::without_v;

namespace fs = std::filesystem;

constexpr std::string_view staging_prefix = ".Tovrin.app.update-";

// A name mkdtemp makes from the staging pattern.
bool is_staging_name(std::string_view name) {
  if (!name.starts_with(staging_prefix) || name.size() != staging_prefix.size() + 6) return false;
  for (char c : name.substr(staging_prefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

using ArchivePtr = std::unique_ptr<archive, decltype(ArchiveLibrary::archive_read_free)>;

// An archive file read as a gzip-compressed tar. The gzip decoder is set
// rather than chosen by the first bytes, as libarchive would otherwise pass
// input that matches no decoder through unchanged. `get()` is null when the
// archive could not be opened.
class ArchiveReader {
 public:
  explicit ArchiveReader(const ArchiveFile& file) : fd_(file.fd()) {
    const ArchiveLibrary& ar = archive_library();
    if (!ar.failure.empty()) return;
    a_ = ArchivePtr(ar.archive_read_new(), ar.archive_read_free);
    if (!a_) return;
    ar.archive_read_support_format_tar(a_.get());
    if (ar.archive_read_append_filter(a_.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
        ar.archive_read_open(a_.get(), this, nullptr, &ArchiveReader::read, nullptr) != ARCHIVE_OK)
      a_.reset();
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  archive* get() const { return a_.get(); }

 private:
  // Reads at its own offset, so no other reader of the file moves it.
  static la_ssize_t read(archive* a, void* self_ptr, const void** block) {
    auto* self = static_cast<ArchiveReader*>(self_ptr);
    for (;;) {
      ssize_t n = ::pread(self->fd_, self->buffer_.data(), self->buffer_.size(), self->offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        archive_library().archive_set_error(a, errno, "%s", std::strerror(errno));
        return -1;
      }
      self->offset_ += n;
      *block = self->buffer_.data();
      return n;
    }
  }

  int fd_;
  off_t offset_ = 0;
  std::vector<char> buffer_ = std::vector<char>(65'536);
  ArchivePtr a_{nullptr, nullptr};
};

struct PlistFree {
  void operator()(plist_t p) const { plist_library().plist_free(p); }
};

std::optional<std::string> string_at(plist_t dict, const char* key) {
  const PlistLibrary& pl = plist_library();
  plist_t node = pl.plist_dict_get_item(dict, key);
  if (!node || pl.plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* raw = nullptr;
  pl.plist_get_string_val(node, &raw);
  if (!raw) return std::nullopt;
  std::string out(raw);
  std::free(raw);
  return out;
}

std::string errno_text(const fs::path& p, int err) {
  return text::scrub_utf8(p.native()) + ": " + os_error_text(err);
}

// Whether a link at `entry` (a path inside the staging folder) pointing to
// `target` stays inside it. Every ".." of the target comes before its
// names, so a link met on the way (itself checked) cannot turn a later ".."
// into a step out.
bool link_stays_inside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Depth of the link's own folder below the staging folder.
  int depth = 0;
  for (const auto& part : fs::path(std::string(entry)).parent_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") return false;
    ++depth;
  }
  bool named = false;
  for (const auto& part : fs::path(std::string(target))) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (named || --depth < 0) return false;
    } else {
      named = true;
    }
  }
  return true;
}

// A descriptor closed with this object.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The mount an entry lies on, and its inode; nothing when it cannot be
// looked at. A link is looked at itself, never what it leads to.
struct Place {
  std::uint64_t mount = 0;
  std::uint64_t inode = 0;
  bool folder = false;
};

std::optional<Place> place_of(int dir, const char* name, int flags) {
  struct statx sx {};
  if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID))
    return std::nullopt;
  return Place{sx.stx_mnt_id, sx.stx_ino, S_ISDIR(sx.stx_mode)};
}

// Deeper than any folder an update holds; what lies below stays.
constexpr int max_removal_depth = 128;

// Removes the entry `name` of the folder `parent` with all it holds, on the
// mount `mount` only: a link goes as a link, a mount (a bind mount of the
// same disk too) and all below it stay, as does anything that cannot be
// removed, with the folders that lead to it.
void remove_entry(int parent, const char* name, std::uint64_t mount, int depth) {
  auto seen = place_of(parent, name, 0);
  if (!seen || seen->mount != mount) return;
  if (!seen->folder) {
    ::unlinkat(parent, name, 0);
    return;
  }
  if (depth >= max_removal_depth) return;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::unique_ptr<DIR, decltype(&::closedir)> dir(fd < 0 ? nullptr : ::fdopendir(fd), &::closedir);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return;
  }
  // Still the folder looked at, not one put in its place since.
  auto opened = place_of(fd, "", AT_EMPTY_PATH);
  if (!opened || opened->mount != mount || opened->inode != seen->inode) return;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view entry = e->d_name;
    if (entry != "." && entry != "..") remove_entry(fd, e->d_name, mount, depth + 1);
  }
  dir.reset();
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes `path` as remove_entry does, on the mount of the folder it is in.
void remove_on_own_mount(const fs::path& path) {
  fs::path parent = path.parent_path();
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return;
  if (auto own = place_of(dir.fd, "", AT_EMPTY_PATH))
    remove_entry(dir.fd, path.filename().c_str(), own->mount, 0);
}

// A staging folder that goes away with this object, held locked until then
// (the lock goes with the descriptor, after the folder).
struct Staging {
  fs::path path;
  Fd dir{-1};
  ~Staging() { remove_on_own_mount(path); }
};

// The folder `parts` names below `root`, made as needed; no link is followed
// on the way.
std::expected<Fd, int> open_folder(int root, const std::vector<std::string>& parts) {
  Fd current(::dup(root));
  if (current.fd < 0) return std::unexpected(errno);
  for (const auto& part : parts) {
    if (::mkdirat(current.fd, part.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno);
    Fd next(::openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return std::unexpected(errno);
    current = std::move(next);
  }
  return current;
}

// Unpacks every entry below the folder `root`, each made relative to its
// descriptor, so nothing lands outside it whatever the archive holds.
Status extract_into(const ArchiveFile& file, int root) {
  ArchiveReader reader(file);
  archive* a = reader.get();
  if (!a) return fail("the update archive could not be read");
  const ArchiveLibrary& ar = archive_library();
  auto unpack_failed = [](const std::string& shown, int err) {
    return fail("the update could not be unpacked: " + shown + ": " + os_error_text(err));
  };
  for (;;) {
    archive_entry* entry = nullptr;
    int r = ar.archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(std::string("the update archive could not be read: ") + ar.archive_error_string(a));
    const char* raw = ar.archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    std::string shown = text::scrub_utf8(name);
    if (name.empty() || name.front() == '/') return fail("the update archive holds an absolute path: " + shown);
    std::vector<std::string> parts;
    for (const auto& part : fs::path(name)) {
      if (part == "..") return fail("the update archive holds a path that leads out of its folder: " + shown);
      if (part != "." && !part.empty()) parts.push_back(part.string());
    }
    if (ar.archive_entry_hardlink(entry)) return fail("the update archive holds a hard link: " + shown);
    auto type = ar.archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = ar.archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name, target))
        return fail("the update archive holds a link that leads out of its folder: " + shown);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the update archive holds something that is neither a file, a folder nor a link: " + shown);
    }
    if (parts.empty()) continue;  // "." itself
    std::string leaf = parts.back();
    parts.pop_back();
    auto folder = open_folder(root, parts);
    if (!folder) return unpack_failed(shown, folder.error());
    // No set-user or set-group bits from an archive.
    mode_t mode = ar.archive_entry_perm(entry) & 0777;
    if (type == AE_IFDIR) {
      if (::mkdirat(folder->fd, leaf.c_str(), mode | 0700) != 0 && errno != EEXIST) return unpack_failed(shown, errno);
      continue;
    }
    if (type == AE_IFLNK) {
      if (::symlinkat(ar.archive_entry_symlink(entry), folder->fd, leaf.c_str()) != 0) return unpack_failed(shown, errno);
      continue;
    }
    Fd out(::openat(folder->fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) return unpack_failed(shown, errno);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int d = ar.archive_read_data_block(a, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return fail(std::string("the update archive could not be read: ") + ar.archive_error_string(a));
      const char* p = static_cast<const char*>(block);
      for (size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(out.fd, p + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
          if (errno == EINTR) continue;
          return unpack_failed(shown, errno);
        }
        done += static_cast<size_t>(n);
      }
    }
    if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0) return unpack_failed(shown, errno);
  }
  return {};
}

}  // namespace

Result<ArchiveFile> ArchiveFile::create(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string name = (dir / ".Tovrin.app.download-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return fail(errno_text(dir, errno));
  return ArchiveFile(fd, text::scrub_utf8(dir.native()));
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      shown_dir_(std::move(other.shown_dir_)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  std::swap(shown_dir_, other.shown_dir_);
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ArchiveFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return fail("the archive could not be kept in " + shown_dir_ + ": " + os_error_text(n < 0 ? errno : ENOSPC));
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status check_info_plist(std::string_view bytes, std::string_view version) {
  const PlistLibrary& pl = plist_library();
  if (!pl.failure.empty()) return fail(std::string(unreadable_version_text));
  plist_t raw = nullptr;
  if (bytes.size() <= max_info_plist) pl.plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  std::unique_ptr<void, PlistFree> root(raw);
  if (!root || pl.plist_get_node_type(root.get()) != PLIST_DICT) return fail(std::string(unreadable_version_text));
  auto identifier = string_at(root.get(), "CFBundleIdentifier");
  auto shown = string_at(root.get(), "CFBundleShortVersionString");
  if (!identifier || !shown) return fail(std::string(unreadable_version_text));
  if (*identifier != config::identifier)
    return fail("The app inside this update is not Tovrin, so Tovrin did not keep it. It tries again at the next check.");
  std::string_view wanted = without_v(version);
  if (*shown != wanted)
    return fail("This update says it is Tovrin " + std::string(wanted) + ", but the app inside it is " + *shown +
                ", so Tovrin did not keep it. It tries again at the next check.");
  return {};
}

Status check_archive(const ArchiveFile& file, std::string_view version) {
  const std::string unreadable(unreadable_version_text);
  ArchiveReader reader(file);
  archive* a = reader.get();
  if (!a) return fail(unreadable);
  const ArchiveLibrary& ar = archive_library();
  std::optional<std::string> plist;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = ar.archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(unreadable);
    const char* raw = ar.archive_entry_pathname(entry);
    if (!raw || std::string_view(raw) != bundle_entry) continue;
    if (plist) return fail(unreadable);  // a second one
    if (ar.archive_entry_filetype(entry) != AE_IFREG || ar.archive_entry_hardlink(entry) || !ar.archive_entry_size_is_set(entry) ||
        ar.archive_entry_size(entry) < 0 || static_cast<std::uint64_t>(ar.archive_entry_size(entry)) > max_info_plist)
      return fail(unreadable);
    std::string content(static_cast<std::size_t>(ar.archive_entry_size(entry)), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
      la_ssize_t n = ar.archive_read_data(a, content.data() + got, content.size() - got);
      if (n < 0) return fail(unreadable);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    plist = std::move(content);
  }
  if (!plist) return fail(unreadable);
  return check_info_plist(*plist, version);
}

Result<fs::path> running_bundle() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const std::string not_bundled =
      "This copy of Tovrin does not run from a Tovrin.app folder (its program is not in Tovrin.app/Contents/MacOS), "
      "so it cannot install updates. Update it the way it was installed.";
  if (ec) return fail(not_bundled);
  fs::path macos = exe.parent_path();
  fs::path contents = macos.parent_path();
  fs::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.filename() != "Tovrin.app")
    return fail(not_bundled);
  return bundle;
}

void remove_left_staging(const fs::path& bundle) {
  fs::path parent = bundle.parent_path();
  if (parent.empty()) parent = ".";
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (is_staging_name(it->path().filename().native())) found.push_back(it->path());
  for (const auto& path : found) {
    // A link or a file is not opened; a folder an install holds is not locked.
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0 || ::flock(dir.fd, LOCK_EX | LOCK_NB) != 0) continue;
    // Still the folder that was locked, not one put in its place since.
    struct stat held {}, named {};
    if (::fstat(dir.fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
      continue;
    remove_on_own_mount(path);
  }
}

Status install_archive(const ArchiveFile& archive, std::string_view version, const fs::path& bundle,
                       const std::string& program_name) {
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("the installed Tovrin.app is not a folder: " + text::scrub_utf8(bundle.native()));
  remove_left_staging(bundle);
  fs::path parent = bundle.parent_path();
  std::string tmpl = (parent / (std::string(staging_prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return fail("no staging folder for the update: " + errno_text(parent, errno));
  Staging staging{fs::path(tmpl)};
  staging.dir = Fd(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (staging.dir.fd < 0 || ::flock(staging.dir.fd, LOCK_EX) != 0)
    return fail("the staging folder could not be opened: " + errno_text(staging.path, errno));

  if (auto unpacked = extract_into(archive, staging.dir.fd); !unpacked) return unpacked;
  fs::path staged = staging.path / "Tovrin.app";
  if (::lstat(staged.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("the update holds no Tovrin.app folder");
  auto plist = read_ordinary(staged / "Contents" / "Info.plist", max_info_plist + 1, Links::refuse);
  if (!plist || plist->more) return fail(std::string(unreadable_version_text));
  if (auto checked = check_info_plist(plist->bytes, version); !checked) return checked;
  fs::path program = staged / "Contents" / "MacOS" / program_name;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail("the update holds no program Contents/MacOS/" + text::scrub_utf8(program_name));

  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0)
    return fail("the new Tovrin.app could not take the place of the old: " + errno_text(bundle, errno));
  // The old copy now sits in the staging folder, which goes with it.
  return {};
}

}  // namespace tovrin::updates
