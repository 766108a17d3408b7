// The staff commands the page calls.
#include "dispatch/dispatch.h"
#include "core/json_read.h"
#include "staff/staff_internal.h"

namespace tovrin::staff {
namespace {

// A list of texts under `key`.
Result<std::vector<std::string>> text_list(const dispatch::Args& args, std::string_view key) {
  // The first entry that is not a string fails the whole list, so a caller never works with part
  // of what the page sent. The error carries the key's prefix.
  TOVRIN_TRY(value, args.required<Json>(key));
  if (!value.is_array()) return fail(args.prefix(key) + json_read::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return fail(args.prefix(key) + json_read::invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// One JSON object for each result of the walk, in the walk's order; no results give an empty
// array, not null.
Json stats_reply(const std::vector<std::string>& entries) {
  Json out = Json::array();
  for (const auto& s : walk_folder(existing_staff_folders(entries))) out.push_back(folder_stats_json(s));
  return out;
}

}  // namespace

// The two stats commands are registered as tasks and all the others for the main thread.
void add_commands(dispatch::Table& t) {
  using dispatch::Kind;
  t.add("folder_stats", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(folders, text_list(args, "folders"));
    return stats_reply(folders);
  });
  t.add("agent_folder_stats", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    // The folders come from the member's own file, so the page sends just the id and gets figures
    // for what is stored now.
    TOVRIN_TRY(member, read_agent_md(id));
    return stats_reply(member.folders);
  });

  // The handlers that use this capture it by value, because it is a local that is gone once
  // add_commands returns.
  auto member_reply = [](Result<StaffMember> member) -> Result<Json> {
    if (!member) return fail(member.error());
    return staff_member_json(*member);
  };
  t.add("list_agents", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    Json out = Json::array();
    for (const auto& m : load_staff_members()) out.push_back(staff_member_json(m));
    return out;
  });
  t.add("draft_agent", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(agent_md, args.required<std::string>("agentMd"));
    // Checks the draft and shows it without writing anything; the member is parsed under the
    // placeholder id "draft".
    TOVRIN_TRY(checked, check_agent_draft(agent_md));
    return staff_member_json(checked.member);
  });
  t.add("create_agent", Kind::main_thread, [member_reply](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(agent_md, args.required<std::string>("agentMd"));
    // The draft is checked again inside create_agent, so this command does not depend on
    // draft_agent having been called first.
    return member_reply(create_agent(agent_md));
  });
  t.add("set_agent_folders", Kind::main_thread, [member_reply](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(folders, text_list(args, "folders"));
    return member_reply(set_agent_folders(id, folders));
  });
  t.add("set_agent_look", Kind::main_thread, [member_reply](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    // Both values belong together: set_agent_look drops both old lines, so one left out here is
    // removed from the member's file.
    TOVRIN_TRY(color, args.optional<std::string>("color"));
    TOVRIN_TRY(initials, args.optional<std::string>("initials"));
    return member_reply(set_agent_look(id, color, initials));
  });
  t.add("set_agent_model", Kind::main_thread, [member_reply](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    // Leaving the model out removes the member's model line.
    TOVRIN_TRY(model, args.optional<std::string>("model"));
    return member_reply(set_agent_model(id, model));
  });
  t.add("grantable_folders", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    TOVRIN_TRY(found, grantable_folders());
    return Json(found);
  });
  t.add("save_agent_file", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(kind, args.required<std::string>("kind"));
    TOVRIN_TRY(text, args.required<std::string>("text"));
    // The kind must be exactly "pantry" or "recipe". The reply is the saved file's path, shown
    // with "~/" when it lies in the home folder.
    TOVRIN_TRY(path, save_agent_file(id, kind, text));
    return Json(path);
  });
}

}  // namespace tovrin::staff
