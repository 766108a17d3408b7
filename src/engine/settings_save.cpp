// Saving settings from the page: the confirmations a page script cannot
// answer, the limits, the save, and the restart of the local engine when a
// setting it was started with changed.
#include "engine/arguments.h"
#include "engine/engine.h"
#include "engine/launch.h"
#include "engine/remote.h"

namespace tovrin::engine {

Result<EngineStatus> save_settings(Engine& engine, platform::Shell& shell, Settings fresh) {
  if (!fixed_port_allowed(fresh.server_port)) return fail(std::string(port_range_text));

  Settings old = settings::load();

  if (fresh.mcp_auto_approve && !old.mcp_auto_approve &&
      !settings::confirm_natively(shell, settings::Confirmation::low_risk_tools))
    fresh.mcp_auto_approve = old.mcp_auto_approve;
  if (fresh.lan_enabled && !old.lan_enabled && !settings::confirm_natively(shell, settings::Confirmation::home_network))
    fresh.lan_enabled = old.lan_enabled;

  TOVRIN_TRY(limited, settings::apply_limits(std::move(fresh)));

  // The other computer's credentials live in the secret store, not in the
  // settings file.
  keep_remote_secrets(limited);
  if (auto saved = settings::save(limited); !saved) return fail(saved.error());

  std::optional<std::string> restart_model = engine.running_model();
  if (restart_model && restart_fields_differ(old, limited)) return engine.start(*restart_model);
  return engine.status();
}

}  // namespace tovrin::engine
