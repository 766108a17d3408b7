// The engine's small commands: its status, whether its program is there, and
// the model files it could load.
#include "app.h"
#include "engine/handle.h"
#include "models.h"

namespace tovrin::engine {

void add_commands(dispatch::Table& table) {
  using dispatch::Kind;
  table.add("engine_status", Kind::main_thread, [](App& app, const dispatch::Args&) -> Result<Json> {
    EngineStatus copy = [&app] {
      std::lock_guard lock(app.engine.mutex);
      return clone_engine_state(app.engine.state);
    }();
    return to_engine_status(std::move(copy));
  });
  table.add("engine_available", Kind::main_thread, [](App&, const dispatch::Args&) -> Result<Json> {
    TOVRIN_TRY(program, engine_available());
    return Json(program.string());
  });
  table.add("list_models", Kind::main_thread, [](App&, const dispatch::Args&) -> Result<Json> {
    Json names = Json::array();
    for (auto& name : models::list_model_files()) names.push_back(std::move(name));
    return names;
  });
}

}  // namespace tovrin::engine
