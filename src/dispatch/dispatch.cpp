/*
 * Carries a page call from its name to its answer. dispatch passes the call to invoke_handler,
 * which finds the command in the table and runs it in place or on the worker pool; a name that is
 * not found is answered by dispatch itself. Both ways of running end in run_and_answer, which
 * turns a returned failure or a thrown exception into a failure answer. A failure without a kind
 * goes out as plain text, one with a kind as an object.
 */
#include "dispatch/dispatch.h"

#include <exception>
#include <memory>

namespace tovrin::dispatch {

std::string Args::prefix(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
}

Result<const Json*> Args::lookup(std::string_view key, bool required) const {
  if (!body_)
    return fail(prefix(key) + "command " + command_ + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  static const Json null_value;
  auto it = body_->is_object() ? body_->find(key) : body_->end();
  if (it == body_->end()) {
    if (!required) return &null_value;
    return fail(prefix(key) + "command " + command_ + " missing required key " + std::string(key));
  }
  // Points into body_, so it holds only as long as this Args does; the shared null above outlives
  // every call.
  return &*it;
}

void Table::add(std::string name, Kind kind, Handler run) { commands_.insert_or_assign(std::move(name), Command{kind, std::move(run)}); }

const Command* Table::find(std::string_view name) const {
  // Names outside 4 to 22 bytes are turned away before the search, so a command added under one is
  // not found.
  if (name.size() < 4 || name.size() > 22) return nullptr;
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::string unexpected_failure_text(std::string_view name) { return platform::unexpected_failure_text(name); }

namespace {

std::string_view kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::none: break;
    case FailureKind::missing: return "missing";
    case FailureKind::changed_since_opened: return "changed_since_opened";
    case FailureKind::already_put_back: return "already_put_back";
    case FailureKind::copy_gone: return "copy_gone";
  }
  return {};
}

}  // namespace

Json failure_answer(const Failure& failure) {
  if (failure.kind == FailureKind::none) return Json(failure.text);
  return Json{{"message", failure.text}, {"kind", std::string(kind_name(failure.kind))}};
}

namespace {

void run_and_answer(const Command& command, const Call& call) {
  Answer<Json> result;
  try {
    result = command.run(Args(call.name, call.args));
  } catch (const std::exception& e) {
    result = fail(std::string(e.what()));
  } catch (...) {
    result = fail(unexpected_failure_text(call.name));
  }
  // Answering stays outside the try: an exception from respond would otherwise lead to a second
  // answer.
  if (result)
    call.respond(true, *result);
  else
    call.respond(false, failure_answer(result.error()));
}

}  // namespace

bool invoke_handler(const Table& table, WorkerPool& pool, Call call) {
  const Command* command = table.find(call.name);
  if (!command) return false;
  if (command->kind == Kind::main_thread) {
    run_and_answer(*command, call);
  } else {
    // Tasks run on the pool; a long engine start never holds up another
    // command. One still queued at exit is answered with the failure text.
    auto shared = std::make_shared<Call>(std::move(call));
    // The task keeps a pointer into the table, which must therefore outlive the pool's work. Both
    // closures share one Call, since either may have to answer it.
    pool.submit({[command, shared] { run_and_answer(*command, *shared); },
                 [shared] { shared->respond(false, Json(unexpected_failure_text(shared->name))); }});
  }
  return true;
}

void dispatch(const Table& table, WorkerPool& pool, Call call) {
  // Copied first, because the call is moved away even when it is declined.
  auto respond = call.respond;
  std::string name = call.name;
  if (!invoke_handler(table, pool, std::move(call))) respond(false, Json("Command " + name + " not found"));
}

}  // namespace tovrin::dispatch
