// Records written as JSON by hand: a field list in the order the page or the
// file reads them, and one helper that writes an absent value as null.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace tovrin::record {

// The value, or null when absent.
template <class T>
Json or_null(const std::optional<T>& value) {
  if (!value) return Json(nullptr);
  if constexpr (std::is_same_v<T, std::string_view>)
    return Json(std::string(*value));
  else
    return Json(*value);
}

using Field = std::pair<const char*, Json>;

// An object with the fields in the order given.
inline Json fields(std::initializer_list<Field> list) {
  Json out = Json::object();
  for (const auto& [key, value] : list) out[key] = value;
  return out;
}

}  // namespace tovrin::record
