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
#include <memory>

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
// `target` stays inside it.
bool link_stays_inside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Depth of the link's own folder below the staging folder.
  int depth = 0;
  for (auto part : fs::path(std::string(entry)).parent_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") return false;
    ++depth;
  }
  for (const auto& part : fs::path(std::string(target))) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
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

Status extract_into(std::string_view bytes, const fs::path& dir) {
  ArchivePtr a = open_memory(bytes);
  if (!a) return fail("the update archive could not be read");
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(std::string("the update archive could not be read: ") + archive_error_string(a.get()));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    std::string shown = text::scrub_utf8(name);
    if (name.empty() || name.front() == '/') return fail("the update archive holds an absolute path: " + shown);
    for (const auto& part : fs::path(name))
      if (part == "..") return fail("the update archive holds a path that leads out of its folder: " + shown);
    if (archive_entry_hardlink(entry)) return fail("the update archive holds a hard link: " + shown);
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name, target))
        return fail("the update archive holds a link that leads out of its folder: " + shown);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the update archive holds something that is neither a file, a folder nor a link: " + shown);
    }
    // No set-user or set-group bits from an archive.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    std::string placed = (dir / name).string();
    archive_entry_set_pathname(entry, placed.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail("the update could not be unpacked: " + text::scrub_utf8(archive_error_string(out.get())));
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int d = archive_read_data_block(a.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return fail(std::string("the update archive could not be read: ") + archive_error_string(a.get()));
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return fail("the update could not be unpacked: " + text::scrub_utf8(archive_error_string(out.get())));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail("the update could not be unpacked: " + text::scrub_utf8(archive_error_string(out.get())));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail("the update could not be unpacked: " + text::scrub_utf8(archive_error_string(out.get())));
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
