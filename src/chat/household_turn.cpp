// One message to Tovrin itself, on its fixed road: a remember request,
// attached PDFs with almost no text, the note on unreadable files, a staff
// member answering in Tovrin's place, a direct calendar answer, or the
// household answer from the engine.
#include "chat/chat.h"
#include "chat/helpers.h"
#include "chat/prompt.h"
#include "core/text.h"
#include "files/files.h"
#include "platform/shell.h"

namespace tovrin::chat {

Result<ChatReply> household_chat_turn(ChatApp& app, const ChatContext& ctx, const Json& messages,
                                      const std::optional<std::vector<std::string>>& staff) {
  platform::Shell& shell = app.shell;
  const Settings settings = settings::load();
  const std::string newest = newest_user_text(messages);

  if (app.memory.find_remember_request && app.memory.suggest_memory_place)
    if (auto to_remember = app.memory.find_remember_request(messages))
      return remember_reply(shell, ctx, *to_remember, app.memory.suggest_memory_place);

  if (auto text = almost_empty_pdf_reply(newest)) return app_reply(shell, ctx, *text);

  if (staff && app.staff) {
    StaffServices& members = *app.staff;
    if (asks_about_unreadable(newest) && !has_attached_file(messages)) {
      auto note = on_worker<std::string>([&] { return members.report_unreadable_files(*staff); });
      if (!note) return fail(note.error());
      return app_reply(shell, ctx, *note);
    }
    const bool carries = has_attached_file(messages) || has_picture_part(messages);
    auto routed = on_worker<std::optional<RoutedMember>>(
        [&]() -> Result<std::optional<RoutedMember>> { return members.route_household_question(newest, *staff, carries); });
    if (!routed) return fail(routed.error());
    if (*routed) {
      const RoutedMember& member = **routed;
      const ChatContext member_ctx = restaff_context(ctx, member.id);
      (void)emit_step_running(shell, member_ctx, "ask", "Asking " + member.name);
      TOVRIN_TRY(reply, staff_chat_turn(app, member_ctx, member.id, messages));
      ChatStep asked = build_step(member_ctx, "ask", "done", "Asked " + member.name);
      (void)emit_chat_step(shell, asked);
      reply.steps.push_back(std::move(asked));
      reply.asked_staff = member.id;
      return reply;
    }
  }

  const auto window = engine::engine_window(app.engine, settings);
  const std::uint64_t house = files::house_budget(window ? std::optional<std::uint64_t>(*window) : std::nullopt);
  auto context = on_worker<HouseholdContext>(
      [&]() -> Result<HouseholdContext> { return household_context(newest, house, app.calendar, app.memory); });
  if (!context) return fail(context.error());
  if (auto* direct = std::get_if<DirectAnswer>(&*context)) return direct_reply(shell, ctx.run, *direct);
  AnswerParts& parts = std::get<AnswerParts>(*context);

  std::vector<ChatStep> steps;
  if (auto text = memory_read_step(memory_line_count(parts.memory))) (void)emit_step_done(shell, ctx, steps, "memory", *text);
  if (parts.calendar) emit_calendar_steps(shell, ctx, steps, *parts.calendar);

  std::string base = settings.system_prompt;
  if (staff) {
    std::vector<StaffMember> members;
    if (app.staff) members = app.staff->load_staff_members();
    base = std::string(text::trim(std::string(text::trim(settings.system_prompt)) + "\n\n" +
                                  staff_list_prompt(pick_chosen_staff(members, *staff))));
  }
  const std::string prompt = build_system_prompt(base, parts.house, parts.app_help, parts.memory, parts.calendar_notice);
  Json list = Json::array();
  if (!prompt.empty()) list.push_back(Json{{"role", "system"}, {"content", prompt}});
  if (messages.is_array())
    for (const auto& m : messages) list.push_back(m);
  list = attachment_instructions(list);
  const bool attached = has_attached_file(list);

  TOVRIN_TRY(model_reply, run_engine_job(app, ctx, list, parts.calendar));
  ChatReply reply = app.calendar ? app.calendar->guard_calendar_reply(newest, parts.calendar, std::move(model_reply))
                                 : std::move(model_reply);
  reply.steps = std::move(steps);
  reply.read_untrusted = attached || !reply.tools.empty();
  return reply;
}

}  // namespace tovrin::chat
