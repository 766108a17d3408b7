// Text pieces the worked answers share among themselves: Unicode white
// space, lower-casing, lines and ASCII classes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/outside.h"
#include "core/text.h"

namespace tovrin::answers::detail {

inline bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Unicode White_Space trimmed and full lower-casing, as every module does them.
using text::lower;
using text::lower_into;
using text::trim;
using text::trim_end;
using text::trim_start;

// True when the text is empty or only white space.
bool is_blank(std::string_view s);

// The lines of a text, by the one splitter's rule.
using outside::split_lines;

// Runs separated by white space.
std::vector<std::string_view> white_words(std::string_view s);
// True when the text has more than `n` such runs.
bool more_white_words_than(std::string_view s, std::size_t n);

// True when the text holds a letter (any script).
bool has_letter(std::string_view s);

// The text without the characters at either end that are neither letters
// nor digits (any script).
std::string_view trim_non_alnum(std::string_view s);
// The text without the characters at either end that are not letters.
std::string_view trim_non_letter(std::string_view s);

// Characters (Unicode scalar values) of a UTF-8 text.
using text::char_count;

// True when a text ends with `suffix`, starts with `prefix`.
inline bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace tovrin::answers::detail
