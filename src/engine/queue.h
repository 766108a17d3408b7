// The engine job queue: which runs have an engine job open, in the order they
// came, for the page to show each as answering or waiting. It holds no job
// back; every engine job of a chat joins when it starts and leaves when it
// ends, and "engine-queue" goes to the page after every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "core/result.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::engine {

class Engine;

// One open engine job.
struct QueueTicket {
  std::uint64_t ticket = 0;
  std::string run;
  std::optional<std::string> staff;
  std::optional<std::string> routine;
};

// One row the page shows: the first entry of each run id.
struct QueueRow {
  std::string run;
  std::optional<std::string> staff;
  std::optional<std::string> routine;
  bool operator==(const QueueRow&) const = default;
};

struct EngineQueue {
  std::vector<QueueRow> runs;
  std::uint32_t slots = 1;  // how many the engine answers at once
};

// {"runs": [{"run", "staff", "routine"}...], "slots": n}.
Json engine_queue_json(const EngineQueue& q);

// The rows, oldest first, each run id once.
std::vector<QueueRow> engine_queue_snapshot();

// Takes out every entry with this ticket, keeping the others in order.
void remove_queue_ticket(std::uint64_t ticket);

// The rows and the slots: the parallel slots the running local engine was
// started with, otherwise the settings' (0 counts as 1).
EngineQueue engine_queue(Engine& engine);

// Sends "engine-queue"; a failure to send is ignored.
void emit_engine_queue(platform::Shell& shell, const EngineQueue& q);

// Holds one job's place in the queue; releasing it (or dropping it) leaves.
class QueueHolder {
 public:
  QueueHolder(Engine& engine, platform::Shell& shell, std::uint64_t ticket)
      : engine_(&engine), shell_(&shell), ticket_(ticket) {}
  ~QueueHolder();
  QueueHolder(QueueHolder&& other) noexcept;
  QueueHolder& operator=(QueueHolder&& other) noexcept;
  QueueHolder(const QueueHolder&) = delete;
  QueueHolder& operator=(const QueueHolder&) = delete;

  std::uint64_t ticket() const { return ticket_; }
  bool left() const { return left_; }

 private:
  friend void leave_engine_queue(QueueHolder& holder);
  Engine* engine_;
  platform::Shell* shell_;
  std::uint64_t ticket_;
  bool left_ = false;
};

// Takes the next ticket, appends the entry and sends "engine-queue".
QueueHolder join_engine_queue(Engine& engine, platform::Shell& shell, std::string run,
                              std::optional<std::string> staff, std::optional<std::string> routine);

// Removes the holder's entries when it has not left yet, then sends
// "engine-queue" in every case.
void leave_engine_queue(QueueHolder& holder);

// The commands context_window, engine_queue, engine_busy and cancel_chat.
void add_request_commands(dispatch::Table& table, Engine& engine);

}  // namespace tovrin::engine
