// The hooks a chat turn hands work to in other subsystems: the calendar's
// answers, the calendar part and the reply guard; remember requests and the
// memory line rules; the home chef's recipe writer. Each is empty until its
// subsystem wires it, and a turn then does without it as its comment says.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/helpers.h"
#include "replies/replies.h"
#include "core/result.h"
#include "engine/engine.h"

namespace tovrin::chat {

struct StaffMember;

// A complete reply made without the AI: "calendar" for an answer read from
// the calendar, "app" for a refusal or a failure; or, `cancelled`, none:
// Stop ended the calendar reading, and the turn ends there.
struct DirectAnswer {
  std::string text;
  std::string source;
  bool cancelled = false;
  bool operator==(const DirectAnswer&) const = default;
};

// The turn's reply for a direct answer: its text sent as the one token, or
// for a cancelled one nothing sent and an empty reply marked cancelled.
inline ChatReply direct_reply(platform::Shell& shell, const std::optional<std::string>& run,
                              const DirectAnswer& direct) {
  if (!direct.cancelled) return emit_chat_token(shell, run, direct.text, direct.source);
  ChatReply r;
  r.cancelled = true;
  return r;
}

// What the calendar gives a question that needs it: the calendar part, or
// the notice that it could not be read (at most one of the two); neither,
// `cancelled`, when Stop ended the reading and the turn ends there.
struct QuestionCalendar {
  std::optional<CalendarPart> part;
  std::optional<std::string> notice;
  bool cancelled = false;
};

// Calendar answers, the calendar part and the reply guard. Owner: the
// calendar subsystem. Without it there is no direct answer, no calendar part
// and no notice, and replies pass unchanged.
class CalendarServices {
 public:
  virtual ~CalendarServices() = default;
  // May start the calendar reader and wait between attempts: call it from
  // work on a worker. Stop (the chat-cancel flag) ends a reading.
  virtual std::optional<DirectAnswer> calendar_answer(std::string_view question) = 0;
  virtual QuestionCalendar classify_question(std::string_view question, std::string_view today) = 0;
  // The reply cleaned, `read_calendar` set when a calendar part was given, and
  // the read-only notice in place of a reply that claims to have changed a
  // calendar.
  virtual ChatReply guard_calendar_reply(std::string_view question, const std::optional<CalendarPart>& calendar,
                                         ChatReply reply) = 0;
  // The text with every file block taken out.
  virtual std::string strip_file_blocks(std::string_view text) = 0;
};

// Remember requests and the memory line rules. Owner: the memory subsystem.
// A remember request is looked for only when both of its hooks are set; a
// missing line rule counts no line as a health line and leaves stamps on.
struct MemoryHooks {
  std::function<std::optional<std::string>(const Json& messages)> find_remember_request;
  // Stores the thing to remember as a proposal for the household's decision.
  ProposeMemory suggest_memory_place;
  std::function<bool(std::string_view line)> mentions_health;
  // The line without its date stamp.
  std::function<std::string(std::string_view line)> parse_note_line;
};

// What the recipe writer is given besides the member and the reply.
struct RecipeRequest {
  engine::EngineTarget target;
  std::string reply;
  Json messages;
  engine::SamplingOptions sampling;
};

// Writes the recipe of a reply that holds a recipe block and gives the final
// reply text, or a failure text. Owner: the worked-answers subsystem; empty:
// the reply stands.
using RecipeWriter = std::function<Result<std::string>(const StaffMember& member, const RecipeRequest& request)>;

}  // namespace tovrin::chat
