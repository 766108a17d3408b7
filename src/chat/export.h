// A stored chat written as a Markdown file in ~/Tovrin/Exports and shown in
// the file manager.
#pragma once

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
// How the failure begins when the file was written but could not be shown.
inline constexpr std::string_view exported_not_shown = "Chat exported to ";

// Writes the export, shows it in the file manager and gives the path. When
// it cannot be shown, fails with "Chat exported to {path as shown}, but this
// computer could not show it. {reason}". Waits for the file manager: a task.
Result<std::string> export_conversation(std::string_view id);

void add_export_commands(dispatch::Table& t);

}  // namespace tovrin::chat
