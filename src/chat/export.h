// A stored chat written as a Markdown file in ~/Tovrin/Exports and shown in
// the file manager.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dispatch/dispatch.h"
#include "chat/conversations.h"
#include "core/result.h"

namespace tovrin::chat {

// "{stem} ({id}).md": letters, numbers and "-" of the title, other
// characters as single spaces, at most 60 characters; "chat" when nothing is left.
std::string export_file_name(std::string_view title, std::string_view id);
// The Markdown of a conversation: heading, the staff member's id, then each
// message with its label and text.
std::string export_markdown(const Conversation& c);
// A written export: its path, and when the file manager could not show it,
// the sentence that says where it went.
struct Exported {
  std::string path;
  std::optional<std::string> not_shown;  // "Chat exported to {path as shown}, but this computer could not show it. {reason}"
};

// Writes the export and shows it in the file manager. Waits for the file
// manager: a task.
Result<Exported> export_conversation(std::string_view id);

void add_export_commands(dispatch::Table& t);

}  // namespace tovrin::chat
