// The one JSON reader: every JSON text the application reads, its own stores
// and everything from outside alike, passes here. Nesting is capped, nothing
// may follow the value, and every fault (bad syntax, a number past a double's
// range, too deep, a repeated key where one is refused) is a Fault: its kind
// and place, worded by Fault::text where a person or the AI reads it. Callers
// tell faults apart by kind, never by their words. Strict reading also
// refuses duplicate keys and keeps
// integers and fractions apart, and type mismatches are described in one
// style ("invalid type: string \"x\", expected a boolean") wherever records
// are read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovrin::json_read {

// Arrays and objects nested deeper than this are refused, so nothing that
// walks a value read here recurses without bound.
inline constexpr std::size_t max_depth = 256;

// Why a text did not read, and where.
struct Fault {
  enum class Kind {
    syntax,         // bad syntax, or a number past a double's range
    not_utf8,       // a byte that is not UTF-8
    nul_byte,       // a NUL byte outside a string
    too_deep,       // nesting past max_depth
    duplicate_key,  // a key its object already holds, where that is refused
    record_short,   // a record given as an array lacks a value
    record_long,    // a record given as an array has more values than fields
  };
  Kind kind = Kind::syntax;
  std::size_t offset = 0;  // the byte the fault was met at (past the key, for a repeated key)
  std::size_t line = 1, column = 1;
  std::string detail;  // syntax and not_utf8: the library's reason; duplicate_key: the key

  // The fault in words: its reason and " at line L column C" (a repeated key
  // and a record's length are named without their place), bytes that are not
  // UTF-8 shown as \xNN.
  std::string text() const;
  // The same, always with its place.
  std::string placed_text() const;
};

template <class T>
using Read = std::expected<T, Fault>;

// One JSON value followed only by white space; the same key twice in one
// object is refused, and so is nesting past `max_depth`.
Read<Json> parse_strict(std::string_view text);

// A message that carries values `around` levels deep (a command's arguments
// object is 1; a message object holding that object is 2): read as
// parse_strict reads a whole text, the nesting cap counted from those values,
// so a value that reads alone reads inside its message too.
Read<Json> parse_message(std::string_view text, std::size_t around);

// A peer's document (a tool server's message, the engine's answer, the AI's
// tool-call arguments, a feed): the same, but a key given twice in an object
// keeps its last value, as such peers expect. Read into either JSON type.
template <class J = Json>
Read<J> parse_value(std::string_view text);
extern template Read<Json> parse_value<Json>(std::string_view);
extern template Read<nlohmann::json> parse_value<nlohmann::json>(std::string_view);

// The same, with the duplicate-key check limited to the objects a record
// reads: `records` names them by their path of keys from the root ("" is the
// root object, "last_remote" the object under that key, "a.b" one deeper).
// A value a record skips is skipped whatever it holds.
Read<Json> parse_strict(std::string_view text, std::initializer_list<std::string_view> records);

// What a reader of records expects of a value, for parse_strict to follow
// while it reads (the shapes are the caller's and outlive the call).
struct Shape {
  enum class Kind {
    // Kept whole; every object inside refuses a repeated key.
    value,
    // An object of the named fields: a field given twice is refused, a key
    // that names no field is dropped with its value, whatever it holds. Or
    // an array of the fields' values in their order, read into the same
    // object: more values than fields, or fewer than `least`, are refused.
    record,
    // An array whose elements are `item`.
    list,
    // An object of any keys whose values are `item`; a later value of a key
    // replaces the earlier one.
    map,
    // Not read: kept as null (the keys of a map of them stay).
    skip,
  };
  Kind kind = Kind::value;
  std::vector<std::pair<std::string, const Shape*>> fields;  // record: at most 64
  std::size_t least = 0;                                     // record
  const Shape* item = nullptr;                               // list, map
};

// One JSON value followed only by white space, read as `shape` says. A
// value whose type is not the one its shape expects is kept whole as a
// plain value, for the record's reader to refuse.
Read<Json> parse_strict(std::string_view text, const Shape& shape);

// " at line L column C" for the byte at `offset` of `text` (the end when it
// lies past it): lines counted from 1 at each "\n", columns in bytes from 1.
std::string place_of(std::string_view text, std::size_t offset);

// The offset just past the last byte that is not JSON white space.
std::size_t end_offset(std::string_view text);

// A library exception's text without its tag ("[json.exception.…] ") or its
// own place ("parse error at line 1, column 2: ").
std::string library_reason(std::string_view what);

// How a value is named in a mismatch description: null, boolean `true`,
// integer `5`, floating point `2.5`, string "x", sequence, map.
std::string describe(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);

// Readers for one value of a field's type. `expected` names the type in the
// description ("a boolean", "u16", "f32", "a string").
Result<bool> read_bool(const Json& value);
Result<std::string> read_string(const Json& value);
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view expected);
Result<std::int64_t> read_signed(const Json& value, std::string_view expected);
// Any JSON number, kept in single precision; one that is not finite there is
// refused, so nothing read can be written back as null.
Result<float> read_f32(const Json& value);
Result<double> read_f64(const Json& value);

// Reader<T>::read(value) for the argument types commands and records use.
template <class T>
struct Reader;

template <>
struct Reader<bool> {
  static Result<bool> read(const Json& v) { return read_bool(v); }
};
template <>
struct Reader<std::string> {
  static Result<std::string> read(const Json& v) { return read_string(v); }
};
template <>
struct Reader<std::uint16_t> {
  static Result<std::uint16_t> read(const Json& v) {
    TOVRIN_TRY(n, read_unsigned(v, UINT16_MAX, "u16"));
    return static_cast<std::uint16_t>(n);
  }
};
template <>
struct Reader<std::uint32_t> {
  static Result<std::uint32_t> read(const Json& v) {
    TOVRIN_TRY(n, read_unsigned(v, UINT32_MAX, "u32"));
    return static_cast<std::uint32_t>(n);
  }
};
template <>
struct Reader<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v) { return read_unsigned(v, UINT64_MAX, "u64"); }
};
template <>
struct Reader<std::int64_t> {
  static Result<std::int64_t> read(const Json& v) { return read_signed(v, "i64"); }
};
template <>
struct Reader<float> {
  static Result<float> read(const Json& v) { return read_f32(v); }
};
template <>
struct Reader<double> {
  static Result<double> read(const Json& v) { return read_f64(v); }
};
template <>
struct Reader<Json> {
  static Result<Json> read(const Json& v) { return v; }
};

// Shortest decimal text that reads back as the same single-precision value,
// with ".0" on whole numbers (2 is "2.0", 1e20 is "1e20").
std::string format_f32(float value);

}  // namespace tovrin::json_read

namespace tovrin {
// A fault handed on as a failure text: worded here, once.
inline std::unexpected<std::string> fail(const json_read::Fault& fault) { return fail(fault.text()); }
}  // namespace tovrin
