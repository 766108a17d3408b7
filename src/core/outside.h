// Bytes from outside: what a tool server, the engine or another computer's
// AI, the update feed, the calendar reader, the network tools and scan or
// house files hand the application. One rule holds for all of them, written
// once in the place that reads each kind:
//
//   - a size cap: an answer, a line or an event past its cap ends that read
//     (an archive is streamed to a file, never held whole);
//   - a nesting cap: every JSON text is read by core/json_read (at most
//     json_read::max_depth levels), and nothing walks outside JSON deeper;
//   - a deadline: every call and every child program ends by a time, not
//     only after a silence (children: platform::drain_until_exit);
//   - line splitting that looks at each byte once (LineSplitter below);
//   - text that reaches the household or the AI is passed through
//     text::clean_outside first (no control or direction-override
//     characters).
//
// A peer that breaks one of these fails that call, that server or that check
// with a clear sentence; the app, the chat turn and every other command go on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::outside {

// Splits a stream of bytes into lines at "\n", searching each byte once
// however the bytes arrive. A line longer than the cap (counted as its bytes
// arrive, before its end is seen) is never handed out: the splitter drops
// what it holds and stays broken, and its reader ends the connection.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  void append(std::string_view bytes);

  // The next whole line without its "\n" (a "\r" before it is removed), valid
  // until the next call; nothing when no whole line is held or the cap was
  // passed.
  std::optional<std::string_view> next();

  // What is left after the last line end: the end of a stream that stops
  // without one. Empties the splitter.
  std::string take_rest();

  // A line passed the cap.
  bool too_long() const { return too_long_; }
  std::size_t max_line() const { return max_line_; }

 private:
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;     // the held line's first byte
  std::size_t searched_ = 0;  // searched up to here without a line end
  bool too_long_ = false;
};

// The lines of a whole text, by the splitter's rule: each ends at "\n", a
// "\r" before it removed (so "\r\n" ends one line, and a "\r" elsewhere stays
// in its line). A last line without "\n" counts; the empty text after a
// last "\n" is no line, so "" has none and "a\n" has one.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tovrin::outside
