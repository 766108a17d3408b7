/*
 * Serves calendars and events from a folder of .ics files and keeps the access permission in a
 * small text file beside them. FolderPlatform reads the permission and opens stores; a store's
 * calendars() scans the folder, reads each file's properties and remembers the result, and
 * events() then reopens the remembered files that were asked for and passes them to read_events().
 * So calendars() has to run before events(), which otherwise finds no files. Files that can't be
 * opened are left out rather than reported.
 */
#include "folder_store.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "content_lines.h"
#include "core/text.h"
#include "ical_reader.h"

namespace tovrin::calendar_reader {
namespace fs = std::filesystem;

namespace {

// Has no ".ics" ending, so the scan never takes it for a calendar.
constexpr const char* access_file_name = "access";

// ---------------------------------------------------------------- text

std::string_view trim_ascii(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// ---------------------------------------------------------------- colours

struct NamedColor {
  // Lower case, because parse_color() lower-cases the text before an exact comparison.
  const char* name;
  unsigned rgb;
};

constexpr NamedColor css_colors[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4}, {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4}, {"black", 0x000000}, {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887}, {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E}, {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C}, {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B}, {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00}, {"darkorchid", 0x9932CC}, {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F}, {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F}, {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493}, {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969}, {"dimgrey", 0x696969}, {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222}, {"floralwhite", 0xFFFAF0}, {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF}, {"gainsboro", 0xDCDCDC}, {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700}, {"goldenrod", 0xDAA520}, {"gray", 0x808080},
    {"green", 0x008000}, {"greenyellow", 0xADFF2F}, {"grey", 0x808080},
    {"honeydew", 0xF0FFF0}, {"hotpink", 0xFF69B4}, {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082}, {"ivory", 0xFFFFF0}, {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5}, {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD}, {"lightblue", 0xADD8E6}, {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF}, {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90}, {"lightgrey", 0xD3D3D3}, {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A}, {"lightseagreen", 0x20B2AA}, {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899}, {"lightslategrey", 0x778899}, {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0}, {"lime", 0x00FF00}, {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF}, {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA}, {"mediumblue", 0x0000CD}, {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB}, {"mediumseagreen", 0x3CB371}, {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A}, {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585}, {"midnightblue", 0x191970}, {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080}, {"oldlace", 0xFDF5E6}, {"olive", 0x808000},
    {"olivedrab", 0x6B8E23}, {"orange", 0xFFA500}, {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA}, {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xDB7093}, {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD}, {"powderblue", 0xB0E0E6}, {"purple", 0x800080},
    {"rebeccapurple", 0x663399}, {"red", 0xFF0000}, {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513}, {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D}, {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD}, {"slategray", 0x708090}, {"slategrey", 0x708090},
    {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F}, {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C}, {"teal", 0x008080}, {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347}, {"turquoise", 0x40E0D0}, {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF}, {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32},
};

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// ---------------------------------------------------------------- files

struct CalendarFile {
  Calendar calendar;
  fs::path path;
};

int kind_value(std::string_view name) {
  static const std::pair<std::string_view, int> kinds[] = {
      {"local", source_local},         {"exchange", source_exchange},
      {"caldav", source_caldav},       {"icloud", source_icloud},
      {"subscribed", source_subscribed}, {"birthdays", source_birthdays},
  };
  // Trimmed and lower-cased first, so " CalDAV " matches "caldav".
  const std::string lower = text::lower_ascii(trim_ascii(name));
  for (const auto& [kind, value] : kinds) {
    if (kind == lower) return value;
  }
  return 99;  // shown as "other"
}

bool hidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() || name.front() == '.';
}

bool calendar_file(const fs::directory_entry& entry) {
  // The error-code form yields false instead of throwing when the entry can't be examined, for
  // example after it was deleted.
  std::error_code error;
  return !hidden(entry.path()) && entry.is_regular_file(error) &&
         text::lower_ascii(entry.path().extension().string()) == ".ics";
}

// Directory order is unspecified, so the entries are sorted by path; that makes it predictable
// which of two files with the same identifier wins in scan(). An error ends the listing with what
// was read so far, and a missing folder gives an empty list.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Gives nothing when the file can't be opened or holds no VCALENDAR. `account` is the name of the
// enclosing account folder, or empty for a file at the top level.
std::optional<CalendarFile> read_calendar(const fs::path& path,
                                          const std::optional<std::string>& account) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const auto properties = read_calendar_properties(
      in, {"X-WR-RELCALID", "X-WR-CALNAME", "NAME", "X-TOVRIN-KIND", "X-APPLE-CALENDAR-COLOR",
           "COLOR"});
  if (!properties) return std::nullopt;
  const auto property = [&](const char* name) -> std::optional<std::string> {
    const auto found = properties->find(name);
    if (found == properties->end()) return std::nullopt;
    return found->second;
  };
  // File names on Linux are plain bytes and need not be valid UTF-8, so the stem is scrubbed
  // before it serves as identifier or title.
  const std::string stem = text::scrub_utf8(path.stem().string());

  CalendarFile file{.calendar = {}, .path = path};
  Calendar& calendar = file.calendar;
  const auto relcalid = property("X-WR-RELCALID");
  if (relcalid && !relcalid->empty()) {
    calendar.identifier = *relcalid;
  } else {
    // work.ics in the account folder home becomes "home/work"; at the top level it is "work".
    // Renaming such a file changes its identifier.
    calendar.identifier = account ? *account + "/" + stem : stem;
  }
  auto title = property("X-WR-CALNAME");
  if (!title) title = property("NAME");
  // The stem is used only when both properties are absent; a property that is present but empty
  // counts as the title.
  calendar.title = title.value_or(stem);
  if (account) {
    const auto kind = property("X-TOVRIN-KIND");
    calendar.source = Source{*account, kind ? kind_value(*kind) : source_local};
  }
  auto color = property("X-APPLE-CALENDAR-COLOR");
  calendar.color = color ? parse_color(*color) : std::nullopt;
  // An X-APPLE-CALENDAR-COLOR that doesn't parse falls through to COLOR just as an absent one
  // does.
  if (!calendar.color) {
    color = property("COLOR");
    if (color) calendar.color = parse_color(*color);
  }
  return file;
}

// Every calendar file of the folder, in path order; an identifier that an
// earlier file already uses is skipped so identifiers stay unique.
std::vector<CalendarFile> scan(const std::optional<fs::path>& folder) {
  std::vector<CalendarFile> files;
  if (!folder) return files;
  std::set<std::string> seen;
  auto add = [&](const fs::path& path, const std::optional<std::string>& account) {
    if (auto file = read_calendar(path, account)) {
      if (seen.insert(file->calendar.identifier).second) files.push_back(std::move(*file));
    }
  };
  // Account folders are set aside and read after all top-level files, so a top-level calendar wins
  // when identifiers clash. Folders inside an account folder are not entered.
  std::vector<fs::path> accounts;
  for (const fs::directory_entry& entry : sorted_entries(*folder)) {
    std::error_code error;
    if (calendar_file(entry)) {
      add(entry.path(), std::nullopt);
    } else if (!hidden(entry.path()) && entry.is_directory(error)) {
      accounts.push_back(entry.path());
    }
  }
  for (const fs::path& account : accounts) {
    const std::string name = text::scrub_utf8(account.filename().string());
    for (const fs::directory_entry& entry : sorted_entries(account)) {
      if (calendar_file(entry)) add(entry.path(), name);
    }
  }
  return files;
}

// ---------------------------------------------------------------- store

class FolderStore final : public CalendarStore {
 public:
  explicit FolderStore(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

  // Records full access when nothing is recorded yet: the household asks for
  // it from Tovrin, and there is no system prompt to answer.
  void request_full_access(std::function<void()> done) override {
    // Only an undecided permission is changed: a recorded denial, or a state file that reads as
    // -1, stays as it is.
    if (folder_ && FolderPlatform(folder_).authorization_status() == status_not_determined) {
      record_access("fullAccess");
    }
    // Called before this method returns and also when nothing was written; the caller's wait then
    // ends at once, and it learns the outcome by reading the status again.
    done();
  }

  std::vector<Calendar> calendars() override {
    // Each call rescans the folder and replaces the remembered files, so changes on disk show up
    // here without a refresh.
    files_ = scan(folder_);
    std::vector<Calendar> list;
    for (const CalendarFile& file : files_) list.push_back(file.calendar);
    return list;
  }

  void refresh_sources() override {}

  std::vector<Event> events(Instant from, Instant to,
                            const std::vector<Calendar>& calendars) override {
    // Matching is by identifier alone; other fields of the passed calendars are not looked at.
    std::set<std::string> ids;
    for (const Calendar& calendar : calendars) ids.insert(calendar.identifier);
    std::vector<Event> list;
    for (const CalendarFile& file : files_) {
      if (!ids.contains(file.calendar.identifier)) continue;
      std::ifstream in(file.path, std::ios::binary);
      // The file may have gone since the scan; its events are then simply missing.
      if (!in) continue;
      for (Event& event : read_events(in, file.calendar.identifier, from, to)) {
        list.push_back(std::move(event));
      }
    }
    return list;
  }

 private:
  // Written whole through a temporary file beside it and a rename.
  void record_access(std::string_view name) {
    std::error_code error;
    fs::create_directories(*folder_, error);
    if (error) return;
    const fs::path target = *folder_ / access_file_name;
    // In the same folder, so the rename stays within one file system and replaces the old file in
    // one step. The process id keeps two running programs from sharing the name, and the leading
    // dot makes it a hidden entry.
    const fs::path temporary =
        *folder_ / (std::string(".") + access_file_name + "." + std::to_string(getpid()) + ".tmp");
    {
      // The inner block closes the stream before the rename.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << name << '\n';
      out.flush();
      // Tested after the flush, because buffered output may fail only then, for example on a full
      // disk.
      if (!out) {
        out.close();
        fs::remove(temporary, error);
        return;
      }
    }
    fs::rename(temporary, target, error);
    if (error) fs::remove(temporary, error);
  }

  std::optional<fs::path> folder_;
  std::vector<CalendarFile> files_;
};

}  // namespace

// An unset, empty or relative XDG_DATA_HOME is passed over in favour of HOME.
std::optional<fs::path> calendar_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home && fs::path(data_home).is_absolute()) {
    return fs::path(data_home) / "tovrin-calendar";
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "tovrin-calendar";
  return std::nullopt;
}

int access_value(std::string_view name) {
  // Trimming lets the line break that record_access() writes pass; the comparison itself is
  // case-sensitive.
  name = trim_ascii(name);
  if (name == "notDetermined") return status_not_determined;
  if (name == "restricted") return status_restricted;
  if (name == "denied") return status_denied;
  if (name == "fullAccess") return status_full_access;
  if (name == "writeOnly") return status_write_only;
  return -1;
}

// The result has four components from 0 to 1: red, green, blue and alpha, with alpha 1 when the
// text gives none.
std::optional<std::vector<double>> parse_color(std::string_view text) {
  text = trim_ascii(text);
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
    std::vector<int> digits;
    for (const char c : text) {
      const auto digit = hex_digit(c);
      if (!digit) return std::nullopt;
      digits.push_back(*digit);
    }
    std::vector<double> components;
    if (digits.size() == 3) {
      // One digit stands for itself doubled: 8 becomes 0x88 = 8 × 17 = 136. "#f80" gives 1.0,
      // 0.533 and 0.
      for (const int d : digits) components.push_back((d * 17) / 255.0);
    } else if (digits.size() == 6 || digits.size() == 8) {
      for (std::size_t i = 0; i < digits.size(); i += 2) {
        // The pair "80" is 8 × 16 + 0 = 128, or about 0.502.
        components.push_back((digits[i] * 16 + digits[i + 1]) / 255.0);
      }
    } else {
      return std::nullopt;
    }
    if (components.size() == 3) components.push_back(1.0);
    return components;
  }
  const std::string lower = text::lower_ascii(text);
  for (const NamedColor& color : css_colors) {
    if (lower == color.name) {
      // For orange, 0xFFA500, the shifts pick 255, 165 and 0, giving 1.0, 0.647 and 0.
      return std::vector<double>{((color.rgb >> 16) & 0xFF) / 255.0,
                                 ((color.rgb >> 8) & 0xFF) / 255.0, (color.rgb & 0xFF) / 255.0,
                                 1.0};
    }
  }
  return std::nullopt;
}

FolderPlatform::FolderPlatform(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

int FolderPlatform::authorization_status() {
  if (!folder_) return status_not_determined;
  const fs::path path = *folder_ / access_file_name;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Tested before `error`, since a missing path may set an error code as well.
  if (status.type() == fs::file_type::not_found) return status_not_determined;
  if (error || status.type() != fs::file_type::regular) return -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::ostringstream text;
  text << in.rdbuf();
  // The whole file counts as the name, so further text after it gives -1.
  return access_value(text.str());
}

std::unique_ptr<CalendarStore> FolderPlatform::open_store() {
  // Each store gets its own copy of the path and starts with no remembered files.
  return std::make_unique<FolderStore>(folder_);
}

}  // namespace tovrin::calendar_reader
