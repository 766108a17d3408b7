// The home chat turn: the preparation every engine job runs, and the home
// flow behind the two build switches.
#include "home/home.h"

#include <fmt/format.h>

#include "chat/chat.h"
#include "core/text.h"
#include "home/decision.h"
#include "platform/clock.h"
#include "settings/settings.h"

namespace tovrin::home {

namespace {

// build_home_context in words.cpp searches for this same sentence to find the devices an offer
// named, so the two literals have to change together.
constexpr std::string_view only_here_opening = "I can only change things in this home. Do it here, on ";
// emit_home_reply swaps this phrase out when the household only asked about a state, so replies
// that use it must keep this exact wording.
constexpr std::string_view nothing_changed = "I didn't change anything:";

// A message that is not an object, or whose role is missing or not a string, simply does not
// match. The string check has to come before get_ref, which throws on another type.
bool has_role(const Json& message, std::string_view role) {
  if (!message.is_object()) return false;
  auto it = message.find("role");
  return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == role;
}

// Searches strictly below `before`, which is clamped to the list size. With `before` 3 it looks at
// 2, 1 and 0; with 0 it finds nothing.
std::optional<std::size_t> newest_with_role(const Json& messages, std::string_view role, std::size_t before) {
  for (std::size_t i = std::min(before, messages.size()); i-- > 0;)
    if (has_role(messages[i], role)) return i;
  return std::nullopt;
}

std::string newest_household_text(const Json& messages) {
  auto user = newest_with_role(messages, "user", messages.size());
  return user ? message_text(messages[*user]) : std::string();
}

// Without a line break `end` is npos and substr takes the whole text. A '\r' left by a Windows
// line ending is dropped too.
std::string first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(text::trim(line));
}

// Copies the messages from `from` up to but not including `to`; a `to` past the end stops at the
// last message.
Json slice(const Json& messages, std::size_t from, std::size_t to) {
  Json out = Json::array();
  for (std::size_t i = from; i < to && i < messages.size(); ++i) out.push_back(messages[i]);
  return out;
}

bool is_remote(engine::Engine& engine) {
  return std::holds_alternative<engine::status::RunningRemote>(engine.status());
}

}  // namespace

// Entries that cannot be read count as no entry. One enabled Home Assistant entry settles the
// answer, so `off` means at least one exists and all of them are disabled.
HomeEntryState home_entry_state(const Result<std::vector<mcp::McpServerEntry>>& entries) {
  if (!entries) return HomeEntryState::none;
  HomeEntryState state = HomeEntryState::none;
  for (const auto& entry : *entries) {
    if (!mcp::is_home_assistant_entry(entry)) continue;
    if (!entry.disabled) return HomeEntryState::on;
    state = HomeEntryState::off;
  }
  return state;
}

// A clock reading below zero becomes 0, giving "home-0"; 1700 gives "home-1700".
std::string home_run_id(std::int64_t wall_ms) { return "home-" + std::to_string(wall_ms < 0 ? 0 : wall_ms); }

chat::ChatReply emit_home_reply(const HomeReplyContext& reply, std::string_view text) {
  std::string out(text);
  if (reply.state_question)
    if (auto at = out.find(nothing_changed); at != std::string::npos)
      out.replace(at, nothing_changed.size(), "I can't check that:");
  return chat::emit_reply_token(reply.shell, reply.run, out);
}

// An empty result tells the caller that the message was not about devices and still needs an
// answer.
std::optional<chat::ChatReply> not_in_this_version_reply(bool device_message, const HomeReplyContext& reply) {
  if (!device_message) return std::nullopt;
  return emit_home_reply(reply, not_in_this_version_text);
}

// Starts the enabled, approved entries that are not yet registered, then collects the tools of the
// Home Assistant servers and reads the devices. Empty when there is no such server, when none
// offers the live context tool, or when that read fails.
std::optional<HomeRunContext> gather_home_run_context(mcp::Registry& registry, HomeCallContext& context) {
  if (auto entries = mcp::read_mcp_json())
    for (const auto& entry : *entries)
      if (!entry.disabled && mcp::is_home_assistant_entry(entry) && mcp::is_server_approved(entry) &&
          !registry.contains(entry.name))
        (void)mcp::start_mcp_entry(registry, entry);
  HomeRunContext run;
  run.servers = mcp::find_home_assistant(registry);
  if (run.servers.empty()) return std::nullopt;
  for (const mcp::McpTool& tool : mcp::registry_tools(registry))
    if (std::ranges::find(run.servers, tool.server) != run.servers.end())
      run.tools.push_back(HomeRunTool{tool.server, tool.name, tool.read_only_hint});
  // The first server that offers the live context tool decides: if its read fails, no other server
  // is tried.
  for (const auto& server : run.servers) {
    const bool offers = std::ranges::any_of(
        run.tools, [&](const HomeRunTool& t) { return t.server == server && t.tool == LIVE_CONTEXT_TOOL; });
    if (!offers) continue;
    auto text = mcp::announce_tool_start(context, server, std::string(LIVE_CONTEXT_TOOL), Json::object());
    if (!text) return std::nullopt;
    run.devices = live_context_devices(*text);
    return run;
  }
  return std::nullopt;
}

// The worker captures the arguments by reference, so they must stay alive until on_worker returns.
Result<std::vector<std::string>> spawn_home_run(const HomeRunContext& run, const std::vector<HomeOutcome>& outcomes,
                                                HomeCallContext& turn) {
  return chat::on_worker<std::vector<std::string>>(
      [&]() -> Result<std::vector<std::string>> { return run_home_actions(run, outcomes, turn); });
}

Result<chat::ChatReply> HomeChat::home_chat_turn(chat::ChatApp& app, const chat::ChatContext& ctx,
                                                 const Json& messages,
                                                 const std::optional<chat::CalendarPart>& calendar) {
  return turn_with<HOME_FLOW_ENABLED, HOME_ACTIONS_ENABLED>(app, ctx, messages, calendar);
}

namespace {

using SortHome = std::function<std::optional<HomeSortAnswer>(const engine::EngineTarget&, const Json&)>;

// The app's offer to do a thing now or here, which a yes confirms.
bool is_offer(const std::string& line) {
  // The opening is 54 characters long, so the count asks for something after it. Both forms are
  // compared with the app's exact wording, and the caller passes only the first line of the app's
  // message.
  return line == later_text ||
         (text::char_count(line) > 54 && line.starts_with(only_here_opening) && line.ends_with('?'));
}

// One home chat turn: the prepared messages, the household's answer to the
// app's own question, the AI sort, the checks, and the run with its reply.
class HomeTurn {
 public:
  // The preparation, for every turn alike.
  HomeTurn(chat::ChatApp& app, const chat::ChatContext& ctx, const Json& messages,
           const std::optional<chat::CalendarPart>& calendar)
      : app_(app), ctx_(ctx), calendar_(calendar), prepared_(chat::safety_prompt(messages)) {
    app_.engine.stamp_use();
    // Settings and entry state are read once here, so every later check in the turn works from the
    // same values.
    settings_ = settings::load();
    entry_state_ = home_entry_state(mcp::read_mcp_json());
    working_ = prepared_;
  }

  Result<chat::ChatReply> model_turn() { return model_turn_on(prepared_); }

  // The order matters. The app's own question comes first because a declined offer needs no AI,
  // and because that step fills newest_text_, which not_handled reads. The sort must be stored
  // before read_request, and read_request must run before the refusals, which depend on
  // device_message_.
  template <bool Actions>
  Result<chat::ChatReply> flow(mcp::Registry& registry, mcp::ToolApprovals& approvals, const SortHome& sort) {
    if (auto replied = answer_own_question()) return std::move(*replied);
    // The engine's target; none while the AI is off.
    auto target = app_.engine.chat_target();
    // With the AI off nothing has been sorted, so not_handled goes by the wording of the newest
    // message alone.
    if (!target) return not_handled();
    auto got = sort_on_worker(sort, *target);
    if (!got) return fail(got.error());
    sorted_ = std::move(*got);
    if (!read_request()) return not_handled();
    if (auto refused = refusal_before_acting()) return std::move(*refused);
    if constexpr (!Actions) {
      if (auto r = not_in_this_version_reply(device_message_, reply_context())) return *r;
      return not_handled();
    } else {
      return act(registry, approvals);
    }
  }

 private:
  Result<chat::ChatReply> model_turn_on(const Json& list) {
    return chat::model_turn(app_, list, settings_, calendar_, ctx_);
  }

  // Answers to the app's own questions, read from the messages: a no to a
  // guess leaves the guess out, a yes to an offer confirms it and a no
  // declines it. A reply when the answer settles the turn.
  std::optional<Result<chat::ChatReply>> answer_own_question() {
    // Sets newest_text_ even when no question of the app's turns up, since not_handled needs it
    // later.
    const std::optional<std::size_t> newest = newest_with_role(prepared_, "user", prepared_.size());
    if (!newest) return std::nullopt;
    newest_text_ = message_text(prepared_[*newest]);
    const auto asked = newest_with_role(prepared_, "assistant", *newest);
    if (!asked) return std::nullopt;
    const std::string app_text = message_text(prepared_[*asked]);
    if (is_no_reply(newest_text_) && parse_guess_question(app_text)) {
      // Cuts out everything from the guess through the "no". With the request at 0, the guess at 1
      // and the "no" at 2, only message 0 is left, and the AI answers the request itself.
      Json shortened = slice(prepared_, 0, *asked);
      for (std::size_t i = *newest + 1; i < prepared_.size(); ++i) shortened.push_back(prepared_[i]);
      return model_turn_on(shortened);
    }
    if (!is_offer(first_line(app_text))) return std::nullopt;
    if (is_yes_reply(newest_text_)) {
      // Dropping the offer and the "yes" makes the original request the newest user message again,
      // so the sort and the device checks read that instead of a bare "yes".
      working_ = slice(prepared_, 0, *asked);
      confirmed_ = true;
    } else if (is_no_reply(newest_text_)) {
      return chat::emit_reply_token(app_.shell, ctx_.run, declined_reply);
    }
    return std::nullopt;
  }

  // A message the home does not take: the AI answers it, unless it asks
  // the devices for something that is not shared with it.
  Result<chat::ChatReply> not_handled() {
    // Reads sorted_, the answer as the sort gave it, and not answer_, which a confirmation may
    // have altered. The offer to act now is made only when the sort found actions to carry out.
    if (sorted_ && sorted_->acts) {
      const bool later = sorted_->later && !sorted_->actions.empty();
      return chat::emit_reply_token(app_.shell, ctx_.run, later ? later_text : not_shared_reply);
    }
    if (is_direct_device_command(newest_text_)) return chat::emit_reply_token(app_.shell, ctx_.run, not_shared_reply);
    // The AI gets prepared_, the full conversation, even when working_ was shortened.
    return model_turn_on(prepared_);
  }

  // The AI sort, on a worker.
  Result<std::optional<HomeSortAnswer>> sort_on_worker(const SortHome& sort, const engine::EngineTarget& target) {
    // The worker calls these local copies but reads working_ through this object, so working_ must
    // not change until on_worker returns.
    auto sort_fn = sort;
    const engine::EngineTarget where = target;
    return chat::on_worker<std::optional<HomeSortAnswer>>(
        [&]() -> Result<std::optional<HomeSortAnswer>> { return sort_fn(where, working_); });
  }

  // The sorted answer as a request to the home: a pending question keeps
  // even an unsorted message for the home, and a confirmed earlier question
  // makes the answer a device request here and now. False when the home
  // does not take the message.
  bool read_request() {
    // Taken from working_, so after a confirmed offer this is the exchange before the original
    // request.
    previous_ = previous_exchange(working_);
    pending_ = previous_ && (parse_which_question(previous_->app_text) || parse_guess_question(previous_->app_text));
    // With a question pending but no sort, answer_ keeps its default value and the flow goes on,
    // because a short answer such as a device name may mean nothing to the sort.
    if (sorted_)
      answer_ = *sorted_;
    else if (!pending_)
      return false;
    // The yes has settled the where and the when. An answer sorted as no device request becomes
    // one only if it carries actions.
    if (confirmed_) {
      answer_.elsewhere = false;
      answer_.later = false;
      if (answer_.kind == HomeSortKind::not_device_request && !answer_.actions.empty())
        answer_.kind = HomeSortKind::device_request;
    }
    if (answer_.kind == HomeSortKind::not_device_request && !pending_) return false;
    // Whether the message is about the home's devices at all.
    household_ = newest_household_text(working_);
    // No device list exists yet, hence the nullptr; act repeats the check with the real devices.
    device_message_ = pending_ || looks_like_device_request(nullptr, answer_, household_, previous_.has_value());
    return true;
  }

  HomeReplyContext reply_context() const {
    return {app_.shell, ctx_.run, answer_.kind == HomeSortKind::state_question};
  }

  // The checks before acting, in order: tools turned off, the AI on another
  // computer.
  std::optional<Result<chat::ChatReply>> refusal_before_acting() {
    // A refusal is shown only for a message about devices; for others the turn goes on to
    // not_handled.
    std::string_view refusal;
    if (!settings_.mcp_enabled)
      refusal = tools_off_reply;
    else if (is_remote(app_.engine))
      refusal = ai_elsewhere_reply;
    else
      return std::nullopt;
    if (device_message_) return emit_home_reply(reply_context(), refusal);
    return not_handled();
  }

  // The home's devices read, the request decided and run.
  Result<chat::ChatReply> act(mcp::Registry& registry, mcp::ToolApprovals& approvals) {
    const mcp::CallOrigin origin =
        ctx_.routine ? mcp::CallOrigin::routine_run(*ctx_.routine) : mcp::CallOrigin::chat(ctx_.conversation);
    HomeCallContext turn(registry, approvals, app_.shell, origin);
    turn.auto_approve = settings_.mcp_auto_approve;
    turn.run = ctx_.run;
    turn.staff = ctx_.staff;
    turn.note_feature_use = app_.note_feature_use;

    auto gathered = chat::on_worker<std::optional<HomeRunContext>>(
        [&]() -> Result<std::optional<HomeRunContext>> { return gather_home_run_context(registry, turn); });
    if (!gathered) return fail(gathered.error());
    // The servers gave no device list. For a device message, entry_state_ picks between saying the
    // entry is turned off and saying the home does not answer.
    if (!*gathered) {
      if (!device_message_) return not_handled();
      return emit_home_reply(reply_context(), entry_state_ == HomeEntryState::off ? entry_off_reply : not_answering_reply);
    }
    const HomeRunContext run = std::move(**gathered);

    // The second look, now with the device names known. A pending question skips it, since its
    // answer belongs to the home anyway.
    if (!pending_ && !looks_like_device_request(&run.devices, answer_, household_, previous_.has_value()))
      return not_handled();

    const HomeContext context = build_home_context(run.devices, working_);
    const std::vector<HomeOutcome> outcomes = decide_home_request(run.devices, answer_, household_, context);
    if (outcomes.empty()) {
      // Only a device request or an unclear message may lead to a question back; other kinds go on
      // to not_handled.
      const bool ask = answer_.kind == HomeSortKind::device_request || answer_.kind == HomeSortKind::cannot_tell;
      if (auto asked = ask_home_prompt(ask, app_.shell, ctx_.run)) return *asked;
      return not_handled();
    }

    // The run, under its own identifier.
    turn.id_prefix = home_run_id(platform::clock().now_ms());
    auto lines = spawn_home_run(run, outcomes, turn);
    if (!lines) return fail(lines.error());
    return reply_after_run(text::join(*lines, "\n"), std::move(turn.runs));
  }

  // The device reply; the rest of the message, when there is one, answered
  // by the AI after it.
  Result<chat::ChatReply> reply_after_run(const std::string& device_reply, std::vector<chat::ToolRun> runs) {
    if (!answer_.other) {
      chat::ChatReply out = chat::emit_reply_token(app_.shell, ctx_.run, device_reply);
      out.tools = std::move(runs);
      return out;
    }
    Json rest = engine::drop_tool_turns(working_);
    // The hand-off text is added after fitting, so fitting cannot cut it away.
    rest = engine::fit_messages(app_.engine, app_.shell, settings_, rest, 0);
    std::string hand_off(hand_off_text);
    // hand_off_text must contain "{}"; without it find returns npos and replace throws.
    hand_off.replace(hand_off.find("{}"), 2, device_reply);
    rest = engine::prepend_system_text(rest, hand_off);
    engine::StreamJob job = engine::make_stream_request(app_.engine, app_.shell, rest, device_reply, ctx_.run);
    auto streamed = engine::stream_chat(job);
    if (!streamed) return streamed;
    streamed->tools = std::move(runs);
    return streamed;
  }

  // These references point at the arguments of turn_with, so a HomeTurn must not outlive that
  // call.
  chat::ChatApp& app_;
  const chat::ChatContext& ctx_;
  const std::optional<chat::CalendarPart>& calendar_;
  // Const, so the full conversation is still there for the AI after working_ has been cut.
  const Json prepared_;
  Settings settings_;
  HomeEntryState entry_state_ = HomeEntryState::none;
  // The messages the home reads: without the app's offer once it is
  // confirmed.
  Json working_;
  std::string newest_text_;
  bool confirmed_ = false;
  // The sort's own answer, empty until the sort has run or when it gave none; answer_ is the copy
  // that read_request adjusts.
  std::optional<HomeSortAnswer> sorted_;
  std::optional<PreviousExchange> previous_;
  // True when the app's last reply was a "Which" or "Do you mean" question, which keeps the
  // message with the home.
  bool pending_ = false;
  HomeSortAnswer answer_;
  std::string household_;
  bool device_message_ = false;
};

}  // namespace

template <bool Flow, bool Actions>
Result<chat::ChatReply> HomeChat::turn_with(chat::ChatApp& app, const chat::ChatContext& ctx, const Json& messages,
                                            const std::optional<chat::CalendarPart>& calendar) {
  HomeTurn turn(app, ctx, messages, calendar);
  if constexpr (!Flow)
    return turn.model_turn();
  else
    return turn.flow<Actions>(registry_, approvals_, sort);
}

// The template body is in this source file, so each combination of switches is instantiated here
// for other source files to link against. home_chat_turn itself uses just the one the build
// constants select.
template Result<chat::ChatReply> HomeChat::turn_with<false, false>(chat::ChatApp&, const chat::ChatContext&,
                                                                    const Json&,
                                                                    const std::optional<chat::CalendarPart>&);
template Result<chat::ChatReply> HomeChat::turn_with<true, false>(chat::ChatApp&, const chat::ChatContext&, const Json&,
                                                                   const std::optional<chat::CalendarPart>&);
template Result<chat::ChatReply> HomeChat::turn_with<true, true>(chat::ChatApp&, const chat::ChatContext&, const Json&,
                                                                  const std::optional<chat::CalendarPart>&);
template Result<chat::ChatReply> HomeChat::turn_with<false, true>(chat::ChatApp&, const chat::ChatContext&,
                                                                   const Json&,
                                                                   const std::optional<chat::CalendarPart>&);

}  // namespace tovrin::home
