/*
 * Takes a settings record from the page, saves it and answers with the engine's state. The command
 * checks the port and reads the JSON, then save_settings compares the record with the one on disk,
 * asks natively before tool approval or network sharing goes from off to on, applies the limits
 * and writes the file. The other computer's key travels apart from the record, into the secret
 * store. Last comes the engine, which is started again only when a model is running and a setting
 * it depends on has changed.
 */
#include "settings_save.h"

#include <algorithm>

#include "app.h"
#include "engine/launch.h"
#include "platform/secrets.h"

namespace tovrin::settings {

bool confirm_natively_text(App& app, const std::string& title, const std::string& message, const std::string& label) {
  // An alert that throws counts as a refusal, so a question that could not be put never turns
  // anything on.
  try {
    return app.shell.confirm(platform::Alert{title, message, label});
  } catch (...) {
    return false;
  }
}

bool confirm_natively(App& app, Confirmation which) {
  switch (which) {
    case Confirmation::low_risk_tools:
      return confirm_natively_text(
          app, "Let low-risk tools run without asking?",
          "With this on, tools that change only your own files run without asking, even when a routine runs while "
          "you are away, and Tovrin keeps a copy so you can put them back. Tools that reach outside this Mac, or may "
          "delete files, still ask every time and never run in a routine. Words inside a file the AI reads, or in a "
          "tool's answer, could lead it to use a tool you did not mean. Ask again after reading documents adds a "
          "check for that.",
          "Turn On");
    case Confirmation::home_network:
      return confirm_natively_text(
          app, "Share the AI on your home network?",
          "Devices on the same network as this Mac can use its AI if they have the key. The connection is not "
          "encrypted, so a device that can listen in on the network could read the key, what is asked and what the "
          "AI answers.",
          "Turn On");
  }
  return false;
}

void remember_remote_key(const std::string& key) {
  platform::write_secret(std::string(remote_key_secret), "Tovrin: key for another computer's AI", key);
}

void fill_remote_key(Settings& s) {
  if (!s.last_remote) return;
  // A missing or empty stored key leaves api_key as the file gave it.
  auto key = platform::read_secret(std::string(remote_key_secret));
  if (key && !key->empty()) s.last_remote->api_key = *key;
}

namespace {
// An empty string also gives npos, so it counts as blank just like one of spaces alone.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }
}  // namespace

Result<Settings> apply_limits(Settings s) {
  if (blank(s.api_key)) {
    TOVRIN_TRY(key, random_key());
    s.api_key = key;
  }
  // Zero stays zero and skips the range; otherwise 500 becomes 1024 and 200000 becomes 131072.
  if (s.context_length != 0) s.context_length = std::clamp<std::uint32_t>(s.context_length, 1024, 131072);
  if (s.temperature < 0) s.temperature = 0;
  if (s.temperature > 2) s.temperature = 2;
  s.parallel_slots = std::clamp<std::uint32_t>(s.parallel_slots, 1, 8);
  // Zero is kept here too, while 3 becomes 5 and 2000 becomes 1440.
  if (s.idle_unload_minutes != 0) s.idle_unload_minutes = std::clamp<std::uint32_t>(s.idle_unload_minutes, 5, 1440);
  if (s.dream_every != "off" && s.dream_every != "nightly") s.dream_every = "weekly";
  return s;
}

Result<engine::EngineStatus> save_settings(App& app, Settings fresh) {
  // Checked before any question, so a refused port shows no alert and changes nothing on disk.
  if (!engine::fixed_port_allowed(fresh.server_port)) return fail(std::string(engine::port_range_text));

  Settings old = load();

  // A refusal puts back only this switch; the rest of the record is still saved.
  if (fresh.mcp_auto_approve && !old.mcp_auto_approve && !confirm_natively(app, Confirmation::low_risk_tools))
    fresh.mcp_auto_approve = old.mcp_auto_approve;
  if (fresh.lan_enabled && !old.lan_enabled && !confirm_natively(app, Confirmation::home_network))
    fresh.lan_enabled = old.lan_enabled;

  TOVRIN_TRY(limited, apply_limits(std::move(fresh)));

  // The other computer's key is a credential for another system: it lives in
  // the secret store, not in the settings file.
  std::string remote_key = limited.last_remote ? limited.last_remote->api_key : std::string();
  // The key was copied out just above; clearing it here keeps it out of the file that save writes.
  if (limited.last_remote) limited.last_remote->api_key.clear();

  // The file goes first: when it cannot be written, the secret store keeps its old key.
  if (auto saved = save(limited); !saved) return fail(saved.error());
  remember_remote_key(remote_key);

  std::optional<std::string> restart_model;
  {
    // The lock ends with this block, so start_engine below is called without this function holding
    // the mutex.
    std::lock_guard lock(app.engine.mutex);
    if (auto* running = std::get_if<engine::status::Running>(&app.engine.state)) restart_model = running->model;
  }
  if (restart_model && engine::restart_fields_differ(old, limited)) return engine::start_engine(app, *restart_model);

  std::lock_guard lock(app.engine.mutex);
  return engine::clone_engine_state(app.engine.state);
}

void add_save_commands(dispatch::Table& table) {
  table.add("save_settings", dispatch::Kind::task, [](App& app, const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(value, args.required<Json>("new"));
    // A port past what a port can be gets the same sentence as one below 1024,
    // not the reader's type text.
    if (value.is_object()) {
      auto port = value.find("server_port");
      // A negative number is an integer but not unsigned, so -1 is caught here as well as 70000.
      if (port != value.end() && port->is_number_integer() &&
          (!port->is_number_unsigned() || port->get<std::uint64_t>() > engine::highest_fixed_port))
        return fail(std::string(engine::port_range_text));
    }
    auto fresh = from_json(value);
    if (!fresh) return fail(args.prefix("new") + fresh.error());
    TOVRIN_TRY(status, save_settings(app, std::move(*fresh)));
    return engine::to_engine_status(std::move(status));
  });
}

}  // namespace tovrin::settings
