// The memory commands the page calls.
#include "dispatch/dispatch.h"
#include "files/files.h"
#include "memory/memory_internal.h"

namespace tovrin::memory {

// Registers the page's memory commands in the dispatch table. The lambdas hold no memory logic:
// they read named arguments, hand them to the proposal store, the memory files or the budget, and
// turn the result into JSON. A failure goes back as the command's error, and a command with
// nothing to report answers null. The window source is copied into the one command that needs it.
void add_commands(dispatch::Table& t, WindowSource window) {
  using dispatch::Kind;
  // A task: its look for contradictions reads every memory file.
  t.add("remember", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(text, args.required<std::string>("text"));
    if (auto done = remember(text); !done) return fail(done.error());
    return Json(nullptr);
  });
  t.add("memory_pending", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    Json out = Json::array();
    // A store that is missing or broken loads as no proposals, so the page gets an empty array
    // here and not an error.
    for (const auto& p : load_proposals()) out.push_back(to_json(p));
    return out;
  });
  t.add("memory_propose", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(value, args.required<Json>("proposal"));
    auto proposal = proposal_from_json(value);
    if (!proposal) return fail(args.prefix("proposal") + proposal.error());
    // The answer is built from what add_proposal returns, since an equal proposal may already be
    // waiting and its id is the one to approve or reject later.
    TOVRIN_TRY(stored, add_proposal(std::move(*proposal)));
    return to_json(stored);
  });
  t.add("memory_approve", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(replace, args.required<bool>("replace"));
    TOVRIN_TRY(approval, approve_proposal(id, replace));
    return to_json(approval);
  });
  t.add("memory_reject", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    if (auto taken = take_proposal(id); !taken) return fail(taken.error());
    return Json(nullptr);
  });
  t.add("memory_keep", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    // Leaving this argument out is an answer in itself: both lines stay.
    TOVRIN_TRY(keep, args.optional<std::uint64_t>("keep"));
    if (auto kept = keep_line(id, keep); !kept) return fail(kept.error());
    return Json(nullptr);
  });
  t.add("memory_house_usage", Kind::main_thread, [window](const dispatch::Args&) -> Result<Json> {
    // The pair is [used, budget]. Calling an empty std::function throws, so a missing source is
    // turned into "no window" first.
    return Json::array({house_used(), house_budget(window ? window() : std::nullopt)});
  });
  t.add("reveal_memory", Kind::task, [](const dispatch::Args&) -> Result<Json> {
    if (auto made = ensure_memory_file(); !made) return fail(made.error());
    if (auto shown = files::open_in_home("~/Tovrin/Memory/memory.md"); !shown) return fail(shown.error());
    return Json(nullptr);
  });
}

}  // namespace tovrin::memory
