// The file facts cache: each readable file's text, its pieces and their
// counted words, kept in memory by path for as long as the file stays the
// same, so a question reads and counts only the files that changed.
#include <sys/stat.h>
#include <time.h>

#include <list>
#include <mutex>
#include <unordered_map>

#include "core/text.h"
#include "retrieval/retrieval.h"

namespace tovrin::retrieval {
namespace {

std::int64_t ns(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// What tells one version of a file from another.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// A second write within one tick of the file system's clock leaves the
// times as they were, so facts are kept only for a file last changed well
// over a tick before it was read. Times with nanoseconds come from the
// kernel's clock, whose tick is at most 10 ms; a file system that keeps
// whole seconds (or two, as FAT) has a tick that long.
bool settled(const struct stat& st, const timespec& read_at) {
  std::int64_t changed = std::max(ns(st.st_mtim), ns(st.st_ctim));
  bool fine = st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0;
  std::int64_t tick = fine ? 50'000'000 : 2'000'000'000;
  return changed + tick < ns(read_at);
}

class FactsCache {
 public:
  std::shared_ptr<const FileFacts> find(const std::string& path, const Stamp& stamp) {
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

  void keep(const std::string& path, const Stamp& stamp, std::shared_ptr<const FileFacts> facts) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end()) drop(it);
    bytes_ += facts->text.size();
    uses_.push_front(path);
    entries_.emplace(path, Entry{stamp, std::move(facts), uses_.begin()});
    while (bytes_ > facts_memory_limit && !uses_.empty()) drop(entries_.find(uses_.back()));
  }

 private:
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const FileFacts> facts;
    std::list<std::string>::iterator use;
  };

  void drop(std::unordered_map<std::string, Entry>::iterator it) {
    bytes_ -= it->second.facts->text.size();
    uses_.erase(it->second.use);
    entries_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> uses_;  // paths, the one used last first
  std::uint64_t bytes_ = 0;
};

FactsCache& cache() {
  static FactsCache c;
  return c;
}

std::shared_ptr<const FileFacts> make_facts(std::string text) {
  auto facts = std::make_shared<FileFacts>();
  facts->text = std::move(text);
  facts->utf8 = text::is_utf8(facts->text);
  if (!facts->utf8) return facts;
  facts->pieces = cut_ranges(facts->text);
  // A text with more stems than the counts can number is ranked from its
  // passages' texts instead.
  if (auto terms = count_terms(facts->text, facts->pieces)) facts->terms = std::make_shared<TextTerms>(std::move(*terms));
  return facts;
}

}  // namespace

std::shared_ptr<const FileFacts> read_file_facts(const fs::path& path, std::string_view extension) {
  timespec read_at{};
  ::clock_gettime(CLOCK_REALTIME, &read_at);
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return nullptr;
  const Stamp stamp = stamp_of(before);
  if (auto kept = cache().find(path.native(), stamp)) return kept;
  auto text = read_file_text(path, extension);
  if (!text) return nullptr;
  auto facts = make_facts(std::move(*text));
  struct stat after {};
  if (settled(before, read_at) && ::stat(path.c_str(), &after) == 0 && stamp_of(after) == stamp)
    cache().keep(path.native(), stamp, facts);
  return facts;
}

}  // namespace tovrin::retrieval
