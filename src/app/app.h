// The application: the host, the command table, each subsystem's owner and
// the task pool, created once at start-up and held for the application's
// life. Subsystems get narrow references to what they use, never the App.
#pragma once

#include "app/dispatch.h"
#include "app/menu.h"
#include "app/pool.h"
#include "engine/engine.h"
#include "models/models.h"
#include "platform/shell.h"
#include "routines/routines.h"

namespace tovrin {

struct App {
  explicit App(platform::Shell& s) : shell(s), engine(s) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Shell& shell;
  dispatch::Table commands;
  // Managed state, in start-up order; each subsystem's owner joins here.
  engine::Engine engine;
  models::Downloads downloads;
  // Routine runs and the scheduler; the chat turns they ask are wired in
  // when the chat registers them.
  routines::RoutineApp routines{engine, shell, nullptr};
  // The Edit menu's Undo and Redo items, once the menu bar has made them.
  std::optional<EditMenuItems> edit_menu_items;
  // Last, so that it drains first when the App goes and no task outlives
  // what it uses.
  dispatch::WorkerPool tasks;
};

// Every page command, in one table, bound to the App's owners.
void register_commands(App& app);

}  // namespace tovrin
