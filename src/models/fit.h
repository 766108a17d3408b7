// Whether a model fits this machine's memory: the fit class, the automatic
// context length, the memory a model needs and the memory free for it now,
// the verdict line under each installed model, and the options one start of
// the local engine is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin {
struct Settings;
}

namespace tovrin::fit {

// Memory kept for the system beside a model, in bytes.
inline constexpr std::uint64_t overhead_bytes = 1'500'000'000;

// "green", "yellow" or "red" for a model of `size` bytes on a machine with
// `memory` bytes (0: unreadable, always "yellow").
std::string_view fit_class(std::uint64_t size, std::uint64_t memory);

// The context length in tokens the engine gets in Auto.
std::uint32_t auto_context(std::uint64_t memory, std::uint64_t model_size);

// The measured engine memory when there is one, else the model plus its
// automatic context at 80,000 bytes a token.
std::uint64_t model_need_bytes(std::uint64_t total_size, std::uint64_t memory, std::optional<std::uint64_t> measured_mem);

// Memory free for a model now, from one snapshot's figures.
std::uint64_t room_bytes(std::uint64_t total_bytes, std::uint64_t used_bytes, std::optional<std::uint64_t> engine_bytes,
                         std::string_view pressure);

// The verdict under an installed model: its fit, then its measured speed.
std::string fit_line(std::uint64_t total_size, std::uint64_t memory, const std::vector<std::uint64_t>& reply_ms);

struct StartOptions {
  std::optional<std::string> api_key;
  std::optional<std::filesystem::path> mmproj;
  std::uint32_t ctx_size = 0;
  std::uint32_t parallel = 1;
  bool lan = false;
};

// What one start of the local engine with this model file is given.
StartOptions launch_options(const Settings& settings, std::string_view model_file);


}  // namespace tovrin::fit
