/*
 * Judges whether the text in a tool call's arguments could reach the household folder's protected
 * items or the app data folder, and separately lists the files a call names. walk_tool_arguments
 * visits each string with its key and base folders. check_argument_value tries a string first as
 * one path through check_path_value, then, where it may hold several words, word by word through
 * check_value_words. Both end in protected_place_of, which compares several forms of a path by
 * name and by file identity. An empty Verdict means nothing was found. collect_named_files uses
 * the same walk but gives up on the whole call at the first name it can't place.
 */
#include "mcp/toolguard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/files.h"
#include "core/text.h"
#include "files/files.h"

namespace tovrin::mcp {
namespace {

// ------------------------------------------------------------------ components

enum class Part { root, current, parent, name };

// A name's text is a view into the string that was split, so that string must outlive its
// components.
struct Component {
  Part kind;
  std::string_view text;  // "/", ".", ".." or the name's bytes
};

// Repeated separators collapse, a "." other than the first component is
// dropped, a trailing separator is ignored.
std::vector<Component> components(std::string_view p) {
  // Only the text is split; ".." is kept for the caller to interpret. "/a//./b/../c/" gives root,
  // a, b, "..", c, and "./a" gives ".", a.
  std::vector<Component> out;
  std::size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    out.push_back({Part::root, "/"});
    i = 1;
  }
  while (i < p.size()) {
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view segment = p.substr(i, end - i);
    i = end + 1;
    if (segment.empty()) continue;
    if (segment == ".") {
      if (out.empty()) out.push_back({Part::current, "."});
    } else if (segment == "..") {
      out.push_back({Part::parent, ".."});
    } else {
      out.push_back({Part::name, segment});
    }
  }
  return out;
}

// The path of components [from, to).
std::string build(const std::vector<Component>& parts, std::size_t from, std::size_t to) {
  // A separator is added only where the text lacks one, so root and "a" give "/a" and not "//a".
  // An empty range gives empty text, which strip_prefix_ignoring_case relies on to report that two
  // paths are the same.
  std::string s;
  for (std::size_t i = from; i < to; ++i) {
    if (parts[i].kind == Part::root) {
      s = "/";
      continue;
    }
    if (!s.empty() && s.back() != '/') s += '/';
    s += parts[i].text;
  }
  return s;
}

// Compares byte for byte, unlike same_name, so paths that differ only in letter case count as
// different here.
bool same_parts(const std::vector<Component>& a, const std::vector<Component>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].text != b[i].text) return false;
  return true;
}

// Two names for one place: the same after composing (the filesystem server
// finds "josé" for either spelling of "é"), letter case ignored.
bool same_name(std::string_view a, std::string_view b) {
  return a == b || files::same_name_ignoring_case(text::nfc(a), text::nfc(b));
}

// `rest` joined onto `base`: an absolute rest replaces the base.
std::string join(std::string_view base, std::string_view rest) {
  if (!rest.empty() && rest[0] == '/') return std::string(rest);
  // The empty cases return early because back() below needs a character to look at.
  if (base.empty()) return std::string(rest);
  if (rest.empty()) return std::string(base);
  std::string s(base);
  if (s.back() != '/') s += '/';
  s += rest;
  return s;
}

std::string home_text() {
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// Returns the listed spelling, not the one in the argument, so the verdict doesn't point into text
// that may be gone by the time it is read.
std::optional<std::string_view> protected_name_of(std::string_view name) {
  for (std::string_view item : PROTECTED_NAMES)
    if (same_name(name, item)) return item;
  return std::nullopt;
}

// Only the key is folded to lower case, so an entry in a list can match only if it is written in
// lower case.
template <std::size_t N>
bool in_list(std::string_view key, const std::array<std::string_view, N>& list) {
  std::string folded = text::lower_ascii(key);
  return std::find(list.begin(), list.end(), folded) != list.end();
}

// ---------------------------------------------------------------- characters

struct Char {
  char32_t code;       // 0xFFFFFFFF for a byte that starts no UTF-8 sequence
  std::size_t length;  // bytes
};

// Needs i < s.size(). The length is at least 1 even for an invalid byte, so loops that add it
// always move on. The bytes C3 A9 give 3 from the first byte, then (3 << 6) | 0x29 = 0xE9, with
// length 2.
Char next_char(std::string_view s, std::size_t i) {
  constexpr Char invalid{0xFFFFFFFF, 1};
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return {b, 1};
  std::size_t n;
  char32_t c;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  if (i + n > s.size()) return invalid;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char cb = byte(i + k);
    if ((cb & 0xC0) != 0x80) return invalid;
    c = (c << 6) | (cb & 0x3F);
  }
  // Rejects overlong forms, surrogates and codes past the end of Unicode. C0 AF would otherwise
  // decode to 0x2F, a "/", although no such byte is in the text; 0x2F is below the minimum of 0x80
  // for two bytes.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return invalid;
  return {c, n};
}

bool is_space(char32_t c) { return text::is_white_space(c); }

// The range test must come before the cast, which keeps just the low byte: U+0127 would turn into
// 0x27, an apostrophe.
bool in_set(char32_t c, std::string_view set) { return c < 0x80 && contains(set, static_cast<char>(c)); }

// Tells whether a value can hold more than one word. Quotes count here but are missing from the
// two separator sets below, because the splitters handle quotes themselves. In a command a colon
// doesn't count, matching is_shell_separator.
bool is_word_mark(char32_t c, bool command_key) {
  return is_space(c) || in_set(c, "\"&'(),;<=>`{|}") || (c == ':' && !command_key);
}
bool is_shell_separator(char32_t c) { return is_space(c) || in_set(c, "&(),;<=>`{|}"); }
// Differs from the shell set only by the colon: "path:/a" splits into "path" and "/a" in plain
// text but stays one word in a command.
bool is_plain_separator(char32_t c) { return is_space(c) || in_set(c, "&(),:;<=>`{|}"); }

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Char ch = next_char(s, i);
    if (is_space(ch.code)) return true;
    i += ch.length;
  }
  return false;
}

// ------------------------------------------------------------- path helpers

std::optional<std::string> read_link(const std::string& p) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without an error and adds no terminator. Only a result shorter
    // than the buffer is known to be whole; a full buffer is doubled and read again, up to 1 MiB.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// "/a/b" gives "/a", and both "/a" and "/" give "/", so climbing never leaves the root.
std::string parent_of(const std::string& resolved) {
  std::size_t slash = resolved.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return resolved.substr(0, slash);
}

// resolve_on_disk's walk, one component at a time, so that two paths that
// begin with the same components walk them once. Below a place that does
// not exist (or lies below a file) no link can be, so no link is read there
// until ".." climbs back out of it. Given `links`, each place's link is read
// once for all the walks that share them.
class Resolution {
 public:
  // Counts on from the given hops, so a nested walk shares the limit of the walk that started it.
  // The link readings are borrowed and may be null.
  explicit Resolution(int hops, LinkReadings* links = nullptr) : hops_(hops), links_(links) {}

  void take(const Component& c) {
    // Once the link limit is passed, the remaining components are ignored and the result stays
    // where the walk stopped.
    if (stopped_) return;
    switch (c.kind) {
      case Part::root:
        result_ = "/";
        absent_ = std::string::npos;
        break;
      case Part::current:
        break;
      case Part::parent:
        result_ = parent_of(result_);
        // Reading links resumes once the path is shorter than its missing beginning. If "/a/x"
        // does not exist, absent_ is 4: from "/a/x/y" one ".." gives length 4 and the place is
        // still missing, a second gives "/a" with length 2 and clears it.
        if (result_.size() < absent_) absent_ = std::string::npos;
        break;
      case Part::name:
        take_name(c.text);
        break;
    }
  }

  const std::string& result() const { return result_; }
  int hops() const { return hops_; }

 private:
  void take_name(std::string_view name) {
    result_ = join(result_, name);
    if (absent_ != std::string::npos) return;
    const LinkReading reading = read(result_);
    if (!reading.target) {
      if (reading.absent) absent_ = result_.size();
      return;
    }
    // Thirty-two links are followed; the next one ends the walk. This is what stops links that
    // lead back to themselves.
    if (++hops_ > 32) {
      stopped_ = true;
      return;
    }
    // A relative target counts from the folder holding the link, an absolute one replaces it. With
    // "/a/l" pointing to "../b" the joined path is "/a/../b", which the inner walk turns into
    // "/b". The target is walked from the root because its own components may be links too.
    const std::string joined = join(parent_of(result_), *reading.target);
    Resolution inner(hops_, links_);
    for (const auto& c : components(joined)) inner.take(c);
    // The count comes back from the inner walk, so links met inside a target use up the same
    // limit.
    hops_ = inner.hops_;
    result_ = std::move(inner.result_);
  }

  LinkReading read(const std::string& place) const {
    if (links_) {
      if (auto known = links_->find(place); known != links_->end()) return known->second;
    }
    // errno is cleared first because a successful readlink leaves an old value standing. An
    // existing place that is no link fails with EINVAL, so it has neither a target nor the absent
    // mark, and the places below it are still read.
    errno = 0;
    LinkReading reading{read_link(place), false};
    reading.absent = !reading.target && (errno == ENOENT || errno == ENOTDIR);
    if (links_) links_->emplace(place, reading);
    return reading;
  }

  std::string result_ = "/";
  std::size_t absent_ = std::string::npos;  // the length of a leading part of result_ that does not exist
  int hops_;
  LinkReadings* links_;
  bool stopped_ = false;  // the 33rd link was met
};

// resolve_on_disk of `path` and of `lexical` (its lexical form), each with
// its own hops from zero, the components they begin with walked once.
std::pair<std::string, std::string> resolve_both(const std::string& path, const std::string& lexical,
                                                 LinkReadings* links = nullptr) {
  const auto p = components(path), l = components(lexical);
  Resolution walk(0, links);
  std::size_t k = 0;
  // For "/a/b/../c" and "/a/c" the root and "a" are walked once. The first walk then takes "b",
  // ".." and "c", the second only "c".
  for (; k < p.size() && k < l.size() && p[k].kind == l[k].kind && p[k].text == l[k].text; ++k) walk.take(p[k]);
  // The copy carries the hops counted so far, so each walk ends with the count it would have had
  // alone.
  Resolution walk_l = walk;
  for (std::size_t i = k; i < p.size(); ++i) walk.take(p[i]);
  for (std::size_t i = k; i < l.size(); ++i) walk_l.take(l[i]);
  return {walk.result(), walk_l.result()};
}

// On macOS the data volume's contents also show at the root, so one file has two paths:
// "/System/Volumes/Data/Users/a" becomes "/Users/a". The volume folder itself becomes "/". The
// flag separates a path without the prefix from one that was stripped.
std::string without_data_volume(std::string_view p, bool& found) {
  auto rest = strip_prefix_ignoring_case(fs::path(std::string(p)), "/System/Volumes/Data");
  found = rest.has_value();
  return found ? join("/", rest->native()) : std::string();
}

// A list of paths without repeats (byte for byte or component by component).
struct Forms {
  std::vector<fs::path> list;
  void add(const std::string& p) {
    auto parts = components(p);
    for (const auto& known : list)
      if (known.native() == p || same_parts(components(known.native()), parts)) return;
    list.emplace_back(p);
  }
  void add_with_stripped(const std::string& p) {
    add(p);
    bool found = false;
    std::string stripped = without_data_volume(p, found);
    if (found) add(stripped);
  }
};

std::vector<fs::path> folder_forms(const fs::path& folder) {
  int hops = 0;
  return path_forms(normalise_lexically(folder), resolve_on_disk(folder, hops));
}

// The forms of a candidate: its lexical form, it resolved, and the lexical
// form resolved, each also without the data-volume prefix.
std::vector<fs::path> candidate_forms(const fs::path& p) {
  // Dropping ".." from the text and following it on disk can lead to different places. With "/a/l"
  // a link to "/b/c", the path "/a/l/../x" is "/a/x" as text but "/b/x" on disk. A tool may do
  // either, so both are kept.
  Forms forms;
  fs::path lexical = normalise_lexically(p);
  auto [resolved, resolved_lexical] = resolve_both(p.native(), lexical.native());
  forms.add_with_stripped(lexical.native());
  forms.add_with_stripped(resolved);
  forms.add_with_stripped(resolved_lexical);
  return std::move(forms.list);
}

std::optional<fs::path> ok_path(const Result<fs::path>& r) {
  if (!r) return std::nullopt;
  return *r;
}

// Takes a path relative to the household folder. An empty one is the folder itself, and otherwise
// only the first component decides: everything below a protected item is covered, while the same
// name deeper down in another folder is not.
Verdict protected_rest(const fs::path& rest) {
  auto parts = components(rest.native());
  if (parts.empty()) return verdict_household;
  if (auto name = protected_name_of(parts[0].text)) return name;
  return std::nullopt;
}

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Judges a path whose components may be filled in by a shell. Only the part before the first such
// component is known, so that folder is judged, and then whether a protected folder lies at or
// below it. Without a wildcard this is protected_place_of.
Verdict wildcard_verdict(const std::string& candidate, const std::optional<fs::path>& household,
                         const std::optional<fs::path>& app_data) {
  auto parts = components(candidate);
  std::size_t wild = parts.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].kind == Part::name && parts[i].text.find_first_of("$*?[`") != std::string_view::npos) {
      wild = i;
      break;
    }
  }
  if (wild == parts.size()) return protected_place_of(candidate, household, app_data);
  // A ".." after the wildcard climbs from a place that can't be known, so the path is taken to
  // reach the household.
  for (std::size_t i = wild + 1; i < parts.size(); ++i)
    if (parts[i].kind == Part::parent) return verdict_household;
  fs::path fixed = build(parts, 0, wild);
  Verdict v = protected_place_of(fixed, household, app_data);
  if (v && *v != verdict_holder) return v;
  auto forms = folder_forms(fixed);
  if (household && folder_within_any(forms, *household)) return verdict_household;
  if (app_data && folder_within_any(forms, *app_data)) return verdict_settings;
  return std::nullopt;
}

// Looks at each step and not just at the end: "a/../../b" goes 1, 0, -1 and climbs out although it
// then goes down again, while "a/../b" never drops below 0.
bool climbs_above_start(std::string_view s) {
  int depth = 0;
  for (const auto& c : components(s)) {
    if (c.kind == Part::name) ++depth;
    if (c.kind == Part::parent && --depth < 0) return true;
  }
  return false;
}

// Compares whole components byte for byte, so "/a/bc" is not inside "/a/b". A root is not inside
// itself.
bool strictly_inside(const fs::path& path, const std::vector<fs::path>& roots) {
  auto parts = components(path.native());
  for (const auto& root : roots) {
    auto prefix = components(root.native());
    if (parts.size() <= prefix.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < prefix.size() && match; ++i)
      match = parts[i].kind == prefix[i].kind && parts[i].text == prefix[i].text;
    if (match) return true;
  }
  return false;
}

// Tells a bare file name from an ordinary word. "notes.txt" and "song.mp3" pass; ".env" fails
// because its only dot comes first, and "1.25" because its ending has no letter.
bool short_extension(std::string_view s) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = s.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return false;
  bool letter = false;
  for (char c : ext) {
    bool is_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!is_letter && !(c >= '0' && c <= '9')) return false;
    letter = letter || is_letter;
  }
  return letter;
}

}  // namespace

// ============================================================ path text and resolution

FileUrlReading parse_file_url(std::string_view input) {
  // URL parsers drop tabs and line breaks anywhere and trim spaces and control characters at the
  // ends, so a "file:" broken up by a tab must still be recognised here.
  std::string t;
  t.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') t += c;
  std::size_t b = 0, e = t.size();
  while (b < e && static_cast<unsigned char>(t[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(t[e - 1]) <= 32) --e;
  std::string_view s(t.data() + b, e - b);
  if (s.size() < 5 || text::lower_ascii(s.substr(0, 5)) != "file:") return {};

  std::string rest(s.substr(5));
  // Backslashes become slashes before the host is split off, so "file:\\nas\x" is read as the path
  // "/x" on the host "nas", which is another computer.
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // The query and fragment are cut before decoding, so a "%3F" in the path still ends up as a "?"
  // in the file name.
  if (std::size_t cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);

  std::string path;
  if (starts_with(rest, "//")) {
    std::string_view after = std::string_view(rest).substr(2);
    std::size_t slash = after.find('/');
    std::string_view host = after.substr(0, slash);
    if (!host.empty() && text::lower_ascii(host) != "localhost") return {FileUrlReading::Kind::other_computer, {}};
    path = slash == std::string_view::npos ? "/" : std::string(after.substr(slash));
  } else {
    std::size_t first = rest.find_first_not_of('/');
    path = "/" + (first == std::string::npos ? std::string() : rest.substr(first));
  }

  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Decodes a single time: "%41" gives 4 * 16 + 1 = 65, an "A", while "%2541" gives the text
    // "%41". A percent sign without two hex digits after it stays as it is.
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  return {FileUrlReading::Kind::local_path, text::scrub_utf8(decoded)};
}

// The name must end the text or be followed by "/", so "${HOME}/a" becomes "~/a" while
// "$HOMEPAGE/a" names another variable and stays.
std::string normalise_home_prefix(std::string_view t) {
  for (std::string_view form : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
    if (starts_with(t, form) && (t.size() == form.size() || t[form.size()] == '/'))
      return "~" + std::string(t.substr(form.size()));
  }
  return std::string(t);
}

bool looks_like_path(std::string_view t) {
  if (starts_with(t, "/") || starts_with(t, "~")) return true;
  if (parse_file_url(t).kind != FileUrlReading::Kind::not_file_url) return true;
  return starts_with(normalise_home_prefix(t), "~");
}

// Gives a path only where the start is known: the own home folder, an absolute path or a local
// file URL. A relative path, "~name" and a URL on another computer give nothing, so enter takes no
// base folder from them.
std::optional<fs::path> expand_home_argument(std::string_view input) {
  std::string_view t = text::trim(input);
  FileUrlReading url = parse_file_url(t);
  if (url.kind == FileUrlReading::Kind::other_computer) return std::nullopt;
  std::string s = url.kind == FileUrlReading::Kind::local_path ? std::move(url.path) : normalise_home_prefix(t);
  if (s == "~") return fs::path(home_text());
  if (starts_with(s, "~/")) return fs::path(join(home_text(), std::string_view(s).substr(2)));
  if (starts_with(s, "/")) return fs::path(s);
  return std::nullopt;
}

// Accepts the last component of the home folder as well as USER, since the two can differ, and
// compares both composed and in lower case.
bool is_current_user(std::string_view name, const fs::path& home) {
  if (name.empty()) return false;
  auto folded = [](std::string_view s) { return text::lower_ascii(text::nfc(s)); };
  const std::string wanted = folded(name);
  auto parts = components(home.native());
  if (!parts.empty() && parts.back().kind == Part::name && folded(parts.back().text) == wanted) return true;
  const char* user = std::getenv("USER");
  return user && text::is_utf8(user) && folded(user) == wanted;
}

// Works on the text alone and never touches the disk. A ".." with nothing left to remove is
// dropped, so "/../a" gives "/a" and "../a" gives "a". A relative path stays relative and may end
// up empty.
fs::path normalise_lexically(const fs::path& path) {
  bool absolute = false;
  std::vector<std::string_view> names;
  for (const auto& c : components(path.native())) {
    switch (c.kind) {
      case Part::root:
        absolute = true;
        names.clear();
        break;
      case Part::current:
        break;
      case Part::parent:
        if (!names.empty()) names.pop_back();
        break;
      case Part::name:
        names.push_back(c.text);
        break;
    }
  }
  std::string s = absolute ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += '/';
    s += names[i];
  }
  return fs::path(s);
}

// A walk starts at "/", so a relative path is resolved as if it began there. hops is read as the
// starting count and written back, which lets a caller spread one limit over several calls.
fs::path resolve_on_disk(const fs::path& path, int& hops) {
  Resolution walk(hops);
  for (const auto& c : components(path.native())) walk.take(c);
  hops = walk.hops();
  return fs::path(walk.result());
}

std::vector<fs::path> path_forms(const fs::path& lexical, const std::optional<fs::path>& resolved) {
  Forms forms;
  forms.add_with_stripped(lexical.native());
  if (resolved) forms.add_with_stripped(resolved->native());
  return std::move(forms.list);
}

// Equal paths give an empty path, not nothing, and callers tell the two apart. "/Users/A/b"
// without "/users/a" is "b". Whole components are compared, so "/a/bc" does not begin with "/a/b".
std::optional<fs::path> strip_prefix_ignoring_case(const fs::path& path, const fs::path& prefix) {
  auto parts = components(path.native());
  auto head = components(prefix.native());
  if (head.size() > parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (!same_name(parts[i].text, head[i].text)) return std::nullopt;
  return fs::path(build(parts, head.size(), parts.size()));
}

// Mind the direction: this asks whether the folder lies at or below one of the paths, not whether
// a path lies in the folder.
bool folder_within_any(const std::vector<fs::path>& paths, const fs::path& folder) {
  for (const auto& form : folder_forms(folder))
    for (const auto& entry : paths)
      if (strip_prefix_ignoring_case(form, entry)) return true;
  return false;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return same_parts(components(a.native()), components(b.native()));
}

// ================================================================== protected places

std::vector<ProtectedItem> existing_protected_items(const fs::path& household) {
  std::vector<ProtectedItem> items;
  for (std::string_view name : PROTECTED_NAMES) {
    struct stat st {};
    // stat follows links, so a protected item that is a link is known by the identity of the file
    // it points to. Items that don't exist have no identity and are left out; the comparison by
    // name still covers them.
    if (::stat(join(household.native(), name).c_str(), &st) == 0)
      items.push_back({name, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  }
  return items;
}

// The first match wins, so the order of the steps decides the verdict: app data, then the
// household by name, then file identity, and last a folder that merely holds one of them. The
// holder test would say less about a path the earlier steps can name exactly.
Verdict protected_place_of(const fs::path& path, const std::optional<fs::path>& household,
                           const std::optional<fs::path>& app_data) {
  const auto forms = candidate_forms(path);
  const auto household_forms = household ? folder_forms(*household) : std::vector<fs::path>{};
  const auto app_forms = app_data ? folder_forms(*app_data) : std::vector<fs::path>{};

  // In the app data folder.
  for (const auto& f : forms)
    for (const auto& a : app_forms)
      if (strip_prefix_ignoring_case(f, a)) return verdict_settings;

  // The household folder or one of its items, by name.
  for (const auto& f : forms) {
    for (const auto& h : household_forms) {
      auto rest = strip_prefix_ignoring_case(f, h);
      if (!rest) continue;
      if (Verdict v = protected_rest(*rest)) return v;
    }
  }

  // By file identity: hard links and other names of the same files.
  struct stat home_st {}, app_st {};
  // Identity needs the household folder to exist on disk. When stat fails, the steps that compare
  // names still stand.
  if (household && ::stat(household->c_str(), &home_st) == 0) {
    bool app_known = app_data && ::stat(app_data->c_str(), &app_st) == 0;
    const auto items = existing_protected_items(*household);
    for (const auto& f : forms) {
      auto parts = components(f.native());
      // Goes from the whole path up through its parents, so a file that does not exist yet is
      // judged by the nearest folders that do.
      for (std::size_t k = parts.size(); k > 0; --k) {
        struct stat st {};
        if (::stat(build(parts, 0, k).c_str(), &st) == 0) {
          for (const auto& item : items)
            if (static_cast<std::uint64_t>(st.st_dev) == item.device &&
                static_cast<std::uint64_t>(st.st_ino) == item.inode)
              return item.name;
          if (app_known && same_identity(st, app_st)) return verdict_settings;
          if (same_identity(st, home_st)) {
            // The household was reached under another name, so what follows it is judged by name.
            // If "/alias" is the household, "/alias/x/y" matches at k = 2 and leaves "x/y", whose
            // first component is compared with the protected names. Folders above can't add
            // anything, so the climb ends here.
            if (Verdict v = protected_rest(fs::path(build(parts, k, parts.size())))) return v;
            break;
          }
        }
        if (parts[k - 1].kind == Part::root) break;
      }
    }
  }

  // A folder that holds either folder.
  for (const auto& f : forms) {
    // An empty path has no components and would count as the beginning of every folder.
    if (f.empty()) continue;
    for (const auto* folders : {&household_forms, &app_forms}) {
      for (const auto& h : *folders) {
        auto rest = strip_prefix_ignoring_case(h, f);
        // An empty rest would mean the folder itself, which is not a folder that holds it.
        if (rest && !rest->empty()) return verdict_holder;
      }
    }
  }
  return std::nullopt;
}

Verdict check_path_value(std::string_view input, bool path_key, bool wildcard_mode,
                         const std::vector<fs::path>& bases) {
  FileUrlReading url = parse_file_url(input);
  // A path on another computer can't name a place on this disk.
  if (url.kind == FileUrlReading::Kind::other_computer) return std::nullopt;
  std::string s = url.kind == FileUrlReading::Kind::local_path ? std::move(url.path) : normalise_home_prefix(input);
  if (s.empty()) return std::nullopt;
  bool rooted = s[0] == '/' || s[0] == '~';
  // A bare word such as "hello" passes without a check unless its key says it is a path or it is
  // itself a protected name. Otherwise ordinary text would be tested as a file name.
  if (!rooted && !contains(s, '/') && !path_key && !protected_name_of(s)) return std::nullopt;

  const std::string home = home_text();
  // A folder that can't be determined becomes an empty optional, and the checks that need it are
  // left out while the others still run.
  const auto household = ok_path(household_dir());
  const auto app_data = ok_path(app_data_dir());

  std::vector<std::string> candidates;
  bool wild = wildcard_mode;
  if (s == "~") {
    candidates.push_back(home);
  } else if (starts_with(s, "~/")) {
    candidates.push_back(join(home, std::string_view(s).substr(2)));
  } else if (s[0] == '~') {
    std::string_view after = std::string_view(s).substr(1);
    std::size_t slash = after.find('/');
    std::string_view name = after.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash + 1);
    // The home folder of another user is not looked up, so "~name" is followed only for the
    // current user.
    if (!is_current_user(name, home)) return std::nullopt;
    candidates.push_back(join(home, rest));
  } else if (s[0] == '/') {
    candidates.push_back(s);
  } else {
    // The folder a relative path starts from is not known, so it is tried against each likely one,
    // and one finding is enough. Wildcards count here only under a path key, because in other text
    // a "?" or "*" is more often punctuation.
    wild = path_key && wildcard_mode;
    if (household) candidates.push_back(join(household->native(), s));
    candidates.push_back(join(home, s));
    candidates.push_back(join("/", s));
    for (const auto& base : bases) candidates.push_back(join(base.native(), s));
    // Each relative path would lie in the app data folder if joined to this start folder, so only
    // one that climbs out of it is tried. "../../x" leaves both levels and lands on "x" directly
    // in the app data folder.
    if (app_data && climbs_above_start(s))
      candidates.push_back(join(join(join(app_data->native(), "tool-start"), "start"), s));
  }

  for (const auto& candidate : candidates) {
    Verdict v = wild ? wildcard_verdict(candidate, household, app_data)
                     : protected_place_of(candidate, household, app_data);
    if (v) return v;
  }
  return std::nullopt;
}

// ================================================================ commands and words

bool looks_like_shell_line(std::string_view t) {
  // A lone "$" is not enough, since it can stand in a file name; only "$(" starts a command.
  return t.find_first_of("<>\n\r&;`|") != std::string_view::npos || t.find("$(") != std::string_view::npos;
}

// A quote always ends the word before it, and separators inside quotes don't split: "see '/a b/c',
// ok" gives "see", "/a b/c" and "ok". An apostrophe opens a quote as well, so "don't stop" gives
// "don" and "t stop". An unclosed quote runs to the end.
std::vector<std::string> split_plain_words(std::string_view t) {
  std::vector<std::string> words;
  std::string current;
  auto end_word = [&] {
    std::string_view trimmed = text::trim(current);
    if (!trimmed.empty()) words.emplace_back(trimmed);
    current.clear();
  };
  char quote = 0;
  for (std::size_t i = 0; i < t.size();) {
    Char ch = next_char(t, i);
    std::string_view bytes = t.substr(i, ch.length);
    i += ch.length;
    if (quote) {
      if (ch.code == static_cast<unsigned char>(quote)) {
        end_word();
        quote = 0;
      } else {
        current += bytes;
      }
    } else if (is_plain_separator(ch.code)) {
      end_word();
    } else if (ch.code == '\'' || ch.code == '"') {
      end_word();
      quote = static_cast<char>(ch.code);
    } else {
      current += bytes;
    }
  }
  end_word();
  return words;
}

// Looks only at the last words before a quoted part: "eval", or a shell followed by an option of
// letters ending in "c". "/bin/bash -lc" matches, because the folder is cut off and "-lc" ends in
// "c".
bool opens_nested_shell(const std::vector<CommandWord>& words) {
  if (words.empty()) return false;
  auto base_name = [](const std::string& w) {
    std::size_t slash = w.rfind('/');
    return slash == std::string::npos ? std::string_view(w) : std::string_view(w).substr(slash + 1);
  };
  if (base_name(words.back().text) == "eval") return true;
  if (words.size() < 2) return false;
  std::string_view shell = base_name(words[words.size() - 2].text);
  if (shell != "sh" && shell != "zsh" && shell != "ksh" && shell != "bash" && shell != "dash") return false;
  const std::string& option = words.back().text;
  if (option.size() < 2 || option.front() != '-' || option.back() != 'c') return false;
  return std::all_of(option.begin() + 1, option.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Adds the words inside a quoted part next to the word it belongs to. Text for a nested shell is
// split as a command again, so in bash -c "cat /a/b" the "/a/b" is found. Each nested part is
// shorter than the text around it, so the recursion ends. A quoted part that is simply a path
// needs no splitting, since its word is checked whole.
void add_quoted_part_words(std::string_view part, bool nested, std::vector<CommandWord>& nested_words) {
  std::string_view trimmed = text::trim(part);
  if (nested) {
    for (auto& word : split_argument_words(trimmed, true)) nested_words.push_back(std::move(word));
    return;
  }
  if (!looks_like_path(trimmed) || looks_like_shell_line(trimmed)) {
    for (auto& word : split_plain_words(trimmed)) nested_words.push_back({std::move(word), false, false, true});
  }
}

std::vector<CommandWord> split_argument_words(std::string_view input, bool shell_mode) {
  std::string t(input);
  // Braces are separators, so "${HOME}/a" would fall apart into pieces without this step. The
  // search goes on 5 characters later, past the "$HOME" just written.
  for (std::size_t at = t.find("${HOME}"); at != std::string::npos; at = t.find("${HOME}", at + 5))
    t.replace(at, 7, "$HOME");

  std::vector<CommandWord> top;
  if (!shell_mode) {
    for (auto& word : split_plain_words(t)) top.push_back({std::move(word), false, false, false});
    return top;
  }

  std::vector<CommandWord> nested;
  CommandWord word;
  bool started = false;
  // Where the open quote's text begins in the current word. A word can be glued together from
  // several parts, as a"b c"d gives "ab cd", and only the quoted part goes to
  // add_quoted_part_words.
  std::size_t quote_start = 0;
  enum class State { outside, single, double_ } state = State::outside;

  auto end_word = [&] {
    if (started) {
      std::string_view trimmed = text::trim(word.text);
      if (!trimmed.empty()) top.push_back({std::string(trimmed), word.has_glob, word.has_dollar, false});
    }
    word = CommandWord{};
    started = false;
  };
  auto close_quote = [&] {
    // top holds just the finished words here, because the current one is added by end_word. So
    // opens_nested_shell sees the words that stand before the quoted one.
    add_quoted_part_words(std::string_view(word.text).substr(quote_start), opens_nested_shell(top), nested);
    state = State::outside;
  };

  const std::size_t n = t.size();
  std::size_t i = 0;
  bool input_ended = false;
  // A backslash takes the next character literally; before a line feed both
  // go; as the last character it ends the input.
  auto backslash = [&] {
    if (i + 1 >= n) {
      input_ended = true;
      return;
    }
    Char next = next_char(t, i + 1);
    if (next.code != '\n') {
      word.text.append(t, i + 1, next.length);
      started = true;
    }
    i += 1 + next.length;
  };

  while (i < n && !input_ended) {
    Char ch = next_char(t, i);
    switch (state) {
      case State::outside:
        if (is_shell_separator(ch.code)) {
          end_word();
        } else if (ch.code == '\\') {
          backslash();
          // backslash has already moved i past both characters, so the common step at the end of
          // the loop must be skipped.
          continue;
        } else if (ch.code == '\'' || ch.code == '"') {
          started = true;
          quote_start = word.text.size();
          state = ch.code == '\'' ? State::single : State::double_;
        } else {
          // Set only for characters outside quotes and without a backslash, because a shell
          // expands only those. A quoted "*" stays a literal part of a name.
          if (ch.code == '*' || ch.code == '?' || ch.code == '[') word.has_glob = true;
          if (ch.code == '$') word.has_dollar = true;
          word.text.append(t, i, ch.length);
          started = true;
        }
        break;
      case State::single:
        if (ch.code == '\'') {
          close_quote();
        } else {
          word.text.append(t, i, ch.length);
        }
        break;
      case State::double_:
        if (ch.code == '"') {
          close_quote();
        } else if (ch.code == '\\') {
          backslash();
          continue;
        } else {
          // Double quotes still let variables and backticks expand but not wildcards, so has_glob
          // is not touched here.
          if (ch.code == '$' || ch.code == '`') word.has_dollar = true;
          word.text.append(t, i, ch.length);
        }
        break;
    }
    i += ch.length;
  }
  // An unclosed quote is treated as closed at the end, so its words are still looked at.
  if (state != State::outside) close_quote();
  end_word();
  for (auto& w : nested) top.push_back(std::move(w));
  return top;
}

Verdict check_value_words(std::string_view t, bool command_key, bool path_like, bool path_key,
                          const std::vector<fs::path>& bases) {
  if (t.empty()) return std::nullopt;
  bool marked = false;
  for (std::size_t i = 0; i < t.size() && !marked;) {
    Char ch = next_char(t, i);
    marked = is_word_mark(ch.code, command_key);
    i += ch.length;
  }
  // Without a mark the value is a single word, and check_argument_value has already checked it
  // whole.
  if (!marked) return std::nullopt;
  // A path with spaces, such as "/a/My File", was already checked as one path; splitting it would
  // test pieces that name nothing. A command, or text with shell characters, is split all the
  // same.
  if ((path_like || path_key) && !command_key && !looks_like_shell_line(t)) return std::nullopt;

  for (const auto& word : split_argument_words(t, command_key)) {
    const std::string& w = word.text;
    bool rooted = starts_with(w, "/") || starts_with(w, "~") || starts_with(w, "$HOME");
    if (word.from_quoted_part) {
      // Words from quoted text are often prose, so only those that begin like a full path are
      // checked.
      if (rooted)
        if (Verdict v = check_path_value(w, false, false, bases)) return v;
      continue;
    }
    // In ordinary text a lone slash is punctuation, as in "and / or", yet as a path it would count
    // as a folder that holds the household.
    if (!command_key && (w == "/" || w == "~")) continue;
    bool looks = rooted || contains(w, '/') || same_name(w, "mcp.json") || same_name(w, "HOUSE.md");
    if (!command_key) {
      if (looks)
        if (Verdict v = check_path_value(w, false, true, bases)) return v;
      continue;
    }
    // In a command a bare word can be a file too. For "rm *" the "*" has no slash but has a
    // wildcard, so it is checked like a path key's value: joined to the household folder, its
    // fixed part is that folder itself. Words without a wildcard or "$" are taken literally.
    bool counts = contains(w, '/') || word.has_glob || protected_name_of(w).has_value();
    if (looks || counts)
      if (Verdict v = check_path_value(w, counts, word.has_glob || word.has_dollar, bases)) return v;
  }
  return std::nullopt;
}

// ====================================================================== the argument walk

namespace {

// One array or object the walk is inside: its entries in visiting order, the
// next one, and the context its entries are visited under.
struct Level {
  // The container and the keys point into the arguments, which must stay alive and unchanged for
  // the whole walk.
  const Json* container;
  std::vector<const std::string*> keys;  // an object's keys in ascending byte order
  std::size_t next = 0;
  ArgumentContext inner;
};

Level enter(const Json& container, const ArgumentContext& outer) {
  // An array passes the outer key on, so each entry of "paths": ["a", "b"] is judged under
  // "paths". An object clears it below, since its entries have keys of their own.
  Level level{&container, {}, 0, ArgumentContext{outer.bases, outer.key, false}};
  if (!container.is_object()) return level;
  level.keys.reserve(container.size());
  for (auto it = container.begin(); it != container.end(); ++it) level.keys.push_back(&it.key());
  // Sorting makes the order of visits the same however the object stores its keys, and with it
  // which finding comes first.
  std::sort(level.keys.begin(), level.keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  level.inner.key.reset();
  // Base folders are gathered before any entry is visited, so a relative path sees the folder
  // named beside it even when its key sorts earlier. They are added to the outer ones and reach
  // everything nested inside, but not the objects around or next to this one.
  for (const std::string* key : level.keys) {
    const Json& entry = container.at(*key);
    if (!entry.is_string() || !in_list(*key, BASE_DIRECTORY_KEYS)) continue;
    auto folder = expand_home_argument(entry.get_ref<const std::string&>());
    if (!folder) continue;
    bool known = std::any_of(level.inner.bases.begin(), level.inner.bases.end(),
                             [&](const fs::path& b) { return same_components(b, *folder); });
    if (!known) level.inner.bases.push_back(std::move(*folder));
  }
  return level;
}

}  // namespace

// Depth first with a stack of its own, so arguments nested however deep
// never run the thread out of stack.
void walk_tool_arguments(const Json& arguments, const ArgumentAction& action) {
  // Arguments that are just one string are visited once, with no key and no base folders.
  if (arguments.is_string()) action(arguments.get_ref<const std::string&>(), ArgumentContext{});
  if (!arguments.is_array() && !arguments.is_object()) return;
  std::vector<Level> stack;
  stack.push_back(enter(arguments, ArgumentContext{}));
  while (!stack.empty()) {
    Level& level = stack.back();
    const Json* value = nullptr;
    if (level.container->is_object()) {
      if (level.next == level.keys.size()) {
        stack.pop_back();
        continue;
      }
      const std::string& key = *level.keys[level.next++];
      // The key's own text is visited first, without a key and marked as one, and its value
      // follows under that key. The context changes between the calls, so an action must not keep
      // a reference to it.
      level.inner.key.reset();
      level.inner.is_key = true;
      action(key, level.inner);
      level.inner.key = key;
      level.inner.is_key = false;
      value = &level.container->at(key);
    } else {
      if (level.next == level.container->size()) {
        stack.pop_back();
        continue;
      }
      value = &(*level.container)[level.next++];
    }
    if (value->is_string()) {
      action(value->get_ref<const std::string&>(), level.inner);
    } else if (value->is_array() || value->is_object()) {
      Level inside = enter(*value, level.inner);
      stack.push_back(std::move(inside));  // `level` is not used past here
    }
  }
}

Verdict check_argument_value(std::string_view raw, const ArgumentContext& context) {
  std::string_view t = text::trim(raw);
  bool path_like = looks_like_path(t);
  // Keys are mostly plain field names, so only one that looks like a path is checked.
  if (context.is_key && !path_like) return std::nullopt;
  if (!context.key) {
    if (Verdict v = check_path_value(t, false, true, context.bases)) return v;
    if (context.is_key) return std::nullopt;
    return check_value_words(t, false, path_like, false, context.bases);
  }
  const std::string& key = *context.key;
  bool prose = in_list(key, PROSE_KEYS);
  // Text of several lines under a prose key is taken as content, not as a path, unless it begins
  // like one. Prose on one line is still checked as a whole path, but not word by word.
  if (prose && !path_like && raw.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  bool path_key = in_list(key, PATH_KEYS);
  if (Verdict v = check_path_value(t, path_key, true, context.bases)) return v;
  if (prose) return std::nullopt;
  return check_value_words(t, in_list(key, COMMAND_KEYS), path_like, path_key, context.bases);
}

// Counts only the first protected name and the app data folder. Other findings don't end the
// search, so this can be true where first_guard_verdict names something else.
bool guard_tool_arguments(const Json& arguments) {
  bool reaches = false;
  walk_tool_arguments(arguments, [&](const std::string& text, const ArgumentContext& context) {
    // The walk can't be stopped from inside, so the remaining visits return at once.
    if (reaches) return;
    Verdict v = check_argument_value(text, context);
    reaches = v && (*v == PROTECTED_NAMES[0] || *v == verdict_settings);
  });
  return reaches;
}

Verdict first_guard_verdict(const Json& arguments) {
  Verdict first;
  walk_tool_arguments(arguments, [&](const std::string& text, const ArgumentContext& context) {
    if (!first) first = check_argument_value(text, context);
  });
  return first;
}

// ============================================================ files a tool call names

void note_named_file(std::string_view raw, const ArgumentContext& context, NamedFiles& state) {
  // Once a value can't be placed the whole call can't be, and nothing sets this back to true.
  if (!state.placeable) return;
  std::string_view t = text::trim(raw);
  FileUrlReading url = parse_file_url(t);
  bool is_url = url.kind != FileUrlReading::Kind::not_file_url;
  // Narrower than looks_like_path: "$HOME/a" is not path-like here. Its "/" still makes it a file
  // name below, and its "$" then makes the call unplaceable.
  bool path_like = starts_with(t, "/") || starts_with(t, "~") || is_url;
  if (context.is_key && !path_like) return;

  bool named_by_key = false;
  if (context.key) {
    named_by_key = in_list(*context.key, PATH_KEYS);
    if (in_list(*context.key, PROSE_KEYS) && !path_like) return;
  }
  if (url.kind == FileUrlReading::Kind::other_computer) {
    state.placeable = false;
    return;
  }
  std::string s = is_url ? std::move(url.path) : std::string(t);

  // "report.pdf" counts as a file name by its ending, while "see report.pdf" does not because of
  // the space. Under a path key any value counts.
  bool file_name = starts_with(s, "/") || starts_with(s, "~") || contains(s, '/') || named_by_key ||
                   (!has_white_space(s) && short_extension(s));
  if (!file_name) return;
  // With these characters the text may stand for several files or for a command, so no single
  // place can be given.
  if (s.find_first_of("<>\n\r$&*;?[`|") != std::string::npos) {
    state.placeable = false;
    return;
  }

  const std::string home = home_text();
  std::optional<std::string> expanded;
  if (s == "~") {
    expanded = home;
  } else if (starts_with(s, "~/")) {
    expanded = join(home, std::string_view(s).substr(2));
  } else if (starts_with(s, "~")) {
    std::string_view after = std::string_view(s).substr(1);
    std::size_t slash = after.find('/');
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash + 1);
    if (is_current_user(after.substr(0, slash), home)) expanded = join(home, rest);
  } else if (starts_with(s, "/")) {
    expanded = s;
  }
  // A relative name ends up here because the folder the tool would start from is not known, and so
  // does "~name" for another user.
  if (!expanded) {
    state.placeable = false;
    return;
  }

  fs::path p(*expanded);
  fs::path lexical = normalise_lexically(p);
  // The link readings are shared by all names of the call, so a folder they have in common is read
  // once and seen in the same state for each.
  auto [resolved_text, resolved_lexical] = resolve_both(p.native(), lexical.native(), &state.links);
  fs::path resolved(std::move(resolved_text));
  // If the two resolved paths differ, a ".." crosses a link and the file depends on how the tool
  // reads the path. Both the written and the resolved path must lie below a root, so a link inside
  // a root that leads out of it is refused, and so is a root itself.
  if (!same_components(resolved, resolved_lexical) || !strictly_inside(lexical, state.roots) ||
      !strictly_inside(resolved, state.roots)) {
    state.placeable = false;
    return;
  }
  // normalise_lexically writes each list of components as one text (a
  // leading "/", one "/" between names), so equal texts are exactly the
  // paths same_components calls equal.
  if (state.seen.insert(lexical.native()).second) state.files.push_back(std::move(lexical));
}

std::optional<std::vector<fs::path>> collect_named_files(const Json& arguments, const std::vector<fs::path>& roots) {
  NamedFiles state;
  state.roots = roots;
  walk_tool_arguments(arguments, [&](const std::string& text, const ArgumentContext& context) {
    note_named_file(text, context, state);
  });
  // Nothing means that some value could not be placed, whereas an empty list means that the
  // arguments name no files. The caller must keep the two apart.
  if (!state.placeable) return std::nullopt;
  return std::move(state.files);
}

}  // namespace tovrin::mcp
