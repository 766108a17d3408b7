// The memory commands the page calls.
#include "app/dispatch.h"
#include "memory/memory.h"

namespace tovrin::memory {

void add_commands(dispatch::Table& t) {
  using dispatch::Kind;
  t.add("remember", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(text, args.required<std::string>("text"));
    if (auto done = remember(text); !done) return fail(done.error());
    return Json(nullptr);
  });
}

}  // namespace tovrin::memory
