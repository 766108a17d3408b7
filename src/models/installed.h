// The model files in the models folder: which files count as models, what
// each one is (size, catalog entry, projector present, downloaded without a
// digest, a catalog name on another file), the list of unchecked downloads,
// and the commands that list, import, delete and show model files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "models/unchecked.h"

namespace tovrin::models {

namespace fs = std::filesystem;

// The models folder (not created here).
Result<fs::path> models_folder();

// Longer than four bytes, ends in ".gguf" exactly, one plain path component.
bool is_model_file_name(std::string_view name);

// The installed model names, sorted by bytes; projector files left out; an
// unreadable folder gives an empty list.
std::vector<std::string> list_model_files();

struct InstalledModel {
  std::string file;
  std::uint64_t size_bytes = 0;
  bool vision = false;
  bool can_file = false;
  std::optional<std::string> catalog_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  bool unchecked = false;
  bool different_file = false;
};

Json to_json(const InstalledModel& m);

// One record per installed name, in list order.
std::vector<InstalledModel> installed_models_fit();

// The projector of a catalog vision model, when it is a regular file in the
// models folder (links followed).
std::optional<fs::path> vision_projector_path(std::string_view model_file);

// The model file's size plus its projector's, for a valid name; 0 otherwise.
std::uint64_t model_file_size(std::string_view model_file);

// The household-facing steps behind the commands, for the command table and
// for tests.
Status delete_model(std::string_view file);
Result<std::string> import_model(std::string_view path);
Status reveal_models_dir();


}  // namespace tovrin::models
