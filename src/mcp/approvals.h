// The decision every tool call passes before anything reaches a server (run,
// ask the household, or leave unrun when nobody can be asked), the answers a
// card offers, the waiting for the household's answer, and the scope an
// answer is kept for.
//
// Threads: wait_for_approval blocks a worker (the chat's tool loop or the
// home run), never the main thread, where resolve_tool_call answers. The
// map of waiting calls and the chat approvals slot each have a lock of their
// own, held only for single look-ups, insertions and removals.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"

namespace tovrin::mcp {

using Hint = std::optional<bool>;

// What the decision and the keeping of an answer read of one call.
struct ToolCallInfo {
  std::string id;
  std::string server;
  std::string tool;
  std::string fingerprint;  // stamped by the registry; empty when it has no such tool
  Json arguments;
  Hint read_only;
  Hint destructive;
  Hint open_world;
};

// Who would have to answer: a chat (with its key, when the page sent one)
// or a routine run (nobody).
struct CallOrigin {
  std::optional<std::string> routine;
  std::optional<std::string> chat_key;

  static CallOrigin chat(std::optional<std::string> key) { return {std::nullopt, std::move(key)}; }
  static CallOrigin routine_run(std::string id) { return {std::move(id), std::nullopt}; }
  bool is_routine() const { return routine.has_value(); }
};

enum class ToolDecision { AskOnce, AskWithCopies, Run, NotRun };

struct DecisionResult {
  ToolDecision decision = ToolDecision::AskOnce;
  // Present only while kept copies exist.
  std::optional<std::string> put_back_key;
  // Present whenever copies were made, also when they were thrown away.
  std::optional<std::vector<std::string>> kept_files;
};

// The "for this chat" approvals: one chat key and its (server, tool,
// fingerprint) triples, for the whole process, never on disk.
class ChatApprovals {
 public:
  using Triple = std::tuple<std::string, std::string, std::string>;
  bool holds(const std::string& chat_key, const Triple& triple);
  // Replaces the slot unless it belongs to `chat_key`, then adds the triple.
  void add(const std::string& chat_key, const Triple& triple);
  // Empties the slot when it holds another chat's approvals (or any, for
  // a turn without a key).
  void keep_only(const std::optional<std::string>& chat_key);
  // A chat that changes its key (a new chat's first save gives it its id):
  // the slot's approvals under `from` are kept under `to`; another chat's
  // stay as they are.
  void carry_over(const std::string& from, const std::string& to);
  // Empties the slot when it holds `chat_key`'s approvals (a deleted chat).
  void drop(const std::string& chat_key);

 private:
  std::mutex mutex_;
  std::optional<std::string> key_;
  std::set<Triple> triples_;
};

// The calls waiting for an answer, by request id; created once, in the App.
class ToolApprovals {
 public:
  ToolApprovals() = default;
  ToolApprovals(const ToolApprovals&) = delete;
  ToolApprovals& operator=(const ToolApprovals&) = delete;

  // Puts the pending approval under `id` (a waiter already there gets
  // "deny" at once), runs `emit`, waits until an answer or `timeout_ms` on
  // the uptime clock, then removes the entry: the answer, or "deny".
  std::string wait(const std::string& id, const std::vector<std::string>& choices,
                   const std::function<void()>& emit, std::int64_t timeout_ms = 600'000);
  // True when an answer reached a waiting call: the choice when its card
  // offered it (byte for byte), "deny" otherwise.
  bool resolve(const std::string& id, const std::string& choice);

  ChatApprovals& chat_approvals() { return chat_; }
  // Counts one approved or declined call in the day's activity; filled by
  // the beta records, until then nothing is counted.
  std::function<void(bool approved)> count_hook;

 private:
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> answer;
    bool open = true;      // the waiter is still there
    bool dropped = false;  // the sending end went with its entry
  };
  struct Pending {
    std::shared_ptr<Channel> channel;
    std::vector<std::string> choices;
  };
  std::mutex mutex_;
  std::map<std::string, Pending> pending_;
  ChatApprovals chat_;
};

// The household folder's forms (lexical, and resolved when it differs), the
// named files, the class by hints, the kept copies and earlier approvals.
DecisionResult decide_tool_call(const ToolCallInfo& call, const CallOrigin& origin, bool auto_approve, bool force_ask,
                                ChatApprovals& chat);
std::vector<std::string> approval_choices(ToolDecision decision, const CallOrigin& origin);
// Keeps the answer's scope: approved, or the writer's text when "always"
// could not be stored (callers run the call anyway).
Result<bool> record_approval(const std::string& answer, const ToolCallInfo& call, const CallOrigin& origin,
                             ChatApprovals& chat);
void count_tool_approval(ToolApprovals& approvals, bool approved);

}  // namespace tovrin::mcp
