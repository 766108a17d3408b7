// Saving settings from the page: the native confirmations a page script
// cannot answer, the limits, a fresh key for a blank one, the other
// computer's key kept in the secret store, and the restart of the local
// engine when a setting it was started with changed.
#pragma once

#include <string>
#include <string_view>

#include "dispatch.h"
#include "engine/handle.h"
#include "result.h"
#include "settings.h"

namespace tovrin {
struct App;
}

namespace tovrin::settings {

// A warning alert with the confirming button and "Cancel", awaited by the
// calling task; true only when the confirming button was pressed.
bool confirm_natively_text(App& app, const std::string& title, const std::string& message, const std::string& label);

enum class Confirmation { low_risk_tools, home_network };
// The confirmation's own title and message with "Turn On".
bool confirm_natively(App& app, Confirmation which);

// The name of the other computer's key in the secret store.
inline constexpr std::string_view remote_key_secret = "last_remote.api_key";
// Keeps the other computer's key in the secret store (an empty key removes
// it); settings.json holds an empty key in its place.
void remember_remote_key(const std::string& key);
// Puts the stored key back into last_remote, for the page.
void fill_remote_key(Settings& s);

// The record as it is saved: the four numbers in range, the memory tidy
// schedule one of its three values, a fresh key when the key is blank.
Result<Settings> apply_limits(Settings s);

// The command's work: confirmations, limits, save, and the restart when due.
Result<engine::EngineStatus> save_settings(App& app, Settings fresh);

// The command save_settings.
void add_save_commands(dispatch::Table& table);

}  // namespace tovrin::settings
