// The beta's page commands: a screen change noted for the day, and today's
// report written on request.
#include "beta/beta.h"

namespace tovrin::beta {

void add_commands(dispatch::Table& table, std::function<std::optional<std::string>()> running_model) {
  using dispatch::Kind;
  table.add("beta_note_feature", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(name, args.required<std::string>("name"));
    if (auto noted = beta_note_feature(name); !noted) return fail(noted.error());
    return nullptr;
  });
  table.add("beta_write_report", Kind::main_thread,
            [running_model = std::move(running_model)](const dispatch::Args&) -> Result<Json> {
              // The model is read (under the engine's lock) before anything here.
              std::optional<std::string> model = running_model ? running_model() : std::nullopt;
              TOVRIN_TRY(path, write_daily_report(now_seconds(), model));
              return path.string();
            });
}

}  // namespace tovrin::beta
