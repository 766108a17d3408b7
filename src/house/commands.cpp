// The house plan's file commands, run on the main thread, and the home
// network scan, run as a task.
#include "dispatch/dispatch.h"
#include "house/house.h"
#include "house/lan.h"
#include "platform/system.h"

namespace tovrin::house {

// Ties each command name to a handler that reads its named arguments, calls the matching house
// function and answers in Json. TOVRIN_TRY leaves a handler at the first failure, so nothing after
// a missing argument runs. Handlers share no state; only the scan carries captured data, its
// tools.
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
    // No copy is still a success, answered with null rather than an error.
    if (!copy) return Json(nullptr);
    return Json(copy->string());
  });
  table.add("export_house_page", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(payload, args.required<std::string>("payloadJson"));
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    // The application's resources sit in the running executable's folder.
    auto exe = platform::running_executable();
    // An unknown executable gives an empty folder, which export_house_page refuses before it reads
    // or writes.
    TOVRIN_TRY(path, export_house_page(payload, rel, exe ? exe->parent_path() : std::filesystem::path()));
    return Json(path);
  });
  table.add("save_house_export", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(kind, args.required<std::string>("kind"));
    TOVRIN_TRY(stem, args.required<std::string>("stem"));
    TOVRIN_TRY(data, args.required<std::string>("data"));
    // Moved because the text is decoded in its own storage and may reach 139,810,136 characters.
    TOVRIN_TRY(path, save_house_export(kind, stem, std::move(data)));
    // May differ from the stem asked for: with plan.png taken, this ends in plan-2.png.
    return Json(path);
  });
  table.add("open_room_scanner_page", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    // Holds the main thread until the opener ends.
    if (auto opened = open_room_scanner_page(); !opened) return fail(opened.error());
    return Json(nullptr);
  });
  // The tools are chosen once, at start-up.
  table.add("lan_scan", Kind::task, [tools = lan_tools_from_env()](const dispatch::Args&) -> Result<Json> {
    TOVRIN_TRY(rows, lan_scan(tools));
    // Made an array up front so that a scan with no rows answers [].
    Json out = Json::array();
    for (const auto& d : rows) out.push_back(to_json(d));
    return out;
  });
}

}  // namespace tovrin::house
