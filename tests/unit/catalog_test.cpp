// The model catalog: the ten entries, their fit colours for a machine's
// memory, the lookup by file name with its size check, the name guard, the
// filing rule, and catalog_entries through the real application.
#include "models/catalog.h"

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "models/installed.h"
#include "support/app_process.h"
#include "support/temp_home.h"
#include "support/model_files.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

using testing::gib8;
using testing::gib16;

using testing::models_dir;

// A file of that exact size without writing its bytes.
using testing::sized_file;

// Pins the fixed table behind catalog::models() and the functions that answer from it: fit and
// download rows, lookup by file name, the guard on names and the filing rule. Several of these
// answers depend on the disk as well as the table, so those tests put files of a chosen size under
// a temporary home first. Entries are also checked by position, so their order is part of what is
// pinned. The last test asks the running application for the same rows as JSON.
TEST(Catalog, TheTenEntries) {
  const auto& m = catalog::models();
  std::vector<std::string> ids;
  int defaults = 0, vision = 0;
  for (const auto& e : m) {
    ids.emplace_back(e.id);
    defaults += e.recommended_default;
    vision += e.vision;
    // The projector fields are set or missing together, and exactly when the entry has vision. A
    // size of 0 stands for no projector.
    EXPECT_EQ(e.vision, e.mmproj_file.has_value()) << e.id;
    EXPECT_EQ(e.mmproj_file.has_value(), e.mmproj_url.has_value()) << e.id;
    EXPECT_EQ(e.mmproj_file.has_value(), e.mmproj_sha256.has_value()) << e.id;
    EXPECT_EQ(e.mmproj_file.has_value(), e.mmproj_size != 0) << e.id;
    EXPECT_FALSE(e.can_read_house) << e.id;
    // A SHA-256 is 32 bytes, so 64 hex digits. Only lower case is accepted.
    EXPECT_EQ(e.sha256.size(), 64u) << e.id;
    EXPECT_EQ(e.sha256.find_first_not_of("0123456789abcdef"), std::string_view::npos) << e.id;
    // The slash is added so that a longer host name which merely begins with the base does not
    // match.
    EXPECT_TRUE(e.url.starts_with(std::string(catalog::hf_base) + "/")) << e.url;
    EXPECT_TRUE(e.url.ends_with("/" + std::string(e.file))) << e.url;
    if (e.mmproj_url) {
      EXPECT_TRUE(e.mmproj_url->starts_with(std::string(catalog::hf_base) + "/")) << *e.mmproj_url;
      // The Gemma projector is published under another name than it is kept under.
      EXPECT_EQ(e.mmproj_url->ends_with("/" + std::string(*e.mmproj_file)), e.id != "gemma-3-4b-it") << e.id;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"llama-3.2-1b", "llama-3.2-3b", "qwen3-4b-instruct-2507", "gemma-3-4b-it",
                                           "qwen3-8b", "qwen3-vl-8b", "qwen3-vl-30b-a3b", "hermes-4.3-36b",
                                           "gpt-oss-120b", "qwen2.5-vl-72b"}));
  // The bools were added up as 0 or 1, so this is the number of entries marked as default; the
  // next check says which one it is.
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(m[2].recommended_default);
  EXPECT_EQ(vision, 4);
  EXPECT_EQ(m[4].size_bytes, 5'027'784'512u);
  EXPECT_EQ(m[3].mmproj_file, "gemma-3-4b-it-mmproj-f16.gguf");
  EXPECT_EQ(m[3].mmproj_size, 851'251'104u);
}

TEST(Catalog, FilesSizesAndFlagsOfEachEntry) {
  // Flags in the order recommended_default, vision, can_file, can_read_house,
  // thinks, can_home.
  struct Row {
    const char* file;
    std::uint64_t size;
    const char* tier;
    // One character for each flag, 1 for set: "011001" is an entry with vision, can_file and
    // can_home.
    const char* flags;
    const char* projector;
    std::uint64_t projector_size;
  } want[] = {
      {"Llama-3.2-1B-Instruct-Q4_K_M.gguf", 807'694'464, "8gb", "000000", nullptr, 0},
      {"Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2'019'377'696, "8gb", "001000", nullptr, 0},
      {"Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 2'497'281'120, "8gb", "101000", nullptr, 0},
      {"gemma-3-4b-it-Q4_K_M.gguf", 2'489'757'856, "8gb", "011000", "gemma-3-4b-it-mmproj-f16.gguf", 851'251'104},
      {"Qwen3-8B-Q4_K_M.gguf", 5'027'784'512, "16gb", "000011", nullptr, 0},
      {"Qwen3VL-8B-Instruct-Q4_K_M.gguf", 5'027'784'800, "16gb", "011001", "mmproj-Qwen3VL-8B-Instruct-Q8_0.gguf",
       752'289'728},
      {"Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf", 18'556'687'168, "32gb", "011001",
       "mmproj-Qwen3VL-30B-A3B-Instruct-Q8_0.gguf", 712'148'928},
      {"hermes-4_3_36b-Q4_K_M.gguf", 21'762'145'216, "32gb", "001001", nullptr, 0},
      {"gpt-oss-120b-MXFP4.gguf", 63'387'346'208, "bigrig", "001000", nullptr, 0},
      {"Qwen2.5-VL-72B-Instruct-Q4_K_M.gguf", 47'415'713'248, "bigrig", "011001",
       "mmproj-Qwen2.5-VL-72B-Instruct-Q8_0.gguf", 751'586'016},
  };
  const auto& m = catalog::models();
  // Rows are matched to entries by index, so adding or moving a catalog entry needs the same
  // change in the table above.
  for (std::size_t i = 0; i < m.size(); ++i) {
    const auto& e = m[i];
    std::string flags;
    // This order gives the flag strings their meaning and must stay in step with them.
    for (bool f : {e.recommended_default, e.vision, e.can_file, e.can_read_house, e.thinks, e.can_home})
      flags += f ? '1' : '0';
    EXPECT_EQ(e.file, want[i].file) << i;
    EXPECT_EQ(e.size_bytes, want[i].size) << e.file;
    EXPECT_EQ(e.tier, want[i].tier) << e.file;
    EXPECT_EQ(flags, want[i].flags) << e.file;
    // A missing projector is null in the table and an empty optional in the entry. Both become
    // empty text here, because a null pointer cannot be compared as a string.
    EXPECT_EQ(e.mmproj_file.value_or(""), want[i].projector ? want[i].projector : "") << e.file;
    EXPECT_EQ(e.mmproj_size, want[i].projector_size) << e.file;
  }
}

TEST(Catalog, FitColoursForTheMachinesMemory) {
  auto colours = [](std::uint64_t memory) {
    std::map<std::string, std::string> out;
    for (const auto& row : catalog::catalog_rows(memory, {})) out[std::string(row.model->id)] = row.fit;
    return out;
  };
  auto small = colours(gib8);
  // A missing id makes operator[] insert an empty string, so a renamed entry fails here instead of
  // passing unnoticed.
  EXPECT_EQ(small["llama-3.2-1b"], "green");
  EXPECT_EQ(small["qwen3-4b-instruct-2507"], "green");
  // The model file alone, 2,489,757,856 bytes, is smaller than the green Qwen 4B at 2,497,281,120.
  // With the projector's 851,251,104 it comes to 3,341,008,960, so the colour has to count both
  // files.
  EXPECT_EQ(small["gemma-3-4b-it"], "yellow");  // its projector pushes it past the line
  EXPECT_EQ(small["qwen3-8b"], "red");

  auto mid = colours(gib16);
  EXPECT_EQ(mid["qwen3-8b"], "green");
  EXPECT_EQ(mid["qwen3-vl-8b"], "green");
  for (const char* id : {"qwen3-vl-30b-a3b", "hermes-4.3-36b", "gpt-oss-120b", "qwen2.5-vl-72b"})
    EXPECT_EQ(mid[id], "red") << id;

  // With a memory size of 0 there is nothing to compare against, and the answer is yellow for each
  // entry rather than red.
  for (const auto& [id, fit] : colours(0)) EXPECT_EQ(fit, "yellow") << id;
}

TEST(Catalog, DownloadedFollowsTheListingNotProjectors) {
  // Only the first name marks a row. The projector must not make Gemma look downloaded, since its
  // model file is not in the listing.
  auto rows = catalog::catalog_rows(gib16, {"Qwen3-8B-Q4_K_M.gguf", "gemma-3-4b-it-mmproj-f16.gguf", "qwen3-8b-q4_k_m.gguf"});
  for (const auto& row : rows) EXPECT_EQ(row.downloaded, row.model->id == "qwen3-8b") << row.model->id;
}

TEST(Catalog, LookupByFileNameChecksTheSizeOnDisk) {
  TempHome home;
  const std::string name = "Qwen3-8B-Q4_K_M.gguf";
  // Not there yet: the entry.
  ASSERT_NE(catalog::catalog_model_for_file(name), nullptr);
  EXPECT_EQ(catalog::catalog_model_for_file(name)->id, "qwen3-8b");
  // Another file under the catalog's name: none.
  sized_file(models_dir(home) / name, 1234);
  EXPECT_EQ(catalog::catalog_model_for_file(name), nullptr);
  // entry_named goes by the name alone and still finds the entry that the size check has just
  // turned away.
  EXPECT_NE(catalog::entry_named(name), nullptr);
  // The catalog's size: the entry again.
  sized_file(models_dir(home) / name, 5'027'784'512);
  EXPECT_NE(catalog::catalog_model_for_file(name), nullptr);
  // The lookup is exact.
  EXPECT_EQ(catalog::catalog_model_for_file("qwen3-8b-q4_k_m.gguf"), nullptr);
  // The lookup wants a bare file name and does not strip folders, unlike can_file, which accepts a
  // full path.
  EXPECT_EQ(catalog::catalog_model_for_file("models/" + name), nullptr);
}

TEST(Catalog, NameGuardIgnoresLetterCase) {
  const std::string refusal =
      "This file has the same name as a model on the Tovrin list, so Tovrin did not keep it. Download that model "
      "from the list instead.";
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {
      {"Qwen3-8B-Q4_K_M.gguf", true},
      {"qwen3-8b-q4_k_m.gguf", true},
      {"Qwen3-8B-Q4_K_M.GGUF", true},
      {"MMPROJ-QWEN3VL-8B-INSTRUCT-Q8_0.GGUF", true},      // a projector name
      {"gemma-3-4b-it-Q4_\u212A_M.gguf", true},             // KELVIN SIGN lower-cases to k
      {"gemma-3-4b-\u0131t-Q4_K_M.gguf", true},             // dotless i upper-cases to I
      {"gemma-3-4b-it-mmproj-f16.gguf", true},
      {"Qwen3-8B-Q4_K_M.gguf.part", false},
      {"my-model.gguf", false},
      {"gemma-3-4b-\u00eft-Q4_K_M.gguf", false},
  };
  for (const auto& c : cases) {
    auto r = catalog::refuse_catalog_name(c.name);
    EXPECT_EQ(!r.has_value(), c.refused) << c.name;
    // error() may only be read when there is no value, so names that are let through skip the text
    // check.
    if (!r) {
      EXPECT_EQ(r.error(), refusal);
    }
  }
}

TEST(Catalog, FilingRule) {
  TempHome home;
  // The file need not exist: with nothing on disk the catalog's own flag decides.
  EXPECT_TRUE(catalog::can_file("Qwen3-4B-Instruct-2507-Q4_K_M.gguf"));
  EXPECT_TRUE(catalog::can_file("/some/where/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"));
  EXPECT_FALSE(catalog::can_file("Qwen3-8B-Q4_K_M.gguf"));
  EXPECT_FALSE(catalog::can_file("Llama-3.2-1B-Instruct-Q4_K_M.gguf"));
  EXPECT_FALSE(catalog::can_file("my-own.gguf"));
  // A file that only borrows a catalog name is not cleared.
  sized_file(models_dir(home) / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 10);
  // 10 bytes are not the catalog's 2,497,281,120, so the file is treated like an unlisted one, and
  // those may not file.
  EXPECT_FALSE(catalog::can_file("Qwen3-4B-Instruct-2507-Q4_K_M.gguf"));

  EXPECT_EQ(catalog::cannot_file_line("/x/models/Qwen3-8B-Q4_K_M.gguf", "file"),
            "Qwen 3 Medium did not pass our filing test, so it does not file. Switch to Qwen 3 Small for that.");
  EXPECT_EQ(catalog::cannot_file_line("Llama-3.2-1B-Instruct-Q4_K_M.gguf", "tidy memory"),
            "This model is too small to tidy memory safely. Qwen 3 Small can do it.");
  // An unlisted file gets the "too small" wording even with 70b in its name, so the name is not
  // used to judge size. The second argument is placed into the sentence as it stands.
  EXPECT_EQ(catalog::cannot_file_line("huge-unlisted-70b.gguf", "choose a folder"),
            "This model is too small to choose a folder safely. Qwen 3 Small can do it.");
}

TEST(Catalog, EntriesThroughTheApp) {
  TempHome home;
  fs::create_directories(models_dir(home));
  sized_file(models_dir(home) / "Llama-3.2-1B-Instruct-Q4_K_M.gguf", 807'694'464);
  sized_file(models_dir(home) / "gemma-3-4b-it-mmproj-f16.gguf", 851'251'104);  // projector alone
  // The variable fixes the memory at 8 GiB, 8 x 1024^3 bytes, so the colours below do not depend
  // on the machine that runs the test.
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {{"TOVRIN_TEST_MEMORY_BYTES", "8589934592"}}});
  auto reply = app.invoke("catalog_entries");
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  ASSERT_EQ(reply.body.size(), 10u);
  // The vectors are compared in order, so the reply has to keep its keys in this sequence; a new
  // field must be added here at its place.
  const std::vector<std::string> want_keys{"id",          "name",       "file",        "url",         "size_bytes",
                                           "tier",        "license",    "description", "recommended_default",
                                           "vision",      "can_file",   "can_read_house", "thinks",    "can_home",
                                           "mmproj_file", "mmproj_url", "mmproj_size", "fit",         "downloaded"};
  std::map<std::string, std::pair<std::string, bool>> by_id;
  for (const auto& row : reply.body) {
    std::vector<std::string> keys;
    for (auto& [k, v] : row.items()) keys.push_back(k);
    EXPECT_EQ(keys, want_keys);
    EXPECT_TRUE(row["size_bytes"].is_number_unsigned());
    by_id[row["id"]] = {row["fit"], row["downloaded"]};
  }
  // An entry without a projector still sends the key, with null as its value.
  EXPECT_EQ(reply.body[0]["mmproj_file"], nullptr);
  EXPECT_EQ(reply.body[3]["mmproj_file"], "gemma-3-4b-it-mmproj-f16.gguf");
  EXPECT_EQ(by_id["llama-3.2-1b"], std::make_pair(std::string("green"), true));
  EXPECT_EQ(by_id["gemma-3-4b-it"], std::make_pair(std::string("yellow"), false));
  EXPECT_EQ(by_id["qwen3-8b"], std::make_pair(std::string("red"), false));
  // The search covers the whole reply text, so neither the model's hash nor the projector's may
  // appear under such a key.
  EXPECT_EQ(reply.body.dump().find("sha256"), std::string::npos);
}

}  // namespace
}  // namespace tovrin
