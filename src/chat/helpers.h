// Small readers of a chat's message list and newest text that every chat
// turn shares, and the fixed replies made without the AI.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replies/replies.h"
#include "core/result.h"

namespace tovrin::platform {
class Shell;
}

namespace tovrin::chat {

// The marker the page puts before an attached file's text.
inline constexpr std::string_view attached_file_marker = "\n\n[Attached file: ";

// The text of the last message whose role is "user": its content string, or
// its text parts joined with one space; empty otherwise.
std::string newest_user_text(const Json& messages);
bool has_attached_file(const Json& messages);
bool has_picture_part(const Json& messages);
// Whether the text asks why Tovrin cannot read files.
bool asks_about_unreadable(std::string_view text);
// Lines that are not blank, split at "\n".
std::size_t count_lines(const std::optional<std::string>& text);
// The done text of the memory step; none for 0 lines.
std::optional<std::string> memory_read_step(std::size_t lines);
ChatContext restaff_context(const ChatContext& ctx, std::string member_id);
// The calendar's steps: "Checking your calendar", then "Checked your
// calendar" kept in `steps`, its detail the part's `left_out` when it has one.
void emit_calendar_steps(platform::Shell& shell, const ChatContext& ctx, std::vector<ChatStep>& steps,
                         const CalendarPart& part);

// An app reply: one "chat-token" and the reply with source "app".
ChatReply app_reply(platform::Shell& shell, const ChatContext& ctx, std::string_view text);

// A memory proposal as the memory subsystem makes it: its id, and the lines
// already in memory it may contradict.
struct MemoryProposal {
  std::string id;
  std::vector<std::string> which;
};
// Proposes a thing to remember for memory (the memory subsystem, wired when it lands).
using ProposeMemory = std::function<Result<MemoryProposal>(const std::string& to_remember)>;

// The reply to a remember request; nothing is written to memory here.
Result<ChatReply> remember_reply(platform::Shell& shell, const ChatContext& ctx, const std::string& to_remember,
                                 const ProposeMemory& propose);

// The reply text when attached PDFs hold almost no text, or none.
std::optional<std::string> almost_empty_pdf_reply(std::string_view newest_text);

// The lines between "\n", a "\r" before each taken off.
std::vector<std::string_view> split_text_lines(std::string_view text);

}  // namespace tovrin::chat
