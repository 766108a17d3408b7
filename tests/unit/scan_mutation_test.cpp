// The room-scan reader over damaged files: the fixtures with bytes flipped,
// cut and repeated, in the text and inside the wrapper's decoded parts, from
// a fixed seed. Built with AddressSanitizer: every input must end in a
// RoomScan or one of the fixed texts, never a crash, a bad access or a hang.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "scan/scan.h"
#include "scan_fixtures.h"

namespace tovrin {
namespace {

using namespace testing::scan_fixtures;

std::string mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int kind = static_cast<int>(pick(4));
  if (s.empty()) return "{";
  if (kind == 0) {  // flip a few bytes, to anything
    for (std::size_t n = 1 + pick(4); n > 0; --n) s[pick(s.size())] = static_cast<char>(pick(256));
  } else if (kind == 1) {  // flip into JSON's own characters, which change the structure
    static const std::string structural = "{}[],:\"0-.eE \\n1tfu";
    for (std::size_t n = 1 + pick(3); n > 0; --n) s[pick(s.size())] = structural[pick(structural.size())];
  } else if (kind == 2) {  // cut
    s.resize(pick(s.size()));
  } else {  // repeat a slice in place
    std::size_t from = pick(s.size());
    std::size_t len = 1 + pick(std::min<std::size_t>(64, s.size() - from));
    std::string slice = s.substr(from, len);
    for (std::size_t n = 1 + pick(3); n > 0; --n) s.insert(from, slice);
  }
  return s;
}

TEST(ScanMutation, EveryDamagedFileEndsInAScanOrAFixedText) {
  const std::set<std::string, std::less<>> texts{
      std::string(scan::not_a_scan_file_text), std::string(scan::unreadable_part_text),
      std::string(scan::no_walls_text), std::string(scan::story_too_high_text)};
  const std::string working = fixture("working.json");
  const std::string reference = fixture("reference.json");
  const std::string labels = fixture("labels.json");
  const std::string as_arrays = R"([[["W",0,[2,3],)" + at("0") + R"(,{"wall":{}}]],[],[],[],[["S",0,[],)" + at("1") +
                                R"(,{"stairs":1}]],[[0,)" + at("2") + R"(,[[1]]]],[[0,"kitchen",[1,2,3]]],[["R",0,[["F"]]]]])";

  std::mt19937 rng(20261216);
  std::size_t scans = 0, refused = 0;
  auto check = [&](const std::string& text) {
    auto result = scan::parse_room_scan(text);
    if (result) {
      ++scans;
      Json json = scan::to_json(*result);
      ASSERT_GE(json["storyNames"].size(), 1u);
      ASSERT_LE(json["storyNames"].size(), 64u);
      (void)json.dump();
    } else {
      ++refused;
      ASSERT_TRUE(texts.contains(result.error())) << result.error();
    }
  };
  for (int round = 0; round < 1500; ++round) {
    check(mutate(working, rng));
    check(mutate(as_arrays, rng));
    check(mutate(two_storey_wrapper(), rng));
    // Damage inside the decoded parts, which the text's own check cannot see.
    check(wrapper(mutate(working, rng), reference, labels));
    check(wrapper(working, mutate(reference, rng), mutate(labels, rng)));
  }
  EXPECT_GT(scans, 100u);
  EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace tovrin
