// The two Tovrin folders, containment of page- and AI-given paths in the
// household folder, the one safe opener every store and household file is
// read through, the atomic whole-file write, and moving aside a store that
// cannot be parsed or is too large to read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin {

namespace fs = std::filesystem;

// ~/Tovrin and ~/Library/Application Support/Tovrin, from HOME at each call
// ("HOME not set" without it). Neither is created here.
Result<fs::path> household_dir();
Result<fs::path> app_data_dir();

// Whether each Tovrin folder can be written now: not when it is on a
// read-only file system or one this user may not write in, nor when it is
// missing and the nearest folder above it is so.
struct FoldersWritable {
  bool household = true;
  bool app_data = true;
  bool operator==(const FoldersWritable&) const = default;
};
FoldersWritable folders_writable();
// The household's sentence for what Tovrin cannot save while a folder
// cannot be written; nothing when both can.
std::optional<std::string> cannot_save_text(const FoldersWritable& writable);

// True when `path`, links followed, lies inside `root`, links followed.
bool is_inside(const fs::path& root, const fs::path& path);

// ------------------------------------------------------------ the safe opener

// A read failure: the system's error number (EINVAL for "not an ordinary
// file", EFBIG for a file over its limit), and its text.
struct ReadError {
  int err = 0;
  std::string text;
};

struct OpenedFile {
  std::string bytes;  // at most the limit asked for
  bool more = false;  // the file holds more than that
};

inline constexpr std::string_view not_ordinary_text = "not an ordinary file, so Tovrin did not open it";

// Whether a link as the path's last part is followed, or refused (ELOOP).
enum class Links { follow, refuse };
// Reading; or appending to a file that exists (read too, from any offset);
// or appending, the file made (mode 0666 less the umask) when missing.
enum class Access { read, append, append_or_create };

// An ordinary file opened through open_ordinary; the descriptor closes with it.
class OpenFile {
 public:
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  // The file as it was judged once open.
  const struct stat& status() const { return status_; }
  // At most `limit` bytes from the descriptor's offset onwards; `more` when
  // the file holds more.
  std::expected<OpenedFile, ReadError> read_up_to(std::uint64_t limit) const;

 private:
  friend std::expected<OpenFile, ReadError> open_ordinary(const fs::path&, Links, Access);
  OpenFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
  int fd_;
  struct stat status_;
};

// The one safe opener: never blocks on a named pipe or a device, and judges
// the open descriptor, so only an ordinary file is ever given (anything else
// fails with not_ordinary_text), whatever was swapped in before the open.
std::expected<OpenFile, ReadError> open_ordinary(const fs::path& path, Links links = Links::follow,
                                                 Access access = Access::read);

// The first `limit` bytes of an ordinary file through open_ordinary.
std::expected<OpenedFile, ReadError> read_ordinary(const fs::path& path, std::uint64_t limit,
                                                   Links links = Links::follow);

// The most a store (settings, a definition, proposals, routines) is read:
// far above any real one.
inline constexpr std::uint64_t store_limit = 8u << 20;

// A store's whole content through open_ordinary; nothing when it is missing,
// cannot be read, or is not an ordinary file. A store larger than `limit` is
// moved aside (quarantine_file, saying it is too large) and gives nothing,
// so it is neither read nor later overwritten.
std::optional<std::string> read_store(const fs::path& path, std::uint64_t limit = store_limit);

// The last `limit` bytes of a store kept line by line, from the first line
// that begins within them; nothing as read_store.
std::optional<std::string> read_store_end(const fs::path& path, std::uint64_t limit);

// ------------------------------------------------------------ file versions

// Nanoseconds since 1970 of a file time.
inline std::int64_t time_ns(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// What tells one version of a file from another: a store replaced by rename
// gets a new inode, and a write in place changes the size or the change time.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
  static FileStamp of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), time_ns(st.st_mtim), time_ns(st.st_ctim)};
  }
};

// The recent-change rule. A second write within one tick of the file
// system's clock leaves the times as they were, so what was read from a file
// may be kept by its stamp only when the file last changed well over a tick
// before `read_at` (the system time, CLOCK_REALTIME, the file system's own
// clock: never a test clock, taken before `st`). Times with nanoseconds come
// from the kernel's clock, whose tick is at most 10 ms: 50 ms is kept clear;
// a file system that keeps whole seconds (or two, as FAT) has a tick that
// long: 2 s.
bool settled(const struct stat& st, const timespec& read_at);

// ------------------------------------------------------------ writing

// A write that failed: at which step, the system's error number and the
// file it was for (the target, never its temporary).
struct WriteFault {
  enum class Step { folder, write, replace };
  // What the household can do about it: free space (ENOSPC, EDQUOT), a
  // read-only file system (EROFS), a folder this user may not write in
  // (EACCES, EPERM), or anything else.
  enum class Kind { no_space, read_only, not_allowed, other };
  Step step = Step::write;
  int err = 0;
  fs::path path;

  Kind kind() const;
  // "could not write PATH: No space left on device (os error 28)", "could
  // not replace PATH: …"; a folder that could not be made gives the
  // system's text alone.
  std::string text() const;
  // save_failed_text naming the file: what a caller that says nothing of
  // its own shows.
  operator std::string() const;
};

// The one wording of a failed save for the household, `what` naming what
// was being saved ("the settings", "this chat"): "There is no room left on
// this computer's disk to save the settings. Free some space and try
// again.", and likewise for a read-only disk and a folder Tovrin may not
// write in; any other fault in the system's words (WriteFault::text).
std::string save_failed_text(const WriteFault& fault, std::string_view what);

// A whole-file write: done, or its fault.
using Written = std::expected<void, WriteFault>;

// The whole content goes to a temporary beside the target, flushed to the
// disk, then renamed over it; readers see the old file or the new, never a
// mix. Writes of one target in this process are serialised; each write has a
// temporary of its own (see Temporary), so no writer, in this process or
// another, ever touches another's; it is removed on every failure.
Written write_atomic(const fs::path& path, std::string_view bytes);

// A file being written beside its target under a name no other writer has
// (".NAME.XXXXXX.tmp", made new with O_EXCL: "settings.json" ->
// ".settings.json.Ab3xZ9.tmp"), locked (flock) while it is open, so a
// listing tells a write going on from one a killed process left. Removed
// when dropped, unless it replaced its target.
class Temporary {
 public:
  // A new temporary for `target`, `mode` as open(2) takes it (the umask
  // applies).
  static std::expected<Temporary, WriteFault> beside(const fs::path& target, mode_t mode);
  Temporary(Temporary&& other) noexcept;
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary();

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Flushed to the disk and renamed over `target`; on failure the
  // temporary goes with this object.
  std::expected<void, WriteFault> replace(const fs::path& target);

 private:
  Temporary(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  fs::path path_;
};

// The target whose temporary a name is (".plan.txt.Ab3xZ9.tmp" ->
// "plan.txt"); nothing for any other name ("plan.txt.tmp", "data.tmp").
std::optional<std::string> temporary_target(std::string_view name);

// Removes `path`, a temporary name, when it is left from a write that no
// longer runs (a killed save): its target sits beside it, no writer holds
// its lock, and it has not changed for a minute. Listings leave every
// temporary name out, removed or not.
void sweep_temporary(const fs::path& path);
// sweep_temporary for each temporary of `target` in its folder.
void sweep_temporaries_of(const fs::path& target);

// Moves an unparsable store aside as "NAME.corrupt-SECONDS" (with "-2",
// "-3", … when that name is taken, so no earlier copy is overwritten) and
// says on standard error that it `why` ("could not be read" unless told);
// gives the new path, or nothing when it was not moved.
std::optional<fs::path> quarantine_file(const fs::path& path, std::string_view why = "could not be read");

namespace files {

// A relative path from the page or the AI, taken under ~/Tovrin; ".." parts
// and paths whose real place is outside are refused with
// "path must stay inside ~/Tovrin: {}", and a path holding NUL or another
// control character (which the system calls would cut or take otherwise)
// with "path must not hold control characters: {}" (each shown as \u00XX).
Result<fs::path> resolve(std::string_view rel);

// As write_atomic, with the file's mode exactly 0600.
Written atomic_write_private(const fs::path& path, std::string_view bytes);

}  // namespace files
}  // namespace tovrin
