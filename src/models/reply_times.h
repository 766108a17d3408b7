// How fast each model answers on this machine and how much memory the engine
// took with it, measured from real answers and kept in reply-times.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovrin::models {

inline constexpr std::size_t reply_times_kept = 10;

struct ReplyTimes {
  // Model file name -> total milliseconds of its answers, oldest first.
  std::map<std::string, std::vector<std::uint64_t>> ms;
  // Model file name -> the largest engine memory seen with it, in bytes.
  std::map<std::string, std::uint64_t> mem;
  bool operator==(const ReplyTimes&) const = default;
};

// reply-times.json in the application data folder.
Result<std::filesystem::path> reply_times_path();

// Held for every read-change-write of the file, here and by the memory fit.
std::mutex& reply_times_lock();

// Never fails: a missing or unreadable file gives an empty record; one that
// does not parse is moved aside first.
ReplyTimes load_reply_times();

// Writes the record whole (atomically), creating the folder when needed;
// failures are dropped.
void save_reply_times(const ReplyTimes& times);

Json to_json(const ReplyTimes& times);
// Reads the file's form; a member of the wrong shape fails.
Result<ReplyTimes> reply_times_from_json(const Json& value);

// Adds one answer's duration to the model's list, keeping the newest ten.
void record_reply_time(const std::string& model_file, std::uint64_t ms);

// What the timing rule looks at in a finished chat answer.
struct AnswerFacts {
  std::string reply;
  std::uint64_t tokens = 0;
  std::optional<std::uint64_t> completion_tokens;
  std::uint64_t ms = 0;
  bool cancelled = false;
  bool has_tool_runs = false;
};

// Whether the answer is timed: the local engine ran a model, it took some
// time, it said something, it was not cancelled and ran no tools.
bool is_timed(const AnswerFacts& answer, const std::optional<std::string>& model_file);

// Records a timed answer on a background thread without waiting for it;
// true when a recording was started.
bool timed_answer(const AnswerFacts& answer, const std::optional<std::string>& model_file);

// The same for a chat answer record (reply, tokens, completion_tokens, ms,
// cancelled, tools).
template <class ChatReply>
bool timed_answer(const ChatReply& r, const std::optional<std::string>& model_file) {
  AnswerFacts facts;
  facts.reply = r.reply;
  facts.tokens = r.tokens;
  if (r.completion_tokens) facts.completion_tokens = *r.completion_tokens;
  facts.ms = r.ms;
  facts.cancelled = r.cancelled;
  facts.has_tool_runs = !r.tools.empty();
  return timed_answer(facts, model_file);
}

}  // namespace tovrin::models
