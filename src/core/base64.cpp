#include "core/base64.h"

#include <array>
#include <cstdint>

namespace tovrin::base64 {
namespace {

constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(invalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto table = make_table();

}  // namespace

std::optional<std::string> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t full = text.size() / 4 - (pad > 0 ? 1 : 0);
  char* o = out.data();
  for (std::size_t q = 0; q < full; ++q, in += 4) {
    std::uint8_t a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
    if ((a | b | c | d) & 0xC0) return std::nullopt;  // invalid has the high bits set
    std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v);
  }
  if (pad > 0) {
    std::uint8_t a = table[in[0]], b = table[in[1]];
    std::uint8_t c = pad == 1 ? table[in[2]] : 0;
    if (a == invalid || b == invalid || c == invalid) return std::nullopt;
    if (pad == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return std::nullopt;
    *o++ = static_cast<char>((a << 2) | (b >> 4));
    if (pad == 1) *o++ = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace tovrin::base64
