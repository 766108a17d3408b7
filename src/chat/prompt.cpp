/*
 * Puts together the system text of a household turn and runs the job that takes a turn to the
 * engine. The text builders only join or extend what they are given. run_engine_job does the
 * ordered work: it takes a queue place under the id from job_run_id, gets the reply from home
 * control or straight from model_turn, records the time of a reply that counts as timed, and then
 * gives the place up. A failed turn leaves by the same exit, untimed.
 */
#include "chat/prompt.h"

#include <atomic>
#include <set>

#include "chat/helpers.h"
#include "chat/model_turn.h"
#include "core/text.h"
#include "engine/engine.h"
#include "models/models.h"
#include "settings/settings.h"

namespace tovrin::chat {

const std::string_view folder_notice =
    "You cannot see the household's folders in this chat: their receipts, recipes, property papers and other files "
    "are read by the household's staff members, not by you. Never say that the household's records, files or papers "
    "do not hold something, and never tell them to ask a company for something their own papers may hold. When a "
    "question needs their papers, say that you cannot see them in this chat, and name the staff member who reads "
    "that kind of paper, so they can ask there. This is only about their papers: answer every other question as you "
    "would, and never send a question about anything else, such as their calendar, to a staff member.";

const std::string_view staff_list_heading = "\nThe household's staff members:\n";

const std::string_view attachment_instructions_text =
    "Some of the user's messages include the text of a file they attached, after a line that starts \"[Attached "
    "file:\". When they ask about a file, answer only from its text. If the answer is not in the file, say the file "
    "does not say. Never guess a name, number, date or address that is not in the file. When they ask you to write "
    "something from a file, such as an email from their notes, use only what the file says and leave out nothing it "
    "asks for. Add nothing of your own: never say they tried something, that a problem got worse over time, what "
    "caused it, or how they feel about it, unless the file says so. \"(truncated)\" after a file's name means only "
    "the first part of the file is included.";

const std::string_view picture_instructions_text =
    "A picture in the user's message is for you to look at. Start your reply with the answer itself, and never "
    "mention these instructions or that you were given any. Answer the question about it yourself and in full: say "
    "what it shows, and when they ask how to look after something in it, such as a plant, give the care steps "
    "(light, water, soil, feeding). A picture is not one of their papers: never send a question about it to a staff "
    "member, and never say a staff member keeps notes you have not been given.";

namespace {

// Shared by all jobs that come without a run id; being atomic, it gives two jobs starting at once
// different numbers.
std::atomic<std::uint64_t> other_runs{0};

}  // namespace

std::string build_system_prompt(std::string_view base, const std::optional<std::string>& house,
                                const std::optional<std::string>& app_help, const std::optional<std::string>& memory,
                                const std::optional<std::string>& calendar_notice) {
  std::string out(text::trim_ascii(base));
  // The array fixes the order of the parts. The separator goes in only once there is text before
  // it, so a blank base with memory "M" gives just "M", while base " Hi " gives "Hi", a blank
  // line, then "M".
  for (const auto* part : {&house, &app_help, &memory, &calendar_notice}) {
    if (!*part) continue;
    if (!out.empty()) out += "\n\n";
    out += **part;
  }
  return out;
}

std::vector<StaffMember> pick_chosen_staff(const std::vector<StaffMember>& members,
                                           const std::vector<std::string>& ids) {
  std::set<std::string> wanted(ids.begin(), ids.end());
  std::set<std::string> taken;
  std::vector<StaffMember> out;
  // An id with no member is ignored. The insert runs only for a wanted member and fails the second
  // time an id turns up, so members a, b, a with ids b, a, x give a, b.
  for (const auto& m : members)
    if (wanted.contains(m.id) && taken.insert(m.id).second) out.push_back(m);
  return out;
}

std::string staff_list_prompt(const std::vector<StaffMember>& chosen) {
  std::string out(folder_notice);
  // Collected apart from the notice, so the heading can be left out when nobody, or only the
  // builder, is chosen.
  std::string lines;
  for (const auto& m : chosen) {
    if (m.id == "builder") continue;
    if (!lines.empty()) lines += "\n";
    lines += "- " + m.name + ": " + m.description;
  }
  if (!lines.empty()) out += std::string(staff_list_heading) + lines;
  return out;
}

Json attachment_instructions(const Json& messages) {
  Json out = messages;
  // Each call adds to the end of the leading system message, so with both a file and a picture the
  // file instructions come first. With neither, the list goes back as it came.
  if (has_attached_file(out)) out = prepend_system_text(out, attachment_instructions_text);
  if (has_picture_part(out)) out = prepend_system_text(out, picture_instructions_text);
  return out;
}

std::string job_run_id(const ChatContext& ctx) {
  if (ctx.run) return *ctx.run;
  // The increment comes first, so the first unnamed job is other-1.
  return "other-" + std::to_string(++other_runs);
}

Result<ChatReply> run_engine_job(ChatApp& app, const ChatContext& ctx, const Json& messages,
                                 const std::optional<CalendarPart>& calendar) {
  // Read before the queue is joined: a time recorded below is filed under the model that was
  // running at this point.
  const std::optional<std::string> model_file = app.engine.running_model();
  engine::QueueHolder place = engine::join_engine_queue(app.engine, app.shell, job_run_id(ctx), ctx.staff, ctx.routine);
  // Every chat turn counts as use of the engine for its idle unload (home
  // control stamps it in its preparation); a scheduled routine run puts the
  // stamp back afterwards.
  Result<ChatReply> reply = [&]() -> Result<ChatReply> {
    // Home control adds the safety text itself; without it the job does.
    if (app.home) return app.home->home_chat_turn(app, ctx, messages, calendar);
    app.engine.stamp_use();
    return model_turn(app, safety_prompt(messages), settings::load(), calendar, ctx);
  }();

  if (reply) {
    models::AnswerFacts facts;
    facts.reply = reply->reply;
    facts.tokens = reply->tokens;
    facts.completion_tokens = reply->completion_tokens;
    facts.ms = reply->ms;
    facts.cancelled = reply->cancelled;
    facts.has_tool_runs = !reply->tools.empty();
    // The file name is dereferenced right after this test, so is_timed must refuse a reply when no
    // model file is known.
    if (models::is_timed(facts, model_file)) {
      std::string model = *model_file;
      std::uint64_t ms = reply->ms;
      // Waited for, so the time is on file before the job leaves the queue;
      // a failed recording changes nothing.
      (void)on_worker_json([model, ms]() -> Result<Json> {
        models::record_reply_time(model, ms);
        return Json(nullptr);
      });
    }
  }
  engine::leave_engine_queue(place);
  return reply;
}

}  // namespace tovrin::chat
