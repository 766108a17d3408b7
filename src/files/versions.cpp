// The version history: a copy of a household file kept in the private
// application data folder before the file is replaced or removed, one folder
// per household file, one file per version named by its millisecond stamp.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unicode/utf8.h>

#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "platform/clock.h"

namespace tovrin::files {
namespace {

// A version is removed when it is both outside the 20 newest and older than the limit below.
// Twenty-five versions from this week all stay.
constexpr std::uint64_t keep_newest = 20;
constexpr std::uint64_t keep_younger_ms = 2'592'000'000;  // 30 days
constexpr std::size_t first_line_chars = 80;

std::uint64_t now_ms() {
  auto now = platform::clock().now_ms();
  // A negative clock value becomes 0, since the cast alone would wrap it to a huge stamp.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// An unsigned decimal with an optional leading "+"; nothing on any other
// character or an overflow.
std::optional<std::uint64_t> parse_stamp(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars takes no plus sign, which is why one is stripped above: "+5" gives 5, "++5" gives
  // nothing. For "12a" it stops at the "a", so the end check refuses it.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

fs::path history_folder(const fs::path& app_data, std::string_view rel) {
  return app_data / "history" / fs::path(std::string(rel));
}

// The whole file as UTF-8 text, or the reason it is not.
Result<std::string> read_utf8(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // errno may be unset after a failed open, so EIO stands in to give the error some text.
  if (!in) return fail(os_error_text(errno ? errno : EIO));
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets the fail bit on s, not the bad bit on in, so it comes back as an empty
  // string rather than an error.
  if (in.bad()) return fail(os_error_text(EIO));
  std::string bytes = std::move(s).str();
  if (!text::is_utf8(bytes)) return fail("the kept version is not UTF-8 text");
  return bytes;
}

// The first line that is neither empty nor "---", at most 80 characters
// and "..." after a longer one.
std::string first_line_of(std::string_view content) {
  std::size_t start = 0;
  // The end position is allowed so that the last line is handled like the others; the break below
  // ends the loop there.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (end < content.size() && line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty() && line != "---") {
      int32_t i = 0, n = static_cast<int32_t>(line.size());
      std::size_t count = 0;
      while (i < n && count < first_line_chars) {
        // Steps over a whole code point, so the limit counts characters and the cut never splits
        // one. For a line of 100 two-byte characters i stops at 160 and "..." is added.
        U8_FWD_1(reinterpret_cast<const uint8_t*>(line.data()), i, n);
        ++count;
      }
      std::string out(line.substr(0, static_cast<std::size_t>(i)));
      if (i < n) out += "...";
      return out;
    }
    if (end == content.size()) break;
    start = end + 1;
  }
  return "";
}

// Removes the copies that a killed process left under a temporary name, an
// hour after they last changed: no copy of a kept version takes that long.
void remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  auto stale_before = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (temporary_target(it->path().filename().native()) && it->is_regular_file(ignored) &&
        it->last_write_time(ignored) < stale_before)
      fs::remove(it->path(), ignored);
  }
}

}  // namespace

// restore_version holds this around keeping the old content and writing the new. keep_version does
// not take it, and must not start to: a std::mutex cannot be locked twice by one thread.
std::mutex& write_lock() {
  static std::mutex* lock = new std::mutex;  // lives to the end of the process
  return *lock;
}

// Stamp 1700 with "md" gives "1700.md"; without an extension it is just "1700". list_versions
// reads the stamp back from the part before the first dot.
std::string version_file_name(std::uint64_t stamp, std::optional<std::string_view> extension) {
  std::string name = std::to_string(stamp);
  if (extension && !extension->empty()) name += "." + std::string(*extension);
  return name;
}

// Keeping a version is best effort: a failure is written to stderr and nothing is returned, so the
// caller goes on. Skipped folders, files over the limit and anything but a regular file return
// without a message.
void keep_version(std::string_view rel, const fs::path& path, std::uint64_t limit) {
  std::string shown = text::scrub_utf8(rel);
  // The slashes are changed in this copy alone, for the prefix test; the history folder is built
  // from rel as given.
  std::replace(shown.begin(), shown.end(), '\\', '/');
  for (std::string_view skipped : {"Exports/", "Artifacts/", "Routines/output/"})
    if (shown.starts_with(skipped)) return;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<std::uint64_t>(st.st_size) > limit) return;

  auto say = [&](const std::string& why) {
    std::fprintf(stderr, "could not keep a version of %s: %s\n", text::scrub_utf8(path.native()).c_str(), why.c_str());
  };
  auto app_data = app_data_dir();
  if (!app_data) return say(app_data.error());
  fs::path folder = history_folder(*app_data, rel);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return say(os_error_text(ec.value()));

  std::optional<std::string> extension;
  std::string name = path.filename().native();
  // The last dot counts, so "a.tar.gz" gives "gz". A leading dot does not, so ".profile" has no
  // extension.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) extension = name.substr(dot + 1);
  std::uint64_t stamp = now_ms();
  fs::path target;
  while (true) {
    target = folder / version_file_name(stamp, extension);
    struct stat taken {};
    // Moves the stamp on until the name is free: a second version in the same millisecond gets the
    // next number instead of replacing the first.
    if (::stat(target.c_str(), &taken) != 0) break;
    ++stamp;
  }
  // Copied whole under a temporary name first, so a version is only ever
  // seen complete: a copy cut short by a kill stays a temporary.
  auto temporary = Temporary::beside(target, 0666);
  if (!temporary) return say(os_error_text(temporary.error().err));
  fs::copy_file(path, temporary->path(), fs::copy_options::overwrite_existing, ec);
  if (ec) return say(os_error_text(ec.value()));
  if (auto kept = temporary->replace(target); !kept) return say(os_error_text(kept.error().err));

  auto versions = list_versions(folder);
  std::uint64_t now = now_ms();
  // The list is newest first, so starting at index 20 leaves the 20 newest alone whatever their
  // age.
  for (std::size_t i = keep_newest; i < versions.size(); ++i) {
    // A stamp ahead of the clock counts as age 0. The unsigned subtraction would otherwise wrap to
    // a huge age and the version would be removed.
    std::uint64_t age = now > versions[i].first ? now - versions[i].first : 0;
    if (age > keep_younger_ms) fs::remove(versions[i].second, ec);
  }
  remove_stale_temporaries(folder);
}

// Newest first, which the pruning in keep_version relies on. A folder that does not exist gives an
// empty list, and names that do not begin with a stamp are passed over.
std::vector<std::pair<std::uint64_t, fs::path>> list_versions(const fs::path& folder) {
  std::vector<std::pair<std::uint64_t, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    // Without a dot find gives npos and substr takes the whole name, so versions without an
    // extension are read too.
    auto stamp = parse_stamp(std::string_view(name).substr(0, name.find('.')));
    if (!stamp || temporary_target(name)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.emplace_back(*stamp, it->path());
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

Json to_json(const VersionRow& row) {
  return record::fields({{"stamp_ms", row.stamp_ms}, {"bytes", row.bytes}, {"first_line", row.first_line}});
}

Result<std::vector<VersionRow>> history_rows(std::string_view rel) {
  TOVRIN_TRY(editable, resolve_editable_path(rel));
  TOVRIN_TRY(app_data, app_data_dir());
  std::vector<VersionRow> rows;
  for (const auto& [stamp, path] : list_versions(history_folder(app_data, editable.relative))) {
    VersionRow row;
    row.stamp_ms = stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) row.bytes = static_cast<std::uint64_t>(st.st_size);
    auto content = read_utf8(path);
    // A version that cannot be read as UTF-8 still gets its row, with an empty first line.
    row.first_line = first_line_of(content ? *content : "");
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::string> read_version(std::string_view rel, std::uint64_t stamp) {
  TOVRIN_TRY(editable, resolve_editable_path(rel));
  TOVRIN_TRY(app_data, app_data_dir());
  // Goes through the listing because the stamp alone does not tell the extension in the file name.
  for (const auto& [found, path] : list_versions(history_folder(app_data, editable.relative)))
    if (found == stamp) return read_utf8(path);
  return fail("no version of " + std::string(rel) + " from that moment");
}

Result<std::string> restore_version(std::string_view rel, std::uint64_t stamp) {
  // The content is read before keep_version runs, because its pruning may remove the very version
  // being restored.
  TOVRIN_TRY(content, read_version(rel, stamp));
  TOVRIN_TRY(editable, resolve_editable_path(rel));
  std::lock_guard lock(write_lock());
  // The current content becomes a version itself, so a restore can be undone. The highest possible
  // limit means that no file is left out for its size.
  keep_version(editable.relative, editable.absolute, UINT64_MAX);
  if (auto written = write_atomic(editable.absolute, content); !written) return fail(written.error());
  return text::scrub_utf8(editable.absolute.native());
}

}  // namespace tovrin::files
