// The iCalendar text format at its lowest level: content lines read from a
// stream with folding undone, and each line split into its name, parameters
// and value.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::calendar_reader {

// Hands out the unfolded content lines of a stream one at a time, without
// their line breaks (CRLF or LF). A line holding a NUL byte is dropped on its
// own; a UTF-8 byte-order mark before the first line is skipped. Values keep
// every other byte as written, spaces at either end included.
class ContentLines {
 public:
  explicit ContentLines(std::istream& in) : in_(in) {}
  bool next(std::string& line);

 private:
  bool physical(std::string& line);
  std::istream& in_;
  std::string pending_;
  bool has_pending_ = false;
  bool first_ = true;
};

struct Parameter {
  std::string_view name;
  std::string_view value;  // without its quotes; several values stay comma-separated
};

// One content line split up; the views point into the line.
struct ContentLine {
  std::string_view name;
  std::vector<Parameter> parameters;
  std::string_view value;
  // The first value of the named parameter (any letter case); empty when absent.
  std::string_view parameter(std::string_view name) const;
  bool has_parameter(std::string_view name) const;
};

// False for a line without a name or without the colon before its value.
bool parse_content_line(std::string_view line, ContentLine& out);

bool same_name(std::string_view a, std::string_view b);  // ASCII letters without case

// A TEXT value with its escapes undone (\\ \; \, \n \N).
std::string unescape_text(std::string_view text);

}  // namespace tovrin::calendar_reader
