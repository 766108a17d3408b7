/*
 * Keeps one process-wide list of open engine jobs and sends the page a new picture of it at each
 * join and leave. Joining appends an entry under a fresh ticket and returns a holder; leaving, by
 * call or by the holder's destruction, erases that ticket's entry. The list sits behind one mutex,
 * held only while the list itself is read or changed, not while settings are loaded or events are
 * sent.
 */
#include "engine/queue.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/record.h"
#include "engine/engine.h"
#include "platform/shell.h"
#include "settings/settings.h"

namespace tovrin::engine {

namespace {

// Entries stand in the order they were appended, which is the order the page sees; access them
// only with the mutex held.
struct Queue {
  std::mutex mutex;
  std::vector<QueueTicket> entries;
};

Queue& queue() {
  static Queue q;
  return q;
}

// The first ticket is 1. Tickets are drawn before the queue's lock is taken, so two joins at once
// may append in the other order: a ticket identifies an entry and says nothing about its place.
std::atomic<std::uint64_t>& ticket_counter() {
  static std::atomic<std::uint64_t> next{0};
  return next;
}

}  // namespace

Json engine_queue_json(const EngineQueue& q) {
  Json runs = Json::array();
  for (const auto& row : q.runs) {
    Json r = Json::object();
    r["run"] = row.run;
    r["staff"] = record::or_null(row.staff);
    r["routine"] = record::or_null(row.routine);
    runs.push_back(std::move(r));
  }
  Json out = Json::object();
  out["runs"] = std::move(runs);
  out["slots"] = q.slots;
  return out;
}

// A run with several open jobs gets one row, from its oldest entry. Entries A, B, A give rows A,
// B; when the first A leaves, B, A remain and A's row moves behind B.
std::vector<QueueRow> engine_queue_snapshot() {
  std::vector<QueueRow> rows;
  std::lock_guard lock(queue().mutex);
  for (const auto& e : queue().entries) {
    bool listed = std::any_of(rows.begin(), rows.end(), [&](const QueueRow& r) { return r.run == e.run; });
    if (!listed) rows.push_back({e.run, e.staff, e.routine});
  }
  return rows;
}

void remove_queue_ticket(std::uint64_t ticket) {
  std::lock_guard lock(queue().mutex);
  std::erase_if(queue().entries, [ticket](const QueueTicket& e) { return e.ticket == ticket; });
}

EngineQueue engine_queue(Engine& engine) {
  EngineQueue q;
  q.runs = engine_queue_snapshot();
  // The slots follow the engine that runs; saved settings count from its
  // next start.
  auto started = engine.running_options();
  q.slots = std::max<std::uint32_t>(started ? started->parallel : settings::load().parallel_slots, 1);
  return q;
}

void emit_engine_queue(platform::Shell& shell, const EngineQueue& q) {
  try {
    shell.emit("engine-queue", engine_queue_json(q));
  } catch (...) {
    // The page catches up at the next change.
  }
}

QueueHolder join_engine_queue(Engine& engine, platform::Shell& shell, std::string run,
                              std::optional<std::string> staff, std::optional<std::string> routine) {
  std::uint64_t ticket = ticket_counter().fetch_add(1) + 1;
  {
    // This lock must end before the send below: engine_queue takes the same mutex for its
    // snapshot, and a thread locking it twice would hang.
    std::lock_guard lock(queue().mutex);
    queue().entries.push_back({ticket, std::move(run), std::move(staff), std::move(routine)});
  }
  QueueHolder holder(engine, shell, ticket);
  emit_engine_queue(shell, engine_queue(engine));
  return holder;
}

void leave_engine_queue(QueueHolder& holder) {
  // A null engine marks a holder that was moved from; its place now belongs to another holder.
  if (!holder.engine_) return;
  if (!holder.left_) {
    holder.left_ = true;
    remove_queue_ticket(holder.ticket_);
  }
  emit_engine_queue(*holder.shell_, engine_queue(*holder.engine_));
}

QueueHolder::~QueueHolder() {
  if (engine_ && !left_) leave_engine_queue(*this);
}

// Clearing the source's pointers turns its destructor and any later leave into no-ops, so the
// ticket is given up once, by the new owner.
QueueHolder::QueueHolder(QueueHolder&& other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)),
      shell_(std::exchange(other.shell_, nullptr)),
      ticket_(other.ticket_),
      left_(other.left_) {}

QueueHolder& QueueHolder::operator=(QueueHolder&& other) noexcept {
  if (this != &other) {
    // The place held so far is left first; overwriting its ticket would strand that entry in the
    // list with nobody to remove it.
    if (engine_ && !left_) leave_engine_queue(*this);
    engine_ = std::exchange(other.engine_, nullptr);
    shell_ = std::exchange(other.shell_, nullptr);
    ticket_ = other.ticket_;
    left_ = other.left_;
  }
  return *this;
}

}  // namespace tovrin::engine
