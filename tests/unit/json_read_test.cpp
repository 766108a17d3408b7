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
    EXPECT_EQ(json_read::parse_strict(c.text).error().text(), c.described) << c.text;
    EXPECT_EQ(json_read::parse_value(c.text).error().text(), c.described) << c.text;
  }
  // Columns count bytes from 1 on each line; a place past the end is the end.
  EXPECT_EQ(json_read::place_of("ab\n\xC3\xA9x", 5), " at line 2 column 3");
  EXPECT_EQ(json_read::place_of("ab\n", 3), " at line 2 column 1");
  EXPECT_EQ(json_read::place_of("ab", 99), " at line 1 column 3");
}

// Every fault of a text, in either reading, is one failure text with its
// place: a number past a double's range as much as bad syntax, and nesting
// far past the cap fails without a deep walk.
TEST(JsonFault, EveryFaultOfEitherReadingIsOneTextWithItsPlace) {
  struct Case {
    std::string text;
    std::string failure;
  };
  const Case cases[] = {
      {"{\"timeout\": 1e400}", "number overflow parsing '1e400' at line 1 column 17"},
      {"[1,\n -1e999]", "number overflow parsing '-1e999' at line 2 column 7"},
      {"[1 2]", "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 4"},
      {std::string(300, '[') + std::string(300, ']'), "nested deeper than 256 levels at line 1 column 257"},
      {"{\"a\": " + std::string(70000, '['), "nested deeper than 256 levels at line 1 column 262"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_read::parse_strict(c.text).error().text(), c.failure) << c.text.substr(0, 40);
    EXPECT_EQ(json_read::parse_value(c.text).error().text(), c.failure) << c.text.substr(0, 40);
    EXPECT_EQ(json_read::parse_value<nlohmann::json>(c.text).error().text(), c.failure) << c.text.substr(0, 40);
  }
  // A peer's document keeps a repeated key's last value; a store refuses it.
  EXPECT_EQ(json_read::parse_value(R"({"a":1,"a":2})").value(), Json({{"a", 2}}));
  EXPECT_EQ(json_read::parse_strict(R"({"a":1,"a":2})").error().text(), "duplicate field `a`");
}

// A fault is told apart by its kind and place, never by its words.
TEST(JsonFault, EachFaultHasItsKindAndPlace) {
  using Kind = json_read::Fault::Kind;
  using namespace std::string_literals;
  struct Case {
    std::string text;
    Kind kind;
    std::size_t offset, line, column;
  };
  const Case cases[] = {
      {"[1 2]", Kind::syntax, 3, 1, 4},
      {"{", Kind::syntax, 1, 1, 2},
      {"{\"n\": 1e400}", Kind::syntax, 10, 1, 11},
      {"{\"a\":\n \"\xff\"}", Kind::not_utf8, 8, 2, 3},
      {"[\"\xC3(\"]", Kind::not_utf8, 3, 1, 4},
      // Well-formed UTF-8 where JSON allows no letter is bad syntax.
      {"[1,\n\xC3\xA9]", Kind::syntax, 4, 2, 1},
      {"{\"a\":\n1}\0"s, Kind::nul_byte, 8, 2, 3},
      {std::string(300, '[') + std::string(300, ']'), Kind::too_deep, 256, 1, 257},
      {"{\"a\":[1,\"x\"],\n \"b\":{\"a\":1},\"a\":2}", Kind::duplicate_key, 30, 2, 17},
  };
  for (const auto& c : cases) {
    auto fault = json_read::parse_strict(c.text).error();
    EXPECT_EQ(fault.kind, c.kind) << c.text.substr(0, 40);
    EXPECT_EQ(std::vector<std::size_t>({fault.offset, fault.line, fault.column}),
              std::vector<std::size_t>({c.offset, c.line, c.column}))
        << c.text.substr(0, 40) << ": " << fault.text();
  }
  // A repeated key is named without its place, unless asked for it.
  auto repeated = json_read::parse_strict("{\"a\":1,\n\"a\":2}").error();
  EXPECT_EQ(repeated.text(), "duplicate field `a`");
  EXPECT_EQ(repeated.placed_text(), "duplicate field `a` at line 2 column 4");
}

// Each value's type written beside it, so 5 read as unsigned and as signed
// differ, as 1 and 1.0 do.
template <class J>
std::string typed(const J& v) {
  std::string out = std::to_string(static_cast<int>(v.type())) + ":";
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) out += it.key() + "=" + typed(it.value()) + ",";
    return out;
  }
  if (v.is_array()) {
    for (const auto& e : v) out += typed(e) + ",";
    return out;
  }
  return out + v.dump();
}

// The reader builds exactly the value the library's own reader builds, and
// refuses what it refuses, whichever way it reads: numbers at the edges of
// their types, escapes, surrogates, UTF-8, white space, repeated keys (the
// first place, the last value), a byte-order mark, and strings with a quote,
// an escape or a control byte at every place of an eight-byte word.
TEST(JsonStrict, ReadsEveryTextAsTheLibraryReadsIt) {
  std::vector<std::string> texts = {
      "0", "-0", "-0.0", "1e-400", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.5E+3", "2e-3", "123456789012345678901234567890", "0.1", "2.2250738585072011e-308",
      "[1,-1,1.0,1e2]", "true", " null ", "false", R"("x")",
      R"("\u00e9\ud83d\ude00\u0000\/\b\f\n\r\t\"\\\u20AC")", "\"\xC3\xA9\xF0\x9F\x98\x80 \xE2\x82\xAC\"",
      " \t\r\n[ ] ", "{ }", R"({"a":1,"b":2,"a":[3,{"c":null}]})", R"([{"a":{}},[[]],{"":""}])",
      "\xEF\xBB\xBF[1]", std::string(256, '[') + std::string(256, ']'),
      // Refused.
      "", "01", "-", "1.", ".5", "1e", "+1", "[1,]", R"({"a"})", R"({"a":1,})", "tru", "nul", "NaN", "[1e400]",
      R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", R"("\x")", R"("\u12G4")", R"("\u-123")",
      "\"a\tb\"", "[1]x", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", R"("unterminated)", "[", R"({"a":1 "b":2})", "[1 2]",
      "\xEF\xBB[1]", "{\"a\":\"\xFF\"}", "[\"a\"\"b\"]", "{1:2}",
  };
  for (std::size_t at = 0; at < 17; ++at) {
    for (std::string_view special : {"\"", "\\\"", "\\n", "\x01", "\\u0041", "\\"}) {
      std::string body = std::string(at, 'a') + std::string(special) + std::string(9, 'b');
      texts.push_back("[\"" + body + "\"]");
    }
  }
  std::string long_text;
  for (int i = 0; i < 20000; ++i) long_text += "line " + std::to_string(i) + "\\n\\t\\u00e9 \\\"q\\\" ";
  texts.push_back("{\"text\":\"" + long_text + "\"}");

  for (const auto& text : texts) {
    const auto shown = text.substr(0, 40);
    const bool valid = nlohmann::json::accept(text);
    auto ordered = json_read::parse_value(text);
    auto sorted = json_read::parse_value<nlohmann::json>(text);
    auto strict = json_read::parse_strict(text);
    ASSERT_EQ(bool(ordered), valid) << shown;
    ASSERT_EQ(bool(sorted), valid) << shown;
    if (!valid) continue;
    EXPECT_EQ(typed(*ordered), typed(Json::parse(text))) << shown;
    EXPECT_EQ(typed(*sorted), typed(nlohmann::json::parse(text))) << shown;
    if (strict) EXPECT_EQ(typed(*strict), typed(*ordered)) << shown;
    else EXPECT_EQ(strict.error().kind, json_read::Fault::Kind::duplicate_key) << shown;
  }
}

TEST(JsonStrict, NothingAfterTheValueNotEvenBehindANulByte) {
  using namespace std::string_literals;
  const json_read::Shape any{};
  for (std::string text : {"{}\0{\"a\":1}"s, "[1]\0"s, "\0"s}) {
    EXPECT_FALSE(json_read::parse_strict(text)) << text.size();
    EXPECT_FALSE(json_read::parse_strict(text, any)) << text.size();
  }
  EXPECT_EQ(json_read::parse_strict("{\"a\":\n1}\0"s).error().text(),
            "a NUL byte, which JSON never holds unescaped, at line 2 column 3");
  EXPECT_EQ(json_read::parse_strict(R"(["\u0000"])").value(), Json::array({"\0"s}));
}

TEST(JsonStrict, ShapesFollowRecordsInListsMapsAndArrays) {
  using Shape = json_read::Shape;
  using Kind = Shape::Kind;
  const Shape value{};
  const Shape skip{Kind::skip, {}, 0, nullptr};
  const Shape tags{Kind::map, {}, 0, &skip};
  const Shape item{Kind::record, {{"id", &value}, {"tags", &tags}}, 1};
  const Shape items{Kind::list, {}, 0, &item};
  const Shape by_key{Kind::map, {}, 0, &item};
  const Shape top{Kind::record, {{"items", &items}, {"by_key", &by_key}}, 0};
  struct Case {
    const char* text;
    const char* read;  // nullptr: refused
  };
  const Case cases[] = {
      // Unknown keys go with whatever they hold, repeated or not.
      {R"({"x":{"a":1,"a":2},"x":0,"items":[{"id":1,"more":[{"b":1,"b":1}]}]})", R"({"items":[{"id":1}]})"},
      // A record inside a list, or a map's value, refuses a field twice.
      {R"({"items":[{"id":1,"id":2}]})", nullptr},
      {R"({"by_key":{"k":{"id":1,"id":1}}})", nullptr},
      {R"({"items":[],"items":[]})", nullptr},
      // A map's keys may repeat (the later wins); skipped values read as null.
      {R"({"by_key":{"k":{"id":1},"k":{"id":2,"tags":{"t":[1],"t":{}}}}})",
       R"({"by_key":{"k":{"id":2,"tags":{"t":null}}}})"},
      // Records as arrays of their fields, at least `least` of them, at most all.
      {R"([[[7,{"t":1}],[8]]])", R"({"items":[{"id":7,"tags":{"t":null}},{"id":8}]})"},
      {R"([[[]]])", nullptr},
      {R"([[[1,{},3]]])", nullptr},
      {"[[],{},0]", nullptr},
      // A value of another type than its shape stays as it is, for its reader.
      {R"({"items":{"id":{"z":1}},"by_key":[1]})", R"({"items":{"id":{"z":1}},"by_key":[1]})"},
      {R"({"items":{"id":{"z":1,"z":2}}})", nullptr},
  };
  for (const Case& c : cases) {
    auto read = json_read::parse_strict(c.text, top);
    if (!c.read) {
      EXPECT_FALSE(read) << c.text << " read as " << (read ? read->dump() : "");
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(read->dump(), Json::parse(c.read).dump()) << c.text;
  }
}

}  // namespace
}  // namespace tovrin
