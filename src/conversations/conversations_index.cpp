#include "conversations/conversations_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>

#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"

namespace tovrin::chat::index {
namespace {

// The most of the index Tovrin reads: about 200 bytes a chat.
constexpr std::uint64_t index_limit = 64u << 20;

struct Entry {
  ConversationRow row;
  FileStamp stamp;
  // Kept by its stamp only when the file had settled as it was read.
  bool settled = false;
  std::shared_ptr<const SearchText> search;
  // The entry as the index file holds it; empty until written.
  std::string text;
};

// The index of one chats folder (the folder of the HOME of the last call).
struct State {
  std::mutex lock;
  fs::path dir;
  bool loaded = false;
  std::map<std::string, Entry, std::less<>> entries;
};

State& state() {
  static State s;
  return s;
}

std::atomic<std::uint64_t> reads{0};

Result<fs::path> index_path() {
  TOVRIN_TRY(data, app_data_dir());
  return data / "chats-index.json";
}

Json stamp_json(const FileStamp& s) {
  return Json::array({s.device, s.inode, s.size, s.modified_ns, s.changed_ns});
}

Result<FileStamp> stamp_from(const Json& v) {
  if (!v.is_array() || v.size() != 5) return fail("stamp");
  FileStamp s;
  TOVRIN_TRY(device, json_read::read_unsigned(v[0], UINT64_MAX, "u64"));
  TOVRIN_TRY(inode, json_read::read_unsigned(v[1], UINT64_MAX, "u64"));
  TOVRIN_TRY(size, json_read::read_unsigned(v[2], INT64_MAX, "i64"));
  TOVRIN_TRY(modified, json_read::read_unsigned(v[3], INT64_MAX, "i64"));
  TOVRIN_TRY(changed, json_read::read_unsigned(v[4], INT64_MAX, "i64"));
  s.device = device;
  s.inode = inode;
  s.size = static_cast<std::int64_t>(size);
  s.modified_ns = static_cast<std::int64_t>(modified);
  s.changed_ns = static_cast<std::int64_t>(changed);
  return s;
}

Result<std::pair<std::string, Entry>> entry_from(const Json& v) {
  if (!v.is_object()) return fail("entry");
  for (const char* name : {"file", "id", "title", "agent_id", "updated_ms", "stamp", "settled"})
    if (!v.contains(name)) return fail(name);
  TOVRIN_TRY(file, json_read::read_string(v.at("file")));
  Entry e;
  TOVRIN_TRY(id, json_read::read_string(v.at("id")));
  TOVRIN_TRY(title, json_read::read_string(v.at("title")));
  TOVRIN_TRY(updated, json_read::read_unsigned(v.at("updated_ms"), UINT64_MAX, "u64"));
  if (!v.at("agent_id").is_null()) {
    TOVRIN_TRY(agent, json_read::read_string(v.at("agent_id")));
    e.row.agent_id = std::move(agent);
  }
  TOVRIN_TRY(stamp, stamp_from(v.at("stamp")));
  if (!v.at("settled").is_boolean()) return fail("settled");
  e.row.id = std::move(id);
  e.row.title = std::move(title);
  e.row.updated_ms = updated;
  e.stamp = stamp;
  e.settled = v.at("settled").get<bool>();
  return std::pair{std::move(file), std::move(e)};
}

Result<std::map<std::string, Entry, std::less<>>> parse_index(std::string_view text) {
  TOVRIN_TRY(v, json_read::parse_strict(text));
  if (!v.is_object() || !v.contains("chats") || !v.at("chats").is_array()) return fail("chats");
  std::map<std::string, Entry, std::less<>> out;
  for (const auto& item : v.at("chats")) {
    TOVRIN_TRY(entry, entry_from(item));
    out.insert(std::move(entry));
  }
  return out;
}

// The index file read once for the folder of this HOME; a damaged one is set
// aside and the index starts empty, to be rebuilt from the files.
Status ensure_loaded(State& s) {
  TOVRIN_TRY(dir, chats_dir());
  if (s.loaded && s.dir == dir) return {};
  s.dir = dir;
  s.entries.clear();
  s.loaded = true;
  TOVRIN_TRY(path, index_path());
  auto text = read_store(path, index_limit);
  if (!text) return {};
  if (auto parsed = parse_index(*text)) s.entries = std::move(*parsed);
  else quarantine_file(path);
  return {};
}

// An entry as the index file holds it.
std::string entry_text(const std::string& file, const Entry& e) {
  Json item = Json::object();
  item["file"] = file;
  item["id"] = e.row.id;
  item["title"] = e.row.title;
  item["agent_id"] = record::or_null(e.row.agent_id);
  item["updated_ms"] = e.row.updated_ms;
  item["stamp"] = stamp_json(e.stamp);
  item["settled"] = e.settled;
  return item.dump();
}

// The whole index from each entry's text, made when the entry last changed.
void write_index(State& s) {
  std::size_t size = 16;
  for (auto& [file, e] : s.entries) {
    if (e.text.empty()) e.text = entry_text(file, e);
    size += e.text.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out += "{\"chats\":[";
  for (const auto& [file, e] : s.entries) {
    if (out.back() != '[') out += ',';
    out += e.text;
  }
  out += "]}";
  // A failed write leaves the old index, which the stamps bring in step at the next start.
  if (auto path = index_path()) (void)files::atomic_write_private(*path, out);
}

bool is_json_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

// A `json` file of the chats folder: its name without ".json" and its status.
struct Found {
  std::string file;
  struct stat st;
};

// The `json` files of the chats folder in listing order, each looked up by
// its name in the open folder; none when it cannot be listed.
std::vector<Found> json_entries(const fs::path& dir) {
  std::vector<Found> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    struct stat st {};
    if (is_json_name(name) && ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0)
      out.push_back(Found{std::string(name.substr(0, name.size() - 5)), st});
  }
  ::closedir(d);
  return out;
}

// The entry of a file read again; nothing when it cannot be read or does
// not parse (set aside when `damaged` says so).
std::optional<Entry> read_entry(const fs::path& path, Damaged damaged) {
  bool too_large = false;
  auto read = read_chat_file(path, &too_large);
  bool aside = damaged == Damaged::set_aside;
  if (!read) {
    // Set aside, or it would lie unseen in the folder for good.
    if (aside && too_large) quarantine_file(path, "is larger than the 64 MB Tovrin opens");
    return std::nullopt;
  }
  auto row = parse_conversation_row(read->bytes);
  if (!row) {
    if (aside) quarantine_file(path);
    return std::nullopt;
  }
  return Entry{std::move(*row), read->stamp, read->settled, nullptr, {}};
}

}  // namespace

Result<ChatFile> read_chat_file(const fs::path& path, bool* too_large) {
  timespec read_at{};
  clock_gettime(CLOCK_REALTIME, &read_at);
  auto file = open_ordinary(path);
  if (!file) return fail(file.error().text);
  auto read = file->read_up_to(conversation_limit);
  if (!read) return fail(read.error().text);
  if (too_large) *too_large = read->more;
  if (read->more) return fail(std::string(too_large_text));
  if (!text::is_utf8(read->bytes)) return fail(std::string(text::not_utf8_text));
  reads.fetch_add(1, std::memory_order_relaxed);
  return ChatFile{std::move(read->bytes), FileStamp::of(file->status()), settled(file->status(), read_at)};
}

Result<std::vector<Listed>> refresh(Damaged damaged) {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (auto loaded = ensure_loaded(s); !loaded) return fail(loaded.error());
  std::map<std::string, Entry, std::less<>> next;
  std::vector<Listed> out;
  out.reserve(s.entries.size());
  const std::size_t known_before = s.entries.size();
  bool changed = false;
  for (auto& [file, st] : json_entries(s.dir)) {
    auto known = s.entries.find(file);
    if (known != s.entries.end() && known->second.settled && known->second.stamp == FileStamp::of(st)) {
      const Entry& e = known->second;
      out.push_back(Listed{file, e.row, e.stamp, e.search});
      next.insert(s.entries.extract(known));
      continue;
    }
    auto entry = read_entry(s.dir / (file + ".json"), damaged);
    changed = true;
    if (!entry) continue;
    out.push_back(Listed{file, entry->row, entry->stamp, entry->search});
    next.insert_or_assign(std::move(file), std::move(*entry));
  }
  changed = changed || next.size() != known_before;
  s.entries = std::move(next);
  if (changed) write_index(s);
  return out;
}

void saved(const std::string& file, const ConversationRow& row) {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (!ensure_loaded(s)) return;
  struct stat st {};
  if (::stat((s.dir / (file + ".json")).c_str(), &st) != 0) return;
  // Just written, so not yet settled: the next list reads it once more.
  s.entries[file] = Entry{row, FileStamp::of(st), false, nullptr, {}};
  write_index(s);
}

void removed(const std::string& file) {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (!ensure_loaded(s)) return;
  if (s.entries.erase(file) > 0) write_index(s);
}

void keep_search(const std::string& file, const FileStamp& stamp, std::shared_ptr<const SearchText> text) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.entries.find(file);
  if (it != s.entries.end() && it->second.stamp == stamp) it->second.search = std::move(text);
}

std::shared_ptr<const SearchText> kept_search(const std::string& file, const FileStamp& stamp) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.entries.find(file);
  if (it == s.entries.end() || it->second.stamp != stamp) return nullptr;
  return it->second.search;
}

std::vector<Known> without_search() {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (!ensure_loaded(s)) return {};
  std::vector<std::pair<std::uint64_t, Known>> found;
  for (const auto& [file, e] : s.entries)
    if (!e.search) found.push_back({e.row.updated_ms, Known{file, e.stamp}});
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Known> out;
  out.reserve(found.size());
  for (auto& [updated, known] : found) out.push_back(std::move(known));
  return out;
}

std::uint64_t files_read() { return reads.load(std::memory_order_relaxed); }

}  // namespace tovrin::chat::index
