// The PDF text cache: one entry per version of a file (path, modification
// time, size) in the application data folder's "pdf-text", holding the text
// or marking that the reader failed on that version.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "pdf/pdf.h"

namespace tovrin::pdf {
namespace {

// The whole of a regular file (links followed).
std::optional<std::string> read_whole(const fs::path& path) {
  struct stat st {};
  // Other kinds of file are refused before opening, since reading a pipe, for instance, could
  // block without end.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// One version's text from its cache entries, or read and stored.
std::optional<std::string> read_version(const fs::path& path, const fs::path& dir, const std::string& name) {
  const fs::path text_entry = dir / (name + ".txt");
  const fs::path failed_entry = dir / (name + ".failed");

  // A stored text that is not valid UTF-8 is ignored, and the lookup goes on as if it were
  // missing.
  if (auto stored = read_whole(text_entry); stored && text::is_utf8(*stored)) return stored;
  struct stat st {};
  // The marker's existence is the whole message, so its content is not read. It spares a file
  // version that failed once from being tried at each request.
  if (::stat(failed_entry.c_str(), &st) == 0) return std::nullopt;

  auto bytes = read_whole(path);
  if (!bytes) return std::nullopt;
  auto text = run_pdf_reader(*bytes);
  // Frees the PDF's bytes before the text is cut and stored, so both need not stay in memory.
  bytes.reset();
  if (!text) {
    // A reader that did not start says nothing about the file, so no marker is written and a later
    // call tries again.
    if (text.error().kind == ReaderFault::Kind::could_not_start) return std::nullopt;
    if (files::atomic_write_private(failed_entry, "")) prune_pdf_text_cache(dir);
    return std::nullopt;
  }
  // The cap is applied before storing, so the first caller gets the same text as later ones that
  // read the entry.
  std::string kept(cut_at_char_boundary(*text, text_cap));
  if (files::atomic_write_private(text_entry, kept)) prune_pdf_text_cache(dir);
  return kept;
}

// The versions being read in this process: a second asker of one waits for
// the first one's answer rather than starting a reader of its own.
using Answer = std::shared_future<std::optional<std::string>>;
// Guards the map below; it is held for the insert and the erase, not while a file is read.
std::mutex reading_mutex;
std::unordered_map<std::string, Answer> reading;

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A time before 1970 gives no stamp, as the unsigned cast below would wrap.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  FileStamp stamp;
  // Whole milliseconds: 12 s and 345,678,901 ns give 12000 + 345 = 12345.
  stamp.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  return stamp;
}

std::string cache_key(const fs::path& path, const FileStamp& stamp) {
  // The leading tag is hashed with the rest, so changing it gives each file a new entry name and
  // leaves the old entries unused until pruning.
  return "v4|" + lossy_utf8(path.native()) + "|" + std::to_string(stamp.modified_ms) + "|" + std::to_string(stamp.size);
}

std::string cache_name(std::string_view key) {
  // 64-bit FNV-1a: each byte is mixed in before the multiplication. The result names files on
  // disk, so any change here orphans the stored entries.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : key) {
    // Where char is signed, a byte above 127 would otherwise be sign-extended and alter the upper
    // bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  // Sixteen hex digits, zero-padded, and the closing null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

void keep_newest_entries(const fs::path& dir, std::size_t keep) {
  struct Entry {
    fs::path path;
    std::uint64_t modified_ms;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off removes nothing, since the entries seen so far may not include the
    // newest.
    if (ec) return;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto stamp = file_stamp(it->path());
    if (!stamp) continue;
    entries.push_back({it->path(), stamp->modified_ms});
  }
  if (entries.size() <= keep) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified_ms > b.modified_ms; });
  // Newest come first after the sort, so with keep 3 and 5 entries, indexes 3 and 4 are removed. A
  // failed removal does not stop the loop.
  for (std::size_t i = keep; i < entries.size(); ++i) fs::remove(entries[i].path, ec);
}

void prune_pdf_text_cache(const fs::path& dir) { keep_newest_entries(dir, cache_keep); }

// Turns the path into a versioned entry name and lets one caller per name do the reading. The
// first caller registers a future, reads and publishes the answer; callers arriving meanwhile wait
// on that future.
std::optional<std::string> pdf_text_cached(const fs::path& path) {
  auto stamp = file_stamp(path);
  if (!stamp) return std::nullopt;
  auto app_data = app_data_dir();
  if (!app_data) return std::nullopt;
  const fs::path dir = *app_data / "pdf-text";
  const std::string name = cache_name(cache_key(path, *stamp));

  const std::string key = (dir / name).native();
  std::promise<std::optional<std::string>> mine;
  std::optional<Answer> theirs;
  {
    std::lock_guard lock(reading_mutex);
    auto [it, first] = reading.try_emplace(key, mine.get_future().share());
    if (!first) theirs = it->second;
  }
  // Waits outside the lock, because the reading thread needs it to remove its entry. get also
  // rethrows an exception the reader passed on.
  if (theirs) return theirs->get();
  // Removes the entry on return and on throw alike, and only the first caller gets this far. The
  // answer is set before the removal, so whoever found the entry gets a result, and later callers
  // start from the disk cache.
  struct Done {
    const std::string& key;
    ~Done() {
      std::lock_guard lock(reading_mutex);
      reading.erase(key);
    }
  } done{key};
  try {
    auto answer = read_version(path, dir, name);
    mine.set_value(answer);
    return answer;
  } catch (...) {
    // Without this, waiting callers would get a broken-promise error in place of the real cause.
    mine.set_exception(std::current_exception());
    throw;
  }
}

}  // namespace tovrin::pdf
