// The page commands of the engine's start and stop and of another
// computer's AI.
#include "app.h"
#include "engine/launch.h"
#include "engine/remote.h"

namespace tovrin::engine {

// The handlers only read arguments and shape the answer; the work is in start_engine, engine_stop
// and the functions of engine/remote.h. Arguments are read before any of that work begins, so a
// call that lacks a required one changes nothing.
void add_launch_commands(dispatch::Table& table) {
  using dispatch::Kind;
  table.add("engine_start", Kind::task, [](App& app, const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(model, args.required<std::string>("modelFile"));
    TOVRIN_TRY(status, start_engine(app, model));
    return to_engine_status(std::move(status));
  });
  table.add("engine_stop", Kind::task, [](App& app, const dispatch::Args&) -> Result<Json> {
    return to_engine_status(engine_stop(app));
  });
  table.add("remote_models", Kind::task, [](App&, const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(base_url, args.required<std::string>("baseUrl"));
    TOVRIN_TRY(key, args.optional<std::string>("apiKey"));
    // An empty key from the page counts as no key, so the request goes out without one.
    if (key && key->empty()) key.reset();
    TOVRIN_TRY(ids, fetch_remote_models(base_url, key));
    return Json(ids);
  });
  // The key is passed on as it came, since connect_remote treats a missing and an empty one alike.
  table.add("engine_connect_remote", Kind::task, [](App& app, const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(base_url, args.required<std::string>("baseUrl"));
    TOVRIN_TRY(key, args.optional<std::string>("apiKey"));
    TOVRIN_TRY(model, args.required<std::string>("model"));
    TOVRIN_TRY(status, connect_remote(app, base_url, key, model));
    return to_engine_status(std::move(status));
  });
  // Reading the notice also marks it as shown, so this is no plain query: once the mark is saved,
  // a second call answers null.
  table.add("engine_key_notice", Kind::main_thread, [](App&, const dispatch::Args&) -> Result<Json> {
    auto notice = settings::take_engine_key_notice();
    if (!notice) return Json(nullptr);
    return Json(*notice);
  });
}

}  // namespace tovrin::engine
