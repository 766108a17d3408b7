// Which household paths may be written, which picked files may be read, and
// the readers that open only ordinary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/text.h"
#include "files/files.h"

namespace tovrin::files {

const std::vector<std::string> outside_file_extensions = {"md",   "txt", "csv", "json", "log",  "yaml",
                                                           "yml",  "toml", "html", "xml", "pdf",  "png",
                                                           "jpg",  "jpeg", "webp", "gif", "heic", "heif"};
const std::vector<std::string> model_import_extensions = {"gguf"};

namespace {

// Places under the home folder a picked file may not come from; every name
// beginning with "." is refused as well.
constexpr std::string_view refused_home_places[] = {"library", ".ssh",    ".gnupg", ".aws", ".config",
                                                    ".docker", ".kube",   ".npmrc", ".netrc"};
// The system's own folders, each itself or anything below it. Not /root:
// only root can read it, and for root it is the home folder.
constexpr std::string_view refused_system_places[] = {"/etc", "/private", "/system", "/var", "/proc",
                                                      "/sys", "/dev",     "/run",    "/boot", "/tmp"};

// The parts of `path` after those of `root`, "." and empty parts left out;
// nothing when `path` does not begin with every part of `root`.
std::optional<std::vector<fs::path>> parts_below(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  std::vector<fs::path> rest;
  for (; p != path.end(); ++p)
    if (!p->empty() && *p != ".") rest.push_back(*p);
  return rest;
}

std::string joined(const std::vector<fs::path>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += text::scrub_utf8(part.native());
  }
  return out;
}

struct Checked {
  fs::path absolute;
  std::vector<fs::path> relative;
};

Result<Checked> check_editable(std::string_view rel) {
  TOVRIN_TRY(absolute, resolve(rel));
  TOVRIN_TRY(household, household_dir());
  auto relative = parts_below(household, absolute);
  if (!relative) return fail("path must stay inside ~/Tovrin");
  std::string first = relative->empty() ? std::string() : text::scrub_utf8(relative->front().native());
  auto real_first = real_first_part(household, absolute);
  const std::string hand_edited = first + " is edited by hand, not through the app";

  for (std::string_view name : protected_names) {
    bool hit = same_name_ignoring_case(first, name) || (real_first && same_name_ignoring_case(*real_first, name));
    if (!hit) continue;
    if (name == "Beta") return fail("Beta holds the beta's own reports, which Tovrin writes itself.");
    return fail(hand_edited);
  }

  // The same file under another name: a hard link to a protected item.
  struct stat target {}, home {};
  if (::stat(absolute.c_str(), &target) == 0 && ::stat(household.c_str(), &home) == 0) {
    for (std::string_view name : protected_names) {
      struct stat item {};
      fs::path protected_path = household / std::string(name);
      if (::stat(protected_path.c_str(), &item) != 0 || item.st_dev != home.st_dev) continue;
      if (item.st_dev == target.st_dev && item.st_ino == target.st_ino) return fail(hand_edited);
    }
  }

  struct stat own {};
  if (!relative->empty() && ::lstat(absolute.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
    return fail(joined(*relative) + " is a link, so the app does not write or delete it");
  return Checked{absolute, *relative};
}

}  // namespace

std::optional<std::string> extension_of(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return text::lower(a) == text::lower(b) || text::upper(a) == text::upper(b);
}

std::optional<std::string> real_first_part(const fs::path& household, const fs::path& path) {
  std::error_code ec;
  fs::path root = fs::canonical(household, ec);
  if (ec) return std::nullopt;
  fs::path existing = path;
  struct stat st {};
  while (::lstat(existing.c_str(), &st) != 0) {
    fs::path parent = existing.parent_path();
    if (parent.empty() || parent == existing || existing == existing.root_path()) return std::nullopt;
    existing = parent;
  }
  fs::path real = fs::canonical(existing, ec);
  if (ec) return std::nullopt;
  auto rest = parts_below(root, real);
  if (!rest || rest->empty()) return std::nullopt;
  return text::scrub_utf8(rest->front().native());
}

Result<fs::path> check_editable_path(std::string_view rel) {
  TOVRIN_TRY(checked, check_editable(rel));
  return checked.absolute;
}

Result<EditablePath> resolve_editable_path(std::string_view rel) {
  TOVRIN_TRY(checked, check_editable(rel));
  return EditablePath{checked.absolute, joined(checked.relative)};
}

std::expected<std::string, ReadError> read_whole_file(const fs::path& path) {
  auto opened = read_ordinary(path, whole_file_limit);
  if (!opened) return std::unexpected(opened.error());
  if (opened->more) return std::unexpected(ReadError{0, "larger than Tovrin reads whole"});
  return text::scrub_utf8(opened->bytes);
}

Result<ReadableFile> open_readable_file(std::string_view path_text, const std::vector<std::string>& allowed) {
  fs::path path{std::string(path_text)};
  std::string last = path.filename().native();
  bool plain = !last.empty() && last != "." && last != "..";
  std::string shown = text::scrub_utf8(plain ? last : path.native());
  const std::string not_ordinary = "Tovrin can read only ordinary files, not folders or links.";
  auto cannot_read = [&](int err) { return fail("Tovrin cannot read " + shown + ". Details: " + os_error_text(err)); };

  // A first look by name, so a device or a pipe is never opened at all.
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return cannot_read(errno);
  if (!S_ISREG(own.st_mode)) return fail(not_ordinary);

  std::string extension;
  if (auto found = plain ? extension_of(last) : std::nullopt; found && text::is_utf8(*found)) extension = text::lower(*found);
  if (std::find(allowed.begin(), allowed.end(), extension) == allowed.end() || extension.empty()) {
    if (allowed == model_import_extensions) return fail("Tovrin can import only model files, which end in .gguf.");
    if (!extension.empty()) return fail("Tovrin cannot read ." + extension + " files.");
    return fail("That file has no extension, such as .txt, so Tovrin cannot tell what it is.");
  }

  auto file = open_ordinary(path, Links::refuse);
  if (!file) {
    if (file.error().err == ELOOP || file.error().err == EINVAL) return fail(not_ordinary);
    return cannot_read(file.error().err);
  }
  // Where the open file lies, whatever was swapped in on the way to it.
  std::error_code ec;
  fs::path canonical = fs::read_symlink("/proc/self/fd/" + std::to_string(file->fd()), ec);
  if (ec) return cannot_read(ec.value());
  std::string lowered = text::lower(canonical.native());

  // The home folder as given and with its links followed: a file reached
  // through either spelling is judged by its first folder below it.
  if (const char* home = std::getenv("HOME")) {
    std::vector<std::string> homes{home};
    if (fs::path real = fs::canonical(home, ec); !ec) homes.push_back(real.native());
    for (std::string prefix : homes) {
      prefix = text::lower(prefix);
      while (prefix.ends_with('/')) prefix.pop_back();
      prefix += '/';
      if (!lowered.starts_with(prefix)) continue;
      std::string part = lowered.substr(prefix.size());
      part = part.substr(0, part.find('/'));
      bool refused = part.starts_with('.') || std::find(std::begin(refused_home_places), std::end(refused_home_places),
                                                        part) != std::end(refused_home_places);
      if (refused) return fail("Tovrin does not read files from the " + part + " folder.");
    }
  }
  for (std::string_view place : refused_system_places) {
    if (lowered == place || (lowered.starts_with(place) && lowered.size() > place.size() && lowered[place.size()] == '/'))
      return fail("Tovrin does not read system files.");
  }
  return ReadableFile{std::move(canonical), std::move(*file)};
}

Result<fs::path> check_readable_file(std::string_view path, const std::vector<std::string>& allowed) {
  TOVRIN_TRY(readable, open_readable_file(path, allowed));
  return std::move(readable.path);
}

}  // namespace tovrin::files
