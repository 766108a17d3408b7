// Remember requests in chat, the remember command's line added to memory.md, and
// the two-line questions a written line raises.
#include <ctime>

#include "files/files.h"
#include "memory/memory_internal.h"
#include "platform/clock.h"

namespace tovrin::memory {
namespace {

// Folds only s, so prefix must be given in lower case.
bool ascii_starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The byte length of a leading separator (white space, "," or ":"), or 0.
std::size_t separator_at(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == ',' || s[0] == ':') return 1;
  // White space counts as one run, while a comma or colon counts singly: "  tea" gives 2 and ",
  // tea" gives 1. Callers loop to get past a mixture.
  std::string rest = trim_start(s);
  return s.size() - rest.size() > 0 ? s.size() - trim_start(s).size() : 0;
}

// Adds the line to memory.md, written whole (through a link, to the file it
// names): a line refused, a full disk say, leaves the file byte for byte as
// it was.
Status add_line(const fs::path& file, std::string_view line) {
  // Held from the read to the write, so another writer that takes the same lock cannot have its
  // change overwritten by these older bytes.
  std::lock_guard lock(files::write_lock());
  auto read = read_ordinary(file, files::whole_file_limit);
  if (!read) return fail(read.error().text);
  // The file is written back from what was read, so going on with a partial read would cut off the
  // rest.
  if (read->more) return fail("memory.md is over 10 megabytes, more than Tovrin reads whole, so nothing was added to it.");
  std::string bytes = std::move(read->bytes);
  // Without this, the new entry would be glued to the end of an unfinished last line.
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  (bytes += line) += '\n';
  std::error_code ec;
  fs::path target = fs::is_symlink(file, ec) ? fs::canonical(file, ec) : file;
  if (ec) return fail(os_error_text(ec.value()));
  return write_atomic(target, bytes);
}

}  // namespace

std::string today_local_date() { return platform::today_local_date(); }

// Line breaks become spaces because an entry is one line: "Feed cat\ntwice" ends as "Feed cat
// twice" after the date. The leading "- " is what superseded_line selects by.
std::string memory_line(std::string_view date, std::string_view to_remember) {
  std::string text(to_remember);
  for (auto& c : text)
    if (c == '\n') c = ' ';
  return "- [" + std::string(date) + "] " + text;
}

// Only the newest user message counts; later messages of other roles are skipped, and older
// requests are not picked up again. "Remember that: bins go out Monday" yields "bins go out
// Monday".
std::optional<std::string> find_remember_request(const Json& messages) {
  if (!messages.is_array()) return std::nullopt;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->is_object()) continue;
    auto role = it->find("role");
    if (role == it->end() || !role->is_string() || role->get<std::string>() != "user") continue;
    auto content = it->find("content");
    if (content == it->end() || !content->is_string()) return std::nullopt;
    const std::string& raw = content->get_ref<const std::string&>();
    // A message carrying an attached file is not taken as a request, even if it starts with the
    // phrase.
    if (raw.find("\n\n[Attached file: ") != std::string::npos) return std::nullopt;
    std::string text = trim_start(raw);
    std::string_view rest = text;
    // 20 and 13 are the lengths of the two phrases and must change with them.
    if (ascii_starts_with_ignoring_case(rest, "please remember that")) rest.remove_prefix(20);
    else if (ascii_starts_with_ignoring_case(rest, "remember that")) rest.remove_prefix(13);
    else return std::nullopt;
    // Requires a break after the phrase, so "remember thatcher" is not a request.
    if (separator_at(rest) == 0) return std::nullopt;
    while (auto n = separator_at(rest)) rest.remove_prefix(n);
    std::string to_remember = trim(rest);
    if (to_remember.empty()) return std::nullopt;
    return to_remember;
  }
  return std::nullopt;
}

// Compares the written line with the lines of each memory file and queues one question per
// conflict, old line first. Files that cannot be read are skipped.
void queue_conflict_questions(const MemoryPlace& place, const fs::path& file, std::string_view line) {
  std::string written = trim(line);
  auto words = split_memory_line(written);
  if (words.keys.empty()) return;  // a line of no key words contradicts none
  auto listing = list_memory_files();
  bool listed = false;
  for (const auto& entry : listing) listed = listed || entry.second == file;
  // The file just written is checked even when the listing does not include it.
  if (!listed) listing.emplace_back(place, file);
  for (const auto& [where, path] : listing) {
    auto text = files::read_whole_file(path);
    if (!text) continue;
    for (const auto& old : memory_lines(*text)) {
      // The new line is already in its file by now and would otherwise be compared with itself.
      if (old == written) continue;
      // A question that cannot be stored is dropped on purpose, since the line itself is already
      // saved.
      if (lines_conflict(split_memory_line(old), words)) (void)add_proposal(two_line_question(where, old, place, written));
    }
  }
}

// The order matters: the file must exist before add_line reads it, and questions are raised only
// once the line is written. Their failure does not change the result.
Status remember(std::string_view text) {
  std::string to_remember = trim(text);
  if (to_remember.empty()) return fail("There is nothing to add.");
  if (auto made = ensure_memory_file(); !made) return made;
  TOVRIN_TRY(folder, memory_folder());
  auto file = folder / "memory.md";
  std::string line = memory_line(today_local_date(), to_remember);
  if (auto added = add_line(file, line); !added) return added;
  queue_conflict_questions(MemoryPlace::memory(), file, trim_end(line));
  return {};
}

}  // namespace tovrin::memory
