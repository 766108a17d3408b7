// How far this process's resident memory rose at its peak, for tests that
// show a cap holds against a peer that sends too much.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace tovrin::testing {

// A size field of /proc/self/status ("VmRSS", "VmHWM") in bytes.
inline std::uint64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) {
      std::istringstream value(line.substr(field.size() + 1));
      std::uint64_t kb = 0;
      value >> kb;
      return kb * 1024;
    }
  return 0;
}

class PeakGrowth {
 public:
  // Sets the peak back to the present size (the kernel allows it since
  // Linux 4.0), so only what follows counts.
  PeakGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = status_bytes("VmRSS");
  }
  // The peak since then, less the size then.
  std::uint64_t bytes() const {
    std::uint64_t peak = status_bytes("VmHWM");
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  std::uint64_t start_ = 0;
};

}  // namespace tovrin::testing
