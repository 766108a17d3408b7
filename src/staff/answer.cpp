// The staff answer task: everything a member answers from, gathered on a
// worker while the chat turn waits, and the progress text of the files read.
#include <fmt/format.h>

#include "core/text.h"
#include "files/files.h"
#include "memory/memory.h"
#include "staff/staff_internal.h"

namespace tovrin::staff {
namespace {

// Lines that are not blank.
std::size_t non_blank_lines(const std::optional<std::string>& text) {
  // A part that is absent counts as zero lines, the same as one that is all blank.
  if (!text) return 0;
  std::size_t n = 0;
  for (auto line : split_lines(*text))
    if (!trim(line).empty()) ++n;
  return n;
}

// Collects the bare file names of the member's files that are longer than whole_file_chars. Files
// that cannot be read, or hold fewer than 32 bytes, are passed over.
std::vector<std::string> cut_always_read(const StaffMember& member, const fs::path& home) {
  std::vector<std::string> cut;
  if (member.folders.empty()) return cut;
  for (const auto& path : staff_folder_paths(member, home)) {
    auto text = files::read_whole_file(path);
    if (!text || text->size() < 32) continue;
    if (count_chars(*text) <= whole_file_chars) continue;
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") continue;
    cut.push_back(text::scrub_utf8(name.native()));
  }
  return cut;
}

}  // namespace

Result<StaffAnswerContext> staff_answer_task(StaffAnswerInput input) {
  const auto& hooks = input.hooks;
  // An answer from the calendar ends the task here, before a progress step is shown or a prompt is
  // built.
  if (hooks.calendar_answer)
    if (auto answer = hooks.calendar_answer(input.question)) return StaffAnswerContext{std::move(*answer)};

  if (hooks.emit_step_running)
    hooks.emit_step_running("files", fmt::format("Looking in {} files", possessive(input.display_name)));

  // The hook's day wins over the local date. It is asked for once for the prompt and once for the
  // question's kinds.
  auto today = [&] { return hooks.today ? hooks.today() : memory::today_local_date(); };
  std::string prompt_day = today();
  std::string kinds_day = today();

  auto home = text::home_folder();
  if (!home) return fail("HOME not set");
  // The prompt's walk over the member's folders also lists the files it
  // cannot read.
  PromptMaterial material;
  material.prompt =
      build_staff_prompt(input.member, input.question, input.room, prompt_day, *home, &material.unreadable);

  auto house = hooks.house_md_prompt ? hooks.house_md_prompt(input.house_room) : std::nullopt;
  auto memory_part = hooks.memory_prompt ? hooks.memory_prompt(input.question) : std::nullopt;
  // The prompt grows in a fixed order, with a blank line between parts: the member's own text, the
  // house, the memory, then the note on the question's kinds.
  if (house) material.prompt += "\n\n" + *house;
  if (memory_part) material.prompt += "\n\n" + *memory_part;
  material.memory_lines = hooks.count_lines ? hooks.count_lines(memory_part) : non_blank_lines(memory_part);

  // Without the hook, question_kinds keeps its default value and the note is added only if that
  // has one.
  if (hooks.classify_question) material.question_kinds = hooks.classify_question(input.question, kinds_day);
  if (material.question_kinds.note) material.prompt += "\n\n" + *material.question_kinds.note;

  material.cut_files = cut_always_read(input.member, *home);
  return StaffAnswerContext{std::move(material)};
}

std::string reading_progress_text(const std::vector<ProgressItem>& items) {
  std::string list;
  // The last item is joined with "and", the earlier ones with commas: three items, the second cut,
  // give "Read a.md, the start of b.md and c.md". A single item gets no separator.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += i + 1 == items.size() ? " and " : ", ";
    list += items[i].whole ? items[i].name : "the start of " + items[i].name;
  }
  return "Read " + list;
}

}  // namespace tovrin::staff
