/*
 * Answers questions about the machine and its user from the password database, the os-release
 * files, /proc and compile-time constants. The user's name and the system's version pass through
 * lossy before they are handed out. The program lookups are layered: program_beside_running gets
 * the path from running_executable, program_beside takes its folder, and program_in_folder makes
 * the one check on the file itself. Nothing is cached, so a call reads the system afresh.
 */
#include "platform/system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/text.h"
#include "platform/machine.h"

namespace tovrin::platform {
namespace {

std::string lossy(std::string_view bytes) { return text::scrub_utf8(bytes); }

// One os-release value: unquoted, or in single or double quotes (where a
// backslash keeps the next character).
std::string release_value(std::string_view v) {
  v = text::trim_ascii(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char quote = v.front();
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // In double quotes the backslash is dropped and the next character kept, so a\"b gives a"b;
      // in single quotes it stays. The bound check leaves a backslash at the very end as it is.
      if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::optional<std::string> user_full_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the strings did not fit, so the buffer doubles until they do or it has reached 1
  // MiB. The entry's pointers lead into buf, which therefore must not be resized once the call has
  // succeeded.
  while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!found || !found->pw_gecos) return std::nullopt;
  std::string_view gecos = found->pw_gecos;
  std::string name = lossy(text::trim_ascii(gecos.substr(0, gecos.find(','))));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> os_version_from_release(std::string_view text) {
  std::string name = "Linux", version;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::string_view l = text::trim_ascii(line);
    if (l.starts_with("NAME=")) {
      std::string v = release_value(l.substr(5));
      // An empty NAME= keeps the name held so far, whereas an empty VERSION_ID= clears the
      // version.
      if (!v.empty()) name = v;
    } else if (l.starts_with("VERSION_ID=")) {
      version = release_value(l.substr(11));
    }
  }
  if (version.empty()) return std::nullopt;
  return lossy(name + " " + version);
}

std::optional<std::string> os_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    // The first file that opens settles the answer, even when it yields no version.
    if (!in) continue;
    std::stringstream buf;
    buf << in.rdbuf();
    return os_version_from_release(buf.str());
  }
  return std::nullopt;
}

std::string web_engine_version() { return TOVRIN_WEB_ENGINE_VERSION; }

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#else
  return "unknown";
#endif
}

Result<std::string> running_process_lines() {
  // Opened only to learn whether /proc can be read and, if not, why.
  DIR* dir = ::opendir("/proc");
  if (!dir) return fail(os_error_text(errno));
  ::closedir(dir);
  return process_lines("/proc");
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> program_in_folder(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path program = folder / name;
  // Only the file type is tested, not whether the file may be executed.
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return program;
}

std::optional<std::filesystem::path> program_beside(const std::filesystem::path& executable, std::string_view name) {
  // A bare name such as "app" has no parent path; joining an empty folder would look in the
  // current directory instead.
  if (executable.empty() || !executable.has_parent_path()) return std::nullopt;
  return program_in_folder(executable.parent_path(), name);
}

std::optional<std::filesystem::path> program_beside_running(std::string_view name) {
  auto exe = running_executable();
  if (!exe) return std::nullopt;
  return program_beside(*exe, name);
}

}  // namespace tovrin::platform
