// The text side of PDF reading: UTF-8 checks and cuts, the capped sink, the
// pass over the extractor's output, and the legacy decoding of text files.
#include <unicode/uchar.h>

#include "core/text.h"
#include "pdf/pdf.h"

namespace tovrin::pdf {
namespace {

// Turns raw extractor bytes into the final text and supplies the UTF-8 helpers behind it.
// sequence_at judges one sequence at a time, and lossy_utf8 uses it to build valid text, which
// decode_valid needs because it checks nothing itself. CappedText bounds the text while it is
// being gathered; finish_text then decodes, substitutes, applies the same cap again, and encodes
// once more after the split-initial pass.
constexpr char32_t replacement = 0xFFFD;

// The length of the well-formed sequence starting at `at`, or the length of
// its maximal invalid prefix negated (at least 1).
long sequence_at(std::string_view s, std::size_t at) {
  auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to -1 like stray
  // continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    // The narrowed second byte rules out overlong forms after 0xE0 and 0xF0, surrogates after
    // 0xED, and values above U+10FFFF after 0xF4.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  // k counts the bytes accepted so far, lead included. For E2 82 41, 82 fits and 41 fails at k =
  // 2, so the result is -2 and the caller resumes at 41.
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return -static_cast<long>(k);
    auto c = static_cast<unsigned char>(s[at + k]);
    bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}


std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Decodes text already known to be valid UTF-8.
std::u32string decode_valid(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone decides the length here, so a truncated sequence would be read past the
    // end of `s`.
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += n;
  }
  return out;
}

bool ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }

// Alphabetic or numeric in the Unicode sense.
bool letter_or_digit(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Windows-1252 for 0x80-0x9F; 0 marks the five unassigned positions.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (text::is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    long n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
  // character. For 61 C3 A9 and a limit of 2, end steps from 2 to 1 and only 61 remains.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// ------------------------------------------------------------------ CappedText

Status CappedText::write_bytes(std::string_view piece) {
  // An exact fit is accepted. A refusal leaves the buffer as it was, but `capped_` stays set even
  // if a shorter piece fits later.
  if (buffer_.size() + piece.size() > text_cap) {
    capped_ = true;
    return fail(std::string(cap_reached_text));
  }
  buffer_.append(piece);
  return {};
}

Status CappedText::write_char(char32_t c) {
  std::string bytes;
  text::append_utf8(bytes, c);
  return write_bytes(bytes);
}

Status CappedText::write_each_char(std::string_view text) {
  // Repairing first guarantees that sequence_at is positive below, so the cast holds and the loop
  // advances. Characters stored before a refusal stay in the buffer.
  std::string valid = lossy_utf8(text);
  for (std::size_t i = 0; i < valid.size();) {
    auto n = static_cast<std::size_t>(sequence_at(valid, i));
    if (auto s = write_bytes(std::string_view(valid).substr(i, n)); !s) return s;
    i += n;
  }
  return {};
}

std::string ExtractError::text() const {
  switch (kind) {
    case Kind::Io: return "IO error: " + cause;
    case Kind::Format: return "Formating error: " + cause;
    case Kind::Pdf: break;
  }
  return "PDF error: " + cause;
}

// ------------------------------------------------------------------ the pass

bool spaced_initial_at(std::u32string_view c, std::size_t i) {
  if (i >= c.size()) return false;
  // Only the start of a word counts: in "PDF file" the F follows a D and is no match.
  if (i > 0 && letter_or_digit(c[i - 1])) return false;
  if (!ascii_upper(c[i])) return false;
  if (!(i + 3 < c.size())) return false;
  if (c[i + 1] != U' ') return false;
  // Both following characters must share one case, so "A Be" does not match.
  return (ascii_lower(c[i + 2]) && ascii_lower(c[i + 3])) || (ascii_upper(c[i + 2]) && ascii_upper(c[i + 3]));
}

std::string finish_text(std::string_view raw) {
  std::u32string decoded = decode_valid(lossy_utf8(raw));

  // NUL and the ligatures, then the cut at the cap on a character boundary.
  std::u32string chars;
  chars.reserve(decoded.size() + 16);
  std::size_t bytes = 0;
  auto put = [&](char32_t c) {
    std::size_t n = utf8_length(c);
    if (bytes + n > text_cap) return false;
    bytes += n;
    chars += c;
    return true;
  };
  auto put_all = [&](std::u32string_view s) {
    for (char32_t c : s)
      if (!put(c)) return false;
    return true;
  };
  // The cap is needed again because a one-byte NUL becomes a three-byte U+FFFD.
  for (char32_t c : decoded) {
    bool room;
    switch (c) {
      case 0x0000: room = put(replacement); break;
      case 0xFB00: room = put_all(U"ff"); break;
      case 0xFB01: room = put_all(U"fi"); break;
      case 0xFB02: room = put_all(U"fl"); break;
      case 0xFB03: room = put_all(U"ffi"); break;
      case 0xFB04: room = put_all(U"ffl"); break;
      default: room = put(c); break;
    }
    // Stopping at the first character without room keeps the result a prefix; a later, shorter one
    // could otherwise still slip in.
    if (!room) break;
  }

  // Split initials, only where they are frequent.
  const std::size_t count = chars.size();
  std::size_t matches = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (spaced_initial_at(chars, i)) ++matches;
  // Both thresholds must hold: 6 matches in 3,000 characters give exactly 2.0 and repair, in 3,001
  // they do not. Testing the matches first also keeps an empty text away from the division.
  bool repair = matches >= 6 && static_cast<double>(matches) * 1000.0 / static_cast<double>(count) >= 2.0;

  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0; i < count;) {
    text::append_utf8(out, chars[i]);
    // A step of 2 passes over the space after the initial. `chars` is left unchanged, so this test
    // sees the same neighbours as the count did.
    i += repair && spaced_initial_at(chars, i) ? 2 : 1;
  }
  return out;
}

// ------------------------------------------------------------------ legacy text

std::string decode_legacy_text(std::string bytes) {
  // The choice covers the whole text: one invalid sequence sends every byte through the
  // Windows-1252 path.
  if (text::is_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // Outside 0x80-0x9F, the byte value is already the code point, as with 0xE9 for U+00E9.
    char32_t c = b;
    if (b >= 0x80 && b <= 0x9F) {
      char16_t mapped = cp1252_high[b - 0x80];
      c = mapped ? mapped : replacement;
    }
    text::append_utf8(out, c);
  }
  return out;
}

}  // namespace tovrin::pdf
