// The house exports: the stem, size, Base64 and kind checks; PNGs and MP4s
// made by the real tools (ImageMagick, ffmpeg) stripped and read back by
// pngcheck and ffprobe; hand-made boxes that do not fit; names that never
// overwrite; the house page filled into its template; the store page opener.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base64.h"
#include "house/house.h"
#include "support/mount_namespace.h"
#include "support/temp_home.h"
#include "support/without_file_override.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::make_test_folder;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Gives the exit code of a shell command, or -1 when the shell did not end normally. A tool that
// is not installed makes the shell exit with 127, so a test that expects 0 fails instead of
// passing without the tool.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes a number with its highest byte first, as PNG and MP4 store their lengths. The string is
// built from a list of four characters, so zero bytes are kept: 512 becomes 0, 0, 2, 0.
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// The size field counts its own four bytes and the four of the type, so a box with no content has
// size 8.
std::string box(std::string_view type, std::string_view content) {
  return be32(std::uint32_t(8 + content.size())) + std::string(type) + std::string(content);
}
// The content is 4 + 4 + 16 = 24 bytes, which makes a box of 32. The hand-made MP4s below start
// with it, because a file without a fitting ftyp box is refused before its other boxes matter.
const std::string ftyp = box("ftyp", std::string("isom") + be32(512) + "isomiso2avc1mp41");

// The chunk types of a PNG in order.
std::vector<std::string> chunk_types(std::string_view png) {
  std::vector<std::string> out;
  // Chunks begin after the 8-byte signature. Each one has 12 bytes besides its data: four of
  // length, four of type and four of checksum. The walk ends when fewer than 12 bytes are left, so
  // trailing bytes shorter than that are ignored.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t len = (std::uint8_t(png[at]) << 24) | (std::uint8_t(png[at + 1]) << 16) |
                        (std::uint8_t(png[at + 2]) << 8) | std::uint8_t(png[at + 3]);
    out.emplace_back(png.substr(at + 4, 4));
    at += len + 12;
  }
  return out;
}

// Each box of an MP4 as "depth type size offset", walking the containers.
void box_layout(std::string_view mp4, std::size_t begin, std::size_t end, int depth, std::vector<std::string>& out) {
  // Offsets are counted from the start of the whole file at each depth, so a box that moved by
  // even one byte gives a different line.
  for (std::size_t at = begin; at + 8 <= end;) {
    std::uint32_t size = (std::uint8_t(mp4[at]) << 24) | (std::uint8_t(mp4[at + 1]) << 16) |
                         (std::uint8_t(mp4[at + 2]) << 8) | std::uint8_t(mp4[at + 3]);
    std::string type(mp4.substr(at + 4, 4));
    out.push_back(std::to_string(depth) + " " + type + " " + std::to_string(size) + " " + std::to_string(at));
    // Only these containers are entered. udta is not among them, so a udta box and the free box
    // that replaces it each give one line, and the lists made before and after stripping can be
    // compared entry by entry.
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" || type == "edts")
      box_layout(mp4, at + 8, at + size, depth + 1, out);
    // Size 0 means the box runs to the end. Adding it as it stands would leave the walk at the
    // same place for good.
    at += size == 0 ? end - at : size;
  }
}

// Pins the order of the checks as well as their messages: the stem first, then the Base64, then
// the kind, and the content last. Several rows break two rules at once to show which is reported,
// such as kind "gif" with damaged data, which reports the data.
TEST(HouseExportChecks, EachFailureIsTheFirstCheckBroken) {
  TempHome home;
  // The smallest picture that passes: the signature and an IEND chunk of length zero with its
  // checksum. The explicit length of 8 builds the signature by count, and be32 keeps the zero
  // bytes of the chunk length.
  const std::string png = base64::encode(std::string("\x89PNG\r\n\x1a\n", 8) + be32(0) + "IEND" + be32(0xAE426082));
  struct Case {
    const char* name;
    std::string kind, stem, data, error;
  };
  // In the row with unused bits, "RB==" carries 12 bits for one byte of 8, so the last four bits
  // of "B" must be zero. "B" has value 1, so they are not, and the error names byte 66 at offset
  // 5. Offsets count from the start of the whole text, not of the group of four: the "*" in
  // "QUJDQUJDQU*D" is at 10.
  const Case cases[] = {
      {"a leading dash", "png", "-house", png, "\"-house\" is not a file name this app writes"},
      {"a capital", "png", "House-2026", png, "\"House-2026\" is not a file name this app writes"},
      {"empty", "png", "", png, "\"\" is not a file name this app writes"},
      {"61 characters", "png", std::string(61, 'a'), png, "\"" + std::string(61, 'a') + "\" is not a file name this app writes"},
      {"a quote and a line break", "png", "a\"b\n", png, "\"a\\\"b\\n\" is not a file name this app writes"},
      {"a dot", "png", "../x", png, "\"../x\" is not a file name this app writes"},
      {"the stem before the data", "gif", "-x", "!!", "\"-x\" is not a file name this app writes"},
      {"a character outside the alphabet", "png", "ok", "QUJD!A==", "the file did not arrive whole: invalid byte 33 at offset 4"},
      {"a bad character in a later quad", "png", "ok", "QUJDQUJDQU*D", "the file did not arrive whole: invalid byte 42 at offset 10"},
      {"a length not a multiple of four", "png", "ok", "QUJDR", "the file did not arrive whole: invalid length 5 (not a multiple of 4)"},
      {"unused bits set", "png", "ok", "QUJDRB==", "the file did not arrive whole: invalid last symbol 66 at offset 5 (its unused bits are not zero)"},
      {"white space", "png", "ok", "QUJD\nRA==", "the file did not arrive whole: invalid byte 10 at offset 4"},
      {"the data before the kind", "gif", "ok", "QUJD!A==", "the file did not arrive whole: invalid byte 33 at offset 4"},
      {"an unknown kind", "gif", "ok", png, "\"gif\" is not a picture or a clip"},
      {"a kind in capitals", "PNG", "ok", png, "\"PNG\" is not a picture or a clip"},
      {"not a PNG", "png", "ok", base64::encode("GIF89a....."), "this is not a PNG picture"},
      {"a PNG signature alone", "png", "ok", base64::encode(std::string("\x89PNG\r\n\x1a\n", 8)), "the PNG has no end"},
      {"not an MP4", "mp4", "ok", base64::encode(std::string(16, 'x')), "this is not an MP4 video"},
      {"an ftyp of 12 bytes", "mp4", "ok", base64::encode(be32(12) + "ftypisom"), "this is not an MP4 video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = house::save_house_export(c.kind, c.stem, c.data);
    // The path is read only when the assertion fails, which is when the result holds one.
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(home.household() / "Exports")) << "nothing is written, not even the folder";

  for (const char* stem : {"house-2026-01-02-picture-square", "a", "house-2026-01-02-clip-wide-names"}) {
    auto r = house::save_house_export("png", stem, png);
    ASSERT_TRUE(r) << stem << ": " << r.error();
    EXPECT_EQ(*r, (home.household() / "Exports" / (std::string(stem) + ".png")).string());
  }
  // Sixty characters is the longest stem accepted; the table above has 61 refused.
  EXPECT_TRUE(house::save_house_export("png", std::string(60, 'z'), png));
}

// The limit itself is already too large, and one character less passes. The size is checked before
// the decoding: the longer text is also no multiple of four, yet the error speaks of its size.
TEST(HouseExportChecks, TheSizeLimitIsCountedInBase64Characters) {
  TempHome home;
  // One character under the limit passes the size check (and decodes to zeros, no PNG).
  std::string data(house::export_data_limit - 1, 'A');
  // Makes room for the one character added below, so that push_back does not have to grow a string
  // this large.
  data.reserve(house::export_data_limit);
  EXPECT_EQ(house::save_house_export("png", "big", data).error(), "this is not a PNG picture");
  data.push_back('A');
  EXPECT_EQ(house::save_house_export("png", "big", data).error(), "the file is too large to save");
}

TEST(HouseExportPng, TextAndTimeChunksGoAndTheRestStaysByteForByte) {
  TempHome home;
  fs::path dir = make_test_folder("png");
  fs::path made = dir / "made.png";
  ASSERT_EQ(run("convert -size 40x24 gradient:red-blue -set comment 'the Smiths at 12 Elm Road' "
                "-define png:include-chunk=tIME,tEXt '" + made.string() + "'"), 0);
  const std::string in = read_file(made);
  auto types = chunk_types(in);
  // Without these two checks the test could pass on a picture that held no text or time to remove.
  ASSERT_NE(std::find(types.begin(), types.end(), "tEXt"), types.end());
  ASSERT_NE(std::find(types.begin(), types.end(), "tIME"), types.end());

  // What should stay: the kept chunks' bytes, cut from the file as written.
  std::string expected = in.substr(0, 8);
  // Walks the chunks separately from the code under test, so the expected bytes do not depend on
  // it.
  for (std::size_t at = 8; at < in.size();) {
    std::uint32_t len = (std::uint8_t(in[at]) << 24) | (std::uint8_t(in[at + 1]) << 16) | (std::uint8_t(in[at + 2]) << 8) | std::uint8_t(in[at + 3]);
    std::string type = in.substr(at + 4, 4);
    // A kept chunk is copied with its length, type and checksum, which is len + 12 bytes. Any
    // change to a kept chunk, even one with a correct new checksum, therefore shows as a
    // difference.
    if (type != "tEXt" && type != "tIME" && type != "bKGD" && type != "zTXt" && type != "iTXt") expected += in.substr(at, len + 12);
    at += len + 12;
  }
  // Bytes after IEND are dropped too.
  auto path = house::save_house_export("png", "house-2026-01-02-picture-square", base64::encode(in + "trailing words"));
  ASSERT_TRUE(path) << path.error();
  const std::string out = read_file(*path);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.find("Smiths"), std::string::npos);
  EXPECT_EQ(chunk_types(out).back(), "IEND");
  // An outside reader confirms that what is left is still a well-formed picture with matching
  // checksums.
  EXPECT_EQ(run("pngcheck -q '" + *path + "'"), 0);

  // Cut inside IDAT.
  auto idat = in.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The cut keeps the four letters of the type and six bytes of data, fewer than the chunk's
  // length promises.
  auto cut = house::save_house_export("png", "cut", base64::encode(in.substr(0, idat + 10)));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the PNG ends part way through a chunk");
  // A length so large its end would wrap round.
  auto huge = house::save_house_export("png", "huge", base64::encode(in.substr(0, 8) + "\xff\xff\xff\xfa" + "IDAT" + std::string(20, '\0')));
  // The length is 0xfffffffa, and adding 12 to it in 32 bits would give 6. A check done that way
  // would take the chunk for a short one that fits, so the sum has to be compared without
  // wrapping.
  EXPECT_EQ(huge.error(), "the PNG ends part way through a chunk");
  // Four bytes before the type is where the chunk's length starts, so this cut falls exactly
  // between chunks. Nothing is left half read, and the missing IEND is reported instead.
  EXPECT_EQ(house::save_house_export("png", "noend", base64::encode(in.substr(0, idat - 4))).error(), "the PNG has no end");
}

// The clip is listed box by box before and after stripping. The lists must agree except where udta
// turned into free, which shows that the metadata is blanked in place and not cut out.
TEST(HouseExportMp4, AnFfmpegClipKeepsItsLayoutAndLosesItsTitleAndTimes) {
  TempHome home;
  fs::path dir = make_test_folder("mp4");
  fs::path made = dir / "made.mp4";
  ASSERT_EQ(run("ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p "
                "-metadata title='The Smiths at home' -metadata creation_time=2024-05-06T07:08:09Z -y '" +
                made.string() + "'"),
            0);
  const std::string in = read_file(made);
  std::vector<std::string> before;
  box_layout(in, 0, in.size(), 0, before);
  // Makes sure the title really is in the clip, or its absence afterwards would prove nothing.
  ASSERT_NE(in.find("Smiths"), std::string::npos);

  auto path = house::save_house_export("mp4", "house-2026-01-02-clip-wide", base64::encode(in));
  ASSERT_TRUE(path) << path.error();
  const std::string out = read_file(*path);
  // The size must not change, because an MP4 stores the places of its samples as offsets from the
  // start of the file. Removing bytes ahead of them would leave those offsets pointing at the
  // wrong data.
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out.find("Smiths"), std::string::npos);
  std::vector<std::string> after;
  box_layout(out, 0, out.size(), 0, after);
  ASSERT_EQ(after.size(), before.size());
  bool renamed = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::string was = before[i];
    // The spaces on both sides match the type column of the layout line. Replacing it gives the
    // line expected afterwards, with the same depth, size and offset.
    if (was.find(" udta ") != std::string::npos) {
      was.replace(was.find(" udta "), 6, " free ");
      renamed = true;
      // Its content is all zero.
      std::size_t size = std::stoul(was.substr(was.find("free ") + 5));
      // The offset is the last number of the layout line and points at the box header, so the
      // content starts 8 bytes later and is size - 8 bytes long.
      std::size_t at = std::stoul(was.substr(was.rfind(' ') + 1));
      EXPECT_EQ(out.substr(at + 8, size - 8), std::string(size - 8, '\0'));
    }
    EXPECT_EQ(after[i], was);
  }
  // Guards against a clip without any udta box, for which the loop above would check no blanking.
  EXPECT_TRUE(renamed);
  for (const char* type : {"mvhd", "tkhd", "mdhd"}) {
    SCOPED_TRACE(type);
    auto at = out.find(type);
    ASSERT_NE(at, std::string::npos);
    // The byte after the type is the version. Version 1 stores the creation and modification times
    // in 8 bytes each, 16 together, and version 0 in 4 each, 8 together. They begin after the
    // version and three bytes of flags, which is 8 bytes past the start of the type.
    const std::size_t times = out[at + 4] == 1 ? 16 : 8;
    EXPECT_EQ(out.substr(at + 8, times), std::string(times, '\0'));
    EXPECT_NE(in.substr(at + 8, times), std::string(times, '\0')) << "ffmpeg wrote a creation time";
  }
  // Only the times and the metadata changed: the samples are as they were.
  auto mdat = in.find("mdat") - 4;
  const std::size_t mdat_size = (std::uint8_t(in[mdat]) << 24) | (std::uint8_t(in[mdat + 1]) << 16) |
                                (std::uint8_t(in[mdat + 2]) << 8) | std::uint8_t(in[mdat + 3]);
  // Compared inside EXPECT_TRUE, so a failure does not print the raw samples.
  EXPECT_TRUE(out.compare(mdat, mdat_size, in, mdat, mdat_size) == 0);
  // Has ffprobe decode the clip and count its frames: one second at 30 a second must still give
  // 30.
  EXPECT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames "
                "-of csv=p=0 '" + *path + "' > '" + (dir / "probe.txt").string() + "'"),
            0);
  EXPECT_EQ(read_file(dir / "probe.txt"), "h264,30\n");
}

TEST(HouseExportMp4, HandMadeBoxes) {
  // The content is 4 bytes of version and flags, 8 bytes of times numbered 1 to 8, and 88 bytes of
  // filler. The filler is not zero, so blanking even one byte too many would show.
  const std::string mvhd0 = box("mvhd", std::string("\0\0\0\0", 4) + "\1\2\3\4\5\6\7\x8" + std::string(88, '\x11'));
  // The same 100 bytes of content, but with version 1 the times take 16 of them and the filler 80.
  const std::string mvhd1 = box("mvhd", std::string("\1\0\0\0", 4) + std::string(16, '\x22') + std::string(80, '\x11'));
  // The inner box is 8 + 6 = 14 bytes, which is why the blanked form below has 14 zeros.
  const std::string title = box("udta", box("\xa9nam", "Smiths"));
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // the output, or "!" followed by the error
  };
  // For the 64-bit row, a size field of 1 says that the real size follows in 8 bytes, so the
  // header is 16 long and the whole box 16 + 8 + 3 = 27. A time box of four bytes or fewer passes
  // unchanged. One with six bytes is refused, since it starts the times but cannot hold them, and
  // version 1 needs 4 + 16 = 20 bytes where version 0 needs 12. A box must also fit the container
  // it is in, not just the file.
  const Case cases[] = {
      {"version 0 times", ftyp + box("moov", mvhd0),
       ftyp + box("moov", box("mvhd", std::string(12, '\0') + std::string(88, '\x11')))},
      {"version 1 times", ftyp + box("moov", mvhd1),
       ftyp + box("moov", box("mvhd", std::string("\1\0\0\0", 4) + std::string(16, '\0') + std::string(80, '\x11')))},
      {"udta and meta blanked, nested", ftyp + box("moov", box("trak", title) + box("meta", "xyz")),
       ftyp + box("moov", box("trak", box("free", std::string(14, '\0'))) + box("free", std::string(3, '\0')))},
      {"a box left as it is", ftyp + box("moov", box("abcd", "udta")), ftyp + box("moov", box("abcd", "udta"))},
      {"a size 0 box runs to the end", ftyp + be32(0) + "moov" + mvhd0,
       ftyp + be32(0) + "moov" + box("mvhd", std::string(12, '\0') + std::string(88, '\x11'))},
      {"a 64-bit size", ftyp + be32(1) + "moov" + std::string(4, '\0') + be32(16 + 8 + 3) + box("udta", "abc"),
       ftyp + be32(1) + "moov" + std::string(4, '\0') + be32(16 + 8 + 3) + box("free", std::string(3, '\0'))},
      {"fewer than 8 bytes left are done", ftyp + "\0\0\0", ftyp + "\0\0\0"},
      {"a short mvhd", ftyp + box("moov", box("mvhd", std::string(6, '\0'))), "!the MP4 has a box that does not fit"},
      {"a version 1 mvhd of version 0's length", ftyp + box("moov", box("mvhd", std::string("\1\0\0\0", 4) + std::string(8, '\0'))),
       "!the MP4 has a box that does not fit"},
      {"an mvhd of its version and flags alone, or less, holds no times",
       ftyp + box("moov", box("mvhd", std::string("\0\0\0\1", 4)) + box("tkhd", "") + box("mdhd", "\1") + mvhd0),
       ftyp + box("moov", box("mvhd", std::string("\0\0\0\1", 4)) + box("tkhd", "") + box("mdhd", "\1") +
                              box("mvhd", std::string(12, '\0') + std::string(88, '\x11')))},
      {"a box past its container", ftyp + be32(8 + 12) + "moov" + be32(200) + "trak" + "abcd",
       "!the MP4 has a box that does not fit"},
      {"a box past the file", ftyp + be32(4000) + "mdat" + "abcd", "!the MP4 has a box that does not fit"},
      {"a box smaller than its header", ftyp + be32(4) + "free" + "abcd", "!the MP4 has a box that does not fit"},
      {"a 64-bit size smaller than its header", ftyp + be32(1) + "free" + std::string(7, '\0') + "\x0f",
       "!the MP4 has a box that does not fit"},
      {"a 64-bit size past the file", ftyp + be32(1) + "mdat" + std::string(8, '\xff'),
       "!the MP4 has a box that does not fit"},
      {"a 64-bit header cut", ftyp + be32(1) + "mdat" + "\0\0\0", "!the MP4 ends inside a box header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = house::strip_mp4(c.file);
    // The mark tells the two kinds of row apart; an expected output starts with the zero size
    // bytes of ftyp, so it cannot be mistaken for an error.
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.expected);
    }
  }
  // A deep nest of containers is refused, not followed down.
  std::string deep = box("free", "");
  // Each wrapper has a correct size, so the nest is refused for its depth alone.
  for (int i = 0; i < 200; ++i) deep = box("moov", deep);
  EXPECT_EQ(house::strip_mp4(ftyp + deep).error(), "the MP4 has a box that does not fit");
}

// The first export takes the plain name and later ones count from -2. A name in use is passed
// over, not replaced.
TEST(HouseExportNames, ASecondExportOfOneStemIsNumbered) {
  TempHome home;
  const std::string png = base64::encode(std::string("\x89PNG\r\n\x1a\n", 8) + be32(0) + "IEND" + be32(0xAE426082));
  const fs::path exports = home.household() / "Exports";
  const std::string stem = "house-2026-01-02-picture-square";
  EXPECT_EQ(house::save_house_export("png", stem, png).value(), (exports / (stem + ".png")).string());
  EXPECT_EQ(house::save_house_export("png", stem, png).value(), (exports / (stem + "-2.png")).string());
  // A name held by a dangling link is taken too; another kind has names of its own.
  fs::create_symlink(home.path() / "nowhere", exports / (stem + "-3.png"));
  // A check that follows links would see nothing at -3, because the link's target does not exist.
  // The name is in use all the same, so the export goes on to -4.
  EXPECT_EQ(house::save_house_export("png", stem, png).value(), (exports / (stem + "-4.png")).string());
  const std::string mp4 = base64::encode(ftyp + box("moov", ""));
  // The plain name is free for the clip although four names with .png are in use, because the
  // extension is part of the name compared.
  EXPECT_EQ(house::save_house_export("mp4", stem, mp4).value(), (exports / (stem + ".mp4")).string());
  // The first picture must still hold its own bytes after the later exports.
  EXPECT_EQ(read_file(exports / (stem + ".png")), std::string("\x89PNG\r\n\x1a\n", 8) + be32(0) + "IEND" + be32(0xAE426082));
}

// A name that cannot be made ends the export with the reason; a failed
// write leaves nothing behind.
TEST(HouseExportNames, AnExportThatCannotBeSavedFailsAndLeavesNothing) {
  TempHome home;
  const std::string png = base64::encode(std::string("\x89PNG\r\n\x1a\n", 8) + be32(0) + "IEND" + be32(0xAE426082));
  const fs::path exports = home.household() / "Exports";
  // The stem is 40 + 19 = 59 characters, within the limit of 60, so the failures below come from
  // the file system or the names in use and not from the stem check. Its length also counts in the
  // path sum further down.
  const std::string stem = std::string(40, 'h') + "-2026-01-02-picture";

  // Every numbered name taken.
  for (int n = 1; n <= 999; ++n) write_file(exports / (stem + (n > 1 ? "-" + std::to_string(n) : "") + ".png"), "");
  EXPECT_EQ(house::save_house_export("png", stem, png).error(),
            "Exports already holds 999 files named " + stem +
                ".png and its numbered copies; move some of them elsewhere and try again.");
  // Still 999 entries, so no working copy was left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 999);
  fs::remove_all(exports);

  // A folder that cannot be written.
  fs::create_directories(exports);
  // The folder can be listed and entered but no file can be made in it.
  fs::permissions(exports, fs::perms::owner_read | fs::perms::owner_exec);
  // A user who may override file permissions, such as root, would write here in spite of the mode,
  // so the export is tried without that power.
  testing::without_file_override([&] {
    EXPECT_EQ(house::save_house_export("png", stem, png).error(),
              "Tovrin could not save " + stem + ".png in Exports: Permission denied (os error 13)");
  });
  // Write permission is given back because the full-disk step below uses the same folder.
  fs::permissions(exports, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(exports));

  // A HOME so long that Exports fits in a path and the export's name does not.
  fs::path deep = home.path();
  while (deep.native().size() + 200 < 4045) deep /= std::string(199, 'd');
  // Fills the path up to exactly 4045 bytes with one last name that stays below the 255 bytes
  // Linux allows for a name. "/Tovrin/Exports" adds 15, giving 4060, which fits the limit of 4096.
  // The slash, the stem and ".png" add 1 + 59 + 4 = 64, giving 4124, which does not.
  deep /= std::string(4045 - deep.native().size() - 1, 'e');
  ASSERT_EQ(deep.native().size(), 4045u);
  setenv("HOME", deep.c_str(), 1);
  EXPECT_EQ(house::save_house_export("png", stem, png).error(),
            "Tovrin could not save " + stem + ".png in Exports: File name too long (os error 36)");
  // The folder itself could be made, so the failure came at the file's name.
  EXPECT_TRUE(fs::is_empty(deep / "Tovrin" / "Exports"));
  // HOME goes back to the short folder, since the next export has to land in the folder the small
  // disk is mounted on.
  setenv("HOME", home.path().c_str(), 1);

  // A full disk: the name made for the export goes again.
  std::string big = std::string("\x89PNG\r\n\x1a\n", 8) + be32(256u << 10) + "IDAT" + std::string(256u << 10, 'p') +
                    be32(0) + be32(0) + "IEND" + be32(0xAE426082);
  // The picture holds 256 KiB of data and the disk 64 KiB, so the write fails after the name was
  // made. The body reports by number: 4 when the disk could not be mounted, 10 when the export
  // wrongly succeeded, 11 when something was left in the folder.
  int code = testing::in_mount_namespace([&] {
    if (!testing::mount_small_disk(exports, 64u << 10)) return 4;
    auto saved = house::save_house_export("png", stem, base64::encode(big));
    if (saved) return 10;
    return fs::is_empty(exports) ? 0 : 11;
  });
  if (code == testing::namespaces_refused) GTEST_SKIP() << "user namespaces are not allowed here";
  EXPECT_EQ(code, 0);
}

// Gives each test a household of its own and a resources folder without a template, so a test that
// needs the template calls put_template first.
class HousePage : public ::testing::Test {
 protected:
  void SetUp() override { resources = make_test_folder("resources"); }
  void put_template(const std::string& text) { write_file(resources / "viewer" / "house-viewer.html", text); }
  TempHome home;
  fs::path resources;
};

TEST_F(HousePage, TheSlotIsFilledAndWrittenUnderTheNameGiven) {
  const std::string opener = R"(<script id="tovrin-house" type="application/json">)";
  // Pins the exact text of the opener; a template whose tag differs, for example in its type,
  // counts as having no slot.
  ASSERT_EQ(opener.size(), 50u);
  // The sample data stands where the payload goes. It is replaced up to the first closing tag
  // after the opener, and the drawing script behind it must stay.
  put_template("<html><head>" + opener + R"({"sample":true,"rooms":[1,2]}</script><script>draw()</script></head></html>)");
  const std::string payload = R"({"house":{"devices":[{"name":"TV </script><script>alert(1)</script>"}]},"theme":"tovrin"})";
  auto path = house::export_house_page(payload, "Exports/Home.HTML", resources);
  ASSERT_TRUE(path) << path.error();
  // The extension is accepted in capitals, and the name is written as it was given.
  EXPECT_EQ(*path, (home.household() / "Exports" / "Home.HTML").string());
  EXPECT_EQ(read_file(*path),
            "<html><head>" + opener +
                R"({"house":{"devices":[{"name":"TV \u003c/script>\u003cscript>alert(1)\u003c/script>"}]},"theme":"tovrin"})"
                "</script><script>draw()</script></head></html>");
  // Written again: replaced, and no version is kept under Exports/.
  ASSERT_TRUE(house::export_house_page("{}", "Exports/Home.HTML", resources));
  EXPECT_EQ(read_file(*path), "<html><head>" + opener + "{}</script><script>draw()</script></head></html>");
  EXPECT_FALSE(fs::exists(home.app_data() / "history"));
}

// The template and the path are both checked before anything is made, so even the Exports folder
// must be absent at the end.
TEST_F(HousePage, FailuresWriteNothing) {
  const std::string opener = R"(<script id="tovrin-house" type="application/json">)";
  struct Case {
    const char* name;
    std::optional<std::string> template_text;
    std::string rel, error_start;
  };
  // "Exports/html" has the right letters but no dot, so it has no extension. In the row with a
  // closer ahead of the opener, the search for the end must begin after the opener, or the slot
  // would seem closed.
  const Case cases[] = {
      {"a .htm name", opener + "</script>", "Exports/home.htm", "an exported house page must be named .html"},
      {"no extension", opener + "</script>", "Exports/html", "an exported house page must be named .html"},
      {"no template", std::nullopt, "Exports/h.html", "the viewer template is missing; "},
      {"no slot", "<html><script>1</script>", "Exports/h.html", "the viewer template has no house slot; "},
      {"an opener of another type", R"(<script id="tovrin-house" type="text/plain"></script>)", "Exports/h.html",
       "the viewer template has no house slot; "},
      {"no closer", "<html>" + opener + "{}", "Exports/h.html", "the viewer template's house slot is never closed"},
      {"a closer only before the opener", "</script>" + opener + "{}", "Exports/h.html",
       "the viewer template's house slot is never closed"},
      {"outside the household folder", opener + "</script>", "../outside.html", "path must stay inside ~/Tovrin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the template of the row before, so the row without a template really finds none.
    fs::remove_all(resources / "viewer");
    if (c.template_text) put_template(*c.template_text);
    auto r = house::export_house_page("{}", c.rel, resources);
    ASSERT_FALSE(r) << *r;
    // Only the start is compared, because some of these messages go on after the semicolon.
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
  // An empty resources path gives the same error as a folder without the template.
  EXPECT_TRUE(house::export_house_page("{}", "Exports/h.html", fs::path()).error().starts_with("the viewer template is missing; "));
  EXPECT_FALSE(fs::exists(home.household() / "Exports"));
  EXPECT_FALSE(fs::exists(home.path() / "outside.html"));
}

class StorePage : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = make_test_folder("bin");
    record = bin / "opened.txt";
    old_path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  void opener(const std::string& body) {
    // The script adds a line with the number of arguments and the first one, then runs the body
    // given, which decides the exit code. The count shows whether the address arrived as a single
    // argument.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\t%s\\n' \"$#\" \"$1\" >> '" + record.string() + "'\n" + body);
    // The file has to be executable, or it could not be run as a command.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  fs::path bin, record;
  std::string old_path;
};

TEST_F(StorePage, TheOpenerIsWaitedForAndItsExitRead) {
  opener("exit 0\n");
  ASSERT_TRUE(house::open_room_scanner_page());
  // The ampersand of the search words is written as %26, since a bare one would end the term and
  // start another parameter. The record is read right after the call, which works because the
  // opener is waited for.
  EXPECT_EQ(read_file(record), "1\thttps://apps.apple.com/us/search?term=Room%20Scanner%20-%20Measure%20%26%20Plan\n");
  // An opener that starts but exits with 4 gives advice for the user, not the exit code or the
  // text it printed.
  opener("echo 'no handler' >&2; exit 4\n");
  EXPECT_EQ(house::open_room_scanner_page().error(), "Search for Room Scanner in the App Store instead.");
  fs::remove(bin / "xdg-open");
  // PATH now names only the emptied folder, so an xdg-open installed on the system is not found
  // either. Failing to start the opener gives the system's own reason, unlike an opener that ran
  // and failed.
  setenv("PATH", bin.c_str(), 1);
  EXPECT_EQ(house::open_room_scanner_page().error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovrin
