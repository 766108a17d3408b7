// Saving settings from the page: the confirmations a page script cannot
// answer, the limits, the save, and the restart of the local engine when a
// setting it was started with changed.
#include "engine/arguments.h"
#include "engine/engine.h"
#include "engine/launch.h"
#include "engine/remote.h"

namespace tovrin::engine {

namespace {

Result<Settings> changed_record(const Settings& now, const SettingsChange& change) {
  return change.whole ? settings::from_json(change.fields) : settings::with_fields(now, change.fields);
}

}  // namespace

Result<EngineStatus> save_settings(Engine& engine, platform::Shell& shell, const SettingsChange& change) {
  // What the save makes of the record as it is now: its port, and the
  // household's answers, asked while nothing is locked.
  const Settings seen = settings::load();
  TOVRIN_TRY(wanted, changed_record(seen, change));
  if (!fixed_port_allowed(wanted.server_port)) return fail(std::string(port_range_text));
  const bool tools_yes = wanted.mcp_auto_approve && !seen.mcp_auto_approve &&
                         settings::confirm_natively(shell, settings::Confirmation::low_risk_tools);
  const bool lan_yes = wanted.lan_enabled && !seen.lan_enabled &&
                       settings::confirm_natively(shell, settings::Confirmation::home_network);

  Settings old;
  std::optional<RemoteSecrets> secrets;
  auto saved = settings::update([&](Settings& s) -> Status {
    old = s;
    TOVRIN_TRY(next, changed_record(s, change));
    if (next.mcp_auto_approve && !s.mcp_auto_approve && !tools_yes) next.mcp_auto_approve = false;
    if (next.lan_enabled && !s.lan_enabled && !lan_yes) next.lan_enabled = false;
    TOVRIN_TRY(limited, settings::apply_limits(std::move(next)));
    // The other computer's credentials live in the secret store, not in the
    // settings file; a save that does not name the connection leaves them.
    if (change.whole || change.fields.contains("last_remote")) secrets = take_remote_secrets(limited);
    s = std::move(limited);
    return {};
  });
  if (!saved) return fail(saved.error());
  if (secrets) remember_remote_secrets(*secrets);

  std::optional<std::string> restart_model = engine.running_model();
  if (restart_model && restart_fields_differ(old, *saved)) return engine.start(*restart_model);
  return engine.status();
}

}  // namespace tovrin::engine
