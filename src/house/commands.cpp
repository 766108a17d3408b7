// The house plan's file commands, run on the main thread, and the home
// network scan, run as a task.
#include "dispatch/dispatch.h"
#include "house/house.h"
#include "house/lan.h"

namespace tovrin::house {

void add_commands(dispatch::Table& table) {
  using dispatch::Kind;
  table.add("household_load", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> { return household_load(); });
  table.add("household_save", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(house, args.required<Json>("house"));
    return household_save(house);
  });
  table.add("household_keep_copy", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(tag, args.required<std::string>("tag"));
    TOVRIN_TRY(copy, household_keep_copy(tag));
    if (!copy) return Json(nullptr);
    return Json(copy->string());
  });
  // The tools are chosen once, at start-up.
  table.add("lan_scan", Kind::task, [tools = lan_tools_from_env()](const dispatch::Args&) -> Result<Json> {
    TOVRIN_TRY(rows, lan_scan(tools));
    Json out = Json::array();
    for (const auto& d : rows) out.push_back(to_json(d));
    return out;
  });
}

}  // namespace tovrin::house
