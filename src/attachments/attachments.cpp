/*
 * Turns one open file into an Attachment, choosing the picture or the text path by the lower-cased
 * extension alone. Both entry points, attach_file and read_attachment, meet in attach_open with a
 * descriptor already open. A picture is read whole, converted if it is HEIC or HEIF, measured,
 * turned upright when its orientation entry asks for it, then encoded; the picture tool works on
 * temporary files that go with their holders. Text is checked as UTF-8 or passed through the PDF
 * reader, then collapsed, counted and cut.
 */
#include "attachments/attachments.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "core/base64.h"
#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "pdf/pdf.h"
#include "platform/clock.h"
#include "platform/footprint.h"
#include "platform/picture_tool.h"
#include "platform/process.h"
#include "retrieval/retrieval.h"

namespace tovrin::chat {
namespace {

// Lower case and without the dot, as lower_extension gives them.
constexpr std::string_view text_extensions[] = {"md",  "txt", "csv", "log",  "yml",
                                                "yaml", "xml", "json", "toml", "html"};

// No extension counts as text, so such a file is read and refused only if its bytes are not UTF-8.
bool is_text_extension(std::string_view ext) {
  return ext.empty() || ext == "pdf" || std::ranges::find(text_extensions, ext) != std::end(text_extensions);
}

// ------------------------------------------------------------------ bytes

std::uint32_t byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
// These readers do not check bounds, so the caller must first know that the last byte read is
// there. The bytes 02 80 give 640 here; le16 gives 640 for 80 02.
std::uint32_t be16(std::string_view b, std::size_t i) { return byte_at(b, i) << 8 | byte_at(b, i + 1); }
std::uint32_t le16(std::string_view b, std::size_t i) { return byte_at(b, i) | byte_at(b, i + 1) << 8; }
std::uint32_t le24(std::string_view b, std::size_t i) { return le16(b, i) | byte_at(b, i + 2) << 16; }
std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i) | le16(b, i + 2) << 16; }

// Walks the segments from just after the two-byte start marker until a frame header gives the
// size. Unlike read_jpeg_orientation it steps over stray bytes until the next 0xFF.
std::optional<PixelSize> jpeg_size(std::string_view b) {
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (byte_at(b, pos) != 0xFF) {
      ++pos;
      continue;
    }
    std::uint32_t m = byte_at(b, pos + 1);
    // These markers stand alone, with no length after them to skip by.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      pos += 2;
    } else if (m == 0xFF) {
      // A run of 0xFF is padding before a marker; one step lets the last of them be read as the
      // marker's lead.
      pos += 1;
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (pos + 9 > b.size()) return std::nullopt;
      // The header stores height before width, after the length and one precision byte, so the two
      // are swapped into PixelSize order.
      return PixelSize{be16(b, pos + 7), be16(b, pos + 5)};
    } else {
      // The length counts its own two bytes but not the marker's two, hence the 2 added. Even a
      // length of 0 moves on, so the loop ends.
      pos += be16(b, pos + 2) + 2;
    }
  }
  return std::nullopt;
}

// The byte after "VP8" tells the three layouts apart, and each keeps its size in another place and
// form.
std::optional<PixelSize> webp_size(std::string_view b) {
  if (b.size() < 16 || b.substr(8, 4) != "WEBP" || b.substr(12, 3) != "VP8") return std::nullopt;
  switch (b[15]) {
    case ' ':
      if (b.size() < 30 || b.substr(23, 3) != "\x9D\x01\x2A") return std::nullopt;
      // The low 14 bits are the size; the top two bits of each field are a scaling hint and are
      // masked off.
      return PixelSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    case 'L': {
      if (b.size() < 25 || byte_at(b, 20) != 0x2F) return std::nullopt;
      // Width and height lie side by side in 14 bits each, stored less one: a field of 639 means
      // 640.
      std::uint32_t bits = le32(b, 21);
      return PixelSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    case 'X':
      if (b.size() < 30) return std::nullopt;
      // Canvas sides are 24-bit and stored less one. Widening before the addition keeps the sum in
      // the type of PixelSize.
      return PixelSize{std::uint64_t{le24(b, 24)} + 1, std::uint64_t{le24(b, 27)} + 1};
    default:
      return std::nullopt;
  }
}

// The orientation entry of a TIFF block that starts at `start` of the file.
std::optional<JpegOrientation> tiff_orientation(std::string_view file, std::size_t start, std::size_t length) {
  // Offsets inside the block count from its own start, so all reads go through `t`; only the
  // returned offset is put back in terms of the whole file.
  std::string_view t = file.substr(start, length);
  if (t.size() < 8) return std::nullopt;
  // "II" marks little-endian and "MM" big-endian, and every later number in the block follows that
  // choice.
  bool little = t.substr(0, 2) == "II";
  if (!little && t.substr(0, 2) != "MM") return std::nullopt;
  auto u16 = [&](std::size_t i) { return little ? le16(t, i) : be16(t, i); };
  auto u32 = [&](std::size_t i) { return little ? le32(t, i) : be32(t, i); };
  if (u16(2) != 42) return std::nullopt;
  std::size_t directory = u32(4);
  // The directory offset comes from the file, so it is checked before the entry count is read
  // there.
  if (directory + 2 > t.size()) return std::nullopt;
  std::size_t count = u16(directory);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = directory + 2 + 12 * i;
    // The count is not trusted either: a directory cut short ends the search instead of reading
    // past the block.
    if (entry + 12 > t.size()) break;
    // Tag 0x0112 is orientation; type 3 with count 1 is a single 16-bit value, which then sits in
    // the entry itself, 8 bytes in.
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3 && u32(entry + 4) == 1)
      return JpegOrientation{static_cast<std::uint16_t>(u16(entry + 8)), start + entry + 8, little};
  }
  return std::nullopt;
}

// ------------------------------------------------------------------ files

// The last name part of the path; the whole path when it has none.
std::string shown_name(const fs::path& path) {
  std::string last = path.filename().native();
  if (last.empty() || last == "." || last == "..") return text::scrub_utf8(path.native());
  return text::scrub_utf8(last);
}

// An extension that is not UTF-8 becomes the empty one, so the file takes the text path.
std::string lower_extension(const fs::path& path) {
  auto found = files::extension_of(path.filename().native());
  if (!found || !text::is_utf8(*found)) return "";
  return text::lower(*found);
}

// A new temporary picture, "tovrin-attachment-{pid}-{n}.{ext}", in this
// process's private temporary folder; removed when it goes.
class TempPicture {
 public:
  static Result<TempPicture> make(std::string_view ext = "jpg") {
    // The process id keeps names apart between processes, and this atomic counter keeps them apart
    // between threads of one process.
    static std::atomic<std::uint64_t> counter{0};
    TOVRIN_TRY(dir, platform::private_temp_dir());
    std::uint64_t n = counter.fetch_add(1);
    return TempPicture(dir / ("tovrin-attachment-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "." +
                              std::string(ext)));
  }
  // One holding `bytes`: what the picture tool reads in place of the
  // household's file, so it never opens that path again.
  static Result<TempPicture> holding(std::string_view bytes, std::string_view ext) {
    TOVRIN_TRY(temp, make(ext));
    if (auto written = write_atomic(temp.path(), bytes); !written) return fail(written.error());
    return temp;
  }
  // The source's path is emptied so that its destructor leaves the file to the new owner.
  TempPicture(TempPicture&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempPicture& operator=(TempPicture&&) = delete;
  ~TempPicture() {
    if (path_.empty()) return;
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempPicture(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// What the picture tool is asked to do; a rotation of 0 or an absent flip leaves that argument
// out.
struct Turn {
  std::optional<std::string_view> flip;
  int rotation = 0;
};

// Orientation 1 is already upright and other values are unknown; both give nothing, so
// attach_picture keeps the bytes without another run of the tool. A value of 6 gives a turn of 90
// degrees clockwise.
std::optional<Turn> turn_for(std::uint16_t orientation) {
  switch (orientation) {
    case 2: return Turn{"horizontal", 0};
    case 3: return Turn{std::nullopt, 180};
    case 4: return Turn{"vertical", 0};
    case 5: return Turn{"horizontal", 90};
    case 6: return Turn{std::nullopt, 90};
    case 7: return Turn{"vertical", 90};
    case 8: return Turn{std::nullopt, 270};
    default: return std::nullopt;
  }
}

// Expects an extension that retrieval::picture_mime knows, which attach_open checks first.
Result<Attachment> attach_picture(const OpenFile& file, const std::string& name, const std::string& ext) {
  const std::string too_large = name + " is larger than 12MB; please use a smaller image";
  if (static_cast<std::uint64_t>(file.status().st_size) > attachment_picture_limit) return fail(too_large);
  auto read = file.read_up_to(attachment_picture_limit);
  if (!read) return fail("cannot read " + name + ": " + read.error().text);
  if (read->more) return fail(too_large);  // it grew since it was opened
  std::string bytes = std::move(read->bytes);
  // Set when the tool's result passes the limit. The refusal waits until the turn is settled,
  // because a turned copy is measured afresh and the message names the last step.
  bool over = false;

  // Kept to the end of the function, since the turn below may read this JPEG as its source.
  std::optional<TempPicture> converted;
  if (ext == "heic" || ext == "heif") {
    auto input = TempPicture::holding(bytes, ext);
    auto temp = TempPicture::make();
    if (!input || !temp) return fail("could not convert " + name + " to JPEG: " + (input ? temp.error() : input.error()));
    if (auto done = convert_to_jpeg(turn_upright(input->path(), temp->path(), 0, std::nullopt), temp->path()); !done)
      return fail("could not convert " + name + " to JPEG: " + done.error());
    // The result gets the same byte limit as the original, as a small HEIC can grow when it
    // becomes a JPEG.
    auto jpeg = read_ordinary(temp->path(), attachment_picture_limit);
    if (!jpeg) return fail("could not convert " + name + " to JPEG: " + jpeg.error().text);
    bytes = std::move(jpeg->bytes);
    over = jpeg->more;
    converted.emplace(std::move(*temp));
  }

  // Checked before base64 and any turn. Both sides fit in 32 bits, so the 64-bit product cannot
  // overflow; 20,000 by 12,500 is exactly the limit and passes. A header that gives no size is let
  // through.
  if (auto pixels = picture_pixel_size(bytes); pixels && pixels->width * pixels->height > attachment_pixel_limit)
    return fail(name + " is over 250 megapixels, the most Tovrin opens in one picture. Use a smaller copy of the picture.");

  // Read from the bytes, not the extension, so a converted HEIC is also turned if its JPEG still
  // carries the entry.
  auto orientation = read_jpeg_orientation(bytes);
  auto turn = orientation ? turn_for(orientation->value) : std::nullopt;
  if (turn) {
    std::optional<TempPicture> original;
    // An unconverted picture exists only in memory here, so it is written out for the tool to
    // read.
    if (!converted) {
      auto held = TempPicture::holding(bytes, ext);
      if (!held) return fail("could not turn " + name + " upright: " + held.error());
      original.emplace(std::move(*held));
    }
    const fs::path& source = converted ? converted->path() : original->path();
    auto temp = TempPicture::make();
    if (!temp) return fail("could not turn " + name + " upright: " + temp.error());
    if (auto done = convert_to_jpeg(turn_upright(source, temp->path(), turn->rotation, turn->flip), temp->path()); !done)
      return fail("could not turn " + name + " upright: " + done.error());
    auto turned = read_ordinary(temp->path(), attachment_picture_limit);
    if (!turned) return fail("could not turn " + name + " upright: " + turned.error().text);
    bytes = std::move(turned->bytes);
    // Replaces the verdict on the converted copy: only the turned bytes will be sent.
    over = turned->more;
    // The tool keeps the entry; it now says the picture is as it should be.
    if (auto entry = read_jpeg_orientation(bytes)) {
      // Writes 1, upright, in the block's own byte order. Left as it was, a viewer that honours
      // the entry would turn the picture a second time.
      bytes[entry->offset] = entry->little_endian ? '\x01' : '\x00';
      bytes[entry->offset + 1] = entry->little_endian ? '\x00' : '\x01';
    }
    if (over) return fail(name + " is larger than 12MB once turned upright; please use a smaller image");
  } else if (over) {
    return fail(name + " is larger than 12MB once converted to JPEG; please use a smaller image");
  }

  Attachment a;
  a.name = name;
  a.kind = "image";
  // The dereference relies on the check in attach_open that this extension has a picture type.
  a.data_url = "data:" + std::string(*retrieval::picture_mime(ext)) + ";base64," + base64::encode(bytes);
  return a;
}

// The size is tested before reading and again through `more`, so a file that grows in between is
// still refused.
Result<Attachment> attach_text(const OpenFile& file, const std::string& name, const std::string& ext) {
  const std::string too_long =
      name + " is over 10 megabytes, the most Tovrin reads from one file. Add a smaller file, or type the part you need.";
  if (static_cast<std::uint64_t>(file.status().st_size) > attachment_text_limit) return fail(too_long);

  auto read = file.read_up_to(attachment_text_limit);
  if (!read) return fail("cannot read " + name + ": " + read.error().text);
  if (read->more) return fail(too_long);

  std::string text;
  if (ext == "pdf") {
    auto pdf_text = pdf::run_pdf_reader(read->bytes);
    if (!pdf_text) {
      std::string sentence = "Tovrin could not read the text in " + name + ".";
      // With cannot_read the sentence stands alone; other faults add their own details below it.
      if (pdf_text.error().kind == pdf::ReaderFault::Kind::cannot_read) return fail(sentence);
      return fail(sentence + "\n\nDetails: " + pdf_text.error().text());
    }
    text = std::move(*pdf_text);
  } else {
    if (!text::is_utf8(read->bytes)) return fail("cannot read " + name + ": " + std::string(text::not_utf8_text));
    text = std::move(read->bytes);
  }

  Attachment a;
  a.name = name;
  a.kind = "text";
  a.text = collapse_white_space(text);
  // Characters of the collapsed text, and the cut after the 24,000th.
  std::int32_t i = 0, n = static_cast<std::int32_t>(a.text.size());
  // Stays at the full size unless a character past the limit turns up, so a text of exactly 24,000
  // characters is not cut.
  std::size_t cut = a.text.size();
  while (i < n) {
    // True at the start of the 24,001st character, so the cut falls between characters and never
    // inside a UTF-8 sequence.
    if (a.chars == attachment_char_limit) cut = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(a.text.data(), i, n, c);
    ++a.chars;
  }
  // `chars` keeps the count of the whole collapsed text: one of 30,000 characters reports 30,000
  // with 24,000 kept.
  if (a.chars > attachment_char_limit) {
    a.text.resize(cut);
    a.truncated = true;
  }
  return a;
}

}  // namespace

Json to_json(const Attachment& a) {
  Json j = Json::object();
  j["name"] = a.name;
  j["kind"] = a.kind;
  j["text"] = a.text;
  j["data_url"] = record::or_null(a.data_url);
  j["truncated"] = a.truncated;
  j["chars"] = a.chars;
  return j;
}

// Goes by the signature bytes, never the file name. Each branch checks the length before it reads;
// PNG stores its sides big-endian and GIF little-endian.
std::optional<PixelSize> picture_pixel_size(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return PixelSize{be32(b, 16), be32(b, 20)};
  }
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return PixelSize{le16(b, 6), le16(b, 8)};
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF") return webp_size(b);
  if (b.size() >= 6 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8) return jpeg_size(b);
  return std::nullopt;
}

// Follows the segments strictly and gives up at the first byte that breaks the chain, since the
// offset found here is later written to.
std::optional<JpegOrientation> read_jpeg_orientation(std::string_view b) {
  if (b.size() <= 2 || byte_at(b, 0) != 0xFF || byte_at(b, 1) != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  while (pos + 1 < b.size() && byte_at(b, pos) == 0xFF) {
    std::uint32_t m = byte_at(b, pos + 1);
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    // Past the end marker or the start of the scan there are no more header segments to search.
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    if (pos + 4 > b.size()) return std::nullopt;
    std::size_t length = be16(b, pos + 2);
    // A length below 2 would not cover its own field, and one past the end would let the block
    // reader leave the file.
    if (length < 2 || pos + 2 + length > b.size()) return std::nullopt;
    // The segment's length covers 2 length bytes and the 6 of the Exif mark, so the TIFF block has
    // length - 8 bytes and starts 10 after the marker. Other E1 segments are skipped.
    if (m == 0xE1 && length >= 8 && b.substr(pos + 4, 6) == std::string_view("Exif\0\0", 6))
      return tiff_orientation(b, pos + 10, length - 8);
    pos += 2 + length;
  }
  return std::nullopt;
}

// With rotation 0 and no flip this is a plain conversion, as used for HEIC.
std::vector<std::string> turn_upright(const fs::path& input, const fs::path& output, int rotation,
                                      std::optional<std::string_view> flip) {
  std::vector<std::string> args;
  if (flip) args.insert(args.end(), {"-f", std::string(*flip)});
  if (rotation != 0) args.insert(args.end(), {"-r", std::to_string(rotation)});
  args.insert(args.end(), {"-s", "format", "jpeg", input.native(), "--out", output.native()});
  return args;
}

// Takes ownership of `fd`. Reading goes on after the kept part is full, so the tool does not block
// on a full pipe.
std::string collect_sips_output(int fd) {
  std::string kept;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    // With 60,000 bytes kept there is room for 5,536 more; once full, the room is 0 and later
    // bytes are dropped.
    std::size_t room = picture_tool_output_keep - std::min(kept.size(), picture_tool_output_keep);
    kept.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return kept;
}

// Success needs both an exit status of 0 and a non-empty file at `output`; otherwise the tool's
// own words become the error.
Status convert_to_jpeg(const std::vector<std::string>& args, const fs::path& output) {
  auto command = platform::picture_tool_command(args);
  if (!command) return fail("sips could not be run: " + command.error());
  platform::SpawnOptions options;
  options.in = platform::Stream::null;
  options.out = platform::Stream::null;
  options.err = platform::Stream::pipe;
  // The converter's link goes once the run is over, however it ends.
  struct RemoveLink {
    const std::optional<fs::path>& link;
    ~RemoveLink() {
      std::error_code ec;
      if (link) fs::remove(*link, ec);
    }
  } remove_link{command->link};
  auto child = platform::spawn_process(command->program, command->args, options);
  if (!child) return fail("sips could not be run: " + child.error());

  std::string said;
  std::thread collector;
  try {
    // Drained on its own thread while the loop below watches the process. If no thread can be
    // started, the pipe is closed and the run goes on without the tool's words.
    collector = std::thread([fd = child->stderr_fd, &said] { said = collect_sips_output(fd); });
  } catch (...) {
    ::close(child->stderr_fd);
  }

  platform::Clock& clock = platform::clock();
  const std::int64_t started = clock.monotonic_ms();
  // Stays -1 when the process is killed, which counts as a failed exit below.
  int wait_status = -1;
  for (;;) {
    // Looks without reaping, so the process id stays valid for the footprint and the kill further
    // down.
    int ended = platform::peek_ended(child->pid);
    if (ended > 0) {
      wait_status = platform::reap(child->pid);
      break;
    }
    bool too_long = clock.monotonic_ms() - started > picture_tool_time_limit_ms;
    auto footprint = platform::process_footprint(child->pid);
    // An unreadable footprint does not stop the run; the time limit still bounds it.
    if (ended < 0 || too_long || (footprint && *footprint > picture_tool_memory_limit)) {
      platform::kill_and_reap(child->pid);
      break;
    }
    clock.sleep_ms(picture_tool_poll_ms);
  }
  // Must come before `said` is read, as the thread writes to it.
  if (collector.joinable()) collector.join();

  bool exited_zero = wait_status >= 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  std::error_code ec;
  auto length = fs::file_size(output, ec);
  if (exited_zero && !ec && length > 0) return {};

  // The first line with something in it, without any leading "Error: ".
  std::string_view rest = said;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto first = line.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) continue;
    while (line.starts_with("Error: ")) line.remove_prefix(7);
    return fail(text::scrub_utf8(line));
  }
  return fail(exited_zero ? "sips produced no JPEG" : "sips exited with an error and said nothing");
}

// A gap is only remembered and is written just before the next visible character, which drops
// white space at both ends: " a \n b " gives "a b".
std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::int32_t i = 0, n = static_cast<std::int32_t>(text.size());
  bool gap = false;
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // White space in the Unicode sense, so a no-break space counts too. Malformed bytes give a
    // negative `c` and are copied as they are.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

namespace {

Status check_supported(const std::string& ext) {
  if (retrieval::picture_mime(ext) || is_text_extension(ext)) return {};
  return fail("unsupported file type ." + ext + "; text, Markdown, CSV, JSON, PDF, and images are supported");
}

// One open file as an attachment, named by `path`.
Result<Attachment> attach_open(const OpenFile& file, const fs::path& path) {
  std::string name = shown_name(path);
  std::string ext = lower_extension(path);
  if (auto supported = check_supported(ext); !supported) return fail(supported.error());
  if (retrieval::picture_mime(ext)) return attach_picture(file, name, ext);
  return attach_text(file, name, ext);
}

}  // namespace

// The type is checked before opening, so an unsupported file is refused without being opened;
// attach_open repeats the check for read_attachment.
Result<Attachment> attach_file(const fs::path& path) {
  if (auto supported = check_supported(lower_extension(path)); !supported) return fail(supported.error());
  auto file = open_ordinary(path);
  if (!file) return fail("cannot read " + shown_name(path) + ": " + file.error().text);
  return attach_open(*file, path);
}

Result<Attachment> read_attachment(std::string_view path) {
  TOVRIN_TRY(readable, files::open_readable_file(path, files::outside_file_extensions));
  // The checked descriptor is passed on rather than the path, so a file swapped in at that path
  // afterwards is not the one read.
  return attach_open(readable.file, readable.path);
}

void add_attachment_commands(dispatch::Table& t) {
  // A failure of either step is returned as the command's own failure.
  t.add("read_attachment", dispatch::Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(path, args.required<std::string>("path"));
    TOVRIN_TRY(attachment, read_attachment(path));
    return to_json(attachment);
  });
}

}  // namespace tovrin::chat
