// Text helpers every module shares: UTF-8 checks and repair, text from
// outside made safe to show, code points, lower-casing (ASCII and full
// Unicode), the composed normal form, trimming white space, the home folder
// from HOME, and a path as the household is shown it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::text {

// The system's text for bytes read as text that are not UTF-8.
inline constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool is_utf8(std::string_view s);

// The length of the longest start of `s` that is well-formed UTF-8: the
// offset of its first byte that starts no well-formed sequence.
std::size_t utf8_prefix(std::string_view s);

// `s` with every byte that starts no well-formed UTF-8 sequence replaced by
// U+FFFD.
std::string scrub_utf8(std::string_view s);

// Text from outside (a host name, a calendar title, a tool server's words)
// as it may be stored, shown or put in a prompt: bytes that are not UTF-8
// become U+FFFD, and removed are the C0 and C1 control characters and DEL,
// the direction marks and Arabic letter mark (U+200E, U+200F, U+061C), the
// line and paragraph separators (U+2028, U+2029), the embeddings, overrides
// and isolates (U+202A..U+202E, U+2066..U+2069), the deprecated format
// characters (U+206A..U+206F), and the tag characters (U+E0000..U+E007F)
// except inside a flag's emoji tag sequence. Other emoji sequences (joiners,
// variation selectors), combining marks and right-to-left letters stay. With
// `keep_lines`, tab and line feed stay and a "\r" or "\r\n" becomes "\n".
std::string clean_outside(std::string_view s, bool keep_lines = false);

// Lines of text as one line: each line trimmed, tabs taken as line ends,
// the lines that are not empty joined with ", ".
std::string one_line(std::string_view s);

// Appends code point `c` to `out` as UTF-8 (`c` must be a valid scalar value).
void append_utf8(std::string& out, char32_t c);
// The code point at s[i], moving `i` past it (`i` must be below the size).
// Bytes that are not UTF-8 give U+FFFD, and `i` moves past the longest start
// of a well-formed sequence there, or one byte.
char32_t next_char(std::string_view s, std::size_t& i);
// The number of code points, counted as next_char steps.
std::size_t char_count(std::string_view s);

// True when every byte is below 0x80 (an empty text too).
bool is_ascii(std::string_view s);

// A..Z to a..z; every other byte as it is.
std::string lower_ascii(std::string_view s);
// Equal once A..Z are taken as a..z.
bool iequal_ascii(std::string_view a, std::string_view b);
// The same over `n` bytes at `p`, in place.
void lower_ascii_in_place(char* p, std::size_t n);

// Full Unicode lower-casing (the root locale's mapping, so "İ" gives
// "i̇" and "Σ" gives "σ"); each byte that starts no well-formed
// UTF-8 sequence becomes U+FFFD first. Plain ASCII takes a quicker path with
// the same result.
std::string lower(std::string_view s);
// The same into `out`, reusing its buffer.
void lower_into(std::string_view s, std::string& out);
// Full Unicode upper-casing, likewise ("ß" gives "SS").
std::string upper(std::string_view s);

// Unicode Normalization Form C, so the composed and decomposed spellings of
// one name ("é" as one code point, or "e" and a combining acute) are the same
// bytes; bytes that are not UTF-8 become U+FFFD first. Plain ASCII is
// returned as it is.
std::string nfc(std::string_view s);

// True for the characters of Unicode's White_Space property.
constexpr bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}
// White_Space trimmed at both ends, at the start or at the end; a byte that
// is not UTF-8 counts as a character that is not white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Only the ASCII white space (space, \t, \n, \v, \f, \r) trimmed at both
// ends, for machine-written texts.
std::string_view trim_ascii(std::string_view s);

// The parts with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The home folder from HOME at each call; "HOME not set" when it is unset,
// empty or not an absolute path.
Result<std::filesystem::path> home_folder();

// A path as the household is shown it: bytes that are not UTF-8 replaced,
// and a leading home folder written "~".
std::string display_path(const std::filesystem::path& path);

}  // namespace tovrin::text
