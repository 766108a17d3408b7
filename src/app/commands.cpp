// The command table: every subsystem adds its own commands, given what it
// reads of the others.
#include "app/app.h"
#include "files/files.h"
#include "memory/memory.h"
#include "models/models.h"
#include "netlog/netlog.h"
#include "settings/settings.h"

namespace tovrin {

void register_commands(App& app) {
  engine::Engine& engine = app.engine;
  settings::add_commands(app.commands);
  files::add_commands(app.commands);
  engine::add_commands(app.commands, engine, app.shell);
  netlog::add_commands(app.commands, [&engine]() -> std::optional<netlog::EngineAddress> {
    auto child = engine.child();
    if (!child) return std::nullopt;
    return netlog::EngineAddress{child->pid, child->port};
  });
  models::add_commands(app.commands, [&engine] {
    models::EngineFacts facts;
    facts.running_model = engine.running_model();
    if (auto child = engine.child()) facts.pid = child->pid;
    return facts;
  });
  models::add_hub_commands(app.commands, app.downloads, app.shell);
  memory::add_commands(app.commands, [&engine]() -> std::optional<std::uint64_t> {
    if (auto window = engine::engine_window(engine, settings::load())) return *window;
    return std::nullopt;
  });
}

}  // namespace tovrin
