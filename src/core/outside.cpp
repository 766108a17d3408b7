/*
 * Cuts text into lines, either from a stream arriving in blocks or from one whole text. For a
 * stream, the caller appends a block, then calls next until it returns nothing, and takes the rest
 * at the end. Two offsets into one buffer, start_ never past searched_, carry the state between
 * calls.
 */
#include "core/outside.h"

#include <cstring>

namespace tovrin::outside {

void LineSplitter::append(std::string_view bytes) {
  if (too_long_) return;
  // Whole lines handed out are dropped before the buffer grows, so it holds
  // at most one unfinished line and one block.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    // Both offsets shift together, or the next search would skip bytes.
    searched_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string_view> LineSplitter::next() {
  if (too_long_) return std::nullopt;
  const char* from = buffer_.data() + searched_;
  const void* lf = std::memchr(from, '\n', buffer_.size() - searched_);
  if (!lf) {
    searched_ = buffer_.size();
    if (searched_ - start_ > max_line_) {
      too_long_ = true;
      buffer_ = {};
      start_ = searched_ = 0;
    }
    return std::nullopt;
  }
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data());
  // A "\r" still counts here: with a cap of 4, "abcd\r\n" measures 5 and is refused.
  if (end - start_ > max_line_) {
    too_long_ = true;
    buffer_ = {};
    start_ = searched_ = 0;
    return std::nullopt;
  }
  std::string_view line(buffer_.data() + start_, end - start_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  start_ = searched_ = end + 1;
  return line;
}

std::string LineSplitter::take_rest() {
  // Whole lines not yet fetched with next would come out here too, unsplit.
  std::string rest = too_long_ ? std::string() : buffer_.substr(start_);
  buffer_.clear();
  start_ = searched_ = 0;
  return rest;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a "\n" the "\r" stays: "a\r" yields "a\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace tovrin::outside
