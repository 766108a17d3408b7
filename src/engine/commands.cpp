// The engine's page commands: its status, whether its program is there or
// still being built, the model files it could load, its start and stop,
// another computer's AI, the key notice, and saving settings (which may
// restart the engine).
#include "engine/engine.h"
#include "engine/launch.h"
#include "engine/remote.h"
#include "models/models.h"

namespace tovrin::engine {

void add_commands(dispatch::Table& table, Engine& engine, platform::Shell& shell) {
  using dispatch::Kind;
  table.add("engine_status", Kind::main_thread,
            [&engine](const dispatch::Args&) -> Result<Json> { return to_engine_status(engine.status()); });
  table.add("engine_available", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    TOVRIN_TRY(program, engine_available());
    return Json(program.string());
  });
  table.add("engine_build", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    auto build = engine_build();
    if (!build) return Json();
    return Json{{"step", build->step}, {"of", build->of}};
  });
  table.add("list_models", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    Json names = Json::array();
    for (auto& name : models::list_model_files()) names.push_back(std::move(name));
    return names;
  });

  table.add("engine_start", Kind::task, [&engine](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(model, args.required<std::string>("modelFile"));
    TOVRIN_TRY(status, engine.start(model));
    return to_engine_status(std::move(status));
  });
  table.add("engine_stop", Kind::task,
            [&engine](const dispatch::Args&) -> Result<Json> { return to_engine_status(engine.stop()); });

  table.add("remote_models", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(base_url, args.required<std::string>("baseUrl"));
    TOVRIN_TRY(key, args.optional<std::string>("apiKey"));
    if (key && key->empty()) key.reset();
    TOVRIN_TRY(ids, fetch_remote_models(base_url, key));
    return Json(ids);
  });
  table.add("engine_connect_remote", Kind::task, [&engine, &shell](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(base_url, args.required<std::string>("baseUrl"));
    TOVRIN_TRY(key, args.optional<std::string>("apiKey"));
    TOVRIN_TRY(model, args.required<std::string>("model"));
    TOVRIN_TRY(status, connect_remote(engine, shell, base_url, key, model));
    return to_engine_status(std::move(status));
  });
  table.add("engine_key_notice", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    auto notice = settings::take_engine_key_notice();
    if (!notice) return Json(nullptr);
    return Json(*notice);
  });

  // `changes`: only the fields the page changed; else `new`, a whole record.
  table.add("save_settings", Kind::task, [&engine, &shell](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(changes, args.optional<Json>("changes"));
    SettingsChange change;
    if (changes) {
      change.fields = std::move(*changes);
    } else {
      TOVRIN_TRY(whole, args.required<Json>("new"));
      change = {std::move(whole), true};
    }
    const std::string name = change.whole ? "new" : "changes";
    // A port past what a port can be gets the same sentence as one below 1024,
    // not the reader's type text.
    if (change.fields.is_object()) {
      auto port = change.fields.find("server_port");
      if (port != change.fields.end() && port->is_number_integer() &&
          (!port->is_number_unsigned() || port->get<std::uint64_t>() > highest_fixed_port))
        return fail(std::string(port_range_text));
    }
    // The fields' faults are theirs whatever record they go over.
    if (auto read = settings::with_fields(Settings{}, change.fields); !read) return fail(args.prefix(name) + read.error());
    TOVRIN_TRY(status, save_settings(engine, shell, change));
    return to_engine_status(std::move(status));
  });

  add_request_commands(table, engine);
}

}  // namespace tovrin::engine
