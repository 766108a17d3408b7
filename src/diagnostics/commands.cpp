// The health check's page command.
#include "diagnostics/diagnostics.h"

namespace tovrin::diagnostics {

void add_commands(dispatch::Table& table, Sources sources) {
  // A task: the whole gathering runs on this one worker.
  table.add("diagnostics_run", dispatch::Kind::task,
            [sources = std::move(sources)](const dispatch::Args&) -> Result<Json> {
              return to_json(run_diagnostics(sources));
            });
}

}  // namespace tovrin::diagnostics
