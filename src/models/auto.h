// Auto mode: which installed model chat uses, the verdict and memory need of
// every installed model, and the offer of a stronger model to ask again with.
// (The namespace is auto_choice, since `auto` is taken by the language.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/reply_times.h"
#include "models/memstat.h"
#include "models/installed.h"
#include "core/result.h"

namespace tovrin::auto_choice {

inline constexpr std::string_view auto_line =
    "Tovrin picks the model for chat, your staff and pictures, and you can still choose one yourself.";

struct ModelFitLine {
  std::string file;
  std::string line;
  std::uint64_t need_bytes = 0;
  bool fits_now = false;
};

struct StrongerModel {
  std::string file;
  std::uint64_t need_bytes = 0;
  bool fits_now = false;
  std::string line;
};

struct ModelChoice {
  std::optional<std::string> chat_model;
  std::vector<ModelFitLine> models;
  std::optional<StrongerModel> stronger;
  std::uint64_t room_bytes = 0;
};

Json to_json(const ModelChoice& choice);

// The model chat uses in Auto: the recommended starter when it is installed
// and fits, else the best fitting text model (filing-capable first, then the
// smallest). Never a model whose projector is present.
std::optional<std::string> auto_pick_model(const std::vector<models::InstalledModel>& installed, std::uint64_t memory);

// The memory a model needs: its measured engine memory, else its size and
// automatic context.
std::uint64_t model_need_bytes(std::string_view file, std::uint64_t total_size, std::uint64_t memory,
                               const models::ReplyTimes& times);

// The next larger fitting text model after the running one, with its offer
// or refusal line; nothing when there is none or no local model runs.
std::optional<StrongerModel> stronger_model(const std::vector<models::InstalledModel>& installed,
                                            const std::optional<std::string>& running_model, std::uint64_t memory,
                                            std::uint64_t room, const models::ReplyTimes& times);

// "about 5.0 GB".
std::string about_gb(std::uint64_t bytes);

// The whole answer of auto_status from its readings.
ModelChoice model_choice(const std::optional<std::string>& running_model,
                         const std::vector<models::InstalledModel>& installed, const memstat::MemorySnapshot& snapshot,
                         const models::ReplyTimes& times);

// Keeps the largest engine memory seen with the running model in the reply
// times (under their lock); nothing happens without a measured figure.
void record_engine_memory(const std::optional<std::string>& running_model, std::optional<std::uint64_t> engine_bytes);


}  // namespace tovrin::auto_choice
