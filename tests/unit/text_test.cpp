// The shared text helpers: UTF-8 checks and repair, lower-casing, white
// space, the home folder and a path as the household is shown it.
#include "core/text.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "support/temp_home.h"

namespace tovrin {
namespace {

TEST(Utf8, WellFormedOnly) {
  struct Case {
    const char* text;
    bool valid;
    const char* scrubbed;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x99\x82 ok", true, "\xF0\x9F\x99\x82 ok"},
      {"\xFF" "a", false, "\xEF\xBF\xBD" "a"},
      {"a\xC3", false, "a\xEF\xBF\xBD"},                               // cut short
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(text::scrub_utf8(c.text), c.scrubbed) << c.text;
  }
}

TEST(LowerAscii, OnlyAsciiLettersChange) {
  EXPECT_EQ(text::lower_ascii("API_Key \xC3\x89T\xC3\x89"), "api_key \xC3\x89t\xC3\x89");
  // Every byte value, at every place within the eight-byte steps and in the
  // tail after them: only A..Z move, by 0x20.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t shift = 0; shift < 9; ++shift) {
    std::string text = std::string(shift, 'Q') + all + all.substr(0, shift);
    std::string lowered = text::lower_ascii(text);
    ASSERT_EQ(lowered.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      char want = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : static_cast<char>(c);
      ASSERT_EQ(lowered[i], want) << "byte " << int(c) << " shift " << shift;
    }
  }
}

TEST(CaseMapping, FullUnicodeInTheRootLocale) {
  struct Case {
    const char* text;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"MCP.JSON", "mcp.json", "MCP.JSON"},
      {"Stra\u00dfe", "stra\u00dfe", "STRASSE"},                     // one letter, two in capitals
      {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"},         // not the Turkish mapping
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "\u039f\u0394\u039f\u03a3"},  // the final sigma
      {"A\xE2\x82" "B", "a\uFFFD\uFFFD" "b", "A\uFFFD\uFFFD" "B"},  // each stray byte replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lower(c.text), c.lower) << c.text;
    EXPECT_EQ(text::upper(c.text), c.upper) << c.text;
  }
  // The ASCII path gives what the full mapping gives, and both fill the
  // buffer afresh.
  std::string ascii;
  for (int b = 1; b < 128; ++b) ascii += static_cast<char>(b);
  std::string out = "left over from before, and longer";
  text::lower_into(ascii + "\u00c9", out);
  EXPECT_EQ(out, text::lower(ascii) + "\u00e9");
  text::lower_into("AB", out);
  EXPECT_EQ(out, "ab");
}

TEST(ComposedForm, OneSpellingForEachName) {
  const std::pair<const char*, const char*> cases[] = {
      {"jose\u0301", "jos\u00e9"},                 // a letter and its combining accent
      {"jos\u00e9", "jos\u00e9"},                  // already composed
      {"A\u030a\u0323", "\u1ea0\u030a"},          // marks put in their canonical order first
      {"\u212b", "\u00c5"},                        // a singleton (the angstrom sign)
      {"mcp.json", "mcp.json"},                    // plain ASCII as it is
      {"e\xCC", "e\uFFFD"},                        // a stray byte replaced
  };
  for (const auto& [text, composed] : cases) EXPECT_EQ(text::nfc(text), composed) << text;
}

TEST(WhiteSpace, TheWhiteSpacePropertyAndTheTrims) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(text::is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) << int(c);

  struct Case {
    const char* text;
    const char* both;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {" \t a b \r\n", "a b", "a b \r\n", " \t a b"},
      {"\u2003 x y\u00a0\n", "x y", "x y\u00a0\n", "\u2003 x y"},
      {"\u3000\u0085x\u2028\u205f", "x", "x\u2028\u205f", "\u3000\u0085x"},
      {"\u200bx\u180e", "\u200bx\u180e", "\u200bx\u180e", "\u200bx\u180e"},  // not white space
      {" \xA0", "\xA0", "\xA0", " \xA0"},  // half a no-break space is not one
      {" \t\u00a0", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.text), c.both) << c.text;
    EXPECT_EQ(text::trim_start(c.text), c.start) << c.text;
    EXPECT_EQ(text::trim_end(c.text), c.end) << c.text;
  }

  EXPECT_EQ(text::trim_ascii(" \t\v\f\r\n key = 1 \n"), "key = 1");
  EXPECT_EQ(text::trim_ascii("\u00a0x\u00a0"), "\u00a0x\u00a0");
  EXPECT_EQ(text::trim_ascii(" \n "), "");
}

TEST(DisplayPath, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(text::display_path("/h/Tovrin/caf\xC3\xA9.txt"), "/h/Tovrin/caf\xC3\xA9.txt");
  EXPECT_EQ(text::display_path("/h/\xFF" "a\xC3"), "/h/\xEF\xBF\xBD" "a\xEF\xBF\xBD");
}

TEST(DisplayPath, TheHomeFolderIsWrittenTildeOnlyAsAWholeFolder) {
  testing::TempHome home;
  const std::string h = home.path().string();
  EXPECT_EQ(text::display_path(home.path() / "Tovrin" / "a.txt"), "~/Tovrin/a.txt");
  EXPECT_EQ(text::display_path(home.path()), "~");
  EXPECT_EQ(text::display_path(h + "-other/a"), h + "-other/a");  // a longer name is another folder
  EXPECT_EQ(text::display_path("/elsewhere/a"), "/elsewhere/a");
  ::setenv("HOME", (h + "/").c_str(), 1);
  EXPECT_EQ(text::display_path(home.path() / "x"), "~/x");
}

TEST(HomeFolder, UnsetOrEmptyIsAFailure) {
  testing::TempHome home;
  ASSERT_TRUE(text::home_folder());
  EXPECT_EQ(*text::home_folder(), home.path());
  ::setenv("HOME", "", 1);
  EXPECT_EQ(text::home_folder().error(), "HOME not set");
  ::setenv("HOME", "relative/home", 1);  // would put the folders under the working folder
  EXPECT_EQ(text::home_folder().error(), "HOME not set");
  ::unsetenv("HOME");
  EXPECT_EQ(text::home_folder().error(), "HOME not set");
  EXPECT_EQ(text::display_path("/a/b"), "/a/b");
}

// Text from outside loses its controls, direction marks and overrides,
// separators and hidden tags, and keeps every other character: emoji
// sequences, combining marks, right-to-left letters; tab and line feed stay
// only where lines are kept.
TEST(OutsideText, ControlsAndDirectionOverridesAreRemoved) {
  struct Case {
    std::string in;
    bool keep_lines;
    std::string out;
  };
  const Case cases[] = {
      {"Evil\x1b[31mRed\u202etxt.gpj", false, "Evil[31mRedtxt.gpj"},
      {"Dentist\a\u2066 at 9\u2069", false, "Dentist at 9"},
      {"a\u202ab\u202bc\u202cd\u202de\u2067f\u2068g", false, "abcdefg"},
      {"line one\n\tline two\r\n", true, "line one\n\tline two\n"},
      {"line one\n\tline two", false, "line oneline two"},
      {"C1 \xc2\x85\xc2\x9f\x7f" "kept: \xc2\xa0é漢", false, "C1 kept: \xc2\xa0é漢"},
      {"bad \xff byte", false, "bad \uFFFD byte"},
      // Marks, separators and deprecated format characters that reorder or hide text.
      {"a\u200eb\u200fc\u061cd\u2028e\u2029f\u206ag\u206fh", false, "abcdefgh"},
      {"one\u2028two", true, "onetwo"},
      {"one\rtwo\r\nthree", true, "one\ntwo\nthree"},
      // Tag characters spelling hidden words after a title go, and a lone cancel tag.
      {"Lunch\U000E0069\U000E0067\U000E006E\U000E006F\U000E0072\U000E0065\U000E007F!", false, "Lunch!"},
      {"\U000E0001x\U000E0020", false, "x"},
      // A flag's tag sequence stays whole; tags outside that shape go.
      {"Go \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!", false,
       "Go \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!"},
      {"\U0001F3F4\U000E0067\U000E0020\U000E0062\U000E007F", false, "\U0001F3F4"},
      {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E0067\U000E0067\U000E007F", false,
       "\U0001F3F4"},
      {"\U0001F3F4\U000E0067\U000E0062", false, "\U0001F3F4"},
      // Joined emoji, variation selectors, skin tones, combining marks, right-to-left letters.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F \U0001F44D\U0001F3FD", false,
       "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F \U0001F44D\U0001F3FD"},
      {"e\u0301 \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627", false,
       "e\u0301 \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::clean_outside(c.in, c.keep_lines), c.out) << c.in;
}

// Lines shown in a one-line place: joined with ", ", tabs as line ends,
// blank lines and the white space around each line left out.
TEST(OutsideText, LinesInOneLinePlaces) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"12 Main St\nSpringfield", "12 Main St, Springfield"},
      {" Hall B\t2nd floor \r\n\n\tEast wing\n", "Hall B, 2nd floor, East wing"},
      {"High Street", "High Street"},
      {"\n \t\n", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::one_line(in), out) << in;
}

}  // namespace
}  // namespace tovrin
