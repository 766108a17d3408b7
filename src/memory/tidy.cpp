// The memory tidy: contradicting lines become two-line questions, and each
// group of lines that look like one fact is sent to the AI for one line that
// replaces them, checked, and offered as a proposal.
#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "memory/memory.h"
#include "models/models.h"

namespace tovrin::memory {
namespace {

bool contains(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool all_in(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return std::all_of(part.begin(), part.end(), [&](const std::string& w) { return contains(whole, w); });
}

bool has_ascii_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Group {
  std::vector<std::string> lines;
  std::vector<std::string> words;
  bool negation = false;
};

// The text of a memory file, when it is readable UTF-8.
std::optional<std::string> memory_text(const fs::path& path) {
  auto text = read_store(path);
  if (!text || !text::is_utf8(*text)) return std::nullopt;
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> group_memory_lines(const std::vector<std::string>& lines) {
  std::vector<Group> groups;
  for (const auto& line : lines) {
    auto w = memory_line_words(line);
    if (w.empty()) continue;
    bool n = mentions_negation(line);
    Group* into = nullptr;
    for (auto& g : groups) {
      if (g.lines.size() >= tidy_group_limit || g.negation != n) continue;
      if (all_in(w, g.words) || all_in(g.words, w)) {
        into = &g;
        break;
      }
    }
    if (!into) {
      groups.push_back(Group{{line}, w, n});
      continue;
    }
    into->lines.push_back(line);
    for (auto& word : w)
      if (!contains(into->words, word)) into->words.push_back(word);
  }
  std::vector<std::vector<std::string>> out;
  for (auto& g : groups)
    if (g.lines.size() > 1) out.push_back(std::move(g.lines));
  return out;
}

std::optional<std::string> merged_line(const Json& message) {
  auto object = reply_object(message);
  if (!object) return std::nullopt;
  auto it = object->find("line");
  if (it == object->end() || !it->is_string()) return std::nullopt;
  // The line goes into the memory file and so into every prompt: it keeps
  // no control or direction characters, and its line breaks and tabs
  // become spaces.
  std::string m = text::clean_outside(it->get_ref<const std::string&>(), true);
  std::replace_if(m.begin(), m.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
  m = trim(m);
  std::string_view rest = m;
  while (rest.starts_with("- ")) rest.remove_prefix(2);
  m = trim(rest);
  if (m.empty()) return std::nullopt;
  return m;
}

bool merged_line_accepted(std::string_view merged, const std::vector<std::string>& group) {
  std::size_t bodies = 0;
  for (const auto& line : group) bodies += memory_line_body(line).size();
  if (merged.size() >= bodies) return false;
  std::string digits;
  for (char c : merged)
    if (c >= '0' && c <= '9') digits += c;
  auto merged_words = memory_line_words(merged);
  std::string lowered = text::lower_ascii(merged);
  for (const auto& line : group) {
    for (const auto& number : line_numbers(line))
      if (digits.find(number) == std::string::npos) return false;
    for (const auto& word : memory_line_words(line)) {
      if (has_ascii_digit(word)) continue;
      if (!contains(merged_words, word) && lowered.find(word) == std::string::npos) return false;
    }
  }
  return true;
}

std::optional<std::string> covering_body(const std::vector<std::string>& group) {
  std::vector<std::string> all;
  for (const auto& line : group)
    for (auto& w : memory_line_words(line)) all.push_back(std::move(w));
  std::optional<std::string> best;
  for (const auto& line : group) {
    if (!all_in(all, memory_line_words(line))) continue;
    std::string body = memory_line_body(line);
    if (!best || body.size() < best->size()) best = std::move(body);
  }
  return best;
}

TidyCounts tidy_memory(const engine::EngineTarget& target) {
  TidyCounts counts;
  struct FileLines {
    MemoryPlace place;
    std::vector<std::string> lines;
  };
  std::vector<FileLines> files;
  for (const auto& [place, path] : list_memory_files()) {
    auto text = memory_text(path);
    if (!text) continue;
    files.push_back({place, memory_lines(*text)});
  }

  // Contradictions over all files together, noted first and queued after.
  std::vector<std::pair<const MemoryPlace*, const std::string*>> all;
  for (const auto& f : files)
    for (const auto& line : f.lines) all.emplace_back(&f.place, &line);
  std::vector<std::pair<std::size_t, std::size_t>> conflicts;
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j)
      if (lines_conflict(*all[i].second, *all[j].second)) conflicts.emplace_back(i, j);
  for (auto [i, j] : conflicts) {
    auto before = load_proposals().size();
    auto added = add_proposal(two_line_question(*all[i].first, *all[i].second, *all[j].first, *all[j].second));
    if (added && load_proposals().size() > before) ++counts.queued;
  }

  // Alike lines, file by file, one request at a time.
  for (const auto& f : files) {
    for (const auto& group : group_memory_lines(f.lines)) {
      if (std::any_of(group.begin(), group.end(), [](const std::string& l) { return mentions_health(l); })) continue;
      engine::OneOffRequest request;
      request.base_url = target.base_url;
      request.api_key = target.api_key;
      request.model = target.model;
      request.temperature = 0.0f;
      request.max_tokens = 120;
      request.messages = Json::array({Json{{"role", "system"}, {"content", std::string(TIDY_PROMPT)}},
                                      Json{{"role", "user"}, {"content", joined(group)}}});
      auto answer = engine::complete_once(request);
      if (!answer) {
        ++counts.failed;
        continue;
      }
      std::optional<std::string> text;
      if (auto m = merged_line(answer->message); m && merged_line_accepted(*m, group)) text = std::move(m);
      if (!text) text = covering_body(group);
      if (!text) {
        ++counts.failed;
        continue;
      }
      Proposal proposal;
      proposal.text = std::move(*text);
      proposal.destination = f.place;
      proposal.supersedes = group;
      proposal.reason = std::string(TIDY_REASON);
      if (add_proposal(std::move(proposal))) ++counts.queued;
      else ++counts.failed;
    }
  }
  return counts;
}

Result<TidyCounts> run_memory_tidy(engine::Engine& engine) {
  TOVRIN_TRY(target, engine.task_target());
  if (!catalog::can_file(target.model_file)) return fail(catalog::cannot_file_line(target.model_file, "tidy memory"));
  try {
    return tidy_memory(target.target);
  } catch (const std::exception& e) {
    return fail("The memory tidy stopped: the task that ran it failed (" + std::string(e.what()) + ").");
  } catch (...) {
    return fail("The memory tidy stopped: the task that ran it failed.");
  }
}

}  // namespace tovrin::memory
