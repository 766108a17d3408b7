// The JSON reader's description of a fault and its place.
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tovrin {
namespace {

TEST(JsonFault, TheReasonThenTheLineAndColumnOfTheByteItStoppedAt) {
  struct Case {
    std::string text;
    std::string described;
  };
  const Case cases[] = {
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
           "column 1"},
      {"[1,\n  2,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 2 "
                     "column 5"},
      {"[1 2]", "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 4"},
      {"{\"a\":", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
                  "line 1 column 6"},
  };
  for (const auto& c : cases) {
    try {
      Json parsed = Json::parse(c.text);
      ADD_FAILURE() << c.text << " read as " << parsed.dump();
    } catch (const Json::parse_error& e) {
      EXPECT_EQ(json_read::parse_error_text(e, c.text), c.described) << c.text;
    }
  }
  // Columns count bytes from 1 on each line; a place past the end is the end.
  EXPECT_EQ(json_read::place_of("ab\n\xC3\xA9x", 5), " at line 2 column 3");
  EXPECT_EQ(json_read::place_of("ab\n", 3), " at line 2 column 1");
  EXPECT_EQ(json_read::place_of("ab", 99), " at line 1 column 3");
}

TEST(JsonStrict, RepeatedKeysRefusedOnlyInTheRecordsNamed) {
  struct Case {
    const char* text;
    std::vector<std::string_view> records;  // empty: every object
    const char* refused;                    // nullptr: read
  } cases[] = {
      {R"({"a": 1, "a": 2})", {}, "duplicate field `a`"},
      {R"({"x": {"a": 1, "a": 2}})", {}, "duplicate field `a`"},
      // "*" is each object right under the root; the root itself keeps the later.
      {R"({"d": {"a": 1}, "d": {"a": 2}})", {"*"}, nullptr},
      {R"({"d": {"a": 1, "a": 2}})", {"*"}, "duplicate field `a`"},
      {R"({"d": {"x": {"a": 1, "a": 2}}})", {"*"}, nullptr},
      {R"({"d": {"x": {"a": 1, "a": 2}}})", {"*.x"}, "duplicate field `a`"},
      {R"({"d.x": {"a": 1, "a": 2}})", {"d.x"}, nullptr},
      {R"({"last_remote": {"a": 1, "a": 2}})", {"", "last_remote"}, "duplicate field `a`"},
      {R"({"k": 1, "k": 2})", {"", "last_remote"}, "duplicate field `k`"},
  };
  for (const auto& c : cases) {
    Result<Json> r = c.records.empty() ? json_read::parse_strict(c.text) : [&] {
      switch (c.records.size()) {
        case 1:
          return json_read::parse_strict(c.text, {c.records[0]});
        default:
          return json_read::parse_strict(c.text, {c.records[0], c.records[1]});
      }
    }();
    if (c.refused) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.refused) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
    }
  }
  auto later = json_read::parse_strict(R"({"d": {"a": 1}, "d": {"a": 2}})", {"*"});
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["d"]["a"], 2);
}

}  // namespace
}  // namespace tovrin
