// The staff commands the page calls.
#include "app/dispatch.h"
#include "core/json_read.h"
#include "staff/staff.h"

namespace tovrin::staff {
namespace {

// A list of texts under `key`.
Result<std::vector<std::string>> text_list(const dispatch::Args& args, std::string_view key) {
  TOVRIN_TRY(value, args.required<Json>(key));
  if (!value.is_array()) return fail(args.prefix(key) + json_read::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return fail(args.prefix(key) + json_read::invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Json stats_reply(const std::vector<std::string>& entries) {
  Json out = Json::array();
  for (const auto& s : walk_folder(existing_staff_folders(entries))) out.push_back(folder_stats_json(s));
  return out;
}

}  // namespace

void add_commands(dispatch::Table& t) {
  using dispatch::Kind;
  t.add("folder_stats", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(folders, text_list(args, "folders"));
    return stats_reply(folders);
  });
  t.add("agent_folder_stats", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(member, read_agent_md(id));
    return stats_reply(member.folders);
  });
}

}  // namespace tovrin::staff
