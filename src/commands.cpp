// The command table: every module adds its own commands here.
#include "lib.h"
#include "settings.h"

namespace tovrin {

namespace settings {
// These declarations stand in for module headers, so a definition with different parameter types
// still compiles and fails only at link time.
void add_commands(dispatch::Table& table);
void add_save_commands(dispatch::Table& table);
}
namespace engine {
void add_commands(dispatch::Table& table);
void add_launch_commands(dispatch::Table& table);
}
namespace netlog {
void add_commands(dispatch::Table& table);
}

namespace catalog {
void add_commands(dispatch::Table& table);
}
namespace models {
void add_commands(dispatch::Table& table);
}
namespace fit {
void add_commands(dispatch::Table& table);
}
namespace auto_choice {
void add_commands(dispatch::Table& table);
}
namespace memstat {
void add_commands(dispatch::Table& table);
}

// Passes one table by reference through the modules in turn. A new module needs both a declaration
// above and a call here, or this function leaves its commands out; settings and engine each
// register in two calls.
void register_commands(dispatch::Table& table) {
  settings::add_commands(table);
  settings::add_save_commands(table);
  engine::add_commands(table);
  engine::add_launch_commands(table);
  netlog::add_commands(table);
  catalog::add_commands(table);
  models::add_commands(table);
  fit::add_commands(table);
  auto_choice::add_commands(table);
  memstat::add_commands(table);
}

}  // namespace tovrin
