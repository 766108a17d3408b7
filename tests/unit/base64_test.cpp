// Base64 written, and read strictly into a new buffer and into the text's
// own storage: the standard vectors, every byte value and length back whole,
// and a fault found in the quad where it lies, wherever that quad stands.
#include "core/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tovrin {
namespace {

TEST(Base64, TheStandardVectorsAreWritten) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(base64::encode(bytes), text) << text;
}

TEST(Base64, EveryLengthAndByteComesBackWhole) {
  std::mt19937 rng(7);
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::vector<std::string> inputs = {all, all + all.substr(0, 1), all + all.substr(0, 2)};
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    inputs.push_back(bytes);
  }
  inputs.emplace_back(1 << 20, '\xff');
  for (const std::string& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    const std::string text = base64::encode(bytes);
    EXPECT_EQ(base64::decode_strict(text), bytes);
    std::string in_place = text;
    EXPECT_EQ(base64::decode_in_place(in_place), std::nullopt);
    EXPECT_EQ(in_place, bytes);
  }
}

TEST(Base64, AFaultIsFoundInItsQuadWhereverItStands) {
  // Five quads: the first, the middle, the last whole one and a padded one
  // each take a bad character at each of their places.
  for (const std::string ok : {"QUJDREVGR0hJSktMTU5P", "QUJDREVGR0hJSktMTU5PUA==", "QUJDREVGR0hJSktMTU5PUFE="}) {
    for (std::size_t at = 0; at < ok.size(); ++at) {
      if (ok[at] == '=') continue;
      std::string bad = ok;
      bad[at] = '*';
      SCOPED_TRACE(bad);
      EXPECT_EQ(base64::decode_strict(bad), std::nullopt);
      std::string in_place = bad;
      EXPECT_EQ(base64::decode_in_place(in_place), "invalid byte 42 at offset " + std::to_string(at));
      EXPECT_EQ(in_place.substr(at / 4 * 4), bad.substr(at / 4 * 4)) << "the failing quad on is left as it was";
    }
  }
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {"QUJD=A==", "invalid byte 61 at offset 4"},
      {"QUJDR===", "invalid byte 61 at offset 5"},
      {"QUJDRA", "invalid length 6 (not a multiple of 4)"},
      {"QUJDRB==", "invalid last symbol 66 at offset 5 (its unused bits are not zero)"},
      {"QUJDRUZ=", "invalid last symbol 90 at offset 6 (its unused bits are not zero)"},
  };
  for (const Case& c : cases) {
    std::string in_place = c.text;
    EXPECT_EQ(base64::decode_strict(c.text), std::nullopt) << c.text;
    EXPECT_EQ(base64::decode_in_place(in_place), c.fault) << c.text;
  }
}

}  // namespace
}  // namespace tovrin
