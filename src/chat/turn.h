// What a chat turn runs with: the application handle it sends events
// through, the hooks of the subsystems the turn hands work to, and running
// background work on a worker while the turn waits.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chat/hooks.h"
#include "replies/replies.h"
#include "core/result.h"
#include "engine/engine.h"
#include "platform/shell.h"
#include "settings/settings.h"

namespace tovrin::chat {

class ToolServices;
class StaffServices;
struct ChatApp;

// Home control's part of every engine job: the safety text, a device
// request answered by itself, otherwise the model turn. Implemented by the
// home-control subsystem.
class HomeControl {
 public:
  virtual ~HomeControl() = default;
  virtual Result<ChatReply> home_chat_turn(ChatApp& app, const ChatContext& ctx, const Json& messages,
                                           const std::optional<CalendarPart>& calendar) = 0;
};

// The application handle a turn works through. The App owns the one
// handle; commands and routine runs hold references to it, never copies.
struct ChatApp {
  engine::Engine& engine;
  platform::Shell& shell;
  // Tool servers and tool calls (the tool-server subsystem); none: no tools.
  ToolServices* tools = nullptr;
  // Device requests (the home-control subsystem); none: the job runs the
  // model turn itself.
  HomeControl* home = nullptr;
  // Counts an error class for the day's usage report (the diagnostics
  // subsystem); none: not counted.
  std::function<void(std::string_view)> note_feature_use{};
  // Staff members, routing and their prepared answers (the staff subsystem);
  // none: no members, no routing, no staff chat.
  StaffServices* staff = nullptr;
  // Calendar answers, the calendar part and the reply guard (the calendar
  // subsystem); none: no calendar in chats.
  CalendarServices* calendar = nullptr;
  // Remember requests and the memory line rules (the memory subsystem).
  MemoryHooks memory{};
  // The home chef's recipe writer (the worked-answers subsystem).
  RecipeWriter write_new_recipe{};
};

// The text a turn fails with when work on a worker ends abnormally.
std::string worker_failure_text(std::string_view what);

// Runs `work` on a background thread and waits for it; an exception out of
// it (or a thread that cannot start) becomes worker_failure_text.
Result<Json> on_worker_json(std::function<Result<Json>()> work);

template <class T>
Result<T> on_worker(std::function<Result<T>()> work) {
  std::optional<T> out;
  auto done = on_worker_json([&]() -> Result<Json> {
    auto r = work();
    if (!r) return fail(r.error());
    out.emplace(std::move(*r));
    return Json(nullptr);
  });
  if (!done) return fail(done.error());
  return std::move(*out);
}

// Characters (code points) over 3, rounded up.
std::uint64_t estimate_tokens(std::string_view text);

}  // namespace tovrin::chat
