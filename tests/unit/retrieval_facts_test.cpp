// The file facts cache on real files: the counted words rank passages
// exactly as their texts do, a question asked again answers as the first
// and a cold one, a file that changed is read again even when its size and
// modification time are put back, and a file that has just changed is not
// kept.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <tuple>

#include "core/files.h"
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

  // Counted as they are first read.
  rt::forget_file_facts();
  auto passages = rt::folder_passages({notes});
  ASSERT_GT(passages.size(), 7u);
  std::vector<rt::Passage> plain;
  for (const auto& p : passages) {
    EXPECT_TRUE(p.terms()) << p.path;
    plain.push_back({p.path, std::string(p.text())});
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

namespace {

// A household of generated notes: words that stem, words of other scripts
// and cases, one-letter words, texts long enough for many pieces, empty
// and blank files, Windows-1252 bytes, and exact copies (equal scores).
std::vector<std::string> write_generated_notes(const fs::path& notes, std::mt19937& random) {
  const std::vector<std::string> words = {
      "boiler", "Boilers", "BOILER'S", "service", "services", "bill", "bills", "batteries", "battery", "glass",
      "bonus", "basis", "pies", "policy", "policies", "ΟΔΟΣ", "οδός", "İstanbul", "straße", "東京", "é", "x", "2024",
      "the", "and", "is", "it", "what", "due", "garden", "kettle", "boiler12"};
  auto note = [&](std::size_t length) {
    std::string text;
    while (text.size() < length) {
      text += words[random() % words.size()];
      text += random() % 9 == 0 ? ".\n" : (random() % 7 == 0 ? ", " : " ");
    }
    return text;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 36; ++i) {
    std::size_t length = i % 5 == 0 ? 3'000 + random() % 6'000 : random() % 900;
    texts.push_back(note(length));
  }
  texts[3] = texts[2];
  texts[11] = texts[10];
  texts[7] = "";
  texts[8] = " \n\t ";
  texts[9] = "caf\xe9 boiler na\xefve bill";
  for (std::size_t i = 0; i < texts.size(); ++i)
    write_file(notes / (i % 2 ? "b" : "a") / ("note" + std::to_string(i) + (i % 3 ? ".md" : ".txt")), texts[i]);
  return words;
}

// The ranking from the passages' texts alone, as a full scan reads them.
std::vector<rt::Passage> as_plain(const std::vector<rt::Passage>& passages) {
  std::vector<rt::Passage> plain;
  for (const auto& p : passages) plain.push_back({p.path, std::string(p.text())});
  return plain;
}

}  // namespace

TEST(FileFacts, TheIndexRanksAsAFullScanOfTheTexts) {
  TempHome home;
  fs::create_directories(home.app_data());
  const fs::path notes = home.household() / "Notes";
  std::mt19937 random(7);
  const auto words = write_generated_notes(notes, random);
  std::vector<std::string> questions = {"When is the boiler service due?", "bills batteries", "What is it?", "the",
                                        "tractor", "ΟΔΟΣ istanbul", "x é", "policies pie"};
  for (int i = 0; i < 40; ++i) {
    std::string question;
    for (std::size_t n = 1 + random() % 4; n > 0; --n) question += words[random() % words.size()] + " ";
    questions.push_back(question);
  }
  let_files_settle();
  rt::forget_file_facts();
  std::size_t ties = 0;
  // A first reading, the same at once from memory, and after a restart
  // from the stored index; the folder "a" twice, so its files come twice.
  for (const char* when : {"first", "again", "restart"}) {
    SCOPED_TRACE(when);
    const bool restart = std::string_view(when) == "restart";
    if (restart) {
      rt::save_file_facts();
      rt::forget_file_facts();
    }
    auto passages = rt::folder_passages({notes / "a", notes / "b", notes / "a"});
    EXPECT_TRUE(!restart || rt::file_facts_figures().read == 0);
    // Beside it, a list whose files' pieces do not all follow one another:
    // every other passage, and passages of other texts between them.
    std::vector<rt::Passage> mixed;
    for (std::size_t i = 0; i < passages.size(); i += 2) {
      mixed.push_back(passages[i]);
      if (i % 6 == 0) mixed.push_back({"help", "The boiler bills are due; policies and batteries."});
    }
    for (const auto* list : {&passages, &mixed}) {
      const auto plain = as_plain(*list);
      for (const auto& question : questions) {
        SCOPED_TRACE(question);
        for (std::size_t wanted : {list->size(), std::size_t{5}}) {
          auto indexed = rt::rank_passages(question, *list, wanted);
          auto scanned = rt::rank_passages(question, plain, wanted);
          ASSERT_EQ(indexed.size(), scanned.size());
          for (std::size_t i = 0; i < indexed.size(); ++i) {
            EXPECT_EQ(indexed[i].position, scanned[i].position);
            EXPECT_EQ(indexed[i].score, scanned[i].score);
            EXPECT_EQ(indexed[i].passage, &(*list)[indexed[i].position]);
            if (i > 0 && indexed[i].score == indexed[i - 1].score) ++ties;
          }
        }
      }
    }
  }
  EXPECT_GT(ties, 0u);
  rt::forget_file_facts();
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
  EXPECT_EQ(passages[0].text(), "boiler serviced in Jun");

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

// A question's answer: each ranked passage's path, text, score and place in
// the list, best first.
using Answer = std::vector<std::tuple<std::string, std::string, double, std::size_t>>;

Answer ranked(std::string_view question, const std::vector<rt::Passage>& passages) {
  Answer out;
  for (const auto& r : rt::rank_passages(question, passages, passages.size()))
    out.emplace_back(r.passage->path, std::string(r.passage->text()), r.score, r.position);
  return out;
}

Answer ask(std::string_view question, const fs::path& folder) { return ranked(question, rt::folder_passages({folder})); }

// The answer from the passages' texts alone, nothing counted beforehand.
Answer ask_from_texts(std::string_view question, const fs::path& folder) {
  std::vector<rt::Passage> plain;
  for (const auto& p : rt::folder_passages({folder})) plain.push_back({p.path, std::string(p.text())});
  return ranked(question, plain);
}

bool names_file(const Answer& answer, const fs::path& file) {
  return std::any_of(answer.begin(), answer.end(), [&](const auto& a) { return std::get<0>(a) == file.native(); });
}

bool set_aside_beside(const fs::path& stored) {
  for (const auto& entry : fs::directory_iterator(stored.parent_path()))
    if (entry.path().filename().string().starts_with("file-facts.cache.corrupt-")) return true;
  return false;
}

}  // namespace

TEST(FileFacts, AQuestionAskedAgainAnswersAsTheFirstAndAColdOne) {
  TempHome home;
  const fs::path notes = home.household() / "Notes";
  auto paths = write_notes(notes);
  write_file(notes / "boiler.md", "Boiler service due in March; the boilers' policies renew with the bodies.");
  let_files_settle();
  for (const char* question : {"When is the boiler service due?", "policies body", "ΟΔΟΣ istanbul", "café", "the"}) {
    SCOPED_TRACE(question);
    rt::forget_file_facts();
    const Answer first = ask(question, notes);
    const auto read = rt::file_facts_figures().read;
    // Asked again at once: every fact from memory, every passage counted.
    auto passages = rt::folder_passages({notes});
    for (const auto& p : passages) EXPECT_TRUE(p.terms()) << p.path;
    const Answer again = ranked(question, passages);
    EXPECT_EQ(rt::file_facts_figures().read, read);
    EXPECT_FALSE(again.empty());
    EXPECT_EQ(again, first);
    EXPECT_EQ(again, ask_from_texts(question, notes));
    rt::forget_file_facts();
    EXPECT_EQ(again, ask(question, notes));
  }
  rt::forget_file_facts();
}

TEST(FileFacts, AFileChangedBetweenTwoQuestionsIsCountedAfresh) {
  TempHome home;
  const fs::path notes = home.household() / "Notes";
  const fs::path note = write_notes(notes)[0];
  let_files_settle();
  rt::forget_file_facts();
  const std::vector<const char*> questions = {"kettles", "boilers", "policies service"};
  std::vector<Answer> before;
  for (const char* question : questions) before.push_back(ask(question, notes));
  EXPECT_TRUE(before[0].empty());
  EXPECT_TRUE(names_file(before[1], note));

  // The same size and modification time, other words.
  struct stat st {};
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  std::string changed = tovrin::testing::read_file(note);
  for (std::size_t at; (at = changed.find("boilers")) != std::string::npos;) changed.replace(at, 7, "kettles");
  write_file(note, changed);
  set_modified(note, st.st_mtim.tv_sec);
  let_files_settle();
  std::vector<Answer> after;
  for (const char* question : questions) after.push_back(ask(question, notes));
  EXPECT_TRUE(names_file(after[0], note));
  EXPECT_FALSE(names_file(after[1], note));
  rt::forget_file_facts();
  for (std::size_t i = 0; i < questions.size(); ++i) {
    SCOPED_TRACE(questions[i]);
    EXPECT_EQ(after[i], ask(questions[i], notes));
    EXPECT_EQ(after[i], ask_from_texts(questions[i], notes));
  }
  rt::forget_file_facts();
}

TEST(FileFactsStore, TakenBackAfterARestartWhileTheFilesStayTheSame) {
  TempHome home;
  fs::create_directories(home.app_data());
  rt::forget_file_facts();
  auto paths = write_notes(home.household() / "Notes");
  let_files_settle();
  std::vector<std::shared_ptr<const rt::FileFacts>> first;
  for (const auto& p : paths) first.push_back(rt::read_file_facts(p, extension_of(p)));
  EXPECT_EQ(rt::file_facts_figures().read, paths.size());
  for (const auto& facts : first) EXPECT_EQ(facts->terms != nullptr, facts->utf8);

  // Saved as they were read and counted, and still the ones kept.
  rt::save_file_facts();
  EXPECT_EQ(rt::file_facts_figures().writes, 1u);
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(rt::read_file_facts(paths[i], extension_of(paths[i])), first[i]);
  EXPECT_EQ(tovrin::testing::mode_of(stored_file(home)), 0600u);
  for (auto& e : fs::directory_iterator(stored_file(home).parent_path()))
    EXPECT_FALSE(tovrin::temporary_target(e.path().filename().native())) << e.path();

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
  EXPECT_TRUE(std::any_of(passages.begin(), passages.end(),
                          [](const rt::Passage& p) { return p.text().find("kettles") != std::string_view::npos; }));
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
  EXPECT_TRUE(fs::exists(stored_file(home)));
  // The passages carry the counted words, and after a restart too.
  for (const auto& p : rt::folder_passages({notes})) EXPECT_TRUE(p.terms()) << p.path;
  rt::forget_file_facts();
  auto passages = rt::folder_passages({notes});
  EXPECT_EQ(passages.size(), 200u);
  EXPECT_EQ(rt::file_facts_figures().from_store, 200u);
  for (const auto& p : passages) EXPECT_TRUE(p.terms()) << p.path;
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

TEST(FileFactsStore, WrittenOnACleanStop) {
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
      EXPECT_TRUE(facts->terms);
    }
    ASSERT_TRUE(rt::read_file_facts(notes / "late.txt", "txt"));
    auto figures = rt::file_facts_figures();
    EXPECT_EQ(figures.from_store, 3u);
    EXPECT_EQ(figures.read, 1u);
    rt::forget_file_facts();
  }
}

namespace {

// A stored file as older versions wrote it when they stopped before
// counting: each entry's pieces, its words marked as not counted, and the
// checksum of eight bytes at a time.
std::string uncounted_store(const std::vector<fs::path>& paths) {
  std::string out = "TOVRIN FILE FACTS\n";
  auto number = [&](auto value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
  number(std::uint32_t{1});
  number(static_cast<std::uint32_t>(paths.size()));
  for (const auto& p : paths) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    std::string text = *rt::read_file_text(p, extension_of(p));
    auto pieces = rt::cut_ranges(text);
    number(static_cast<std::uint32_t>(p.native().size()));
    out += p.native();
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    number(std::uint64_t{st.st_dev});
    number(std::uint64_t{st.st_ino});
    number(std::int64_t{st.st_size});
    number(ns(st.st_mtim));
    number(ns(st.st_ctim));
    number(std::uint64_t{8 + 1 + 4 + 16 * pieces.size() + 1});
    number(std::uint64_t{text.size()});
    number(std::uint8_t{1});
    number(static_cast<std::uint32_t>(pieces.size()));
    for (auto [a, b] : pieces) {
      number(std::uint64_t{a});
      number(std::uint64_t{b});
    }
    number(std::uint8_t{0});
  }
  std::uint64_t h = 0x9E37'79B9'7F4A'7C15ull ^ out.size();
  auto mix = [&](std::uint64_t word) {
    h ^= word;
    h *= 0xBF58'476D'1CE4'E5B9ull;
    h ^= h >> 31;
  };
  std::size_t i = 0;
  for (std::uint64_t word; i + 8 <= out.size(); i += 8) {
    std::memcpy(&word, out.data() + i, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, out.data() + i, out.size() - i);
  mix(tail);
  number(h);
  return out;
}

}  // namespace

TEST(FileFactsStore, AnOlderFileWithoutCountedWordsIsTakenAndCounted) {
  TempHome home;
  fs::create_directories(home.app_data());
  auto paths = write_notes(home.household() / "Notes");
  let_files_settle();
  const std::string older = uncounted_store(paths);
  write_file(stored_file(home), older);
  rt::forget_file_facts();
  std::vector<std::shared_ptr<const rt::FileFacts>> taken;
  for (const auto& p : paths) taken.push_back(rt::read_file_facts(p, extension_of(p)));
  auto figures = rt::file_facts_figures();
  EXPECT_FALSE(figures.set_aside);
  EXPECT_EQ(figures.from_store, paths.size());
  EXPECT_EQ(figures.read, 0u);

  // Counted as they are taken: the facts a cold reading works out.
  fs::remove(stored_file(home));
  rt::forget_file_facts();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto cold = rt::read_file_facts(paths[i], extension_of(paths[i]));
    ASSERT_TRUE(taken[i] && cold);
    EXPECT_TRUE(taken[i]->terms);
    expect_same_facts(*taken[i], *cold, paths[i].filename());
  }
  EXPECT_EQ(rt::file_facts_figures().read, paths.size());

  // Written again with the counted words, which the next start takes as
  // they are.
  write_file(stored_file(home), older);
  rt::forget_file_facts();
  for (const auto& p : paths) ASSERT_TRUE(rt::read_file_facts(p, extension_of(p)));
  rt::save_file_facts();
  EXPECT_EQ(rt::file_facts_figures().writes, 1u);
  EXPECT_NE(tovrin::testing::read_file(stored_file(home)), older);
  rt::forget_file_facts();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto again = rt::read_file_facts(paths[i], extension_of(paths[i]));
    ASSERT_TRUE(again);
    expect_same_facts(*taken[i], *again, paths[i].filename());
  }
  rt::save_file_facts();
  EXPECT_EQ(rt::file_facts_figures().writes, 0u);
  EXPECT_EQ(rt::file_facts_figures().from_store, paths.size());
  rt::forget_file_facts();
}
