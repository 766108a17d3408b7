// Small helpers the update files share.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace tovrin::updates::internal {

// Now on the process's clock, 0 before 1970.
inline std::uint64_t now_ms() {
  std::int64_t now = platform::clock().now_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

inline std::string_view without_v(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  return v;
}

}  // namespace tovrin::updates::internal
