// Chat messages as the chat's tests write them.
#pragma once

#include <string>

#include "core/result.h"

namespace tovrin::testing {

inline Json msg(const std::string& role, const Json& content) { return Json{{"role", role}, {"content", content}}; }
inline Json user(const std::string& text) { return Json::array({msg("user", text)}); }

}  // namespace tovrin::testing
