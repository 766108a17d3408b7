// The memory tidy: contradicting lines become two-line questions, and each
// group of lines that look like one remembered thing is sent to the AI for one line that
// replaces them, checked, and offered as a proposal.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/files.h"
#include "core/text.h"
#include "memory/memory_internal.h"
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

// A group of alike lines: its lines, and every word they hold.
struct Group {
  std::vector<std::string> lines;
  std::unordered_set<std::string> words;
  bool negation = false;
};

// The distinct words of a line, sorted.
std::vector<std::string> distinct(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// The groups still open to lines (fewer than the limit), found through two
// indexes for each negation: from each word to the groups that hold it, and
// from each word to the groups whose rarest word (fewest lines of the file
// hold it) it is. A line's words all lie in a group only if the group holds
// the line's rarest word; a group's words all lie in a line only if the line
// holds the group's rarest word. So a line looks only at those groups.
class OpenGroups {
 public:
  explicit OpenGroups(const std::vector<LineWords>& split) {
    for (const auto& line : split)
      for (const auto& word : distinct(line.words)) ++lines_holding_[word];
  }

  // The first group, in the order made, of the line's negation whose words
  // hold all of the line's or are all among them.
  std::optional<std::size_t> first_alike(const std::vector<Group>& groups, const std::vector<std::string>& words, bool negation) {
    auto in_line = [&](const std::string& w) { return std::binary_search(words.begin(), words.end(), w); };
    std::optional<std::size_t> first;
    auto consider = [&](std::size_t g, bool alike) {
      if (alike && (!first || g < *first)) first = g;
    };
    if (auto holding = holders_[negation].find(rarest(words)); holding != holders_[negation].end())
      for (auto g : holding->second)
        consider(g, std::all_of(words.begin(), words.end(), [&](const std::string& w) { return groups[g].words.count(w) > 0; }));
    for (const auto& word : words)
      if (auto keyed = keyed_[negation].find(word); keyed != keyed_[negation].end())
        for (auto g : keyed->second) consider(g, std::all_of(groups[g].words.begin(), groups[g].words.end(), in_line));
    return first;
  }

  // The group `g` took `added`, the words it did not hold before.
  void grew(std::size_t g, const Group& group, const std::vector<std::string>& added) {
    if (added.empty()) return;
    for (const auto& word : added) holders_[group.negation][word].push_back(g);
    auto key = key_.find(g);
    std::string now = rarest(added);
    if (key != key_.end() && !rarer(now, key->second)) return;
    if (key != key_.end()) drop(keyed_[group.negation][key->second], g);
    keyed_[group.negation][now].push_back(g);
    key_[g] = now;
  }

  // A full group takes no more lines.
  void close(std::size_t g, const Group& group) {
    for (const auto& word : group.words) drop(holders_[group.negation][word], g);
    drop(keyed_[group.negation][key_[g]], g);
    key_.erase(g);
  }

 private:
  bool rarer(const std::string& a, const std::string& b) const {
    return std::pair(lines_holding_.at(a), std::string_view(a)) < std::pair(lines_holding_.at(b), std::string_view(b));
  }
  std::string rarest(const std::vector<std::string>& words) const {
    return *std::min_element(words.begin(), words.end(), [&](const auto& a, const auto& b) { return rarer(a, b); });
  }
  static void drop(std::vector<std::size_t>& list, std::size_t g) { list.erase(std::find(list.begin(), list.end(), g)); }

  std::unordered_map<std::string, std::size_t> lines_holding_;
  std::unordered_map<std::string, std::vector<std::size_t>> holders_[2];
  std::unordered_map<std::string, std::vector<std::size_t>> keyed_[2];
  std::unordered_map<std::size_t, std::string> key_;  // each open group's rarest word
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
  std::vector<LineWords> split;
  for (const auto& line : lines) split.push_back(split_memory_line(line));
  return group_memory_lines(lines, split);
}

std::vector<std::vector<std::string>> group_memory_lines(const std::vector<std::string>& lines,
                                                         const std::vector<LineWords>& split) {
  std::vector<Group> groups;
  OpenGroups open(split);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (split[i].words.empty()) continue;
    auto words = distinct(split[i].words);
    bool n = split[i].negation;
    auto into = open.first_alike(groups, words, n);
    if (!into) {
      into = groups.size();
      groups.push_back(Group{{}, {}, n});
    }
    Group& g = groups[*into];
    g.lines.push_back(lines[i]);
    std::vector<std::string> added;
    for (const auto& word : words)
      if (g.words.insert(word).second) added.push_back(word);
    open.grew(*into, g, added);
    if (g.lines.size() >= tidy_group_limit) open.close(*into, g);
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
    std::vector<LineWords> split;
  };
  std::vector<FileLines> files;
  for (const auto& [place, path] : list_memory_files()) {
    auto text = memory_text(path);
    if (!text) continue;
    FileLines read{place, memory_lines(*text), {}};
    for (const auto& line : read.lines) read.split.push_back(split_memory_line(line));
    files.push_back(std::move(read));
  }

  // Contradictions over all files together, noted first and queued after.
  std::vector<std::pair<const MemoryPlace*, const std::string*>> all;
  std::vector<LineWords> all_split;
  for (const auto& f : files)
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
      all.emplace_back(&f.place, &f.lines[i]);
      all_split.push_back(f.split[i]);
    }
  for (auto [i, j] : conflicting_pairs(all_split)) {
    auto before = load_proposals().size();
    auto added = add_proposal(two_line_question(*all[i].first, *all[i].second, *all[j].first, *all[j].second));
    if (added && load_proposals().size() > before) ++counts.queued;
  }

  // Alike lines, file by file, one request at a time.
  for (const auto& f : files) {
    for (const auto& group : group_memory_lines(f.lines, f.split)) {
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
