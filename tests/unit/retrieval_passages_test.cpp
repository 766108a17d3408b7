// Passages and ranking: the cutter's positions, which files give passages,
// words, stems and terms, and BM25 on a small table worked out by hand.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "pdf/pdf.h"
#include "retrieval/retrieval.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace rt = tovrin::retrieval;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;
using Words = std::vector<std::string>;

namespace {

// 0123456789 repeated: position i holds the digit i % 10.
std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

}  // namespace

TEST(Cutter, Positions) {
  EXPECT_EQ(rt::cut_text(std::string(1200, 'a')).size(), 1u);
  std::string hard = digits(3000);
  auto pieces = rt::cut_text(hard);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], hard.substr(0, 1200));
  EXPECT_EQ(pieces[1], hard.substr(1000, 1200));
  EXPECT_EQ(pieces[2], hard.substr(2000, 1000));

  // 1,201 characters with a space at 1,150: the first piece ends after it,
  // the second starts after the first space at or after 951.
  std::string text = std::string(1201, 'b');
  text[1150] = ' ';
  text[960] = ' ';
  pieces = rt::cut_text(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], text.substr(0, 1150));  // trimmed of the space
  EXPECT_EQ(pieces[1], text.substr(961));
  // Positions count characters, not bytes.
  std::string wide;
  for (int i = 0; i < 1200; ++i) wide += "é";
  EXPECT_EQ(rt::cut_text(wide).size(), 1u);
  EXPECT_EQ(rt::cut_text(wide + "é").size(), 2u);
  // White space of the Unicode set only gives no passage.
  EXPECT_TRUE(rt::cut_text(" \t\n\u00a0\u3000\u2028").empty());
  EXPECT_EQ(rt::cut_text("\u00a0 word \u202f"), Words{"word"});
}

TEST(FolderPassages, WhichFilesGivePassages) {
  TempHome home;
  fs::path h = home.household();
  write_file(h / "Notes" / "wifi.md", "  The WiFi password is on the router.  ");
  write_file(h / "Notes" / "Sub" / "bins.txt", "Bins go out on Tuesday.");
  write_file(h / "Notes" / "photo.jpg", "jpeg");  // waiting: no passage
  write_file(h / "Notes" / "shot.png", "png");
  auto stamp = tovrin::pdf::file_stamp(h / "Notes" / "shot.png");
  rt::Sidecar s;
  s.path = (h / "Notes" / "shot.png").string();
  s.modified_ms = stamp->modified_ms;
  s.len = stamp->size;
  s.model = "m";
  s.text = std::string(1500, 'z');
  rt::write_sidecar(h / "Notes" / "shot.png", s);

  auto passages = rt::folder_passages({h / "Notes"});
  std::map<std::string, std::vector<std::string>> by_file;
  for (const auto& p : passages) by_file[fs::path(p.path).filename().string()].push_back(std::string(p.text()));
  EXPECT_EQ(by_file.size(), 3u);
  EXPECT_EQ(by_file["wifi.md"], Words{"The WiFi password is on the router."});
  EXPECT_EQ(by_file["bins.txt"], Words{"Bins go out on Tuesday."});
  ASSERT_EQ(by_file["shot.png"].size(), 1u);
  EXPECT_TRUE(by_file["shot.png"][0].starts_with("Description of the picture shot.png, written by m "));
  EXPECT_TRUE(by_file["shot.png"][0].ends_with(std::string(1500, 'z')));

  // A folder and its own subfolder: the subfolder's file gives its passages twice.
  auto twice = rt::folder_passages({h / "Notes", h / "Notes" / "Sub"});
  EXPECT_EQ(twice.size(), passages.size() + 1);

  // An older file gives none.
  fs::path many = h / "Many";
  for (int i = 0; i < 5001; ++i) {
    fs::path f = many / ("n" + std::to_string(i) + ".txt");
    if (i == 0) fs::create_directories(many);
    write_file(f, "note");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  }
  auto listing = rt::walk_newest_files({many}).listing;
  std::vector<rt::Passage> out;
  rt::cut_passages(many / "n0.txt", "txt", 4, listing, out);
  EXPECT_TRUE(out.empty());
  rt::cut_passages(many / "n1.txt", "txt", 4, listing, out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(Terms, WordsStemsAndQuestions) {
  EXPECT_EQ(rt::split_words("Grüße, x y 42 é Ü-Bahn ½"), (Words{"grüße", "42", "é", "ü", "bahn", "½"}));
  EXPECT_EQ(rt::split_words("ÉTÉ ΣΊΣΥΦΟΣ"), (Words{"été", "σίσυφος"}));
  struct {
    const char* word;
    const char* stem;
  } stems[] = {{"batteries", "battery"}, {"pies", "pie"}, {"bills", "bill"}, {"glass", "glass"},
               {"bonus", "bonus"},       {"basis", "basis"}, {"its", "its"},  {"", ""}};
  for (const auto& c : stems) EXPECT_EQ(rt::stem_word(c.word), c.stem) << c.word;

  EXPECT_EQ(rt::query_terms("What is the WiFi password?"), (Words{"wifi", "password"}));
  EXPECT_EQ(rt::query_terms("What is it?"), (Words{"what", "is", "it"}));
  EXPECT_EQ(rt::query_terms("Bills and bill"), Words{"bill"});
  EXPECT_EQ(rt::query_terms("x"), Words{});
  EXPECT_EQ(rt::query_terms("é"), Words{"é"});
  EXPECT_EQ(rt::passage_terms("The bills, the Bills."), (Words{"the", "bill", "the", "bill"}));
  EXPECT_TRUE(rt::is_stop_word("your"));
  EXPECT_FALSE(rt::is_stop_word("yours"));
}

TEST(Ranking, Bm25ByHand) {
  std::vector<rt::Passage> passages = {
      {"p0", "Boiler boiler service"},
      {"p1", "Boiler manual"},
      {"p2", "Garden hose"},
      {"p3", "Service history garden"},
  };
  // n = 4, average length 10 / 4 = 2.5; boiler and service are each in two
  // passages, so both have idf ln(1 + 2.5 / 2.5) = ln 2.
  auto ranked = rt::rank_passages("How do I get the boiler service?", passages, 16);
  ASSERT_EQ(ranked.size(), 3u);
  const double ln2 = std::log(2.0);
  EXPECT_EQ(ranked[0].passage, &passages[0]);
  EXPECT_NEAR(ranked[0].score, ln2 * (2 * 2.5 / (2 + 1.5 * (0.25 + 0.75 * 3 / 2.5)) + 2.5 / (1 + 1.725)), 1e-12);
  EXPECT_EQ(ranked[1].passage, &passages[1]);
  EXPECT_NEAR(ranked[1].score, ln2 * 2.5 / (1 + 1.5 * (0.25 + 0.75 * 2 / 2.5)), 1e-12);
  EXPECT_EQ(ranked[2].passage, &passages[3]);
  EXPECT_NEAR(ranked[2].score, ln2 * 2.5 / 2.725, 1e-12);
  EXPECT_EQ(ranked[2].position, 3u);

  EXPECT_EQ(rt::rank_passages("boiler service", passages, 1).size(), 1u);
  EXPECT_TRUE(rt::rank_passages("boiler", passages, 0).empty());
  EXPECT_TRUE(rt::rank_passages("x", passages, 4).empty());
  EXPECT_TRUE(rt::rank_passages("tractor", passages, 4).empty());
  EXPECT_TRUE(rt::rank_passages("boiler", {}, 4).empty());
}

TEST(Ranking, EqualScoresKeepListOrder) {
  // The term is in every passage: idf stays above 0 and all are ranked.
  std::vector<rt::Passage> same = {{"a", "bill paid"}, {"b", "bill paid"}, {"c", "bill paid"}};
  auto ranked = rt::rank_passages("bills", same, 16);
  ASSERT_EQ(ranked.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ranked[i].passage, &same[i]);
  EXPECT_GT(ranked[0].score, 0);
}
