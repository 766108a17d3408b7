// The calendar commands of the page. They run on the worker pool: a reader
// run has no time-out ("request" may wait minutes for the household), so it
// must hold up neither the window nor other commands.
#include "calendar/calendar.h"
#include "dispatch/dispatch.h"

namespace tovrin::calendar {

void add_commands(dispatch::Table& table) {
  using dispatch::Kind;
  table.add("calendar_state", Kind::task, [](const dispatch::Args&) -> Result<Json> { return calendar_state(); });
  table.add("calendar_request", Kind::task, [](const dispatch::Args&) -> Result<Json> { return calendar_request(); });
  table.add("calendar_save", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(value, args.required<Json>("choices"));
    auto choices = choices_from_json(value);
    if (!choices) return fail(args.prefix("choices") + choices.error());
    return calendar_save(*choices);
  });
}

}  // namespace tovrin::calendar
