// Shared vocabulary of the native side: results that carry a household-facing
// failure text, and the ordered JSON value every record is written with.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tovrin {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

using Json = nlohmann::ordered_json;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// "No such file or directory (os error 2)": the system's description of an
// error number, the way every failure text in the application shows it.
std::string os_error_text(int err);

}  // namespace tovrin

// Unwraps a Result into `var`, or returns its failure text from the
// enclosing function.
#define TOVRIN_TRY(var, expr)                                           \
  auto var##_result = (expr);                                           \
  if (!var##_result) return ::tovrin::fail(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)
