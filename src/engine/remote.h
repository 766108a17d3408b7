// Another computer's AI: its model list, the connection made after the
// household said yes in a native alert the page cannot answer, the last
// connection remembered for the page (its key in the platform secret store),
// and the one-time notice about the engine key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engine/handle.h"
#include "settings/settings.h"

namespace tovrin::engine {

inline constexpr std::string_view remote_models_purpose = "Model list from another computer";
inline constexpr std::string_view not_connected_text = "Not connected. Your chats stay on this computer.";
// The model list is read whole within 10 s and up to 16 MiB, like a one-off
// answer from that computer.
inline constexpr long remote_models_timeout_ms = 10'000;
inline constexpr std::size_t remote_models_limit = 16u << 20;
inline constexpr std::string_view remote_models_too_large_text =
    "That computer's list of models is larger than 16 MB, so Tovrin stopped reading it. Check that the address is "
    "the other computer's AI.";
inline constexpr std::string_view remote_models_too_slow_text =
    "That computer did not send its list of models within 10 seconds, so Tovrin stopped waiting. Check that it is "
    "on and try again.";

// The ids of the models the server at `address` lists, in its order. An
// empty key counts as none.
Result<std::vector<std::string>> fetch_remote_models(std::string_view address, const std::optional<std::string>& key);

// The other computer's key, and a user name and password written into its
// address, taken out of `s.last_remote` (so the settings file never holds
// them) for the secret store.
struct RemoteSecrets {
  std::string key;
  std::string userinfo;
};
RemoteSecrets take_remote_secrets(Settings& s);
// Keeps them in the secret store; an empty one removes what was kept.
void remember_remote_secrets(const RemoteSecrets& secrets);

}  // namespace tovrin::engine

namespace tovrin::settings {

// The notice for a household that kept its AI at a fixed address before
// keys existed, once in the application's life.
std::optional<std::string> take_engine_key_notice();

}  // namespace tovrin::settings
