// Room-scan reading: the two forms of file, every fixed text in its order,
// the strict records (given as objects or as arrays), the story shifts,
// limits and names, and scan_read through the loopback host.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <fcntl.h>
#include <future>
#include <variant>

#include "scan/scan.h"
#include "scan_fixtures.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing::scan_fixtures;
using testing::TempHome;
using testing::write_file;

// What a text reads as: its RoomScan as JSON, or its failure text.
Json outcome(std::string_view text) {
  // Folds both results into one JSON value so that a single comparison covers them. A failure is a
  // JSON string and a scan is an object, so one can never pass for the other.
  auto scan = scan::parse_room_scan(text);
  return scan ? scan::to_json(*scan) : Json(scan.error());
}

// A RoomScan with these lists given as JSON text; the rest empty.
Json room_scan(const std::string& names, const std::string& lists) {
  // Starts with every list present and empty, because a scan's JSON carries all seven even when
  // nothing was found.
  Json out = Json::parse(R"({"storyNames":)" + names +
                         R"(,"walls":[],"doors":[],"windows":[],"openings":[],"floors":[],"sections":[],"stairs":[]})");
  // `lists` holds bare "key":value pairs joined by commas; an empty string gives an empty object
  // and changes nothing.
  Json given = Json::parse("{" + lists + "}");
  for (auto& [key, value] : given.items()) out[key] = value;
  return out;
}

// The ScanSurface of surface(): dimensions [2,3,0] placed at x, z.
std::string scan_surface(const std::string& story, const std::string& x = "0", const std::string& z = "0") {
  // Has to match surface() in its dimensions and in the height of 1. The identifier is left out
  // because the result does not carry it.
  return R"({"story":)" + story + R"(,"dimensions":[2,3,0],"transform":)" + at(x, "1", z) + "}";
}

const std::string one_wall = R"({"walls":[)" + surface("W", "0") + "]}";
// One story and no labels, hence a single null name.
const Json one_wall_scan = room_scan("[null]", R"("walls":[)" + scan_surface("0") + "]");

struct Case {
  const char* name;
  std::string text;
  // Holds either a fixed failure text or the whole expected scan.
  std::variant<std::string_view, Json> expected;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Turns a fixed text into a JSON string, the form outcome() gives a failure.
    Json expected = std::holds_alternative<Json>(c.expected) ? std::get<Json>(c.expected)
                                                             : Json(std::string(std::get<std::string_view>(c.expected)));
    EXPECT_EQ(outcome(c.text), expected);
  }
}

TEST(ScanParse, TextsThatAreNoScanOrHoldNoWalls) {
  // Valid JSON without walls gets a different text from input that is no scan at all. The NUL case
  // needs a std::string built with its length, since a reader that stopped at the NUL would accept
  // the wall before it. A numeric structureData makes no wrapper, so the object is read as a bare
  // structure, which has no walls. The wall with 15 numbers counts towards having walls, yet is
  // left out of the list because a placement needs 16.
  run({
      {"empty", "", scan::not_a_scan_file_text},
      {"white space", " \n\t ", scan::not_a_scan_file_text},
      {"a number", "12", scan::not_a_scan_file_text},
      {"a string", "\"walls\"", scan::not_a_scan_file_text},
      {"true", "true", scan::not_a_scan_file_text},
      {"null", "null", scan::not_a_scan_file_text},
      {"two values", one_wall + " {}", scan::not_a_scan_file_text},
      {"cut short", one_wall.substr(0, one_wall.size() - 1), scan::not_a_scan_file_text},
      {"text after a NUL byte", one_wall + std::string(1, '\0') + "{}", scan::not_a_scan_file_text},
      {"an empty object", "{}", scan::no_walls_text},
      {"an empty array", "[]", scan::no_walls_text},
      {"a wrapper whose structureData is null", wrapper_of(std::nullopt, base64::encode(one_wall), std::nullopt),
       scan::no_walls_text},
      {"a wrapper whose structureData is a number", R"({"structureData":5})", scan::no_walls_text},
      {"a bare structure", one_wall, one_wall_scan},
      {"a wall with a 15-number transform still counts as a wall",
       R"({"walls":[{"transform":[1,0,0,0,0,1,0,0,0,0,1,0,0,1,0]}]})", room_scan("[null]", "")},
  });
}

TEST(ScanParse, TheWrapperPartsAreCanonicalBase64) {
  std::string b = base64::encode(one_wall);  // its length leaves one "=" of padding
  // These two checks guard the cases below: if one_wall changed length, the padding could differ
  // and the edits would no longer test what they say.
  ASSERT_EQ(b.back(), '=');
  ASSERT_NE(b[b.size() - 2], '=');
  std::string broken_line = b.substr(0, 8) + "\n" + b.substr(8);
  std::string unpadded = b.substr(0, b.size() - 1);
  // The last character before "=" carries two unused bits: set one.
  std::string unused_bits = b;
  char& last = unused_bits[unused_bits.size() - 2];
  // With one "=", three characters carry 18 bits for 16 bits of data, so the last character's
  // value is a multiple of four. The next character code is then still in the alphabet, for
  // example "E" to "F". It decodes to the same two bytes, so only a strict decoder refuses it.
  last = static_cast<char>(last + 1);
  // White space around a part is trimmed, even the wide space U+3000, but a line break inside is
  // refused. Bad Base64 in any of the three parts fails the file. A reference or labels that
  // decode but are not JSON are only ignored, and the walls still come back. A repeated
  // structureData key stops the object from being a wrapper, so it is read as a bare structure
  // without walls.
  run({
      {"one wall", wrapper(one_wall), one_wall_scan},
      {"spaces and line breaks around it", wrapper_of(" \r\n" + b + "\n\t \u3000", std::nullopt, std::nullopt),
       one_wall_scan},
      {"a line break inside", wrapper_of(broken_line, std::nullopt, std::nullopt), scan::unreadable_part_text},
      {"the last = missing", wrapper_of(unpadded, std::nullopt, std::nullopt), scan::unreadable_part_text},
      {"unused bits set", wrapper_of(unused_bits, std::nullopt, std::nullopt), scan::unreadable_part_text},
      {"a character outside the alphabet", wrapper_of("-" + b.substr(1), std::nullopt, std::nullopt),
       scan::unreadable_part_text},
      {"empty", wrapper_of("", std::nullopt, std::nullopt), scan::unreadable_part_text},
      {"structureData that is not a structure", wrapper("[1]"), scan::unreadable_part_text},
      {"originalStructureData not Base64", wrapper_of(b, "a", std::nullopt), scan::unreadable_part_text},
      {"labels not Base64", wrapper_of(b, std::nullopt, "a=bc"), scan::unreadable_part_text},
      {"originalStructureData that is not JSON", wrapper(one_wall, "not json"), one_wall_scan},
      {"labels that are not JSON", wrapper(one_wall, std::nullopt, "[1"), one_wall_scan},
      {"a wrapper given as an array of three", "[" + json_string(b) + ",null,null]", one_wall_scan},
      // Two values are no wrapper; read as a bare structure, a string is no list of walls.
      {"a wrapper array of two", "[" + json_string(b) + ",null]", scan::not_a_scan_file_text},
      {"structureData twice is no wrapper", R"({"structureData":")" + b + R"(","structureData":")" + b + "\"}",
       scan::no_walls_text},
  });
}

TEST(ScanParse, RecordsAreStrictAndSkipWhatTheyDoNotName) {
  // A whole number written with a fraction is still not an integer here. The same text is used
  // bare and wrapped, because the failure text depends on where the bad record sits.
  const std::string wall_story_float = R"({"walls":[{"story":1.0}]})";
  const std::string stairs_string = R"({"walls":[{}],"objects":[{"category":"stairs"}]})";
  // 9223372036854775808 is one past the largest signed 64-bit number. One label without a name
  // discards all the labels, so "Up" is lost as well. Unknown keys may repeat, but known ones may
  // not. In array form a structure has eight lists, with objects fifth, floors sixth, sections
  // seventh and rooms eighth; a ninth value is refused, as is a sixth in a wall. The last case
  // nests 100000 arrays and must be refused without using up the stack.
  run({
      {"story 1.0, bare", wall_story_float, scan::not_a_scan_file_text},
      {"story 1.0, wrapped", wrapper(wall_story_float), scan::unreadable_part_text},
      {"story 1e0", R"({"walls":[{"story":1e0}]})", scan::not_a_scan_file_text},
      {"story \"1\"", R"({"walls":[{"story":"1"}]})", scan::not_a_scan_file_text},
      {"story past 64 bits", R"({"walls":[{"story":9223372036854775808}]})", scan::not_a_scan_file_text},
      {"category a string, bare", stairs_string, scan::not_a_scan_file_text},
      {"category a string, wrapped", wrapper(stairs_string), scan::unreadable_part_text},
      {"walls twice", R"({"walls":[],"walls":[{}]})", scan::not_a_scan_file_text},
      {"a field twice inside a wall", R"({"walls":[{"story":0,"story":0}]})", scan::not_a_scan_file_text},
      {"null for a field", R"({"walls":[{"dimensions":null}]})", scan::not_a_scan_file_text},
      {"null for a list", R"({"walls":[{}],"doors":null})", scan::not_a_scan_file_text},
      {"a string among numbers", R"({"walls":[{"dimensions":[1,"2"]}]})", scan::not_a_scan_file_text},
      {"a label without name makes every story name null",
       wrapper(R"({"walls":[{}],"rooms":[{"identifier":"R"}]})", std::nullopt, R"({"R":{"name":"Up"},"S":{}})"),
       room_scan("[null]", "")},
      {"unknown keys at every level, repeated ones too",
       R"({"confidence":{"a":1,"a":2},"walls":[{"identifier":"W","story":0,"polygonCorners":[[1]],
           "confidence":"high","confidence":"low","dimensions":[2,3,0],"transform":)" +
           at("0") + R"(,"category":{"wall":{"x":1,"x":2}}}],
           "rooms":[{"identifier":"R","floors":[{"identifier":"F","extra":null}],"extra":[]}]})",
       one_wall_scan},
      {"records given as arrays of their fields",
       R"([[["W",0,[2,3],)" + at("0") + R"(,{"wall":{}}]],[],[],[],[["S",0,[],)" + at("1") +
           R"(,{"stairs":1}]],[[0,)" + at("2") + R"(,[[1]]]],[[0,"kitchen",[1,2,3]]],[["R",0,[["F"]]]]])",
       room_scan("[null]", R"("walls":[{"story":0,"dimensions":[2,3,0],"transform":)" + at("0") +
                               R"(}],"stairs":[{"story":0,"dimensions":[0,0,0],"transform":)" + at("1") +
                               R"(}],"floors":[{"story":0,"transform":)" + at("2") +
                               R"(,"corners":[[1,0,0]]}],"sections":[{"story":0,"label":"kitchen","center":[1,2,3]}])")},
      {"a record array with more values than fields", R"({"walls":[["W",0,[],[],{},1]]})",
       scan::not_a_scan_file_text},
      {"a structure array with a ninth value", "[[{}],[],[],[],[],[],[],[],[]]", scan::not_a_scan_file_text},
      {"a label given as an array", wrapper(R"({"walls":[{}],"rooms":[{"identifier":"R"}]})", std::nullopt,
                                            R"({"R":["Up"]})"),
       room_scan(R"(["Up"])", "")},
      {"nesting without end", std::string(100000, '['), scan::not_a_scan_file_text},
  });
}

TEST(ScanBuild, TheFixtureHouseComesBackInPlaceAndNamed) {
  // Places a piece without rotation.
  auto t = [](const char* x, const char* y, const char* z) { return at(x, y, z); };
  // Places a piece turned a quarter turn about the vertical axis. The numbers run column by
  // column, so the position is in the last four; the shift must change only those and keep the
  // rotation.
  auto r = [](const char* x, const char* y, const char* z) {
    return std::string("[0,0,-1,0,0,1,0,0,1,0,0,0,") + x + "," + y + "," + z + ",1]";
  };
  // Story 1 lay 10 m along x and 0.5 m along z beside story 0; its height,
  // floors and sections stay as the working copy has them. The table is no stair.
  Json expected = room_scan(R"(["Ground floor","Upstairs"])",
                            R"("walls":[{"story":0,"dimensions":[4,2.5,0],"transform":)" + t("0", "1.25", "0") +
                                R"(},{"story":0,"dimensions":[3,2.5,0],"transform":)" + r("4", "1.25", "1.5") +
                                R"(},{"story":1,"dimensions":[4,2.4,0],"transform":)" + t("0", "4", "0") +
                                R"(},{"story":1,"dimensions":[3,2.4,0],"transform":)" + r("4", "4", "1.5") +
                                R"(}],"doors":[{"story":1,"dimensions":[0.9,2,0.1],"transform":)" +
                                t("1", "3.75", "0") +
                                R"(}],"windows":[{"story":0,"dimensions":[1.2,1,0.1],"transform":)" +
                                t("2", "1.5", "0") + R"(}],"floors":[{"story":0,"transform":)" + t("2", "0", "0.75") +
                                R"(,"corners":[[-2,-1.5,0],[2,-1.5,0],[2,1.5,0],[-2,1.5,0]]},{"story":1,"transform":)" +
                                t("12", "2.8", "1.25") +
                                R"(,"corners":[[-2,-1.5,0],[2,-1.5,0],[2,1.5,0],[-2,1.5,0]]}],
                            "sections":[{"story":0,"label":"livingRoom","center":[2,0,0.75]},
                                        {"story":1,"label":"bedroom","center":[12,2.8,0]}],
                            "stairs":[{"story":0,"dimensions":[1,2.8,3],"transform":)" +
                                t("3", "1.4", "1") + "}]");
  // Compares the whole result, so a piece in the wrong list or order fails too. The upper floor
  // and section stay at x = 12 although the walls of that story move back by 10.
  EXPECT_EQ(outcome(two_storey_wrapper()), expected);
  // Without the reference nothing moves; bare, the labels are gone too.
  Json unmoved = outcome(wrapper(fixture("working.json"), std::nullopt, fixture("labels.json")));
  // This is the first upstairs wall as the working copy holds it. Taking 10 from x and 0.5 from z
  // gives the 0, 4, 0 expected above.
  EXPECT_EQ(unmoved["walls"][2]["transform"], Json::parse(t("10", "4", "0.5")));
  // Names need only the labels, so they do not depend on the reference.
  EXPECT_EQ(unmoved["storyNames"], expected["storyNames"]);
  EXPECT_EQ(outcome(fixture("working.json"))["storyNames"], Json::parse("[null,null]"));
}

TEST(ScanBuild, StoryShiftsAreUpperMediansOverMatchedIdentifiers) {
  // Story 1's walls sit 1, 2 and 100 along x (and 1, 2, 3, 4 along z on
  // story 2) past the same walls in the reference.
  std::string working = R"({"walls":[)" + surface("A", "1", "1") + "," + surface("B", "1", "2") + "," +
                        surface("C", "1", "100") + "," + surface("D", "2", "0", "1") + "," +
                        surface("E", "2", "0", "2") + "," + surface("F", "2", "0", "3") + "," +
                        surface("G", "2", "0", "4") + "," + surface("", "0", "7") + "]," +
                        R"("floors":[{"story":1,"transform":)" + at("5") + R"(}],"sections":[{"story":1,"center":[5]}]})";
  std::string reference = R"({"walls":[)" + surface("A", "1") + "," + surface("B", "1") + "," + surface("C", "1") +
                          "," + surface("D", "2") + "," + surface("E", "2") + "," + surface("F", "2") + "," +
                          surface("G", "2") + "," + surface("", "0", "3") + "]}";
  Json scan = outcome(wrapper(working, reference));
  // In the 16 numbers of a placement, index 12 is x, 13 is the height and 14 is z.
  auto xz = [&](int i) {
    const Json& tr = scan["walls"][i]["transform"];
    return std::pair{tr[12].get<double>(), tr[14].get<double>()};
  };
  // The differences along x on story 1 are 1, 2 and 100, so the median is 2 and wall A goes from 1
  // to -1. An average would let the outlier drag the whole story by more than 34.
  EXPECT_EQ(xz(0), std::pair(-1.0, 0.0));
  // Wall C gets the same shift as its story, 100 - 2, and is not put back at its own place in the
  // reference.
  EXPECT_EQ(xz(2), std::pair(98.0, 0.0));
  // With four differences, 1, 2, 3 and 4, the upper of the middle two is taken. The shift is 3,
  // and wall D goes from 1 to -2.
  EXPECT_EQ(xz(3), std::pair(0.0, -2.0));
  EXPECT_EQ(xz(6), std::pair(0.0, 1.0));
  // Matching the two empty identifiers would give a shift of 7 - 3 = 4 and leave this wall at 3.
  EXPECT_EQ(xz(7), std::pair(7.0, 0.0)) << "an element without an identifier is matched with nothing";
  EXPECT_EQ(scan["walls"][0]["transform"][13], 1.0) << "the height never moves";
  // The floor and the section on story 1 keep their x of 5 although the walls there move by 2.
  EXPECT_EQ(scan["floors"][0]["transform"][12], 5.0);
  EXPECT_EQ(scan["sections"][0]["center"], Json::parse("[5,0,0]"));

  // A reference sharing no identifier, or only empty ones, moves nothing.
  std::string unnamed = R"({"walls":[)" + surface("", "1") + "]}";
  // Comparing with the bare working copy shows that a useless reference acts like none at all.
  EXPECT_EQ(outcome(wrapper(working, unnamed)), outcome(working));
  // A transform that is not 16 numbers is left out of the measure too.
  std::string short_one = R"({"walls":[{"identifier":"A","story":1,"transform":[0]}]})";
  // Wall A is the only shared identifier, and its reference placement has one number, so story 1
  // has nothing left to measure by.
  EXPECT_EQ(outcome(wrapper(working, short_one)), outcome(working));
}

TEST(ScanBuild, StoryLimitsAndNames) {
  // "F1" names a floor surface and the others name rooms. "E" has an empty name, which must come
  // back as "" and not as null.
  const std::string labels = R"({"F1":{"name":"Floor label"},"R1":{"name":"Room label"},"R2":{"name":"Second"},
    "R5":{"name":"Too high"},"E":{"name":""}})";
  // Story 63 is the highest allowed for walls and floors, which gives 64 names; a door on story 64
  // is accepted and adds no names. With walls only on story -1 there is still one name. On story 1
  // the label of floor F1 beats the label of its room R1. On story 2 the second room replaces
  // "Second" with "Room label", because its floor "x" has no label. R5 on story 5 lies past the
  // last story and is ignored.
  run({
      {"a wall on story 64", R"({"walls":[{"story":64}]})", scan::story_too_high_text},
      {"a floor on story 64", R"({"walls":[{}],"floors":[{"story":64}]})", scan::story_too_high_text},
      {"a door on story 64 with walls on story 0", R"({"walls":[{}],"doors":[)" + surface("D", "64") + "]}",
       room_scan("[null]", R"("doors":[)" + scan_surface("64") + "]")},
      {"walls on story -1", R"({"walls":[{"story":-1}]})", room_scan("[null]", "")},
      {"story 63 gives 64 names", R"({"walls":[{"story":63}]})",
       room_scan(Json(std::vector<Json>(64, nullptr)).dump(), "")},
      {"names from rooms: a floor's label first, later rooms win, no room past the last story",
       wrapper(R"({"walls":[{"story":2}],"rooms":[
          {"identifier":"R1","story":1,"floors":[{"identifier":"none"},{"identifier":"F1"}]},
          {"identifier":"R5","story":5},
          {"identifier":"E","story":0},
          {"identifier":"R2","story":2},{"identifier":"R1","story":2,"floors":[{"identifier":"x"}]}]})",
               std::nullopt, labels),
       room_scan(R"(["","Floor label","Room label"])", "")},
      {"a later label of the same key wins",
       wrapper(R"({"walls":[{}],"rooms":[{"identifier":"R"}]})", std::nullopt,
               R"({"R":{"name":"First"},"R":{"name":"Later"}})"),
       room_scan(R"(["Later"])", "")},
  });
}

TEST(ScanBuild, ListsOfNumbersArePaddedOrCutToThree) {
  // Short lists are filled with zeros and long ones are cut: [1] becomes [1,0,0] and [1,2,3,4]
  // becomes [1,2,3]. Of the four objects only the first is kept. "Stairs" differs in case, a table
  // is no stair, and the last has a transform of a single number.
  std::string text = R"({"walls":[{"dimensions":[1],"transform":)" + at("0") +
                     R"(}],"floors":[{"transform":)" + at("0") +
                     R"(,"polygonCorners":[[1,2],[1,2,3,4],[]]}],"objects":[
      {"category":{"stairs":{}},"transform":)" + at("1") + R"(,"dimensions":[1,2,3,4]},
      {"category":{"Stairs":{}},"transform":)" + at("2") + R"(},
      {"category":{"table":{}},"transform":)" + at("3") + R"(},
      {"category":{"stairs":null},"transform":[1]}]})";
  EXPECT_EQ(outcome(text),
            room_scan("[null]", R"("walls":[{"story":0,"dimensions":[1,0,0],"transform":)" + at("0") +
                                    R"(}],"floors":[{"story":0,"transform":)" + at("0") +
                                    R"(,"corners":[[1,2,0],[1,2,3],[0,0,0]]}],"stairs":[{"story":0,"dimensions":[1,2,3],"transform":)" +
                                    at("1") + "}]"));
}

TEST(ScanRecord, NumbersInShortestFormAndNonFiniteAsNull) {
  // The values are chosen for their printing: a negative zero that must keep its sign, a double
  // that needs 17 digits, and very small and very large numbers.
  std::string text = R"({"walls":[{"identifier":"W","story":-3,"dimensions":[0.1,-0.0],
    "transform":[1,0,0,0,0,1,0,0,0,0,1,0,0.30000000000000004,2.5e-7,123456789012345680000,1]}]})";
  // Compares the dumped text, not the parsed values, so the order of the fields and the form of
  // each number are checked as well. The missing third dimension appears as 0.0.
  EXPECT_EQ(outcome(text).dump(),
            R"({"storyNames":[null],"walls":[{"story":-3,"dimensions":[0.1,-0.0,0.0],)"
            R"("transform":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.30000000000000004,2.5e-07,1.2345678901234568e+20,1.0]}],)"
            R"("doors":[],"windows":[],"openings":[],"floors":[],"sections":[],"stairs":[]})");
  // A number too large for a double is no number of a scan.
  EXPECT_EQ(outcome(R"({"walls":[{"dimensions":[1e400]}]})"), "This is not a room scan file.");
  // Built by hand because JSON text has no way to write NaN or infinity. All three must come out
  // as null.
  scan::ScanSection section{2, "hall", {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}};
  EXPECT_EQ(scan::to_json(section).dump(), R"({"story":2,"label":"hall","center":[null,null,null]})");
}

// Whether opening `path` was seen while `read` ran.
bool opened_while(const fs::path& path, const std::function<void()>& read) {
  // Non-blocking, so that the read below returns at once when no event came; otherwise a file that
  // was never opened would hang the test.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  // The watch has to be in place before read() runs, or the opening would be missed.
  EXPECT_GE(inotify_add_watch(fd, path.c_str(), IN_OPEN), 0);
  read();
  // The kernel writes inotify_event records into this buffer, so it needs their alignment.
  alignas(inotify_event) char buf[4096];
  // Only openings are watched, so getting any bytes at all means the file was opened. With no
  // event the call returns -1.
  bool seen = ::read(fd, buf, sizeof buf) > 0;
  ::close(fd);
  return seen;
}

TEST(ScanFile, MetadataFirstThenTheWholeFile) {
  TempHome home;
  fs::path dir = home.path() / "scans";
  auto read = [](const fs::path& p) {
    auto scan = scan::read_room_scan_file(p);
    return scan ? scan::to_json(*scan) : Json(scan.error());
  };
  // The folder does not exist yet either, and the text is the same as for any file that cannot be
  // opened.
  EXPECT_EQ(read(dir / "missing.json"), "Tovrin could not open that file.");
  // A directory with a file's name, so the reader has to look at the type and not at the
  // extension.
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(read(dir / "folder.json"), "That file is not a room scan.");
  // The byte E9 starts a three-byte sequence in UTF-8 but is followed by a quote here, so the text
  // is not valid UTF-8 although its JSON structure is complete.
  write_file(dir / "latin1.json", "{\"walls\":[{\"identifier\":\"caf\xE9\"}]}");
  EXPECT_EQ(read(dir / "latin1.json"), "That file is not a room scan.");
  // An ordinary open of a pipe for reading waits until something opens it for writing, which never
  // happens here. The type must be known before such an open.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  EXPECT_EQ(read(dir / "pipe.json"), "That file is not a room scan.") << "a pipe is never waited on";
  write_file(dir / "house.json", two_storey_wrapper());
  EXPECT_EQ(read(dir / "house.json"), outcome(two_storey_wrapper()));

  // Sparse files at the limit and one byte past it.
  for (auto [size, answer, opened] : {std::tuple{scan::max_file_bytes, scan::not_a_scan_file_text, true},
                                      std::tuple{scan::max_file_bytes + 1, scan::too_large_text, false}}) {
    fs::path p = dir / ("sparse-" + std::to_string(size));
    // Begins with a valid scan, so the file is refused only if the zero bytes that resize_file
    // adds are read too.
    write_file(p, one_wall);
    // Growing the file leaves a hole, so reaching the limit costs little disk space.
    fs::resize_file(p, size);
    Json got;
    // At the limit the file is opened and read. One byte more and it must be refused by its size
    // alone, without being opened.
    EXPECT_EQ(opened_while(p, [&] { got = read(p); }), opened) << size;
    EXPECT_EQ(got, answer) << size;
  }
}

TEST(ScanCommand, ThroughTheLoopbackHostWhileOtherCommandsGoOn) {
  TempHome home;
  fs::path small = home.path() / "scans" / "house.json";
  write_file(small, two_storey_wrapper());
  // A scan large enough to take a while: the same house with many walls.
  std::string walls;
  // The identifiers are all different, and each wall carries a full placement, so all 60000 appear
  // in the answer. The count sets how long the scan takes; with far fewer walls it could finish
  // before the other command and fail the test for no good reason.
  for (int i = 0; i < 60000; ++i) walls += (i ? "," : "") + surface("W" + std::to_string(i), "0", "1.5", "2.25");
  fs::path large = home.path() / "scans" / "large.json";
  write_file(large, wrapper(R"({"walls":[)" + walls + "]}"));

  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  // Done before the timing part, so the app is already up and answering when the large scan
  // starts.
  auto small_reply = app.invoke("scan_read", {{"path", small.string()}});
  ASSERT_EQ(small_reply.status, 200) << small_reply.body;
  EXPECT_EQ(small_reply.body, outcome(two_storey_wrapper()));
  auto missing = app.invoke("scan_read", {{"path", (home.path() / "none.json").string()}});
  // A failed read comes back as status 422 with the fixed text as the whole body.
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "Tovrin could not open that file.");

  using Clock = std::chrono::steady_clock;
  // The time is taken on this thread as soon as the reply arrives, not later when the main thread
  // collects it.
  auto scan_done = std::async(std::launch::async, [&] {
    auto reply = app.invoke("scan_read", {{"path", large.string()}});
    return std::pair{reply, Clock::now()};
  });
  // Gives the large scan a head start, so that the other command arrives while it is being read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto other = app.invoke("household_load");
  // Taken right after the reply, before any check, so that nothing else counts towards the time.
  auto other_done = Clock::now();
  EXPECT_EQ(other.status, 200);
  auto [reply, scanned_at] = scan_done.get();
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["walls"].size(), 60000u);
  EXPECT_LT(other_done, scanned_at) << "the other command waited for the scan";
}

}  // namespace
}  // namespace tovrin
