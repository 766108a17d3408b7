#include "core/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tovrin::text {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when none
// starts there.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  std::size_t length = 0;
  unsigned lower = 0x80, upper = 0xBF;
  if (byte < 0x80) {
    return 1;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3;
    if (byte == 0xE0) lower = 0xA0;
    if (byte == 0xED) upper = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    if (byte == 0xF0) lower = 0x90;
    if (byte == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    const unsigned low = k == 1 ? lower : 0x80, high = k == 1 ? upper : 0xBF;
    if (next < low || next > high) return 0;
  }
  return length;
}

}  // namespace

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Plain ASCII, eight bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string scrub_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = sequence_length(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void lower_ascii_in_place(char* p, std::size_t n) {
  // Eight bytes at a time: a byte below 0x80 whose value plus 0x3F reaches
  // 0x80 (it is 'A' or above) while its value plus 0x25 does not (it is 'Z'
  // or below) gets 0x20 added, which no carry can cross.
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    std::uint64_t low = word & ~highs;
    std::uint64_t upper = (low + ones * 0x3F) & ~(low + ones * 0x25) & ~word & highs;
    word |= upper >> 2;
    std::memcpy(p + i, &word, 8);
  }
  for (; i < n; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  lower_ascii_in_place(out.data(), out.size());
  return out;
}

Result<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  // Empty or relative would put the folders under the working folder.
  if (!home || home[0] != '/') return fail("HOME not set");
  return std::filesystem::path(home);
}

std::string display_path(const std::filesystem::path& path) {
  std::string shown = scrub_utf8(path.native());
  auto home = home_folder();
  if (!home) return shown;
  std::string prefix = home->native();
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix == "/" || !shown.starts_with(prefix)) return shown;
  if (shown.size() == prefix.size() || shown[prefix.size()] == '/') return "~" + shown.substr(prefix.size());
  return shown;
}

}  // namespace tovrin::text
