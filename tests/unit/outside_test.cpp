// Splitting outside bytes into lines: each byte looked at once, a line past
// the cap never handed out.
#include "core/outside.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin::outside {
namespace {

std::vector<std::string> drain(LineSplitter& s) {
  std::vector<std::string> out;
  while (auto line = s.next()) out.emplace_back(*line);
  return out;
}

TEST(LineSplitter, LinesWhateverBlocksTheyArriveIn) {
  const std::string stream = "one\r\ntwo\n\nthree and more\nrest";
  for (std::size_t block : {1, 2, 3, 7, 100}) {
    LineSplitter s(64);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += block) {
      s.append(std::string_view(stream).substr(at, block));
      for (auto& l : drain(s)) lines.push_back(l);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three and more"})) << block;
    EXPECT_EQ(s.take_rest(), "rest") << block;
    EXPECT_FALSE(s.too_long());
  }
}

// A whole text split by the same rule as a stream.
TEST(SplitLines, LineEndsAndTheLastLine) {
  using Lines = std::vector<std::string_view>;
  const std::pair<std::string_view, Lines> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc\r", {"a\rb", "c\r"}},
      {"a\r\r\n\nb", {"a\r", "", "b"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_lines(text), lines) << text;
}

TEST(LineSplitter, ALinePastTheCapBreaksTheSplitterBeforeItsEnd) {
  LineSplitter s(8);
  s.append("12345678\n");
  EXPECT_EQ(drain(s), std::vector<std::string>{"12345678"});
  s.append("123456789");  // no end yet, already past the cap
  EXPECT_TRUE(drain(s).empty());
  EXPECT_TRUE(s.too_long());
  s.append("\nshort\n");
  EXPECT_TRUE(drain(s).empty());
  EXPECT_EQ(s.take_rest(), "");

  LineSplitter whole(8);
  whole.append("ok\n123456789\nlater\n");  // a long line arriving with its end
  EXPECT_EQ(drain(whole), std::vector<std::string>{"ok"});
  EXPECT_TRUE(whole.too_long());
}

// A 64 MiB line in 8 KiB blocks: each block searched once, so this is quick
// (it took seconds when every block searched from the line's start).
TEST(LineSplitter, ALongLineInSmallBlocksIsFoundOnce) {
  LineSplitter s(std::size_t{80} << 20);
  const std::string block(8192, 'x');
  for (int i = 0; i < 8192; ++i) {
    s.append(block);
    ASSERT_FALSE(s.next());
  }
  s.append("\n");
  auto line = s.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), std::size_t{64} << 20);
}

}  // namespace
}  // namespace tovrin::outside
