// The candidate walk over the household's folders, the verdict of one file,
// the newest-files selection, one file's text, picture kinds and the memory
// folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "models/models.h"
#include "pdf/pdf.h"
#include "retrieval/retrieval.h"

namespace tovrin::retrieval {
namespace {

constexpr std::uint64_t unknown_size = std::numeric_limits<std::uint64_t>::max();

// The part of the name after its last ".", unless that "." starts the name;
// empty when it is not UTF-8.
std::string extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!text::is_utf8(ext)) return {};
  return text::lower(ext);
}

// Whether a plain name is a README file, letters in any case.
bool readme_name(std::string_view name) {
  auto is = [&](std::string_view word) {
    return name.size() == word.size() &&
           std::equal(name.begin(), name.end(), word.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; });
  };
  return is("readme") || is("readme.md") || is("readme.txt");
}

// The names a folder held when it was last listed (none beginning with
// "."), each with its lower-case extension, kept by the folder's path while
// its device, inode and modification and change times stay the same: a name
// added, removed or renamed changes the folder's times, so a folder whose
// stamp is the one it had is not listed again. Only the names are kept; each
// entry's own status is looked at on every walk, so a file rewritten in
// place is seen at once. A listing is kept only when the folder had settled
// before it was listed and stayed the same while it was.
struct KeptName {
  std::string name;
  std::string extension;
};
using Names = std::vector<KeptName>;

class KeptListings {
 public:
  std::shared_ptr<const Names> find(const std::string& folder, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(folder);
    if (it == kept_.end() || it->second.stamp != stamp) return nullptr;
    ++figures_.kept;
    return it->second.names;
  }
  void listed(const std::string& folder, const FileStamp& stamp, std::shared_ptr<const Names> names, bool keep) {
    std::lock_guard lock(mutex_);
    ++figures_.listed;
    if (auto it = kept_.find(folder); it != kept_.end()) {
      count_ -= it->second.names->size();
      kept_.erase(it);
    }
    if (!keep) return;
    if (count_ + names->size() > kept_names_limit) {
      kept_.clear();
      count_ = 0;
    }
    count_ += names->size();
    kept_.emplace(folder, Entry{stamp, std::move(names)});
  }
  WalkFigures figures() {
    std::lock_guard lock(mutex_);
    return figures_;
  }
  static KeptListings& listings() {
    static KeptListings* kept = new KeptListings;  // never destroyed: a walk may run as the process ends
    return *kept;
  }

 private:
  // The most names kept over all folders; past it every listing is dropped.
  static constexpr std::size_t kept_names_limit = 1'000'000;
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const Names> names;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> kept_;
  std::size_t count_ = 0;
  WalkFigures figures_;
};

// The names of the open folder `fd` (whose status is `st`, taken after
// `read_at`): kept ones when its stamp is the one they were listed at,
// otherwise read from the system. Nothing when it cannot be listed.
std::shared_ptr<const Names> folder_names(int fd, const std::string& folder, const struct stat& st,
                                          const timespec& read_at) {
  KeptListings& kept = KeptListings::listings();
  const FileStamp stamp = FileStamp::of(st);
  if (auto names = kept.find(folder, stamp)) return names;
  const int copy = ::dup(fd);  // the listing's own, closed with it
  DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return nullptr;
  }
  auto names = std::make_shared<Names>();
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view raw = entry->d_name;
    if (!raw.starts_with('.')) names->push_back({std::string(raw), extension_of(raw)});
  }
  ::closedir(dir);
  struct stat after {};
  bool same = ::fstat(fd, &after) == 0 && FileStamp::of(after) == stamp;
  kept.listed(folder, stamp, names, same && settled(st, read_at));
  return names;
}

// Each entry is looked at through the open folder (no path walked again
// from the start for each), in the order the system lists them; `visit`
// gets the path as text, the extension and the entry's own status (links
// not followed). False when `folder` itself cannot be listed.
template <class Visit>
bool walk(const fs::path& folder, int depth, const std::optional<fs::path>& household, Visit& visit) {
  if (depth >= walk_depth_limit) return true;
  timespec read_at{};
  ::clock_gettime(CLOCK_REALTIME, &read_at);
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  struct stat dir_st {};
  auto names = ::fstat(dir_fd, &dir_st) == 0 ? folder_names(dir_fd, folder.native(), dir_st, read_at) : nullptr;
  if (!names) {
    ::close(dir_fd);
    return false;
  }
  const bool at_household = household && folder == *household;
  std::string base = folder.native();
  if (!base.empty() && base.back() != '/') base += '/';
  const std::size_t base_size = base.size();
  for (const auto& [name, extension] : *names) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (readme_name(name)) continue;
      base.resize(base_size);
      base += name;
      visit(base, extension, st);
    } else if (S_ISDIR(st.st_mode)) {
      if (at_household) {
        std::string shown = text::scrub_utf8(name);
        if (shown == "Beta" || shown == "Inbox") continue;
      }
      base.resize(base_size);
      base += name;
      walk(fs::path(base), depth + 1, household, visit);
    }
  }
  ::close(dir_fd);
  return true;
}

template <class Visit>
bool walk_from(const fs::path& folder, Visit& visit) {
  auto household = household_dir();
  return walk(folder, 0, household ? std::optional<fs::path>(*household) : std::nullopt, visit);
}

// The form two spellings of one path share: each run of "/" made one, as
// the path's parts compare.
std::string path_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path)
    if (c != '/' || key.empty() || key.back() != '/') key += c;
  return key;
}

// A file of a kind that is read is judged by whether it may be opened for
// reading, not by its name alone (its mode may keep Tovrin out).
FileVerdict readable_if_it_opens(const fs::path& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return Unopened{};
  return Readable{};
}


// The whole of a regular file, read into a text of its size (and on, should
// it have grown since), its bytes written once, by the reads; nothing when it
// is not one or cannot be read.
std::optional<std::string> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.emplace();
    std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
    bool failed = false;
    for (bool more = true; more && !failed; room = bytes->size() + (1 << 16)) {
      const std::size_t have = bytes->size();
      bytes->resize_and_overwrite(room, [&](char* data, std::size_t size) {
        std::size_t at = have;
        while (at < size) {
          ssize_t got = ::read(fd, data + at, size - at);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) {
            failed = got < 0;
            more = false;
            break;
          }
          at += static_cast<std::size_t>(got);
        }
        return at;
      });
    }
    if (failed) bytes.reset();
  }
  ::close(fd);
  return bytes;
}

std::string picture_text(const fs::path& path, const Sidecar& sidecar) {
  const auto* entry = catalog::entry_named(sidecar.model);
  std::string model = entry ? std::string(entry->name) : sidecar.model;
  return fmt::format("Description of the picture {}, written by {} and not the file itself; it may be wrong or incomplete.\n{}",
                     text::scrub_utf8(path.filename().native()), model, sidecar.text);
}

}  // namespace

WalkFigures walk_figures() { return KeptListings::listings().figures(); }

void walk_candidate_files(const fs::path& folder, int depth, const CandidateVisitor& visit_candidate) {
  auto household = household_dir();
  auto visit = [&](const std::string& path, std::string_view ext, const struct stat& st) {
    visit_candidate(fs::path(path), ext, static_cast<std::uint64_t>(st.st_size));
  };
  walk(folder, depth, household ? std::optional<fs::path>(*household) : std::nullopt, visit);
}

std::optional<std::string_view> picture_mime(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg" || ext == "heic" || ext == "heif") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  return std::nullopt;
}

bool is_text_kind(std::string_view ext) { return ext == "txt" || ext == "csv" || ext == "md" || ext == "json"; }

FileVerdict classify_file(const fs::path& path, std::string_view ext, std::uint64_t size) {
  if (is_text_kind(ext)) {
    if (size <= text_size_limit) return readable_if_it_opens(path);
    return NotRead{std::string(ext)};
  }
  if (ext == "pdf") {
    if (size <= pdf_size_limit) return readable_if_it_opens(path);
    return NotRead{"pdf"};
  }
  if (picture_mime(ext) && size <= picture_size_limit) {
    auto stamp = pdf::file_stamp(path);
    if (!stamp) return PictureNotDescribed{};
    auto where = sidecar_path(path, stamp->modified_ms, stamp->size);
    if (!where) return PictureNotDescribed{};
    auto bytes = read_whole(*where);
    if (!bytes || !text::is_utf8(*bytes)) return PictureNotDescribed{};
    auto sidecar = parse_sidecar(*bytes);
    if (!sidecar) return PictureNotDescribed{};
    if (sidecar->outcome == SidecarOutcome::Described) return PictureText{picture_text(path, *sidecar)};
    return NotRead{std::string(ext)};
  }
  if (ext.empty()) return NotRead{"no extension"};
  return NotRead{std::string(ext)};
}

CandidateWalk walk_newest_files(const std::vector<fs::path>& folders) {
  CandidateWalk out;
  // The kept ones' places in the walk, with the size that counts (0 for a
  // described picture).
  struct Entry {
    std::size_t at = 0;
    std::uint64_t size = 0;
  };
  std::vector<Entry> entries;
  std::unordered_set<std::string> taken;
  std::size_t folder = 0;
  // The walk's own status of each file gives its time: the file is a
  // regular one, so it is what a stat of its path would say.
  auto visit = [&](const std::string& path, std::string_view ext, const struct stat& st) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    out.files.push_back({folder, fs::path(path), std::string(ext), size, st.st_mtim.tv_sec,
                          static_cast<std::uint32_t>(st.st_mtim.tv_nsec)});
    FileVerdict verdict = classify_file(out.files.back().path, ext, size);
    bool readable = std::holds_alternative<Readable>(verdict);
    if (!readable && !std::holds_alternative<PictureText>(verdict)) return;
    if (!taken.insert(path_key(path)).second) return;
    entries.push_back({out.files.size() - 1, readable ? size : 0});
  };
  for (; folder < folders.size(); ++folder) out.listed.push_back(walk_from(folders[folder], visit));
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
    const CandidateFile& a = out.files[x.at];
    const CandidateFile& b = out.files[y.at];
    if (a.modified_s != b.modified_s) return a.modified_s > b.modified_s;
    if (a.modified_ns != b.modified_ns) return a.modified_ns > b.modified_ns;
    return compare_paths(a.path.native(), b.path.native()) < 0;
  });
  std::size_t count = 0;
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    std::uint64_t sum = total > unknown_size - entry.size ? unknown_size : total + entry.size;
    if (count < newest_file_limit && sum <= newest_byte_limit) {
      ++count;
      total = sum;
    } else {
      out.listing.older.insert(path_key(out.files[entry.at].path.native()));
    }
  }
  return out;
}

int compare_paths(std::string_view a, std::string_view b) {
  const bool a_rooted = a.starts_with('/'), b_rooted = b.starts_with('/');
  if (a_rooted != b_rooted) return a_rooted ? 1 : -1;
  // The parts after the root, one at a time: the text up to the next "/",
  // and at the end an empty part when the text ends in "/" after a part.
  struct Parts {
    std::string_view rest;
    bool done = false;
    explicit Parts(std::string_view path) : rest(path) {
      if (rest.starts_with('/')) rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
      done = rest.empty();
    }
    std::optional<std::string_view> next() {
      if (done) return std::nullopt;
      std::size_t start = rest.find_first_not_of('/');
      if (start == std::string_view::npos) {
        done = true;
        return rest.empty() ? std::nullopt : std::optional<std::string_view>(std::string_view{});
      }
      rest.remove_prefix(start);
      std::string_view part = rest.substr(0, rest.find('/'));
      rest.remove_prefix(part.size());
      return part;
    }
  };
  Parts pa(a), pb(b);
  for (;;) {
    auto x = pa.next(), y = pb.next();
    if (!x || !y) return x ? 1 : y ? -1 : 0;
    if (int c = x->compare(*y); c != 0) return c;
  }
}

bool is_older_file(const FileListing& listing, const fs::path& path) {
  if (listing.older.empty()) return false;
  const std::string& native = path.native();
  if (native.find("//") == std::string::npos) return listing.older.contains(native);
  return listing.older.contains(path_key(native));
}

std::optional<std::string> read_file_text(const fs::path& path, std::string_view ext) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > (ext == "pdf" ? pdf_size_limit : text_size_limit)) return std::nullopt;
  if (ext == "pdf") {
    auto text = pdf::pdf_text_cached(path);
    if (!text) return std::nullopt;
    bool blank = std::all_of(text->begin(), text->end(), [](unsigned char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    if (blank) return std::nullopt;
    return text;
  }
  auto bytes = read_whole(path);
  if (!bytes) return std::nullopt;
  if (is_text_kind(ext) && bytes->find('\0') == std::string::npos) return pdf::decode_legacy_text(std::move(*bytes));
  if (text::is_utf8(*bytes)) return bytes;
  return std::nullopt;
}

Result<fs::path> memory_dir() {
  if (const char* dir = std::getenv("TOVRIN_MEMORY_DIR")) return fs::path(dir);
  const char* home = std::getenv("HOME");
  if (!home) return std::unexpected(std::string("HOME not set"));
  return fs::path(home) / "Tovrin" / "Memory";
}

}  // namespace tovrin::retrieval
