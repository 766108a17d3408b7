// From the scan's records to the RoomScan the page lays out: the two
// refusals, the story shifts, the story names and the seven lists.
#include <algorithm>
#include <cmath>

#include "core/record.h"
#include "scan/scan.h"

namespace tovrin::scan {
namespace {

constexpr std::size_t transform_size = 16;

// The gate for the fixed indexes below: story_offsets, to_scan_surface and to_scan_floor ask this
// before they call sixteen or read entries 12 and 14, so a short list never gets that far.
bool usable(const std::vector<double>& transform) { return transform.size() == transform_size; }

// The first three numbers, each missing one 0.
std::array<double, 3> first_three(const std::vector<double>& numbers) {
  // Starts as zeros, so {2.5, 0.1} comes out as {2.5, 0.1, 0}; a fourth number and later ones are
  // dropped.
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3 && i < numbers.size(); ++i) out[i] = numbers[i];
  return out;
}

// Copies sixteen entries whatever the list's size, so the caller must have checked usable first.
std::array<double, 16> sixteen(const std::vector<double>& numbers) {
  std::array<double, 16> out{};
  std::copy_n(numbers.begin(), transform_size, out.begin());
  return out;
}

// The upper median: the entry at n / 2 of the sorted list.
double upper_median(std::vector<double>& values) {
  // The list must hold at least one value, and its order is changed. For 1, 2, 3, 4 the index is 4
  // / 2 = 2, which gives 3.
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

template <class F>
void each_surface(const Structure& s, F f) {
  for (const auto* list : {&s.walls, &s.doors, &s.windows, &s.openings, &s.objects})
    for (const Surface& e : *list) f(e);
}

// How far the working copy moved each story against the reference, over
// the elements the two share by identifier.
StoryOffsets story_offsets(const Structure& working, const Structure& reference) {
  // The keys are views into the reference's own strings, so it has to outlive this map. Of two
  // elements with the same identifier the later one stays.
  std::unordered_map<std::string_view, const Surface*> index;
  each_surface(reference, [&](const Surface& e) {
    if (!e.identifier.empty()) index.insert_or_assign(e.identifier, &e);
  });
  StoryOffsets offsets;
  if (index.empty()) return offsets;
  std::unordered_map<std::int64_t, std::pair<std::vector<double>, std::vector<double>>> shifts;
  each_surface(working, [&](const Surface& e) {
    // An element without an identifier finds nothing here, as empty ones were kept out of the
    // index.
    auto it = index.find(e.identifier);
    if (it == index.end() || !usable(e.transform) || !usable(it->second->transform)) return;
    // The story's entry is made only now, after the checks, so no list reaches upper_median empty.
    // The working copy's story is the key, since to_scan_surface looks the shift up by it.
    auto& [xs, zs] = shifts[e.story];
    xs.push_back(e.transform[12] - it->second->transform[12]);
    zs.push_back(e.transform[14] - it->second->transform[14]);
  });
  // x and z are judged apart. With x shifts of 0.5, 0.5 and 3 the story's is 0.5, so one element
  // moved far does not drag the rest.
  for (auto& [story, lists] : shifts) offsets[story] = {upper_median(lists.first), upper_median(lists.second)};
  return offsets;
}

Json number(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

template <std::size_t N>
Json numbers(const std::array<double, N>& values) {
  Json out = Json::array();
  for (double d : values) out.push_back(number(d));
  return out;
}

template <class T>
Json list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

std::optional<ScanSurface> to_scan_surface(const Surface& s, const StoryOffsets& offsets) {
  if (!usable(s.transform)) return std::nullopt;
  ScanSurface out;
  out.story = s.story;
  out.transform = sixteen(s.transform);
  // A working x of 5 against a reference x of 4 gave a shift of 1, so 5 - 1 puts it back at 4. A
  // story without a shift stays where it is.
  if (auto it = offsets.find(s.story); it != offsets.end()) {
    out.transform[12] -= it->second.first;
    out.transform[14] -= it->second.second;
  }
  out.dimensions = first_three(s.dimensions);
  return out;
}

std::optional<ScanFloor> to_scan_floor(const Floor& f) {
  if (!usable(f.transform)) return std::nullopt;
  ScanFloor out;
  out.story = f.story;
  out.transform = sixteen(f.transform);
  out.corners.reserve(f.polygon_corners.size());
  for (const auto& corner : f.polygon_corners) out.corners.push_back(first_three(corner));
  return out;
}

ScanSection to_scan_section(const Section& s) { return {s.story, s.label, first_three(s.center)}; }

bool is_stair(const Surface& s) { return std::ranges::find(s.category, "stairs") != s.category.end(); }

Result<RoomScan> build_room_scan(const Structure& working, const Structure* reference, const LabelTable& labels) {
  if (working.walls.empty()) return fail(std::string(no_walls_text));
  StoryOffsets offsets;
  if (reference) offsets = story_offsets(working, *reference);

  // front() is allowed because a scan without walls was refused above. Starting from a real story
  // and not 0 lets highest be negative; the size below lifts that to 0.
  std::int64_t highest = working.walls.front().story;
  for (const Surface& w : working.walls) highest = std::max(highest, w.story);
  for (const Floor& f : working.floors) highest = std::max(highest, f.story);
  if (highest > max_story) return fail(std::string(story_too_high_text));

  RoomScan scan;
  // One entry per story from 0 up: highest 2 gives three, highest -1 gives one. The check above
  // caps it at 64.
  scan.story_names.assign(static_cast<std::size_t>(std::max<std::int64_t>(highest, 0)) + 1, std::nullopt);
  if (!labels.empty()) {
    for (const RoomRef& room : working.rooms) {
      const std::string* name = nullptr;
      // The first of the room's floors with a label wins; the room's own identifier is tried only
      // when none has one.
      for (const std::string& floor : room.floors) {
        if (auto it = labels.find(floor); it != labels.end()) {
          name = &it->second;
          break;
        }
      }
      if (!name)
        if (auto it = labels.find(room.identifier); it != labels.end()) name = &it->second;
      // Rooms are not part of highest, so one on a story outside the list is passed over. When two
      // rooms name the same story, the later one stands.
      if (name && room.story >= 0 && room.story < static_cast<std::int64_t>(scan.story_names.size()))
        scan.story_names[static_cast<std::size_t>(room.story)] = *name;
    }
  }

  auto surfaces = [&](const std::vector<Surface>& from, std::vector<ScanSurface>& to, bool stairs_only) {
    for (const Surface& s : from) {
      if (stairs_only && !is_stair(s)) continue;
      if (auto out = to_scan_surface(s, offsets)) to.push_back(*out);
    }
  };
  surfaces(working.walls, scan.walls, false);
  surfaces(working.doors, scan.doors, false);
  surfaces(working.windows, scan.windows, false);
  surfaces(working.openings, scan.openings, false);
  for (const Floor& f : working.floors)
    if (auto out = to_scan_floor(f)) scan.floors.push_back(std::move(*out));
  scan.sections.reserve(working.sections.size());
  for (const Section& s : working.sections) scan.sections.push_back(to_scan_section(s));
  surfaces(working.objects, scan.stairs, true);
  return scan;
}

Json to_json(const ScanSurface& s) {
  return record::fields({{"story", s.story}, {"dimensions", numbers(s.dimensions)}, {"transform", numbers(s.transform)}});
}

Json to_json(const ScanFloor& f) {
  Json corners = Json::array();
  for (const auto& c : f.corners) corners.push_back(numbers(c));
  return record::fields({{"story", f.story}, {"transform", numbers(f.transform)}, {"corners", std::move(corners)}});
}

Json to_json(const ScanSection& s) {
  return record::fields({{"story", s.story}, {"label", s.label}, {"center", numbers(s.center)}});
}

Json to_json(const RoomScan& scan) {
  Json names = Json::array();
  // A story's number is its place in this list, so a story without a name must keep its null.
  for (const auto& name : scan.story_names) names.push_back(record::or_null(name));
  return record::fields({{"storyNames", std::move(names)},
                         {"walls", list(scan.walls)},
                         {"doors", list(scan.doors)},
                         {"windows", list(scan.windows)},
                         {"openings", list(scan.openings)},
                         {"floors", list(scan.floors)},
                         {"sections", list(scan.sections)},
                         {"stairs", list(scan.stairs)}});
}

}  // namespace tovrin::scan
