// The workings the worked answers of one prompt share per file: the file taken
// apart into lines and lowered lines once, and the cache that keeps them.
#include <algorithm>
#include <functional>

#include "answers/answers.h"
#include "answers/text_util.h"

#include "core/text.h"

namespace tovrin::answers {

using namespace detail;

namespace {

void append_ascii_lowered(std::string& out, std::string_view s) {
  std::size_t at = out.size();
  out.append(s);
  text::lower_ascii_in_place(out.data() + at, s.size());
}

}  // namespace

// ------------------------------------------------------------------ one file's pass

const std::string& FilePass::lowered_name() {
  if (!lowered_name_) lowered_name_ = lower(name_);
  return *lowered_name_;
}

const std::vector<std::string_view>& FilePass::lines() {
  if (!lines_) lines_ = split_lines(text_);
  return *lines_;
}

void FilePass::lower_lines() {
  if (lowered_made_) return;
  lowered_made_ = true;
  const auto& all = lines();
  lowered_.reserve(text_.size());
  starts_.reserve(all.size() + 1);
  ascii_.reserve(all.size());
  for (std::string_view line : all) {
    starts_.push_back(lowered_.size());
    bool plain = text::is_ascii(line);
    ascii_.push_back(plain);
    if (plain)
      append_ascii_lowered(lowered_, line);
    else
      lowered_ += lower(line);
    lowered_ += '\n';
  }
  starts_.push_back(lowered_.size());
}

std::string_view FilePass::lowered(std::size_t i) {
  lower_lines();
  return std::string_view(lowered_).substr(starts_[i], starts_[i + 1] - starts_[i] - 1);
}

bool FilePass::ascii(std::size_t i) {
  lower_lines();
  return ascii_[i];
}

std::string_view FilePass::lowered_piece(std::size_t i, std::string_view piece, std::string& scratch) {
  if (ascii(i)) {
    std::string_view line = lines()[i];
    return lowered(i).substr(static_cast<std::size_t>(piece.data() - line.data()), piece.size());
  }
  scratch = lower(piece);
  return scratch;
}

std::vector<std::size_t> FilePass::lines_holding(std::string_view word) {
  lower_lines();
  std::vector<std::size_t> out;
  if (word.empty()) return out;
  // One search over the whole lowered text, skipping ahead by the word's
  // bytes; after a hit, on from the start of the next line.
  const std::boyer_moore_horspool_searcher searcher(word.begin(), word.end());
  const char* const begin = lowered_.data();
  const char* const end = begin + lowered_.size();
  for (const char* from = begin;;) {
    const char* hit = std::search(from, end, searcher);
    if (hit == end) break;
    auto next = std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::size_t>(hit - begin));
    out.push_back(static_cast<std::size_t>(next - starts_.begin()) - 1);
    from = begin + *next;
  }
  return out;
}

// ------------------------------------------------------------------ the cache

WorkingsCache::FileWorkings& WorkingsCache::workings(const FileText& file) {
  // The same text handed in again is found by where it lies; an equal copy
  // by name and text, and remembered by where it lies too.
  if (auto known = by_text_.find(file.text.data()); known != by_text_.end()) {
    Entry& entry = entries_[known->second];
    if (entry.name == file.name && entry.text.size() == file.text.size()) return entry.workings;
  }
  auto less = [&](std::size_t index, std::string_view name) { return entries_[index].name < name; };
  auto at = std::lower_bound(by_name_.begin(), by_name_.end(), std::string_view(file.name), less);
  for (auto i = at; i != by_name_.end() && entries_[*i].name == file.name; ++i) {
    if (entries_[*i].text == file.text) {
      by_text_[file.text.data()] = *i;
      return entries_[*i].workings;
    }
  }
  entries_.emplace_back(file);
  std::size_t index = entries_.size() - 1;
  by_name_.insert(at, index);
  by_text_[file.text.data()] = index;
  return entries_.back().workings;
}

FilePass& WorkingsCache::pass_of(WorkingsCache* cache, const FileText& file, std::optional<FilePass>& spare) {
  if (cache) return cache->workings(file).pass;
  spare.emplace(file.name, file.text);
  return *spare;
}

}  // namespace tovrin::answers
