// The command table: every module adds its own commands here.
#include "lib.h"
#include "settings.h"

namespace tovrin {

namespace settings {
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

void register_commands(dispatch::Table& table) {
  settings::add_commands(table);
  settings::add_save_commands(table);
  engine::add_commands(table);
  engine::add_launch_commands(table);
  netlog::add_commands(table);
}

}  // namespace tovrin
