// The page commands around requests to the AI: the context window, the
// engine job queue, whether any request is in flight, and Stop.
#include "core/record.h"
#include "engine/engine.h"
#include "settings/settings.h"

namespace tovrin::engine {

void add_request_commands(dispatch::Table& table, Engine& engine) {
  using dispatch::Kind;
  table.add("context_window", Kind::main_thread, [&engine](const dispatch::Args&) -> Result<Json> {
    auto window = engine_window(engine, settings::load());
    return record::or_null(window);
  });
  table.add("engine_queue", Kind::main_thread,
            [&engine](const dispatch::Args&) -> Result<Json> { return engine_queue_json(engine_queue(engine)); });
  table.add("engine_busy", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    return Json(in_flight().load(std::memory_order_acquire) != 0);
  });
  table.add("cancel_chat", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    cancel_chat();
    return Json(nullptr);
  });
}

}  // namespace tovrin::engine
