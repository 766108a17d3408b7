#include "core/json_read.h"

#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <set>
#include <type_traits>
#include <vector>

namespace tovrin {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace json_read {
namespace {

// Bytes that are not UTF-8 shown as \xNN, so a failure text about them is
// itself a valid string.
std::string escape_invalid_utf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  auto cont = [&](std::size_t at) { return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool ok = n > 0;
    for (std::size_t k = 1; ok && k < n; ++k) ok = cont(i + k);
    if (ok && n == 3) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && n == 4) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
    }
  }
  return out;
}

// The offset just past the `n`th key (counted from 1) of `text`, which is
// valid JSON up to there.
std::size_t key_end_offset(std::string_view text, std::size_t n) {
  std::string open;  // per open bracket: '{' an object awaiting a key, '}' one awaiting a value, '['
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{' || c == '[') {
      open += c;
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
    } else if (c == ',' || c == ':') {
      if (!open.empty() && open.back() != '[') open.back() = c == ',' ? '{' : '}';
    } else if (c == '"') {
      bool is_key = !open.empty() && open.back() == '{';
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (is_key && --n == 0) return std::min(i + 1, text.size());
    }
  }
  return text.size();
}

Fault make_fault(std::string_view text, Fault::Kind kind, std::size_t offset, std::string detail = {}) {
  Fault fault{kind, std::min(offset, text.size()), 1, 1, std::move(detail)};
  for (std::size_t i = 0; i < fault.offset; ++i) {
    if (text[i] == '\n') {
      ++fault.line;
      fault.column = 1;
    } else {
      ++fault.column;
    }
  }
  return fault;
}

// Builds the value like the library's own reader and refuses a key that an
// object already holds. Led either by key paths (the objects named are
// checked, every object when none is named) or by a Shape.
template <class J>
class StrictSax {
 public:
  using Kind = Shape::Kind;

  // Every object checked for repeated keys, or (`any_keys`) none.
  StrictSax(J& root, std::string_view text, bool any_keys)
      : dom_(root, false), text_(text), any_keys_(any_keys) {}
  StrictSax(J& root, std::string_view text, std::initializer_list<std::string_view> records)
      : dom_(root, false), text_(text), records_(records) {}
  StrictSax(J& root, std::string_view text, const Shape& shape)
      : dom_(root, false), text_(text), shaped_(true), root_shape_(&shape) {}

  bool null() { return take(false) == Take::keep ? dom_.null() : ok(); }
  bool boolean(bool v) { return take(false) == Take::keep ? dom_.boolean(v) : ok(); }
  bool number_integer(typename J::number_integer_t v) {
    return take(false) == Take::keep ? dom_.number_integer(v) : ok();
  }
  bool number_unsigned(typename J::number_unsigned_t v) {
    return take(false) == Take::keep ? dom_.number_unsigned(v) : ok();
  }
  bool number_float(typename J::number_float_t v, const typename J::string_t& s) {
    return take(false) == Take::keep ? dom_.number_float(v, s) : ok();
  }
  bool string(typename J::string_t& v) { return take(false) == Take::keep ? dom_.string(v) : ok(); }
  bool binary(typename J::binary_t& v) { return take(false) == Take::keep ? dom_.binary(v) : ok(); }

  bool start_object(std::size_t n) {
    if (!deeper()) return false;
    if (take(true) != Take::keep) return ok();
    Level level;
    level.object = true;
    if (shaped_) {
      const Shape* shape = next_;
      if (shape && shape->kind != Kind::record && shape->kind != Kind::map) shape = nullptr;
      level.shape = shape;
      level.checked = !shape || shape->kind == Kind::record;
    } else {
      level.path = child_path();
      level.checked = records_.empty() && !any_keys_;
      for (auto r : records_) level.checked = level.checked || r == level.path;
    }
    levels_.push_back(std::move(level));
    return dom_.start_object(n);
  }

  bool key(typename J::string_t& k) {
    ++keys_met_;
    if (skip_depth_ > 0) return true;
    Level& level = levels_.back();
    if (level.shape && level.shape->kind == Kind::record) {
      const auto& fields = level.shape->fields;
      std::size_t i = 0;
      while (i < fields.size() && fields[i].first != k) ++i;
      if (i == fields.size()) {
        drop_next_ = true;
        return true;
      }
      std::uint64_t bit = i < 64 ? std::uint64_t{1} << i : 0;  // a record names at most 64 fields
      if (level.seen & bit) return duplicate(k);
      level.seen |= bit;
      next_ = fields[i].second;
      return dom_.key(k);
    }
    if (level.shape) {  // a map
      next_ = level.shape->item;
      return dom_.key(k);
    }
    next_ = nullptr;
    if (!shaped_) level.last_key = k;
    if (level.checked && !level.keys.insert(k).second) return duplicate(k);
    return dom_.key(k);
  }

  bool end_object() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    levels_.pop_back();
    return dom_.end_object();
  }

  bool start_array(std::size_t n) {
    if (!deeper()) return false;
    if (take(true) != Take::keep) return ok();
    Level level;
    if (shaped_) {
      const Shape* shape = next_;
      if (shape && shape->kind != Kind::record && shape->kind != Kind::list) shape = nullptr;
      level.shape = shape;
      level.as_record = shape && shape->kind == Kind::record;
    } else {
      level.path = child_path();
    }
    bool as_record = level.as_record;
    levels_.push_back(std::move(level));
    return as_record ? dom_.start_object(n) : dom_.start_array(n);
  }

  bool end_array() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    Level& level = levels_.back();
    if (level.as_record && level.index < level.shape->least) {
      error_ = fault_at(Fault::Kind::record_short, end_offset(text_));
      return false;
    }
    bool as_record = level.as_record;
    levels_.pop_back();
    return as_record ? dom_.end_object() : dom_.end_array();
  }

  // Every fault the library finds (its syntax errors and a number past the
  // range of a double alike), with its place.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (!error_) error_ = fault_at(Fault::Kind::syntax, position - (position > 0), library_reason(e.what()));
    return false;
  }

  const std::optional<Fault>& error() const { return error_; }

  // Levels of a message around the values the cap counts from.
  void allow_around(std::size_t levels) { around_ = levels; }

 private:
  enum class Take { keep, drop, fail };

  bool ok() const { return !error_; }

  Fault fault_at(Fault::Kind kind, std::size_t offset, std::string detail = {}) const {
    return make_fault(text_, kind, offset, std::move(detail));
  }

  bool duplicate(const std::string& k) {
    error_ = fault_at(Fault::Kind::duplicate_key, key_end_offset(text_, keys_met_), k);
    return false;
  }

  bool deeper() {
    if (++depth_ <= max_depth + around_) return true;
    error_ = fault_at(Fault::Kind::too_deep, offset_hint());
    return false;
  }

  // The depth limit is met at an opening bracket; the library does not say
  // where, so the place is found by counting brackets outside strings.
  std::size_t offset_hint() const {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      char c = text_[i];
      if (in_string) {
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > max_depth + around_) return i;
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    return text_.size();
  }

  // Called as each value begins: whether it goes into the result, with its
  // shape left in next_.
  Take take(bool container) {
    if (skip_depth_ > 0) {
      if (container) ++skip_depth_;
      return Take::drop;
    }
    if (!shaped_) return Take::keep;
    const Shape* shape = nullptr;
    if (levels_.empty()) {
      shape = root_shape_;
    } else if (Level& parent = levels_.back(); parent.as_record) {
      const auto& fields = parent.shape->fields;
      if (parent.index == fields.size()) {
        error_ = fault_at(Fault::Kind::record_long, end_offset(text_));
        return Take::fail;
      }
      typename J::string_t name = fields[parent.index].first;
      shape = fields[parent.index].second;
      ++parent.index;
      dom_.key(name);
    } else if (parent.object) {
      shape = next_;
    } else if (parent.shape) {  // a list
      shape = parent.shape->item;
    }
    if (drop_next_ || (shape && shape->kind == Kind::skip)) {
      if (!drop_next_) dom_.null();
      drop_next_ = false;
      if (container) skip_depth_ = 1;
      return Take::drop;
    }
    next_ = shape;
    return Take::keep;
  }

  struct Level {
    std::string path;  // key paths only
    bool object = false;
    bool checked = false;
    std::set<std::string> keys;
    std::string last_key;
    const Shape* shape = nullptr;  // a record, list or map being followed
    bool as_record = false;        // a record given as an array
    std::size_t index = 0;         // its next field
    std::uint64_t seen = 0;        // a record's fields met so far
  };

  // The path of a value starting now: its parent's path and its key
  // (elements of an array all share "[]").
  std::string child_path() const {
    if (levels_.empty()) return "";
    const Level& parent = levels_.back();
    std::string step = parent.object ? parent.last_key : "[]";
    return parent.path.empty() ? step : parent.path + "." + step;
  }

  std::size_t depth_ = 0;
  std::size_t around_ = 0;
  nlohmann::detail::json_sax_dom_parser<J> dom_;
  std::string_view text_;
  bool any_keys_ = false;
  std::vector<std::string_view> records_;
  bool shaped_ = false;
  const Shape* root_shape_ = nullptr;
  const Shape* next_ = nullptr;
  bool drop_next_ = false;
  std::size_t skip_depth_ = 0;
  std::vector<Level> levels_;
  std::size_t keys_met_ = 0;
  std::optional<Fault> error_;
};

// Reads the texts the library reads without a fault, a buffer at a time
// where the library takes a byte at a time, into exactly the value the
// library builds: the same types, numbers converted by the same C library
// calls, a repeated key kept in its first place with its last value. It
// answers nothing for everything else (bad syntax, a byte that is not UTF-8,
// a byte-order mark, nesting past the cap, a repeated key where one is
// refused), and the library's reader then reads the text again, so every
// fault is found and placed by that one reader.
template <class J>
class FastReader {
 public:
  FastReader(std::string_view text, std::size_t depth_cap, bool refuse_repeats)
      : text_(text), depth_cap_(depth_cap), refuse_repeats_(refuse_repeats) {}

  std::optional<J> read() {
    if (text_.starts_with('\xEF') || !text::is_utf8(text_)) return std::nullopt;
    J root;
    std::vector<J*> open;  // the containers read into, outermost first
    J* slot = &root;       // where the next value goes
    for (;;) {
      skip_space();
      if (at('{') || at('[')) {
        if (open.size() == depth_cap_) return std::nullopt;
        *slot = at('{') ? J::object() : J::array();
        ++i_;
        open.push_back(slot);
        skip_space();
        if (!at(slot->is_object() ? '}' : ']')) {
          if (!(slot = first_slot(*slot))) return std::nullopt;
          continue;
        }
        ++i_;
        open.pop_back();
      } else if (!scalar(*slot)) {
        return std::nullopt;
      }
      if (!(slot = next_slot(open))) break;
    }
    skip_space();
    if (!open.empty() || i_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }

  void skip_space() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\n' || text_[i_] == '\r' || text_[i_] == '\t')) ++i_;
  }

  // The slot of a container's first element, just past its bracket.
  J* first_slot(J& container) { return container.is_object() ? member_slot(container) : &container.emplace_back(); }

  // "key": read into the object, its slot returned.
  J* member_slot(J& object) {
    std::string key;
    if (!at('"') || !string(key)) return nullptr;
    skip_space();
    if (!at(':')) return nullptr;
    ++i_;
    if (refuse_repeats_ && object.contains(key)) return nullptr;
    return &object[std::move(key)];
  }

  // After a value: the slot of the next element, closing the containers
  // that end first; nothing at the end of the outermost value or a fault
  // (told apart by `open` being empty).
  J* next_slot(std::vector<J*>& open) {
    while (!open.empty()) {
      skip_space();
      J& container = *open.back();
      if (at(',')) {
        ++i_;
        skip_space();
        if (container.is_object()) return member_slot(container);
        return &container.emplace_back();
      }
      if (!at(container.is_object() ? '}' : ']')) return nullptr;
      ++i_;
      open.pop_back();
    }
    return nullptr;
  }

  bool scalar(J& slot) {
    if (at('"')) {
      std::string s;
      if (!string(s)) return false;
      slot = std::move(s);
      return true;
    }
    if (at('-') || (i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9')) return number(slot);
    if (word("true")) slot = true;
    else if (word("false")) slot = false;
    else if (word("null")) slot = nullptr;
    else return false;
    return true;
  }

  bool word(std::string_view w) {
    if (text_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // Eight bytes at a time past those a string holds as they are: none is a
  // control character, a quote or a backslash.
  static bool plain_word(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return !(((x - ones * 0x20) & ~x & highs) | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\')));
  }

  // A string from its opening quote; the text is already known to be UTF-8.
  bool string(std::string& out) {
    ++i_;
    out.reserve(closing_quote() - i_);
    for (;;) {
      std::size_t run = i_;
      while (run + 8 <= text_.size() && plain_word(text_.data() + run)) run += 8;
      while (run < text_.size() && static_cast<unsigned char>(text_[run]) >= 0x20 && text_[run] != '"' &&
             text_[run] != '\\')
        ++run;
      out.append(text_.data() + i_, run - i_);
      i_ = run;
      if (at('"')) {
        ++i_;
        return true;
      }
      if (!at('\\') || !escape(out)) return false;
    }
  }

  // Where the string that begins at i_ ends: the first quote after an even
  // number of backslashes (the text's end when there is none).
  std::size_t closing_quote() const {
    for (std::size_t at = i_;;) {
      const void* q = std::memchr(text_.data() + at, '"', text_.size() - at);
      if (!q) return text_.size();
      std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(q) - text_.data());
      std::size_t slashes = 0;
      while (quote - slashes > i_ && text_[quote - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return quote;
      at = quote + 1;
    }
  }

  bool escape(std::string& out) {
    if (i_ + 1 >= text_.size()) return false;
    char c = text_[i_ + 1];
    i_ += 2;
    static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
    if (auto k = from.find(c); k != std::string_view::npos) {
      out += to[k];
      return true;
    }
    if (c != 'u') return false;
    int code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (text_.substr(i_, 2) != "\\u") return false;
      i_ += 2;
      int low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0) return false;
    text::append_utf8(out, static_cast<char32_t>(code));
    return true;
  }

  // Four hex digits as a number, or -1.
  int hex4() {
    if (i_ + 4 > text_.size()) return -1;
    int code = 0;
    for (char c : text_.substr(i_, 4)) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    i_ += 4;
    return code;
  }

  std::size_t digits() {
    std::size_t from = i_;
    while (i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9') ++i_;
    return i_ - from;
  }

  // A number by JSON's grammar, converted as the library converts it: an
  // integer by strtoull or (with a sign) strtoll, one past their range and
  // every other number by strtod, with the locale's decimal point.
  bool number(J& slot) {
    const std::size_t from = i_;
    bool negative = at('-');
    if (negative) ++i_;
    if (at('0')) ++i_;
    else if (digits() == 0) return false;
    bool integer = true;
    if (at('.')) {
      ++i_;
      if (digits() == 0) return false;
      integer = false;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (digits() == 0) return false;
      integer = false;
    }
    std::string token(text_.substr(from, i_ - from));
    if (auto dot = token.find('.'); dot != std::string::npos) token[dot] = decimal_point_;
    errno = 0;
    if (integer && !negative) {
      auto n = std::strtoull(token.c_str(), nullptr, 10);
      if (errno == 0) {
        slot = static_cast<typename J::number_unsigned_t>(n);
        return true;
      }
    } else if (integer) {
      auto n = std::strtoll(token.c_str(), nullptr, 10);
      if (errno == 0) {
        slot = static_cast<typename J::number_integer_t>(n);
        return true;
      }
    }
    double d = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
    slot = d;
    return true;
  }

  static char decimal_point() {
    const std::lconv* l = std::localeconv();
    return l && l->decimal_point ? *l->decimal_point : '.';
  }

  std::string_view text_;
  char decimal_point_ = decimal_point();
  std::size_t i_ = 0;
  std::size_t depth_cap_;
  bool refuse_repeats_;
};

template <class J, class Led>
Read<J> read_with(std::string_view text, Led&& led, std::size_t around = 0) {
  // The library takes a NUL byte as the end of the text, which would let
  // anything after one through; no JSON text holds one unescaped.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(make_fault(text, Fault::Kind::nul_byte, nul));
  if constexpr (std::is_same_v<std::decay_t<Led>, bool>) {
    if (auto fast = FastReader<J>(text, max_depth + around, !led).read()) return std::move(*fast);
  }
  J root;
  StrictSax<J> sax(root, text, std::forward<Led>(led));
  sax.allow_around(around);
  bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (ok) return root;
  Fault fault = sax.error() ? *sax.error() : make_fault(text, Fault::Kind::syntax, text.size(), "invalid JSON");
  // A syntax fault met at or after the first byte that is not UTF-8 is that byte's.
  if (fault.kind == Fault::Kind::syntax) {
    std::size_t bad = text::utf8_prefix(text);
    if (bad < text.size() && fault.offset >= bad) fault.kind = Fault::Kind::not_utf8;
  }
  return std::unexpected(std::move(fault));
}

}  // namespace

Read<Json> parse_strict(std::string_view text) { return read_with<Json>(text, false); }

Read<Json> parse_strict(std::string_view text, std::initializer_list<std::string_view> records) {
  return read_with<Json>(text, records);
}

Read<Json> parse_strict(std::string_view text, const Shape& shape) { return read_with<Json>(text, shape); }

Read<Json> parse_message(std::string_view text, std::size_t around) { return read_with<Json>(text, false, around); }

template <class J>
Read<J> parse_value(std::string_view text) {
  return read_with<J>(text, true);
}
template Read<Json> parse_value<Json>(std::string_view);
template Read<nlohmann::json> parse_value<nlohmann::json>(std::string_view);

std::string Fault::text() const {
  switch (kind) {
    case Kind::duplicate_key: return "duplicate field `" + escape_invalid_utf8(detail) + "`";
    case Kind::record_short: return "a record given as an array lacks a value";
    case Kind::record_long: return "a record given as an array has more values than fields";
    default: return placed_text();
  }
}

std::string Fault::placed_text() const {
  std::string place = " at line " + std::to_string(line) + " column " + std::to_string(column);
  switch (kind) {
    case Kind::nul_byte: return "a NUL byte, which JSON never holds unescaped," + place;
    case Kind::too_deep: return "nested deeper than " + std::to_string(max_depth) + " levels" + place;
    case Kind::syntax:
    case Kind::not_utf8: return escape_invalid_utf8(detail) + place;
    default: return text() + place;
  }
}

std::string library_reason(std::string_view what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: <reason>",
  // "[json.exception.out_of_range.406] <reason>"
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

std::string place_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::size_t end_offset(std::string_view text) {
  std::size_t e = text.size();
  while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\n' || text[e - 1] == '\r' || text[e - 1] == '\t')) --e;
  return e;
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      double d = v.get<double>();
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      std::string s(buf, r.ptr);
      if (s.find_first_of(".e") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return fail("invalid value: " + describe(v) + ", expected " + std::string(expected));
    return n;
  }
  if (v.is_number_integer()) return fail("invalid value: " + describe(v) + ", expected " + std::string(expected));
  return fail(invalid_type(v, expected));
}

Result<std::int64_t> read_signed(const Json& v, std::string_view expected) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX))
      return fail("invalid value: " + describe(v) + ", expected " + std::string(expected));
    return static_cast<std::int64_t>(n);
  }
  return fail(invalid_type(v, expected));
}

Result<double> read_f64(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  double d = v.get<double>();
  if (!std::isfinite(d)) return fail(invalid_type(v, "f64"));
  return d;
}

Result<float> read_f32(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f32"));
  float f = static_cast<float>(v.get<double>());
  if (!std::isfinite(f)) return fail(invalid_type(v, "a finite f32"));
  return f;
}

std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then laid out as decimal or exponent form.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exp10 = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
  int k = kk - length;
  std::string out;
  if (0 <= k && kk <= 13) {
    out = digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (0 < kk && kk <= 13) {
    out = digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (-6 < kk && kk <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out = digits + "e" + std::to_string(kk - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return negative ? "-" + out : out;
}

}  // namespace json_read
}  // namespace tovrin
