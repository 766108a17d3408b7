// What the beta files share: the pretty form they are written in and the
// strict member readers.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_read.h"
#include "core/result.h"

namespace tovrin::beta {

// Two-space indentation and one final line break.
inline std::string pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

inline bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A name as the refusals quote it: in double quotes with backslash escapes.
inline std::string quoted(std::string_view name) {
  return Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Fails on a member outside `keys`.
inline Status only_keys(const Json& object, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (auto k : keys) known = known || k == key;
    if (!known) return fail("unknown field `" + key + "`");
  }
  return {};
}

template <class T>
Result<T> required_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  auto value = json_read::Reader<T>::read(*it);
  if (!value) return fail(std::string(key) + ": " + value.error());
  return *value;
}

// Missing or null: none.
template <class T>
Result<std::optional<T>> optional_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  auto value = json_read::Reader<T>::read(*it);
  if (!value) return fail(std::string(key) + ": " + value.error());
  return std::optional<T>{std::move(*value)};
}

}  // namespace tovrin::beta
