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

constexpr std::string_view only_here_opening = "I can only change things in this home. Do it here, on ";
constexpr std::string_view nothing_changed = "I didn't change anything:";

bool has_role(const Json& message, std::string_view role) {
  if (!message.is_object()) return false;
  auto it = message.find("role");
  return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == role;
}

std::optional<std::size_t> newest_with_role(const Json& messages, std::string_view role, std::size_t before) {
  for (std::size_t i = std::min(before, messages.size()); i-- > 0;)
    if (has_role(messages[i], role)) return i;
  return std::nullopt;
}

std::string newest_household_text(const Json& messages) {
  auto user = newest_with_role(messages, "user", messages.size());
  return user ? message_text(messages[*user]) : std::string();
}

std::string first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(text::trim(line));
}

Json slice(const Json& messages, std::size_t from, std::size_t to) {
  Json out = Json::array();
  for (std::size_t i = from; i < to && i < messages.size(); ++i) out.push_back(messages[i]);
  return out;
}

bool is_remote(engine::Engine& engine) {
  return std::holds_alternative<engine::status::RunningRemote>(engine.status());
}

}  // namespace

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

std::string home_run_id(std::int64_t wall_ms) { return "home-" + std::to_string(wall_ms < 0 ? 0 : wall_ms); }

chat::ChatReply emit_home_reply(const HomeReplyContext& reply, std::string_view text) {
  std::string out(text);
  if (reply.state_question)
    if (auto at = out.find(nothing_changed); at != std::string::npos)
      out.replace(at, nothing_changed.size(), "I can't check that:");
  return chat::emit_reply_token(reply.shell, reply.run, out);
}

std::optional<chat::ChatReply> not_in_this_version_reply(bool device_message, const HomeReplyContext& reply) {
  if (!device_message) return std::nullopt;
  return emit_home_reply(reply, not_in_this_version_text);
}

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

template <bool Flow, bool Actions>
Result<chat::ChatReply> HomeChat::turn_with(chat::ChatApp& app, const chat::ChatContext& ctx, const Json& messages,
                                            const std::optional<chat::CalendarPart>& calendar) {
  // Preparation, for every turn alike.
  const Json prepared = chat::safety_prompt(messages);
  app.engine.stamp_use();
  const Settings settings = settings::load();
  const HomeEntryState entry_state = home_entry_state(mcp::read_mcp_json());

  if constexpr (!Flow) {
    (void)entry_state;
    return chat::model_turn(app, prepared, settings, calendar, ctx);
  } else {
    auto model_turn_on = [&](const Json& list) { return chat::model_turn(app, list, settings, calendar, ctx); };

    // The newest household message.
    const std::optional<std::size_t> newest = newest_with_role(prepared, "user", prepared.size());
    const std::string newest_text = newest ? message_text(prepared[*newest]) : std::string();

    // Answers to the app's own questions, read from the messages.
    Json working = prepared;
    bool confirmed = false;
    if (newest) {
      if (auto asked = newest_with_role(prepared, "assistant", *newest)) {
        const std::string app_text = message_text(prepared[*asked]);
        const std::string line = first_line(app_text);
        if (is_no_reply(newest_text) && parse_guess_question(app_text)) {
          Json shortened = slice(prepared, 0, *asked);
          for (std::size_t i = *newest + 1; i < prepared.size(); ++i) shortened.push_back(prepared[i]);
          return model_turn_on(shortened);
        }
        const bool offer = line == later_text || (text::char_count(line) > 54 && line.starts_with(only_here_opening) &&
                                                  line.ends_with('?'));
        if (offer) {
          if (is_yes_reply(newest_text)) {
            working = slice(prepared, 0, *asked);
            confirmed = true;
          } else if (is_no_reply(newest_text)) {
            return chat::emit_reply_token(app.shell, ctx.run, declined_reply);
          }
        }
      }
    }

    std::optional<HomeSortAnswer> sorted;
    auto not_handled = [&]() -> Result<chat::ChatReply> {
      if (sorted && sorted->acts) {
        const bool later = sorted->later && !sorted->actions.empty();
        return chat::emit_reply_token(app.shell, ctx.run, later ? later_text : not_shared_reply);
      }
      if (is_direct_device_command(newest_text)) return chat::emit_reply_token(app.shell, ctx.run, not_shared_reply);
      return model_turn_on(prepared);
    };

    // The engine's target; none while the AI is off.
    auto target = app.engine.chat_target();
    if (!target) return not_handled();

    // The AI sort, on a worker.
    auto sort_fn = sort;
    const engine::EngineTarget where = *target;
    auto got = chat::on_worker<std::optional<HomeSortAnswer>>(
        [&]() -> Result<std::optional<HomeSortAnswer>> { return sort_fn(where, working); });
    if (!got) return fail(got.error());
    sorted = *got;

    // A pending question keeps even an unsorted message for the home.
    const std::optional<PreviousExchange> previous = previous_exchange(working);
    const bool pending =
        previous && (parse_which_question(previous->app_text) || parse_guess_question(previous->app_text));
    HomeSortAnswer answer;
    if (sorted) answer = *sorted;
    else if (!pending) return not_handled();

    // A confirmed earlier question makes the answer a device request here and now.
    if (confirmed) {
      answer.elsewhere = false;
      answer.later = false;
      if (answer.kind == HomeSortKind::not_device_request && !answer.actions.empty())
        answer.kind = HomeSortKind::device_request;
    }
    if (answer.kind == HomeSortKind::not_device_request && !pending) return not_handled();

    // Whether the message is about the home's devices at all.
    const std::string household = newest_household_text(working);
    bool device_message =
        pending || looks_like_device_request(nullptr, answer, household, previous.has_value());
    const HomeReplyContext reply{app.shell, ctx.run, answer.kind == HomeSortKind::state_question};

    // The checks, in order.
    if (!settings.mcp_enabled) {
      if (device_message) return emit_home_reply(reply, tools_off_reply);
      return not_handled();
    }
    if (is_remote(app.engine)) {
      if (device_message) return emit_home_reply(reply, ai_elsewhere_reply);
      return not_handled();
    }
    if constexpr (!Actions) {
      if (auto r = not_in_this_version_reply(device_message, reply)) return *r;
      return not_handled();
    } else {
      const mcp::CallOrigin origin =
          ctx.routine ? mcp::CallOrigin::routine_run(*ctx.routine) : mcp::CallOrigin::chat(ctx.conversation);
      HomeCallContext turn(registry_, approvals_, app.shell, origin);
      turn.auto_approve = settings.mcp_auto_approve;
      turn.run = ctx.run;
      turn.staff = ctx.staff;
      turn.note_feature_use = app.note_feature_use;
      mcp::Registry& registry = registry_;

      auto gathered = chat::on_worker<std::optional<HomeRunContext>>(
          [&]() -> Result<std::optional<HomeRunContext>> { return gather_home_run_context(registry, turn); });
      if (!gathered) return fail(gathered.error());
      if (!*gathered) {
        if (!device_message) return not_handled();
        return emit_home_reply(reply, entry_state == HomeEntryState::off ? entry_off_reply : not_answering_reply);
      }
      const HomeRunContext run = std::move(**gathered);

      if (!pending && !looks_like_device_request(&run.devices, answer, household, previous.has_value()))
        return not_handled();

      const HomeContext context = build_home_context(run.devices, working);
      const std::vector<HomeOutcome> outcomes = decide_home_request(run.devices, answer, household, context);
      if (outcomes.empty()) {
        const bool ask = answer.kind == HomeSortKind::device_request || answer.kind == HomeSortKind::cannot_tell;
        if (auto asked = ask_home_prompt(ask, app.shell, ctx.run)) return *asked;
        return not_handled();
      }

      // The run, under its own identifier.
      turn.id_prefix = home_run_id(platform::clock().now_ms());
      auto lines = spawn_home_run(run, outcomes, turn);
      if (!lines) return fail(lines.error());
      const std::string device_reply = text::join(*lines, "\n");

      // The rest of the message, answered by the AI after the device reply.
      if (answer.other) {
        Json rest = engine::drop_tool_turns(working);
        rest = engine::fit_messages(app.engine, app.shell, settings, rest, 0);
        std::string hand_off(hand_off_text);
        hand_off.replace(hand_off.find("{}"), 2, device_reply);
        rest = engine::prepend_system_text(rest, hand_off);
        engine::StreamJob job = engine::make_stream_request(app.engine, app.shell, rest, device_reply, ctx.run);
        auto streamed = engine::stream_chat(job);
        if (!streamed) return streamed;
        streamed->tools = std::move(turn.runs);
        return streamed;
      }
      chat::ChatReply out = chat::emit_reply_token(app.shell, ctx.run, device_reply);
      out.tools = std::move(turn.runs);
      return out;
    }
  }
}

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
