// Reading release archives: the Info.plist check, and the install that
// extracts into a staging folder and swaps it in by rename.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <memory>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "updates/internal.h"
#include "updates/updates.h"

namespace tovrin::updates {
namespace {

using internal::now_ms;
using internal::without_v;

namespace fs = std::filesystem;

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

ArchivePtr open_memory(std::string_view bytes) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (!a) return a;
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) a.reset();
  return a;
}

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};

std::optional<std::string> string_at(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* raw = nullptr;
  plist_get_string_val(node, &raw);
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

// A staging folder that goes away with this object unless kept.
struct Staging {
  fs::path path;
  ~Staging() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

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

// Unpacks every entry below `dir`, each made relative to the folder's own
// descriptor, so nothing lands outside it whatever the archive holds.
Status extract_into(std::string_view bytes, const fs::path& dir) {
  ArchivePtr a = open_memory(bytes);
  if (!a) return fail("the update archive could not be read");
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return fail("the staging folder could not be opened: " + errno_text(dir, errno));
  auto unpack_failed = [](const std::string& shown, int err) {
    return fail("the update could not be unpacked: " + shown + ": " + os_error_text(err));
  };
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(std::string("the update archive could not be read: ") + archive_error_string(a.get()));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    std::string shown = text::scrub_utf8(name);
    if (name.empty() || name.front() == '/') return fail("the update archive holds an absolute path: " + shown);
    std::vector<std::string> parts;
    for (const auto& part : fs::path(name)) {
      if (part == "..") return fail("the update archive holds a path that leads out of its folder: " + shown);
      if (part != "." && !part.empty()) parts.push_back(part.string());
    }
    if (archive_entry_hardlink(entry)) return fail("the update archive holds a hard link: " + shown);
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name, target))
        return fail("the update archive holds a link that leads out of its folder: " + shown);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the update archive holds something that is neither a file, a folder nor a link: " + shown);
    }
    if (parts.empty()) continue;  // "." itself
    std::string leaf = parts.back();
    parts.pop_back();
    auto folder = open_folder(root.fd, parts);
    if (!folder) return unpack_failed(shown, folder.error());
    // No set-user or set-group bits from an archive.
    mode_t mode = archive_entry_perm(entry) & 0777;
    if (type == AE_IFDIR) {
      if (::mkdirat(folder->fd, leaf.c_str(), mode | 0700) != 0 && errno != EEXIST) return unpack_failed(shown, errno);
      continue;
    }
    if (type == AE_IFLNK) {
      if (::symlinkat(archive_entry_symlink(entry), folder->fd, leaf.c_str()) != 0) return unpack_failed(shown, errno);
      continue;
    }
    Fd out(::openat(folder->fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) return unpack_failed(shown, errno);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int d = archive_read_data_block(a.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return fail(std::string("the update archive could not be read: ") + archive_error_string(a.get()));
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

Status check_info_plist(std::string_view bytes, std::string_view version) {
  plist_t raw = nullptr;
  if (bytes.size() <= max_info_plist) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  std::unique_ptr<void, PlistFree> root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return fail(std::string(unreadable_version_text));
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

Status check_archive(std::string_view bytes, std::string_view version) {
  const std::string unreadable(unreadable_version_text);
  ArchivePtr a = open_memory(bytes);
  if (!a) return fail(unreadable);
  std::optional<std::string> plist;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(unreadable);
    const char* raw = archive_entry_pathname(entry);
    if (!raw || std::string_view(raw) != bundle_entry) continue;
    if (plist) return fail(unreadable);  // a second one
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) || !archive_entry_size_is_set(entry) ||
        archive_entry_size(entry) < 0 || static_cast<std::uint64_t>(archive_entry_size(entry)) > max_info_plist)
      return fail(unreadable);
    std::string content(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
      la_ssize_t n = archive_read_data(a.get(), content.data() + got, content.size() - got);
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

Status install_archive(std::string_view archive, std::string_view version, const fs::path& bundle,
                       const std::string& program_name) {
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("the installed Tovrin.app is not a folder: " + text::scrub_utf8(bundle.native()));
  fs::path parent = bundle.parent_path();
  std::string tmpl = (parent / ".Tovrin.app.update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail("no staging folder for the update: " + errno_text(parent, errno));
  Staging staging{fs::path(tmpl)};

  if (auto unpacked = extract_into(archive, staging.path); !unpacked) return unpacked;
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
