#include "core/text.h"

#include "core/outside.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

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

bool ascii_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ull) == 0;
}

// The text through ICU's full case mapping, into `out`.
void case_mapped(std::string_view s, bool upper, std::string& out) {
  std::string clean;
  if (!is_utf8(s)) s = clean = scrub_utf8(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  if (upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  out.clear();
  u.toUTF8String(out);
}

// An ASCII byte is always a whole character, so the trims read those bytes
// directly and ask ICU only about the others. For ASCII, White_Space is tab
// to carriage return and the space.
bool ascii_byte(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool ascii_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the character at `i` is white space; when it is, `i` moves past it.
bool white_at(std::string_view s, std::size_t& i) {
  if (ascii_byte(s[i])) {
    if (!ascii_white(s[i])) return false;
    ++i;
    return true;
  }
  UChar32 c;
  auto at = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), at, static_cast<std::int32_t>(s.size()), c);
  if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return false;
  i = static_cast<std::size_t>(at);
  return true;
}

// The same for the character that ends at `i`, moving `i` before it.
bool white_before(std::string_view s, std::size_t& i) {
  if (ascii_byte(s[i - 1])) {
    if (!ascii_white(s[i - 1])) return false;
    --i;
    return true;
  }
  UChar32 c;
  auto at = static_cast<std::int32_t>(i);
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, at, c);
  if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return false;
  i = static_cast<std::size_t>(at);
  return true;
}

}  // namespace

std::size_t utf8_prefix(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Plain ASCII, eight bytes at a time.
    if (i + 8 <= s.size() && ascii_word(s.data() + i)) {
      i += 8;
      continue;
    }
    std::size_t n = sequence_length(s, i);
    if (n == 0) return i;
    i += n;
  }
  return s.size();
}

bool is_utf8(std::string_view s) { return utf8_prefix(s) == s.size(); }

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

namespace {

// The code point of the well-formed `n`-byte sequence at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  if (n == 1) return b(0);
  if (n == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (n == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

// Characters that change how text around them reads, or hide text: C0 and
// C1 controls and DEL, the direction marks, embeddings, overrides and
// isolates, the line and paragraph separators, the deprecated format
// characters and the tag characters.
bool hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x206F) || (c >= 0xE0000 && c <= 0xE007F);
}

// The length of the flag's emoji tag sequence at s[i] (U+1F3F4, two to six
// tag digits or small letters, the cancel tag), or 0 when none starts there.
std::size_t flag_sequence(std::string_view s, std::size_t i) {
  constexpr std::string_view black_flag = "\xF0\x9F\x8F\xB4";
  if (s.substr(i, 4) != black_flag) return 0;
  std::size_t at = i + 4, tags = 0;
  while (at < s.size() && sequence_length(s, at) == 4) {
    char32_t c = decode(s, at, 4);
    at += 4;
    if (c == 0xE007F) return tags >= 2 ? at - i : 0;
    if (!((c >= 0xE0030 && c <= 0xE0039) || (c >= 0xE0061 && c <= 0xE007A)) || ++tags > 6) return 0;
  }
  return 0;
}

}  // namespace

std::string clean_outside(std::string_view s, bool keep_lines) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (std::size_t flag = n == 4 ? flag_sequence(s, i) : 0) {
      out.append(s.substr(i, flag));
      i += flag;
    } else {
      char32_t c = decode(s, i, n);
      if (keep_lines && c == '\r') {
        // A line ends at "\r\n" or a lone "\r" alike.
        if (s.substr(i + 1, 1) != "\n") out += '\n';
      } else if (!hidden(c) || (keep_lines && (c == '\n' || c == '\t'))) {
        out.append(s.substr(i, n));
      }
      i += n;
    }
  }
  return out;
}

std::string one_line(std::string_view s) {
  std::string out;
  for (std::string_view line : outside::split_lines(s)) {
    for (std::size_t tab; !line.empty(); line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1)) {
      tab = line.find('\t');
      std::string_view part = trim(line.substr(0, tab));
      if (part.empty()) continue;
      if (!out.empty()) out += ", ";
      out += part;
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

char32_t next_char(std::string_view s, std::size_t& i) {
  auto at = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), at, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    // Runs of plain ASCII, eight characters at a time.
    for (std::uint64_t word; i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0);) {
      i += 8;
      n += 8;
    }
    if (i == s.size()) break;
    next_char(s, i);
  }
  return n;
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

bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8)
    if (!ascii_word(s.data() + i)) return false;
  for (; i < s.size(); ++i)
    if (!ascii_byte(s[i])) return false;
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  lower_ascii_in_place(out.data(), out.size());
  return out;
}

bool iequal_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

void lower_into(std::string_view s, std::string& out) {
  // Plain ASCII lower-cases byte by byte, as the full mapping would; most
  // texts are plain ASCII, and this spares them the Unicode round trip.
  if (!is_ascii(s)) return case_mapped(s, false, out);
  out.assign(s);
  lower_ascii_in_place(out.data(), out.size());
}

std::string lower(std::string_view s) {
  std::string out;
  lower_into(s, out);
  return out;
}

std::string upper(std::string_view s) {
  std::string out;
  case_mapped(s, true, out);
  return out;
}

std::string nfc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  std::string clean;
  if (!is_utf8(s)) s = clean = scrub_utf8(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  const icu::UnicodeString composed = form->normalize(u, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && white_at(s, i)) {
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0 && white_before(s, i)) {
  }
  return s.substr(0, i);
}

std::string_view trim(std::string_view s) {
  // Most lines begin and end with a plain ASCII byte that is not white space:
  // nothing to trim.
  if (!s.empty() && ascii_byte(s.front()) && !ascii_white(s.front()) && ascii_byte(s.back()) && !ascii_white(s.back()))
    return s;
  return trim_end(trim_start(s));
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view white = " \t\n\v\f\r";
  auto b = s.find_first_not_of(white);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(white) - b + 1);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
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
