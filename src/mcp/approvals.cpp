/*
 * Settles whether a tool call runs at once, waits for the household or stays unrun, and keeps the
 * answers that reach beyond one call. decide_tool_call picks the outcome, approval_choices turns
 * it into the words on a card, ToolApprovals::wait holds the worker until resolve delivers a word,
 * and record_approval stores its scope. A "chat" answer lands in the single in-memory slot of
 * ChatApprovals and an "always" answer in the standing list; approved_before reads both for later
 * calls. Waiter and answerer meet in a Channel with its own lock, apart from the lock of the map
 * that lists it.
 */
#include "mcp/approvals.h"

#include <algorithm>
#include <chrono>

#include "core/files.h"
#include "mcp/always.h"
#include "mcp/putback.h"
#include "mcp/toolguard.h"
#include "platform/clock.h"

namespace tovrin::mcp {

// ------------------------------------------------------------ the chat slot

bool ChatApprovals::holds(const std::string& chat_key, const Triple& triple) {
  std::lock_guard lock(mutex_);
  // An empty slot equals no key, not even an empty string, so nothing is held until add has run.
  return key_ == chat_key && triples_.contains(triple);
}

void ChatApprovals::add(const std::string& chat_key, const Triple& triple) {
  std::lock_guard lock(mutex_);
  // The old triples must leave with the old key, or the new chat would inherit approvals given in
  // another one.
  if (key_ != chat_key) {
    key_ = chat_key;
    triples_.clear();
  }
  triples_.insert(triple);
}

void ChatApprovals::keep_only(const std::optional<std::string>& chat_key) {
  std::lock_guard lock(mutex_);
  if (key_ && (!chat_key || *key_ != *chat_key)) {
    key_.reset();
    triples_.clear();
  }
}

void ChatApprovals::carry_over(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  if (key_ == from) key_ = to;
}

void ChatApprovals::drop(const std::string& chat_key) {
  std::lock_guard lock(mutex_);
  if (key_ == chat_key) {
    key_.reset();
    triples_.clear();
  }
}

// ------------------------------------------------------------ waiting calls

std::string ToolApprovals::wait(const std::string& id, const std::vector<std::string>& choices,
                                const std::function<void()>& emit, std::int64_t timeout_ms) {
  auto channel = std::make_shared<Channel>();
  std::shared_ptr<Channel> replaced;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it != pending_.end()) replaced = it->second.channel;
    // The entry goes in before emit runs, so an answer given while the request is still being sent
    // already finds it.
    pending_[id] = Pending{channel, choices};
  }
  if (replaced) {
    std::lock_guard lock(replaced->mutex);
    // A word that resolve has already delivered is left alone: the old waiter still returns it,
    // even if it had not woken yet.
    if (!replaced->answer) replaced->answer = "deny";
    replaced->cv.notify_all();
  }
  // The ten minutes count from before the request goes out, so whatever its
  // receiver does at once is already inside them.
  const std::int64_t start = platform::clock().monotonic_ms();
  if (emit) emit();

  // A huge timeout added to the clock would overflow, so such a wait simply has no deadline. With
  // start at 5,000 and the default 600,000, the deadline is 605,000.
  const bool has_deadline = timeout_ms <= INT64_MAX - start;
  const std::int64_t deadline = has_deadline ? start + timeout_ms : 0;
  std::optional<std::string> answer;
  {
    std::unique_lock lock(channel->mutex);
    // The answer is looked at before the clock, so a word that arrived in time still counts when
    // the waiter wakes after the deadline.
    while (!channel->answer && !channel->dropped) {
      if (has_deadline && platform::clock().monotonic_ms() >= deadline) break;
      // The uptime clock is read again at least every 100 ms, so a test
      // clock moved on is seen at once.
      channel->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    answer = channel->answer;
    // Closed under the same lock that read the answer. A resolve arriving between here and the
    // erase below then returns false instead of reporting success for a word nobody will read.
    channel->open = false;
  }
  std::shared_ptr<Channel> other;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      // A later request under the same id loses its sending end with the
      // entry, and so ends as "deny" too.
      if (it->second.channel != channel) other = it->second.channel;
      pending_.erase(it);
    }
  }
  if (other) {
    std::lock_guard lock(other->mutex);
    other->dropped = true;
    other->cv.notify_all();
  }
  return answer ? *answer : "deny";
}

bool ToolApprovals::resolve(const std::string& id, const std::string& choice) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  const auto& offered = it->second.choices;
  const std::string word = std::find(offered.begin(), offered.end(), choice) != offered.end() ? choice : "deny";
  Channel& channel = *it->second.channel;
  // Taken while the map lock is held. wait never holds both locks at once, so the two cannot block
  // each other; keep it that way.
  std::lock_guard send(channel.mutex);
  // One answer per channel: a second send finds it full.
  if (!channel.open || channel.answer) return false;
  channel.answer = word;
  channel.cv.notify_all();
  return true;
}

// ------------------------------------------------------------ the decision

namespace {

std::vector<fs::path> household_forms() {
  std::vector<fs::path> roots;
  auto household = household_dir();
  if (!household) return roots;
  roots.push_back(*household);
  int hops = 0;
  fs::path resolved = resolve_on_disk(*household, hops);
  if (!same_components(resolved, *household)) roots.push_back(resolved);
  return roots;
}

// A standing approval without a routine covers every origin, one with a routine only that
// routine's runs. The chat slot is asked last. The fingerprint has to match too, so an approval
// stops applying once the tool's fingerprint changes.
bool approved_before(const ToolCallInfo& call, const CallOrigin& origin, ChatApprovals& chat) {
  for (const Allowed& a : load_tools_always()) {
    if (a.server != call.server || a.tool != call.tool || a.fingerprint != call.fingerprint) continue;
    if (!a.routine) return true;
    if (origin.routine && *a.routine == *origin.routine) return true;
  }
  if (!origin.routine && origin.chat_key)
    return chat.holds(*origin.chat_key, {call.server, call.tool, call.fingerprint});
  return false;
}

}  // namespace

DecisionResult decide_tool_call(const ToolCallInfo& call, const CallOrigin& origin, bool auto_approve, bool force_ask,
                                ChatApprovals& chat) {
  const auto files = collect_named_files(call.arguments, household_forms());
  enum class Verdict { run, kept, ask } verdict = Verdict::ask;
  DecisionResult out;
  // An absent hint equals neither true nor false, so a tool that declares nothing matches neither
  // branch and stays at ask. A read-only call stopped by the argument guard stays there too; it
  // does not go on to the copies branch.
  if (call.read_only == true && call.open_world == false) {
    if (files && !guard_tool_arguments(call.arguments)) verdict = Verdict::run;
  } else if (call.open_world == false && call.destructive == false) {
    if (files && !files->empty() && files->size() <= MAX_NAMED_FILES) {
      std::vector<std::string> paths;
      for (const auto& f : *files) paths.push_back(f.string());
      if (auto key = keep_tool_copies(call.id, paths)) {
        verdict = Verdict::kept;
        out.put_back_key = *key;
        out.kept_files = std::move(paths);
      }
    }
  }
  switch (verdict) {
    case Verdict::run:
      out.decision = ToolDecision::Run;
      break;
    case Verdict::kept:
      // Standing, chat and automatic approvals count only for calls whose files were copied first.
      // A call left at ask is put to the household each time.
      if ((auto_approve || approved_before(call, origin, chat)) && !force_ask) {
        out.decision = ToolDecision::Run;
      } else if (origin.is_routine()) {
        out.decision = ToolDecision::NotRun;
        // The key is needed to find the copies, so they are discarded before it is reset.
        discard_tool_copies(*out.put_back_key);
        out.put_back_key.reset();
      } else {
        out.decision = ToolDecision::AskWithCopies;
      }
      break;
    case Verdict::ask:
      out.decision = origin.is_routine() ? ToolDecision::NotRun : ToolDecision::AskOnce;
      break;
  }
  return out;
}

std::vector<std::string> approval_choices(ToolDecision decision, const CallOrigin& origin) {
  switch (decision) {
    case ToolDecision::AskOnce:
      return {"once", "deny"};
    case ToolDecision::AskWithCopies:
      // "chat" is offered only with a key, because record_approval would have nothing to store it
      // under.
      if (!origin.is_routine() && origin.chat_key) return {"once", "chat", "always", "deny"};
      return {"once", "always", "deny"};
    default:
      return {};
  }
}

Result<bool> record_approval(const std::string& answer, const ToolCallInfo& call, const CallOrigin& origin,
                             ChatApprovals& chat) {
  if (answer == "once") return true;
  if (answer == "always") {
    // Stored without a routine, so approved_before accepts it for chats and routine runs alike.
    auto added = add_standing_approval(Allowed{call.server, call.tool, call.fingerprint, std::nullopt});
    if (!added) return fail(added.error());
    return true;
  }
  if (answer == "chat") {
    if (!origin.is_routine() && origin.chat_key) chat.add(*origin.chat_key, {call.server, call.tool, call.fingerprint});
    return true;
  }
  return false;
}

void count_tool_approval(ToolApprovals& approvals, bool approved) {
  if (approvals.count_hook) approvals.count_hook(approved);
}

}  // namespace tovrin::mcp
