// The application handle: the host and the managed state every command and
// background thread reaches, created once at start-up and held for the
// application's life.
#pragma once

#include "dispatch.h"
#include "engine/handle.h"
#include "platform/shell.h"

namespace tovrin {

struct App {
  explicit App(platform::Shell& s) : shell(s) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Shell& shell;
  dispatch::Table commands;
  // Managed state, in start-up order: EngineHandle (engine), Downloads
  // (engine downloads), Registry and ToolApprovals (tool servers), Updates
  // (updates). Each owner adds its member here.
  engine::EngineHandle engine;
};

}  // namespace tovrin
