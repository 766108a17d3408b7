// The staff subsystem as a chat test scripts it: its members, one prepared
// answer, the unreadable-files note and a routing decision, with what the
// turn asked recorded.
#pragma once

#include <filesystem>
#include <map>
#include <set>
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

// The public fields are both script and record: the overrides hand back members, answer, note and
// route, and add to rooms, reported and reads as calls come in.
class ScriptedStaff : public chat::StaffServices {
 public:
  std::map<std::string, StaffMember> members;
  StaffAnswer answer = PreparedPrompt{};
  std::string note = "Everything in the folders reads.";
  std::optional<RoutedMember> route;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rooms;  // R and H of each answer task
  std::vector<std::vector<std::string>> reported;
  int reads = 0;

  // The members come out in the order of their map keys, not in the order they were added.
  std::vector<StaffMember> load_staff_members() override {
    std::vector<StaffMember> out;
    for (auto& [id, m] : members) out.push_back(m);
    return out;
  }
  Result<StaffMember> read_agent_md(std::string_view id) override {
    // Counted before the look-up, so a read of an unknown id counts as well.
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
    // The same answer is given at every call; only the two numbers are recorded, not the question
    // or the member.
    rooms.emplace_back(room, house);
    return answer;
  }
  std::string unread_file_line(std::string_view path, std::string_view reason) override {
    // Only the last folder is named: "/h/Bills/gas.pdf" with the reason "locked" gives "- gas.pdf
    // (in Bills): locked."
    std::filesystem::path p(path);
    return "- " + p.filename().string() + " (in " + p.parent_path().filename().string() + "): " +
           std::string(reason) + ".";
  }
  std::size_t dedupe_paths(const std::vector<chat::UnreadFile>& unread) override {
    // A path listed twice counts once. Paths are compared as written, without a look at the disk,
    // so "a/../b" and "b" count as two.
    std::set<std::filesystem::path> seen;
    for (const auto& u : unread) seen.insert(u.path);
    return seen.size();
  }
  std::string reading_progress_text(const std::vector<chat::WholeFile>& files) override {
    std::string out = "Read ";
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Three files, the second read in part, give "Read a, the start of b and c". An empty list
      // leaves just "Read ".
      if (i > 0) out += i + 1 == files.size() ? " and " : ", ";
      out += files[i].whole ? files[i].name : "the start of " + files[i].name;
    }
    return out;
  }
};

}  // namespace tovrin::testing
