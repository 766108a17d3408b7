// Text helpers every module shares: UTF-8 checks and repair, ASCII
// lower-casing, the home folder from HOME, and a path as the household is
// shown it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin::text {

// The system's text for bytes read as text that are not UTF-8.
inline constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool is_utf8(std::string_view s);

// `s` with every byte that starts no well-formed UTF-8 sequence replaced by
// U+FFFD.
std::string scrub_utf8(std::string_view s);

// Appends code point `c` to `out` as UTF-8 (`c` must be a valid scalar value).
void append_utf8(std::string& out, char32_t c);

// A..Z to a..z; every other byte as it is.
std::string lower_ascii(std::string_view s);
// The same over `n` bytes at `p`, in place.
void lower_ascii_in_place(char* p, std::size_t n);

// The home folder from HOME at each call; "HOME not set" when it is unset,
// empty or not an absolute path.
Result<std::filesystem::path> home_folder();

// A path as the household is shown it: bytes that are not UTF-8 replaced,
// and a leading home folder written "~".
std::string display_path(const std::filesystem::path& path);

}  // namespace tovrin::text
