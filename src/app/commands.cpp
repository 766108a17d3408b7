// The command table: every subsystem adds its own commands, given what it
// reads of the others. The App is already wired (app.cpp): commands hold
// references to what it owns, never copies.
#include "app/app.h"
#include "app/app_commands.h"
#include "app/menu.h"
#include "calendar/calendar.h"
#include "beta/beta.h"
#include "attachments/attachments.h"
#include "chat/chat.h"
#include "conversations/conversations.h"
#include "chat/chat.h"
#include "diagnostics/diagnostics.h"
#include "files/files.h"
#include "house/house.h"
#include "inbox/inbox.h"
#include "mcp/mcp.h"
#include "memory/memory.h"
#include "models/models.h"
#include "netlog/netlog.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "staff/staff.h"
#include "updates/updates.h"

namespace tovrin {
namespace {

// Carries a Status into a command's reply: a failure keeps its error text, and success becomes
// JSON null, because these commands act and have no value to give back.
Result<Json> null_or(Status s) {
  if (!s) return fail(s.error());
  return nullptr;
}

// The application's own commands: this computer outside the window, and the menu
// bar's items the page changes.
void add_app_commands(dispatch::Table& table, platform::Shell& shell, const std::optional<EditMenuItems>& edit_items) {
  using dispatch::Kind;
  // args.required ends the handler through TOVRIN_TRY when the argument cannot be had, so
  // activate_app runs only with a string in hand.
  table.add("activate_app", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(bundle, args.required<std::string>("bundle"));
    return null_or(activate_app(bundle));
  });
  table.add("app_info", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> { return to_json(app_info()); });
  table.add("open_external", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(url, args.required<std::string>("url"));
    return null_or(open_external(url));
  });
  table.add("quit_app", Kind::main_thread, [&shell](const dispatch::Args&) -> Result<Json> {
    quit_app(shell);
    return nullptr;
  });
  // The handler holds edit_items by reference because run() registers commands before the shell
  // builds the menu: the optional is still empty here and build_app_menu fills it later. A copy
  // would stay empty, and each call would then fail with edit_menu_missing.
  table.add("set_edit_menu", Kind::main_thread, [&shell, &edit_items](const dispatch::Args& args) -> Result<Json> {
    // Both titles may be absent. An absent one reaches set_edit_menu as no value, which disables
    // that item.
    TOVRIN_TRY(undo, args.optional<std::string>("undo"));
    TOVRIN_TRY(redo, args.optional<std::string>("redo"));
    return null_or(set_edit_menu(shell, edit_items, undo, redo, beta::note_feature_use));
  });
  table.add("set_sidebar_shown", Kind::main_thread, [&shell](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(shown, args.required<bool>("shown"));
    return null_or(set_sidebar_shown(shell, shown));
  });
}

}  // namespace

void register_commands(App& app) {
  // A capture of this local reference refers to app.engine itself, so the lambdas below stay valid
  // after this function returns, for as long as the App lives.
  engine::Engine& engine = app.engine;
  add_app_commands(app.commands, app.shell, app.edit_menu_items);
  settings::add_commands(app.commands);
  // The folder tree counts each folder with the folder figures' walk.
  files::add_commands(app.commands, [](const fs::path& folder) -> std::optional<files::FolderCounts> {
    // One folder goes in, so the first row is taken as that folder's. No row gives no counts at
    // all, which differs from a folder whose counts are zero.
    auto rows = staff::walk_folder({folder});
    if (rows.empty()) return std::nullopt;
    const staff::FolderStats& r = rows.front();
    // Filled by position: a change in the order of FolderCounts' fields must be made here too, or
    // the figures land under the wrong names.
    return files::FolderCounts{r.readable, r.described, r.pending, r.skipped, r.over_budget};
  });
  engine::add_commands(app.commands, engine, app.shell);
  // The child is looked up on each call rather than once here, since the engine may start or stop
  // after registration.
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
  chat::add_conversation_commands(app.commands, app.conversation_keys, app.search_warmup);
  chat::add_export_commands(app.commands);
  chat::add_chat_commands(app.commands, app.chat);
  chat::add_raw_commands(app.commands, app.chat);
  chat::add_attachment_commands(app.commands);
  // Settings are loaded at each call, so a changed setting counts without registering again. A
  // window that cannot be had becomes no value.
  memory::add_commands(app.commands, [&engine]() -> std::optional<std::uint64_t> {
    if (auto window = engine::house_window(engine, settings::load())) return *window;
    return std::nullopt;
  });
  staff::add_commands(app.commands);
  memory::add_tidy_commands(app.commands, engine);
  routines::add_commands(app.commands, app.routines);
  inbox::add_commands(app.commands, engine);
  inbox::add_describe_commands(app.commands, app.describer);
  mcp::add_commands(app.commands, app.tool_servers, app.shell);
  house::add_commands(app.commands);
  scan::add_commands(app.commands);
  calendar::add_commands(app.commands);
  updates::add_commands(app.commands, app.updates);
  beta::add_commands(app.commands, [&engine] { return engine.running_model(); });
  diagnostics::add_commands(app.commands, {[] {
                                             AppInfo info = app_info();
                                             return diagnostics::AppFacts{info.version, info.os};
                                           },
                                           [&engine] {
                                             diagnostics::EngineFacts facts{engine.status()};
                                             // The comma keeps both assignments under the one if,
                                             // so process_running and pid are set together;
                                             // without a child neither is touched.
                                             if (auto child = engine.child()) facts.process_running = true, facts.pid = child->pid;
                                             return facts;
                                           },
                                           &app.tool_servers});
  mcp::add_call_commands(app.commands, app.tool_approvals);
}

}  // namespace tovrin
