/*
 * Makes folders for tests, points HOME at one of them while a TempHome lives, and reads, writes
 * and inspects files. The first make_test_folder call creates the run folder, and each folder
 * after that goes inside it. A TempHome removes its own folder; the others stay until the run
 * folder goes at program end.
 */
#include "support/temp_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovrin::testing {
namespace {

// The user's cache folder, read before any test moves HOME.
const std::filesystem::path cache_folder = [] {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative value is passed over for HOME. If neither is absolute the path stays empty, and
  // RunFolder throws on it.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  return home && home[0] == '/' ? std::filesystem::path(home) / ".cache" : std::filesystem::path();
}();

std::filesystem::path make_folder(const std::filesystem::path& parent, std::string_view prefix) {
  std::filesystem::create_directories(parent);
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + parent.string());
  return tmpl;
}

// This program's folder, made at first use and removed when the program
// ends (by the process that made it, not by a forked child that exits).
class RunFolder {
 public:
  RunFolder() : owner_(::getpid()) {
    if (cache_folder.empty()) throw std::runtime_error("neither XDG_CACHE_HOME nor HOME is set");
    path_ = make_folder(cache_folder / "tovrin-tests", "run-");
  }
  ~RunFolder() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  pid_t owner_;
  std::filesystem::path path_;
};

}  // namespace

std::filesystem::path make_test_folder(std::string_view prefix) {
  // Made once even when threads race here; if the constructor throws, the next call tries again.
  static const RunFolder run;
  return make_folder(run.path(), prefix);
}

TempHome::TempHome() : path_(make_test_folder("home-")) {
  // Left without a value when HOME was unset, so the destructor can tell that from an empty HOME.
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (old_home_)
    setenv("HOME", old_home_->c_str(), 1);
  else
    unsetenv("HOME");
  std::error_code ec;
  // A test may have taken away the owner's rights to this folder, which would stop its removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives an empty string, just as an empty file does.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the set-id and sticky bits but drops the file type: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

}  // namespace tovrin::testing
