// Questions about Tovrin itself, answered from the built-in help pages (the
// guides the page's Help shows).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::chat {

// One built-in help page: its title and Markdown text.
struct HelpPage {
  std::string_view title;
  std::string_view text;
};
// The seven pages in their fixed order, built into the program.
const std::vector<HelpPage>& help_pages();

inline constexpr std::size_t help_sections_ranked = 4;

// Whether the question asks about Tovrin itself or what to do next.
bool asks_about_app(std::string_view question);
// The help heading and the sections that best match the question, or none.
std::optional<std::string> help_prompt(std::string_view question);

}  // namespace tovrin::chat
