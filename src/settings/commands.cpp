// Commands that read the settings and make keys.
#include "dispatch/dispatch.h"
#include "settings/settings.h"

namespace tovrin::settings {

void add_commands(dispatch::Table& table) {
  using dispatch::Kind;
  table.add("get_settings", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    // If the key cannot be made or saved, the settings are still answered, as load() gives them.
    auto s = ensure_engine_key();
    return to_json(s ? *s : load());
  });
  table.add("generate_api_key", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    // The key is only handed back; nothing is saved here.
    TOVRIN_TRY(key, random_key());
    return Json(key);
  });
}

}  // namespace tovrin::settings
