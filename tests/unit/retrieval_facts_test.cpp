// The file facts cache on real files: the counted words rank passages
// exactly as their texts do, a file that changed is read again even when
// its size and modification time are put back, and a file that has just
// changed is not kept.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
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

  // Read first, then counted (as the writer counts after a quiet spell).
  rt::forget_file_facts();
  for (const auto& p : rt::folder_passages({notes})) EXPECT_FALSE(p.terms) << p.path;
  rt::save_file_facts();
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

namespace {

// Everything of two facts but where they lie.
void expect_same_facts(const rt::FileFacts& a, const rt::FileFacts& b, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.utf8, b.utf8);
  EXPECT_EQ(a.pieces, b.pieces);
  ASSERT_EQ(a.terms == nullptr, b.terms == nullptr);
  if (!a.terms) return;
  EXPECT_EQ(a.terms->stems, b.terms->stems);
  EXPECT_EQ(a.terms->stem_ends, b.terms->stem_ends);
  ASSERT_EQ(a.terms->pieces.size(), b.terms->pieces.size());
  for (std::size_t i = 0; i < a.terms->pieces.size(); ++i) {
    EXPECT_EQ(a.terms->pieces[i].words, b.terms->pieces[i].words);
    EXPECT_EQ(a.terms->pieces[i].counts, b.terms->pieces[i].counts);
  }
}

// A few notes of each kind the facts take: long plain text cut into pieces,
// other scripts, Windows-1252 bytes (no pieces), and an empty file.
std::vector<fs::path> write_notes(const fs::path& notes) {
  std::string long_note;
  for (int i = 0; i < 80; ++i) long_note += "The boilers need service " + std::to_string(i) + "; policies renew. ";
  std::vector<std::pair<std::string, std::string>> files = {
      {"long.md", long_note},
      {"greek.txt", "ΟΔΟΣ ΟΔΟΣ και οδός, İstanbul"},
      {"legacy.csv", "caf\xe9,na\xefve,caf\xe9\n"},
      {"empty.txt", ""},
  };
  std::vector<fs::path> paths;
  for (const auto& [name, text] : files) {
    write_file(notes / name, text);
    paths.push_back(notes / name);
  }
  return paths;
}

std::string extension_of(const fs::path& p) { return p.extension().string().substr(1); }

fs::path stored_file(const TempHome& home) { return home.app_data() / "file-facts.cache"; }

bool set_aside_beside(const fs::path& stored) {
  for (const auto& entry : fs::directory_iterator(stored.parent_path()))
    if (entry.path().filename().string().starts_with("file-facts.cache.corrupt-")) return true;
  return false;
}

}  // namespace

TEST(FileFactsStore, TakenBackAfterARestartWhileTheFilesStayTheSame) {
  TempHome home;
  fs::create_directories(home.app_data());
  rt::forget_file_facts();
  auto paths = write_notes(home.household() / "Notes");
  let_files_settle();
  std::vector<std::shared_ptr<const rt::FileFacts>> first;
  for (const auto& p : paths) first.push_back(rt::read_file_facts(p, extension_of(p)));
  EXPECT_EQ(rt::file_facts_figures().read, paths.size());
  for (const auto& facts : first) EXPECT_FALSE(facts->counted);

  // Saving counts the words first; the counted facts take the place of the
  // first ones.
  rt::save_file_facts();
  EXPECT_EQ(rt::file_facts_figures().counted, paths.size());
  EXPECT_EQ(rt::file_facts_figures().writes, 1u);
  for (auto& facts : first) {
    std::string name = facts->text.substr(0, 10);
    auto counted = rt::read_file_facts(paths[&facts - first.data()], extension_of(paths[&facts - first.data()]));
    ASSERT_TRUE(counted && counted->counted) << name;
    EXPECT_EQ(counted->text, facts->text);
    EXPECT_EQ(counted->pieces, facts->pieces);
    EXPECT_EQ(counted->terms != nullptr, counted->utf8);
    facts = counted;
  }
  EXPECT_EQ(tovrin::testing::mode_of(stored_file(home)), 0600u);
  EXPECT_FALSE(fs::exists(stored_file(home).string() + ".tmp"));

  // A fresh start: every fact comes from the stored file, as it was.
  rt::forget_file_facts();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto again = rt::read_file_facts(paths[i], extension_of(paths[i]));
    ASSERT_TRUE(again);
    expect_same_facts(*first[i], *again, paths[i].filename());
  }
  auto figures = rt::file_facts_figures();
  EXPECT_EQ(figures.from_store, paths.size());
  EXPECT_EQ(figures.read, 0u);
  // Nothing new was worked out, so nothing is written.
  rt::save_file_facts();
  EXPECT_EQ(rt::file_facts_figures().writes, 0u);

  // The same size and modification time, new words: worked out afresh after
  // the next start too, and the stored file brought up to date.
  const fs::path note = paths[0];
  struct stat before {};
  ASSERT_EQ(::stat(note.c_str(), &before), 0);
  std::string changed = tovrin::testing::read_file(note);
  changed.replace(changed.find("boilers"), 7, "kettles");
  write_file(note, changed);
  set_modified(note, before.st_mtim.tv_sec);
  let_files_settle();
  rt::forget_file_facts();
  auto fresh = rt::read_file_facts(note, "md");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->text, changed);
  EXPECT_EQ(rt::file_facts_figures().read, 1u);
  rt::save_file_facts();
  EXPECT_GE(rt::read_file_facts(note, "md")->terms->find("kettle"), 0);
  rt::forget_file_facts();
  auto passages = rt::folder_passages({note.parent_path()});
  EXPECT_EQ(rt::file_facts_figures().from_store, paths.size());
  EXPECT_EQ(rt::file_facts_figures().read, 0u);
  EXPECT_EQ(rt::file_facts_figures().counted, 0u);
  EXPECT_TRUE(std::any_of(passages.begin(), passages.end(),
                          [](const rt::Passage& p) { return p.text.find("kettles") != std::string::npos; }));
  rt::forget_file_facts();
}

TEST(FileFactsStore, ADamagedOrForeignFileIsSetAsideAndNeverTrusted) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"a byte flipped", [](std::string& b) { b[b.size() / 2] ^= 0x20; }},
      {"cut short", [](std::string& b) { b.resize(b.size() - 9); }},
      {"another version", [](std::string& b) { b[std::string_view("TOVRIN FILE FACTS\n").size()] = 99; }},
      {"empty", [](std::string& b) { b.clear(); }},
      {"not ours", [](std::string& b) { b = "{\"facts\": []}"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    fs::create_directories(home.app_data());
    rt::forget_file_facts();
    auto paths = write_notes(home.household() / "Notes");
    let_files_settle();
    ASSERT_TRUE(rt::read_file_facts(paths[0], "md"));
    rt::save_file_facts();
    auto first = rt::read_file_facts(paths[0], "md");
    std::string bytes = tovrin::testing::read_file(stored_file(home));
    c.damage(bytes);
    write_file(stored_file(home), bytes);

    rt::forget_file_facts();
    ASSERT_TRUE(rt::read_file_facts(paths[0], "md"));
    auto figures = rt::file_facts_figures();
    EXPECT_TRUE(figures.set_aside);
    EXPECT_EQ(figures.from_store, 0u);
    EXPECT_EQ(figures.read, 1u);
    EXPECT_TRUE(set_aside_beside(stored_file(home)));
    EXPECT_FALSE(fs::exists(stored_file(home)));

    // Worked out afresh as they were, and the next save writes a sound file.
    rt::save_file_facts();
    auto again = rt::read_file_facts(paths[0], "md");
    ASSERT_TRUE(again);
    expect_same_facts(*first, *again, "after the damage");
    rt::forget_file_facts();
    ASSERT_TRUE(rt::read_file_facts(paths[0], "md"));
    EXPECT_EQ(rt::file_facts_figures().from_store, 1u);
  }
  rt::forget_file_facts();
}

TEST(FileFactsStore, TheWriterSavesOnceAfterAQuietSpell) {
  TempHome home;
  fs::create_directories(home.app_data());
  rt::forget_file_facts();
  const fs::path notes = home.household() / "Notes";
  for (int i = 0; i < 200; ++i) write_file(notes / ("n" + std::to_string(i) + ".txt"), "boiler note " + std::to_string(i));
  let_files_settle();
  EXPECT_EQ(rt::folder_passages({notes}).size(), 200u);
  EXPECT_FALSE(fs::exists(stored_file(home)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rt::facts_store_quiet_ms + 5'000);
  while (rt::file_facts_figures().writes == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto figures = rt::file_facts_figures();
  EXPECT_EQ(figures.writes, 1u);
  EXPECT_EQ(figures.counted, 200u);
  EXPECT_TRUE(fs::exists(stored_file(home)));
  // The passages carry the counted words now, and after a restart too.
  for (const auto& p : rt::folder_passages({notes})) EXPECT_TRUE(p.terms) << p.path;
  rt::forget_file_facts();
  auto passages = rt::folder_passages({notes});
  EXPECT_EQ(passages.size(), 200u);
  EXPECT_EQ(rt::file_facts_figures().from_store, 200u);
  for (const auto& p : passages) EXPECT_TRUE(p.terms) << p.path;
  rt::forget_file_facts();
}

// Run only as the child of the next test: reads the notes under HOME and
// ends the ordinary way within the writer's quiet spell, after the clean
// stop when TOVRIN_TEST_CLEAN_STOP is set.
TEST(FileFactsStore, DISABLED_ReadsTheNotesAndEnds) {
  const fs::path notes = fs::path(std::getenv("HOME")) / "Tovrin" / "Notes";
  EXPECT_EQ(rt::folder_passages({notes}).size(), 3u);
  if (std::getenv("TOVRIN_TEST_CLEAN_STOP")) {
    rt::stop_file_facts();
    // Facts kept after the stop start no writer and are not written.
    write_file(notes / "late.txt", "a late boiler note");
    let_files_settle();
    EXPECT_EQ(rt::folder_passages({notes}).size(), 4u);
    rt::stop_file_facts();
  }
}

TEST(FileFactsStore, WrittenOnACleanStopWithoutCountingWhatIsLeft) {
  for (bool clean_stop : {true, false}) {
    SCOPED_TRACE(clean_stop ? "a clean stop" : "no clean stop");
    TempHome home;
    fs::create_directories(home.app_data());
    const fs::path notes = home.household() / "Notes";
    for (int i = 0; i < 3; ++i) write_file(notes / ("n" + std::to_string(i) + ".txt"), "boiler note " + std::to_string(i));
    let_files_settle();
    std::string command = std::string(clean_stop ? "TOVRIN_TEST_CLEAN_STOP=1 " : "") + "'" +
                          fs::read_symlink("/proc/self/exe").string() +
                          "' --gtest_filter=FileFactsStore.DISABLED_ReadsTheNotesAndEnds --gtest_also_run_disabled_tests"
                          " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Without the stop, nothing is written at exit (the writer's quiet
    // spell had not passed).
    ASSERT_EQ(fs::exists(stored_file(home)), clean_stop);
    if (!clean_stop) continue;
    rt::forget_file_facts();
    for (int i = 0; i < 3; ++i) {
      auto facts = rt::read_file_facts(notes / ("n" + std::to_string(i) + ".txt"), "txt");
      ASSERT_TRUE(facts);
      EXPECT_FALSE(facts->counted);
    }
    ASSERT_TRUE(rt::read_file_facts(notes / "late.txt", "txt"));
    auto figures = rt::file_facts_figures();
    EXPECT_EQ(figures.from_store, 3u);
    EXPECT_EQ(figures.read, 1u);
    rt::forget_file_facts();
  }
}
