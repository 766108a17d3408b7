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

// What the page does with a failed command besides showing its text: most
// failures have no kind; the few the page acts on carry one, so nothing reads
// a failure's words to decide.
enum class FailureKind {
  none,
  missing,               // the file is not there (yet)
  changed_since_opened,  // a save refused over a file that changed after it was read
  already_put_back,      // what a tool changed was put back before
  copy_gone,             // the copy kept before a tool's change is no longer there
};

// A failure with its kind, for the functions whose failures the page acts
// on; a plain failure text becomes one with no kind.
struct Failure {
  Failure(std::string text_, FailureKind kind_ = FailureKind::none) : text(std::move(text_)), kind(kind_) {}
  std::string text;
  FailureKind kind;
};

template <class T>
using Answer = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(Failure failure) { return std::unexpected(std::move(failure)); }

// "No such file or directory (os error 2)": the system's description of an
// error number, the way every failure text in the application shows it.
std::string os_error_text(int err);

}  // namespace tovrin

// Unwraps a Result (or an Answer) into `var`, or returns its failure from the
// enclosing function.
#define TOVRIN_TRY(var, expr)                                           \
  auto var##_result = (expr);                                           \
  if (!var##_result) return ::tovrin::fail(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)
