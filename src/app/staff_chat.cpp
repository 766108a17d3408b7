/*
 * Carries the chat's staff requests to the staff module and the results back, converting between
 * the two modules' separate types on the way. StaffChat keeps no state of its own. The longest
 * path is staff_answer_task, which hands the staff module hooks into the chat and calendar code,
 * then turns what comes back into either a direct answer or a prepared prompt. The recipe writer
 * is a free function beside the class.
 */
#include "app/staff_chat.h"

#include "app/calendar_chat.h"

#include <filesystem>

#include "chat/chat.h"
#include "replies/replies.h"
#include "staff/staff.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Filled by position in chat::StaffMember's order, where always_read comes before model; to_staff
// assigns by name. A new or moved field must be fitted in here by hand.
chat::StaffMember to_chat(staff::StaffMember m) {
  return chat::StaffMember{std::move(m.id),      std::move(m.name),  std::move(m.description),
                           std::move(m.folders), std::move(m.always_read), std::move(m.model),
                           m.browse,             std::move(m.instructions)};
}

staff::StaffMember to_staff(const chat::StaffMember& m) {
  staff::StaffMember out;
  out.id = m.id;
  out.name = m.name;
  out.description = m.description;
  out.folders = m.folders;
  out.model = m.model;
  out.always_read = m.always_read;
  out.instructions = m.instructions;
  out.browse = m.browse;
  return out;
}

std::vector<staff::UnreadFile> to_staff(const std::vector<chat::UnreadFile>& list) {
  std::vector<staff::UnreadFile> out;
  out.reserve(list.size());
  for (const auto& u : list) out.push_back({fs::path(u.path), u.reason});
  return out;
}

}  // namespace

std::vector<chat::StaffMember> StaffChat::load_staff_members() {
  std::vector<chat::StaffMember> out;
  for (auto& m : staff::load_staff_members()) out.push_back(to_chat(std::move(m)));
  return out;
}

Result<chat::StaffMember> StaffChat::read_agent_md(std::string_view id) {
  // A member that was never made (or was removed) is unknown, not unreadable.
  if (auto path = staff::agent_md_path(id)) {
    std::error_code ec;
    // Looks at the member's folder, not the file: a missing folder means no such member, while a
    // missing AGENT.md in an existing folder is left to the reader below. A failed check (ec set)
    // also falls through, since it does not prove the folder is gone.
    if (!fs::exists(path->parent_path(), ec) && !ec) return fail(std::string(staff::NO_SUCH_MEMBER));
  }
  TOVRIN_TRY(member, staff::read_agent_md(id));
  return to_chat(std::move(member));
}

std::optional<chat::RoutedMember> StaffChat::route_household_question(std::string_view newest_text,
                                                                      const std::vector<std::string>& ids,
                                                                      bool carries_file_or_picture) {
  staff::RoutingChecks checks{calendar_answers_question, chat::asks_about_app};
  auto routed = staff::route_household_question(newest_text, ids, carries_file_or_picture, checks);
  // A routing failure and a routing that names no member both become no value, so the caller
  // cannot tell them apart.
  if (!routed || !*routed) return std::nullopt;
  return chat::RoutedMember{(*routed)->id, (*routed)->name};
}

Result<std::string> StaffChat::report_unreadable_files(const std::vector<std::string>& ids) {
  return staff::report_unreadable_files(ids);
}

Result<chat::StaffAnswer> StaffChat::staff_answer_task(chat::ChatApp& app, const chat::ChatContext& ctx,
                                                       std::string_view question, const chat::StaffMember& member,
                                                       std::uint64_t file_room, std::uint64_t house_budget) {
  staff::StaffAnswerInput input;
  input.question = std::string(question);
  input.display_name = member.name;
  input.member = to_staff(member);
  input.room = static_cast<std::size_t>(file_room);
  input.house_room = static_cast<std::size_t>(house_budget);
  const chat::MemoryHooks memory = app.memory;
  // The memory hooks are captured by value, so this lambda does not depend on the local copy. A
  // failed part and an absent one both give no value.
  input.hooks.house_md_prompt = [memory](std::size_t room) -> std::optional<std::string> {
    auto part = chat::house_md_prompt(room, memory);
    return part ? *part : std::nullopt;
  };
  input.hooks.memory_prompt = [](std::string_view q) -> std::optional<std::string> {
    auto part = chat::memory_prompt(q);
    return part ? *part : std::nullopt;
  };
  input.hooks.count_lines = chat::memory_line_count;
  platform::Shell& shell = app.shell;
  input.hooks.emit_step_running = [&shell, ctx](std::string_view key, std::string_view text) {
    (void)chat::emit_step_running(shell, ctx, key, text);
  };
  input.hooks.today = [] { return chat::today_local_date(); };
  // Stop ending either calendar reading ends the answer: the task runs here,
  // so the hooks can note it.
  bool cancelled = false;
  // Without calendar services both hooks stay unset. With them, the lambdas write to the local
  // flag by reference, so they must not be called after this function returns.
  if (chat::CalendarServices* calendar = app.calendar) {
    input.hooks.calendar_answer = [calendar, &cancelled](std::string_view q) -> std::optional<staff::CalendarShortcut> {
      auto direct = calendar->calendar_answer(q);
      if (!direct) return std::nullopt;
      cancelled = direct->cancelled;
      return staff::CalendarShortcut{std::move(direct->text), std::move(direct->source)};
    };
    input.hooks.classify_question = [calendar, &cancelled](std::string_view q, std::string_view today) {
      chat::QuestionCalendar kinds = calendar->classify_question(q, today);
      cancelled = kinds.cancelled;
      return staff::QuestionKinds{std::move(kinds.part), std::move(kinds.notice)};
    };
  }

  TOVRIN_TRY(context, staff::staff_answer_task(std::move(input)));
  // Comes before the variant is looked at: a cancelled turn gives an empty answer with its flag
  // set, whatever was put together. A failed task has already returned its own error above.
  if (cancelled) return chat::StaffAnswer{chat::DirectAnswer{"", "", true}};
  if (auto* direct = std::get_if<staff::CalendarShortcut>(&context))
    return chat::StaffAnswer{chat::DirectAnswer{direct->text, direct->source}};
  // std::get throws if the context holds anything but PromptMaterial, so a further kind of context
  // needs its own branch above.
  auto& material = std::get<staff::PromptMaterial>(context);
  chat::PreparedPrompt prepared;
  prepared.prompt = std::move(material.prompt);
  prepared.calendar = std::move(material.question_kinds.calendar);
  for (auto& u : material.unreadable) prepared.unread.push_back({u.path.string(), std::move(u.reason)});
  prepared.cut_files = std::move(material.cut_files);
  prepared.memory_lines = material.memory_lines;
  return chat::StaffAnswer{std::move(prepared)};
}

std::string StaffChat::unread_file_line(std::string_view path, std::string_view reason) {
  return staff::unread_file_line(fs::path(std::string(path)), reason);
}

std::size_t StaffChat::dedupe_paths(const std::vector<chat::UnreadFile>& unread) {
  return staff::dedupe_paths(to_staff(unread));
}

std::string StaffChat::reading_progress_text(const std::vector<chat::WholeFile>& files) {
  std::vector<staff::ProgressItem> items;
  items.reserve(files.size());
  for (const auto& f : files) items.push_back({f.name, f.whole});
  return staff::reading_progress_text(items);
}

chat::RecipeWriter staff_recipe_writer() {
  return [](const chat::StaffMember& member, const chat::RecipeRequest& request) -> Result<std::string> {
    staff::RecipeTurnInput input;
    // Reads AGENT.md again so that the recipe follows the file as it stands now; when it cannot be
    // read, the member the chat already holds is used instead.
    auto fresh = staff::read_agent_md(member.id);
    input.member = fresh ? std::move(*fresh) : to_staff(member);
    input.reply = request.reply;
    input.messages_json = request.messages.dump();
    input.target = request.target;
    input.sampling = request.sampling;
    // The text has two meanings, the error when failed is set and the result otherwise, so the
    // flag must be tested before the text is used.
    auto [failed, text] = staff::write_new_recipe(std::move(input));
    if (failed) return fail(std::move(text));
    return text;
  };
}

}  // namespace tovrin
