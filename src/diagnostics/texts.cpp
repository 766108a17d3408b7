// The rows of the health check, worded from the gathered facts.
#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "core/text.h"
#include "diagnostics/diagnostics.h"

namespace tovrin::diagnostics {
namespace {

using engine::status::Failed;
using engine::status::Running;
using engine::status::RunningRemote;
using engine::status::Starting;
using engine::status::Stopped;

DiagnosticRow row(std::string name, RowStatus status, std::string found, std::string advice = {}) {
  return {std::move(name), status, std::move(found), std::move(advice)};
}

// Works left to right and continues after each match, so text just put in is never searched again:
// "/h/a to /h/b" with "/h" and "~" gives "~/a to ~/b". An empty `from` has to return early,
// because find would match it at the same place each time and the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(text, pos);
  return out;
}

std::string is_are(std::uint64_t n) { return n == 1 ? "is" : "are"; }

std::string join_names(const std::vector<const ModelFact*>& models) {
  std::vector<std::string> names;
  for (const ModelFact* m : models) names.push_back(m->display_name);
  return text::join(names, ", ");
}

DiagnosticRow about_row(const Facts& f) {
  std::string chip = f.machine.chip.empty() ? "unknown chip" : f.machine.chip;
  return row("About this computer", RowStatus::ok,
             fmt::format("Tovrin {} · {} · {} · {} of memory.", f.app.version, f.app.os, chip,
                         memory_size(f.machine.total_ram_bytes)));
}

// What to do about a failed start, from what the launch found it short of.
std::string failed_advice(engine::status::FailCause cause) {
  using engine::status::FailCause;
  // There is no default case, so a compiler can point out a cause added later without advice.
  // `other` leaves the switch for the general advice below.
  switch (cause) {
    case FailCause::memory: return "Close other apps to free up memory, or choose a smaller model in Workshop > Models.";
    case FailCause::engine_missing: return "Reinstall Tovrin.";
    case FailCause::model_missing: return "Download it again in Workshop > Models.";
    case FailCause::other: break;
  }
  return "Try turning the AI on again from Workshop > Models. If it keeps failing, paste the words above into an email "
         "to support.";
}

// Picks the wording by the type the variant holds, at compile time. The last branch takes whatever
// the earlier ones do not name and reads its message and cause, so a new state without those
// members will not compile until it gets a branch of its own.
DiagnosticRow engine_row(const Facts& f) {
  return std::visit(
      [&](const auto& s) -> DiagnosticRow {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Stopped>) {
          return row("Engine", RowStatus::warn, "The AI is off.",
                     "Turn it on at the bottom left, or choose a model in Workshop > Models.");
        } else if constexpr (std::is_same_v<T, Starting>) {
          return row("Engine", RowStatus::warn, fmt::format("The AI is still loading {}.", s.model),
                     "Wait a few seconds, then check again. If it keeps loading, the model may be too big for this "
                     "computer.");
        } else if constexpr (std::is_same_v<T, Running>) {
          return row("Engine", RowStatus::ok, fmt::format("Running {}.", s.model));
        } else if constexpr (std::is_same_v<T, RunningRemote>) {
          return row("Engine", RowStatus::ok,
                     fmt::format("Running {} on the other computer you chose in Workshop > Engine.", s.model));
        } else {
          // The launch message may hold full paths, so the home folder is shortened to "~" before
          // it is shown.
          std::string found = f.home.empty() ? s.message : replace_all(s.message, f.home, "~");
          std::string advice = failed_advice(s.cause);
          return row("Engine", RowStatus::fail, std::move(found), std::move(advice));
        }
      },
      f.engine);
}

// The pressure word is used twice: first for the headline, then for the status and advice. Both
// chains must know the same words, since one known only to the second would give a row that starts
// with an empty headline.
DiagnosticRow memory_row(const Facts& f) {
  const memstat::MemorySnapshot& m = f.memory;
  const std::string& p = m.pressure;
  std::string headline;
  if (p == "normal")
    headline = "Memory is fine.";
  else if (p == "warning")
    headline = "This computer's memory is getting full.";
  else if (p == "urgent" || p == "critical")
    headline = "This computer is nearly out of memory.";

  std::string app = memory_size(m.tovrin_bytes);
  std::string total = memory_size(m.total_bytes);
  std::string found;
  std::string tail;
  // Two separate facts meet here: engine_bytes says whether a figure could be read, engine_running
  // whether the AI is on. The first shapes `found`; the second decides whether there is a `tail`,
  // which later picks between the two wordings of the advice.
  if (m.engine_bytes) {
    std::string engine = memory_size(*m.engine_bytes);
    found = fmt::format("{} The Tovrin app uses {} and the AI uses {}, out of {}.", headline, app, engine, total);
    if (m.engine_running) tail = fmt::format("The AI is using {} of your {}.", engine, total);
  } else {
    found = fmt::format("{} The Tovrin app uses {} of {}. Tovrin could not read how much the AI uses.", headline, app,
                        total);
    if (m.engine_running) tail = "The AI is on, but Tovrin could not read how much memory it uses.";
  }

  if (p == "normal") return row("Memory", RowStatus::ok, std::move(found));
  if (p == "warning")
    return row("Memory", RowStatus::warn, std::move(found),
               tail.empty() ? "Close a few other apps to free up memory before you turn the AI on."
                            : "Close a few other apps. " + tail);
  if (p == "urgent" || p == "critical")
    return row("Memory", RowStatus::fail, std::move(found),
               tail.empty() ? "This computer is nearly out of memory. Quit other apps. If you do not, the AI may not "
                              "load, or the whole computer may slow down."
                            : "This computer is nearly out of memory. Quit other apps, or the whole computer may slow "
                              "down. " +
                                  tail);
  // Any other pressure word, an empty one included, ends here. The text built above is dropped,
  // because its figures would stand without a headline.
  return row("Memory", RowStatus::warn, "Tovrin could not read this computer's memory.", "Try again in a moment.");
}

// The worst colour decides the whole row: with one red and two yellow models only the red one is
// named, and the yellow ones come up once no red is left. A model with any colour but these two
// counts as fitting.
DiagnosticRow models_row(const Facts& f) {
  const std::size_t n = f.models.size();
  const std::string ram = memory_size(f.machine.total_ram_bytes);
  if (n == 0)
    return row("Models", RowStatus::warn, "No models are installed on this computer yet.",
               "Open Workshop > Models and download one.");
  // These point into f.models, which stays unchanged while the row is built, so no fact is copied.
  std::vector<const ModelFact*> red, yellow;
  for (const ModelFact& m : f.models) {
    if (m.colour == "red") red.push_back(&m);
    if (m.colour == "yellow") yellow.push_back(&m);
  }
  // The noun follows the total and the verb follows the number picked out, as in "1 of 3 installed
  // models is too big".
  const std::string installed = n == 1 ? "installed model" : "installed models";
  if (!red.empty())
    return row("Models", RowStatus::fail,
               fmt::format("{} of {} {} {} too big for this computer's {}: {}.", red.size(), n, installed,
                           is_are(red.size()), ram, join_names(red)),
               red.size() == 1 ? "Delete the model named above, or choose one that Workshop > Models marks green for "
                                 "this computer."
                               : "Delete the models named above, or choose one that Workshop > Models marks green for "
                                 "this computer.");
  if (!yellow.empty())
    return row("Models", RowStatus::warn,
               fmt::format("{} of {} {} {} a tight fit for this computer's {}: {}.", yellow.size(), n, installed,
                           is_are(yellow.size()), ram, join_names(yellow)),
               "These may run slowly, or fail to load when memory is tight. A smaller model is the safer everyday "
               "choice.");
  return row("Models", RowStatus::ok,
             fmt::format("{} installed, {} this computer's {}.", counted(n, "model"), n == 1 ? "it fits" : "all fit",
                         ram));
}

// The checks run from worst to mildest: a missing folder fails the row even when the others hold
// readable files, then nothing readable is a warning, and a single readable file is enough for ok.
DiagnosticRow staff_row(const Facts& f, const StaffFact& member) {
  std::string name = "Folders: " + member.name;
  if (member.folders.empty()) return row(std::move(name), RowStatus::ok, "This staff member has no folders.");
  std::vector<std::string> missing;
  std::uint64_t readable = 0, pending = 0, skipped = 0;
  for (const staff::FolderStats& s : member.folders) {
    if (!s.exists) missing.push_back(folder_display(f.household_dir, s.folder));
    // Described files count as readable, so a folder holding nothing but described files still
    // gives an ok row.
    readable += s.readable + s.described;
    pending += s.pending;
    skipped += s.skipped;
  }
  if (!missing.empty())
    return row(std::move(name), RowStatus::fail,
               fmt::format("{}: {}.",
                           missing.size() == 1 ? "A folder this staff member reads is missing"
                                               : "Folders this staff member reads are missing",
                           text::join(missing, ", ")),
               "Choose the folder again under Household > Staff, or put it back where it was.");
  // Says why nothing can be read. With 2 pending and 0 skipped it gives "2 pictures waiting for a
  // model that can see. Nothing else is in there yet."; with 0 and 3, "Tovrin cannot read the 3
  // files in there."
  if (readable == 0) {
    std::string pictures = counted(pending, "picture");
    std::string files = counted(skipped, "file");
    std::string found;
    if (pending > 0 && skipped > 0)
      found = fmt::format("{} waiting for a model that can see, and {} of a kind Tovrin cannot read.", pictures, files);
    else if (pending > 0)
      found = fmt::format("{} waiting for a model that can see. Nothing else is in there yet.", pictures);
    else if (skipped > 0)
      found = fmt::format("Tovrin cannot read the {} in there.", files);
    else
      found = "Its folders are empty.";
    return row(std::move(name), RowStatus::warn, std::move(found),
               "Add files to its folders, or choose a different folder under Household > Staff.");
  }
  return row(std::move(name), RowStatus::ok,
             fmt::format("Tovrin can read {} in its folders.", counted(readable, "file")));
}

// Appends to `out` instead of returning a row, since there may be one per server; it adds at least
// one in every case. The early returns go from the widest cause to the narrowest: with tools off
// the other tool facts were not gathered, and after a failed read of mcp.json the server list is
// empty.
void tool_rows(const Facts& f, std::vector<DiagnosticRow>& out) {
  if (!f.tools_on) {
    out.push_back(row("Tools", RowStatus::ok, "Tools are off. You can turn them on in Workshop > Tools."));
    return;
  }
  if (f.mcp_error) {
    out.push_back(row("Tools", RowStatus::fail, *f.mcp_error,
                      "Choose Open mcp.json in Workshop > Tools and fix the mistake. No tool will work until you do."));
    return;
  }
  if (f.tool_servers.empty()) {
    out.push_back(row("Tools", RowStatus::ok, "Tools are on, but you have not added any yet."));
    return;
  }
  for (const ToolServerFact& t : f.tool_servers) {
    std::string name = "Tools: " + t.name;
    std::string kind = t.program ? "a program on this computer" : "a server it reaches over your network or the internet";
    // Approval is asked first because gather_facts does not try to start an unapproved server. Its
    // `connected` is false as well, and testing that first would report a failure where a decision
    // is awaited.
    if (!t.approved)
      out.push_back(row(std::move(name), RowStatus::warn,
                        fmt::format("Not started: {}. It is new or changed in mcp.json.", kind),
                        "Open Workshop > Tools to see what it runs and allow it. It does not start until you do."));
    else if (t.connected)
      out.push_back(row(std::move(name), RowStatus::ok, fmt::format("Connected: {}, {}.", kind, counted(t.tools, "tool"))));
    else
      out.push_back(row(std::move(name), RowStatus::fail, fmt::format("Not connected: {}.", kind),
                        "See Workshop > Tools for the exact error, or turn it off there if it is not needed."));
  }
}

// The total adds up the model files alone, without their vision projectors.
DiagnosticRow disk_row(const Facts& f) {
  std::uint64_t model_bytes = 0;
  for (const ModelFact& m : f.models) model_bytes += m.size_bytes;
  std::string found =
      fmt::format("{} free, {} used by installed models.", disk_size(f.free_disk_bytes), disk_size(model_bytes));
  // The limits are compared with the exact byte count, not the rounded text: 9,999,999,999 bytes
  // reads "10.0 GB free" and is still a warning, while one byte more is ok. Free space that could
  // not be read arrives as 0 and so ends in the fail row.
  if (f.free_disk_bytes >= 10'000'000'000ULL) return row("Disk space", RowStatus::ok, std::move(found));
  if (f.free_disk_bytes >= 2'000'000'000ULL)
    return row("Disk space", RowStatus::warn, std::move(found),
               "Disk space is getting low. A new model download may not fit.");
  return row("Disk space", RowStatus::fail, std::move(found),
             "Free up space before downloading a model: delete an old one in Workshop > Models, or empty the Trash.");
}

}  // namespace

std::string_view status_text(RowStatus status) {
  switch (status) {
    case RowStatus::ok: return "ok";
    case RowStatus::warn: return "warn";
    case RowStatus::fail: return "fail";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function.
  return "ok";
}

Json to_json(const std::vector<DiagnosticRow>& rows) {
  // Made an array from the start, so that no rows give [] and not null.
  Json out = Json::array();
  for (const DiagnosticRow& r : rows)
    out.push_back(Json{{"name", r.name}, {"status", status_text(r.status)}, {"found", r.found}, {"advice", r.advice}});
  return out;
}

// The choice of decimals is made before rounding, so 8,589,934,592 bytes gives "8.0 GB",
// 17,179,869,184 gives "16 GB", and a value just under 10 can read "10.0 GB".
std::string memory_size(std::uint64_t bytes) {
  double gb = static_cast<double>(bytes) / 1073741824.0;
  return gb < 10 ? fmt::format("{:.1f} GB", gb) : fmt::format("{:.0f} GB", gb);
}

// Divides by a power of ten, unlike memory_size, so the same byte count gives a larger figure
// here: 8,589,934,592 bytes is "8.6 GB".
std::string disk_size(std::uint64_t bytes) {
  double gb = static_cast<double>(bytes) / 1e9;
  return bytes <= 9'999'999'999ULL ? fmt::format("{:.1f} GB", gb) : fmt::format("{:.0f} GB", gb);
}

// Only ever adds an "s", so `word` must be a noun with a regular plural. Zero takes the plural: "0
// files".
std::string counted(std::uint64_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string fit_colour(std::uint64_t need_bytes, std::uint64_t ram_bytes) {
  // Unknown ram must be caught first; otherwise both comparisons would fail for any need above 0
  // and every model would be called too big.
  if (ram_bytes == 0) return "yellow";
  const long double ram = static_cast<long double>(ram_bytes);
  const long double need = static_cast<long double>(need_bytes);
  // Both limits are inclusive. With 16,000,000,000 bytes of ram they lie at 8,800,000,000 and
  // 12,000,000,000: a need of 8,000,000,000 is green, 11,000,000,000 yellow and 13,000,000,000
  // red.
  if (ram * 0.55L >= need) return "green";
  if (ram * 0.75L >= need) return "yellow";
  return "red";
}

// Compares the paths as plain text, without looking at the disk. With "/h/Tovrin/" as the
// household folder, "/h/Tovrin/Recipes/" is shown as "Recipes", while "/h/Papers" and the
// household folder itself become "a granted folder", so a path from elsewhere is not shown.
std::string folder_display(std::string_view household_dir, std::string_view folder) {
  std::string base(household_dir);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The slash after the base keeps "/h/Tovrin2/x" from passing as inside "/h/Tovrin". The length
  // test comes before it so that the index is within the text.
  if (!base.empty() && folder.size() > base.size() + 1 && folder.starts_with(base) && folder[base.size()] == '/') {
    std::string_view rest = folder.substr(base.size() + 1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (!rest.empty()) return text::scrub_utf8(rest);
  }
  return "a granted folder";
}

// Depends on nothing but `facts`, so the same facts give the same rows. There are at least six, as
// only the staff part can be empty.
std::vector<DiagnosticRow> diagnostic_texts(const Facts& facts) {
  std::vector<DiagnosticRow> out;
  out.push_back(about_row(facts));
  out.push_back(engine_row(facts));
  out.push_back(memory_row(facts));
  out.push_back(models_row(facts));
  for (const StaffFact& member : facts.staff) out.push_back(staff_row(facts, member));
  tool_rows(facts, out);
  out.push_back(disk_row(facts));
  return out;
}

}  // namespace tovrin::diagnostics
