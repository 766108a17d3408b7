/*
 * Turns raw iCalendar text into logical lines and splits each into views of its name, parameters
 * and value. Callers loop on next(), which joins folded lines, and pass each line to
 * parse_content_line(); unescape_text() is left to the caller, since only text values carry
 * escapes. The string must stay unchanged while its views are in use.
 */
#include "content_lines.h"

namespace tovrin::calendar_reader {

bool ContentLines::physical(std::string& line) {
  if (!std::getline(in_, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (first_) {
    first_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  }
  return true;
}

// Folding shows only on the following line, so this reads one line ahead and keeps the first that
// is no continuation in `pending_` for the next call. "ab" followed by a line of two spaces and
// "cd" gives "ab cd": one space goes, the other stays.
bool ContentLines::next(std::string& line) {
  for (;;) {
    if (has_pending_) {
      line.swap(pending_);
      has_pending_ = false;
    } else if (!physical(line)) {
      return false;
    }
    // Continuation lines begin with one space or tab, which folding added.
    while (physical(pending_)) {
      if (!pending_.empty() && (pending_.front() == ' ' || pending_.front() == '\t')) {
        line.append(pending_, 1, std::string::npos);
      } else {
        has_pending_ = true;
        break;
      }
    }
    // Checked after unfolding, so a NUL in a continuation drops the whole logical line.
    if (line.find('\0') != std::string::npos) continue;
    if (line.empty()) continue;
    return true;
  }
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string_view ContentLine::parameter(std::string_view wanted) const {
  for (const Parameter& p : parameters) {
    if (same_name(p.name, wanted)) return p.value;
  }
  return {};
}

bool ContentLine::has_parameter(std::string_view wanted) const {
  for (const Parameter& p : parameters) {
    if (same_name(p.name, wanted)) return true;
  }
  return false;
}

// For `DTSTART;TZID=Europe/Berlin:20240310T090000` this gives the name DTSTART, one parameter TZID
// and the value after the colon. On false, `out` may be partly filled.
bool parse_content_line(std::string_view line, ContentLine& out) {
  out.parameters.clear();
  std::size_t i = 0;
  while (i < line.size() && line[i] != ';' && line[i] != ':') ++i;
  if (i == 0 || i == line.size()) return false;
  out.name = line.substr(0, i);
  while (line[i] == ';') {
    ++i;
    const std::size_t name_start = i;
    while (i < line.size() && line[i] != '=' && line[i] != ':' && line[i] != ';') ++i;
    if (i == line.size()) return false;
    Parameter parameter{line.substr(name_start, i - name_start), {}};
    if (line[i] == '=') {
      ++i;
      const std::size_t value_start = i;
      bool quoted = false;
      // A quoted value may hold ';', ':' and ','; it ends at its closing quote.
      while (i < line.size() && (quoted || (line[i] != ';' && line[i] != ':'))) {
        if (line[i] == '"') quoted = !quoted;
        ++i;
      }
      if (i == line.size()) return false;
      std::string_view value = line.substr(value_start, i - value_start);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      parameter.value = value;
    }
    out.parameters.push_back(parameter);
  }
  if (line[i] != ':') return false;
  out.value = line.substr(i + 1);
  return true;
}

std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end is kept; after any other, the next character stands for
    // itself unless it is n or N.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tovrin::calendar_reader
