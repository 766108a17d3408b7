#pragma once
#include <string_view>

namespace tovrin::platform {
// The script that puts the page's native bridge on window (bridge.js).
std::string_view bridge_script();
}
