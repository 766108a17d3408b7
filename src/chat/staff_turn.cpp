// One chat turn with one staff member: the fixed replies, the member's
// prepared answer, the steps that say what was read, the engine job, and the
// finishing touches (cut files, the nothing-found rewrite, the recipe).
#include <algorithm>
#include <filesystem>
#include <set>

#include "chat/chat.h"
#include "chat/helpers.h"
#include "chat/model_turn.h"
#include "chat/prompt.h"
#include "core/text.h"
#include "files/files.h"
#include "platform/shell.h"

namespace tovrin::chat {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view no_member_text = "There is no staff member with that name.";
// staff_chat_turn looks for these exact words in the prepared prompt to learn that no file
// matched, so they must stay identical to what the prompt carries.
constexpr std::string_view nothing_matched_notice =
    "No file matched this question. If the question is about their files, say \"I found nothing about that in your "
    "files.\"";
// Compared whole with UnreadFile::reason in unread_detail; a reason worded differently gets no
// hint.
constexpr std::string_view scan_reasons[] = {"it looks like a scan, and Tovrin found almost no text in it",
                                             "it looks like a scan, and Tovrin found no text in it"};
constexpr std::string_view picture_reason = "it is a picture, and no model that can see pictures has described it yet";

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The content of the last user message when it is a string; empty otherwise.
std::string staff_question(const Json& messages) {
  if (!messages.is_array()) return {};
  // Searches from the end and stops at the newest user message. When that one holds a list of
  // parts, the result is empty, not the text of an older question.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->is_object()) continue;
    auto role = it->find("role");
    if (role == it->end() || !role->is_string() || role->get_ref<const std::string&>() != "user") continue;
    auto content = it->find("content");
    if (content != it->end() && content->is_string()) return content->get<std::string>();
    return {};
  }
  return {};
}

// Whether the reply repeats the instruction for questions that matched no file.
bool repeats_nothing_found(std::string_view reply) {
  std::string lowered = text::lower_ascii(reply);
  std::string plain;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    // The typographic apostrophe is three bytes in UTF-8. It becomes a plain one so that either
    // spelling of "user's" matches the phrases; the extra 2 and the loop's own step pass all three
    // bytes.
    if (lowered.compare(i, 3, "\xE2\x80\x99") == 0) {
      plain += '\'';
      i += 2;
    } else {
      plain += lowered[i];
    }
  }
  for (std::string_view phrase : {"no file matched this question", "if the question is about their files",
                                  "no relevant content was found in the user's files",
                                  "say so if the question is about their own files"})
    if (plain.find(phrase) != std::string::npos) return true;
  return false;
}

std::string nothing_found_text(const StaffMember& member, std::size_t unread) {
  std::vector<std::string> folders;
  // Taken by value because the copy is cut down: "~/Tovrin/Recipes/" becomes "Recipes", and the
  // sentence puts one slash back after the list.
  for (std::string f : member.folders) {
    while (f.starts_with("~/Tovrin/")) f.erase(0, 9);
    while (f.ends_with('/')) f.pop_back();
    folders.push_back(std::move(f));
  }
  std::string out;
  if (folders.empty()) {
    out = "I found nothing about that in your files.";
  } else {
    std::string joined;
    for (std::size_t i = 0; i < folders.size(); ++i) joined += (i ? ", " : "") + folders[i];
    out = "I found nothing about that in the " + std::string(folders.size() == 1 ? "folder " : "folders ") +
          member.name + " reads: " + joined + "/.";
  }
  out += " Try again with a word from the file you mean.";
  if (unread == 1)
    out += " Tovrin could not read 1 file there, so the answer may be in it. Open the steps under this answer to see "
           "which.";
  else if (unread > 1)
    out += " Tovrin could not read " + std::to_string(unread) +
           " files there, so the answer may be in one of them. Open the steps under this answer to see which.";
  return out;
}

}  // namespace

// Reads the counts back out of the finished prompt, line by line. A file line without the whole
// key is one passage, so two such lines for a.txt give passages 2 and passage_files 1. A line with
// the key is a file carried whole, or only its start when the value is not true.
PromptFiles count_prompt_files(std::string_view prompt) {
  PromptFiles out;
  std::set<std::string> passage_names;
  std::set<std::string> whole_names;
  constexpr std::string_view open = "<file name=\"";
  constexpr std::string_view whole_key = "\" whole=\"";
  for (auto line : split_text_lines(prompt)) {
    if (!line.starts_with(open) || !line.ends_with("\">")) continue;
    std::string_view inner = line.substr(open.size(), line.size() - open.size() - 2);
    // Searched from the right, so a name that itself contains the key text is still split at the
    // last one. For b.txt the key is found at position 5, and what follows it is the flag.
    std::size_t at = inner.rfind(whole_key);
    if (at == std::string_view::npos) {
      ++out.passages;
      passage_names.emplace(inner);
    } else {
      std::string name(inner.substr(0, at));
      if (whole_names.insert(name).second) out.whole.push_back({name, inner.substr(at + whole_key.size()) == "true"});
    }
  }
  out.passage_files = passage_names.size();
  return out;
}

std::vector<std::string> unread_detail(StaffServices& staff, const std::vector<UnreadFile>& unread) {
  std::vector<std::string> lines;
  std::set<fs::path> seen;
  // One line per path, with the first reason given for it. fs::path compares part by part, so a//b
  // and a/b count as one file.
  for (const auto& u : unread)
    if (seen.insert(fs::path(u.path)).second) lines.push_back(staff.unread_file_line(u.path, u.reason));
  std::vector<std::string> out;
  if (!lines.empty()) {
    out.push_back(lines.size() == 1
                      ? "Tovrin could not fully read this file, so answers may leave out what is in it:"
                      : "Tovrin could not fully read these files, so answers may leave out what is in them:");
    constexpr std::size_t shown = 12;
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i) out.push_back(lines[i]);
    // With 15 lines, 12 are shown and this adds "and 3 more."
    if (lines.size() > shown) out.push_back("and " + std::to_string(lines.size() - shown) + " more.");
  }
  // Looks through the whole list, so a hint appears even when its file is past the twelfth line or
  // its reason came with a repeated path.
  auto any_reason = [&](std::string_view reason) {
    return std::any_of(unread.begin(), unread.end(), [&](const UnreadFile& u) { return u.reason == reason; });
  };
  if (any_reason(scan_reasons[0]) || any_reason(scan_reasons[1]))
    out.push_back(
        "For a scan, type the part you need, or attach a screenshot of the page if you have a model that can see "
        "pictures.");
  if (any_reason(picture_reason))
    out.push_back(
        "To have pictures read, press Describe on the staff member's card in Household > Staff. If there is no "
        "Describe button, install a model that can see pictures under Workshop > Models.");
  return out;
}

// Leaves early in a fixed order: no such member, a remember request, an almost empty PDF, a
// question about unreadable files, a direct calendar answer. None of these joins the engine queue
// here. Only after them are the reading steps sent and the job run.
Result<ChatReply> staff_chat_turn(ChatApp& app, const ChatContext& caller, const std::string& member_id,
                                  const Json& messages) {
  if (!app.staff) return fail(std::string(no_member_text));
  TOVRIN_TRY(member, app.staff->read_agent_md(member_id));
  const ChatContext ctx = restaff_context(caller, member_id);
  platform::Shell& shell = app.shell;

  const std::string question = staff_question(messages);
  const Settings settings = settings::load();
  const auto window = engine::engine_window(app.engine, settings);
  const auto w = window ? std::optional<std::uint64_t>(*window) : std::nullopt;
  const std::uint64_t room = staff_file_room(w);
  const std::uint64_t house = files::house_budget(w);

  // Both hooks are needed, the first to spot the request and the second for the reply; with either
  // unset the message goes on as an ordinary question.
  if (app.memory.find_remember_request && app.memory.suggest_memory_place)
    if (auto to_remember = app.memory.find_remember_request(messages))
      return remember_reply(shell, ctx, *to_remember, app.memory.suggest_memory_place);

  if (auto text = almost_empty_pdf_reply(newest_user_text(messages))) return app_reply(shell, ctx, *text);

  StaffServices& staff = *app.staff;
  // With a file attached the question may be about that file, so it goes on to the member's answer
  // instead of getting the folder note.
  if (asks_about_unreadable(question) && !has_attached_file(messages)) {
    auto note = on_worker<std::string>([&] { return staff.report_unreadable_files({member_id}); });
    if (!note) return fail(note.error());
    return app_reply(shell, ctx, *note);
  }

  auto answer = on_worker<StaffAnswer>(
      [&]() -> Result<StaffAnswer> { return staff.staff_answer_task(app, ctx, question, member, room, house); });
  if (!answer) return fail(answer.error());
  if (auto* direct = std::get_if<DirectAnswer>(&*answer)) return direct_reply(shell, ctx.run, *direct);
  PreparedPrompt prepared = std::move(std::get<PreparedPrompt>(*answer));

  // What was read.
  std::vector<ChatStep> steps;
  const PromptFiles files = count_prompt_files(prepared.prompt);
  const std::size_t unread = staff.dedupe_paths(prepared.unread);
  std::string passages_text = "Read " + plural(files.passages, "passage", "passages") + " from " +
                              plural(files.passage_files, "file", "files");
  std::vector<ChatStep> file_steps;
  // Passages keep the "files" key when both kinds are present and the whole files move to
  // "always"; under one key the page would replace the first step with the second.
  if (!files.whole.empty()) {
    if (files.passages > 0) {
      file_steps.push_back(build_step(ctx, "files", "done", passages_text));
      file_steps.push_back(build_step(ctx, "always", "done", staff.reading_progress_text(files.whole)));
    } else {
      file_steps.push_back(build_step(ctx, "files", "done", staff.reading_progress_text(files.whole)));
    }
  } else {
    file_steps.push_back(
        build_step(ctx, "files", "done", files.passages > 0 ? passages_text : "Found no matching passages"));
  }
  // Each branch above pushed at least one step, so index 0 exists. The note and the details must
  // be added before the loop, which sends the step and then moves it away.
  if (unread > 0) file_steps[0].text += " · could not read " + plural(unread, "file", "files");
  file_steps[0].detail = unread_detail(staff, prepared.unread);
  for (auto& step : file_steps) {
    (void)emit_chat_step(shell, step);
    steps.push_back(std::move(step));
  }
  if (auto text = memory_read_step(prepared.memory_lines)) (void)emit_step_done(shell, ctx, steps, "memory", *text);
  if (prepared.calendar) emit_calendar_steps(shell, ctx, steps, *prepared.calendar);

  // The model's answer.
  Json list = Json::array({Json{{"role", "system"}, {"content", prepared.prompt}}});
  if (messages.is_array())
    for (const auto& m : messages) list.push_back(m);
  list = attachment_instructions(list);
  const bool untrusted = files.passages > 0 || !files.whole.empty() || has_attached_file(messages) ||
                         has_picture_part(messages);

  TOVRIN_TRY(model_reply, run_engine_job(app, ctx, list, prepared.calendar));
  // The guard takes over the model's reply by move, so model_reply must not be used after this,
  // and the steps are attached to what comes back.
  ChatReply reply =
      app.calendar ? app.calendar->guard_calendar_reply(question, prepared.calendar, std::move(model_reply))
                   : std::move(model_reply);
  reply.steps = std::move(steps);
  reply.read_untrusted = untrusted || !reply.tools.empty();

  // Cut files are reported only for an answer the model worked on: one with a source is left out,
  // and so is one with no tokens, no time and no cancel.
  if (!prepared.cut_files.empty() && !reply.source && (reply.tokens > 0 || reply.ms > 0 || reply.cancelled)) {
    reply.cut_files = prepared.cut_files;
    reply.cut_chars = cut_file_chars;
  }
  // A stopped answer keeps its partial text: neither the nothing-found rewrite nor the recipe step
  // may touch it.
  if (reply.cancelled) return reply;

  if (prepared.prompt.find(nothing_matched_notice) != std::string::npos && repeats_nothing_found(reply.reply)) {
    // If the definition cannot be read any more, the model's own text stays; the recipe branch
    // below fails the turn in that case.
    if (auto again = staff.read_agent_md(member_id)) {
      reply.reply = nothing_found_text(*again, unread);
      reply.source = "app";
    }
  }

  if (reply.reply.find("```recipe") != std::string::npos && app.write_new_recipe) {
    TOVRIN_TRY(again, staff.read_agent_md(member_id));
    TOVRIN_TRY(target, app.engine.chat_target());
    const Settings fresh = settings::load();
    // The list goes along with the member's prompt and the attachment instructions in it. Sampling
    // comes from settings loaded after the answer, so a change made meanwhile applies.
    RecipeRequest request{std::move(target), reply.reply, list, {}};
    request.sampling.temperature = fresh.temperature;
    request.sampling.top_p = fresh.top_p;
    request.sampling.top_k = fresh.top_k;
    request.sampling.min_p = fresh.min_p;
    request.sampling.repeat_penalty = fresh.repeat_penalty;
    // Zero is not passed on; max_tokens then keeps the request's default.
    if (fresh.max_tokens != 0) request.sampling.max_tokens = fresh.max_tokens;
    request.sampling.thinking = thinking_switch(app.engine.running_model());
    auto written = on_worker<std::string>([&] { return app.write_new_recipe(again, request); });
    if (!written) return fail(written.error());
    reply.reply = app.calendar ? app.calendar->strip_file_blocks(*written) : *written;
  }
  return reply;
}

}  // namespace tovrin::chat
