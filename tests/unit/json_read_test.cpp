// The JSON reader's description of a fault and its place.
#include "core/json_read.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovrin
