// Approving a proposal, answering a two-line question, and how full the
// Always-in-mind note is.
#include "files/files.h"
#include "memory/memory_internal.h"

namespace tovrin::memory {
namespace {

// The log entry is written before the line is taken out: if LOG.md cannot be written, the function
// returns early and the line stays in its file.
Status log_and_remove(const fs::path& file, const std::string& display, const std::string& line, const std::string& date) {
  TOVRIN_TRY(folder, memory_folder());
  if (auto logged = write_memory_text(folder / "LOG.md", "- [" + date + "] replaced in " + display + ": " + line); !logged)
    return logged;
  return remove_memory_lines(file, line);
}

// Reloads the proposals on each call and returns the first whose id matches. Both callers hold the
// two locks by then, through to take_proposal.
Result<Proposal> waiting(std::string_view id) {
  for (auto& p : load_proposals())
    if (p.id == id) return p;
  return fail("no proposal " + std::string(id));
}

}  // namespace

Json to_json(const Approval& a) {
  Json out = Json::object();
  out["id"] = a.id;
  out["wrote_to"] = a.wrote_to;
  out["line"] = a.line;
  out["logged"] = a.logged;
  return out;
}

// Writes the new line first, then logs and removes superseded ones if `replace` is set. The
// proposal is taken last, so an earlier failure leaves it waiting under its id, though lines
// already written or removed stay that way.
Result<Approval> approve_proposal(std::string_view id, bool replace) {
  std::string today = today_local_date();
  // keep_line takes these two locks in the same order; reversing it in one place could deadlock
  // the two.
  std::lock_guard lock(files::write_lock());
  std::lock_guard store(store_lock());
  TOVRIN_TRY(p, waiting(id));
  TOVRIN_TRY(target, place_file(p.destination));
  auto [file, display] = target;
  if (p.destination.kind == MemoryPlace::Kind::Folder) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(file.parent_path().string() + ": " + os_error_text(ec.value()));
  }
  std::string to_remember = trim(p.text);
  std::string line = memory_line(today, to_remember);
  if (p.valid_on) {
    std::string since = trim(*p.valid_on);
    // A blank date, or one equal to today, adds no suffix, as memory_line was already given today.
    if (!since.empty() && since != today) line += " (as of " + since + ")";
  }
  if (auto written = write_memory_text(file, line); !written) return fail(written.error());
  queue_conflict_questions(p.destination, file, line);
  Approval result{p.id, display, line, {}};
  if (replace) {
    for (const auto& entry : p.supersedes) {
      std::string old = trim(entry);
      // An entry no longer in the file is passed over, so `logged` holds just the lines this call
      // removed.
      if (old.empty() || !file_has_line(file, old)) continue;
      if (auto done = log_and_remove(file, display, old, today); !done) return fail(done.error());
      result.logged.push_back(old);
    }
  }
  if (auto taken = take_proposal(p.id); !taken) return fail(taken.error());
  return result;
}

// `keep` is the index of the line that stays; with none, both stay and the answer is recorded.
Status keep_line(std::string_view id, std::optional<std::uint64_t> keep) {
  std::string today = today_local_date();
  std::lock_guard lock(files::write_lock());
  std::lock_guard store(store_lock());
  TOVRIN_TRY(p, waiting(id));
  if (!p.is_question()) return fail("This is not a question about two lines.");
  if (!keep) {
    if (auto recorded = record_answered_proposal(p.id); !recorded) return recorded;
  } else if (*keep >= 2) {
    return fail("There are only two lines to keep.");
  } else {
    // The index of the other line: keep 0 gives 1, keep 1 gives 0.
    std::size_t gone = 1 - static_cast<std::size_t>(*keep);
    // A line without its own entry in `which_in` is looked for in the proposal's destination.
    const MemoryPlace& place = gone < p.which_in.size() ? p.which_in[gone] : p.destination;
    TOVRIN_TRY(target, place_file(place));
    std::string line = trim(p.which[gone]);
    if (file_has_line(target.first, line)) {
      if (auto done = log_and_remove(target.first, target.second, line, today); !done) return done;
    }
  }
  return take_proposal(p.id);
}

std::uint64_t house_budget(std::optional<std::uint64_t> window) { return files::house_budget(window); }

// A note that cannot be placed or read counts as 0. Blank lines and those starting with "#" after
// trimming are left out.
std::uint64_t house_used() {
  auto file = place_file(MemoryPlace::house());
  if (!file) return 0;
  auto text = files::read_whole_file(file->first);
  if (!text) return 0;
  std::uint64_t used = 0;
  for (auto raw : split_lines(*text)) {
    std::string t = trim(raw);
    if (t.empty() || t.starts_with("#")) continue;
    used += parse_note_line(t).size();
  }
  return used;
}

}  // namespace tovrin::memory
