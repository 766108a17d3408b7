/*
 * Holds the model list as a compile-time table and answers questions about it by file name: what a
 * row for the page shows, which abilities a file is cleared for, how large a model is with its
 * projector, and which names are taken. Lookups hand out pointers into the table, so these stay
 * valid for the whole run and must not be freed. entry_named goes by the name alone, while
 * catalog_model_for_file also compares the size on disk, and can_file builds on that stricter
 * lookup.
 */
#include "models/catalog.h"


#include <sys/stat.h>

#include "core/record.h"
#include "files/files.h"
#include "models/fit.h"
#include "models/installed.h"
#include "platform/machine.h"

namespace tovrin::catalog {
namespace {

// A macro is used here because adjacent string literals join at compile time, which the
// string_view hf_base cannot do. It is undefined again right after the table.
#define HF TOVRIN_HF_BASE

// The values are positional, so their order must follow CatalogModel. The six flags after the
// description are recommended_default, vision, can_file, can_read_house, thinks and can_home; two
// swapped flags would still compile. For example, qwen3-8b has false four times and then true
// twice, so it thinks and has can_home but may not file. An entry without a projector gives no
// projector name or address, a projector size of 0 and no second digest. The count is part of the
// type, here and in models(), so a new entry means changing both and the header.
constexpr std::array<CatalogModel, 10> table{{
    {"llama-3.2-1b", "Llama 3.2 1B Instruct", "Llama-3.2-1B-Instruct-Q4_K_M.gguf",
     HF "/bartowski/Llama-3.2-1B-Instruct-GGUF/resolve/main/Llama-3.2-1B-Instruct-Q4_K_M.gguf", 807'694'464, "8gb",
     "Llama 3.2 Community License", "The smallest model Tovrin lists. Too small to file documents.", false, false,
     false, false, false, false, std::nullopt, std::nullopt, 0,
     "6f85a640a97cf2bf5b8e764087b1e83da0fdb51d7c9fab7d0fece9385611df83", std::nullopt},
    {"llama-3.2-3b", "Llama 3.2 3B Instruct", "Llama-3.2-3B-Instruct-Q4_K_M.gguf",
     HF "/bartowski/Llama-3.2-3B-Instruct-GGUF/resolve/main/Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2'019'377'696, "8gb",
     "Llama 3.2 Community License", "Light everyday chat.", false, false, true, false, false, false, std::nullopt,
     std::nullopt, 0, "6c1a2b41161032677be168d354123594c0e6e67d2b9227c84f296ad037c728ff", std::nullopt},
    {"qwen3-4b-instruct-2507", "Qwen3 4B Instruct 2507", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     HF "/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 2'497'281'120, "8gb",
     "Apache 2.0", "The recommended starter: best small-model tool use, clean license.", true, false, true, false,
     false, false, std::nullopt, std::nullopt, 0, "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597",
     std::nullopt},
    {"gemma-3-4b-it", "Gemma 3 4B (vision)", "gemma-3-4b-it-Q4_K_M.gguf",
     HF "/ggml-org/gemma-3-4b-it-GGUF/resolve/main/gemma-3-4b-it-Q4_K_M.gguf", 2'489'757'856, "8gb",
     "Gemma Terms of Use", "Understands images: drop a photo, screenshot, or receipt into the chat.", false, true, true,
     false, false, false, "gemma-3-4b-it-mmproj-f16.gguf",
     HF "/ggml-org/gemma-3-4b-it-GGUF/resolve/main/mmproj-model-f16.gguf", 851'251'104,
     "882e8d2db44dc554fb0ea5077cb7e4bc49e7342a1f0da57901c0802ea21a0863",
     "8c0fb064b019a6972856aaae2c7e4792858af3ca4561be2dbf649123ba6c40cb"},
    {"qwen3-8b", "Qwen3 8B", "Qwen3-8B-Q4_K_M.gguf", HF "/Qwen/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf",
     5'027'784'512, "16gb", "Apache 2.0", "Stronger reasoning and writing for 16GB Macs.", false, false, false, false,
     true, true, std::nullopt, std::nullopt, 0, "120307ba529eb2439d6c430d94104dabd578497bc7bfe7e322b5d9933b449bd4",
     std::nullopt},
    {"qwen3-vl-8b", "Qwen3-VL 8B (vision)", "Qwen3VL-8B-Instruct-Q4_K_M.gguf",
     HF "/Qwen/Qwen3-VL-8B-Instruct-GGUF/resolve/main/Qwen3VL-8B-Instruct-Q4_K_M.gguf", 5'027'784'800, "16gb",
     "Apache 2.0", "A larger vision model for 16GB Macs. Drop a photo or screenshot into the chat.", false, true, true,
     false, false, true, "mmproj-Qwen3VL-8B-Instruct-Q8_0.gguf",
     HF "/Qwen/Qwen3-VL-8B-Instruct-GGUF/resolve/main/mmproj-Qwen3VL-8B-Instruct-Q8_0.gguf", 752'289'728,
     "67d1659bfe71b89d50b45a4ad1a9e5b997e5bb16ce5da66a6a6167abd569e9e2",
     "c6ba85508d82f42590e6eb77d5340369ab6fecf107a7561d809523d8aa5f3bfd"},
    {"qwen3-vl-30b-a3b", "Qwen3-VL 30B (vision)", "Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf",
     HF "/Qwen/Qwen3-VL-30B-A3B-Instruct-GGUF/resolve/main/Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf", 18'556'687'168,
     "32gb", "Apache 2.0",
     "The strongest eyes here. Only about 3 of its 30 billion parameters run per word, so it answers at a small "
     "model's pace with a large one's judgement.",
     false, true, true, false, false, true, "mmproj-Qwen3VL-30B-A3B-Instruct-Q8_0.gguf",
     HF "/Qwen/Qwen3-VL-30B-A3B-Instruct-GGUF/resolve/main/mmproj-Qwen3VL-30B-A3B-Instruct-Q8_0.gguf", 712'148'928,
     "87bb374d849f80ebdfabb304189fac9e0bd35a0f74506e6a59c51b206cbe863b",
     "82a9966edfdbc1b18a27fd90af96d50cbf111a51484f6290e946dccf461c8150"},
    {"hermes-4.3-36b", "Hermes 4.3 36B", "hermes-4_3_36b-Q4_K_M.gguf",
     HF "/NousResearch/Hermes-4.3-36B-GGUF/resolve/main/hermes-4_3_36b-Q4_K_M.gguf", 21'762'145'216, "32gb",
     "Apache 2.0", "Near-70B quality for 32GB and up.", false, false, true, false, false, true, std::nullopt,
     std::nullopt, 0, "17823599694fa3503ef54bf748d5078c6ce881f4d01616cafa255dc05d215a08", std::nullopt},
    {"gpt-oss-120b", "gpt-oss 120B", "gpt-oss-120b-MXFP4.gguf",
     HF "/ggml-org/gpt-oss-120b-GGUF/resolve/main/gpt-oss-120b-MXFP4.gguf", 63'387'346'208, "bigrig", "Apache 2.0",
     "Frontier-class open model for 96GB+ machines.", false, false, true, false, false, false, std::nullopt,
     std::nullopt, 0, "582bd40f6886200101f4c4ed9f25f3fe80cc14c86e9e2b37746cd8904a0c622d", std::nullopt},
    {"qwen2.5-vl-72b", "Qwen2.5-VL 72B (vision)", "Qwen2.5-VL-72B-Instruct-Q4_K_M.gguf",
     HF "/ggml-org/Qwen2.5-VL-72B-Instruct-GGUF/resolve/main/Qwen2.5-VL-72B-Instruct-Q4_K_M.gguf", 47'415'713'248,
     "bigrig", "Apache 2.0",
     "Every one of its 72 billion parameters runs on every word, not a fraction of them. A household with the memory "
     "to spare gets a materially sharper read on a cluttered photo or a hand-drawn floor plan than the smaller vision "
     "models can manage.",
     false, true, true, false, false, true, "mmproj-Qwen2.5-VL-72B-Instruct-Q8_0.gguf",
     HF "/ggml-org/Qwen2.5-VL-72B-Instruct-GGUF/resolve/main/mmproj-Qwen2.5-VL-72B-Instruct-Q8_0.gguf", 751'586'016,
     "9f0dcad3b2c3b3b884323d46b7c21e9bce379175e66863e36c77586db6979986",
     "6393990faaccb31e89371014a23db8a62f644e79a1f15f13c0a293833daf6afb"},
}};

#undef HF

constexpr std::string_view same_name_text =
    "This file has the same name as a model on the Tovrin list, so Tovrin did not keep it. Download that model from "
    "the list instead.";

// "/models/a.gguf" gives "a.gguf", and a bare file name comes back unchanged. A path that ends in
// a slash gives an empty string, which matches no entry.
std::string last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

const std::array<CatalogModel, 10>& models() { return table; }

std::vector<CatalogRow> catalog_rows(std::uint64_t total_ram_bytes, const std::vector<std::string>& installed) {
  std::vector<CatalogRow> rows;
  rows.reserve(table.size());
  for (const auto& m : table) {
    bool downloaded = false;
    // The match is exact, letter case included, and covers the model file only: a row can count as
    // downloaded while its projector is absent.
    for (const auto& name : installed) downloaded = downloaded || name == m.file;
    // The fit always counts the projector, since the row describes the complete download. For
    // gemma-3-4b-it that is 2'489'757'856 + 851'251'104 = 3'341'008'960 bytes. Entries without a
    // projector add 0.
    rows.push_back({&m, std::string(fit::fit_class(m.size_bytes + m.mmproj_size, total_ram_bytes)), downloaded});
  }
  return rows;
}

std::vector<CatalogRow> catalog_rows() {
  return catalog_rows(platform::machine_facts().total_ram_bytes, models::list_model_files());
}

// The row's model pointer must be set, as catalog_rows does for each row it builds.
Json row_json(const CatalogRow& row) {
  const CatalogModel& m = *row.model;
  return record::fields({{"id", m.id},
                         {"name", m.name},
                         {"file", m.file},
                         {"url", m.url},
                         {"size_bytes", m.size_bytes},
                         {"tier", m.tier},
                         {"license", m.license},
                         {"description", m.description},
                         {"recommended_default", m.recommended_default},
                         {"vision", m.vision},
                         {"can_file", m.can_file},
                         {"can_read_house", m.can_read_house},
                         {"thinks", m.thinks},
                         {"can_home", m.can_home},
                         {"mmproj_file", record::or_null(m.mmproj_file)},
                         {"mmproj_url", record::or_null(m.mmproj_url)},
                         {"mmproj_size", m.mmproj_size},
                         {"fit", row.fit},
                         {"downloaded", row.downloaded}});
}

// Callers must expect null, since an installed file need not be on the list. Letter case counts
// here, unlike in refuse_catalog_name.
const CatalogModel* entry_named(std::string_view file) {
  for (const auto& m : table)
    if (m.file == file) return &m;
  return nullptr;
}

const CatalogModel* catalog_model_for_file(std::string_view file) {
  const CatalogModel* m = entry_named(file);
  if (!m) return nullptr;
  auto dir = models::models_folder();
  // Without a models folder there is no size to compare, so the name alone decides.
  if (!dir) return m;
  // The word struct is needed because stat names both a type and a function.
  struct stat st {};
  // A failed stat, such as for a model not downloaded yet, leaves the entry valid. Only a size
  // that was read and differs rejects it: a file of 1'000'000'000 bytes under the name of the
  // 2'497'281'120 byte starter gets null, so the starter's flags are not applied to it. The cast
  // avoids comparing a signed size with an unsigned one.
  if (::stat((*dir / std::string(file)).c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) != m->size_bytes)
    return nullptr;
  return m;
}

// The model's own part is the installed size, not the one in the table. Automatic choice uses this
// sum both for the fit class and for ordering models by size.
std::uint64_t catalog_total_size(const models::InstalledModel& model) {
  if (!model.vision) return model.size_bytes;
  const CatalogModel* m = entry_named(model.file);
  // Only the projector's size comes from the table. A vision model that is not on the list adds 0,
  // so its sum is the model file alone.
  return model.size_bytes + (m ? m->mmproj_size : 0);
}

// Case is ignored because on a disk that does the same, two spellings would be one file, and a
// foreign file could then take the place of a listed one.
Status refuse_catalog_name(std::string_view name) {
  for (const auto& m : table) {
    if (files::same_name_ignoring_case(name, m.file)) return fail(std::string(same_name_text));
    // Projector names are reserved too. The first test matters, as entries without a projector
    // have no name to read.
    if (m.mmproj_file && files::same_name_ignoring_case(name, *m.mmproj_file)) return fail(std::string(same_name_text));
  }
  return {};
}

// A model that is not on the list, or whose size on disk differs from its entry, gets false just
// like one whose flag is off.
bool can_file(std::string_view model_file_or_path) {
  const CatalogModel* m = catalog_model_for_file(last_component(model_file_or_path));
  return m && m->can_file;
}

// The task must be a bare verb phrase, because it follows both "does not" and "too small to". With
// "tidy memory" and qwen3-8b, the result starts "Qwen 3 Medium did not pass our filing test, so it
// does not tidy memory."
std::string cannot_file_line(std::string_view model_path, std::string_view task) {
  const CatalogModel* m = entry_named(last_component(model_path));
  // Calling a model of 4 GB or more too small would mislead, so a large entry without can_file is
  // told about the filing test instead. In the present table only qwen3-8b, at 5'027'784'512
  // bytes, takes this path; llama-3.2-1b, at 807'694'464, gets the sentence below.
  if (m && !m->can_file && m->size_bytes >= 4'000'000'000ULL) {
    std::string display = m->id == "qwen3-8b" ? "Qwen 3 Medium" : std::string(m->name);
    return display + " did not pass our filing test, so it does not " + std::string(task) +
           ". Switch to Qwen 3 Small for that.";
  }
  return "This model is too small to " + std::string(task) + " safely. Qwen 3 Small can do it.";
}

}  // namespace tovrin::catalog
