/*
 * Copies the files a call names into a folder of their own under tool-history, and later writes
 * them back over what the call left. keep_tool_copies prunes old folders, makes a key, copies the
 * files and writes manifest.json last; tool_put_back and discard_tool_copies find the folder again
 * by that key. The manifest is the link between the two halves: it pairs each original path with a
 * numbered copy, or with none when no file was there, and its put_back flag stops a second
 * restore. Keys and copy names must pass the same character test before they become part of a
 * path.
 */
#include "mcp/putback.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "mcp/toolguard.h"
#include "platform/clock.h"

namespace tovrin::mcp {

namespace {

std::atomic<std::uint64_t> key_counter{0};

// Leaves out "." and "/", so a name that passes cannot climb out of the folder it is joined to.
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The decimal number before the first "-" of a folder name; 0 when the
// name does not start that way.
unsigned __int128 name_stamp(const std::string& name) {
  unsigned __int128 stamp = 0;
  std::size_t i = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    unsigned __int128 next = stamp * 10 + static_cast<unsigned>(name[i] - '0');
    // When the multiplication wraps, dividing by 10 no longer gives stamp back.
    if (next / 10 != stamp) return 0;  // beyond 128 bits: no stamp
    stamp = next;
  }
  // "1700-3-a" gives 1700; "1700", "-3" and "abc" give 0 and so sort as the oldest when pruning.
  if (i == 0 || i >= name.size() || name[i] != '-') return 0;
  return stamp;
}

// Counts the regular files directly inside, without following links or entering subfolders. An
// entry that cannot be read is skipped and a failed listing ends the sum early, so the result may
// be low but is never an error.
std::uint64_t direct_file_sizes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    auto size = fs::file_size(it->path(), sec);
    if (!sec) total += size;
  }
  return total;
}

std::string system_text(const std::error_code& ec) { return os_error_text(ec.value()); }

Json manifest_json(const Manifest& m) {
  Json files = Json::array();
  for (const Kept& k : m.files) {
    Json entry = Json::object();
    entry["path"] = k.path;
    entry["copy"] = record::or_null(k.copy);
    if (k.mode) entry["mode"] = static_cast<unsigned>(*k.mode);
    files.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["files"] = std::move(files);
  out["put_back"] = m.put_back;
  return out;
}

// True when `path` has `root`'s components first, compared as written.
bool lies_in(const fs::path& path, const fs::path& root) {
  // Whole components are compared, so "/home/ab" does not lie in "/home/a", while a path equal to
  // root does. ".." is not resolved here; callers pass a path already normalised.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The path's parent folder, resolved as the disk has it now, lies inside
// the resolved household folder.
bool parent_stays_home(const fs::path& path, const fs::path& household) {
  // weakly_canonical follows links in the part that exists and keeps the rest as written. A folder
  // link inside the household that leads outside is therefore refused, though the path's text
  // looks right.
  std::error_code ec;
  fs::path home = fs::weakly_canonical(household, ec);
  if (ec) return false;
  fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return false;
  return lies_in(parent, home);
}

}  // namespace

Result<fs::path> tool_history_dir() {
  TOVRIN_TRY(data, app_data_dir());
  return data / "tool-history";
}

// At time 1700000000000 with counter 1, the id "call_é1" gives "1700000000000-1-call--1". A
// 13-digit time, a counter of up to 20 digits, two dashes and 40 characters come to 75, within the
// 80 that history_dir_for_key accepts.
std::string make_copy_key(const std::string& call_id) {
  std::int64_t ms = platform::clock().now_ms();
  if (ms < 0) ms = 0;
  const std::uint64_t n = ++key_counter;
  std::string safe;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < call_id.size() && chars < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(call_id[i]);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    ++chars;
    safe += (std::isalnum(c) && c < 0x80) ? static_cast<char>(c) : '-';
  }
  return std::to_string(ms) + "-" + std::to_string(n) + "-" + safe;
}

Result<fs::path> history_dir_for_key(const std::string& key) {
  // The key is joined to the history path as it stands, so this test keeps it to one folder name.
  // An empty key would name tool-history itself, and discarding it would remove all the copies.
  if (key.empty() || key.size() > 80 || !std::all_of(key.begin(), key.end(), is_key_char))
    return fail(std::string(no_such_copy_text));
  TOVRIN_TRY(history, tool_history_dir());
  return history / key;
}

// The first pass removes by age and collects the folders that remain; the second removes the
// lowest stamps until the total fits. A folder whose removal by age failed still counts and may be
// tried again.
void prune_tool_history() {
  auto history = tool_history_dir();
  if (!history) return;
  const std::int64_t now_ms = platform::clock().now_ms();
  std::error_code ec;
  struct Folder {
    fs::path path;
    unsigned __int128 stamp;
    std::uint64_t size;
  };
  std::vector<Folder> folders;
  for (fs::directory_iterator it(*history, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) continue;
    // Older than the limit, to the nanosecond: removed.
    const __int128 modified_ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // With now_ms at 2592000001 the limit is 1000000 ns: a folder changed at 999999 goes, one
    // changed at 1000000 stays.
    const __int128 limit_ns = (static_cast<__int128>(now_ms) - HISTORY_AGE_LIMIT * 1000) * 1'000'000;
    if (modified_ns < limit_ns) {
      std::error_code rec;
      fs::remove_all(it->path(), rec);
      if (!rec) continue;
    }
    if (S_ISDIR(st.st_mode))
      folders.push_back({it->path(), name_stamp(it->path().filename().string()), direct_file_sizes(it->path())});
  }
  std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.stamp < b.stamp; });
  std::uint64_t total = 0;
  for (const auto& f : folders) total += f.size;
  for (const auto& f : folders) {
    // Three folders of 100000000 bytes exceed the limit; removing the oldest leaves 200000000, and
    // the loop stops.
    if (total <= HISTORY_SIZE_LIMIT) break;
    std::error_code rec;
    fs::remove_all(f.path, rec);
    // A folder that could not be removed keeps its share of the total, so the next oldest goes
    // instead.
    if (rec) continue;
    total = total > f.size ? total - f.size : 0;
  }
}

Status write_history_manifest(const fs::path& key_dir, const Manifest& manifest) {
  return write_atomic(key_dir / "manifest.json", manifest_json(manifest).dump(2));
}

// One malformed entry rejects the whole manifest. A mode that is missing or not an unsigned number
// is only dropped, and the file then comes back without a chmod.
std::optional<Manifest> read_history_manifest(const fs::path& key_dir) {
  auto bytes = read_ordinary(key_dir / "manifest.json", 8u << 20);
  if (!bytes || bytes->more) return std::nullopt;
  auto read = json_read::parse_value(bytes->bytes);
  if (!read || !read->is_object()) return std::nullopt;
  const Json& value = *read;
  auto files = value.find("files");
  auto put_back = value.find("put_back");
  if (files == value.end() || !files->is_array() || put_back == value.end() || !put_back->is_boolean())
    return std::nullopt;
  Manifest m;
  m.put_back = put_back->get<bool>();
  for (const auto& entry : *files) {
    if (!entry.is_object()) return std::nullopt;
    auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) return std::nullopt;
    Kept k;
    k.path = path->get<std::string>();
    // A missing or null copy means no file was there, which makes tool_put_back move away what it
    // finds at the path.
    if (auto copy = entry.find("copy"); copy != entry.end() && !copy->is_null()) {
      if (!copy->is_string()) return std::nullopt;
      k.copy = copy->get<std::string>();
    }
    if (auto mode = entry.find("mode"); mode != entry.end() && mode->is_number_unsigned())
      k.mode = static_cast<mode_t>(mode->get<unsigned>() & 07777);
    m.files.push_back(std::move(k));
  }
  return m;
}

Result<std::string> keep_tool_copies(const std::string& call_id, const std::vector<std::string>& files) {
  // Runs before the new folder exists, so the new copies may take the total past the limit until
  // the next pruning.
  prune_tool_history();
  const std::string key = make_copy_key(call_id);
  TOVRIN_TRY(dir, history_dir_for_key(key));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(system_text(ec));
  // Every failure inside returns to one place below, where the half-filled folder is removed.
  auto keep = [&]() -> Status {
    Manifest m;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path path = files[i];
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        // Recorded without a copy, so that putting back can take away a file the call creates.
        if (errno == ENOENT) {
          m.files.push_back({files[i], std::nullopt, std::nullopt});
          continue;
        }
        return fail(os_error_text(errno));
      }
      if (!S_ISREG(st.st_mode)) return fail("not an ordinary file");
      if (static_cast<std::uint64_t>(st.st_size) > COPY_SIZE_LIMIT) return fail("too large to keep");
      auto read = read_ordinary(path, COPY_SIZE_LIMIT);
      if (!read) return fail(read.error().text);
      // The file may have grown since stat gave its size.
      if (read->more) return fail("too large to keep");
      // Named by position, so equal file names from different folders do not collide. If the
      // second of three files is missing, the copies are "0" and "2".
      const std::string name = std::to_string(i);
      if (auto written = write_atomic(dir / name, read->bytes); !written) return written;
      m.files.push_back({files[i], name, static_cast<mode_t>(st.st_mode & 07777)});
    }
    // Last, so a folder that has a manifest also has its copies.
    return write_history_manifest(dir, m);
  };
  if (auto kept = keep(); !kept) {
    std::error_code rec;
    fs::remove_all(dir, rec);
    return fail(kept.error());
  }
  return key;
}

void discard_tool_copies(const std::string& key) {
  auto dir = history_dir_for_key(key);
  if (!dir) return;
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

namespace {

std::unexpected<Failure> copy_gone() { return fail(Failure(std::string(copy_gone_text), FailureKind::copy_gone)); }

}  // namespace

// Works in manifest order and stops at the first failure, leaving earlier files restored and
// put_back false. The same key can then be tried again: copies are written once more, and files
// already moved away are passed over.
Answer<void> tool_put_back(const std::string& key) {
  TOVRIN_TRY(dir, history_dir_for_key(key));
  auto manifest = read_history_manifest(dir);
  if (!manifest) return copy_gone();
  if (manifest->put_back) return fail(Failure(std::string(already_put_back_text), FailureKind::already_put_back));
  auto household = household_dir();
  if (!household) return copy_gone();
  const auto app_data = app_data_dir();
  // Inside the household folder as the disk has it now, and no place a tool
  // may not change (a hand-edited manifest must not reach mcp.json).
  auto may_write = [&](const fs::path& path) {
    return parent_stays_home(path, *household) &&
           !protected_place_of(path, *household, app_data ? std::optional<fs::path>(*app_data) : std::nullopt);
  };
  for (std::size_t i = 0; i < manifest->files.size(); ++i) {
    const Kept& kept = manifest->files[i];
    const fs::path path = kept.path;
    // Only inside the household folder, as written and as the disk has it.
    if (!path.is_absolute() || !lies_in(path.lexically_normal(), *household) || path.lexically_normal() != path ||
        !may_write(path))
      return copy_gone();
    std::error_code ec;
    if (!kept.copy) {
      // symlink_status looks at the link itself, so a link that leads nowhere is still found and
      // moved.
      auto st = fs::symlink_status(path, ec);
      if (ec || !fs::exists(st)) continue;
      const fs::path made = dir / ("made-" + std::to_string(i));
      fs::rename(path, made, ec);
      if (!ec) continue;
      // A rename cannot cross file systems, so the item is copied instead, and the original is
      // removed only after the copy succeeded.
      ec.clear();
      fs::copy(path, made, fs::copy_options::copy_symlinks | fs::copy_options::recursive, ec);
      if (ec) return fail(system_text(ec));
      fs::remove_all(path, ec);
      if (ec) return fail(system_text(ec));
      continue;
    }
    // The call may have removed the folder along with the file.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(system_text(ec));
    // The name comes from the manifest, so it is tested before it is joined to the key folder.
    if (kept.copy->empty() || !std::all_of(kept.copy->begin(), kept.copy->end(), is_key_char))
      return copy_gone();
    auto copy = read_ordinary(dir / *kept.copy, COPY_SIZE_LIMIT, Links::refuse);
    if (!copy || copy->more) return copy_gone();
    // The place checked again just before the write: a link swapped in
    // meanwhile never sends the bytes outside or onto a protected item.
    if (!may_write(path)) return copy_gone();
    if (auto written = write_atomic(path, copy->bytes); !written) return fail(std::string(written.error()));
    if (kept.mode) ::chmod(path.c_str(), *kept.mode);
  }
  // Set after the last file. If this write fails, the files are back but the caller gets a failure
  // and the flag on disk is unchanged.
  manifest->put_back = true;
  return write_history_manifest(dir, *manifest);
}

}  // namespace tovrin::mcp
