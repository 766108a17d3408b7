// Temporary folders for tests, under the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache) in tovrin-tests/run-XXXXXX, one folder per
// test program run, removed when the program ends. Not /tmp, and not the
// build folder (which may itself lie in /tmp): files picked from the home
// folder must not lie in a system place the outside-file check refuses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::testing {

// A fresh empty folder named PREFIX and six random characters in this
// run's folder.
std::filesystem::path make_test_folder(std::string_view prefix);

// A temporary HOME for one test: both Tovrin folders live below it, and the
// previous HOME comes back when the test ends.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path household() const { return path_ / "Tovrin"; }
  std::filesystem::path app_data() const { return path_ / "Library" / "Application Support" / "Tovrin"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);
// The permission bits of `p` (links followed); a failed look-up fails the test.
unsigned mode_of(const std::filesystem::path& p);

}  // namespace tovrin::testing
