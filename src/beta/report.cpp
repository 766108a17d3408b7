// The daily report file, the install identifier and the start-up step.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "beta/beta.h"
#include "beta/store.h"
#include "conversations/conversations.h"
#include "core/config.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/machine.h"

namespace tovrin::beta {

namespace {

constexpr std::uint64_t gib = 1ull << 30;
constexpr std::int64_t window_days = 29;

// Makes a random version 4 UUID, stores it and returns it. The identifier is returned only once it
// is on disk; otherwise each report could carry a different one.
Result<std::string> new_install_id(const fs::path& path) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("could not open /dev/urandom: " + os_error_text(errno));
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    // A read may be cut short by a signal or return fewer bytes than asked, so the loop goes on
    // until all 16 are there.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept before close, which may change errno. A read of 0 bytes sets no errno, so EIO stands
      // for it.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail("could not read /dev/urandom: " + os_error_text(err));
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Sets the high half of byte 6 to 4, the UUID version: 0xAB becomes 0x0B, then 0x4B. The next
  // line sets the top two bits of byte 8 to 10, so 0xF3 becomes 0x33, then 0xB3.
  // is_install_id_shape looks for these two at positions 14 and 19.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at positions 8, 13, 18 and 23; 32 hex digits and 4
    // dashes make 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[bytes[i] >> 4];
    id += hex[bytes[i] & 15];
  }
  if (auto written = write_atomic(path, id + "\n"); !written) return fail(written.error());
  return id;
}

}  // namespace

// report_members reads these same keys back before sending and refuses others, so the two have to
// change together.
Json to_json(const Report& r) {
  Json j = Json::object();
  j["install_id"] = r.install_id;
  j["app_version"] = r.app_version;
  j["macos_version"] = r.macos_version;
  j["chip_family"] = r.chip_family;
  j["ram_tier_gb"] = r.ram_tier_gb;
  j["days_active"] = r.days_active;
  j["chats"] = r.chats;
  j["agent_chats"] = r.agent_chats;
  j["tool_calls_approved"] = r.tool_calls_approved;
  j["tool_calls_denied"] = r.tool_calls_denied;
  j["features_opened"] = r.features_opened;
  j["model_family"] = r.model_family ? Json(*r.model_family) : Json(nullptr);
  j["error_classes"] = r.error_classes;
  j["engine_start_ms"] = r.engine_start_ms ? Json(*r.engine_start_ms) : Json(nullptr);
  return j;
}

std::string report_file_text(const Report& report) { return pretty(to_json(report)); }

// Cuts the chip's name down to its family: "Apple M3 Pro" gives "Apple M3", stopping at the first
// character that is no letter or digit.
std::string chip_family(std::string_view chip) {
  std::string_view name = text::trim(chip);
  if (name.size() > 5 && name.starts_with("Apple ")) {
    std::string_view rest = name.substr(6);
    std::size_t n = 0;
    while (n < rest.size() && is_ascii_alnum(rest[n])) ++n;
    return n == 0 ? "Apple" : "Apple " + std::string(rest.substr(0, n));
  }
  if (name.find("Intel") != std::string_view::npos) return "Intel";
  return "Unknown";
}

// Rounds down to a tier, so 24 GiB reports 16. Below 16 GiB is always 8, and 32 is the top tier
// however large the memory.
std::uint32_t ram_tier_gb(std::uint64_t total_ram_bytes) {
  if (total_ram_bytes < 16 * gib) return 8;
  if (total_ram_bytes < 32 * gib) return 16;
  return 32;
}

// Lower-case hex only, as new_install_id writes it; the same UUID in capitals is refused.
bool is_install_id_shape(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string system_version_from_release(std::string_view os_release) {
  std::string found;
  while (!os_release.empty()) {
    auto end = os_release.find('\n');
    std::string_view line = os_release.substr(0, end);
    // Steps past the line and its newline. The last line may have no newline, and then the rest is
    // dropped, which ends the loop.
    os_release.remove_prefix(end == std::string_view::npos ? os_release.size() : end + 1);
    line = text::trim(line);
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string_view value = line.substr(11);
    // Removes one matching pair of quotes, so VERSION_ID="24.04" gives 24.04. The size test keeps
    // a lone quote from being taken for both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    found = std::string(text::trim(value));
  }
  return found.empty() ? "unknown" : found;
}

std::string system_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto opened = read_ordinary(file, 64 * 1024);
    // The first file that opens decides, even when it has no VERSION_ID; the second is tried only
    // when the first cannot be read.
    if (opened) return system_version_from_release(text::scrub_utf8(opened->bytes));
  }
  return "unknown";
}

Result<std::string> install_id() {
  // One maker at a time, so two first reports never carry two identifiers.
  static std::mutex making;
  std::lock_guard lock(making);
  TOVRIN_TRY(dir, app_data_dir());
  fs::path path = dir / "beta-install-id";
  if (auto text = read_store(path)) {
    std::string_view id = text::trim(*text);
    if (is_install_id_shape(id)) return std::string(id);
    // The bad file is moved aside before a new identifier is written in its place.
    quarantine_file(path, "is not an install identifier of the random shape");
  }
  return new_install_id(path);
}

// Builds the report for the UTC day of the given time and replaces that day's file. It runs many
// times a day, so each call counts the day afresh instead of adding to the earlier file.
Result<fs::path> write_daily_report(std::int64_t seconds, const std::optional<std::string>& model_path) {
  // Only with the household's leave.
  if (auto reason = beta_consent_state()) return fail(*reason);
  std::string day = day_key(seconds);

  // A sent report stays as it was sent.
  DeliveryMap deliveries = load_deliveries();
  if (auto it = deliveries.find(day); it != deliveries.end() && it->second.status == SendStatus::sent)
    return fail("the report for " + day +
                " was already sent, so its file stays as it was sent; the next report is tomorrow's");

  // The machine.
  platform::MachineFacts facts = platform::machine_facts();

  // The day's conversations, by their last use within the UTC day.
  std::int64_t day_number = seconds / 86'400 - (seconds % 86'400 < 0 ? 1 : 0);
  // The day number is rounded down, also before 1970: -1 second gives 0 - 1 = day -1. For
  // 1,000,000 seconds it is day 11, which starts at 950,400,000 ms. The day runs up to but not
  // including the next start, so a chat at midnight counts once.
  std::int64_t start_ms = day_number * 86'400'000;
  std::uint32_t chats = 0, agent_chats = 0;
  // If the conversations cannot be read, both counts stay 0 and the report is still written.
  if (auto rows = chat::scan_conversations()) {
    for (const auto& row : *rows) {
      auto updated = static_cast<std::int64_t>(row.updated_ms);
      if (updated < start_ms || updated >= start_ms + 86'400'000) continue;
      ++chats;
      if (row.agent_id && !row.agent_id->empty()) ++agent_chats;
    }
  }

  // The activity map, read only.
  ActivityMap activity;
  {
    TOVRIN_TRY(path, activity_path());
    std::lock_guard lock(activity_lock());
    // Copied under the lock; everything after works on the copy, so the lock is not held while the
    // identifier and the report file are written.
    activity = load_day_activity(path);
  }

  // The day's entry, or an empty one.
  DayActivity entry;
  if (auto it = activity.find(day); it != activity.end()) entry = it->second;

  // The identifier.
  auto id = install_id();
  if (!id) {
    (void)record_error_class(seconds, "report.write");
    return fail(id.error());
  }

  Report report;
  report.install_id = *id;
  report.app_version = std::string(config::version);
  // The system's version.
  report.macos_version = system_version();

  // Days the app ran with reports allowed, the day and the 29 before it.
  std::string first = day_key(seconds - window_days * 86'400);
  // Keys sort as dates, so this walks only the window. For 2025-03-30 it runs from 2025-03-01 to
  // 2025-03-30, at most 30 days counted.
  for (auto it = activity.lower_bound(first); it != activity.end() && it->first <= day; ++it)
    if (it->second.opened) ++report.days_active;

  // Nothing after the last day of the beta.
  if (day > sunset_date)
    return fail("This beta build stopped reporting on " + std::string(sunset_date) + ". Nothing is sent.");

  // The identifier's shape.
  if (!is_install_id_shape(report.install_id)) return fail(std::string(wrong_shape_text));

  // 12 to 14. Chip, model family and memory tier.
  report.chip_family = chip_family(facts.chip);
  report.model_family = entry.model_family;
  // The family recorded for the day comes first; the running model's path is used only when none
  // was recorded.
  if (!report.model_family && model_path) report.model_family = model_family_of(*model_path);
  report.ram_tier_gb = ram_tier_gb(facts.total_ram_bytes);
  report.chats = chats;
  report.agent_chats = agent_chats;
  report.tool_calls_approved = entry.tool_calls_approved;
  report.tool_calls_denied = entry.tool_calls_denied;
  report.features_opened = entry.features_opened;
  report.error_classes = entry.error_classes;
  report.engine_start_ms = entry.engine_start_ms;

  // The file's place in the household folder.
  auto target = files::resolve("Beta/reports/" + day + ".json");
  if (!target) {
    (void)record_error_class(seconds, "report.write");
    return fail(target.error());
  }

  // Written whole, replacing the day's earlier file.
  if (auto written = write_atomic(*target, report_file_text(report)); !written) {
    (void)record_error_class(seconds, "report.write");
    return fail(written.error());
  }
  return *target;
}

// Does nothing without leave. A failed report is printed and goes no further, so it cannot stop
// the app from starting.
void start_step(std::int64_t seconds) {
  if (beta_consent_state()) return;
  (void)record_day_activity(seconds);
  if (auto written = write_daily_report(seconds, std::nullopt); !written)
    std::cerr << "beta report: " << written.error() << "\n";
}

}  // namespace tovrin::beta
