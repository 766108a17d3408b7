// The stock staff members' texts, compiled in from stock-staff/: for each
// member its AGENT.md, its earlier stock versions as older/AGENT-<version>.md
// and the note of each of its folders as <the folder below ~/Tovrin>/README.txt.
#pragma once

#include <string_view>

namespace tovrin::staff {

// The text at `path` below stock-staff/ ("home-chef/AGENT.md"); empty when
// there is no such file.
std::string_view stock_text(std::string_view path);

}  // namespace tovrin::staff
