// tools-always.json: the standing approvals, read afresh and written whole
// by every operation.
#include "mcp/always.h"

#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/json_read.h"
#include "mcp/mcp.h"

namespace tovrin::mcp {

namespace {

Result<fs::path> always_path() {
  TOVRIN_TRY(app_data, app_data_dir());
  return app_data / "tools-always.json";
}

// The records of a file's text; nothing when any part of it does not fit.
std::optional<std::vector<Allowed>> records_of(std::string_view text) {
  auto parsed = json_read::parse_strict(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Allowed> out;
  for (const Json& item : *parsed) {
    if (!item.is_object()) return std::nullopt;
    auto text_of = [&](const char* key) -> const std::string* {
      auto it = item.find(key);
      return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* server = text_of("server");
    const std::string* tool = text_of("tool");
    const std::string* fingerprint = text_of("fingerprint");
    if (!server || !tool || !fingerprint) return std::nullopt;
    Allowed record{*server, *tool, *fingerprint, std::nullopt};
    if (auto routine = item.find("routine"); routine != item.end() && !routine->is_null()) {
      if (!routine->is_string()) return std::nullopt;
      record.routine = routine->get<std::string>();
    }
    out.push_back(std::move(record));
  }
  return out;
}

// What the file holds: no file is no records; a file that cannot be read
// or does not fit gives nothing.
std::optional<std::vector<Allowed>> read_records(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::vector<Allowed>{};
  auto text = read_store(path);
  if (!text) return std::nullopt;
  return records_of(*text);
}

Status write_records(const fs::path& path, const std::vector<Allowed>& records) {
  return files::atomic_write_private(path, standing_approvals_json(records).dump(2) + "\n");
}

// A change: the records as they stand (none from a damaged file, which is
// set aside before it is replaced), edited, then written whole.
// The tool loop's "always" and the page's commands change the file from
// different threads; one change at a time, so none is lost between another's
// read and write.
std::mutex change_lock;

template <class Edit>
Status change_records(Edit edit) {
  std::lock_guard lock(change_lock);
  TOVRIN_TRY(path, always_path());
  auto records = read_records(path);
  std::error_code ec;
  if (!records && fs::exists(fs::symlink_status(path, ec))) quarantine_file(path);
  std::vector<Allowed> list = records.value_or(std::vector<Allowed>{});
  edit(list);
  return write_records(path, list);
}

}  // namespace

std::vector<Allowed> load_tools_always() {
  auto path = always_path();
  if (!path) return {};
  return read_records(*path).value_or(std::vector<Allowed>{});
}

Status save_tools_always(const std::vector<Allowed>& records) {
  return change_records([&](std::vector<Allowed>& list) { list = records; });
}

Status add_standing_approval(const Allowed& record) {
  return change_records([&](std::vector<Allowed>& list) {
    if (std::find(list.begin(), list.end(), record) == list.end()) list.push_back(record);
  });
}

Status remove_standing_approval(const std::string& server, const std::string& tool,
                                const std::optional<std::string>& routine) {
  return change_records([&](std::vector<Allowed>& list) {
    std::erase_if(list, [&](const Allowed& r) { return r.server == server && r.tool == tool && r.routine == routine; });
  });
}

std::optional<std::string> approved_fingerprint(const std::string& server) {
  auto entries = read_mcp_json();
  if (!entries) return std::nullopt;
  for (const McpServerEntry& entry : *entries)
    if (entry.name == server) {
      if (!is_server_approved(entry)) return std::nullopt;
      return server_fingerprint(entry);
    }
  return std::nullopt;
}

std::vector<Allowed> current_standing_approvals() {
  std::vector<Allowed> records = load_tools_always();
  auto entries = read_mcp_json();
  auto allowed = read_tools_allowed();
  // Until both files read again no record is current, and none is dropped.
  if (!entries || !allowed) return {};
  std::map<std::string, std::string> approved;
  for (const McpServerEntry& entry : *entries) {
    auto it = allowed->find(entry.name);
    std::string fingerprint = server_fingerprint(entry);
    if (it != allowed->end() && it->second == fingerprint && !approved.contains(entry.name))
      approved.emplace(entry.name, fingerprint);
  }
  std::vector<Allowed> current;
  for (const Allowed& r : records) {
    auto it = approved.find(r.server);
    if (it != approved.end() && it->second == r.fingerprint) current.push_back(r);
  }
  if (current.size() != records.size()) (void)save_tools_always(current);
  return current;
}

Json standing_approvals_json(const std::vector<Allowed>& records) {
  Json out = Json::array();
  for (const Allowed& r : records) {
    Json row = Json::object();
    row["server"] = r.server;
    row["tool"] = r.tool;
    row["fingerprint"] = r.fingerprint;
    row["routine"] = r.routine ? Json(*r.routine) : Json(nullptr);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace tovrin::mcp
