// The beta's page commands: a screen change noted for the day, today's
// report written on request, the answer, what the page shows, and one
// failed report tried again.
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
            [running_model](const dispatch::Args&) -> Result<Json> {
              // The model is read (under the engine's lock) before anything here.
              std::optional<std::string> model = running_model ? running_model() : std::nullopt;
              TOVRIN_TRY(path, write_daily_report(now_seconds(), model));
              return path.string();
            });
  table.add("beta_state", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> { return beta_state(); });
  table.add("beta_answer", Kind::main_thread, [running_model](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(choice, args.required<std::string>("choice"));
    TOVRIN_TRY(given, beta_answer(choice, running_model));
    Json j = first_run_json(given.answer);
    j["not_saved"] = given.not_saved ? Json(*given.not_saved) : Json(nullptr);
    return j;
  });
  table.add("beta_send_report", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(date, args.required<std::string>("date"));
    return beta_send_report(date);
  });
}

}  // namespace tovrin::beta
