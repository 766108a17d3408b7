/*
 * Finds the two Tovrin folders, keeps given paths inside the household one, and reads and writes
 * whole files there. A write takes the lock of its target, fills a Temporary beside it and renames
 * that over the target; sweep_temporary takes the same lock and then the temporary's flock, so it
 * leaves running writes alone. Reads go through open_ordinary, which judges the descriptor it
 * opened, and then OpenFile::read_up_to, which stops at a limit. Stores over their limit are moved
 * aside by quarantine_file. Failures come back as values, with the errno kept in WriteFault or
 * ReadError.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/text.h"

namespace tovrin {
namespace {

Result<fs::path> home() { return text::home_folder(); }

// One lock per target path, so two writers of one file never share its
// temporary.
std::shared_ptr<std::mutex> target_lock(const fs::path& target) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  // The key is the absolute path with "." and ".." folded by text alone, so "a/../b" and "b" share
  // one lock. Links are not followed, so two names of one file that differ by a link get two
  // locks.
  std::string key = fs::absolute(target).lexically_normal().string();
  std::lock_guard lock(guard);
  // The map holds weak pointers, so a mutex lives only while some caller holds it; the next caller
  // after that makes a new one. `guard` covers the look-up and the refill together, or two callers
  // could each make a mutex for one target.
  auto& slot = locks[key];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

// Compares part by part rather than as text, so "/home/u/Tovrin2" is not taken to be inside
// "/home/u/Tovrin".
bool begins_with(const fs::path& whole, const fs::path& prefix) {
  auto w = whole.begin();
  for (auto p = prefix.begin(); p != prefix.end(); ++p, ++w) {
    if (p->empty()) continue;  // trailing separator
    if (w == whole.end() || *w != *p) return false;
  }
  return true;
}

// The most one write call takes, and how much is written between two
// writeback hints.
constexpr std::size_t write_block = 8u << 20;

Written write_with_mode(const fs::path& target, std::string_view bytes, bool private_mode) {
  // The shared pointer is declared before the guard, so the guard unlocks first and the mutex is
  // still alive when it does.
  auto lock = target_lock(target);
  std::lock_guard guard(*lock);

  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(WriteFault{WriteFault::Step::folder, ec.value(), target});
  }
  auto write_fail = [&](int err) { return std::unexpected(WriteFault{WriteFault::Step::write, err, target}); };
  auto tmp = Temporary::beside(target, private_mode ? 0600 : 0666);
  if (!tmp) return std::unexpected(tmp.error());
  const int fd = tmp->fd();
  // The umask can take bits away from the mode given to open, so the mode is set again here,
  // before any content is written.
  if (private_mode) {
    while (::fchmod(fd, 0600) != 0) {
      if (errno != EINTR) return write_fail(errno);
    }
  }
  // A large file goes in blocks, each handed to the kernel's writeback as
  // soon as it is written, so the disk takes the earlier blocks while the
  // later ones are copied and the fsync at the rename waits for little more
  // than the last. The hint starts writing and promises nothing: the fsync
  // alone makes the file durable, and it reports any write error.
  std::size_t done = 0;
  // One write may take fewer bytes than asked, so `done` moves on by what was really taken. 20 MiB
  // taken in full goes as 8, 8 and 4 MiB, with the writeback hint after the first two; the last
  // block is left to the fsync in replace.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, write_block));
    if (n < 0) {
      if (errno == EINTR) continue;
      return write_fail(errno);
    }
    // A write that takes nothing sets no errno and would repeat for ever, so it is reported as
    // EIO.
    if (n == 0) return write_fail(EIO);
    if (done + static_cast<std::size_t>(n) < bytes.size())
      ::sync_file_range(fd, static_cast<off_t>(done), n, SYNC_FILE_RANGE_WRITE);
    done += static_cast<std::size_t>(n);
  }
  return tmp->replace(target);
}

// `rel` with each control character shown as \u00XX.
std::string shown_controls(std::string_view rel) {
  std::string out;
  for (unsigned char c : rel) {
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return text::scrub_utf8(out);
}

bool has_control(std::string_view rel) {
  return std::any_of(rel.begin(), rel.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

Result<fs::path> household_dir() {
  TOVRIN_TRY(h, home());
  return h / "Tovrin";
}

Result<fs::path> app_data_dir() {
  TOVRIN_TRY(h, home());
  return h / "Library" / "Application Support" / "Tovrin";
}

FoldersWritable folders_writable() {
  // A folder not made yet can be when the nearest folder above it can be written.
  auto can_write = [](const Result<fs::path>& dir) {
    // Without a home folder there is no path to test, and the folder counts as not writable.
    if (!dir) return false;
    fs::path at = *dir;
    std::error_code ec;
    while (!fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
    // The climb may end at an ordinary file, in which no folder can be made, so being a folder is
    // asked for as well as write permission.
    return fs::is_directory(at, ec) && ::access(at.c_str(), W_OK) == 0;
  };
  return {can_write(household_dir()), can_write(app_data_dir())};
}

std::optional<std::string> cannot_save_text(const FoldersWritable& writable) {
  const std::string lasts = " What you choose now lasts only until Tovrin quits.";
  // The case of both folders comes first; the two tests after it can then each speak of one folder
  // alone.
  if (!writable.household && !writable.app_data)
    return "Tovrin cannot save anything on this computer, because its folders in your home folder cannot be written." +
           lasts;
  if (!writable.app_data)
    return "Tovrin cannot save its settings, chats or answers on this computer, because the folder "
           "~/Library/Application Support/Tovrin cannot be written." + lasts;
  if (!writable.household)
    return "Tovrin cannot save your files, memory or routines on this computer, because the folder ~/Tovrin "
           "cannot be written." + lasts;
  return std::nullopt;
}

// Resolves the root, climbs from `path` to its nearest part that exists, resolves that too and
// compares the two. For "ROOT/a/new/x.txt" with only "ROOT/a" on the disk, "ROOT/a" is what gets
// compared, so a link at "a" that leads elsewhere gives false.
bool is_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) {
    std::error_code ec2;
    auto st = fs::symlink_status(root, ec2);
    // A root that is not on the disk yet gives true without looking at `path`; resolve has already
    // refused ".." parts by then. A root that exists but cannot be resolved, such as a dangling
    // link, gives false.
    return st.type() == fs::file_type::not_found;
  }
  fs::path existing = path;
  while (true) {
    std::error_code ec3;
    // The link itself is looked at, not what it points to, so a dangling link counts as existing.
    // The climb stops there, and canonical then fails and gives false.
    auto st = fs::symlink_status(existing, ec3);
    if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::none) break;
    // A ".." below the part that exists cannot be judged on the disk, and
    // making those folders would climb out of the existing part.
    if (existing.filename() == "..") return false;
    fs::path parent = existing.parent_path();
    if (parent.empty() || parent == existing) return false;
    existing = parent;
  }
  fs::path canon = fs::canonical(existing, ec);
  if (ec) return false;
  return begins_with(canon, canon_root);
}

namespace {

// Six letters and digits from the system's random source.
std::string random_part() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6] = {};
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // Without the random source, the clock and a count still differ per try.
    static std::atomic<std::uint64_t> count{0};
    std::uint64_t mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (count++ * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(::getpid());
    // Each step drops the lowest byte before taking one, so the six values come from bits 8 to 55
    // of `mix`.
    for (auto& b : raw) b = static_cast<unsigned char>(mix >>= 8);
  }
  std::string out;
  for (unsigned char b : raw) out += alphabet[b % alphabet.size()];
  return out;
}

constexpr std::string_view temporary_suffix = ".tmp";

}  // namespace

std::string WriteFault::text() const {
  switch (step) {
    case Step::folder: return os_error_text(err);
    case Step::write: return "could not write " + text::scrub_utf8(path.native()) + ": " + os_error_text(err);
    case Step::replace: return "could not replace " + text::scrub_utf8(path.native()) + ": " + os_error_text(err);
  }
  return os_error_text(err);
}

WriteFault::Kind WriteFault::kind() const {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return Kind::no_space;
    case EROFS: return Kind::read_only;
    case EACCES:
    case EPERM: return Kind::not_allowed;
    default: return Kind::other;
  }
}

// Names the file by its last part only; the full path appears just when save_failed_text falls
// back to text().
WriteFault::operator std::string() const { return save_failed_text(*this, text::scrub_utf8(path.filename().native())); }

std::string save_failed_text(const WriteFault& fault, std::string_view what) {
  const std::string w(what);
  switch (fault.kind()) {
    case WriteFault::Kind::no_space:
      return "There is no room left on this computer's disk to save " + w + ". Free some space and try again.";
    case WriteFault::Kind::read_only:
      return "Tovrin could not save " + w + ", because the disk it is kept on is read-only on this computer.";
    case WriteFault::Kind::not_allowed:
      return "Tovrin could not save " + w + ", because this computer does not let it write in the folder it is kept in.";
    case WriteFault::Kind::other: break;
  }
  return fault.text();
}

std::expected<Temporary, WriteFault> Temporary::beside(const fs::path& target, mode_t mode) {
  const std::string name = target.filename().native();
  // O_EXCL makes open fail with EEXIST when the name is taken, and another random name is tried,
  // up to 100 times. Any other error ends the search at once. The fault names the target, since
  // the temporary's name means nothing to the reader.
  for (int tries = 0; tries < 100; ++tries) {
    fs::path path = target.parent_path() / ("." + name + "." + random_part() + std::string(temporary_suffix));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(WriteFault{WriteFault::Step::write, errno, target});
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    return Temporary(fd, std::move(path));
  }
  return std::unexpected(WriteFault{WriteFault::Step::write, EEXIST, target});
}

// The descriptor doubles as the mark of ownership: the moved-from object is left with -1, so its
// destructor neither unlinks nor closes.
Temporary::Temporary(Temporary&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Temporary::~Temporary() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

// The order matters: the content is flushed before the rename makes it visible under the target's
// name, and the descriptor, which carries the flock, is closed only after the rename. Setting fd_
// to -1 then keeps the destructor from unlinking. On a failure fd_ stays set, and the destructor
// removes the temporary.
std::expected<void, WriteFault> Temporary::replace(const fs::path& target) {
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(WriteFault{WriteFault::Step::write, errno, target});
  }
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return std::unexpected(WriteFault{WriteFault::Step::replace, errno, target});
  ::close(std::exchange(fd_, -1));
  return {};
}

// Takes the later of the two times and asks that a full margin has passed since. With nanoseconds
// present, a change at 10.000 s read at 10.040 s is not settled, while one read at 10.060 s is.
// When both nanosecond parts are zero, the file system is taken to keep whole seconds and the
// margin is 2 s.
bool settled(const struct stat& st, const timespec& read_at) {
  std::int64_t changed = std::max(time_ns(st.st_mtim), time_ns(st.st_ctim));
  bool fine = st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0;
  std::int64_t tick = fine ? 50'000'000 : 2'000'000'000;
  return changed + tick < time_ns(read_at);
}

Written write_atomic(const fs::path& path, std::string_view bytes) { return write_with_mode(path, bytes, false); }

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks for one byte beyond the limit to learn whether there is more. With a limit of 10 and a file
// of 25 bytes it reads 11, sets `more` and cuts back to 10. The descriptor's offset moves on, the
// extra byte included, so a second call does not continue exactly where the returned bytes end.
std::expected<OpenedFile, ReadError> OpenFile::read_up_to(std::uint64_t limit) const {
  OpenedFile out;
  std::uint64_t size = static_cast<std::uint64_t>(std::max<off_t>(status_.st_size, 0));
  // The size only guides the reservation, capped at 64 MiB; the loop reads until the end or the
  // limit, so a file that grew or reports size 0 is still read.
  out.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({size, limit, 64u << 20})) + 1);
  char buffer[65536];
  while (out.bytes.size() <= limit) {
    std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit - out.bytes.size() + 1);
    ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{errno, os_error_text(errno)});
    }
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (out.bytes.size() > limit) {
    out.more = true;
    out.bytes.resize(static_cast<std::size_t>(limit));
  }
  return out;
}

std::expected<OpenFile, ReadError> open_ordinary(const fs::path& path, Links links, Access access) {
  // O_NONBLOCK keeps the open from waiting on a named pipe with no writer; the type check on the
  // descriptor then turns the pipe away.
  int flags = O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  if (access == Access::read) flags |= O_RDONLY;
  else flags |= O_RDWR | O_APPEND | (access == Access::append_or_create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return std::unexpected(ReadError{errno, os_error_text(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    return std::unexpected(ReadError{err, os_error_text(err)});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(ReadError{EINVAL, std::string(not_ordinary_text)});
  }
  return OpenFile(fd, st);
}

std::expected<OpenedFile, ReadError> read_ordinary(const fs::path& path, std::uint64_t limit, Links links) {
  auto file = open_ordinary(path, links);
  if (!file) return std::unexpected(file.error());
  return file->read_up_to(limit);
}

namespace {

std::string megabytes(std::uint64_t limit) { return std::to_string(limit >> 20) + " MB"; }

void set_aside_too_large(const fs::path& path, std::uint64_t limit) {
  quarantine_file(path, "is larger than the " + megabytes(limit) + " Tovrin reads");
}

}  // namespace

std::optional<std::string> read_store(const fs::path& path, std::uint64_t limit) {
  auto file = open_ordinary(path);
  if (!file) return std::nullopt;
  // The size known at the open spares reading a file already too large; the test of `more` below
  // catches one that grew after that.
  if (static_cast<std::uint64_t>(file->status().st_size) > limit) {
    set_aside_too_large(path, limit);
    return std::nullopt;
  }
  auto read = file->read_up_to(limit);
  if (!read) return std::nullopt;
  if (read->more) {
    set_aside_too_large(path, limit);
    return std::nullopt;
  }
  return std::move(read->bytes);
}

std::optional<std::string> read_store_end(const fs::path& path, std::uint64_t limit) {
  auto file = open_ordinary(path);
  if (!file) return std::nullopt;
  std::uint64_t size = static_cast<std::uint64_t>(file->status().st_size);
  // From the byte before the part kept, so a line that begins exactly there is whole.
  std::uint64_t start = size > limit ? size - limit - 1 : 0;
  // For 100 bytes and a limit of 10, reading starts at byte 89 and takes 11. If byte 89 is a line
  // feed, only it is dropped and the line from byte 90 stays whole; otherwise the cut runs through
  // the next line feed. With none in the part read, the result is empty text, not nothing.
  if (::lseek(file->fd(), static_cast<off_t>(start), SEEK_SET) < 0) return std::nullopt;
  auto read = file->read_up_to(limit + 1);
  if (!read) return std::nullopt;
  std::string& bytes = read->bytes;
  if (start > 0) {
    auto line_end = bytes.find('\n');
    bytes.erase(0, line_end == std::string::npos ? bytes.size() : line_end + 1);
  }
  return std::move(bytes);
}

std::optional<std::string> temporary_target(std::string_view name) {
  // "." NAME "." six letters or digits ".tmp"
  constexpr std::size_t random_size = 6;
  if (!name.starts_with('.') || !name.ends_with(temporary_suffix)) return std::nullopt;
  // For ".plan.txt.Ab3xZ9.tmp" this leaves "plan.txt.Ab3xZ9": the dot sought is seven from the
  // end, and "plan.txt" stands before it. For the bare name ".tmp" the length wraps round, substr
  // clamps it to "tmp", and the size test refuses it.
  std::string_view rest = name.substr(1, name.size() - 1 - temporary_suffix.size());
  if (rest.size() < random_size + 2 || rest[rest.size() - random_size - 1] != '.') return std::nullopt;
  std::string_view random = rest.substr(rest.size() - random_size);
  if (!std::all_of(random.begin(), random.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
    return std::nullopt;
  std::string target(rest.substr(0, rest.size() - random_size - 1));
  // These name folders, not a file a temporary could be for.
  if (target == "." || target == "..") return std::nullopt;
  return target;
}

void sweep_temporary(const fs::path& path) {
  auto target = temporary_target(path.filename().native());
  if (!target) return;
  fs::path target_path = path.parent_path() / *target;
  auto lock = target_lock(target_path);
  // Waits for a write of the same target in this process to finish before looking at the
  // temporary.
  std::lock_guard guard(*lock);
  struct stat own {}, beside {};
  if (::lstat(path.c_str(), &own) != 0 || !S_ISREG(own.st_mode)) return;
  if (::lstat(target_path.c_str(), &beside) != 0) return;
  // A writer creates its temporary and locks it in two steps; the minute's wait keeps a file
  // between the two from being taken for an abandoned one.
  if (std::time(nullptr) - own.st_mtime < 60) return;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // A live writer holds the lock from the temporary's creation to its rename.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // The name may have passed to another file since lstat, so the file is removed only if the one
    // now locked has the same inode and device as the one judged.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_ino == own.st_ino && now.st_dev == own.st_dev) ::unlink(path.c_str());
  }
  ::close(fd);
}

void sweep_temporaries_of(const fs::path& target) {
  std::error_code ec;
  // A bare file name has an empty parent, which cannot be listed, so the current folder is named
  // outright.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto of = temporary_target(it->path().filename().native());
    if (of && *of == target.filename().native()) sweep_temporary(it->path());
  }
}

std::optional<fs::path> quarantine_file(const fs::path& path, std::string_view why) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (secs < 0) secs = 0;
  if (!path.has_filename()) return std::nullopt;
  const std::string base = text::scrub_utf8(path.filename().native()) + ".corrupt-" + std::to_string(secs);
  fs::path moved;
  // RENAME_NOREPLACE makes the test for a free name and the move one step. A taken name gives
  // EEXIST and the next number is tried: "x.corrupt-50", then "x.corrupt-50-2", up to 1000 tries.
  // Any other error leaves the file where it is and gives nothing.
  for (int n = 1;; ++n) {
    moved = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, moved.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno != EEXIST || n >= 1000) return std::nullopt;
  }
  std::fprintf(stderr, "%s %s and was moved to %s\n", text::scrub_utf8(path.native()).c_str(), std::string(why).c_str(),
               text::scrub_utf8(moved.native()).c_str());
  return moved;
}

namespace files {

Result<fs::path> resolve(std::string_view rel) {
  if (has_control(rel)) return fail("path must not hold control characters: " + shown_controls(rel));
  std::string refused = "path must stay inside ~/Tovrin: " + std::string(rel);
  // Leading slashes are dropped because joining an absolute path would replace the root:
  // "/notes/a.txt" becomes "notes/a.txt" under ~/Tovrin.
  std::string_view text = rel;
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    // Whole parts are compared, so "a/../b" is refused even though it would end up inside, while a
    // name such as "..a" passes.
    if (text.substr(start, end - start) == "..") return fail(refused);
    start = end + 1;
  }
  auto root = household_dir();
  if (!root) return fail(root.error());
  fs::path joined = *root / fs::path(std::string(text));
  // The test on the text above cannot see links; this one follows them on the disk.
  if (!is_inside(*root, joined)) return fail(refused);
  return joined;
}

Written atomic_write_private(const fs::path& path, std::string_view bytes) { return write_with_mode(path, bytes, true); }

}  // namespace files
}  // namespace tovrin
