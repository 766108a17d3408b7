// Text extraction: the layout of glyphs into lines and words, the capped
// sink, the character pass and the split-initial repair, on PDFs written
// here by hand and on real documents from groff and ghostscript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "pdf/pdf.h"
#include "support/pdf_fixtures.h"

namespace pdf = tovrin::pdf;
using tovrin::testing::make_pdf;
using tovrin::testing::PdfFont;

namespace {

std::string text_of(const std::string& bytes) {
  auto text = pdf::extract_pdf_text(bytes);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().text());
  return text ? *text : std::string();
}

std::string failure_of(const std::string& bytes) {
  auto text = pdf::extract_pdf_text(bytes);
  EXPECT_FALSE(text.has_value()) << (text ? *text : "");
  return text ? std::string() : text.error().text();
}

// Collapses runs of white space into one space and trims the ends.
std::string words(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// One word shown at (x, y) in user space by its own text object.
std::string word(const std::string& text, double x, double y, const std::string& size_and_matrix = "10 Tf 1 0 0 1") {
  return "BT /F1 " + size_and_matrix + " " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + text + ") Tj ET\n";
}

}  // namespace

// ---------------------------------------------------------------- layout

// Courier at 10 points: every glyph advances 6 units, so "ab" at x = 72
// ends at 84. The first word, 92 units below the media box's top, starts
// the text with two line feeds.
TEST(PdfLayout, GapsAndLineChangesAsMeasuredInFontSizes) {
  struct Case {
    const char* what;
    double x, y;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"gap of 0.15 s on the line", 85.5, 700, "\n\nab cd"},
      {"touching words", 84, 700, "\n\nabcd"},
      {"gap of 0.09 s", 84.9, 700, "\n\nabcd"},
      {"going back on the same line", 72, 700, "\n\nabcd"},
      {"1.6 s lower, going on to the right", 84, 684, "\n\nab\ncd"},
      {"1.6 s higher, going on to the right", 84, 716, "\n\nab\ncd"},
      {"1.4 s lower, going on to the right", 84, 686, "\n\nabcd"},
      {"1.4 s lower, back at the left", 72, 686, "\n\nab\ncd"},
      {"1.6 s lower, back at the left", 72, 684, "\n\nab\n\ncd"},
      {"1.6 s lower with a gap to the right", 100, 684, "\n\nab\n cd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(make_pdf({word("ab", 72, 700) + word("cd", c.x, c.y)})), c.expected);
  }
}

TEST(PdfLayout, TheFirstWordIsMeasuredFromTheMediaBoxTop) {
  struct Case {
    const char* what;
    std::string media;
    double y;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"0.3 s below the top", "0 0 612 792", 789, "ab"},
      {"0.7 s below the top", "0 0 612 792", 785, "\nab"},
      {"well below the top", "0 0 612 792", 700, "\n\nab"},
      {"0.7 s below a raised box's top", "0 100 612 892", 885, "\nab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(make_pdf({word("ab", 72, c.y)}, {}, c.media)), c.expected);
  }
}

// A page the viewer shows turned is laid out in its own media box.
TEST(PdfLayout, TurnedPagesKeepTheirLayout) {
  for (std::string turn : {"/Rotate 90 ", "/Rotate 270 "}) {
    SCOPED_TRACE(turn);
    std::string bytes = make_pdf({word("ab", 72, 700) + word("cd", 85.5, 700) + word("ef", 72, 684)});
    bytes.insert(bytes.find("/Type /Page "), turn);  // offsets move: the whole file is rebuilt
    EXPECT_EQ(text_of(bytes), "\n\nab cd\n\nef");
  }
}

// The size s is the font size carried through the text and content
// matrices; the glyph's right edge uses s, not the glyph's drawn width.
TEST(PdfLayout, FontSizeComesThroughTheMatrices) {
  // Size 1 scaled by 10 in the text matrix reads as size 10.
  EXPECT_EQ(text_of(make_pdf({word("ab", 72, 700, "1 Tf 10 0 0 10") + word("cd", 85.5, 700, "1 Tf 10 0 0 10")})),
            "\n\nab cd");
  // Size 5 under a content scale of 2: the page positions are doubled.
  EXPECT_EQ(text_of(make_pdf({"q 2 0 0 2 0 0 cm\n" + word("ab", 36, 350, "5 Tf 1 0 0 1") +
                              word("cd", 42.75, 350, "5 Tf 1 0 0 1") + "Q\n"})),
            "\n\nab cd");
  // Stretched 20 wide and 5 high: s = sqrt(20 x 5) = 10. The second glyph
  // starts at 84 and "ab" ends at 84 + 0.6 x 10 = 90.
  EXPECT_EQ(text_of(make_pdf({word("ab", 72, 700, "1 Tf 20 0 0 5") + word("cd", 91.5, 700)})), "\n\nab cd");
  EXPECT_EQ(text_of(make_pdf({word("ab", 72, 700, "1 Tf 20 0 0 5") + word("cd", 90.5, 700)})), "\n\nabcd");
}

// Each string shown is one word, also inside one TJ array.
TEST(PdfLayout, StringsOfOneArrayAreWordsOfTheirOwn) {
  EXPECT_EQ(text_of(make_pdf({"BT /F1 10 Tf 72 700 Td [(ab) -500 (cd)] TJ ET"})), "\n\nab cd");
  EXPECT_EQ(text_of(make_pdf({"BT /F1 10 Tf 72 700 Td [(ab) -50 (cd)] TJ ET"})), "\n\nabcd");
}

// The previous glyph's position carries over to the next page; nothing else
// separates pages.
TEST(PdfLayout, PositionsCarryAcrossPages) {
  EXPECT_EQ(text_of(make_pdf({word("ab", 72, 700), word("cd", 72, 700)})), "\n\nabcd");
  EXPECT_EQ(text_of(make_pdf({word("ab", 72, 100), word("cd", 72, 700)})), "\n\nab\n\ncd");
}

TEST(PdfLayout, PagesWithoutTextGiveEmptyText) {
  EXPECT_EQ(text_of(make_pdf({"0 0 m 100 100 l S", ""})), "");
}

// ---------------------------------------------------------------- characters

TEST(PdfCharacters, UnicodeMapsLigaturesAndNul) {
  PdfFont font;
  // poppler reads a map to U+0000 alone as no map; one to U+0000 U+0041 stands.
  font.to_unicode = {{0x01, "FB01"}, {0x02, "00000041"}, {0x03, "FB04"}, {0x04, "00E9"}};
  EXPECT_EQ(text_of(make_pdf({word("\\001le \\003e", 72, 700)}, font)), "\n\nfile ffle");
  EXPECT_EQ(text_of(make_pdf({word("a\\002b", 72, 700)}, font)), "\n\na\xEF\xBF\xBD" "Ab");
  EXPECT_EQ(text_of(make_pdf({word("caf\\004", 72, 700)}, font)), "\n\ncaf\xC3\xA9");
}

TEST(PdfCharacters, PassOverTheRawText) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"\xEF\xAC\x80|\xEF\xAC\x81|\xEF\xAC\x82|\xEF\xAC\x83|\xEF\xAC\x84", "ff|fi|fl|ffi|ffl"},
      {"bad \xFF byte, cut \xE2\x82", "bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD"},
      {"\xEF\xAC\x85 stays", "\xEF\xAC\x85 stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::finish_text(c.raw), c.expected);
}

// A NUL grows by two bytes as U+FFFD, so text at the cap can grow past it;
// the cut keeps whole characters only.
TEST(PdfCharacters, FinalCutKeepsWholeCharacters) {
  const std::size_t cap = pdf::text_cap;
  std::string out = pdf::finish_text(std::string(cap - 2, 'a') + std::string(1, '\0') + "b");
  EXPECT_EQ(out, std::string(cap - 2, 'a'));
  out = pdf::finish_text(std::string(cap - 4, 'a') + std::string(1, '\0') + "bc");
  EXPECT_EQ(out.size(), cap);
  EXPECT_TRUE(out.ends_with("a\xEF\xBF\xBD" "b"));
}

// ---------------------------------------------------------------- split initials

TEST(PdfRepair, RepairsOnlyWhereSplitInitialsAreFrequent) {
  auto spaced = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "T his ";
    return s;
  };
  auto joined = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "This ";
    return s;
  };
  // Five never repair, however short the text.
  EXPECT_EQ(pdf::finish_text(spaced(5)), spaced(5));
  // Six in 3,000 characters are 2.0 per thousand: repaired.
  std::string pad3000(3000 - 36, '.');
  EXPECT_EQ(pdf::finish_text(spaced(6) + pad3000), joined(6) + pad3000);
  // Six in 3,001 are fewer: unchanged.
  std::string pad3001(3001 - 36, '.');
  EXPECT_EQ(pdf::finish_text(spaced(6) + pad3001), spaced(6) + pad3001);
  // Characters count, not bytes: 2,000 two-byte letters still make 3,000.
  std::string wide;
  for (int i = 0; i < 3000 - 36; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(pdf::finish_text(spaced(6) + wide), joined(6) + wide);
}

TEST(PdfRepair, WhatCountsAsASplitInitial) {
  std::string six = "T his W HEN T his W HEN T his W HEN ";
  std::string fixed = "This WHEN This WHEN This WHEN ";
  // Every match loses its space, genuine one-letter words too.
  EXPECT_EQ(pdf::finish_text(six + "A new day, I am here."), fixed + "Anew day, Iam here.");
  // After a letter or digit, mixed case, fewer than three characters after
  // the capital, or a second capital and a small letter: no match.
  for (std::string kept : {"xT his", "9T his", "\xC3\xA9T his", "T hIs", "T hI", "a T h", "T Hi", "T h\nis"}) {
    SCOPED_TRACE(kept);
    EXPECT_EQ(pdf::finish_text(six + kept), fixed + kept);
  }
  // After a mark that is not a letter: a match.
  EXPECT_EQ(pdf::finish_text(six + "(T his)"), fixed + "(This)");
}

TEST(PdfRepair, SpacedInitialAtPositions) {
  struct Case {
    std::u32string text;
    std::size_t at;
    bool expected;
  };
  const std::vector<Case> cases = {
      {U"T his", 0, true},  {U"T his", 1, false}, {U"xT his", 1, false}, {U"-T his", 1, true},
      {U"T h", 0, false},   {U"T hi", 0, true},   {U"T hIs", 0, false},  {U"W HEN", 0, true},
      {U"T his", 9, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::spaced_initial_at(c.text, c.at), c.expected) << c.at;
}

// ---------------------------------------------------------------- the sink

TEST(PdfCappedText, APieceThatWouldCrossTheCapIsRefusedWhole) {
  pdf::CappedText sink;
  ASSERT_TRUE(sink.write_bytes(std::string(pdf::text_cap - 3, 'a')));
  EXPECT_TRUE(sink.write_char(U'\u20AC'));  // exactly at the cap
  EXPECT_FALSE(sink.capped());
  auto refused = sink.write_str("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the text cap is reached");
  EXPECT_TRUE(sink.capped());
  EXPECT_EQ(sink.bytes().size(), pdf::text_cap);
  EXPECT_TRUE(sink.flush());

  pdf::CappedText formatted;
  ASSERT_TRUE(formatted.write_bytes(std::string(pdf::text_cap - 4, 'a')));
  EXPECT_FALSE(formatted.write_formatted("{}{}", "\u00e9", 12345));  // stored while formatted, up to the cap
  EXPECT_TRUE(formatted.capped());
  EXPECT_EQ(formatted.bytes().substr(pdf::text_cap - 4), "\u00e912");
}

// Text beyond the cap: the first part, ending on a whole glyph, and no failure.
TEST(PdfCappedText, ALongDocumentGivesItsFirstPart) {
  PdfFont font;
  font.to_unicode = {{'e', "20AC"}};  // three bytes a glyph
  std::string line = "(";
  for (int i = 0; i < 100; ++i) line += "e";
  line += ") Tj 0 -12 Td\n";
  std::string page = "BT /F1 10 Tf 72 700 Td\n";
  for (int i = 0; i < 400; ++i) page += line;
  page += "ET";
  std::vector<std::string> pages(20, page);  // 2.4 MB of text

  std::string text = text_of(make_pdf(pages, font));
  EXPECT_LE(text.size(), pdf::text_cap);
  EXPECT_GE(text.size(), pdf::text_cap - 3);
  EXPECT_TRUE(tovrin::text::is_utf8(text));
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\u20AC";
  std::string page_text = euros;
  for (int i = 1; i < 400; ++i) page_text += "\n" + euros;
  std::string expected;
  while (expected.size() < text.size()) expected += "\n\n" + page_text;  // a page starts well below the last line
  EXPECT_TRUE(text == expected.substr(0, text.size()));  // (a failure would print megabytes)
}

// ---------------------------------------------------------------- failures

TEST(PdfFailures, DocumentsThatCannotBeLoaded) {
  std::string whole = make_pdf({word("ab", 72, 700)});
  std::string groff = tovrin::testing::groff_pdf("Soon cut short.\n");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not a PDF", "hello, this is plain text\n"},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"groff's document cut short", groff.substr(0, groff.size() * 9 / 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why = failure_of(c.bytes);
    EXPECT_TRUE(why.starts_with("PDF error: ")) << why;
    EXPECT_GT(why.size(), std::string("PDF error: ").size());
  }
}

// A whole file whose cross-reference offset is wrong is rebuilt and read.
TEST(PdfFailures, AWrongOffsetInAWholeFileStillReads) {
  std::string bytes = make_pdf({word("ab", 72, 700)});
  auto at = bytes.rfind("startxref\n") + 10;
  bytes.replace(at, bytes.find('\n', at) - at, "12");
  EXPECT_EQ(text_of(bytes), "\n\nab");
}

TEST(PdfFailures, ErrorForms) {
  EXPECT_EQ((pdf::ExtractError{pdf::ExtractError::Kind::Pdf, "x"}.text()), "PDF error: x");
  EXPECT_EQ((pdf::ExtractError{pdf::ExtractError::Kind::Io, "x"}.text()), "IO error: x");
  EXPECT_EQ((pdf::ExtractError{pdf::ExtractError::Kind::Format, "x"}.text()), "Formating error: x");
}

// ---------------------------------------------------------------- real documents

TEST(PdfRealDocuments, GroffAndGhostscriptReadBackAsTheirWords) {
  std::string groff = tovrin::testing::groff_pdf(
      ".na\n.nh\nHello from groff.\n.sp\nThe quick brown fox jumps over the lazy dog.\n.bp\nSecond page, 42 words.\n");
  std::string text = text_of(groff);
  EXPECT_EQ(words(text), "Hello from groff. The quick brown fox jumps over the lazy dog. Second page, 42 words.") << text;

  std::string gs = tovrin::testing::ghostscript_pdf(
      "%!PS\n/Helvetica findfont 12 scalefont setfont\n"
      "72 700 moveto (Ghostscript writes these words.) show\n"
      "72 680 moveto (A second line below.) show\nshowpage\n");
  text = text_of(gs);
  EXPECT_EQ(words(text), "Ghostscript writes these words. A second line below.") << text;
  EXPECT_NE(text.find("words.\n\nA second"), std::string::npos) << text;  // 20 units down at 12 points
}

TEST(PdfRealDocuments, EncryptedWithAnEmptyPasswordReads) {
  std::string plain = tovrin::testing::groff_pdf("Locked but readable.\n");
  EXPECT_EQ(words(text_of(tovrin::testing::qpdf_encrypt(plain, "", "owner-secret"))), "Locked but readable.");
  std::string why = failure_of(tovrin::testing::qpdf_encrypt(plain, "user-secret", "owner-secret"));
  EXPECT_TRUE(why.starts_with("PDF error: ")) << why;
}
