// White space, lower-casing, lines and character counts over UTF-8.
#include "answers/text_util.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"

namespace tovrin::answers::detail {

namespace {

using text::next_char;

UChar32 prev_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  std::int32_t pos = static_cast<std::int32_t>(i);
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, pos, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

// An ASCII byte is always a whole character, so the classes below read
// those bytes directly and ask ICU only about the others. For ASCII,
// Unicode's White_Space is tab to carriage return and the space.
bool ascii_byte(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool ascii_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool ascii_alnum(char c) { return is_ascii_letter(static_cast<unsigned char>(c)) || is_digit(static_cast<unsigned char>(c)); }

// Whether the character at `i` is white space, `i` moved past it.
bool white_at(std::string_view s, std::size_t& i) {
  if (ascii_byte(s[i])) return ascii_white(s[i++]);
  return text::is_white_space(static_cast<char32_t>(next_char(s, i)));
}

}  // namespace

bool is_blank(std::string_view s) { return trim_start(s).empty(); }


std::vector<std::string_view> white_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t at = i;
    bool white = white_at(s, i);
    if (white && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!white && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

bool more_white_words_than(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    bool white = white_at(s, i);
    if (!white && !in_word && ++count > n) return true;
    in_word = !white;
  }
  return false;
}

bool has_letter(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (ascii_byte(s[i])) {
      if (is_ascii_letter(static_cast<unsigned char>(s[i++]))) return true;
    } else if (u_isalpha(next_char(s, i))) {
      return true;
    }
  }
  return false;
}

namespace {

// `keep_ascii` answers `keep` for ASCII characters.
std::string_view trim_where(std::string_view s, UBool (*keep)(UChar32), bool (*keep_ascii)(char)) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (ascii_byte(s[start]) ? keep_ascii(s[next++]) : keep(next_char(s, next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t before = end;
    if (ascii_byte(s[end - 1]) ? keep_ascii(s[--before]) : keep(prev_char(s, before))) break;
    end = before;
  }
  return s.substr(start, end - start);
}

bool ascii_letter_char(char c) { return is_ascii_letter(static_cast<unsigned char>(c)); }

}  // namespace

std::string_view trim_non_alnum(std::string_view s) { return trim_where(s, u_isalnum, ascii_alnum); }
std::string_view trim_non_letter(std::string_view s) { return trim_where(s, u_isalpha, ascii_letter_char); }


}  // namespace tovrin::answers::detail
