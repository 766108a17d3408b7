// The ready-made tool servers: the constant table, their rows, and the
// commands that turn one off or forget it.
#include "mcp/presets.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <mutex>

#include "core/record.h"
#include "core/text.h"
#include "mcp/always.h"
#include "mcp/mcp.h"
#include "platform/secrets.h"

namespace tovrin::mcp {

namespace {

constexpr std::string_view weather_host = "api.weather.gov";
constexpr std::string_view met_norway_host = "api.met.no";
constexpr std::string_view node_site = "nodejs.org";

// preset_disable and preset_forget read, change and write mcp.json one at a
// time.
std::mutex mcp_json_edit;

// Shared by the lookups below, so an unknown id gets the same words from every command that takes
// one.
std::string no_preset(std::string_view id) { return fmt::format("no preset called '{}'", id); }

}  // namespace

// Built once, on the first call, and never changed afterwards, so pointers and references into it
// stay valid for the rest of the run. Fields are given by position and must follow the order in
// which Preset declares them. An id is also the entry's key in mcp.json, the name of its approval,
// its token and its running server, so changing one cuts the preset off from whatever is already
// stored under the old id.
const std::array<Preset, 3>& preset_table() {
  static const std::array<Preset, 3> table = {
      Preset{
          "weather",
          "Weather",
          fmt::format("Forecasts and alerts from the National Weather Service at {}, with MET Norway for places "
                      "outside the United States.",
                      weather_host),
          fmt::format("Weather is not on this computer. When you ask, the place you name or its coordinates leave "
                      "this computer and go to the National Weather Service at {}, or to MET Norway at {} for a "
                      "place outside the United States. That service sees your address on the internet and the "
                      "location you asked about. Nothing else about you or your conversation is sent.",
                      weather_host, met_norway_host),
          std::nullopt,
          fmt::format("The only maintained weather server routes every place outside the United States to "
                      "Open-Meteo, whose free tier excludes commercial products, and it cannot be pinned to {} and "
                      "MET Norway. This ships when it can be, or when a server that uses only those two exists.",
                      weather_host),
          "https://www.weather.gov/documentation/services-web-api",
          PresetKind::NpxProgram,
      },
      Preset{
          "mail",
          "Mail",
          "Search and send through the Mail app on this computer.",
          "Tovrin reads and can send messages through the Mail app on this computer. This tool sends nothing to "
          "your mail provider itself. Mail keeps fetching and sending through your accounts as it already does, and "
          "anything you ask Tovrin to send goes out through Mail under your account.",
          std::nullopt,
          "Held until Mail's permission prompt has been tested on a real Mac. Gmail's own API will not be "
          "offered: every scope that reads mail is one Google restricts, and the workaround puts a Google Cloud "
          "project on your household.",
          std::nullopt,
          PresetKind::NpxProgram,
      },
      Preset{
          "home-assistant",
          "Home Assistant",
          "Ask about and control the devices you run through Home Assistant.",
          "Your Home Assistant, a computer on your local network, at the address you give it. Tovrin can use only "
          "what you have exposed to Assist there.",
          "It needs Home Assistant 2025.2 or later with the Model Context Protocol Server integration added.",
          std::nullopt,
          "https://www.home-assistant.io/integrations/mcp_server/",
          PresetKind::AddressServer,
      },
  };
  return table;
}

// The pointer leads into the static table: the caller does not own it and may keep it. An unknown
// id gives nullptr, which callers turn into the no_preset failure.
const Preset* find_preset(std::string_view id) {
  for (const Preset& p : preset_table())
    if (p.id == id) return &p;
  return nullptr;
}

Json to_json(const PresetRow& row) {
  using record::or_null;
  // Stays JSON null for a preset without a requirement, so the key is present in every row.
  Json requirement = nullptr;
  if (row.requirement)
    requirement = record::fields({{"name", row.requirement->name},
                                  {"found", or_null(row.requirement->found)},
                                  {"hint", row.requirement->hint}});
  return record::fields({{"id", row.id},
                         {"title", row.title},
                         {"summary", row.summary},
                         {"reaches", row.reaches},
                         {"caveat", or_null(row.caveat)},
                         {"held", or_null(row.held)},
                         {"docs", or_null(row.docs)},
                         {"needs_url", row.needs_url},
                         {"needs_token", row.needs_token},
                         {"requirement", requirement},
                         {"configured", row.configured},
                         {"disabled", row.disabled},
                         {"url", or_null(row.url)},
                         {"has_token", row.has_token},
                         {"proven_models", row.proven_models}});
}

// Looks through the same PATH that program servers are given, not this process's own, so a hit
// here is one a started server can find too. The first directory holding npx wins.
std::optional<std::filesystem::path> find_npx() {
  const std::string path = tool_search_path();
  // The bound is <= so that the last directory, which has no colon after it, is handled like the
  // others. With "/a:/b" (size 5) the first pass takes "/a" and sets start to 3; the second finds
  // no colon, uses 5 as the end, takes "/b" and sets start to 6, which ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    start = colon + 1;
    // Shells read an empty PATH element as the current directory; here it is skipped. start has
    // already moved on, so the loop still advances.
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / "npx";
    struct stat st {};
    // stat follows symbolic links, so an npx that links to a regular file counts, while a
    // directory of that name or a dangling link does not.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

// Nothing means the kind needs no runtime. A runtime that is needed but missing still gives a
// requirement, with found empty and the hint filled in, so callers must look at found to tell
// whether it is there.
std::optional<PresetRequirement> find_node_runtime(PresetKind kind) {
  if (kind != PresetKind::NpxProgram) return std::nullopt;
  PresetRequirement r;
  r.name = "Node.js";
  // A path may hold bytes that are not valid UTF-8, and this text ends up in JSON, so it is
  // cleaned first.
  if (auto npx = find_npx()) r.found = text::scrub_utf8(npx->string());
  r.hint = fmt::format("Install Node.js from {}, or with Homebrew (brew install node), then come back.", node_site);
  return r;
}

namespace {

// Joins the constant preset with what is stored now: its mcp.json entry, the runtime found and,
// for an address server, the kept token. Nothing is cached, so each row reflects the moment of the
// call.
PresetRow row_of(const Preset& p, const std::vector<McpServerEntry>& entries) {
  PresetRow row;
  row.id = p.id;
  row.title = p.title;
  row.summary = p.summary;
  row.reaches = p.reaches;
  row.caveat = p.caveat;
  row.held = p.held;
  row.docs = p.docs;
  bool address = p.kind == PresetKind::AddressServer;
  // The held text is set on the row only, while the table's entry has none. preset_enable reads
  // the table, so it refuses this preset through its kind and not through held.
  if (address) {
    // Home Assistant control is not in this version, whatever is stored.
    row.summary = "Asking about and controlling the devices you run through Home Assistant is not in this version "
                  "of Tovrin.";
    row.reaches = "Nothing: Tovrin does not connect to Home Assistant.";
    row.caveat = std::nullopt;
    row.docs = std::nullopt;
    row.held = "It cannot be turned on.";
  }
  row.needs_url = address;
  row.needs_token = address;
  row.requirement = find_node_runtime(p.kind);
  for (const McpServerEntry& e : entries)
    if (e.name == p.id) {
      row.configured = true;
      row.disabled = e.disabled;
      // Only address entries carry a url; for a program the row's url stays empty.
      if (!e.is_program()) row.url = e.transport.url;
      break;
    }
  if (address) {
    auto token = keychain_token(p.id);
    // A password store that fails to answer counts as no token here, so the row is still built.
    row.has_token = token && token->has_value();
    row.proven_models = {"Qwen3-8B-Q4_K_M.gguf", "Qwen3VL-8B-Instruct-Q4_K_M.gguf",
                         "Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf", "hermes-4_3_36b-Q4_K_M.gguf",
                         "Qwen2.5-VL-72B-Instruct-Q4_K_M.gguf"};
  }
  return row;
}

}  // namespace

// The default file is written first when none exists. A file that cannot be parsed fails the whole
// list, since no row could say whether its preset is configured.
Result<std::vector<PresetRow>> preset_rows() {
  if (Status made = ensure_mcp_json(); !made) return fail(made.error());
  TOVRIN_TRY(entries, read_mcp_json());
  std::vector<PresetRow> rows;
  for (const Preset& p : preset_table()) rows.push_back(row_of(p, entries));
  return rows;
}

Result<PresetRow> preset_row(std::string_view id) {
  TOVRIN_TRY(rows, preset_rows());
  for (PresetRow& row : rows)
    if (row.id == id) return std::move(row);
  return fail(no_preset(id));
}

// Checks run from general to specific: unknown id, then held, then what the kind needs. Weather
// and mail stop at held, before any search for Node.js; home-assistant passes that check and is
// refused in the switch.
Result<PresetRow> preset_enable(std::string_view id) {
  const Preset* p = find_preset(id);
  if (!p) return fail(no_preset(id));
  if (p->held) return fail(fmt::format("{} is not available yet. {}", p->title, *p->held));
  switch (p->kind) {
    case PresetKind::NoRequirement:
      break;
    case PresetKind::NpxProgram:
      // The hint can be read without a check because find_node_runtime always gives a requirement
      // for this kind.
      if (!find_npx())
        return fail(fmt::format("{} needs Node.js, which was not found on this computer. {}", p->title,
                                find_node_runtime(p->kind)->hint));
      break;
    case PresetKind::AddressServer:
      return fail("Home Assistant control is not in this version of Tovrin.");
  }
  return fail(fmt::format("{} has no entry to write", p->title));
}

// Edits the raw JSON value instead of the parsed entries, so keys and entries the reader leaves
// out survive the rewrite. A preset with no entry is not an error: nothing is written and its
// current row is returned.
Result<PresetRow> preset_disable(Registry& registry, std::string_view id) {
  if (!find_preset(id)) return fail(no_preset(id));
  {
    // Held from load to write. Otherwise two edits could both start from the same file and the
    // later write would undo the earlier one. The inner block releases it before the server is
    // stopped.
    std::lock_guard lock(mcp_json_edit);
    TOVRIN_TRY(file, load_mcp_json_value());
    if (file.is_object()) {
      auto servers = file.find("mcpServers");
      if (servers != file.end() && servers->is_object()) {
        auto entry = servers->find(std::string(id));
        if (entry != servers->end() && entry->is_object()) {
          (*entry)["disabled"] = true;
          if (Status written = write_mcp_json(file); !written) return fail(written.error());
        }
      }
    }
  }
  // Stopped only after the flag is on disk, so a start that reads the file from then on sees the
  // entry as disabled.
  stop_tool_server(registry, std::string(id));
  return preset_row(id);
}

// Clears what is kept under the name: the mcp.json entry, the approval, the token, then the
// running server. A failure returns at once and leaves the earlier steps done; a repeated call
// passes over an entry or approval that is already gone.
Result<PresetRow> preset_forget(Registry& registry, std::string_view id) {
  if (!find_preset(id)) return fail(no_preset(id));
  std::string name(id);
  {
    std::lock_guard lock(mcp_json_edit);
    TOVRIN_TRY(file, load_mcp_json_value());
    if (file.is_object()) {
      auto servers = file.find("mcpServers");
      // Checked first so that a missing entry causes no write, and with it no extra earlier
      // version of the file.
      if (servers != file.end() && servers->is_object() && servers->contains(name)) {
        servers->erase(name);
        if (Status written = write_mcp_json(file); !written) return fail(written.error());
      }
    }
  }
  auto allowed = load_tools_allowed();
  // A damaged approvals file loads as an empty map, so nothing is erased and the file is left as
  // it is.
  if (allowed.erase(name) > 0)
    if (Status written = write_tools_allowed(allowed); !written) return fail(written.error());
  if (Status deleted = delete_keychain_token(name); !deleted) return fail(deleted.error());
  stop_tool_server(registry, name);
  return preset_row(id);
}

// The result of remove is dropped on purpose: a server that was not running is already in the
// wanted state.
void stop_tool_server(Registry& registry, const std::string& name) { registry.remove(name); }

Status delete_keychain_token(const std::string& name) {
  if (name.empty()) return fail("'' cannot name an item in the password store");
  if (Status named = check_keychain_name(name); !named) return named;
  platform::SecretStore& store = platform::secret_store();
  Status removed = store.remove(token_secret_name(name));
  if (removed) return {};
  // A store that cannot be reached holds nothing to remove: what the
  // application could not store there lives only in the running session.
  auto reached = store.lookup_item(token_secret_name(name));
  // The lookup only sorts the failure. If the store answers, or fails for another reason, the
  // removal's own error is reported, not the lookup's.
  if (!reached && reached.error().unreachable) return {};
  return fail(password_store_failed(removed.error()));
}

}  // namespace tovrin::mcp
