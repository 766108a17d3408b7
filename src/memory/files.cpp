// The memory files: where each place keeps its file, the listing, and the
// guarded writes (append, remove, link refusal, making memory.md).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/files.h"
#include "files/files.h"
#include "memory/memory_internal.h"

namespace tovrin::memory {

// Finds the Markdown file behind each memory place and edits those files. place_file turns a place
// into a path, and list_memory_files collects the paths for readers. The writers refuse a link,
// read the whole text, change it in memory and pass the result to write_atomic. Because such a
// write replaces the file with what was read plus one change, the caller must hold the files'
// write lock across it, or a change made in between is lost. ensure_memory_file takes that lock
// itself when it creates memory.md.
const std::vector<std::string_view> OLD_STARTER_LINES = {
    "Things you asked Tovrin to remember. Edit freely; every plain chat can see this file.",
    "Things you asked Tovrin to remember. You can edit this file. Any chat without a staff member can use it.",
    "Things you asked Tovrin to remember. Chats without a staff member look things up here."};

const std::vector<std::string_view> NOTE_FOLDERS = {
    "Recipes",          "Receipts/Groceries", "Receipts/Utilities", "Receipts/Home",      "Receipts/Vehicle",
    "Receipts/Health",  "Textbooks",          "Garden",             "Vehicles",           "Wine",
    "Property/Insurance", "Property/Mortgage", "Property/Taxes",    "Property/Warranties", "Property/Manuals",
    "Property/Leases"};

namespace {

// The error-code overload does not throw: a path that is missing or cannot be examined is simply
// not ordinary. Links are followed, so a link to a regular file counts and is listed for reading,
// although the writers refuse it.
bool is_ordinary_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// stat follows links, so a link whose target is gone counts as not there. ensure_memory_file makes
// up for that with lstat before it creates anything.
bool can_examine(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string starter_text() { return "# Tovrin memory\n\n" + std::string(STARTER_LINE) + "\n\n"; }

}  // namespace

Json to_json(const MemoryPlace& place) {
  switch (place.kind) {
    case MemoryPlace::Kind::House: return "House";
    case MemoryPlace::Kind::Memory: return "Memory";
    case MemoryPlace::Kind::Setup: return "Setup";
    case MemoryPlace::Kind::Folder: break;
  }
  Json out = Json::object();
  out["Folder"] = place.folder;
  return out;
}

Result<MemoryPlace> place_from_json(const Json& value) {
  if (value.is_string()) {
    auto s = value.get<std::string>();
    if (s == "House") return MemoryPlace::house();
    if (s == "Memory") return MemoryPlace::memory();
    if (s == "Setup") return MemoryPlace::setup();
    return fail("unknown place: " + s);
  }
  // The size test refuses an object with a second member, such as {"Folder": "Wine", "x": 1}. The
  // folder name itself is not checked here; place_file does that when it resolves it.
  if (value.is_object() && value.size() == 1 && value.contains("Folder") && value["Folder"].is_string())
    return MemoryPlace::in_folder(value["Folder"].get<std::string>());
  return fail("a place is \"House\", \"Memory\", \"Setup\" or {\"Folder\": name}");
}

// None of the NOTE_FOLDERS names equals one of the three fixed words, so the listed places have
// distinct keys. A new folder must keep it that way.
std::string place_key(const MemoryPlace& place) {
  switch (place.kind) {
    case MemoryPlace::Kind::House: return "HOUSE";
    case MemoryPlace::Kind::Memory: return "MEMORY";
    case MemoryPlace::Kind::Setup: return "SETUP";
    case MemoryPlace::Kind::Folder: break;
  }
  return place.folder;
}

Result<fs::path> memory_folder() {
  if (const char* moved = std::getenv("TOVRIN_MEMORY_DIR")) return fs::path(moved);
  TOVRIN_TRY(household, household_dir());
  return household / "Memory";
}

Result<fs::path> default_memory_dir() {
  TOVRIN_TRY(household, household_dir());
  return household / "Memory";
}

Result<std::pair<fs::path, std::string>> place_file(const MemoryPlace& place) {
  switch (place.kind) {
    case MemoryPlace::Kind::House: {
      TOVRIN_TRY(household, household_dir());
      return std::pair{household / "HOUSE.md", std::string("HOUSE.md")};
    }
    case MemoryPlace::Kind::Memory: {
      TOVRIN_TRY(folder, memory_folder());
      return std::pair{folder / "memory.md", std::string("Memory/memory.md")};
    }
    case MemoryPlace::Kind::Setup: {
      TOVRIN_TRY(folder, memory_folder());
      return std::pair{folder / "household.md", std::string("Memory/household.md")};
    }
    case MemoryPlace::Kind::Folder: break;
  }
  TOVRIN_TRY(folder, files::resolve(place.folder));
  return std::pair{folder / "NOTES.md", place.folder + "/NOTES.md"};
}

std::vector<std::pair<MemoryPlace, fs::path>> list_memory_files() {
  std::vector<std::pair<MemoryPlace, fs::path>> out;
  // HOUSE.md is listed without checking that it exists, so whoever walks this list must cope with
  // a missing file.
  if (auto house = place_file(MemoryPlace::house())) out.emplace_back(MemoryPlace::house(), house->first);
  for (auto place : {MemoryPlace::memory(), MemoryPlace::setup()}) {
    if (auto file = place_file(place); file && is_ordinary_file(file->first)) out.emplace_back(place, file->first);
  }
  for (auto name : NOTE_FOLDERS) {
    auto place = MemoryPlace::in_folder(std::string(name));
    if (auto file = place_file(place); file && is_ordinary_file(file->first)) out.emplace_back(place, file->first);
  }
  return out;
}

Status refuse_linked_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link and not at its target. A path with nothing there passes,
  // which lets write_memory_text create the file.
  auto status = fs::symlink_status(path, ec);
  if (!ec && fs::is_symlink(status))
    return fail(path.filename().string() + " is a link, so the app does not write or delete it");
  return {};
}

Status write_memory_text(const fs::path& path, std::string_view line) {
  auto parent = path.parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return fail(parent.string() + ": " + os_error_text(ec.value()));
  if (auto refused = refuse_linked_file(path); !refused) return refused;
  std::string text;
  // Only a missing file may count as empty text. After any other read error the write below would
  // replace all the lines that could not be read with the single new one.
  if (auto read = files::read_whole_file(path)) {
    text = std::move(*read);
  } else if (read.error().err != ENOENT) {
    return fail(path.string() + ": " + read.error().text);
  }
  // Keeps the new line from running into the last one: "- a" without a line feed plus "- b"
  // becomes two lines, not "- a- b". An empty file gets no blank line at its start.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += line;
  text += '\n';
  if (auto written = write_atomic(path, text); !written) return fail(save_failed_text(written.error(), "the memory"));
  return {};
}

Status remove_memory_lines(const fs::path& path, std::string_view line) {
  if (auto refused = refuse_linked_file(path); !refused) return refused;
  auto read = files::read_whole_file(path);
  if (!read) return fail(path.string() + ": " + read.error().text);
  std::string wanted = trim(line);
  std::string out;
  bool removed = false;
  for (auto piece : split_lines(*read)) {
    // Only the first match goes, so of two equal lines one stays. When nothing matches, the file
    // is still rewritten and the call succeeds; file_has_line compares in the same way and can be
    // asked beforehand.
    if (!removed && trim(piece) == wanted) {
      removed = true;
      continue;
    }
    out.append(piece);
    out += '\n';
  }
  // Removing the only line leaves a file of one line feed, not of zero bytes.
  if (out.empty()) out = "\n";
  if (auto written = write_atomic(path, out); !written) return fail(save_failed_text(written.error(), "the memory"));
  return {};
}

bool file_has_line(const fs::path& path, std::string_view line) {
  auto read = files::read_whole_file(path);
  if (!read) return false;
  std::string wanted = trim(line);
  for (auto piece : split_lines(*read))
    if (trim(piece) == wanted) return true;
  return false;
}

// Only the line ending is cut off into the remainder, so it can be put back as it was: an old
// starter line ending in "\r\n" becomes STARTER_LINE with "\r\n". Blanks before the ending do not
// prevent a match and are dropped with the old line.
std::string upgrade_starter_line(std::string_view piece) {
  std::string_view n = piece;
  while (!n.empty() && (n.back() == '\r' || n.back() == '\n')) n.remove_suffix(1);
  std::string trimmed = trim_end(n);
  for (auto old : OLD_STARTER_LINES)
    if (trimmed == old) return std::string(STARTER_LINE) + std::string(piece.substr(n.size()));
  return std::string(piece);
}

Status ensure_memory_file() {
  TOVRIN_TRY(folder, memory_folder());
  std::error_code ec;
  if (!can_examine(folder)) {
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  auto file = folder / "memory.md";
  if (!can_examine(file)) {
    // Made under the write lock and only if still missing: a caller that saw
    // no file may run after another has made it and added lines to it. Made
    // whole, so a full disk leaves no part of it.
    std::lock_guard lock(files::write_lock());
    // lstat also sees a link without a target, which the stat above reported as missing; such a
    // link is left alone and not replaced.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return {};
    return write_atomic(file, starter_text());
  }
  // Only the household's own memory folder gets its starter line upgraded.
  auto household_memory = default_memory_dir();
  if (!household_memory || *household_memory != folder) return {};
  auto read = files::read_whole_file(file);
  // From here on the file exists, which is what the caller asked for, so a failed read or upgrade
  // still returns success.
  if (!read) return {};
  bool old = false;
  for (auto piece : split_lines(*read)) {
    std::string end_trimmed = trim_end(piece);
    for (auto candidate : OLD_STARTER_LINES) old = old || end_trimmed == candidate;
  }
  // Without this the file would be saved again at every call, even with nothing to upgrade.
  if (!old) return {};
  std::string upgraded;
  std::string_view rest = *read;
  while (!rest.empty()) {
    // Cut by hand so that each piece keeps its own line feed; joined again, the pieces equal the
    // file byte for byte except for an upgraded line. A last piece without a line feed runs to the
    // end of the text.
    auto nl = rest.find('\n');
    auto cut = nl == std::string_view::npos ? rest.size() : nl + 1;
    upgraded += upgrade_starter_line(rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  if (auto saved = files::save_edited_file("Memory/memory.md", upgraded, std::string_view(*read)); !saved)
    std::fprintf(stderr, "memory.md starter line not updated: %s\n", saved.error().text.c_str());
  return {};
}

}  // namespace tovrin::memory
