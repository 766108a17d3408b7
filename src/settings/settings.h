// The household's settings: one record in settings.json in the application
// data folder, loaded fresh by every reader and written whole (mode 0600);
// the native confirmations a page script cannot answer, the limits a saved
// record is held to, and the other computer's key in the secret store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/dispatch.h"
#include "core/result.h"
#include "platform/shell.h"

namespace tovrin {

struct RemoteConfig {
  std::string base_url;
  std::string api_key;
  std::string model;
  bool operator==(const RemoteConfig&) const = default;
};

struct Settings {
  bool server_enabled = false;
  std::uint16_t server_port = 9159;
  bool lan_enabled = false;
  std::string api_key;
  std::uint32_t context_length = 0;
  float temperature = 0.7f;
  float top_p = 0.9f;
  std::uint32_t top_k = 40;
  float min_p = 0.05f;
  float repeat_penalty = 1.1f;
  std::uint32_t max_tokens = 0;
  std::string system_prompt;
  std::string theme = "tovrin";
  bool mcp_enabled = false;
  bool mcp_auto_approve = false;
  bool ask_after_reading = false;
  bool auto_switch = true;
  std::uint32_t parallel_slots = 1;
  std::uint32_t idle_unload_minutes = 30;
  std::optional<RemoteConfig> last_remote;
  bool engine_key_notice_done = false;
  bool check_updates = true;
  std::string dream_every = "weekly";
  std::string model_mode = "auto";
  bool operator==(const Settings&) const = default;
};

// 16 bytes of /dev/urandom as 32 lower-case hexadecimal digits.
Result<std::string> random_key();

namespace settings {

Result<std::filesystem::path> settings_path();

// Reads a settings object the way the file is read: absent keys take their
// defaults (model_mode reads as ""), unknown keys are skipped, a wrong type
// fails with a description of the mismatch.
Result<Settings> from_json(const Json& object);

// The record as JSON, keys in file order (floats as their shortest form).
Json to_json(const Settings& s);

// The file's exact bytes: two-space indent, no line break at the end.
std::string to_file_text(const Settings& s);

// Never fails: a missing or unreadable file gives the defaults; one that does
// not parse is moved aside first.
Settings load();

Status save(const Settings& s);

// The way every writer changes the record: loads it, lets `change` change it
// and saves it, one change at a time in the process, so what another page or
// the backend changed meanwhile is kept. `change` runs under the lock: it
// never asks the household nor waits on anything outside. A failure of
// `change` saves nothing. The record as saved, or the failure's text.
Result<Settings> update(const std::function<Status(Settings&)>& change);

// `s` with the members of the object `fields` written over it, read as the
// file is read (unknown keys skipped, a wrong type fails, as does a `fields`
// that is not an object).
Result<Settings> with_fields(const Settings& s, const Json& fields);

// Loads the settings and, when the engine key is blank, stores a fresh one
// (through `update`).
Result<Settings> ensure_engine_key();

// A warning alert with the confirming button and "Cancel", awaited by the
// calling task; true only when the confirming button was pressed.
bool confirm_natively_text(platform::Shell& shell, const std::string& title, const std::string& message,
                           const std::string& label);

enum class Confirmation { low_risk_tools, home_network };
// The confirmation's own title and message with "Turn On".
bool confirm_natively(platform::Shell& shell, Confirmation which);

// The name of the other computer's key in the secret store.
inline constexpr std::string_view remote_key_secret = "last_remote.api_key";
// Keeps the other computer's key in the secret store (an empty key removes
// it); settings.json holds an empty key in its place.
void remember_remote_key(const std::string& key);
// The user name and password written into the other computer's address
// ("user:pw"), kept beside its key; settings.json holds the address without them.
inline constexpr std::string_view remote_userinfo_secret = "last_remote.userinfo";
void remember_remote_userinfo(const std::string& userinfo);
// Puts the stored key, and the user name and password into the address, back
// into last_remote, for the page.
void fill_remote_key(Settings& s);

// The record as it is saved: the four numbers in range, the memory tidy
// schedule one of its three values, a fresh key when the key is blank.
Result<Settings> apply_limits(Settings s);

// The commands get_settings and generate_api_key.
void add_commands(dispatch::Table& table);

}  // namespace settings
}  // namespace tovrin
