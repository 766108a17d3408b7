// The staff subsystem as a chat test scripts it: its members, one prepared
// answer, the unreadable-files note and a routing decision, with what the
// turn asked recorded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat.h"

namespace tovrin::testing {

using chat::ChatApp;
using chat::ChatContext;
using chat::DirectAnswer;
using chat::PreparedPrompt;
using chat::RoutedMember;
using chat::StaffAnswer;
using chat::StaffMember;

class ScriptedStaff : public chat::StaffServices {
 public:
  std::map<std::string, StaffMember> members;
  StaffAnswer answer = PreparedPrompt{};
  std::string note = "Everything in the folders reads.";
  std::optional<RoutedMember> route;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rooms;  // R and H of each answer task
  std::vector<std::vector<std::string>> reported;
  int reads = 0;

  std::vector<StaffMember> load_staff_members() override {
    std::vector<StaffMember> out;
    for (auto& [id, m] : members) out.push_back(m);
    return out;
  }
  Result<StaffMember> read_agent_md(std::string_view id) override {
    ++reads;
    auto it = members.find(std::string(id));
    if (it == members.end()) return fail("There is no staff member with that name.");
    return it->second;
  }
  std::optional<RoutedMember> route_household_question(std::string_view, const std::vector<std::string>&,
                                                       bool) override {
    return route;
  }
  Result<std::string> report_unreadable_files(const std::vector<std::string>& ids) override {
    reported.push_back(ids);
    return note;
  }
  Result<StaffAnswer> staff_answer_task(ChatApp&, const ChatContext&, std::string_view, const StaffMember&,
                                        std::uint64_t room, std::uint64_t house) override {
    rooms.emplace_back(room, house);
    return answer;
  }
};

}  // namespace tovrin::testing
