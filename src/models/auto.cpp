/*
 * Picks the model chat should use, works out how much memory each installed model needs, and looks
 * for a larger one to offer. model_choice ties this together: it computes the free room once,
 * builds a line for each installed model, then passes the same readings to stronger_model and
 * auto_pick_model, and to_json shapes the result. Two tests run side by side: the fit class
 * against total memory decides whether a model is considered, and its need against the free room
 * decides whether it can run now. Figures saved by record_engine_memory come back in through
 * ReplyTimes.
 */
#include "models/auto.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/record.h"
#include "models/catalog.h"
#include "models/fit.h"

namespace tovrin::auto_choice {
namespace {

// With memory at 0 there is no total to judge against, so each model passes. Otherwise only the
// red class is refused, and yellow still counts as fitting.
bool fits(const models::InstalledModel& m, std::uint64_t memory) {
  return memory == 0 || fit::fit_class(catalog::catalog_total_size(m), memory) != "red";
}

// Without a stored name, the file name is cut at its first ".gguf", so "small-Q4.gguf" shows as
// "small-Q4". A file name without that text shows whole.
std::string display_name(const models::InstalledModel& m) {
  if (m.name) return *m.name;
  auto cut = m.file.find(".gguf");
  return cut == std::string::npos ? m.file : m.file.substr(0, cut);
}

}  // namespace

Json to_json(const ModelChoice& c) {
  Json lines = Json::array();
  for (const auto& m : c.models)
    lines.push_back(record::fields(
        {{"file", m.file}, {"line", m.line}, {"need_bytes", m.need_bytes}, {"fits_now", m.fits_now}}));
  Json stronger = nullptr;
  if (c.stronger)
    stronger = record::fields({{"file", c.stronger->file},
                               {"need_bytes", c.stronger->need_bytes},
                               {"fits_now", c.stronger->fits_now},
                               {"line", c.stronger->line}});
  return record::fields({{"auto_line", auto_line},
                         {"chat_model", record::or_null(c.chat_model)},
                         {"models", std::move(lines)},
                         {"stronger", std::move(stronger)},
                         {"room_bytes", c.room_bytes}});
}

std::optional<std::string> auto_pick_model(const std::vector<models::InstalledModel>& installed, std::uint64_t memory) {
  const catalog::CatalogModel* starter = nullptr;
  for (const auto& m : catalog::models())
    if (m.recommended_default) {
      starter = &m;
      break;
    }
  if (starter)
    for (const auto& m : installed)
      if (m.file == starter->file && !m.vision && fits(m, memory)) return m.file;

  std::vector<const models::InstalledModel*> candidates;
  for (const auto& m : installed)
    if (!m.vision && fits(m, memory)) candidates.push_back(&m);
  if (candidates.empty()) return std::nullopt;
  // Size only decides between models with the same can_file, so a 2.0 GB model that has it comes
  // before a 0.8 GB one that does not. The stable sort leaves models of equal size in their
  // installed order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
    if (a->can_file != b->can_file) return a->can_file;
    return catalog::catalog_total_size(*a) < catalog::catalog_total_size(*b);
  });
  return candidates.front()->file;
}

std::uint64_t model_need_bytes(std::string_view file, std::uint64_t total_size, std::uint64_t memory,
                               const models::ReplyTimes& times) {
  auto it = times.mem.find(std::string(file));
  return fit::model_need_bytes(total_size, memory,
                               it == times.mem.end() ? std::nullopt : std::optional<std::uint64_t>(it->second));
}

std::string about_gb(std::uint64_t bytes) {
  // to_chars, unlike printf, ignores the user's locale (the window toolkit
  // sets it), so the figure always reads "6.3" and never "6,3".
  char buf[64];
  // These are decimal gigabytes: 2'497'281'120 bytes gives "2.5". The largest 64-bit count takes
  // 13 characters, so the buffer cannot run out and the error code needs no check.
  auto done = std::to_chars(buf, buf + sizeof buf, static_cast<double>(bytes) / 1e9, std::chars_format::fixed, 1);
  return "about " + std::string(buf, done.ptr) + " GB";
}

std::optional<StrongerModel> stronger_model(const std::vector<models::InstalledModel>& installed,
                                            const std::optional<std::string>& running_model, std::uint64_t memory,
                                            std::uint64_t room, const models::ReplyTimes& times) {
  if (!running_model || installed.empty()) return std::nullopt;
  const models::InstalledModel* current = nullptr;
  for (const auto& m : installed)
    if (m.file == *running_model) {
      current = &m;
      break;
    }
  if (!current) return std::nullopt;
  std::uint64_t current_size = catalog::catalog_total_size(*current);

  const models::InstalledModel* best = nullptr;
  std::uint64_t best_size = 0;
  for (const auto& m : installed) {
    if (m.vision || !fits(m, memory)) continue;
    std::uint64_t size = catalog::catalog_total_size(m);
    // Demanding a strictly larger size also rules out the running model itself.
    if (size <= current_size) continue;
    // Keeps the smallest of the larger models. With 2.5 GB running, and 21.8 GB then 5.0 GB in the
    // list, the first is held until the second replaces it. On a tie the earlier one stays.
    if (!best || size < best_size) {
      best = &m;
      best_size = size;
    }
  }
  if (!best) return std::nullopt;

  StrongerModel s;
  s.file = best->file;
  s.need_bytes = model_need_bytes(best->file, best_size, memory, times);
  // A model too large for the free room is still returned, with a line that says why. A need of
  // 6.3 GB against a room of 4.0 GB gives false; an exact match gives true.
  s.fits_now = room >= s.need_bytes;
  std::string name = display_name(*best);
  if (!s.fits_now)
    s.line = name + " needs " + about_gb(s.need_bytes) + " of memory, and this computer has " + about_gb(room) +
             " free for it right now. Close some apps, then try again.";
  else
    s.line = "Asks again with " + name + ". It is slower and uses more memory (" + about_gb(s.need_bytes) + ").";
  return s;
}

ModelChoice model_choice(const std::optional<std::string>& running_model,
                         const std::vector<models::InstalledModel>& installed, const memstat::MemorySnapshot& snapshot,
                         const models::ReplyTimes& times) {
  ModelChoice c;
  std::uint64_t memory = snapshot.total_bytes;
  c.room_bytes = fit::room_bytes(snapshot.total_bytes, snapshot.used_bytes, snapshot.engine_bytes, snapshot.pressure);
  static const std::vector<std::uint64_t> none;
  for (const auto& m : installed) {
    std::uint64_t total = catalog::catalog_total_size(m);
    ModelFitLine line;
    line.file = m.file;
    line.need_bytes = model_need_bytes(m.file, total, memory, times);
    auto ms = times.ms.find(m.file);
    line.line = fit::fit_line(total, memory, ms == times.ms.end() ? none : ms->second);
    line.fits_now = c.room_bytes >= line.need_bytes;
    c.models.push_back(std::move(line));
  }
  c.stronger = stronger_model(installed, running_model, memory, c.room_bytes, times);
  c.chat_model = auto_pick_model(installed, memory);
  return c;
}

void record_engine_memory(const std::optional<std::string>& running_model, std::optional<std::uint64_t> engine_bytes) {
  if (!running_model || !engine_bytes || *engine_bytes == 0) return;
  // Held across both the load and the save. Without it, two writers could load the same old times
  // and the later save would drop the other's figure.
  std::lock_guard lock(models::reply_times_lock());
  models::ReplyTimes times = models::load_reply_times();
  auto it = times.mem.find(*running_model);
  // A stored 5.4 GB stays when a reading of 4.8 GB comes in, and nothing is written.
  if (it != times.mem.end() && it->second >= *engine_bytes) return;
  times.mem[*running_model] = *engine_bytes;
  models::save_reply_times(times);
}

}  // namespace tovrin::auto_choice
