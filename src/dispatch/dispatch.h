// Command dispatch: the fixed table of page commands, the argument reader and
// its exact texts, main-thread commands run in place, task commands on the
// worker pool; every call is answered exactly once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/pool.h"
#include "core/json_read.h"
#include "core/result.h"
#include "platform/shell.h"

namespace tovrin::dispatch {

enum class Kind { main_thread, task };

// The arguments of one call: an object of values by key, or a raw byte body
// (which no command accepts).
class Args {
 public:
  Args(std::string command, std::optional<Json> body) : command_(std::move(command)), body_(std::move(body)) {}

  template <class T>
  Result<T> required(std::string_view key) const {
    TOVRIN_TRY(value, lookup(key, true));
    auto r = json_read::Reader<T>::read(*value);
    if (!r) return fail(prefix(key) + r.error());
    return std::move(*r);
  }

  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    TOVRIN_TRY(value, lookup(key, false));
    if (!value || value->is_null()) return std::optional<T>{};
    auto r = json_read::Reader<T>::read(*value);
    if (!r) return fail(prefix(key) + r.error());
    return std::optional<T>{std::move(*r)};
  }

  // The whole argument object (for commands that read a record as a whole).
  const std::optional<Json>& body() const { return body_; }
  std::string prefix(std::string_view key) const;

 private:
  // The value at `key`; a missing required key or a bytes body is a failure,
  // a missing optional key gives null.
  Result<const Json*> lookup(std::string_view key, bool required) const;

  std::string command_;
  std::optional<Json> body_;
};

// A command's work. What it needs of the application (the engine, the
// window host) it captures when its module registers it. A handler that
// gives a Result fails with no kind.
using Handler = std::function<Answer<Json>(const Args&)>;

struct Command {
  Kind kind;
  Handler run;
};

class Table {
 public:
  void add(std::string name, Kind kind, Handler run);
  const Command* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

using Call = platform::Call;

// The failure a call gets when its command threw, and a task still queued
// when the application quits.
std::string unexpected_failure_text(std::string_view name);

// A failure as every host answers it: its text as a JSON string, or, when it
// has a kind, {"message": text, "kind": "missing"} (the kind's name in
// snake case).
Json failure_answer(const Failure& failure);

// Runs the call (a main-thread command on the calling thread, a task on the
// pool) or declines it; answers true when the name is in the table.
bool invoke_handler(const Table& table, WorkerPool& pool, Call call);

// The host's side: a declined call is answered "Command NAME not found".
void dispatch(const Table& table, WorkerPool& pool, Call call);

}  // namespace tovrin::dispatch
