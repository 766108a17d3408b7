/*
 * Steps through UTF-8 text one character at a time; counting and cutting both advance by the
 * length decode_at returns, which is at least 1, so they end even on broken bytes.
 */
#include "inbox/white_space.h"

namespace tovrin::inbox {

std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) return {0xFFFD, 1};
  if (len == 1) return {b < 0x80 ? b : 0xFFFD, 1};
  // Keeps the lead byte's payload bits: for C3 A9 the mask 0x1F leaves 3, and the next byte makes
  // it 0xE9.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, len};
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
