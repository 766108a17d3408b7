#include "inbox/white_space.h"

namespace tovrin::inbox {

std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) return {0xFFFD, 1};
  if (len == 1) return {b < 0x80 ? b : 0xFFFD, 1};
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, len};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto [c, len] = decode_at(s, start);
    if (!is_white_space(c)) break;
    start += len;
  }
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    auto [c, len] = decode_at(s, i);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode_at(s, i).second;
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < s.size(); ++n) i += decode_at(s, i).second;
  return s.substr(0, i);
}

}  // namespace tovrin::inbox
