// Room-scan texts for the tests, made at test time: Base64 of the wrapper's
// parts, walls and the like with a plain placement, and the fixture files.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base64.h"

namespace tovrin::testing::scan_fixtures {

// A JSON string, or null.
inline std::string json_string(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s).dump() : "null";
}

// The app's wrapper with its three parts given as Base64 text already.
inline std::string wrapper_of(const std::optional<std::string>& structure, const std::optional<std::string>& original,
                              const std::optional<std::string>& labels) {
  return R"({"address":{"city":"Springfield"},"structureData":)" + json_string(structure) +
         R"(,"originalStructureData":)" + json_string(original) + R"(,"labels":)" + json_string(labels) + "}";
}

// The wrapper with its parts' JSON encoded here.
inline std::string wrapper(const std::string& structure, const std::optional<std::string>& original = std::nullopt,
                           const std::optional<std::string>& labels = std::nullopt) {
  auto enc = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    return base64::encode(*s);
  };
  return wrapper_of(base64::encode(structure), enc(original), enc(labels));
}

// A placement at (x, y, z), facing along x.
inline std::string at(const std::string& x, const std::string& y = "1", const std::string& z = "0") {
  return "[1,0,0,0,0,1,0,0,0,0,1,0," + x + "," + y + "," + z + ",1]";
}

// A wall (or any surface) on `story` at x, z.
inline std::string surface(const std::string& id, const std::string& story, const std::string& x = "0",
                           const std::string& z = "0", const std::string& extra = "") {
  return R"({"identifier":")" + id + R"(","story":)" + story + R"(,"dimensions":[2,3,0],"transform":)" +
         at(x, "1", z) + extra + "}";
}

inline std::string fixture(std::string_view name) {
  std::ifstream in(std::string(TOVRIN_SOURCE_DIR) + "/tests/fixtures/scan/" + std::string(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fixture house: two stories, the upper laid 10 m along x and 0.5 m
// along z beside the lower in the working copy, with its labels.
inline std::string two_storey_wrapper() {
  return wrapper(fixture("working.json"), fixture("reference.json"), fixture("labels.json"));
}

}  // namespace tovrin::testing::scan_fixtures
