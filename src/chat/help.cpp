#include "chat/help.h"

#include "chat/helpers.h"
#include "core/text.h"
#include "retrieval/retrieval.h"

namespace tovrin::chat {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (auto p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

constexpr std::string_view help_heading =
    "You are Tovrin, a private assistant whose AI runs on this computer. The user is asking about Tovrin itself or "
    "about what to do next. Answer from these help pages, in plain words, with two or three concrete things they can "
    "try right now. Name the page you drew from (for example \"see Household staff in Help\"). Do not invent "
    "features that are not on these pages. If the question is not about Tovrin, answer it directly and do not "
    "mention these pages.\n";

}  // namespace

bool asks_about_app(std::string_view question) {
  const std::string q = text::lower(question);
  if (contains_any(q, {"what can you do", "what can tovrin", "what do you do", "what are you", "who are you",
                       "what is tovrin", "what is this app", "what should i do", "what should i try",
                       "where do i start", "where should i start", "help me get started", "getting started",
                       "get started", "give me ideas", "what else can", "show me what", "features", "capabilities",
                       "what can i ask", "what can i do", "is my data", "is this private", "does this send",
                       "leave this mac", "leave my computer", "what is the workshop", "what are agents",
                       "what is an agent", "household staff", "the builder", "routine", "remember things",
                       "memory work", "how do you remember", "what do you remember", "what do you know about me",
                       "forget", "delete a memory", "house note", "main note", "kept in mind", "kept on file",
                       "known in every chat", "looked up when needed", "memory files", "always in mind", "memory log",
                       "tidy up", "tidying", "dreaming", "replaces", "supersede", "out of date"}))
    return true;
  if (!contains_any(q, {"how do i", "how do you", "how can i", "how to "})) return false;
  return contains_any(q, {"tovrin", "this app", "the app", "staff", "agent", "workshop", "household", "house map",
                          "home map", "add a room", "memory file", "folder", "routine", "the model", "a model",
                          "models", "engine", "tool server", "new chat", "this chat", "sidebar", "settings",
                          "help page"});
}

std::optional<std::string> help_prompt(std::string_view question) {
  std::vector<retrieval::Passage> items;
  for (const HelpPage& page : help_pages()) {
    std::string buffer;
    auto close = [&] {
      std::string_view section = text::trim(buffer);
      if (!section.empty()) items.push_back({std::string(page.title), std::string(section)});
      buffer.clear();
    };
    for (auto line : split_text_lines(page.text)) {
      if (line.starts_with('#') && !text::trim(buffer).empty()) close();
      buffer.append(line);
      buffer += '\n';
    }
    close();
  }
  auto ranked = retrieval::rank_passages(question, items, help_sections_ranked);
  if (ranked.empty()) return std::nullopt;
  std::string out(help_heading);
  for (const auto& r : ranked) out += "\n--- " + r.passage->path + " ---\n" + std::string(r.passage->text()) + "\n";
  return out;
}

}  // namespace tovrin::chat
