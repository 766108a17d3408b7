// Files attached to a chat message: text files and PDFs read as one line of
// text, pictures as a data URL of their bytes (HEIC and HEIF converted to
// JPEG, sideways photos turned upright by the picture tool first), within
// the size and picture-size limits.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatch.h"
#include "core/result.h"

namespace tovrin::chat {

namespace fs = std::filesystem;

// Bytes of a text file or a PDF read at most.
inline constexpr std::uint64_t attachment_text_limit = 10'000'000;
// Bytes of a picture, on disk and once converted or turned.
inline constexpr std::uint64_t attachment_picture_limit = 12'000'000;
// Width times height of a picture.
inline constexpr std::uint64_t attachment_pixel_limit = 250'000'000;
// Characters of collapsed text kept.
inline constexpr std::size_t attachment_char_limit = 24'000;
// The picture tool's watch: wall-clock limit, footprint limit, poll interval;
// and what of its error output is kept.
inline constexpr std::int64_t picture_tool_time_limit_ms = 30'000;
inline constexpr std::uint64_t picture_tool_memory_limit = 2'147'483'648;
inline constexpr std::int64_t picture_tool_poll_ms = 10;
inline constexpr std::size_t picture_tool_output_keep = 65'536;

struct Attachment {
  std::string name;
  std::string kind;  // "text" or "image"
  std::string text;
  std::optional<std::string> data_url;
  bool truncated = false;
  std::uint64_t chars = 0;
};
Json to_json(const Attachment& a);

// A file the household picked: the outside-file check, then the file read
// as attach_file reads it, from the descriptor that check opened.
Result<Attachment> read_attachment(std::string_view path);
// Reads one file as an attachment; the failure is the sentence the page shows.
Result<Attachment> attach_file(const fs::path& path);

struct PixelSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
// The size a PNG, GIF, WebP or JPEG header gives; nothing for anything else.
std::optional<PixelSize> picture_pixel_size(std::string_view bytes);

struct JpegOrientation {
  std::uint16_t value = 0;
  std::size_t offset = 0;  // of the value's two bytes in the whole file
  bool little_endian = false;
};
// The EXIF orientation entry of JPEG bytes, when there is one.
std::optional<JpegOrientation> read_jpeg_orientation(std::string_view bytes);

// The picture tool's arguments that write `input` as a JPEG to `output`,
// flipped ("horizontal" or "vertical") and turned clockwise by `rotation`
// degrees when asked.
std::vector<std::string> turn_upright(const fs::path& input, const fs::path& output, int rotation,
                                      std::optional<std::string_view> flip);
// Runs the picture tool, killed after 30 seconds or past 2 GiB; fails with
// what it said, or with why it gave no JPEG.
Status convert_to_jpeg(const std::vector<std::string>& args, const fs::path& output);
// Reads the tool's error output to its end, keeping the first 65,536 bytes,
// then closes the pipe.
std::string collect_sips_output(int fd);

// Runs of white space as single spaces, none at either end.
std::string collapse_white_space(std::string_view text);

// read_attachment, a task.
void add_attachment_commands(dispatch::Table& t);

}  // namespace tovrin::chat
