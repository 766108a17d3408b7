// The file facts cache on real files: the counted words rank passages
// exactly as their texts do, a file that changed is read again even when
// its size and modification time are put back, and a file that has just
// changed is not kept.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "retrieval/retrieval.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace rt = tovrin::retrieval;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

void set_modified(const fs::path& p, long seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Past the file system's clock tick, so files changed before now count as
// settled.
void let_files_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

}  // namespace

TEST(FileFacts, CountedWordsRankAsTheirTextsDo) {
  TempHome home;
  const fs::path notes = home.household() / "Notes";
  std::string long_note;
  for (int i = 0; i < 120; ++i) long_note += "The boilers need service " + std::to_string(i) + "; policies renew. ";
  // Lower-casing that depends on context or grows the text, words of other
  // scripts, Windows-1252 bytes, stems that end in "ies" and "s".
  write_file(notes / "long.md", long_note);
  write_file(notes / "greek.txt", "ΟΔΟΣ ΟΔΟΣ και οδός");
  write_file(notes / "turkish.txt", "İSTANBUL İstanbul istanbul");
  write_file(notes / "german.md", "STRASSE Straße straße ß");
  write_file(notes / "cjk.txt", "東京 東京 大阪 東京タワー");
  write_file(notes / "legacy.csv", "caf\xe9,na\xefve,caf\xe9\n");
  write_file(notes / "mixed.json", "{\"boiler12\": \"bodies body BODIES ıi\"}");
  let_files_settle();

  auto passages = rt::folder_passages({notes});
  ASSERT_GT(passages.size(), 7u);
  std::vector<rt::Passage> plain;
  for (const auto& p : passages) {
    EXPECT_TRUE(p.terms) << p.path;
    plain.push_back({p.path, p.text});
  }
  for (const char* question : {"When do the boilers need service?", "policies", "οδος ΟΔΟΣ", "istanbul İSTANBUL",
                               "straße strasse", "東京", "café naïve", "boiler12 body", "ıi", "the"}) {
    auto counted = rt::rank_passages(question, passages, passages.size());
    auto read = rt::rank_passages(question, plain, plain.size());
    ASSERT_EQ(counted.size(), read.size()) << question;
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(counted[i].position, read[i].position) << question;
      EXPECT_EQ(counted[i].score, read[i].score) << question;
    }
  }
  // Pieces cut as byte ranges are the cutter's pieces.
  auto facts = rt::read_file_facts(notes / "long.md", "md");
  ASSERT_TRUE(facts);
  std::vector<std::string> pieces;
  for (auto [a, b] : facts->pieces) pieces.push_back(facts->text.substr(a, b - a));
  EXPECT_EQ(pieces, rt::cut_text(long_note));
  EXPECT_GT(pieces.size(), 3u);
}

TEST(FileFacts, KeptOnlyWhileTheFileStaysTheSame) {
  TempHome home;
  const fs::path note = home.household() / "Notes" / "boiler.md";
  write_file(note, "boiler serviced in May");
  // Changed within the clock's last tick (here: stamped an hour ahead):
  // read afresh each time.
  set_modified(note, static_cast<long>(std::time(nullptr)) + 3600);
  auto fresh = rt::read_file_facts(note, "md");
  ASSERT_TRUE(fresh);
  EXPECT_NE(rt::read_file_facts(note, "md"), fresh);

  set_modified(note, 1'700'000'000);
  let_files_settle();
  auto kept = rt::read_file_facts(note, "md");
  ASSERT_TRUE(kept);
  EXPECT_EQ(rt::read_file_facts(note, "md"), kept);

  // Same size, the old modification time put back: still read again.
  write_file(note, "boiler serviced in Jun");
  set_modified(note, 1'700'000'000);
  let_files_settle();
  auto changed = rt::read_file_facts(note, "md");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->text, "boiler serviced in Jun");
  auto passages = rt::folder_passages({note.parent_path()});
  ASSERT_EQ(passages.size(), 1u);
  EXPECT_EQ(passages[0].text, "boiler serviced in Jun");

  // A file that cannot be read gives nothing.
  fs::remove(note);
  EXPECT_FALSE(rt::read_file_facts(note, "md"));
}
