// The models subsystem: the compiled catalog, the model files installed,
// whether a model fits this machine, the choice Auto makes, the memory
// snapshot, the measured reply times, the hub search and the downloads.
// What other folders may call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dispatch/dispatch.h"
#include "models/auto.h"
#include "models/catalog.h"
#include "models/downloads.h"
#include "models/fit.h"
#include "models/hf.h"
#include "models/installed.h"
#include "models/memstat.h"
#include "models/reply_times.h"
#include "platform/shell.h"

namespace tovrin::models {

// What the models' commands read of the engine, taken under its lock.
struct EngineFacts {
  // The model the local engine runs, once it answers.
  std::optional<std::string> running_model;
  // The local engine's process, while it has one.
  std::optional<std::uint32_t> pid;
};

// The commands installed_models, hardware_info, delete_model,
// reveal_models_dir, reveal_path, import_model, catalog_entries,
// auto_context_length, auto_status and memory_status.
void add_commands(dispatch::Table& table, std::function<EngineFacts()> engine_facts);

// The commands hf_search, hf_list_gguf, download_model, download_file and
// cancel_download; progress goes to the page through `shell`.
void add_hub_commands(dispatch::Table& table, Downloads& downloads, platform::Shell& shell);

}  // namespace tovrin::models
