// AGENT.md: its parser, the member record and its JSON form, loading every
// member, the folder test and the rewrite of a member's folder list.
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/files.h"
#include "core/outside.h"
#include "core/text.h"
#include "files/files.h"
#include "staff/staff_internal.h"

namespace tovrin::staff {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text after a prefix, when the line starts with it.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

// The list key whose "- " items the parser is collecting. While it is none, a "- " line belongs to
// no list and is dropped.
enum class OpenList { none, folders, always_read };

std::string first_error(std::string_view id) {
  return "Staff member " + std::string(id) + ": AGENT.md must start with a line of three dashes (---).";
}
std::string closing_error(std::string_view id) {
  return "Staff member " + std::string(id) +
         ": the top section of AGENT.md has no closing line of three dashes (---).";
}

// The named parts of the entry below "~/Tovrin/", or nothing when rule 1 fails.
std::optional<std::vector<std::string_view>> household_parts(std::string_view entry) {
  // The match is on the text as typed, so an absolute path or a bare "~/Tovrin" gives nothing.
  auto rest = after(entry, "~/Tovrin/");
  if (!rest || rest->starts_with("/")) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash gives one last empty part, which is dropped
  // like other empty ones. For example, "~/Tovrin/Recipes/./soup/" gives "Recipes" and "soup".
  while (start <= rest->size()) {
    auto slash = rest->find('/', start);
    std::string_view part = rest->substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // One ".." refuses the whole entry instead of being resolved, because only text is looked at
    // here and such a part could climb out of the folder.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // With no named part left the entry would mean the Tovrin folder itself, so it is refused.
  // "Beta" is compared here in exact case; resolve_staff_folder compares again without regard to
  // case.
  if (parts.empty() || parts.front() == "Beta") return std::nullopt;
  return parts;
}

// Every part of `folder` equals the part of `path` at the same place.
bool lies_under(const fs::path& folder, const fs::path& path) {
  // Comparing parts and not characters keeps "/a/Rec" from counting as the parent of "/a/Recipes".
  // Equal paths count as under; a path that runs out before the folder does not.
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) { return outside::split_lines(text); }
std::string trim(std::string_view s) { return std::string(text::trim(s)); }

// Strips all quote marks of both kinds from both ends, matching or not. The result is a view into
// the argument, so callers keep the trimmed string in a variable of its own while they use it.
std::string_view unquote(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// Accepts a # and exactly six hex digits, and returns them in lower case: "#A1B2C3" gives
// "#a1b2c3", while "#abc" gives nothing. The length is tested first, so the index and the iterator
// are in range.
std::optional<std::string> usable_color(std::string_view value) {
  std::string t = trim(value);
  std::string_view v = unquote(t);
  if (v.size() != 7 || v[0] != '#' || !std::all_of(v.begin() + 1, v.end(), is_hex)) return std::nullopt;
  return text::lower_ascii(v);
}

// Takes the first two characters that are not white space and upper-cases them, so "a b c" gives
// "AB". Characters are code points, not bytes. Nothing comes back when only quotes or white space
// were given.
std::optional<std::string> usable_initials(std::string_view value) {
  std::string t = trim(value);
  std::string clean = text::scrub_utf8(unquote(t));
  std::string taken;
  int count = 0;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(clean.data());
  const auto length = static_cast<int32_t>(clean.size());
  while (i < length && count < 2) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one code point, so start and i mark the bytes to copy. It sets c
    // negative for ill-formed bytes, hence the sign test before the white-space lookup.
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && text::is_white_space(static_cast<char32_t>(c))) continue;
    taken.append(clean, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    ++count;
  }
  if (taken.empty()) return std::nullopt;
  return text::upper(taken);
}

// Accepts a bare file name only, since a slash of either kind could point into another folder. The
// ending is matched in exact case, so "x.GGUF" gives nothing.
std::optional<std::string> usable_model(std::string_view value) {
  std::string t = trim(value);
  std::string_view v = unquote(t);
  if (v.find('/') != std::string_view::npos || v.find('\\') != std::string_view::npos) return std::nullopt;
  if (v.size() < 5 || !v.ends_with(".gguf")) return std::nullopt;
  return std::string(v);
}

// An id becomes a folder name in agent_md_path, so dots, slashes, spaces and bytes outside ASCII
// are refused; ".." fails, for instance.
bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > max_id_bytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<fs::path> agents_dir() {
  TOVRIN_TRY(home, text::home_folder());
  return home / "Tovrin" / "Agents";
}

// The id is checked before it is joined to the path. Keep that order, or an id with slashes or
// dots could lead out of the Agents folder.
Result<fs::path> agent_md_path(std::string_view id) {
  if (!is_valid_id(id)) return fail(std::string(NO_SUCH_MEMBER));
  TOVRIN_TRY(dir, agents_dir());
  return dir / std::string(id) / "AGENT.md";
}

// Fails without an opening line, a closing line or a name. An unusable color, initials or model
// only leaves that field unset, and unknown keys are skipped. When a single-value key is repeated,
// the last line wins.
Result<StaffMember> parse_agent_md(std::string_view id, std::string_view text) {
  auto lines = split_lines(text);
  if (lines.empty() || trim(lines[0]) != "---") return fail(first_error(id));
  StaffMember m;
  m.id = std::string(id);
  OpenList open = OpenList::none;
  std::size_t closing = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string line = trim(lines[i]);
    if (line == "---") {
      closing = i;
      break;
    }
    // Items are tested before keys, so "- name: x" inside an open list is an item and does not set
    // the name.
    if (open != OpenList::none && line.starts_with("- ")) {
      std::string item = trim(std::string_view(line).substr(2));
      (open == OpenList::folders ? m.folders : m.always_read).push_back(std::move(item));
      continue;
    }
    // A line that is not an item closes the list, even a blank one, so items after a blank line
    // are not collected.
    open = OpenList::none;
    if (auto v = after(line, "name:")) {
      m.name = trim(*v);
    } else if (auto v = after(line, "description:")) {
      m.description = trim(*v);
    } else if (auto v = after(line, "color:")) {
      m.color = usable_color(*v);
    } else if (auto v = after(line, "initials:")) {
      m.initials = usable_initials(*v);
    } else if (auto v = after(line, "model:")) {
      m.model = usable_model(*v);
    } else if (auto v = after(line, "browse:")) {
      m.browse = text::lower_ascii(trim(*v)) == "true";
    } else if (line.starts_with("folders:")) {
      // The list is filled by the "- " lines that follow; text after the colon on this line is
      // ignored. A second folders: line adds to the same list.
      open = OpenList::folders;
    } else if (line.starts_with("always_read:")) {
      open = OpenList::always_read;
    }
  }
  if (closing == 0) return fail(closing_error(id));
  if (m.name.empty())
    return fail("Staff member " + std::string(id) + ": AGENT.md has no name. Add a line that starts with name:.");
  std::string body;
  for (std::size_t i = closing + 1; i < lines.size(); ++i) {
    if (i > closing + 1) body += '\n';
    body += lines[i];
  }
  m.instructions = trim(body);
  return m;
}

// A file over the limit is refused, not parsed from its first part, so a member is not given half
// of its instructions. The path is scrubbed because it goes into a message and need not be valid
// UTF-8.
Result<std::string> read_agent_md_text(const fs::path& path) {
  const std::string cannot = "cannot read " + text::scrub_utf8(path.native()) + ": ";
  auto opened = read_ordinary(path, agent_md_limit);
  if (!opened) return fail(cannot + opened.error().text);
  if (opened->more) return fail(cannot + "larger than the 4 MB Tovrin reads from a staff member's file");
  if (!text::is_utf8(opened->bytes)) return fail(cannot + "stream did not contain valid UTF-8");
  return std::move(opened->bytes);
}

Result<StaffMember> read_agent_md(std::string_view id) {
  TOVRIN_TRY(path, agent_md_path(id));
  TOVRIN_TRY(text, read_agent_md_text(path));
  return parse_agent_md(id, text);
}

// Works as far as it can: without a home folder or a listable Agents folder the result is empty,
// and a member whose file cannot be read or parsed is left out without a message. Folder names
// that are not valid ids drop out in read_agent_md.
std::vector<StaffMember> load_staff_members() {
  std::vector<StaffMember> out;
  auto dir = agents_dir();
  if (!dir) return out;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!fs::is_directory(it->path(), kind_ec)) continue;
    std::string id = text::scrub_utf8(it->path().filename().native());
    auto member = read_agent_md(id);
    if (member) out.push_back(std::move(*member));
  }
  // Directory order is unspecified, so members are sorted by name. The comparison is by bytes:
  // "Zoe" comes before "anna".
  std::stable_sort(out.begin(), out.end(), [](const StaffMember& a, const StaffMember& b) { return a.name < b.name; });
  return out;
}

// Unset optional fields and an empty always_read are left out, while folders is written even when
// empty. The instructions and browse are not part of this form.
Json staff_member_json(const StaffMember& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["description"] = m.description;
  j["folders"] = m.folders;
  if (m.color) j["color"] = *m.color;
  if (m.initials) j["initials"] = *m.initials;
  if (m.model) j["model"] = *m.model;
  if (!m.always_read.empty()) j["always_read"] = m.always_read;
  return j;
}

// ------------------------------------------------------------------ folders

fs::path expand_home(const fs::path& home, std::string_view entry) {
  // Only a leading "~/" is replaced and any other entry passes through as it is, so callers here
  // test the entry before they use the path.
  if (auto rest = after(entry, "~/")) return home / std::string(*rest);
  return fs::path(std::string(entry));
}

bool is_household_subfolder(std::string_view entry) { return household_parts(entry).has_value(); }

bool resolve_staff_folder(const fs::path& home, std::string_view entry) {
  if (!is_household_subfolder(entry)) return false;
  fs::path household = home / "Tovrin";
  fs::path full = expand_home(home, entry);
  if (!is_inside(household, full)) return false;
  if (auto first = files::real_first_part(household, full)) {
    if (files::same_name_ignoring_case(*first, "Beta")) return false;
  }
  return true;
}

std::vector<fs::path> existing_staff_folders(const std::vector<std::string>& entries) {
  std::vector<fs::path> out;
  auto home = text::home_folder();
  if (!home) return out;
  for (const auto& entry : entries)
    if (resolve_staff_folder(*home, entry)) out.push_back(expand_home(*home, entry));
  return out;
}

// A scan that can be resumed: pos moves past each entry looked at, refused ones included. Start it
// at 0, call until nothing comes back, and leave the list unchanged in between.
std::optional<fs::path> next_staff_folder(const std::vector<std::string>& folders, std::size_t& pos,
                                          const fs::path& home) {
  while (pos < folders.size()) {
    const std::string& entry = folders[pos++];
    if (resolve_staff_folder(home, entry)) return expand_home(home, entry);
  }
  return std::nullopt;
}

// Returns the always_read paths that lie under one of the member's usable folders, in the order
// listed. With no usable folder the result is empty, whatever always_read holds.
std::vector<fs::path> staff_folder_paths(const StaffMember& member, const fs::path& home) {
  std::vector<fs::path> readable;
  std::size_t pos = 0;
  while (auto folder = next_staff_folder(member.folders, pos, home)) readable.push_back(std::move(*folder));
  std::vector<fs::path> out;
  if (readable.empty()) return out;
  fs::path household = home / "Tovrin";
  for (const auto& entry : member.always_read) {
    if (!is_household_subfolder(entry)) continue;
    fs::path path = expand_home(home, entry);
    bool under = std::any_of(readable.begin(), readable.end(), [&](const fs::path& f) { return lies_under(f, path); });
    if (!under || !is_inside(household, path)) continue;
    out.push_back(std::move(path));
  }
  return out;
}

// All or nothing: the first entry that fails refuses the whole list, and without a home folder
// that is the first one not blank. Trailing slashes go before the duplicate test, so
// "~/Tovrin/Recipes/" and "~/Tovrin/Recipes" are kept as one.
Result<std::vector<std::string>> check_staff_folder(const std::vector<std::string>& entries) {
  auto home = text::home_folder();
  std::vector<std::string> kept;
  for (const auto& raw : entries) {
    std::string entry = trim(raw);
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    if (entry.empty()) continue;
    if (!home || !resolve_staff_folder(*home, entry))
      return fail("A folder must be inside your Tovrin folder. " + entry + " is not.");
    if (std::find(kept.begin(), kept.end(), entry) == kept.end()) kept.push_back(std::move(entry));
  }
  return kept;
}

// Replaces only the folders block and copies the other lines untrimmed, so unknown keys and the
// instructions survive. An empty list of entries removes the block.
Result<std::string> rewrite_folders(std::string_view id, std::string_view text,
                                     const std::vector<std::string>& entries) {
  auto lines = split_lines(text);
  if (lines.empty() || trim(lines[0]) != "---") return fail(first_error(id));
  std::size_t closing = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (trim(lines[i]) == "---") {
      closing = i;
      break;
    }
  }
  if (closing == 0) return fail(closing_error(id));

  std::vector<std::string> kept{std::string(lines[0])};
  // The place in kept where the first folders: block stood. Later blocks are dropped too, so the
  // new list goes in once, at this place.
  std::optional<std::size_t> block_at;
  bool in_run = false;
  for (std::size_t i = 1; i < closing; ++i) {
    std::string t = trim(lines[i]);
    if (t.starts_with("folders:")) {
      if (!block_at) block_at = kept.size();
      in_run = true;
      continue;
    }
    // Trimming turns an empty item "- " into "-", so both forms are tested. Otherwise such a line
    // would end the run and leave the items after it behind.
    if (in_run && (t == "-" || t.starts_with("- "))) continue;
    in_run = false;
    kept.emplace_back(lines[i]);
  }
  if (!entries.empty()) {
    std::vector<std::string> block{"folders:"};
    for (const auto& e : entries) block.push_back("  - " + e);
    // Without an earlier block the new one goes last in the top section: the closing line has not
    // been added to kept yet.
    std::size_t at = block_at.value_or(kept.size());
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
  }
  for (std::size_t i = closing; i < lines.size(); ++i) kept.emplace_back(lines[i]);
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  if (text.ends_with('\n')) out += '\n';
  return out;
}

}  // namespace tovrin::staff
