// The models folder and model files of a given size, for the models' tests.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/temp_home.h"

namespace tovrin::testing {

constexpr std::uint64_t gib8 = 8589934592;
constexpr std::uint64_t gib16 = 17179869184;

inline std::filesystem::path models_dir(const TempHome& home) { return home.app_data() / "models"; }

inline void sized_file(const std::filesystem::path& p, std::uint64_t size) {
  write_file(p, "");
  std::filesystem::resize_file(p, size);
}

}  // namespace tovrin::testing
