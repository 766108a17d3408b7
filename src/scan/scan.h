// Room scans: the file a scanning app exports (its wrapper of Base64 parts,
// or the bare structure), read strictly into a few records, and turned into
// the RoomScan the House page lays out as rooms. Nothing is written and no
// state is kept between reads. What other folders may call.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "dispatch/dispatch.h"

namespace tovrin::scan {

// ------------------------------------------------------------ the texts

inline constexpr std::string_view could_not_open_text = "Tovrin could not open that file.";
inline constexpr std::string_view too_large_text = "That file is too large to be a room scan.";
inline constexpr std::string_view not_a_scan_text = "That file is not a room scan.";
inline constexpr std::string_view not_a_scan_file_text = "This is not a room scan file.";
inline constexpr std::string_view unreadable_part_text = "Part of this file is in a form Tovrin cannot read.";
inline constexpr std::string_view no_walls_text = "The scan has no walls in it.";
inline constexpr std::string_view story_too_high_text =
    "The scan has a floor number that is too high for Tovrin to use. Try exporting it again.";

// The largest room-scan file read; it is held in memory whole.
inline constexpr std::uint64_t max_file_bytes = 67'108'864;
// The highest story a wall or floor may stand on.
inline constexpr std::int64_t max_story = 63;

// ------------------------------------------------------------ what is read

// A wall, door, window, opening or object of the scan.
struct Surface {
  std::string identifier;
  std::int64_t story = 0;
  std::vector<double> dimensions;
  std::vector<double> transform;  // 16 numbers in column order when usable
  std::vector<std::string> category;  // the keys of the category object
};

// The floor surface of a scanned room.
struct Floor {
  std::int64_t story = 0;
  std::vector<double> transform;
  std::vector<std::vector<double>> polygon_corners;
};

// A labelled part of a story.
struct Section {
  std::int64_t story = 0;
  std::string label;
  std::vector<double> center;
};

// One scanned room, read only to name its story.
struct RoomRef {
  std::string identifier;
  std::int64_t story = 0;
  std::vector<std::string> floors;  // the identifiers of its floors
};

struct Structure {
  std::vector<Surface> walls, doors, windows, openings, objects;
  std::vector<Floor> floors;
  std::vector<Section> sections;
  std::vector<RoomRef> rooms;
};

// Identifier of a room or of a room's floor -> the story name it carries.
using LabelTable = std::unordered_map<std::string, std::string>;

// Story -> (dx, dz): how far the working copy moved that story.
using StoryOffsets = std::unordered_map<std::int64_t, std::pair<double, double>>;

// One structure from JSON text (strict: a repeated field, a story that is
// not a JSON integer, null for a field, anything but one value are refused;
// unknown keys are skipped at every level). The failure is a short phrase,
// never shown to the household.
Result<Structure> read_structure(std::string_view json);
// The label table from JSON text: an object of labels, each with a `name`.
Result<LabelTable> read_labels(std::string_view json);

// ------------------------------------------------------------ the answer

struct ScanSurface {
  std::int64_t story = 0;
  std::array<double, 3> dimensions{};
  std::array<double, 16> transform{};
};

struct ScanFloor {
  std::int64_t story = 0;
  std::array<double, 16> transform{};
  std::vector<std::array<double, 3>> corners;
};

struct ScanSection {
  std::int64_t story = 0;
  std::string label;
  std::array<double, 3> center{};
};

struct RoomScan {
  std::vector<std::optional<std::string>> story_names;  // 1 to 64 entries
  std::vector<ScanSurface> walls, doors, windows, openings;
  std::vector<ScanFloor> floors;
  std::vector<ScanSection> sections;
  std::vector<ScanSurface> stairs;
};

// The page's records, keys in its order; numbers that are not finite as null.
Json to_json(const ScanSurface& s);
Json to_json(const ScanFloor& f);
Json to_json(const ScanSection& s);
Json to_json(const RoomScan& scan);

// ------------------------------------------------------------ conversion

// The working copy as the page lays it out: refuses a scan without walls
// (no_walls_text, unusable ones counted) and a wall or floor above
// max_story (story_too_high_text); moves each story back by the upper
// median of its shifts against `reference` over elements sharing an
// identifier; names the stories from `labels`.
Result<RoomScan> build_room_scan(const Structure& working, const Structure* reference, const LabelTable& labels);
// Nothing when the transform does not hold exactly 16 numbers.
std::optional<ScanSurface> to_scan_surface(const Surface& s, const StoryOffsets& offsets);
std::optional<ScanFloor> to_scan_floor(const Floor& f);
ScanSection to_scan_section(const Section& s);
// The category has the key "stairs" (case counts).
bool is_stair(const Surface& s);

// ------------------------------------------------------------ reading

// A scan file's text in either form, to its RoomScan or one of the fixed
// texts above (nothing from the file is ever quoted).
Result<RoomScan> parse_room_scan(std::string_view text);
// The file at `path`: its size judged from the metadata before it is
// opened, then read whole through the safe opener and parsed.
Result<RoomScan> read_room_scan_file(const std::filesystem::path& path);

// scan_read, a task command.
void add_commands(dispatch::Table& table);

}  // namespace tovrin::scan
