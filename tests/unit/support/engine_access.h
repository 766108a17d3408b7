// Tests reach the engine's record directly, to set up a state no command
// makes on its own (a stand-in child, a last use long ago).
#pragma once

#include "engine/engine.h"

namespace tovrin::engine {

struct EngineTestAccess {
  static EngineHandle& record(Engine& engine) { return engine.h_; }
};

}  // namespace tovrin::engine
