#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace tovrin {
namespace {

Result<fs::path> home() { return text::home_folder(); }

// One lock per target path, so two writers of one file never share its
// temporary.
std::shared_ptr<std::mutex> target_lock(const fs::path& target) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::string key = fs::absolute(target).lexically_normal().string();
  std::lock_guard lock(guard);
  auto& slot = locks[key];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

bool begins_with(const fs::path& whole, const fs::path& prefix) {
  auto w = whole.begin();
  for (auto p = prefix.begin(); p != prefix.end(); ++p, ++w) {
    if (p->empty()) continue;  // trailing separator
    if (w == whole.end() || *w != *p) return false;
  }
  return true;
}

Status write_with_mode(const fs::path& target, std::string_view bytes, bool private_mode) {
  auto lock = target_lock(target);
  std::lock_guard guard(*lock);

  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  fs::path tmp = temporary_path(target);
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_mode ? 0600 : 0666);
  if (fd < 0) return fail("could not write " + text::scrub_utf8(tmp.native()) + ": " + os_error_text(errno));
  auto close_fail = [fd](std::string text) {
    ::close(fd);
    return fail(std::move(text));
  };
  if (private_mode) {
    while (::fchmod(fd, 0600) != 0) {
      if (errno != EINTR) return close_fail(os_error_text(errno));
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return close_fail(os_error_text(errno));
    }
    if (n == 0) return close_fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return close_fail(os_error_text(errno));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return fail("could not replace " + text::scrub_utf8(target.native()) + ": " + os_error_text(errno));
  return {};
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

bool is_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) {
    std::error_code ec2;
    auto st = fs::symlink_status(root, ec2);
    return st.type() == fs::file_type::not_found;
  }
  fs::path existing = path;
  while (true) {
    std::error_code ec3;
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

fs::path temporary_path(const fs::path& target) {
  std::string name = target.filename().string();
  return target.parent_path() / (target.has_extension() ? name + ".tmp" : name + "..tmp");
}

Status write_atomic(const fs::path& path, std::string_view bytes) { return write_with_mode(path, bytes, false); }

std::optional<std::string> read_store(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out = std::move(text);
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

std::optional<fs::path> quarantine_file(const fs::path& path) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (secs < 0) secs = 0;
  if (!path.has_filename()) return std::nullopt;
  const std::string base = text::scrub_utf8(path.filename().native()) + ".corrupt-" + std::to_string(secs);
  fs::path moved;
  for (int n = 1;; ++n) {
    moved = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, moved.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno != EEXIST || n >= 1000) return std::nullopt;
  }
  std::fprintf(stderr, "%s could not be read and was moved to %s\n", text::scrub_utf8(path.native()).c_str(), text::scrub_utf8(moved.native()).c_str());
  return moved;
}

namespace files {

Result<fs::path> resolve(std::string_view rel) {
  std::string refused = "path must stay inside ~/Tovrin: " + std::string(rel);
  std::string_view text = rel;
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "..") return fail(refused);
    start = end + 1;
  }
  auto root = household_dir();
  if (!root) return fail(root.error());
  fs::path joined = *root / fs::path(std::string(text));
  if (!is_inside(*root, joined)) return fail(refused);
  return joined;
}

Status atomic_write_private(const fs::path& path, std::string_view bytes) { return write_with_mode(path, bytes, true); }

}  // namespace files
}  // namespace tovrin
