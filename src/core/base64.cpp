#include "core/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace tovrin::base64 {
namespace {

constexpr std::uint8_t invalid = 0xFF;

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(invalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto table = make_table();

// A symbol's six bits already moved to their place in a quad's 24 bits, one
// table for each of the four places, so a quad is four look-ups and three
// ORs; a character outside the alphabet sets the top bit in every table.
constexpr std::uint32_t outside = 0x80000000u;
constexpr std::array<std::uint32_t, 256> make_place(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = table[c] == invalid ? outside : std::uint32_t{table[c]} << shift;
  return t;
}

constexpr auto place0 = make_place(18), place1 = make_place(12), place2 = make_place(6), place3 = make_place(0);

// The quad's 24 bits as three bytes in order, and a fourth byte after them
// that the next quad overwrites.
void store_four(unsigned char* o, std::uint32_t v) {
  std::uint32_t word = v << 8;
  if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
  std::memcpy(o, &word, 4);
}

// Decodes `text` to `o` (which may be the text's own storage: three bytes
// are written behind each four read, and the spare fourth byte of a store
// lands on output not yet written, behind the next quad's input). Answers
// the bytes written, or where the first quad that is not canonical starts.
struct Decoded {
  std::size_t written = 0;
  std::optional<std::size_t> fault_at;
};
Decoded decode_to(std::string_view text, unsigned char* o) {
  if (text.size() % 4 != 0) return {0, 0};
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char* const start = o;
  const std::size_t full = text.size() / 4 - (pad > 0 ? 1 : 0);
  auto quad = [&] { return place0[in[0]] | place1[in[1]] | place2[in[2]] | place3[in[3]]; };
  std::size_t q = 0;
  // Four bytes stored for three while the output has room for the fourth.
  for (; q + 1 < full; ++q, in += 4, o += 3) {
    std::uint32_t v = quad();
    if (v & outside) return {0, q * 4};
    store_four(o, v);
  }
  if (q < full) {
    std::uint32_t v = quad();
    if (v & outside) return {0, q * 4};
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
    in += 4;
  }
  if (pad > 0) {
    std::uint8_t a = table[in[0]], b = table[in[1]];
    std::uint8_t c = pad == 1 ? table[in[2]] : 0;
    if (((a | b | c) & 0xC0) || (pad == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0)) return {0, full * 4};
    std::uint8_t first = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    std::uint8_t second = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2));
    *o++ = first;
    if (pad == 1) *o++ = second;
  }
  return {static_cast<std::size_t>(o - start), std::nullopt};
}

// Why a text is not canonical Base64, from offset `from` on: the first
// character that cannot stand where it is, else the length, else the unused
// bits of the last symbol.
std::string fault_words(std::string_view text, std::size_t from) {
  std::size_t pad_from = text.size();
  while (pad_from > 0 && text[pad_from - 1] == '=') --pad_from;
  for (std::size_t i = from; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool padding = c == '=' && i >= pad_from && text.size() - pad_from <= 2 && text.size() % 4 == 0;
    if (table[c] == invalid && !padding) return "invalid byte " + std::to_string(c) + " at offset " + std::to_string(i);
  }
  if (text.size() % 4 != 0) return "invalid length " + std::to_string(text.size()) + " (not a multiple of 4)";
  std::size_t last = pad_from == 0 ? 0 : pad_from - 1;
  return "invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + " at offset " +
         std::to_string(last) + " (its unused bits are not zero)";
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left > 1) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    if (left > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += left > 1 ? alphabet[(v >> 6) & 63] : '=';
    out += left > 2 ? alphabet[v & 63] : '=';
  }
  return out;
}

std::optional<std::string> decode_strict(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  Decoded d = decode_to(text, reinterpret_cast<unsigned char*>(out.data()));
  if (d.fault_at) return std::nullopt;
  out.resize(d.written);
  return out;
}

std::optional<std::string> decode_in_place(std::string& text) {
  Decoded d = decode_to(text, reinterpret_cast<unsigned char*>(text.data()));
  if (d.fault_at) return fault_words(text, *d.fault_at);
  text.resize(d.written);
  return std::nullopt;
}

}  // namespace tovrin::base64
