/*
 * Lists the entries of the household's Inbox, newest first, and marks the ones that filing passes
 * over. inbox_list takes each entry's own metadata, then gives its name and folder flag to
 * inbox_skip_kind, whose answer stays a SkipKind until to_json turns it into a word. With no
 * household, or an Inbox that cannot be opened, the list is empty and no error is reported.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "core/files.h"
#include "core/record.h"
#include "core/text.h"
#include "inbox/inbox.h"

namespace tovrin::inbox {
namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Times before 1970 become 0 because the result is unsigned. 1 s and 500,000,000 ns give 1500.
std::uint64_t millis(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

}  // namespace

std::string_view skip_word(SkipKind kind) {
  switch (kind) {
    case SkipKind::SystemJunk: return "system_junk";
    case SkipKind::Program: return "program";
    case SkipKind::Folder: return "folder";
    case SkipKind::Downloading: return "downloading";
    case SkipKind::Ours: return "ours";
  }
  return "";
}

std::optional<SkipKind> inbox_skip_kind(std::string_view name, bool folder) {
  std::string lower = text::lower_ascii(name);
  if (!lower.empty() &&
      (one_of(lower, {"icon\r", ".ds_store", ".localized", "desktop.ini"}) || lower.front() == '.'))
    return SkipKind::SystemJunk;
  // Programs are tested before folders because an application bundle is a directory: "Foo.app"
  // gives Program. The download endings come after, so a directory named "x.download" gives
  // Folder.
  auto dot = lower.rfind('.');
  std::string_view extension = dot == std::string::npos ? std::string_view{} : std::string_view(lower).substr(dot + 1);
  if (one_of(extension, {"app", "dmg", "pkg", "iso", "exe", "msi", "deb", "rpm", "mpkg", "appimage"}))
    return SkipKind::Program;
  if (folder) return SkipKind::Folder;
  if (one_of(extension, {"crdownload", "part", "download", "partial", "tmp", "opdownload"}))
    return SkipKind::Downloading;
  if (lower == "readme.md" || lower == "readme.txt") return SkipKind::Ours;
  return std::nullopt;
}

Json to_json(const InboxItem& item) {
  return record::fields({{"name", item.name},
                         {"bytes", item.bytes},
                         {"modified_ms", item.modified_ms},
                         {"skip", item.skip ? Json(std::string(skip_word(*item.skip))) : Json(nullptr)}});
}

std::vector<InboxItem> inbox_list() {
  std::vector<InboxItem> items;
  auto household = household_dir();
  if (!household) return items;
  fs::path inbox = *household / "Inbox";
  DIR* dir = ::opendir(inbox.c_str());
  if (!dir) return items;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    InboxItem item;
    // Only the shown name is scrubbed. The path and the skip test use the raw bytes, so a name
    // that is not valid UTF-8 still finds its entry.
    item.name = text::scrub_utf8(raw);
    // The entry's own metadata: a link is never followed, so a link to a
    // folder is not a folder here.
    struct stat st {};
    bool folder = false;
    if (::lstat((inbox / std::string(raw)).c_str(), &st) == 0) {
      folder = S_ISDIR(st.st_mode);
      item.bytes = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
      item.modified_ms = millis(st.st_mtim);
    } else {
      // An entry that lstat cannot read is still listed, with its kind taken from the directory
      // record.
      folder = entry->d_type == DT_DIR;
    }
    item.skip = inbox_skip_kind(raw, folder);
    items.push_back(std::move(item));
  }
  ::closedir(dir);
  // Entries with equal times keep the order readdir gave them.
  std::stable_sort(items.begin(), items.end(),
                   [](const InboxItem& a, const InboxItem& b) { return a.modified_ms > b.modified_ms; });
  return items;
}

}  // namespace tovrin::inbox
