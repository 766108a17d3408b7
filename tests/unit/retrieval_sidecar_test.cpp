// The picture description store: the file's form and name, reading back,
// and pruning the folder to the newest 2,000 files.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "retrieval/retrieval.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace rt = tovrin::retrieval;
using tovrin::testing::read_file;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

// Checks how picture descriptions are kept as JSON files in the image-text folder. The record
// built here, or a changed copy of it, goes through write_sidecar or sidecar_json, and the result
// is read back with parse_sidecar. Where a file landed is worked out again with sidecar_path from
// the same picture path, modified time and length. The tests that touch the disk create a TempHome
// first, because both writer and expectations resolve the folder from it.
rt::Sidecar sample() {
  rt::Sidecar s;
  s.path = "/home/x/Tovrin/Receipts/shop.jpg";
  s.modified_ms = 1'700'000'000'123;
  s.len = 48'213;
  s.model = "vision-7b.gguf";
  s.described_ms = 1'700'000'100'000;
  s.outcome = rt::SidecarOutcome::Described;
  s.text = "A receipt \"Corner Shop\".";
  return s;
}

// Looks at the folder's own entries without descending, and leaves subfolders out of the total.
std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

TEST(SidecarRecord, WritesMembersInOrderAndReadsBack) {
  TempHome home;
  rt::Sidecar s = sample();
  // Nothing is returned to say where the record went, so the test derives the name again from the
  // three values that identify the picture version.
  rt::write_sidecar(s.path, s);
  auto path = rt::sidecar_path(s.path, s.modified_ms, s.len);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), home.app_data() / "image-text");
  EXPECT_EQ(read_file(*path),
            "{\n"
            "  \"version\": 1,\n"
            "  \"path\": \"/home/x/Tovrin/Receipts/shop.jpg\",\n"
            "  \"modified_ms\": 1700000000123,\n"
            "  \"len\": 48213,\n"
            "  \"model\": \"vision-7b.gguf\",\n"
            "  \"described_ms\": 1700000100000,\n"
            "  \"outcome\": \"described\",\n"
            "  \"text\": \"A receipt \\\"Corner Shop\\\".\",\n"
            "  \"note\": null\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; what remains must be read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = rt::parse_sidecar(read_file(*path));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, s.text);
  EXPECT_EQ(back->model, s.model);
  EXPECT_EQ(back->len, s.len);
  EXPECT_FALSE(back->note);

  // A failed description has empty text and a reason in note. This round trip stays in memory,
  // without a file.
  s.outcome = rt::SidecarOutcome::Failed;
  s.text.clear();
  s.note = "the engine is not running";
  auto failed = rt::parse_sidecar(rt::sidecar_json(s));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome, rt::SidecarOutcome::Failed);
  EXPECT_EQ(failed->note, "the engine is not running");
}

TEST(SidecarRecord, PathIsFnv1aOfTheVersionKey) {
  TempHome home;
  // FNV-1a 64 of "v1|/p.png|5|7", computed by hand over the key's bytes.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // FNV-1a does the XOR before the multiplication, and the product wraps modulo 2^64. Reading
  // bytes as unsigned char keeps values above 127 from being sign-extended.
  for (unsigned char c : std::string("v1|/p.png|5|7")) h = (h ^ c) * 0x100000001b3ULL;
  // Sixteen zero-padded hex digits and the closing NUL.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(rt::sidecar_path("/p.png", 5, 7)->filename(), std::string(hex) + ".json");
  // An edited picture (new time or length) has another Sidecar.
  EXPECT_NE(*rt::sidecar_path("/p.png", 6, 7), *rt::sidecar_path("/p.png", 5, 7));
  EXPECT_NE(*rt::sidecar_path("/p.png", 5, 8), *rt::sidecar_path("/p.png", 5, 7));
}

TEST(SidecarRecord, ReadingRules) {
  const std::string base =
      R"({"version":1,"path":"/a.jpg","modified_ms":1,"len":2,"model":"m","described_ms":3,"outcome":"OUT","text":"t")";
  // Base leaves the JSON object open after "text", so each tail has to close it and may add
  // members first.
  auto with = [&](std::string outcome, std::string tail) {
    std::string t = base;
    t.replace(t.find("OUT"), 3, outcome);
    return t + tail;
  };
  struct Case {
    std::string text;
    bool usable;
  } cases[] = {
      {with("described", "}"), true},                     // note missing
      {with("described", ",\"note\":null}"), true},       // note null
      {with("unreadable", ",\"extra\":[1]}"), true},      // other members ignored
      {with("failed", ",\"note\":\"no engine\"}"), true},
      {with("Described", "}"), false},                    // exactly the three words
      {with("waiting", "}"), false},
      {with("described", ",\"note\":5}"), false},
      {with("described", "} x"), false},                  // something after it
      {with("described", "}  \n"), true},                 // white space after it
      {R"({"version":1,"path":"/a.jpg","modified_ms":1,"len":2,"model":"m","outcome":"described","text":"t"})", false},
      {R"({"version":1,"path":"/a.jpg","modified_ms":-1,"len":2,"model":"m","described_ms":3,"outcome":"described","text":"t"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::parse_sidecar(c.text).has_value(), c.usable) << c.text;
  EXPECT_EQ(rt::outcome_word(rt::SidecarOutcome::Unreadable), "unreadable");
  EXPECT_EQ(rt::parse_sidecar_outcome("failed"), rt::SidecarOutcome::Failed);
  EXPECT_FALSE(rt::parse_sidecar_outcome(""));
}

TEST(SidecarStore, TheFolderKeepsTheNewest2000) {
  TempHome home;
  fs::path dir = home.app_data() / "image-text";
  fs::create_directories(dir);
  // 2,000 older files, each a second apart; the first is the oldest.
  for (int i = 0; i < 2000; ++i) {
    fs::path f = dir / (std::to_string(i) + ".json");
    write_file(f, "{}");
    // Access and modification time in whole seconds; distinct values make it certain which file is
    // oldest.
    struct utimbuf times {1'000'000 + i, 1'000'000 + i};
    ASSERT_EQ(::utime(f.c_str(), &times), 0);
  }
  fs::create_directory(dir / "sub");  // folders do not count
  rt::Sidecar s = sample();
  rt::write_sidecar(s.path, s);  // the 2,001st
  // Writing also prunes: 2,000 old files plus the new one, less the oldest, 0.json. The file
  // 1.json must survive, so exactly one was removed.
  EXPECT_EQ(count_files(dir), 2000u);
  EXPECT_FALSE(fs::exists(dir / "0.json"));
  EXPECT_TRUE(fs::exists(dir / "1.json"));
  EXPECT_TRUE(fs::exists(*rt::sidecar_path(s.path, s.modified_ms, s.len)));
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST(SidecarStore, AFailedWriteSaysSoOnStandardError) {
  TempHome home;
  fs::create_directories(home.app_data());
  // A plain file takes the folder's name, so the folder cannot be created and the write has to
  // fail.
  write_file(home.app_data() / "image-text", "not a folder");
  rt::Sidecar s = sample();
  ::testing::internal::CaptureStderr();
  rt::write_sidecar(s.path, s);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the reason after the colon is left open.
  EXPECT_EQ(err.rfind("could not keep the description of /home/x/Tovrin/Receipts/shop.jpg: ", 0), 0u) << err;
}
