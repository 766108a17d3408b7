/*
 * Everything here is computed from its arguments alone, with no lock or shared state.
 * Engine::start_once takes the time estimate into a launch and, once the child is installed, uses
 * the settings comparison to decide whether to start a second time.
 */
#include "engine/arguments.h"

namespace tovrin::engine {

bool fixed_port_allowed(std::uint32_t port) { return port >= lowest_fixed_port && port <= highest_fixed_port; }

// A 6,000,000,000-byte model gives 5000 + 1000 = 6000 ms; a size of 0 still gives 1000.
std::uint64_t expected_start_ms(std::uint64_t model_bytes) {
  // bytes / 1.2e9 seconds, in whole milliseconds: bytes / 1.2e6.
  return model_bytes / 1'200'000 + 1000;
}

bool is_shared(const fit::StartOptions& options) { return options.lan && options.api_key.has_value(); }

bool restart_fields_differ(const Settings& a, const Settings& b) {
  return a.server_enabled != b.server_enabled || a.lan_enabled != b.lan_enabled || a.api_key != b.api_key ||
         a.context_length != b.context_length || a.server_port != b.server_port;
}

std::vector<std::string> engine_arguments(const std::filesystem::path& model_path, const std::string& host,
                                          std::uint16_t port, const fit::StartOptions& options) {
  // Zero stands for not chosen: the context becomes 4096 and the slots 1, so the engine is never
  // passed a 0 for either.
  std::uint32_t ctx = options.ctx_size == 0 ? 4096 : options.ctx_size;
  std::uint32_t parallel = options.parallel == 0 ? 1 : options.parallel;
  std::vector<std::string> args = {
      "-m",        model_path.string(), "--host",          host,   "--port",          std::to_string(port),
      "--ctx-size", std::to_string(ctx), "--gpu-layers",   "99",   "-fa",             "on",
      "--cache-type-k", "q8_0",         "--cache-type-v",  "q8_0", "--parallel",      std::to_string(parallel),
      "--jinja",   "--no-slots",        "--no-webui"};
  // Sharing needs both the switch and a key, so a start with the switch on but no key is still
  // limited to this origin.
  if (!is_shared(options)) {
    args.push_back("--cors-origins");
    args.push_back(std::string(unreachable_origin));
  }
  if (options.mmproj) {
    args.push_back("--mmproj");
    args.push_back(options.mmproj->string());
  }
  return args;
}

}  // namespace tovrin::engine
