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

// What a start says when Tovrin already runs on this HOME (on standard
// output, before it ends with status 0).
inline constexpr std::string_view already_running_text = "Tovrin is already running.";

// The two Tovrin folders made and private. A failure is printed and
// start-up goes on.
void make_tovrin_folders();
// Start-up steps that touch the disk once this process runs the household:
// stale tool state, the Inbox, the stock staff, memory.md, mcp.json.
// Failures are printed and start-up goes on.
void prepare_folders();

// Runs the application on the chosen host; returns when the event loop ends.
int run();

bool guard_navigation(std::string_view url);
void setup_app(App& app);
// A later start's hand-over: the window shown and brought forward.
void come_forward(App& app);
void on_run_event(App& app, platform::RunEvent event);
void on_window_event(App& app, platform::WindowEvent event);
// The exit clean-up; `own_tasks` running tasks (the caller's own) are not
// waited for.
void shutdown_children(App& app, std::size_t own_tasks = 0);

}  // namespace tovrin
