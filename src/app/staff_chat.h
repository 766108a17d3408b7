// The chat's staff services over the staff module: the members read from
// their AGENT.md files, each member's prepared answer with the chat's own
// household context, routing and the unreadable-files note.
#pragma once

#include "chat/chat.h"

namespace tovrin {

class StaffChat : public chat::StaffServices {
 public:
  std::vector<chat::StaffMember> load_staff_members() override;
  Result<chat::StaffMember> read_agent_md(std::string_view id) override;
  std::optional<chat::RoutedMember> route_household_question(std::string_view newest_text,
                                                             const std::vector<std::string>& ids,
                                                             bool carries_file_or_picture) override;
  Result<std::string> report_unreadable_files(const std::vector<std::string>& ids) override;
  Result<chat::StaffAnswer> staff_answer_task(chat::ChatApp& app, const chat::ChatContext& ctx,
                                              std::string_view question, const chat::StaffMember& member,
                                              std::uint64_t file_room, std::uint64_t house_budget) override;
  std::string unread_file_line(std::string_view path, std::string_view reason) override;
  std::size_t dedupe_paths(const std::vector<chat::UnreadFile>& unread) override;
  std::string reading_progress_text(const std::vector<chat::WholeFile>& files) override;
};

// The home chef's recipe writer as the staff chat turn calls it.
chat::RecipeWriter staff_recipe_writer();

}  // namespace tovrin
