// What is remembered about the memory tidy between runs ("dream-schedule.json"),
// the fingerprint of the memory files, and the tidy's commands.
#include <sys/stat.h>

#include <algorithm>

#include "dispatch/dispatch.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "memory/memory_internal.h"
#include "platform/clock.h"
#include "settings/settings.h"

namespace tovrin::memory {
namespace {

// Keeps a small JSON record of the last memory tidy and offers the tidy to the page. memory_dream
// takes a fingerprint of the memory files, runs the tidy and saves a new state through
// record_tidy_result; dream_schedule reads that state back and adds how often the tidy is set to
// run. On reading, a member that is absent keeps its default and an unknown one is skipped, but a
// known member of the wrong type fails the whole state.
Result<DreamState> state_from_json(const Json& value) {
  if (!value.is_object()) return fail("not an object");
  DreamState state;
  for (const auto& [key, member] : value.items()) {
    if (key == "last_run") {
      // last_run is optional in DreamState, so null means no run yet and is not handed to the
      // number reader.
      if (member.is_null()) {
        state.last_run.reset();
      } else {
        TOVRIN_TRY(n, json_read::read_signed(member, "i64"));
        state.last_run = n;
      }
    } else if (key == "last_status") {
      TOVRIN_TRY(s, json_read::read_string(member));
      state.last_status = std::move(s);
    } else if (key == "fingerprint") {
      TOVRIN_TRY(s, json_read::read_string(member));
      state.fingerprint = std::move(s);
    } else if (key == "queued") {
      TOVRIN_TRY(n, json_read::read_unsigned(member, UINT64_MAX, "u64"));
      state.queued = n;
    }
  }
  return state;
}

// A clock set before 1970 counts as 0, so no negative run time is stored.
std::int64_t wall_ms() { return std::max<std::int64_t>(0, platform::clock().now_ms()); }

}  // namespace

// The member names must match those in state_from_json: a name it does not know is skipped without
// an error, and the value would come back as its default.
std::string dream_state_text(const DreamState& state) {
  Json out = Json::object();
  out["last_run"] = record::or_null(state.last_run);
  out["last_status"] = state.last_status;
  out["fingerprint"] = state.fingerprint;
  out["queued"] = state.queued;
  return out.dump(2);
}

// Missing, unreadable and malformed all end in the same empty result, so a caller that must tell
// them apart has to look at the path itself, as save_dream_state does.
std::optional<DreamState> load_dream_state(const fs::path& path) {
  auto text = read_store(path);
  if (!text || !text::is_utf8(*text)) return std::nullopt;
  auto parsed = json_read::parse_strict(*text);
  if (!parsed) return std::nullopt;
  auto state = state_from_json(*parsed);
  if (!state) return std::nullopt;
  return *state;
}

void save_dream_state(const fs::path& path, const DreamState& state) {
  // A file that is there but does not read as a state is kept aside, not
  // overwritten.
  struct stat st {};
  // A missing file fails to load too, so without the lstat the first save would try to quarantine
  // nothing. lstat looks at the name itself, which makes a link that leads nowhere count as there.
  if (::lstat(path.c_str(), &st) == 0 && !load_dream_state(path)) (void)quarantine_file(path);
  (void)write_atomic(path, dream_state_text(state));
}

Result<fs::path> dream_state_path() {
  TOVRIN_TRY(dir, app_data_dir());
  return dir / "dream-schedule.json";
}

std::optional<std::string> memory_file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  // Widened to 64 bits before multiplying. 1700000000 s and 123456789 ns give 1700000000123.
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return path.string() + ":" + std::to_string(ms) + ":" + std::to_string(static_cast<std::uint64_t>(st.st_size));
}

std::string fingerprint_memory_files() {
  std::vector<std::string> entries;
  // A listed file that cannot be examined, such as a HOUSE.md not made yet, adds no entry; once it
  // exists, the fingerprint changes.
  for (const auto& listed : list_memory_files())
    if (auto stamp = memory_file_stamp(listed.second)) entries.push_back(std::move(*stamp));
  // Sorting makes the fingerprint independent of the order in which the files are listed.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ';';
    out += e;
  }
  return out;
}

std::string tidy_result_status(std::uint64_t queued) {
  if (queued == 0) return "nothing to merge";
  if (queued == 1) return "1 change to review";
  return std::to_string(queued) + " changes to review";
}

void record_tidy_result(std::string_view fingerprint, std::uint64_t queued) {
  auto path = dream_state_path();
  if (!path) return;
  // Starts from an empty state and sets every member, so nothing of an earlier run is carried
  // over.
  DreamState state;
  state.last_run = wall_ms();
  state.last_status = tidy_result_status(queued);
  state.fingerprint = std::string(fingerprint);
  state.queued = queued;
  save_dream_state(*path, state);
}

Json dream_schedule() {
  DreamState state;
  if (auto path = dream_state_path())
    if (auto stored = load_dream_state(*path)) state = std::move(*stored);
  std::string every = settings::load().dream_every;
  // Whatever else the setting holds is shown as weekly, so the page gets one of three values.
  if (every != "off" && every != "nightly") every = "weekly";
  Json out = Json::object();
  out["every"] = every;
  out["last_run_ms"] = record::or_null(state.last_run);
  out["last_status"] = state.last_status;
  out["queued"] = state.queued;
  return out;
}

Result<Json> memory_dream(engine::Engine& engine) {
  // Taken before the tidy, so that an edit made while it runs leaves the files different from the
  // stored fingerprint.
  std::string before = fingerprint_memory_files();
  TOVRIN_TRY(counts, run_memory_tidy(engine));
  // A tidy that fails has already returned, which leaves the record of the previous run in place.
  record_tidy_result(before, counts.queued);
  Json out = Json::object();
  out["queued"] = counts.queued;
  out["failed"] = counts.failed;
  return out;
}

void add_tidy_commands(dispatch::Table& t, engine::Engine& engine) {
  using dispatch::Kind;
  // The engine is captured by reference and must outlive the table.
  t.add("memory_classify", Kind::task, [&engine](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(text, args.required<std::string>("text"));
    TOVRIN_TRY(proposal, suggest_memory_place(engine, text));
    return to_json(proposal);
  });
  t.add("memory_dream", Kind::task, [&engine](const dispatch::Args&) -> Result<Json> { return memory_dream(engine); });
  t.add("dream_schedule", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> { return dream_schedule(); });
}

}  // namespace tovrin::memory
