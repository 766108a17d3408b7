// Command dispatch: the fixed table of page commands, the argument reader and
// its exact texts, main-thread commands run in place, task commands on worker
// threads; every call is answered exactly once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json_read.h"
#include "result.h"

namespace tovrin {
struct App;
}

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

using Handler = std::function<Result<Json>(App&, const Args&)>;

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

// One call as a host delivers it. `respond` may be called from any thread.
struct Call {
  std::string name;
  std::optional<Json> args;  // nullopt: the call carried raw bytes
  std::function<void(bool ok, const Json& value)> respond;
};

// Runs the call (a main-thread command on the calling thread, a task on a
// worker thread) or declines it; answers true when the name is in the table.
bool invoke_handler(App& app, const Table& table, Call call);

// The host's side: a declined call is answered "Command NAME not found".
void dispatch(App& app, const Table& table, Call call);

}  // namespace tovrin::dispatch
