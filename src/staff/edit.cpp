// Changing members: checking and adding a drafted member, its folders, its
// colour and letters, its model, the folders it could be given, and saving
// a recipe or the pantry it wrote into its own folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "calendar/calendar.h"
#include "core/files.h"
#include "core/text.h"
#include "files/files.h"
#include "memory/memory.h"
#include "staff/staff_internal.h"

namespace tovrin::staff {
namespace {

// Counted in characters with count_chars, not in bytes.
constexpr std::size_t max_saved_chars = 20'000;
constexpr std::size_t max_title_chars = 80;
constexpr std::uint64_t pantry_copy_limit = 10'000'000;

std::string shown(const fs::path& p) { return text::scrub_utf8(p.native()); }

std::string fs_error(const std::error_code& ec) { return os_error_text(ec.value()); }

// Does not follow links, so a link whose target is gone still counts as something in the way. A
// status that cannot be read counts as nothing there.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// A folder that already exists is not an error for create_directories, so this can be called
// without looking first.
Status make_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fs_error(ec));
  return {};
}

// Creates a file that must not exist yet and writes all of `bytes`.
Status create_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail if anything has the name, even a link. Callers look with exists_at
  // first, but this is what stops a file that appeared in between from being overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the write's error is kept first.
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    // write may take only part of the bytes; the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result decides too.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

// The path and the text read from it stay together, so an edit is written back to the file it came
// from.
struct MemberFile {
  fs::path path;
  std::string text;
};

Result<MemberFile> read_member_file(std::string_view id) {
  TOVRIN_TRY(path, agent_md_path(id));
  TOVRIN_TRY(text, read_agent_md_text(path));
  return MemberFile{path, std::move(text)};
}

// The index of the closing line, after the first-line and closing checks.
Result<std::size_t> closing_line(std::string_view id, const std::vector<std::string_view>& lines) {
  if (lines.empty() || trim(lines[0]) != "---")
    return fail("Staff member " + std::string(id) + ": AGENT.md must start with a line of three dashes (---).");
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (trim(lines[i]) == "---") return i;
  return fail("Staff member " + std::string(id) +
              ": the top section of AGENT.md has no closing line of three dashes (---).");
}

// Callers pass whether the old text ended in a line break, so an edit does not add or remove one.
std::string join_lines(const std::vector<std::string>& lines, bool final_newline) {
  return text::join(lines, "\n") + (final_newline ? "\n" : "");
}

// Compares whole path components, so /a/bc does not lie within /a/b. It works on the text of the
// paths alone: links are not followed and ".." is not resolved. A folder lies within itself.
bool lies_within(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == path.end() || *f != *p) return false;
  return true;
}

// Letters and digits of any script, and the few marks a title keeps.
std::string recipe_title(std::string_view text) {
  std::string line;
  for (auto raw : split_lines(text)) {
    std::string t = trim(raw);
    if (!t.empty()) {
      line = std::move(t);
      break;
    }
  }
  // Heading marks are dropped from the first line that is not blank. A line of nothing but "#"
  // leaves no title and ends as "New recipe".
  std::size_t hashes = line.find_first_not_of('#');
  line = trim(hashes == std::string::npos ? std::string_view{} : std::string_view(line).substr(hashes));
  std::string clean = text::scrub_utf8(line);
  std::string kept;
  const auto* bytes = reinterpret_cast<const uint8_t*>(clean.data());
  const auto length = static_cast<int32_t>(clean.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one whole character, so the bytes from start to i are that character
    // and can be copied as they stand.
    U8_NEXT(bytes, i, length, c);
    int8_t type = u_charType(c);
    // Slashes and dots are not kept, so a title cannot name another folder or become "..":
    // "Mac/Cheese v1.5" gives "MacCheese v15".
    bool keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                type == U_LETTER_NUMBER || type == U_OTHER_NUMBER || c == ' ' || c == '&' || c == '\'' || c == ',' ||
                c == '-';
    if (keep) kept.append(clean, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  std::string collapsed;
  for (char c : kept) {
    if (c == ' ') {
      // A dropped mark can leave two spaces side by side: "Soup / Stew" arrives with two and
      // leaves as "Soup Stew". Spaces at the start are dropped as well.
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed += c;
    }
  }
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  // The first 80 characters.
  std::size_t count = 0, cut = collapsed.size();
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // on the first byte of the 81st character and never splits one.
    if ((static_cast<unsigned char>(collapsed[i]) & 0xC0) == 0x80) continue;
    if (count == max_title_chars) {
      cut = i;
      break;
    }
    ++count;
  }
  // The cut may fall just after a space, hence the second trim that follows.
  collapsed.resize(cut);
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed.empty() ? "New recipe" : collapsed;
}

// A number of one or more ASCII digits, after an optional "+", below 2^32.
bool small_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // Ten digits are enough for 4294967295, and the limit keeps stoull from overflowing, which would
  // throw.
  if (s.empty() || s.size() > 10) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoull(std::string(s)) < 4'294'967'296ULL;
}

// Takes the text between the brackets, without them. Matching is exact, so capitals or extra words
// make it an ordinary aside that stays.
bool relative_day_aside(std::string_view aside) {
  if (aside == "today" || aside == "tomorrow" || aside == "yesterday") return true;
  // "in " and " days" take 8 characters, so "in 3 days" with 9 leaves the one character "3". The
  // size check also keeps the subtraction from going below zero.
  if (aside.starts_with("in ") && aside.ends_with(" days") && aside.size() > 8)
    return small_number(aside.substr(3, aside.size() - 8));
  // " days ago" takes 9 characters, so "3 days ago" leaves "3".
  if (aside.ends_with(" days ago") && aside.size() > 9) return small_number(aside.substr(0, aside.size() - 9));
  return false;
}

}  // namespace

// Compares by component, so a sibling folder whose name merely begins like the home folder's is
// not shortened. A path outside home is shown in full.
std::string tilde_path(const fs::path& home, const fs::path& path) {
  auto h = home.begin();
  auto p = path.begin();
  for (; h != home.end(); ++h, ++p)
    if (p == path.end() || *h != *p) return shown(path);
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return "~/" + shown(rest);
}

// Removes a relative aside, such as " (in 3 days)", only where it directly follows a day, because
// it would be wrong once the saved file is read later. Other brackets, such as "eggs (6)", stay.
std::string strip_parenthesised(std::string_view text) {
  std::string out;
  std::size_t from = 0;  // copied up to here
  std::size_t scan = 0;
  while (true) {
    auto open = text.find(" (", scan);
    if (open == std::string_view::npos) break;
    auto close = text.find(')', open + 2);
    if (close == std::string_view::npos) break;
    std::string_view aside = text.substr(open + 2, close - open - 2);
    // A day is ten characters, and the check on open comes first because open - 10 would wrap
    // around near the start of the text.
    bool dated = open >= 10 && calendar::parse_day(text.substr(open - 10, 10)).has_value();
    if (dated && relative_day_aside(aside)) {
      out.append(text.substr(from, open - from));
      from = close + 1;
      scan = close + 1;
    } else {
      // Only scan moves on; from stays, so the bracket is copied with the next piece. Moving by
      // one lets a nested " (" be found.
      scan = open + 1;
    }
  }
  out.append(text.substr(from));
  return out;
}

// Makes the folder name for a member. A run of other characters becomes one hyphen, written only
// when a kept character follows: "Meal  Planner!" gives "meal-planner". Letters outside ASCII
// count as gaps, so a name without ASCII letters or digits gives an empty id, which
// check_agent_draft refuses.
std::string draft_id(std::string_view name) {
  std::string lower = text::lower(name);
  std::string id;
  bool gap = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const auto length = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      if (gap && !id.empty()) id += '-';
      gap = false;
      id += static_cast<char>(c);
    } else {
      gap = true;
    }
  }
  while (!id.empty() && id.front() == '-') id.erase(0, 1);
  while (!id.empty() && id.back() == '-') id.pop_back();
  return id;
}

Result<CheckedDraft> check_agent_draft(std::string_view draft) {
  auto lines = split_lines(draft);
  // Counts name lines in the top section only, stopping at the closing dashes, so a "name:" in the
  // instructions does no harm. A draft without a name is left to parse_agent_md.
  int names = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string t = trim(lines[i]);
    if (t == "---") break;
    if (t.starts_with("name:")) ++names;
  }
  if (names > 1)
    return fail(
        "This draft gave the staff member more than one name, so Tovrin did not show it. Ask the Builder for a new "
        "draft.");
  TOVRIN_TRY(member, parse_agent_md("draft", draft));
  auto home = text::home_folder();
  // When the home folder is unknown, any folder entry is refused, since it cannot be resolved.
  for (const auto& entry : member.folders)
    if (!home || !resolve_staff_folder(*home, entry))
      return fail("A folder must be inside your Tovrin folder. " + entry + " is not.");
  if (member.instructions.empty()) return fail("This staff member has no instructions yet.");
  std::string id = draft_id(member.name);
  if (id.empty()) return fail("Give this staff member a name with at least one letter or number.");
  // A longer id breaks the id rule: the member would be written and then hidden.
  if (id.size() > max_id_bytes) return fail("Give this staff member a shorter name.");
  TOVRIN_TRY(dir, agents_dir());
  // Anything at that place blocks the name, whether a folder, a file or a link.
  if (exists_at(dir / id))
    return fail("A staff member named \"" + member.name + "\" already exists. Pick another name.");
  return CheckedDraft{std::move(member), std::move(id)};
}

Result<StaffMember> create_agent(std::string_view agent_md) {
  TOVRIN_TRY(checked, check_agent_draft(agent_md));
  TOVRIN_TRY(dir, agents_dir());
  fs::path folder = dir / checked.id;
  if (auto made = make_folders(folder); !made) return fail(made.error());
  if (auto written = create_new_file(folder / "AGENT.md", agent_md); !written) return fail(written.error());
  // A folder that already exists is left as it is and gets no README.txt.
  for (const auto& place : existing_staff_folders(checked.member.folders)) {
    if (exists_at(place)) continue;
    if (auto made = make_folders(place); !made) return fail(made.error());
    std::string note = "Put files here for " + checked.member.name + " to read.\n";
    if (auto written = create_new_file(place / "README.txt", note); !written) return fail(written.error());
  }
  // Read back from disk under the real id, since the checked member was parsed under "draft".
  return read_agent_md(checked.id);
}

Result<StaffMember> set_agent_folders(std::string_view id, const std::vector<std::string>& folders) {
  TOVRIN_TRY(file, read_member_file(id));
  TOVRIN_TRY(checked, check_staff_folder(folders));
  TOVRIN_TRY(text, rewrite_folders(id, file.text, checked));
  // The new text must parse before it replaces the file, so a result that cannot be read back
  // never reaches the disk.
  TOVRIN_TRY(member, parse_agent_md(id, text));
  if (auto written = write_atomic(file.path, text); !written) return fail(written.error());
  for (const auto& place : existing_staff_folders(member.folders)) {
    if (exists_at(place)) continue;
    if (auto made = make_folders(place); !made) return fail(made.error());
  }
  return member;
}

Result<StaffMember> set_agent_look(std::string_view id, const std::optional<std::string>& color,
                                   const std::optional<std::string>& initials) {
  TOVRIN_TRY(file, read_member_file(id));
  std::optional<std::string> new_color, new_initials;
  // Both values are checked before anything is written, so a bad one leaves the file untouched.
  if (color) {
    new_color = usable_color(*color);
    if (!new_color) return fail("colour must be #rrggbb (got: " + *color + ")");
  }
  if (initials) {
    new_initials = usable_initials(*initials);
    if (!new_initials) return fail("letters cannot be empty");
  }
  auto lines = split_lines(file.text);
  TOVRIN_TRY(closing, closing_line(id, lines));
  std::vector<std::string> out{std::string(lines[0])};
  for (std::size_t i = 1; i < closing; ++i) {
    std::string t = trim(lines[i]);
    // Both old lines go, whether or not a new value came. The new ones are added at the end of the
    // top section, just before the closing dashes.
    if (t.starts_with("color:") || t.starts_with("initials:")) continue;
    out.emplace_back(lines[i]);
  }
  if (new_color) out.push_back("color: " + *new_color);
  if (new_initials) out.push_back("initials: " + *new_initials);
  // The closing line and the instructions after it are carried over unchanged.
  for (std::size_t i = closing; i < lines.size(); ++i) out.emplace_back(lines[i]);
  std::string text = join_lines(out, file.text.ends_with('\n'));
  if (auto written = write_atomic(file.path, text); !written) return fail(written.error());
  return parse_agent_md(id, text);
}

Result<StaffMember> set_agent_model(std::string_view id, const std::optional<std::string>& model) {
  TOVRIN_TRY(file, read_member_file(id));
  std::optional<std::string> new_model;
  if (model) {
    new_model = usable_model(*model);
    if (!new_model) return fail(*model + " is not a model file name.");
  }
  auto lines = split_lines(file.text);
  TOVRIN_TRY(closing, closing_line(id, lines));
  std::vector<std::string> out{std::string(lines[0])};
  std::optional<std::size_t> at;
  for (std::size_t i = 1; i < closing; ++i) {
    if (trim(lines[i]).starts_with("model:")) {
      // The place is an index into out, not into the old lines, and is taken at the first model
      // line; further ones are dropped. With dashes, name and then model, it is 2.
      if (!at) at = out.size();
      continue;
    }
    out.emplace_back(lines[i]);
  }
  // Without an old model line the new one goes at the end of out, which is just before the closing
  // dashes because those are added afterwards.
  if (new_model) out.insert(out.begin() + static_cast<std::ptrdiff_t>(at.value_or(out.size())), "model: " + *new_model);
  for (std::size_t i = closing; i < lines.size(); ++i) out.emplace_back(lines[i]);
  std::string text = join_lines(out, file.text.ends_with('\n'));
  TOVRIN_TRY(member, parse_agent_md(id, text));
  if (auto written = write_atomic(file.path, text); !written) return fail(written.error());
  return member;
}

void list_grantable_folders(const fs::path& folder, const std::string& prefix, int depth,
                            std::vector<std::string>& found) {
  // Depths 0, 1 and 2 are read, so the deepest entry looks like "~/Tovrin/a/b/c".
  if (depth >= 3) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A folder that cannot be opened adds nothing below it, and the rest of the list still comes
  // through.
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    // symlink_status sees a link as a link, so linked folders are skipped and the walk cannot go
    // in circles through them.
    if (!fs::is_directory(it->symlink_status(kind_ec))) continue;
    std::string name = text::scrub_utf8(it->path().filename().native());
    // "Agents" is left out only at the top level; a deeper folder of that name can be listed.
    if (name.starts_with(".") || (depth == 0 && name == "Agents")) continue;
    std::string entry = prefix + "/" + name;
    // Skipping an entry here also skips everything below it.
    if (!is_household_subfolder(entry)) continue;
    found.push_back(entry);
    list_grantable_folders(it->path(), entry, depth + 1, found);
  }
}

Result<std::vector<std::string>> grantable_folders() {
  TOVRIN_TRY(household, household_dir());
  std::vector<std::string> found;
  list_grantable_folders(household, "~/Tovrin", 0, found);
  // A directory iterator gives no fixed order, so sorting keeps the list the same from call to
  // call.
  std::sort(found.begin(), found.end());
  return found;
}

Result<std::string> save_agent_file(std::string_view id, std::string_view kind, std::string_view text) {
  TOVRIN_TRY(member, read_agent_md(id));
  std::string today = memory::today_local_date();
  if (trim(text).empty()) return fail("There is nothing to save.");
  if (count_chars(text) > max_saved_chars) return fail("That is too long to save as one file.");
  TOVRIN_TRY(home, text::home_folder());

  if (kind == "pantry") {
    std::optional<fs::path> pantry;
    // The first file named pantry.md wins, in any mix of ASCII capitals and small letters.
    for (const auto& p : staff_folder_paths(member, home))
      if (text::lower_ascii(p.filename().native()) == "pantry.md") {
        pantry = p;
        break;
      }
    if (!pantry) return fail(member.name + " has no pantry file to save to.");
    if (auto made = make_folders(pantry->parent_path()); !made) return fail(made.error());
    // The old pantry is copied beside the new one before it is replaced. If reading or copying
    // fails, the save stops with the pantry unchanged. Each save replaces the copy, so it goes
    // back one step.
    if (exists_at(*pantry)) {
      auto old = read_ordinary(*pantry, pantry_copy_limit);
      if (!old) return fail(old.error().text);
      if (auto kept = write_atomic(pantry->parent_path() / ".Pantry.md.previous", old->bytes); !kept)
        return fail(kept.error());
    }
    std::string content = strip_parenthesised(text);
    if (!content.ends_with('\n')) content += '\n';
    // A heading is added only when the text does not already begin with "#" after leading white
    // space.
    if (!text::trim_start(content).starts_with("#")) content = "# Pantry\n\n" + content;
    if (auto written = write_atomic(*pantry, content); !written) return fail(written.error());
    return tilde_path(home, *pantry);
  }

  if (kind == "recipe") {
    // Starting from position 0 gives the first of the member's folders that next_staff_folder
    // finds; recipes go there.
    std::size_t pos = 0;
    auto folder = next_staff_folder(member.folders, pos, home);
    if (!folder) return fail(member.name + " has no folder to save to.");
    std::string title = recipe_title(text);
    if (auto made = make_folders(*folder); !made) return fail(made.error());
    fs::path path = *folder / (title + ".md");
    // A taken name gets a number, starting at 2: "Soup.md", then "Soup 2.md", then "Soup 3.md".
    for (int n = 2; exists_at(path); ++n) path = *folder / (title + " " + std::to_string(n) + ".md");
    if (!lies_within(*folder, path) || path.filename() == "." || path.filename() == "..")
      return fail("That name would leave the folder.");
    // The text's end is trimmed first, so exactly one blank line stands before the source note.
    std::string content = strip_parenthesised(text::trim_end(text)) + "\n\nSource: a new recipe the " + member.name +
                          " wrote, saved " + today + ". It is not one of your own recipes.\n";
    // Should the chosen name be taken after the loop above, this fails and leaves the other file
    // alone.
    if (auto written = create_new_file(path, content); !written) return fail(written.error());
    return tilde_path(home, path);
  }

  // Kinds are compared exactly, so "Recipe" with a capital ends here too.
  return fail("Tovrin does not save " + std::string(kind) + " blocks.");
}

}  // namespace tovrin::staff
