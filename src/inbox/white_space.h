// Characters of UTF-8 text as the Inbox and the describer count and cut
// them: Unicode scalar values.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace tovrin::inbox {

// The code point starting at byte `i` and its length in bytes; a broken
// byte counts as one character of its own.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i);

std::size_t char_count(std::string_view s);

// The first `limit` characters.
std::string_view first_chars(std::string_view s, std::size_t limit);

}  // namespace tovrin::inbox
