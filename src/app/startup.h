// The application's start-up spine: start-up, the setup hook, run and window
// events, the navigation guard and the clean-up at exit. The process modes
// are the executable's own (main.cpp), which loads the application from its
// module (app_module.cpp) for the application mode.
#pragma once

#include <string_view>

#include "app/app.h"

namespace tovrin {

// The Inbox readme written at start when it is missing.
extern const std::string_view inbox_readme;

// Start-up steps that touch the disk: the private folders, stale tool state,
// the Inbox. Failures are printed and start-up goes on.
void prepare_folders();

// Runs the application on the chosen host; returns when the event loop ends.
int run();

bool guard_navigation(std::string_view url);
void setup_app(App& app);
void on_run_event(App& app, platform::RunEvent event);
void on_window_event(App& app, platform::WindowEvent event);
// The exit clean-up; `own_tasks` running tasks (the caller's own) are not
// waited for.
void shutdown_children(App& app, std::size_t own_tasks = 0);

}  // namespace tovrin
