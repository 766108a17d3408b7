// Reading a room-scan file: the strict records of its two forms, the
// wrapper's Base64 parts, and the fixed texts of every failure.
#include <sys/stat.h>

#include <cerrno>

#include "core/base64.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/text.h"
#include "scan/scan.h"

namespace tovrin::scan {
namespace {

using json_read::Shape;
using Kind = Shape::Kind;

// What the records read, for the strict reader to follow: the fields it
// keeps (in the order of a record given as an array) and what each holds.
struct Shapes {
  // The shapes point at one another inside this one object, so a copy would still lead back to the
  // first; use it only through shapes().
  Shape value{};
  Shape skip{Kind::skip, {}, 0, nullptr};
  Shape category{Kind::map, {}, 0, &skip};
  Shape surface{Kind::record,
                {{"identifier", &value}, {"story", &value}, {"dimensions", &value}, {"transform", &value},
                 {"category", &category}}};
  Shape surfaces{Kind::list, {}, 0, &surface};
  Shape floor{Kind::record, {{"story", &value}, {"transform", &value}, {"polygonCorners", &value}}};
  Shape floors{Kind::list, {}, 0, &floor};
  Shape section{Kind::record, {{"story", &value}, {"label", &value}, {"center", &value}}};
  Shape sections{Kind::list, {}, 0, &section};
  Shape id_only{Kind::record, {{"identifier", &value}}};
  Shape id_list{Kind::list, {}, 0, &id_only};
  Shape room{Kind::record, {{"identifier", &value}, {"story", &value}, {"floors", &id_list}}};
  Shape rooms{Kind::list, {}, 0, &room};
  Shape structure{Kind::record,
                  {{"walls", &surfaces}, {"doors", &surfaces}, {"windows", &surfaces}, {"openings", &surfaces},
                   {"objects", &surfaces}, {"floors", &floors}, {"sections", &sections}, {"rooms", &rooms}}};
  Shape label{Kind::record, {{"name", &value}}, 1};
  Shape labels{Kind::map, {}, 0, &label};
  Shape wrapper{Kind::record, {{"structureData", &value}, {"originalStructureData", &value}, {"labels", &value}}, 3};
};

// Built at the first call and shared from then on; the language guards that first call between
// threads.
const Shapes& shapes() {
  static const Shapes s;
  return s;
}

// The value of a record's field; nothing when it is missing. Null is no
// value of any field read here.
Result<const Json*> field(const Json& record, const char* key) {
  // Three outcomes: a null pointer for a missing key, a failure for null, else a pointer into the
  // record, valid only while the record lives.
  auto it = record.find(key);
  if (it == record.end()) return nullptr;
  if (it->is_null()) return fail(std::string("null for ") + key);
  return &*it;
}

Result<std::int64_t> read_story(const Json& record) {
  TOVRIN_TRY(v, field(record, "story"));
  // A missing story counts as 0, while one that is there and not an integer fails.
  if (!v) return std::int64_t{0};
  return json_read::read_signed(*v, "i64");
}

Result<std::string> read_text(const Json& record, const char* key) {
  TOVRIN_TRY(v, field(record, key));
  if (!v) return std::string();
  return json_read::read_string(*v);
}

// Whole numbers are taken too, 3 as 3.0. The length is not judged here: to_scan_surface and
// to_scan_floor drop a transform that is not 16 long, and first_three fills up short lists.
Result<std::vector<double>> read_numbers(const Json& v) {
  if (!v.is_array()) return fail("not an array of numbers");
  std::vector<double> out;
  out.reserve(v.size());
  for (const Json& n : v) {
    if (!n.is_number()) return fail("not a number");
    out.push_back(n.get<double>());
  }
  return out;
}

Result<std::vector<double>> read_numbers(const Json& record, const char* key) {
  TOVRIN_TRY(v, field(record, key));
  if (!v) return std::vector<double>{};
  return read_numbers(*v);
}

// Each element of the list at `key` through `read_one`.
template <class T, class F>
Result<std::vector<T>> read_list(const Json& record, const char* key, F read_one) {
  // A missing list is an empty one, but a single bad element fails the whole list and, through
  // read_structure, the whole structure.
  TOVRIN_TRY(v, field(record, key));
  std::vector<T> out;
  if (!v) return out;
  if (!v->is_array()) return fail(std::string("not an array: ") + key);
  out.reserve(v->size());
  for (const Json& element : *v) {
    // Without this a bare number would pass, as looking up a key in it finds nothing and every
    // field would take its default.
    if (!element.is_object()) return fail(std::string("not a record in ") + key);
    TOVRIN_TRY(one, read_one(element));
    out.push_back(std::move(one));
  }
  return out;
}

Result<Surface> read_surface(const Json& r) {
  Surface s;
  TOVRIN_TRY(identifier, read_text(r, "identifier"));
  TOVRIN_TRY(story, read_story(r));
  TOVRIN_TRY(dimensions, read_numbers(r, "dimensions"));
  TOVRIN_TRY(transform, read_numbers(r, "transform"));
  TOVRIN_TRY(category, field(r, "category"));
  s.identifier = std::move(identifier);
  s.story = story;
  s.dimensions = std::move(dimensions);
  s.transform = std::move(transform);
  // The keys alone are kept, whatever their values; is_stair later looks among them.
  if (category) {
    if (!category->is_object()) return fail("category is not an object");
    for (const auto& [key, _] : category->items()) s.category.push_back(key);
  }
  return s;
}

Result<Floor> read_floor(const Json& r) {
  Floor f;
  TOVRIN_TRY(story, read_story(r));
  TOVRIN_TRY(transform, read_numbers(r, "transform"));
  TOVRIN_TRY(corners, field(r, "polygonCorners"));
  f.story = story;
  f.transform = std::move(transform);
  if (corners) {
    if (!corners->is_array()) return fail("polygonCorners is not an array");
    f.polygon_corners.reserve(corners->size());
    // One corner that is not an array of numbers fails the floor; a corner of two numbers passes
    // and gets a 0 as its third in to_scan_floor.
    for (const Json& corner : *corners) {
      TOVRIN_TRY(numbers, read_numbers(corner));
      f.polygon_corners.push_back(std::move(numbers));
    }
  }
  return f;
}

Result<Section> read_section(const Json& r) {
  Section s;
  TOVRIN_TRY(story, read_story(r));
  TOVRIN_TRY(label, read_text(r, "label"));
  TOVRIN_TRY(center, read_numbers(r, "center"));
  s.story = story;
  s.label = std::move(label);
  s.center = std::move(center);
  return s;
}

Result<RoomRef> read_room(const Json& r) {
  RoomRef room;
  TOVRIN_TRY(identifier, read_text(r, "identifier"));
  TOVRIN_TRY(story, read_story(r));
  // Each floor is cut down to its identifier, in file order, since build_room_scan takes the first
  // one that has a label.
  TOVRIN_TRY(floors, read_list<std::string>(r, "floors", [](const Json& f) { return read_text(f, "identifier"); }));
  room.identifier = std::move(identifier);
  room.story = story;
  room.floors = std::move(floors);
  return room;
}

struct Wrapper {
  std::optional<std::string> structure, original, labels;
};

// The wrapper form, or nothing when the text is not one.
std::optional<Wrapper> read_wrapper(std::string_view text) {
  // No failure is told from here, since the text may still be a bare structure; parse_room_scan
  // tries that next.
  auto json = json_read::parse_strict(text, shapes().wrapper);
  if (!json || !json->is_object()) return std::nullopt;
  Wrapper w;
  for (auto [key, out] : {std::pair{"structureData", &w.structure}, std::pair{"originalStructureData", &w.original},
                          std::pair{"labels", &w.labels}}) {
    // Null counts as missing here, unlike in field(). A part of another type means the text is not
    // a wrapper at all.
    auto it = json->find(key);
    if (it == json->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *out = std::move(it->get_ref<std::string&>());
  }
  return w;
}

// One Base64 part of the wrapper, White_Space trimmed at both ends.
std::optional<std::string> decode_part(const std::string& part) { return base64::decode_strict(text::trim(part)); }

}  // namespace

// The lists are read in a fixed order and the first failure ends the work, so a caller gets a
// whole structure or none. Missing lists stay empty; having walls is checked later in
// build_room_scan.
Result<Structure> read_structure(std::string_view text) {
  TOVRIN_TRY(json, json_read::parse_strict(text, shapes().structure));
  if (!json.is_object()) return fail("not a structure");
  Structure s;
  TOVRIN_TRY(walls, read_list<Surface>(json, "walls", read_surface));
  TOVRIN_TRY(doors, read_list<Surface>(json, "doors", read_surface));
  TOVRIN_TRY(windows, read_list<Surface>(json, "windows", read_surface));
  TOVRIN_TRY(openings, read_list<Surface>(json, "openings", read_surface));
  TOVRIN_TRY(objects, read_list<Surface>(json, "objects", read_surface));
  TOVRIN_TRY(floors, read_list<Floor>(json, "floors", read_floor));
  TOVRIN_TRY(sections, read_list<Section>(json, "sections", read_section));
  TOVRIN_TRY(rooms, read_list<RoomRef>(json, "rooms", read_room));
  s.walls = std::move(walls);
  s.doors = std::move(doors);
  s.windows = std::move(windows);
  s.openings = std::move(openings);
  s.objects = std::move(objects);
  s.floors = std::move(floors);
  s.sections = std::move(sections);
  s.rooms = std::move(rooms);
  return s;
}

// All or nothing: one label without a name refuses the table, and parse_room_scan then goes on
// with no labels.
Result<LabelTable> read_labels(std::string_view text) {
  TOVRIN_TRY(json, json_read::parse_strict(text, shapes().labels));
  if (!json.is_object()) return fail("not an object of labels");
  LabelTable table;
  for (const auto& [key, label] : json.items()) {
    if (!label.is_object()) return fail("not a label");
    TOVRIN_TRY(name, field(label, "name"));
    if (!name) return fail("a label without a name");
    TOVRIN_TRY(text, json_read::read_string(*name));
    table.insert_or_assign(key, std::move(text));
  }
  return table;
}

Result<RoomScan> parse_room_scan(std::string_view text) {
  // A wrapper without structureData falls through to the bare form below.
  if (auto wrapper = read_wrapper(text); wrapper && wrapper->structure) {
    auto main_bytes = decode_part(*wrapper->structure);
    wrapper->structure.reset();  // each part is let go once decoded
    if (!main_bytes) return fail(std::string(unreadable_part_text));
    auto main = read_structure(*main_bytes);
    if (!main) return fail(std::string(unreadable_part_text));
    // The decoded text is not needed once the records own their strings, and the file may be up to
    // 64 MiB.
    main_bytes.reset();
    std::optional<Structure> reference;
    // The original only serves to undo shifts. Text that is not Base64 refuses the file, but one
    // that decodes and does not read as a structure is left out, and the stories then stay where
    // they are.
    if (wrapper->original) {
      auto bytes = decode_part(*wrapper->original);
      wrapper->original.reset();
      if (!bytes) return fail(std::string(unreadable_part_text));
      if (auto r = read_structure(*bytes)) reference = std::move(*r);
    }
    LabelTable labels;
    // The same rule as for the original: bad Base64 refuses the file, an unreadable table only
    // costs the story names.
    if (wrapper->labels) {
      auto bytes = decode_part(*wrapper->labels);
      if (!bytes) return fail(std::string(unreadable_part_text));
      if (auto l = read_labels(*bytes)) labels = std::move(*l);
    }
    // The pointer leads to a local, so build_room_scan may not keep it; its RoomScan holds copies.
    return build_room_scan(*main, reference ? &*reference : nullptr, labels);
  }
  auto bare = read_structure(text);
  if (!bare) return fail(std::string(not_a_scan_file_text));
  return build_room_scan(*bare, nullptr, {});
}

Result<RoomScan> read_room_scan_file(const std::filesystem::path& path) {
  struct stat st {};
  // c_str() ends at the first zero byte, so a path with one inside would name another file than
  // the one given.
  if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
    return fail(std::string(could_not_open_text));
  if (static_cast<std::uint64_t>(st.st_size) > max_file_bytes) return fail(std::string(too_large_text));
  // The limit is given again because the file can grow between the stat and the read.
  auto read = read_ordinary(path, max_file_bytes);
  if (!read || read->more || !text::is_utf8(read->bytes)) return fail(std::string(not_a_scan_text));
  return parse_room_scan(read->bytes);
}

}  // namespace tovrin::scan
