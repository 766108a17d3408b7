// The ready-made tool servers (weather, mail, Home Assistant): their fixed
// table, the row the Tools page shows for each, and turning them off or
// forgetting them. In this version none can be turned on from the page.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovrin::mcp {

class Registry;

enum class PresetKind { NoRequirement = 0, NpxProgram = 1, AddressServer = 2 };

struct Preset {
  std::string id;  // also the name of its mcp.json entry
  std::string title;
  std::string summary;
  std::string reaches;
  std::optional<std::string> caveat;
  std::optional<std::string> held;  // present: it cannot be turned on, and why
  std::optional<std::string> docs;
  PresetKind kind = PresetKind::NoRequirement;
};

// The three presets in their fixed order.
const std::array<Preset, 3>& preset_table();
const Preset* find_preset(std::string_view id);

struct PresetRequirement {
  std::string name;                  // "Node.js"
  std::optional<std::string> found;  // the npx found
  std::string hint;
};

struct PresetRow {
  std::string id;
  std::string title;
  std::string summary;
  std::string reaches;
  std::optional<std::string> caveat;
  std::optional<std::string> held;
  std::optional<std::string> docs;
  bool needs_url = false;
  bool needs_token = false;
  std::optional<PresetRequirement> requirement;
  bool configured = false;
  bool disabled = false;
  std::optional<std::string> url;
  bool has_token = false;
  std::vector<std::string> proven_models;
};
Json to_json(const PresetRow& row);

// The first regular file named npx (links followed) in the program
// servers' search path.
std::optional<std::filesystem::path> find_npx();
// What an npx program needs; nothing for other kinds.
std::optional<PresetRequirement> find_node_runtime(PresetKind kind);

Result<std::vector<PresetRow>> preset_rows();
Result<PresetRow> preset_row(std::string_view id);
// Always refuses in this version; writes nothing.
Result<PresetRow> preset_enable(std::string_view id);
// Sets the entry's disabled flag and stops its server.
Result<PresetRow> preset_disable(Registry& registry, std::string_view id);
// Removes the entry, its approval and its token, and stops its server.
Result<PresetRow> preset_forget(Registry& registry, std::string_view id);

// Takes the named server out of the registry and closes it.
void stop_tool_server(Registry& registry, const std::string& name);
// Removes the server's token from the secret store; none kept, and a store
// that cannot be reached (which keeps none), is success.
Status delete_keychain_token(const std::string& name);

}  // namespace tovrin::mcp
