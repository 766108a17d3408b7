// What the household answer knows besides the conversation: today's date,
// the calendar's direct answer or calendar part, the lines of HOUSE.md, the
// memory lines that match the question and the help pages for questions
// about Tovrin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "chat/hooks.h"
#include "replies/replies.h"
#include "core/result.h"
#include "platform/clock.h"

namespace tovrin::chat {

using platform::today_local_date;

// The parts of the household answer, each optional.
struct AnswerParts {
  std::optional<std::string> house;
  std::optional<std::string> memory;
  std::optional<std::string> app_help;
  std::optional<CalendarPart> calendar;
  std::optional<std::string> calendar_notice;
};

// A direct answer, or the parts of the household answer.
using HouseholdContext = std::variant<DirectAnswer, AnswerParts>;

inline constexpr std::string_view house_part_heading =
    "The household's main note. They kept these facts for you to know in every chat; use them when relevant, and "
    "never invent more:";
inline constexpr std::string_view memory_part_heading =
    "Things the user previously asked you to remember (from their local memory file; use when relevant, never "
    "invent more):";
// The bytes of memory items a prompt carries (the first item always).
inline constexpr std::size_t memory_budget = 1800;
inline constexpr std::size_t memory_items_ranked = 16;

// The kept lines of HOUSE.md within `budget` bytes: health lines first,
// stamps removed, a line that does not fit skipped. "HOME not set" without HOME.
Result<std::optional<std::string>> house_md_prompt(std::uint64_t budget, const MemoryHooks& memory);
// The memory lines and memory passages that match the question, best first.
Result<std::optional<std::string>> memory_prompt(std::string_view question);

// The memory lines a memory part holds: its lines that are not blank,
// after the heading line (0 for none).
std::size_t memory_line_count(const std::optional<std::string>& memory_part);

// The calendar's direct answer when there is one (nothing else is read), a
// cancelled one when Stop ended the calendar's reading; otherwise the
// calendar part or notice, the house part with budget H, the memory part
// and, for a question about Tovrin, the help part. Reads files: call it from
// work on a worker.
Result<HouseholdContext> household_context(std::string_view question, std::uint64_t house_budget,
                                           CalendarServices* calendar, const MemoryHooks& memory);

// The room in characters for file material in a staff member's prompt, from
// the engine's window per slot in tokens (none: another computer's AI).
std::uint64_t staff_file_room(std::optional<std::uint64_t> window);

}  // namespace tovrin::chat
