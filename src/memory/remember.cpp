// Remember requests in chat, the remember command's append to memory.md, and
// the two-line questions a written line raises.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "files/files.h"
#include "memory/memory.h"
#include "platform/clock.h"

namespace tovrin::memory {
namespace {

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
  std::string rest = trim_start(s);
  return s.size() - rest.size() > 0 ? s.size() - trim_start(s).size() : 0;
}

}  // namespace

std::string today_local_date() { return platform::today_local_date(); }

std::string memory_line(std::string_view date, std::string_view fact) {
  std::string text(fact);
  for (auto& c : text)
    if (c == '\n') c = ' ';
  return "- [" + std::string(date) + "] " + text;
}

std::optional<std::string> find_remember_request(const Json& messages) {
  if (!messages.is_array()) return std::nullopt;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->is_object()) continue;
    auto role = it->find("role");
    if (role == it->end() || !role->is_string() || role->get<std::string>() != "user") continue;
    auto content = it->find("content");
    if (content == it->end() || !content->is_string()) return std::nullopt;
    const std::string& raw = content->get_ref<const std::string&>();
    if (raw.find("\n\n[Attached file: ") != std::string::npos) return std::nullopt;
    std::string text = trim_start(raw);
    std::string_view rest = text;
    if (ascii_starts_with_ignoring_case(rest, "please remember that")) rest.remove_prefix(20);
    else if (ascii_starts_with_ignoring_case(rest, "remember that")) rest.remove_prefix(13);
    else return std::nullopt;
    if (separator_at(rest) == 0) return std::nullopt;
    while (auto n = separator_at(rest)) rest.remove_prefix(n);
    std::string fact = trim(rest);
    if (fact.empty()) return std::nullopt;
    return fact;
  }
  return std::nullopt;
}

void queue_conflict_questions(const MemoryPlace& place, const fs::path& file, std::string_view line) {
  auto listing = list_memory_files();
  bool listed = false;
  for (const auto& entry : listing) listed = listed || entry.second == file;
  if (!listed) listing.emplace_back(place, file);
  std::string written = trim(line);
  for (const auto& [where, path] : listing) {
    auto text = files::read_whole_file(path);
    if (!text) continue;
    for (const auto& old : memory_lines(*text)) {
      if (trim(old) == written) continue;
      if (lines_conflict(old, written)) (void)add_proposal(two_line_question(where, old, place, written));
    }
  }
}

Status remember(std::string_view text) {
  std::string fact = trim(text);
  if (fact.empty()) return fail("There is nothing to add.");
  if (auto made = ensure_memory_file(); !made) return made;
  TOVRIN_TRY(folder, memory_folder());
  auto file = folder / "memory.md";
  std::string line = memory_line(today_local_date(), fact);
  {
    std::lock_guard lock(files::write_lock());
    auto opened = open_ordinary(file, Links::follow, Access::append);
    if (!opened) return fail(opened.error().text);
    std::string bytes;
    if (off_t size = opened->status().st_size; size > 0) {
      char last = 0;
      if (::pread(opened->fd(), &last, 1, size - 1) != 1) last = 0;
      if (last != '\n') bytes += '\n';
    }
    bytes += line + "\n";
    if (auto written = write_all(opened->fd(), bytes); !written) return written;
  }
  queue_conflict_questions(MemoryPlace::memory(), file, trim_end(line));
  return {};
}

}  // namespace tovrin::memory
