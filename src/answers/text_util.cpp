// White space, lower-casing, lines and character counts over UTF-8.
#include "answers/text_util.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "files/files.h"

namespace tovrin::answers::detail {

namespace {

// The code point at `i` and the position after it; an ill-formed byte reads
// as U+FFFD, one byte long.
UChar32 next_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  std::int32_t pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

UChar32 prev_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  std::int32_t pos = static_cast<std::int32_t>(i);
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, pos, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

// White_Space among the ASCII characters: tab to carriage return, and space.
bool ascii_white(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// True when the eight bytes at `p` are all ASCII.
bool ascii_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ull) == 0;
}

bool all_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8)
    if (!ascii_word(s.data() + i)) return false;
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      if (!ascii_white(byte)) break;
      ++i;
      continue;
    }
    std::size_t next = i;
    if (!u_isUWhiteSpace(next_char(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0) {
    auto byte = static_cast<unsigned char>(s[i - 1]);
    if (byte < 0x80) {
      if (!ascii_white(byte)) break;
      --i;
      continue;
    }
    std::size_t before = i;
    if (!u_isUWhiteSpace(prev_char(s, before))) break;
    i = before;
  }
  return s.substr(0, i);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

void lower_into(std::string_view s, std::string& out) {
  // Plain ASCII lower-cases byte by byte, as the full mapping would; the
  // worked answers lower whole files, so this spares most of them the
  // Unicode round trip.
  if (!all_ascii(s)) {
    out = files::lower_full(s);
    return;
  }
  out.assign(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string lower(std::string_view s) {
  std::string out;
  lower_into(s, out);
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string_view> white_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t at = i;
    auto byte = static_cast<unsigned char>(s[i]);
    bool white;
    if (byte < 0x80) {
      white = ascii_white(byte);
      ++i;
    } else {
      white = u_isUWhiteSpace(next_char(s, i));
    }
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

bool has_letter(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      if (is_ascii_letter(byte)) return true;
      ++i;
      continue;
    }
    if (u_isalpha(next_char(s, i))) return true;
  }
  return false;
}

namespace {

std::string_view trim_where(std::string_view s, UBool (*keep)(UChar32)) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (keep(next_char(s, next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t before = end;
    if (keep(prev_char(s, before))) break;
    end = before;
  }
  return s.substr(start, end - start);
}

}  // namespace

std::string_view trim_non_alnum(std::string_view s) { return trim_where(s, u_isalnum); }
std::string_view trim_non_letter(std::string_view s) { return trim_where(s, u_isalpha); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    // Runs of plain ASCII, eight characters at a time.
    while (i + 8 <= s.size() && ascii_word(s.data() + i)) {
      i += 8;
      n += 8;
    }
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    next_char(s, i);
  }
  return n;
}

}  // namespace tovrin::answers::detail
