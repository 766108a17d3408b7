// The local engine's command line: its address (loopback and a free port, or
// the fixed port when the AI is shared), the model and its options, the
// start time to expect, and which settings a restart depends on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "settings/settings.h"

namespace tovrin::engine {

// The web origin given to an engine that is not shared: a host name that can
// never resolve, so no web page may call it.
inline constexpr std::string_view unreachable_origin = "https://tovrin.invalid";

// The lowest and highest fixed port the household may choose.
inline constexpr std::uint32_t lowest_fixed_port = 1024;
inline constexpr std::uint32_t highest_fixed_port = 65535;
bool fixed_port_allowed(std::uint32_t port);

// The model's size over a load rate of 1.2 GB a second, plus one second.
std::uint64_t expected_start_ms(std::uint64_t model_bytes);

// A start is shared when the home-network switch is on and there is a key.
bool is_shared(const fit::StartOptions& options);

// The arguments after the program, in order (the key is never one of them).
std::vector<std::string> engine_arguments(const std::filesystem::path& model_path, const std::string& host,
                                          std::uint16_t port, const fit::StartOptions& options);

// The five settings a running engine was started with.
bool restart_fields_differ(const Settings& a, const Settings& b);

}  // namespace tovrin::engine
