// The update commands of the page.
#include "core/record.h"
#include "updates/updates.h"

namespace tovrin::updates {

// The handlers keep a reference to updates, so it must outlive the table. The two that download or
// install block for long and are registered as tasks; the other three only read small state.
void add_commands(dispatch::Table& table, Updates& updates) {
  using dispatch::Kind;
  table.add("update_status", Kind::main_thread,
            [&updates](const dispatch::Args&) -> Result<Json> { return to_json(updates.current_update_status()); });
  table.add("update_launch_note", Kind::main_thread,
            [](const dispatch::Args&) -> Result<Json> { return record::or_null(update_launch_note()); });
  // Answers with a model at most once, because update_resume_model removes the note it reads.
  table.add("update_resume_model", Kind::main_thread,
            [](const dispatch::Args&) -> Result<Json> { return record::or_null(update_resume_model()); });
  table.add("update_check", Kind::task,
            [&updates](const dispatch::Args&) -> Result<Json> { return to_json(updates.check_and_download()); });
  table.add("update_restart", Kind::task,
            [&updates](const dispatch::Args&) -> Result<Json> { return updates.install_update(); });
}

}  // namespace tovrin::updates
