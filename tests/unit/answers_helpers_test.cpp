// The helpers worked answers share: word matching, CSV fields, money,
// dates and day distances, and whole-file blocks.
#include "answers/answers.h"

#include <gtest/gtest.h>

#include "answers/text_util.h"

namespace tovrin::answers {
namespace {

// Matching ignores case and looks at what stands on either side of the word, accepting a plural
// "s" or "es" after it.
TEST(ContainsWord, WholeWordsAndPlurals) {
  struct Case {
    const char* text;
    const char* word;
    bool found;
  };
  // A digit after the word ends it, so "fee2" matches, while a further letter does not, as in
  // "rented". "coffee fee" checks that the search goes on after a rejected hit, and the last row
  // that a non-ASCII letter in front does not block a match. An empty word never matches.
  const Case cases[] = {
      {"Fees on the card", "fee", true},   {"coffee", "fee", false},        {"fee2", "fee", true},
      {"feedback", "fee", false},          {"Two rents", "rent", true},     {"Rent: due", "rent", true},
      {"rented", "rent", false},           {"parent", "rent", false},       {"bills", "bill", true},
      {"bill's", "bill", true},            {"billing", "bill", false},      {"rebill", "bill", false},
      {"taxes", "tax", true},              {"taxi", "tax", false},          {"TAX", "tax", true},
      {"coffee fee", "fee", true},         {"anything", "", false},         {"caf\xC3\xA9" "fee", "fee", true},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_word(c.text, c.word), c.found) << c.text << " / " << c.word;
}

TEST(QuotedPhrases, CsvFields) {
  // Commas inside quotes do not split, and a doubled quote stands for one. Unquoted fields lose
  // their outer spaces, an empty line is one empty field, and a trailing comma adds an empty field
  // at the end.
  EXPECT_EQ(quoted_phrases(R"(a,"b, c","d""e""")"), (std::vector<std::string>{"a", "b, c", "d\"e\""}));
  EXPECT_EQ(quoted_phrases(""), (std::vector<std::string>{""}));
  EXPECT_EQ(quoted_phrases(" x , y ,"), (std::vector<std::string>{"x", "y", ""}));
}

TEST(Money, ReadAndWritten) {
  struct Read {
    const char* text;
    std::optional<std::int64_t> cents;
  };
  // The whole text has to be an amount. A single decimal is tenths, so "$1,234.5" is 123450 cents;
  // three decimals, a missing whole part or a sign are refused. The last two rows sit on either
  // side of the largest 64-bit value: one cent more is refused, not wrapped.
  const Read reads[] = {
      {"$ 1,200.00", 120000}, {"$1,234.5", 123450}, {"12.", 1200},        {"1.234", std::nullopt},
      {"$", std::nullopt},    {".50", std::nullopt}, {"-5", std::nullopt}, {"1.2.3", std::nullopt},
      {"12a", std::nullopt},  {" 7 ", 700},          {"92233720368547758.07", INT64_MAX},
      {"92233720368547758.08", std::nullopt},
  };
  for (const auto& r : reads) EXPECT_EQ(skip_money_prefix(r.text), r.cents) << r.text;

  struct Written {
    std::int64_t cents;
    const char* plain;
    const char* signed_text;
  };
  // The plain form drops zero cents and then groups thousands, as in $125,000, but writes $1234.50
  // without a comma; the signed form has two decimals throughout and no commas. INT64_MIN is here
  // because its magnitude does not fit in the signed type, so simply negating it would overflow.
  const Written written[] = {
      {12500000, "$125,000", "$125000.00"}, {12345, "$123.45", "$123.45"}, {100, "$1", "$1.00"},
      {123450, "$1234.50", "$1234.50"},     {-5, "-$0.05", "-$0.05"},      {0, "$0", "$0.00"},
      {-1205, "-$12.05", "-$12.05"},        {INT64_MIN, "-$92233720368547758.08", "-$92233720368547758.08"},
  };
  for (const auto& w : written) {
    EXPECT_EQ(money_text(w.cents), w.plain) << w.cents;
    EXPECT_EQ(signed_money_text(w.cents), w.signed_text) << w.cents;
  }
  // A sum that does not fit gives no value instead of wrapping to a negative amount.
  EXPECT_EQ(add_money(INT64_MAX, 1), std::nullopt);
  EXPECT_EQ(add_money(5, -7), -2);
}

TEST(Days, DatesAndDistances) {
  EXPECT_EQ(iso_date_text(2025, 2, 29), std::nullopt);
  EXPECT_EQ(iso_date_text(2024, 2, 29), "2024-02-29");
  EXPECT_EQ(iso_date_text(2025, 4, 31), std::nullopt);
  EXPECT_EQ(iso_date_text(-1, 1, 1), std::nullopt);
  // Days are counted from 1970-01-01 as day 0, so negative numbers are earlier dates. 20454 is 56
  // years of 365 days plus 14 leap days.
  EXPECT_EQ(format_day(20454), (CalendarDate{2026, 1, 1}));
  EXPECT_EQ(format_day(-1), (CalendarDate{1969, 12, 31}));
  EXPECT_EQ(day_iso(20514), "2026-03-02");

  const std::pair<std::int64_t, const char*> phrases[] = {
      {0, "today"}, {1, "tomorrow"}, {-1, "yesterday"}, {2, "in 2 days"}, {-2, "2 days ago"}};
  for (auto [days, text] : phrases) EXPECT_EQ(days_phrase(days), text);

  // The first character may take several bytes: the two-byte é is replaced as a whole, and the
  // rest of the word is left as it was.
  EXPECT_EQ(capitalize_first("january"), "January");
  EXPECT_EQ(capitalize_first("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(capitalize_first(""), "");
}

TEST(ReadGroupedNumber, DigitsAndCommas) {
  struct Case {
    const char* text;
    std::optional<GroupedNumber> read;
  };
  // The second number is the offset just past the digits, counted from the start of the text with
  // its leading spaces: two spaces and "136,000" make 9. Words may follow the number but not come
  // before it, and a value above the unsigned 64-bit maximum is refused.
  const Case cases[] = {
      {"12,500 km", GroupedNumber{12500, 6}},
      {"  136,000", GroupedNumber{136000, 9}},
      {"7mm", GroupedNumber{7, 1}},
      {", km", std::nullopt},
      {"about 5", std::nullopt},
      {"18446744073709551615", GroupedNumber{18446744073709551615ull, 20}},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_grouped_number(c.text), c.read) << c.text;
  EXPECT_EQ(grouped_number_text(136000), "136,000");
  EXPECT_EQ(grouped_number_text(900), "900");
  EXPECT_EQ(grouped_number_text(1000000), "1,000,000");
}

TEST(Lists, DedupPayeesWordsAndNotes) {
  std::vector<DatedLine> lines{{"2025-01-01", "a", 1, "f"}, {"2025-01-01", "a", 1, "f"}, {"2025-01-01", "b", 1, "f"},
                               {"2025-01-01", "a", 1, "f"}};
  // Only neighbouring repeats go: a, a, b, a leaves a, b, a, which is three. To drop every repeat,
  // equal rows have to be next to each other before the call.
  dedup_dated_lines(lines);
  EXPECT_EQ(lines.size(), 3u);

  for (const char* payee : {"ACME PAYROLL", "Parent Co", "E-Transfer to Sam", "MORTGAGE PMT", "Payment - Thank You"})
    EXPECT_TRUE(not_spending_payee(payee)) << payee;
  for (const char* payee : {"Netflix", "Thai Express", "Shell Canada"}) EXPECT_FALSE(not_spending_payee(payee)) << payee;

  // Question words go, and so do "endorsement" and "policy", leaving in order the words that name
  // the endorsement.
  EXPECT_EQ(endorsement_name_words("what does my water backup endorsement cover on the policy?"),
            (std::vector<std::string>{"water", "backup"}));
  EXPECT_EQ(more_dates_note(3), "- and 3 more dates inside it, not shown here\n");
  EXPECT_EQ(more_lines_note(1), "- and 1 more such lines, not shown here\n");
  EXPECT_EQ(more_rows_note(2), "- and 2 more rows, not listed here but counted in the totals below\n");
}

TEST(CsvHead, BlocksAndTheirNotes) {
  // The flag on c.md marks a block already cut short, which gives a note of its own without a
  // total line count.
  BlockList list{"Head\n",
                 {{"a.md", {"one", "two", "three", "four"}, false}, {"b.md", {}, false}, {"c.md", {}, true}},
                 "Foot"};
  // With no room at all, a.md keeps its heading and shows 0 of its 4 lines. b.md has no lines to
  // lose, so it still counts as being in full.
  EXPECT_EQ(csv_head(list, size_zero()),
            "Head\n"
            "From a.md, its first 0 of 4 lines only; the rest of it is in the file:\n<file name=\"a.md\">\n\n</file>\n"
            "From b.md, in full:\n<file name=\"b.md\">\n\n</file>\n"
            "From c.md, its first 60 lines only; the rest of it is in the file:\n<file name=\"c.md\">\n\n</file>\n"
            "Foot");
  // The substring skips the 5 characters of "Head\n" and takes the 66 of a.md's block alone.
  EXPECT_EQ(csv_head(list, size_unknown()).substr(5, 66),
            "From a.md, in full:\n<file name=\"a.md\">\none\ntwo\nthree\nfour\n</file>\n");

  // Each line counts its trimmed characters plus one; never fewer than 3 lines.
  std::vector<FileBlock> blocks{{"x", {"  aaaa  ", "bbbb", "cccc", "dddd", "eeee"}, false}};
  EXPECT_EQ(file_char_count(blocks, 0)(0), 3u);
  // Each of the five lines costs 4 + 1 = 5 once trimmed. Four lines need 20, so 19 still gives 3,
  // and 25 is just enough for all five.
  EXPECT_EQ(file_char_count(blocks, 19)(0), 3u);
  EXPECT_EQ(file_char_count(blocks, 20)(0), 4u);
  EXPECT_EQ(file_char_count(blocks, 25)(0), 5u);
}

// Plain ASCII takes shortcuts past the Unicode tables; texts that mix in
// other characters, white space and ill-formed bytes read as before.
TEST(TextHelpers, AsciiAndUnicodeTextsAlike) {
  using namespace detail;
  // Exactly 32 characters, so the counts further down can be added up by hand, such as 32 + 1 + 32
  // = 65.
  const std::string long_ascii = "Thirty-Two Characters Of ASCII..";
  struct LowerCase {
    std::string text, lowered;
  };
  // Lowering just the part after the ASCII run would give the ordinary small sigma, as a capital
  // sigma takes its final form only when a letter comes before it.
  const LowerCase lowers[] = {
      {"", ""},
      {long_ascii, "thirty-two characters of ascii.."},
      {"MILK \xC3\x89" "CLAIR", "milk \xC3\xA9" "clair"},
      {long_ascii + "\xCE\xA3", "thirty-two characters of ascii..\xCF\x82"},  // a final sigma, from the whole text
  };
  // Filled beforehand and reused for every case, so that leftovers show if lower_into appends
  // instead of replacing.
  std::string buffer = "left over from before";
  for (const auto& c : lowers) {
    EXPECT_EQ(lower(c.text), c.lowered) << c.text;
    lower_into(c.text, buffer);
    EXPECT_EQ(buffer, c.lowered) << c.text;
  }

  EXPECT_EQ(trim(" \t\r\n x y \x0B\x0C"), "x y");
  // The ends hold a no-break space, an ideographic space and a line separator, which an ASCII-only
  // trim would leave in place.
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80 x\xE2\x80\xA8 "), "x");
  EXPECT_EQ(trim("\x1Fx\x1F"), "\x1Fx\x1F");  // not White_Space
  EXPECT_TRUE(is_blank(" \xE2\x80\x83\t"));
  // A run of white space separates only once, and the separator at the end adds no empty word.
  EXPECT_EQ(white_words("a\xC2\xA0" "b\tc  d\xE2\x80\xA8"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_FALSE(has_letter("12 - 34 $"));
  EXPECT_TRUE(has_letter("12 z"));
  EXPECT_TRUE(has_letter("12 \xC3\xA9"));

  struct Count {
    std::string text;
    std::size_t chars;
  };
  // Ill-formed bytes are counted, not skipped: FF and FE are one character each, which with "ab"
  // makes 4.
  const Count counts[] = {
      {"", 0},
      {long_ascii, 32},
      {long_ascii + "\xC3\xA9" + long_ascii, 65},
      {"\xE2\x82" + long_ascii, 33},  // a cut-short sequence is one character
      {"\xFF\xFE" "ab", 4},
  };
  for (const auto& c : counts) EXPECT_EQ(char_count(c.text), c.chars) << c.text;
}

}  // namespace
}  // namespace tovrin::answers
