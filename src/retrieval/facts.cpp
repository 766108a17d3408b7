// The file facts cache: each readable file's text, its pieces and their
// counted words, kept in memory by path for as long as the file stays the
// same, so a question reads and counts only the files that changed. Once
// the cache has been quiet a while, a background writer writes the pieces
// and counted words to one file under Application Support (one atomic
// write), so a restart does not count them again; the file is read whole
// the first time any facts are asked for, and written once more when the
// application stops cleanly.
#include <sys/stat.h>
#include <time.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/files.h"
#include "core/text.h"
#include "retrieval/retrieval.h"

namespace tovrin::retrieval {
namespace {

// ------------------------------------------------------------------ the stored form

// The file: the magic line, the format's version, the number of entries,
// the entries, and a checksum of everything before it. An entry: its path,
// the file's stamp, and its body (the text's length, whether it is UTF-8,
// the pieces, and the counted words when there are any). A body's counted
// words are marked 0 when they were not counted (written before words were
// counted as a file is first read; counted when taken), 1 when they follow
// and 2 when there are none to give (a text that is not UTF-8, or one with
// more stems than they can number). Numbers are little-endian, as this
// machine writes them.
constexpr std::string_view store_magic = "TOVRIN FILE FACTS\n";
constexpr std::uint32_t store_version = 1;
constexpr std::string_view store_name = "file-facts.cache";

static_assert(std::endian::native == std::endian::little);

// A checksum of eight bytes at a time: the stored file is told from a
// damaged one, at the speed of reading memory.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 0x9E37'79B9'7F4A'7C15ull ^ bytes.size();
  auto mix = [&](std::uint64_t word) {
    h ^= word;
    h *= 0xBF58'476D'1CE4'E5B9ull;
    h ^= h >> 31;
  };
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  mix(tail);
  return h;
}

class Writer {
 public:
  std::string bytes;
  template <class T>
  void number(T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void text(std::string_view s) {
    number(static_cast<std::uint32_t>(s.size()));
    bytes.append(s);
  }
  template <class T>
  void numbers(const std::vector<T>& values) {
    number(static_cast<std::uint32_t>(values.size()));
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  }
};

// Reads what a Writer wrote; any read past the end leaves it failed, and
// every later read gives zeros.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool ok() const { return ok_; }
  bool done() const { return rest_.empty(); }
  template <class T>
  T number() {
    T value{};
    if (auto b = take(sizeof value); !b.empty()) std::memcpy(&value, b.data(), sizeof value);
    return value;
  }
  std::string_view text() { return take(number<std::uint32_t>()); }
  std::string_view take(std::size_t n) {
    if (!ok_ || n > rest_.size()) {
      ok_ = false;
      return {};
    }
    auto out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  template <class T>
  bool numbers(std::vector<T>& out) {
    std::size_t n = number<std::uint32_t>();
    if (!ok_ || n > rest_.size() / sizeof(T)) return ok_ = false;
    out.resize(n);
    if (n > 0) std::memcpy(out.data(), take(n * sizeof(T)).data(), n * sizeof(T));
    return ok_;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

void write_stamp(Writer& w, const FileStamp& s) {
  w.number(s.device);
  w.number(s.inode);
  w.number(s.size);
  w.number(s.modified_ns);
  w.number(s.changed_ns);
}

FileStamp read_stamp(Reader& r) {
  FileStamp s;
  s.device = r.number<std::uint64_t>();
  s.inode = r.number<std::uint64_t>();
  s.size = r.number<std::int64_t>();
  s.modified_ns = r.number<std::int64_t>();
  s.changed_ns = r.number<std::int64_t>();
  return s;
}

std::string encode_body(const FileFacts& facts) {
  Writer w;
  w.number(static_cast<std::uint64_t>(facts.text.size()));
  w.number(static_cast<std::uint8_t>(facts.utf8));
  w.number(static_cast<std::uint32_t>(facts.pieces.size()));
  for (auto [a, b] : facts.pieces) {
    w.number(static_cast<std::uint64_t>(a));
    w.number(static_cast<std::uint64_t>(b));
  }
  w.number(static_cast<std::uint8_t>(facts.terms ? 1 : 2));
  if (facts.terms) {
    w.text(facts.terms->stems);
    w.numbers(facts.terms->stem_ends);
    w.number(static_cast<std::uint32_t>(facts.terms->pieces.size()));
    for (const auto& piece : facts.terms->pieces) {
      w.number(piece.words);
      w.numbers(piece.counts);
    }
  }
  return std::move(w.bytes);
}

// The words of a text's pieces counted; nothing for a text that is not
// UTF-8 or holds more stems than they can number.
std::shared_ptr<const TextTerms> counted_terms(const FileFacts& facts) {
  if (!facts.utf8) return nullptr;
  auto terms = count_terms(facts.text, facts.pieces);
  return terms ? std::make_shared<const TextTerms>(std::move(*terms)) : nullptr;
}

// The stored facts of `text`, which the file holds now; nothing when they do
// not fit it (another length, another encoding, a piece or a count out of
// place), so they are never trusted beyond what they can be checked for.
// Words stored uncounted are counted now (`uncounted` then set).
std::shared_ptr<const FileFacts> decode_body(std::string_view body, std::string& text, bool& uncounted) {
  Reader r(body);
  auto facts = std::make_shared<FileFacts>();
  if (r.number<std::uint64_t>() != text.size()) return nullptr;
  facts->utf8 = r.number<std::uint8_t>() != 0;
  if (!r.ok() || facts->utf8 != text::is_utf8(text)) return nullptr;
  std::size_t pieces = r.number<std::uint32_t>();
  if (!r.ok() || pieces > body.size() / 16) return nullptr;
  facts->pieces.reserve(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    auto a = r.number<std::uint64_t>();
    auto b = r.number<std::uint64_t>();
    if (a > b || b > text.size()) return nullptr;
    facts->pieces.emplace_back(a, b);
  }
  const auto counted = r.number<std::uint8_t>();
  if (counted > 2) return nullptr;
  if (counted == 1) {
    auto terms = std::make_shared<TextTerms>();
    terms->stems = r.text();
    if (!r.numbers(terms->stem_ends)) return nullptr;
    std::uint32_t last = 0;  // every stem holds at least one byte
    for (std::uint32_t end : terms->stem_ends) {
      if (end <= last) return nullptr;
      last = end;
    }
    if (last != terms->stems.size()) return nullptr;
    const std::uint64_t stems = terms->stem_ends.size();
    if (r.number<std::uint32_t>() != pieces) return nullptr;
    terms->pieces.resize(pieces);
    for (auto& piece : terms->pieces) {
      piece.words = r.number<std::uint32_t>();
      if (!r.numbers(piece.counts)) return nullptr;
      for (std::size_t i = 0; i < piece.counts.size(); ++i)
        if ((piece.counts[i] >> TextTerms::count_bits) >= stems || (i > 0 && piece.counts[i] <= piece.counts[i - 1]))
          return nullptr;
    }
    if (!r.ok() || !r.done()) return nullptr;
    terms->index_pieces();
    facts->terms = std::move(terms);
  }
  if (!r.ok() || !r.done()) return nullptr;
  facts->text = std::move(text);
  uncounted = counted == 0;
  if (uncounted) facts->terms = counted_terms(*facts);
  return facts;
}

std::optional<fs::path> store_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / store_name;
}

// ------------------------------------------------------------------ the cache

class FactsCache {
 public:
  static FactsCache& cache();

  std::shared_ptr<const FileFacts> find(const std::string& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    if (it->second.stamp != stamp) {
      drop(it);
      return nullptr;
    }
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return it->second.facts;
  }

  // The stored body for this version of the file, the stored file read the
  // first time; an entry for another version is forgotten.
  struct Stored {
    std::shared_ptr<const std::string> bytes;  // holds `body`
    std::string_view body;
  };
  std::optional<Stored> stored(const std::string& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    load_locked();
    auto it = stored_.find(path);
    if (it == stored_.end()) return std::nullopt;
    if (it->second.stamp != stamp) {
      stored_.erase(it);
      return std::nullopt;
    }
    return Stored{stored_bytes_, it->second.body};
  }

  // Where kept facts come from: worked out now, or the stored file; the
  // stored file is out of date unless they come from it as they are.
  enum class Origin { read, stored, stored_uncounted };
  void keep(const std::string& path, const FileStamp& stamp, std::shared_ptr<const FileFacts> facts, Origin origin) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end()) drop(it);
    stored_.erase(path);
    bytes_ += facts->text.size();
    uses_.push_front(path);
    entries_.emplace(path, Entry{stamp, std::move(facts), uses_.begin()});
    while (bytes_ > facts_memory_limit && !uses_.empty()) drop(entries_.find(uses_.back()));
    ++(origin == Origin::read ? figures_.read : figures_.from_store);
    if (origin != Origin::stored) {
      dirty_ = true;
      last_change_ = std::chrono::steady_clock::now();
      start_writer_locked();
      changed_.notify_all();
    }
  }

  // Writes the stored file when it is out of date, one write at a time.
  void save() {
    std::lock_guard writing(write_mutex_);
    std::unique_lock lock(mutex_);
    if (dirty_) write_locked(lock);
  }

  void forget() {
    std::lock_guard writing(write_mutex_);
    std::lock_guard lock(mutex_);
    entries_.clear();
    uses_.clear();
    bytes_ = 0;
    stored_.clear();
    stored_bytes_.reset();
    loaded_ = false;
    path_.clear();
    dirty_ = false;
    figures_ = {};
    // After a stop whose writer has ended, a writer may start again.
    if (stopping_ && !writer_.joinable()) stopping_ = writer_started_ = false;
  }

  FileFactsFigures figures() {
    std::lock_guard lock(mutex_);
    return figures_;
  }

  // The clean stop: the writer stopped (a write under way finished first),
  // then what it had still to write written. No writer starts after it; a
  // later call does nothing.
  void stop() {
    std::thread writer;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      writer = std::move(writer_);
    }
    changed_.notify_all();
    if (writer.joinable()) writer.join();
    save();
  }

 private:
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const FileFacts> facts;
    std::list<std::string>::iterator use;
  };
  struct StoredEntry {
    FileStamp stamp;
    std::string_view body;
  };

  void drop(std::unordered_map<std::string, Entry>::iterator it) {
    bytes_ -= it->second.facts->text.size();
    uses_.erase(it->second.use);
    entries_.erase(it);
  }

  // Reads the stored file once; a damaged one, or one of another version,
  // is moved aside and nothing of it is used.
  void load_locked() {
    if (loaded_) return;
    loaded_ = true;
    auto path = store_path();
    if (!path) return;
    path_ = *path;
    sweep_once(*path);
    auto read = read_ordinary(*path, facts_store_limit);
    if (!read) return;  // none yet, or not an ordinary file
    auto bytes = std::make_shared<std::string>(std::move(read->bytes));
    if (read->more || !index(*bytes)) {
      stored_.clear();
      quarantine_file(*path, read->more ? "is larger than its limit" : "is damaged or from another version");
      figures_.set_aside = true;
      return;
    }
    stored_bytes_ = std::move(bytes);
  }

  bool index(std::string_view bytes) {
    if (bytes.size() < store_magic.size() + 16 || !bytes.starts_with(store_magic)) return false;
    std::string_view checked = bytes.substr(0, bytes.size() - 8);
    std::uint64_t sum;
    std::memcpy(&sum, bytes.data() + checked.size(), 8);
    Reader r(checked.substr(store_magic.size()));
    if (r.number<std::uint32_t>() != store_version || sum != checksum(checked)) return false;
    std::uint32_t count = r.number<std::uint32_t>();
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
      std::string path(r.text());
      FileStamp stamp = read_stamp(r);
      std::string_view body = r.take(r.number<std::uint64_t>());
      stored_.insert_or_assign(std::move(path), StoredEntry{stamp, body});
    }
    return r.ok() && r.done();
  }

  // A temporary left by a save that was killed goes, once a process.
  static void sweep_once(const fs::path& path) {
    static std::once_flag once;
    std::call_once(once, [&] { sweep_temporaries_of(path); });
  }

  void start_writer_locked() {
    if (writer_started_ || stopping_) return;
    writer_started_ = true;
    try {
      writer_ = std::thread([this] { run_writer(); });
    } catch (...) {
      // Without the thread the stored file is written at exit.
    }
  }

  // Waits for a change, then for the cache to be quiet, then writes.
  void run_writer() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || dirty_; });
      auto quiet = std::chrono::milliseconds(facts_store_quiet_ms);
      while (!stopping_ && dirty_ && std::chrono::steady_clock::now() - last_change_ < quiet)
        changed_.wait_until(lock, last_change_ + quiet);
      if (stopping_) return;
      lock.unlock();
      save();
    }
  }

  // Writes the stored file from what is kept now: the facts in memory, used
  // last first, then the stored entries not used since the file was read
  // whose files are as they were, until the size limit.
  void write_locked(std::unique_lock<std::mutex>& lock) {
    dirty_ = false;
    struct Kept {
      std::string path;
      FileStamp stamp;
      std::shared_ptr<const FileFacts> facts;
    };
    std::vector<Kept> kept;
    kept.reserve(entries_.size());
    for (const auto& path : uses_) {
      const auto& entry = entries_.at(path);
      kept.push_back({path, entry.stamp, entry.facts});
    }
    std::vector<std::pair<std::string, StoredEntry>> old(stored_.begin(), stored_.end());
    auto old_bytes = stored_bytes_;  // holds the old entries' bodies
    const fs::path path = path_;
    lock.unlock();

    // Written where it was read from, and only while that folder is there
    // (Tovrin makes it at start; a HOME that has gone gets nothing).
    std::error_code ec;
    if (path.empty() || !fs::is_directory(path.parent_path(), ec)) {
      lock.lock();
      return;
    }
    Writer w;
    w.bytes.append(store_magic);
    w.number(store_version);
    w.number(std::uint32_t{0});  // the count, set below
    std::uint32_t count = 0;
    auto add = [&](std::string_view name, const FileStamp& stamp, std::string_view body) {
      if (w.bytes.size() + name.size() + body.size() + 64 > facts_store_limit) return false;
      w.text(name);
      write_stamp(w, stamp);
      w.number(static_cast<std::uint64_t>(body.size()));
      w.bytes.append(body);
      ++count;
      return true;
    };
    bool room = true;
    for (std::size_t i = 0; i < kept.size() && room; ++i) room = add(kept[i].path, kept[i].stamp, encode_body(*kept[i].facts));
    for (std::size_t i = 0; i < old.size() && room; ++i) {
      struct stat st {};
      if (::stat(old[i].first.c_str(), &st) != 0 || FileStamp::of(st) != old[i].second.stamp) continue;
      room = add(old[i].first, old[i].second.stamp, old[i].second.body);
    }
    std::memcpy(w.bytes.data() + store_magic.size() + 4, &count, 4);
    w.number(checksum(w.bytes));
    auto written = files::atomic_write_private(path, w.bytes);
    lock.lock();
    if (written)
      ++figures_.writes;
    else
      std::fprintf(stderr, "tovrin: the file facts could not be saved: %s\n", written.error().text().c_str());
  }

  std::mutex write_mutex_;  // one write at a time, in the order asked
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> uses_;  // paths, the one used last first
  std::uint64_t bytes_ = 0;
  // The stored file as read, and its entries not yet taken.
  std::shared_ptr<const std::string> stored_bytes_;
  std::unordered_map<std::string, StoredEntry> stored_;
  bool loaded_ = false;
  fs::path path_;  // where the stored file was read from, and is written
  // What the writer waits on.
  std::condition_variable changed_;
  bool dirty_ = false;  // the stored file is out of date
  bool stopping_ = false;
  bool writer_started_ = false;
  std::chrono::steady_clock::time_point last_change_{};
  std::thread writer_;
  FileFactsFigures figures_;
};

// Never destroyed: a thread may still ask for facts while the process ends.
FactsCache& FactsCache::cache() {
  static FactsCache* c = new FactsCache;
  return *c;
}

FactsCache& cache() { return FactsCache::cache(); }

// The facts of a text just read (a text that is not UTF-8 has no pieces,
// and nothing to count).
std::shared_ptr<const FileFacts> make_facts(std::string text) {
  auto facts = std::make_shared<FileFacts>();
  facts->text = std::move(text);
  facts->utf8 = text::is_utf8(facts->text);
  if (facts->utf8) facts->pieces = cut_ranges(facts->text);
  facts->terms = counted_terms(*facts);
  return facts;
}

}  // namespace

std::shared_ptr<const FileFacts> kept_file_facts(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  return cache().find(path.native(), FileStamp::of(st));
}

std::shared_ptr<const FileFacts> read_file_facts(const fs::path& path, std::string_view extension) {
  timespec read_at{};
  ::clock_gettime(CLOCK_REALTIME, &read_at);
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return nullptr;
  const FileStamp stamp = FileStamp::of(before);
  if (auto kept = cache().find(path.native(), stamp)) return kept;
  auto text = read_file_text(path, extension);
  if (!text) return nullptr;
  std::shared_ptr<const FileFacts> facts;
  auto origin = FactsCache::Origin::read;
  if (auto stored = cache().stored(path.native(), stamp)) {
    bool uncounted = false;
    facts = decode_body(stored->body, *text, uncounted);
    origin = uncounted ? FactsCache::Origin::stored_uncounted : FactsCache::Origin::stored;
  }
  if (!facts) {
    facts = make_facts(std::move(*text));
    origin = FactsCache::Origin::read;
  }
  struct stat after {};
  if (settled(before, read_at) && ::stat(path.c_str(), &after) == 0 && FileStamp::of(after) == stamp)
    cache().keep(path.native(), stamp, facts, origin);
  return facts;
}

void save_file_facts() { cache().save(); }

void stop_file_facts() { cache().stop(); }

void forget_file_facts() { cache().forget(); }

FileFactsFigures file_facts_figures() { return cache().figures(); }

}  // namespace tovrin::retrieval
