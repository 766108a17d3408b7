// Reading PDFs: the PDF-reader child mode of this executable (text
// extraction over poppler, under its own processor limit), the runner that
// starts that child for the application under time and memory limits, and
// the cache that keeps each file version's text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/result.h"

namespace tovrin::pdf {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ limits

// The most text one PDF yields, in bytes.
inline constexpr std::size_t text_cap = 2'000'000;
// The most PDF bytes the child accepts on its standard input.
inline constexpr std::size_t input_limit = 67'108'864;
// The longest failure text the child sends.
inline constexpr std::size_t failure_text_limit = 1'000;
// What the runner reads of the child's reply at most.
inline constexpr std::size_t reply_read_limit = 2'001'001;
// The child's own processor-time limits, in seconds.
inline constexpr unsigned cpu_soft_seconds = 20;
inline constexpr unsigned cpu_hard_seconds = 21;
// The stack of the child's extraction thread.
inline constexpr std::size_t extraction_stack = 16 * 1024 * 1024;
// The runner's watch: wall-clock limit, footprint limit, and how often the
// time and footprint are looked at while it waits for the child's end.
inline constexpr std::int64_t reader_time_limit_ms = 15'000;
inline constexpr std::uint64_t reader_memory_limit = 1'073'741'824;
inline constexpr std::int64_t reader_poll_ms = 10;
// Children that may run at once.
inline constexpr int reader_gate_places = 2;
// Files the cache folder keeps after a write.
inline constexpr std::size_t cache_keep = 500;

inline constexpr std::string_view could_not_start_text = "Tovrin could not start its PDF reader.";
inline constexpr std::string_view cannot_read_text = "Tovrin cannot read this PDF yet.";
inline constexpr std::string_view cap_reached_text = "the text cap is reached";

// Child exit statuses besides 0 (a reply was written).
inline constexpr int status_input_failed = 2;
inline constexpr int status_extraction_broke = 3;
inline constexpr int status_reply_failed = 4;

// ------------------------------------------------------------------ UTF-8

// The bytes as UTF-8, each maximal invalid sequence replaced by one U+FFFD
// (a character cut short is one replacement, not one per byte).
std::string lossy_utf8(std::string_view bytes);
// The longest prefix of at most `max_bytes` that ends on a character
// boundary of the (UTF-8) text.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// ------------------------------------------------------------------ extraction

// The text sink the extractor writes into: never longer than text_cap
// bytes. A piece that would cross the cap is refused whole and sets
// `capped`; the extractor stops at the first refusal.
class CappedText {
 public:
  // Each write stores its piece whole or fails with cap_reached_text.
  Status write_bytes(std::string_view piece);
  Status write_str(std::string_view piece) { return write_bytes(piece); }
  Status write_char(char32_t c);
  // Formatted text, stored one character at a time as it is formatted.
  template <class... Args>
  Status write_formatted(fmt::format_string<Args...> format, Args&&... args) {
    return write_each_char(fmt::format(format, std::forward<Args>(args)...));
  }
  Status flush() { return {}; }

  bool capped() const { return capped_; }
  const std::string& bytes() const { return buffer_; }
  std::string take() { return std::move(buffer_); }

 private:
  Status write_each_char(std::string_view text);
  std::string buffer_;
  bool capped_ = false;
};

// Why a PDF gave no text, in one of three forms.
struct ExtractError {
  enum class Kind { Pdf, Io, Format };
  Kind kind = Kind::Pdf;
  std::string cause;
  // "PDF error: {}", "IO error: {}" or "Formating error: {}".
  std::string text() const;
};

// The PDF's text, at most text_cap bytes, or why there is none. Runs in the
// PDF-reader child only: the parser never runs in the application itself.
std::expected<std::string, ExtractError> extract_pdf_text(std::string bytes);

// What the extractor's raw output becomes: invalid UTF-8 replaced, NUL and
// the five ligatures replaced, cut at text_cap, split initials repaired.
std::string finish_text(std::string_view raw);

// True when position i of the characters starts a split initial such as
// "T his" or "W HEN".
bool spaced_initial_at(std::u32string_view chars, std::size_t i);

// The child mode: reads one PDF from standard input, answers "T" and the
// text or "E" and a failure text on standard output; the exit status.
int pdf_reader_main();

// ------------------------------------------------------------------ runner

// Where the reader child's program comes from: this process's own
// executable, unless a test sets another. Nothing means it cannot be found.
using ReaderProgram = std::function<std::optional<fs::path>()>;
void set_reader_program(ReaderProgram provider);  // nullptr: this executable

// Why the reader gave no text.
struct ReaderFault {
  enum class Kind {
    could_not_start,  // the child did not start
    cannot_read,      // it broke, ran out of time or room, or said nothing
    reported,         // it named a fault of the document
  };
  Kind kind = Kind::cannot_read;
  std::string details;  // reported: the reader's words

  // could_not_start_text, cannot_read_text, or the reader's words.
  std::string text() const;
};

// The text of a PDF read by a child of this executable, at most two at a
// time, the child killed after 15 seconds or past 1 GiB. Blocking.
std::expected<std::string, ReaderFault> run_pdf_reader(std::string_view bytes);
// How many readers wait for a place at that gate now.
int readers_waiting();

// ------------------------------------------------------------------ cache

struct FileStamp {
  std::uint64_t modified_ms = 0;
  std::uint64_t size = 0;
};

// Modification time (milliseconds since 1970, rounded down) and size, links
// followed; nothing when the file cannot be read or is dated before 1970.
std::optional<FileStamp> file_stamp(const fs::path& path);

// "v4|{path}|{ms}|{size}", the path as given with invalid UTF-8 replaced,
// and the key's 64-bit FNV-1a hash in 16 hex digits.
std::string cache_key(const fs::path& path, const FileStamp& stamp);
std::string cache_name(std::string_view key);

// The text of a PDF on disk, read once per version of the file and kept in
// the application data folder's "pdf-text". Nothing when it cannot be read.
std::optional<std::string> pdf_text_cached(const fs::path& path);

// Keeps the 500 newest files of the cache folder.
void prune_pdf_text_cache(const fs::path& dir);

// Removes all but the `keep` newest regular files of `dir` (by modification
// time, ties in listing order); nothing when the folder cannot be listed whole.
void keep_newest_entries(const fs::path& dir, std::size_t keep);

// Bytes as UTF-8 when they are valid, else as Windows-1252.
std::string decode_legacy_text(std::string bytes);

}  // namespace tovrin::pdf
