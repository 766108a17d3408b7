// The App's composition: every owner built, then every hook filled here in
// one step, before any command is registered or any background thread
// started, so all of them see the hooks complete.
#include "app/app.h"
#include "app/startup.h"

#include "beta/beta.h"
#include "attachments/attachments.h"
#include "memory/memory.h"
#include "staff/staff.h"

namespace tovrin {

namespace fs = std::filesystem;

updates::Services update_services(App& app) {
  updates::Services services;
  services.spawn = [&app](std::function<void()> job) { app.tasks.submit({std::move(job), {}}); };
  services.running_model = [&app] { return app.engine.running_model(); };
  // The restart runs as a task of its own: the clean-up does not wait for it.
  services.shutdown_children = [&app] { shutdown_children(app, 1); };
  return services;
}

App::App(platform::Shell& s) : shell(s), engine(s) {
  // The usage report's counters: a failed engine start, download or tool
  // call, and each successful start's time and model.
  engine.set_start_hooks({beta::note_feature_use, beta::record_engine_start});
  downloads.set_note_feature_use(beta::note_feature_use);
  chat.note_feature_use = beta::note_feature_use;
  tool_approvals.count_hook = beta::count_tool_approval;

  // The chat handle: staff members, the calendar, memory and the home chef's
  // recipe writer.
  chat.staff = &staff_chat;
  chat.calendar = &calendar_chat;
  chat.memory = {memory::find_remember_request,
                 [this](const std::string& to_remember) -> Result<chat::MemoryProposal> {
                   TOVRIN_TRY(proposal, memory::suggest_memory_place(engine, to_remember));
                   return chat::MemoryProposal{proposal.id, proposal.which};
                 },
                 memory::mentions_health, memory::parse_note_line};
  chat.write_new_recipe = staff_recipe_writer();
  // Tools in chats, staff and Console turns and routine runs.
  chat.tools = &tool_services;
  // The approvals given "for this chat" follow the chat's key: from a new
  // chat's own key to the id its first save gives it, and away with a
  // deleted chat.
  mcp::ChatApprovals& chat_approvals = tool_approvals.chat_approvals();
  conversation_keys.moved = [&chat_approvals](const std::string& from, const std::string& to) {
    chat_approvals.carry_over(from, to);
  };
  conversation_keys.dropped = [&chat_approvals](const std::string& id) { chat_approvals.drop(id); };
  // Home control: every engine job of a chat passes through its turn.
  chat.home = &home_control;

  // The describer's pictures come from the staff members' existing folders.
  describer.staff_folders = [] {
    std::vector<fs::path> folders;
    for (const auto& member : staff::load_staff_members())
      for (auto& folder : staff::existing_staff_folders(member.folders)) folders.push_back(std::move(folder));
    return folders;
  };
  describer.member_folders = [](std::string_view id) -> std::optional<std::vector<fs::path>> {
    for (const auto& member : staff::load_staff_members())
      if (member.id == id) return staff::existing_staff_folders(member.folders);
    return std::nullopt;
  };
  // A picture is read as an attachment would be: upright, as a data URL.
  describer.read_picture = [](const fs::path& picture) -> Result<std::optional<std::string>> {
    TOVRIN_TRY(attached, chat::attach_file(picture));
    if (attached.kind != "image") return std::optional<std::string>{};
    return attached.data_url;
  };
}

}  // namespace tovrin
