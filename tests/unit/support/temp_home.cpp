#include "support/temp_home.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovrin::testing {

TempHome::TempHome() {
  // Under the build folder rather than /tmp: files picked from the home
  // folder must not lie in a system place the outside-file check refuses.
  std::filesystem::path base = TOVRIN_TEST_HOME_BASE;
  std::filesystem::create_directories(base);
  std::string tmpl = (base / "tovrin-home-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (old_home_)
    setenv("HOME", old_home_->c_str(), 1);
  else
    unsetenv("HOME");
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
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
  return st.st_mode & 07777;
}

}  // namespace tovrin::testing
