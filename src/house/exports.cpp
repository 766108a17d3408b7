// The house exports: the house page filled into the viewer template, the
// pictures and clips checked and stripped before they are written, and the
// room scanner's store page.
#include "house/exports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/base64.h"
#include "core/config.h"
#include "core/files.h"
#include "core/text.h"
#include "files/files.h"
#include "platform/open.h"

namespace tovrin::house {
namespace {

namespace fs = std::filesystem;

// The template is a few megabytes at most; this is far above it.
constexpr std::uint64_t template_limit = 64u << 20;

// The text quoted as a debug string: quotes, backslashes and control
// characters escaped, the rest as it is.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return text::scrub_utf8(out + "\"");
}

bool good_stem(std::string_view stem) {
  if (stem.empty() || stem.size() > 60 || stem.front() == '-') return false;
  for (char c : stem)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::uint32_t read_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t read_be64(const unsigned char* p) { return (std::uint64_t{read_be32(p)} << 32) | read_be32(p + 4); }

bool kept_chunk(std::string_view type) {
  static constexpr std::string_view kept[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
                                              "cHRM", "sRGB", "iCCP", "sBIT", "pHYs"};
  for (auto k : kept)
    if (type == k) return true;
  return false;
}

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view box_does_not_fit = "the MP4 has a box that does not fit";

bool is_container(std::string_view type) {
  static constexpr std::string_view containers[] = {"moov", "trak", "mdia", "minf", "dinf",
                                                    "stbl", "edts", "mvex", "moof", "traf"};
  for (auto c : containers)
    if (type == c) return true;
  return false;
}

// Walks the boxes in [begin, end) of `data`, changing them in place.
Status walk_boxes(std::string& data, std::uint64_t begin, std::uint64_t end, int depth) {
  // Containers nest a handful deep in any real file; this bound keeps a
  // crafted one from exhausting the stack.
  if (depth > 64) return fail(std::string(box_does_not_fit));
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  std::uint64_t at = begin;
  while (end - at >= 8) {
    std::uint64_t size = read_be32(bytes + at);
    std::uint64_t header = 8;
    if (size == 1) {
      if (end - at < 16) return fail("the MP4 ends inside a box header");
      size = read_be64(bytes + at + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return fail(std::string(box_does_not_fit));
    std::string_view type(data.data() + at + 4, 4);
    const std::uint64_t content = at + header;
    const std::uint64_t content_size = size - header;
    if (type == "mvhd" || type == "tkhd" || type == "mdhd") {
      // Version and flags, then the two times: 4 bytes each in version 0, 8
      // in version 1. A box that ends at its flags holds no times; one that
      // ends inside them does not fit its own fields.
      if (content_size > 4) {
        const std::uint64_t times = bytes[content] == 1 ? 16 : 8;
        if (content_size < 4 + times) return fail(std::string(box_does_not_fit));
        std::memset(bytes + content + 4, 0, times);
      }
    } else if (type == "udta" || type == "meta") {
      std::memcpy(bytes + at + 4, "free", 4);
      std::memset(bytes + content, 0, content_size);
    } else if (is_container(type)) {
      if (auto walked = walk_boxes(data, content, content + content_size, depth + 1); !walked) return walked;
    }
    at += size;
  }
  return {};
}

// The most numbered names one stem and kind is given.
constexpr int max_numbered = 999;

// The first free name among STEM.KIND, STEM-2.KIND, ... STEM-999.KIND, made
// there as an empty file so no other export takes it; a name held by
// anything at all (a dangling link too) is taken. `made` is the file made.
Result<fs::path> claim_name(const fs::path& folder, std::string_view stem, std::string_view kind, struct stat& made) {
  for (int n = 1; n <= max_numbered; ++n) {
    std::string name(stem);
    if (n > 1) name += "-" + std::to_string(n);
    name += ".";
    name += kind;
    fs::path candidate = folder / name;
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail("Tovrin could not save " + name + " in Exports: " + os_error_text(errno));
    ::fstat(fd, &made);
    ::close(fd);
    return candidate;
  }
  return fail("Exports already holds " + std::to_string(max_numbered) + " files named " + std::string(stem) + "." +
              std::string(kind) + " and its numbered copies; move some of them elsewhere and try again.");
}

// The export written whole under a name claimed for it; on a failure the
// claimed name goes again, so nothing is left of it.
Result<std::string> write_export(const fs::path& folder, std::string_view stem, std::string_view kind,
                                 std::string_view file) {
  struct stat made {};
  TOVRIN_TRY(target, claim_name(folder, stem, kind, made));
  if (auto written = write_atomic(target, file); !written) {
    struct stat now {};
    if (::lstat(target.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
      ::unlink(target.c_str());
    return fail(written.error());
  }
  return text::scrub_utf8(target.native());
}

}  // namespace

Result<std::string> fill_house_slot(std::string_view template_text, std::string_view payload_json) {
  auto open = template_text.find(house_slot_opener);
  if (open == std::string_view::npos)
    return fail("the viewer template has no house slot; rebuild it with `make page` (web/, the viewer build)");
  const std::size_t after = open + house_slot_opener.size();
  auto close = template_text.find(house_slot_closer, after);
  if (close == std::string_view::npos) return fail("the viewer template's house slot is never closed");
  std::string page;
  page.reserve(template_text.size() + payload_json.size() + payload_json.size() / 8);
  page.append(template_text.substr(0, after));
  for (char c : payload_json) {
    if (c == '<')
      page += "\\u003c";
    else
      page += c;
  }
  page.append(template_text.substr(close));
  return page;
}

Result<std::string> export_house_page(std::string_view payload_json, std::string_view rel,
                                      const fs::path& resource_dir) {
  if (!text::lower_ascii(rel).ends_with(".html")) return fail("an exported house page must be named .html");
  if (resource_dir.empty())
    return fail("the viewer template is missing; build it with `make page` (this copy of Tovrin cannot find its own folder)");
  const fs::path place = resource_dir / std::string(viewer_template);
  auto read = read_ordinary(place, template_limit);
  if (!read || read->more)
    return fail("the viewer template is missing; build it with `make page` so that " + text::scrub_utf8(place.native()) +
                " is there" + (read ? std::string(" (it is too large)") : " (" + read.error().text + ")"));
  TOVRIN_TRY(page, fill_house_slot(text::scrub_utf8(read->bytes), payload_json));
  auto saved = files::save_edited_file(rel, page, std::nullopt);
  if (!saved) return fail(std::move(saved).error().text);
  return std::move(*saved);
}

Result<std::string> strip_png(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 8) != png_signature) return fail("this is not a PNG picture");
  std::string out(png_signature);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint64_t at = 8;
  while (true) {
    if (bytes.size() - at < 12) return fail("the PNG has no end");
    const std::uint64_t whole = std::uint64_t{read_be32(p + at)} + 12;
    if (whole > bytes.size() - at) return fail("the PNG ends part way through a chunk");
    std::string_view type = bytes.substr(at + 4, 4);
    if (kept_chunk(type)) out.append(bytes.substr(at, whole));
    at += whole;
    if (type == "IEND") break;
  }
  return out;
}

Result<std::string> strip_mp4(std::string bytes) {
  if (bytes.size() <= 12 || std::string_view(bytes).substr(4, 4) != "ftyp") return fail("this is not an MP4 video");
  if (auto walked = walk_boxes(bytes, 0, bytes.size(), 0); !walked) return fail(walked.error());
  return bytes;
}

Result<std::string> save_house_export(std::string_view kind, std::string_view stem, std::string data) {
  if (!good_stem(stem)) return fail(debug_quoted(stem) + " is not a file name this app writes");
  if (data.size() >= export_data_limit) return fail("the file is too large to save");
  if (auto fault = base64::decode_in_place(data)) return fail("the file did not arrive whole: " + *fault);
  std::string file;
  if (kind == "png") {
    TOVRIN_TRY(png, strip_png(data));
    file = std::move(png);
  } else if (kind == "mp4") {
    TOVRIN_TRY(mp4, strip_mp4(std::move(data)));
    file = std::move(mp4);
  } else {
    return fail(debug_quoted(kind) + " is not a picture or a clip");
  }
  TOVRIN_TRY(root, household_dir());
  const fs::path folder = root / "Exports";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return write_export(folder, stem, kind, file);
}

Status open_room_scanner_page() {
  auto opened = platform::open_and_wait(std::string(config::room_scanner_store_address));
  if (!opened) return fail(opened.error());
  if (!*opened) return fail("Search for Room Scanner in the App Store instead.");
  return {};
}

}  // namespace tovrin::house
