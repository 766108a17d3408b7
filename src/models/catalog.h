// The compiled list of recommended models: ten GGUF files with their sizes,
// digests, download addresses and what each has been cleared for, plus the
// rows the page receives (with a memory-fit colour for this machine and a
// downloaded flag) and the guard that keeps other files off catalog names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::models {
struct InstalledModel;
}

namespace tovrin::catalog {

// The Hugging Face base address, fixed at build time.
inline constexpr std::string_view hf_base = TOVRIN_HF_BASE;

struct CatalogModel {
  std::string_view id;
  std::string_view name;
  std::string_view file;
  std::string_view url;
  std::uint64_t size_bytes;
  std::string_view tier;
  std::string_view license;
  std::string_view description;
  bool recommended_default;
  bool vision;
  bool can_file;
  bool can_read_house;
  bool thinks;
  bool can_home;
  std::optional<std::string_view> mmproj_file;
  std::optional<std::string_view> mmproj_url;
  std::uint64_t mmproj_size;
  std::string_view sha256;
  std::optional<std::string_view> mmproj_sha256;
};

struct CatalogRow {
  const CatalogModel* model;
  std::string fit;  // "green", "yellow" or "red"
  bool downloaded;
};

// The ten entries in table order.
const std::array<CatalogModel, 10>& models();

// The ten rows for this machine: fit from its memory size, downloaded from
// the models folder's listing.
std::vector<CatalogRow> catalog_rows();
// The same with the memory size and the installed names given.
std::vector<CatalogRow> catalog_rows(std::uint64_t total_ram_bytes, const std::vector<std::string>& installed);

// A row as the page receives it: nineteen keys, no digests.
Json row_json(const CatalogRow& row);

// The first entry with exactly this file name, unless the file of that name
// in the models folder has a readable size other than the entry's.
const CatalogModel* catalog_model_for_file(std::string_view file);

// The first entry with exactly this file name, without looking at the disk.
const CatalogModel* entry_named(std::string_view file);

// A model's size plus its catalog projector's when the projector is present.
std::uint64_t catalog_total_size(const models::InstalledModel& model);

// Nothing when the name is free; the refusal text when it matches one of the
// fourteen catalog file names regardless of letter case.
Status refuse_catalog_name(std::string_view name);


// Whether the model (a file name or path) may file documents, choose memory
// folders and tidy memory; and the refusal text when it may not.
bool can_file(std::string_view model_file_or_path);
std::string cannot_file_line(std::string_view model_path, std::string_view task);


}  // namespace tovrin::catalog
