// Attachments on real files: text and PDFs as one line of text, pictures as
// data URLs, sideways JPEGs turned upright by ImageMagick and checked
// against its own auto-orientation, HEIC converted, the limits and every
// failure sentence; the picture tool replaced by small programs for its
// watch and its messages; read_attachment through the loopback host.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "attachments/attachments.h"
#include "core/base64.h"
#include "pdf/pdf.h"
#include "platform/clock.h"
#include "platform/picture_tool.h"
#include "support/app_process.h"
#include "support/link_swap.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using chat::attach_file;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A fixed environment for the helper programs, so that their results do not depend on who runs the
// tests.
const std::map<std::string, std::string> tool_env = {{"PATH", "/usr/bin:/bin"}};

// Must return void for ASSERT to compile. A failed assertion leaves only this helper, and the
// calling test goes on.
void run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto run = testing::run_program(program, args, tool_env, "");
  ASSERT_EQ(run.status, 0) << program << ": " << run.err;
}

// Four coloured quadrants, wider than high, so every turn and flip shows.
void make_quadrants(const fs::path& out) {
  // Each bracket joins two 32x24 tiles side by side and the last -append stacks the two rows,
  // giving 64x48. The high quality keeps the JPEG loss small for the later comparison.
  run_tool("/usr/bin/convert", {"(", "-size", "32x24", "xc:red", "xc:lime", "+append", ")", "(", "-size", "32x24",
                                "xc:blue", "xc:yellow", "+append", ")", "-append", "-quality", "95", out.string()});
}

void set_orientation(const fs::path& file, int orientation) {
  // With -n the orientation is taken as a number and not as a phrase, and -overwrite_original
  // keeps exiftool from leaving a backup beside the photo.
  run_tool("/usr/bin/exiftool", {"-q", "-n", "-overwrite_original", "-Orientation=" + std::to_string(orientation),
                                 file.string()});
}

// Checks the type in the data URL and returns the decoded picture. It returns a value, so it can
// use only EXPECT; bad Base64 comes back as a text that no picture equals, so the caller's
// comparison fails too.
std::string picture_bytes(const chat::Attachment& a, std::string_view mime) {
  std::string prefix = "data:" + std::string(mime) + ";base64,";
  EXPECT_TRUE(a.data_url && a.data_url->starts_with(prefix));
  if (!a.data_url) return "";
  return base64::decode_strict(std::string_view(*a.data_url).substr(prefix.size())).value_or("(not Base64)");
}

// The normalised root-mean-square difference of two pictures of one size.
double difference(const fs::path& a, const fs::path& b) {
  auto run = testing::run_program("/usr/bin/compare", {"-metric", "RMSE", a.string(), b.string(), "null:"}, tool_env, "");
  std::smatch m;
  // compare exits with 1 when the pictures merely differ, so only a higher status is an error. It
  // writes the measure to stderr with the normalised value in brackets, which is the number taken
  // here.
  if (run.status > 1 || !std::regex_search(run.err, m, std::regex(R"(\(([0-9.e-]+)\))"))) {
    ADD_FAILURE() << "compare: " << run.err;
    // 1 is the largest normalised difference, so a failed comparison can never pass as a small
    // one.
    return 1;
  }
  return std::stod(m[1]);
}

// Highest byte first, as PNG stores numbers: 20,000 is 0x4E20 and becomes 00 00 4E 20. The casts
// keep the low eight bits of each shift.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Lowest byte first, as GIF and WebP store numbers: 640 is 0x0280 and becomes 80 02. Higher bits
// are dropped.
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Three bytes, lowest first: 3,999 is 0x0F9F and becomes 9F 0F 00.
std::string le24(std::uint32_t v) { return le16(v) + static_cast<char>(v >> 16); }

// The start of a PNG up to the end of its IHDR fields, with no checksum or pixels, so a huge
// picture costs a few bytes. The lengths 16 and 5 are given because the literals hold zero bytes,
// at which a plain C string would end.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
}

using testing::ClockScope;
using testing::TestClock;

// The picture tool is set for the whole process, so the destructor clears it again even when a
// failed ASSERT leaves the test early. It goes back to no override, not to an earlier one, so
// scopes should not be nested.
struct ToolScope {
  explicit ToolScope(const fs::path& program) { platform::set_picture_tool(program); }
  ~ToolScope() { platform::set_picture_tool(std::nullopt); }
};

// The same for the program that reads PDFs. The lambda holds its own copy of the path, as it is
// called after the constructor has returned.
struct ReaderScope {
  explicit ReaderScope(fs::path program) {
    pdf::set_reader_program([program] { return std::optional<fs::path>(program); });
  }
  ~ReaderScope() { pdf::set_reader_program(nullptr); }
};

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// What lies in the private temporary folder now. Tests expect it empty, so one that leaves a
// picture there also fails the tests after it. A folder that cannot be had is reported here, as
// the empty list alone would look like success.
std::vector<fs::path> temp_pictures() {
  std::vector<fs::path> left;
  auto dir = platform::private_temp_dir();
  EXPECT_TRUE(dir) << dir.error();
  if (!dir) return left;
  for (const auto& e : fs::directory_iterator(*dir)) left.push_back(e.path());
  return left;
}

// One line for the tables to compare. The text is cut at 40 bytes, not letters, so a text of "é"
// shows 20 of them.
std::string outcome(const Result<chat::Attachment>& r) {
  if (!r) return "error: " + r.error();
  return r->kind + " [" + r->text.substr(0, 40) + "] chars=" + std::to_string(r->chars) +
         (r->truncated ? " truncated" : "");
}

// ------------------------------------------------------------------ text

TEST(Attachments, TextFilesCollapsedCutAndRefused) {
  TempDir dir;
  std::string accent;
  for (int i = 0; i < 30'000; ++i) accent += "é";
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  // The pairs around 10,000,000 bytes fix the limit as inclusive: that many are read, one more is
  // refused. In the first case the line breaks, the em space U+2003 and the tab all collapse to
  // single spaces, leaving the 5 characters of "a b c".
  const std::vector<Case> cases = {
      {"Notes.TXT", "a\r\n\n  b\u2003\tc\n", "text [a b c] chars=5"},
      {"noext", "one\ntwo", "text [one two] chars=7"},
      {"long.md", accent, "text [" + accent.substr(0, 40) + "] chars=30000 truncated"},
      {"exact.csv", std::string(10'000'000, 'x'), "text [" + std::string(40, 'x') + "] chars=10000000 truncated"},
      {"over.log", std::string(10'000'001, 'x'),
       "error: over.log is over 10 megabytes, the most Tovrin reads from one file. Add a smaller file, or type the part "
       "you need."},
      {"latin.txt", "caf\xE9 au lait", "error: cannot read latin.txt: stream did not contain valid UTF-8"},
      {"report.docx", "PK", "error: unsupported file type .docx; text, Markdown, CSV, JSON, PDF, and images are supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / c.name, c.content);
    EXPECT_EQ(outcome(attach_file(dir.path() / c.name)), c.expected);
  }

  auto cut = attach_file(dir.path() / "long.md");
  ASSERT_TRUE(cut);
  // "é" takes two bytes, so the 48,000 bytes kept are 24,000 letters and the cut splits none,
  // while chars still counts all 30,000 of the file.
  EXPECT_EQ(cut->text, accent.substr(0, 48'000));
  EXPECT_EQ(to_json(*cut).dump().substr(0, 40), R"({"name":"long.md","kind":"text","text":")");

  EXPECT_EQ(outcome(attach_file(dir.path() / "missing.json")),
            "error: cannot read missing.json: No such file or directory (os error 2)");
  // A named pipe is refused without blocking the reader.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(outcome(attach_file(dir.path() / "pipe.txt")),
            "error: cannot read pipe.txt: not an ordinary file, so Tovrin did not open it");
  // A docx is not even opened: a missing one gives the same sentence.
  EXPECT_EQ(outcome(attach_file(dir.path() / "gone.docx")),
            "error: unsupported file type .docx; text, Markdown, CSV, JSON, PDF, and images are supported");
}

TEST(Attachments, PdfTextOrTheSentenceWithAndWithoutDetails) {
  TempDir dir;
  write_file(dir.path() / "letter.pdf", testing::groff_pdf("Dear household,\n\nthe roof is fixed.\n"));
  write_file(dir.path() / "broken.pdf", "not a pdf at all");
  {
    // The PDF is read by a separate program, here the built application itself.
    ReaderScope reader{fs::path(TOVRIN_DESKTOP_EXE)};
    auto letter = attach_file(dir.path() / "letter.pdf");
    ASSERT_TRUE(letter) << letter.error();
    EXPECT_EQ(letter->kind, "text");
    // Searched for and not compared whole, as the text taken from a page may have more around it.
    // The paragraph break has become a single space.
    EXPECT_NE(letter->text.find("Dear household, the roof is fixed."), std::string::npos) << letter->text;
    EXPECT_FALSE(letter->data_url);

    auto broken = attach_file(dir.path() / "broken.pdf");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Tovrin could not read the text in broken.pdf.\n\nDetails: PDF error: "))
        << broken.error();
  }
  // /bin/false fails without a word, so there is nothing to put after "Details:" and the sentence
  // has to stand alone.
  ReaderScope failing{fs::path("/bin/false")};
  EXPECT_EQ(outcome(attach_file(dir.path() / "broken.pdf")), "error: Tovrin could not read the text in broken.pdf.");
}

// ------------------------------------------------------------------ sizes

TEST(Attachments, PixelSizesFromHeaders) {
  const std::string riff = "RIFF" + std::string(4, '\0') + "WEBP";
  // The two top bits of the width field are set on purpose: they hold a scaling hint, and a reader
  // that does not mask them off would get 49,792 instead of 640.
  std::string lossy = riff + "VP8 " + std::string(7, '\0') + "\x9D\x01\x2A" + le16(0xC000 | 640) + le16(480);
  // Lossless WebP packs width and height, each less one, into 14 bits apiece: 799 in the low bits
  // and 599 above them. The next line writes the 32 bits as two halves, the lower first.
  std::uint32_t bits = (800 - 1) | (600 - 1) << 14;
  std::string lossless = riff + "VP8L" + std::string(4, '\0') + "\x2F" + le16(bits & 0xFFFF) + le16(bits >> 16);
  // The extended form stores each side less one in 24 bits, after four bytes of chunk size and
  // four of flags.
  std::string extended = riff + "VP8X" + std::string(8, '\0') + le24(4000 - 1) + le24(3000 - 1);
  // A JPEG whose frame comes after two APP segments and a fill byte.
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xE1\x00\x03\x00\xFF\xFF\xC2\x00\x11\x08", 19) +
                     std::string("\x01\x2C\x00\xC8", 4) + std::string(8, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
  };
  // JPEG stores the height first: 01 2C is 300 and 00 C8 is 200, hence 200 by 300. Cut to 20
  // bytes, the file ends after the first byte of the height, and no size may be given.
  const std::vector<Case> cases = {
      {"png", png_header(20'000, 20'000), std::pair{20'000u, 20'000u}},
      {"png without IHDR", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDX", 16) + std::string(8, '\x01'), std::nullopt},
      {"gif", "GIF89a" + le16(320) + le16(200), std::pair{320u, 200u}},
      {"webp lossy", lossy, std::pair{640u, 480u}},
      {"webp lossless", lossless, std::pair{800u, 600u}},
      {"webp extended", extended, std::pair{4000u, 3000u}},
      {"jpeg after app segments", jpeg, std::pair{200u, 300u}},
      {"jpeg cut short", jpeg.substr(0, 20), std::nullopt},
      {"text", "hello there", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto size = chat::picture_pixel_size(c.bytes);
    // Has to be an ASSERT: it ensures that the expected size exists before it is read below.
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (size) {
      EXPECT_EQ(std::pair(size->width, size->height), *c.size);
    }
  }
}

TEST(Attachments, PictureLimits) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // 20,000 x 20,000 is 400 megapixels and refused, while 15,000 x 16,000 is 240 and passes. Files
  // of 12,000,000 bytes are still taken, one byte more is not. The GIFs are only repeated letters
  // with no header, so here the byte count alone decides.
  const std::vector<Case> cases = {
      {"huge.png", png_header(20'000, 20'000),
       "error: huge.png is over 250 megapixels, the most Tovrin opens in one picture. Use a smaller copy of the picture."},
      {"big.png", png_header(15'000, 16'000), "image [] chars=0"},
      {"heavy.gif", std::string(12'000'001, 'G'), "error: heavy.gif is larger than 12MB; please use a smaller image"},
      {"full.gif", std::string(12'000'000, 'G'), "image [] chars=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / c.name, c.bytes);
    EXPECT_EQ(outcome(attach_file(dir.path() / c.name)), c.expected);
  }
  auto big = attach_file(dir.path() / "big.png");
  ASSERT_TRUE(big);
  // A PNG within the limits is handed on byte for byte, even one with no pixels in it.
  EXPECT_EQ(picture_bytes(*big, "image/png"), png_header(15'000, 16'000));
  EXPECT_EQ(to_json(*big).dump().substr(0, 60), R"({"name":"big.png","kind":"image","text":"","data_url":"data:)");
}

// ------------------------------------------------------------------ upright

TEST(Attachments, SidewaysJpegsComeBackUpright) {
  TempDir dir;
  fs::path plain = dir.path() / "plain.jpg";
  make_quadrants(plain);
  // All eight EXIF orientations: 1 is upright, the others are the turns and mirrorings.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    fs::path photo = dir.path() / ("photo" + std::to_string(orientation) + ".JPG");
    fs::copy_file(plain, photo);
    set_orientation(photo, orientation);
    // Makes sure that exiftool really set the value; otherwise the checks below would be made on
    // an upright photo.
    auto entry = chat::read_jpeg_orientation(read_file(photo));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, orientation);

    auto a = attach_file(photo);
    ASSERT_TRUE(a) << a.error();
    std::string bytes = picture_bytes(*a, "image/jpeg");
    // An upright photo must come back unchanged, as encoding it again would only lose quality.
    if (orientation == 1) {
      EXPECT_EQ(bytes, read_file(photo));
      continue;
    }
    auto turned = chat::read_jpeg_orientation(bytes);
    ASSERT_TRUE(turned);
    // The pixels are turned now, so the entry has to say 1, or a viewer would turn the picture a
    // second time.
    EXPECT_EQ(turned->value, 1);
    fs::path got = dir.path() / ("got" + std::to_string(orientation) + ".jpg");
    // PNG, so that the reference adds no JPEG loss of its own.
    fs::path expected = dir.path() / ("expected" + std::to_string(orientation) + ".png");
    write_file(got, bytes);
    run_tool("/usr/bin/convert", {photo.string(), "-auto-orient", expected.string()});
    // Leaves room for the loss of encoding again; a wrong turn would put whole quadrants in the
    // wrong colour and go far above it.
    EXPECT_LT(difference(got, expected), 0.08);
  }
  EXPECT_TRUE(temp_pictures().empty());
}

TEST(Attachments, ANameTheConverterWouldReadSpeciallyIsTakenAsItStands) {
  TempDir dir;
  fs::path plain = dir.path() / "plain.jpg";
  make_quadrants(plain);
  // "[1]" would pick a second frame and "*" would match other files.
  fs::path photo = dir.path() / "photo [1] *.JPG";
  fs::copy_file(plain, photo);
  // Any value but 1 will do: an upright photo would not go through the converter at all.
  set_orientation(photo, 6);
  fs::copy_file(plain, dir.path() / "photo [1] other.JPG");
  auto a = attach_file(photo);
  ASSERT_TRUE(a) << a.error();
  auto turned = chat::read_jpeg_orientation(picture_bytes(*a, "image/jpeg"));
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->value, 1);
  EXPECT_TRUE(temp_pictures().empty());
}

TEST(Attachments, HeicBecomesJpegAndLeavesNothingBehind) {
  TempDir dir;
  fs::path source = dir.path() / "source.png";
  run_tool("/usr/bin/convert", {"-size", "64x48", "xc:orange", source.string()});
  fs::path heic = dir.path() / "garden.HEIC";
  run_tool("/usr/bin/heif-enc", {"-q", "80", "-o", heic.string(), source.string()});
  auto a = attach_file(heic);
  ASSERT_TRUE(a) << a.error();
  std::string bytes = picture_bytes(*a, "image/jpeg");
  auto size = chat::picture_pixel_size(bytes);
  ASSERT_TRUE(size);
  // The size survives the conversion and the sides are not swapped.
  EXPECT_EQ(std::pair(size->width, size->height), std::pair(std::uint64_t{64}, std::uint64_t{48}));
  EXPECT_TRUE(temp_pictures().empty());

  // Not a picture at all: the converter's own words, and still nothing left.
  write_file(dir.path() / "fake.heif", "not a picture");
  auto fake = attach_file(dir.path() / "fake.heif");
  ASSERT_FALSE(fake);
  EXPECT_TRUE(fake.error().starts_with("could not convert fake.heif to JPEG: ")) << fake.error();
  EXPECT_TRUE(temp_pictures().empty());
  fs::perms mode = fs::status(*platform::private_temp_dir()).permissions();
  // Exactly 0700, so other users can neither list nor open the pictures while they lie there.
  EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_all);
}

TEST(Attachments, PictureToolArgumentsAndTheirLinuxForm) {
  EXPECT_EQ(chat::turn_upright("/in.jpg", "/out.jpg", 90, "horizontal"),
            (std::vector<std::string>{"-f", "horizontal", "-r", "90", "-s", "format", "jpeg", "/in.jpg", "--out", "/out.jpg"}));
  // A turn of 0 and a missing flip leave their options out altogether.
  EXPECT_EQ(chat::turn_upright("/in.heic", "/out.jpg", 0, std::nullopt),
            (std::vector<std::string>{"-s", "format", "jpeg", "/in.heic", "--out", "/out.jpg"}));

  struct Case {
    std::vector<std::string> tool_args;
    std::vector<std::string> convert_args;  // empty: refused
  };
  // "vertical" becomes -flip and "horizontal" -flop. convert works through its options in order,
  // so the turn stands before the flip, and the jpeg: prefix sets the format whatever the file is
  // called. Refused are a path that starts with a dash and would read as an option, a turn of 45
  // degrees and an output other than JPEG.
  const std::vector<Case> cases = {
      {chat::turn_upright("/a.jpg", "/b.jpg", 90, "vertical"), {"/a.jpg", "-rotate", "90", "-flip", "jpeg:/b.jpg"}},
      {chat::turn_upright("/a.jpg", "/b.jpg", 0, "horizontal"), {"/a.jpg", "-flop", "jpeg:/b.jpg"}},
      {chat::turn_upright("/a.heic", "/b.jpg", 0, std::nullopt), {"/a.heic", "jpeg:/b.jpg"}},
      {chat::turn_upright("-a.jpg", "/b.jpg", 0, std::nullopt), {}},
      {{"-r", "45", "-s", "format", "jpeg", "/a.jpg", "--out", "/b.jpg"}, {}},
      {{"-s", "format", "png", "/a.jpg", "--out", "/b.jpg"}, {}},
  };
  for (const auto& c : cases) {
    auto run = platform::picture_tool_command(c.tool_args);
    if (c.convert_args.empty()) {
      EXPECT_FALSE(run) << c.tool_args[0];
      continue;
    }
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->program, "/usr/bin/convert");
    EXPECT_EQ(run->args, c.convert_args);
  }
}

TEST(Attachments, PictureToolWatchAndMessages) {
  TempDir dir;
  fs::path photo = dir.path() / "side.jpg";
  make_quadrants(photo);
  set_orientation(photo, 6);

  // The tool as called and the input it got, recorded, then a copy made as
  // its output. It reads a private copy of the bytes already read, never the
  // household's path, which may hold something else by then.
  fs::path log = dir.path() / "args", input = dir.path() / "input";
  {
    // For "-r 90 -s format jpeg IN --out OUT" the sixth argument is the input. Shifting until two
    // are left makes "$2" the output path, and the sideways photo is copied there as the result.
    // Its path comes through the environment, so that it cannot show up among the recorded
    // arguments.
    ToolScope tool{write_script(dir.path(), "recorder", "printf '%s\\n' \"$@\" > '" + log.string() + "'\ncp \"$6\" '" +
                                                            input.string() +
                                                            "'\nwhile [ $# -gt 2 ]; do shift; done\ncp \"$photo\" \"$2\"\n")};
    ::setenv("photo", photo.c_str(), 1);
    auto a = attach_file(photo);
    ::unsetenv("photo");
    ASSERT_TRUE(a) << a.error();
    // The script copied the photo with its orientation of 6 untouched, so the 1 found here was
    // written by attach_file after the tool had finished.
    EXPECT_EQ(chat::read_jpeg_orientation(picture_bytes(*a, "image/jpeg"))->value, 1);
    std::string args = read_file(log);
    EXPECT_TRUE(args.starts_with("-r\n90\n-s\nformat\njpeg\n")) << args;
    EXPECT_EQ(args.find(photo.string()), std::string::npos) << args;
    EXPECT_EQ(read_file(input), read_file(photo));
  }

  struct Case {
    const char* name;
    std::string body;
    bool fast_clock;
    std::string expected;
  };
  // The message is the first line of stderr with text in it, without "Error: " and the carriage
  // return. The flood writes 200,000 bytes, of which 65,536 are kept. "silent" succeeds without
  // writing a file, which still counts as a failure. The sleeper uses exec, so that stopping the
  // tool stops the sleep itself and not just a shell around it.
  const std::vector<Case> cases = {
      {"sleeper", "exec sleep 600\n", true, "could not turn side.jpg upright: sips exited with an error and said nothing"},
      {"talker", "echo '   ' >&2\necho 'Error: bad\r' >&2\necho 'later' >&2\nexit 1\n", false,
       "could not turn side.jpg upright: bad"},
      {"silent", "exit 0\n", false, "could not turn side.jpg upright: sips produced no JPEG"},
      {"flood", "head -c 200000 /dev/zero | tr '\\0' x >&2\nexit 3\n", false,
       "could not turn side.jpg upright: " + std::string(65'536, 'x')},
      {"missing", "", false, "could not turn side.jpg upright: sips could not be run: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path program = c.body.empty() ? dir.path() / "no-such-tool" : write_script(dir.path(), c.name, c.body);
    ToolScope tool{program};
    TestClock fast{1'000'000};
    // Only the sleeper runs on the test clock, which spares the real wait. The clock is declared
    // before its scope and so outlives it.
    std::optional<ClockScope> clock;
    if (c.fast_clock) clock.emplace(&fast);
    auto a = attach_file(photo);
    ASSERT_FALSE(a);
    // After this sentence comes the system's own reason, so only the start is compared.
    if (c.body.empty()) {
      EXPECT_TRUE(a.error().starts_with(c.expected)) << a.error();
    } else {
      EXPECT_EQ(a.error(), c.expected);
    }
    if (c.fast_clock) {
      // At least the full limit passed on the test clock, so the tool was stopped by the watch and
      // did not fail earlier.
      EXPECT_GE(fast.now.load(), 1'000'000 + chat::picture_tool_time_limit_ms);
    }
  }
  // The failed runs have to clear up their private copies as well.
  EXPECT_TRUE(temp_pictures().empty());
}

// ------------------------------------------------------------------ command

TEST(Attachments, AFileSwappedForALinkAfterTheCheckIsNeverRead) {
  testing::TempHome home;
  fs::path desktop = home.path() / "Desktop", doc = desktop / "doc.txt", secret = home.path() / ".ssh" / "id_rsa.txt";
  testing::write_file(secret, "PRIVATE KEY");
  testing::write_file(desktop / "plain.txt", "a note");
  int read = 0;
  {
    testing::LinkSwap swap(doc, desktop / "plain.txt", secret);
    // The reads race with the swapping of the link. A refusal is a fair answer and is skipped, but
    // a read that succeeds must hold the note and never the key.
    for (int i = 0; i < 400; ++i) {
      auto a = chat::read_attachment(doc.string());
      if (!a) continue;
      ASSERT_EQ(a->text, "a note") << "try " << i;
      ++read;
    }
  }
  // If every try had been refused, the loop would have proved nothing.
  EXPECT_GT(read, 0);
}

TEST(Attachments, ReadAttachmentThroughTheLoopbackHost) {
  testing::TempHome home;
  fs::path docs = home.path() / "Documents";
  write_file(docs / "list.md", "# Shopping\n\n- milk\n- eggs\n");
  write_file(docs / "report.docx", "PK");
  // The application runs as a process of its own on the same temporary home, so the files written
  // above lie inside its home folder.
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});

  auto r = app.invoke("read_attachment", {{"path", (docs / "list.md").string()}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Fixes the order of the keys and a data_url of null for text. The line breaks have collapsed:
  // "# Shopping" has 10 characters and the two items 7 each with their spaces, 24 in all.
  EXPECT_EQ(r.body.dump(),
            R"({"name":"list.md","kind":"text","text":"# Shopping - milk - eggs","data_url":null,"truncated":false,"chars":24})");

  r = app.invoke("read_attachment", {{"path", (docs / "report.docx").string()}});
  EXPECT_EQ(r.status, 422);
  // The command answers with a shorter sentence than attach_file gives for the same type.
  EXPECT_EQ(r.body, "Tovrin cannot read .docx files.");
  // A call without its path is answered with the same status as a file that cannot be read.
  r = app.invoke("read_attachment", {});
  EXPECT_EQ(r.status, 422);
}

}  // namespace
}  // namespace tovrin
