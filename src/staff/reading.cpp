// What a member's files give a question: the always-read files whole, the
// passages of its folders, the files it cannot read and the note about them,
// the passages and file lists of its prompt, and the folder figures.
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_set>
#include <unordered_map>
#include <utility>

#include "core/text.h"
#include "files/files.h"
#include "pdf/pdf.h"
#include "staff/staff_internal.h"

namespace tovrin::staff {
namespace {

// Both limits must be crossed before a PDF counts as a scan with almost no text: a size above
// 200000 and fewer than 300 characters. A small PDF with few words is taken as a short document.
constexpr std::uint64_t scan_size_floor = 200'000;
constexpr std::size_t scan_chars_floor = 300;

// These texts also serve as keys: report_unreadable_files compares a reason with the scan and
// picture constants to choose its advice. Use the constants unchanged when setting a reason.
constexpr std::string_view OLDER_REASON =
    "it is among the oldest files, and Tovrin reads only the newest ones for each question";
constexpr std::string_view NOT_OPENED_REASON = "Tovrin could not open this file";
constexpr std::string_view NO_TEXT_SCAN = "it looks like a scan, and Tovrin found no text in it";
constexpr std::string_view LITTLE_TEXT_SCAN = "it looks like a scan, and Tovrin found almost no text in it";
constexpr std::string_view PICTURE_REASON =
    "it is a picture, and no model that can see pictures has described it yet";

constexpr std::string_view SCAN_ADVICE =
    "For a scan, type the part you need, or attach a screenshot of the page if you have a model that can see "
    "pictures.";
constexpr std::string_view PICTURE_ADVICE =
    "To have pictures read, press Describe on the staff member's card in Household > Staff. If there is no "
    "Describe button, install a model that can see pictures under Workshop > Models.";

std::string size_reason(int megabytes) {
  return "it is over " + std::to_string(megabytes) + " megabytes, the most Tovrin reads in one file";
}

// The last part of a path when it is a plain name, as text; else empty.
std::string plain_name(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "";
  return text::scrub_utf8(name.native());
}

// The first `limit` characters of a UTF-8 text, and whether that is all of it.
std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t limit) {
  // Bytes of the form 10xxxxxx continue a character and are passed over, so in valid UTF-8 the cut
  // falls between characters. With a limit of 2, "aéb" gives "aé" and false, while "aé" gives
  // itself and true.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return {text.substr(0, i), false};
    ++count;
  }
  return {text, true};
}

bool is_whole_file(const std::vector<WholeFile>& whole, const fs::path& path) {
  return std::any_of(whole.begin(), whole.end(), [&](const WholeFile& w) { return same_file(w.path, path); });
}

// Pairs compare by their first member and then their second, so seconds with nanoseconds sort in
// time order. A failed stat gives nothing, which other_file_passages sorts last.
std::optional<std::pair<std::int64_t, std::int64_t>> modified_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Part by part, ascending.
bool path_less(const fs::path& a, const fs::path& b) {
  // As whole text "a b/c" would sort before "a/z", because a space is less than a slash. By parts
  // "a" comes before "a b", which keeps the contents of one folder together.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

}  // namespace

std::string possessive(std::string_view name) {
  if (name.ends_with('s')) return std::string(name) + "'";
  return std::string(name) + "'s";
}

// ------------------------------------------------------------------ whole files and passages

std::vector<retrieval::Passage> gather_staff_files(const std::vector<std::string>& folders, const fs::path& home) {
  std::vector<fs::path> expanded;
  std::size_t pos = 0;
  while (auto folder = next_staff_folder(folders, pos, home)) expanded.push_back(std::move(*folder));
  // Without a usable folder there is nothing to look through, so the retrieval code is not called.
  if (expanded.empty()) return {};
  return retrieval::folder_passages(expanded);
}

// Takes paths off the front until one file can be returned, so calling it until nothing comes back
// handles the whole list. The span is only a view: the caller's paths must outlive the loop. Files
// that cannot be read or have no plain name are passed over without an error.
std::optional<WholeFile> cut_file_text(std::span<const fs::path>& paths) {
  while (!paths.empty()) {
    const fs::path& path = paths.front();
    paths = paths.subspan(1);
    auto text = files::read_whole_file(path);
    if (!text) continue;
    std::string name = plain_name(path);
    if (name.empty()) continue;
    auto [kept, all] = first_chars(*text, whole_file_chars);
    WholeFile file{path, std::move(name), {}};
    // kept is a view into the text, so the text may be moved only in the branch that does not use
    // kept. A cut file gets the marker on a line of its own at the end.
    file.text = all ? std::move(*text) : std::string(kept) + "\n" + std::string(CUT_MARKER);
    return file;
  }
  return std::nullopt;
}

std::vector<WholeFile> read_staff_files(const StaffMember& member, const fs::path& home) {
  std::vector<fs::path> paths = staff_folder_paths(member, home);
  std::span<const fs::path> rest(paths);
  std::vector<WholeFile> out;
  while (auto file = cut_file_text(rest)) out.push_back(std::move(*file));
  return out;
}

// ------------------------------------------------------------------ files that cannot be read

std::size_t count_chars(std::string_view text) {
  // Counts the bytes that begin a character, so "é" counts once though it takes two bytes. Room
  // and limits in the prompt are measured this way.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Compares the paths as written and does not look at the disk, so two links to one file count as
// different. Equal text is a shortcut; comparing by parts also matches "a//b" with "a/b".
bool same_file(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Two paths have the same key exactly when same_file holds, which lets hash sets replace pairwise
// tests. A zero byte cannot occur in a file name, so ending each part with one keeps "ab/c" and
// "a/bc" apart.
std::string same_file_key(const fs::path& path) {
  std::string key;
  for (const auto& part : path) {
    key += part.native();
    key += '\0';
  }
  return key;
}

// Adds the file to the list with one reason, or adds nothing when it can be read. Age is tested
// before the verdict, so an old file of an unreadable kind is reported as old. A picture that has
// been described matches no branch and is not listed.
void why_not_read(const retrieval::FileListing& older, const fs::path& path, std::string_view extension,
                  std::uint64_t size, UnreadList& list) {
  // An older file's reason needs no verdict (nor its look at the disk).
  const bool is_older = retrieval::is_older_file(older, path);
  retrieval::FileVerdict verdict = is_older ? retrieval::FileVerdict{} : retrieval::classify_file(path, extension, size);
  std::optional<std::string> reason;
  if (is_older) {
    reason = std::string(OLDER_REASON);
  } else if (std::holds_alternative<retrieval::Readable>(verdict)) {
    // For a PDF the Readable verdict is not enough: its text may fail to come out, be empty, or be
    // too short for the size of the file.
    if (extension == "pdf") {
      auto text = pdf::pdf_text_cached(path);
      if (!text) {
        reason = std::string(NOT_OPENED_REASON);
      } else {
        std::string trimmed = trim(*text);
        if (trimmed.empty())
          reason = std::string(NO_TEXT_SCAN);
        else if (size > scan_size_floor && count_chars(trimmed) < scan_chars_floor)
          reason = std::string(LITTLE_TEXT_SCAN);
      }
    }
  } else if (std::holds_alternative<retrieval::PictureNotDescribed>(verdict)) {
    reason = std::string(PICTURE_REASON);
  } else if (std::holds_alternative<retrieval::Unopened>(verdict)) {
    reason = std::string(NOT_OPENED_REASON);
  } else if (const auto* not_read = std::get_if<retrieval::NotRead>(&verdict)) {
    // NotRead brings a word but no cause, so the cause is inferred from the extension. The kinds
    // Tovrin reads are reported as too large, each with its own limit; only kinds that match none
    // of the earlier branches reach the last one.
    const std::string& word = not_read->word;
    if (extension == "json" || extension == "md" || extension == "txt" || extension == "csv")
      reason = size_reason(10);
    else if (extension == "pdf")
      reason = size_reason(64);
    else if (retrieval::picture_mime(extension))
      reason = "it is a picture Tovrin could not read";
    else if (word == "no extension")
      reason = "its name does not say what kind of file it is, so Tovrin does not read it";
    else
      reason = "Tovrin cannot read ." + word + " files";
  }
  if (!reason) return;
  // The set lets each pair of reason and path in once, so a file met twice is not listed twice.
  // The reason is moved only after the key has been built from it.
  if (list.listed.insert(*reason + '\0' + same_file_key(path)).second)
    list.files.push_back(UnreadFile{path, std::move(*reason)});
}

// Applies the same test as read_staff_folders without cutting passages, for a caller that wants
// only the list of unread files.
std::vector<UnreadFile> collect_folder_files(const std::vector<fs::path>& folders) {
  UnreadList out;
  retrieval::CandidateWalk walk = retrieval::walk_newest_files(folders);
  for (const auto& file : walk.files) why_not_read(walk.listing, file.path, file.extension, file.size, out);
  return std::move(out.files);
}

// One walk serves all three results, so the unread list, the passages and the texts describe the
// same set of files. The entry read[i] belongs to walk.files[i]; it is moved away at its turn and
// must not be used again.
FolderReading read_staff_folders(const std::vector<fs::path>& folders) {
  FolderReading out;
  if (folders.empty()) return out;
  retrieval::CandidateWalk walk = retrieval::walk_newest_files(folders);
  auto read = retrieval::read_walk_facts(walk);
  UnreadList unread;
  for (std::size_t i = 0; i < walk.files.size(); ++i) {
    const auto& file = walk.files[i];
    why_not_read(walk.listing, file.path, file.extension, file.size, unread);
    std::size_t before = out.passages.size();
    auto facts = retrieval::cut_passages(file, walk.listing, std::move(read[i]), out.passages);
    // This pointer leads to the text but shares ownership of the whole facts object, so the text
    // stays alive without a copy. Files that gave no passage are left out.
    if (facts && out.passages.size() > before && text::is_utf8(file.path.native()))
      out.texts.try_emplace(file.path.native(), std::shared_ptr<const std::string>(facts, &facts->text));
  }
  out.unread = std::move(unread.files);
  return out;
}

// Gives a line such as "- a.pdf (in Bills): Tovrin could not open this file." The full stop is
// added here, so the reasons are written without one.
std::string unread_file_line(const fs::path& path, std::string_view reason) {
  std::string folder;
  if (path.has_parent_path() && path.parent_path() != path) folder = plain_name(path.parent_path());
  return "- " + plain_name(path) + " (in " + folder + "): " + std::string(reason) + ".";
}

// Counts distinct files and leaves the list as it is. One path can stand in the list more than
// once with different reasons.
std::size_t dedupe_paths(const std::vector<UnreadFile>& list) {
  std::unordered_set<std::string> seen;
  for (const auto& u : list) seen.insert(same_file_key(u.path));
  return seen.size();
}

// Ids that match no loaded member are ignored, and "builder" is left out even when it is asked
// for. Members are handled in the order load_staff_members gives, not the order of ids.
std::string report_unreadable_files(const std::vector<std::string>& ids) {
  std::vector<StaffMember> taken;
  for (auto& member : load_staff_members())
    if (member.id != "builder" && std::find(ids.begin(), ids.end(), member.id) != ids.end())
      taken.push_back(std::move(member));

  std::unordered_set<std::string> seen;
  std::vector<std::string> lines;
  bool scan = false, picture = false;
  for (const auto& member : taken) {
    for (const auto& entry : collect_folder_files(existing_staff_folders(member.folders))) {
      // Members can share folders, so a file is reported once over all of them, with the first
      // reason met.
      if (!seen.insert(same_file_key(entry.path)).second) continue;
      lines.push_back(unread_file_line(entry.path, entry.reason));
      if (entry.reason == NO_TEXT_SCAN || entry.reason == LITTLE_TEXT_SCAN) scan = true;
      if (entry.reason == PICTURE_REASON) picture = true;
    }
  }
  if (lines.empty()) {
    if (ids.size() == 1 && taken.size() == 1)
      return "Tovrin can read every file in " + possessive(taken.front().name) + " folders.";
    return "Tovrin can read every file in your staff members' folders.";
  }
  std::string note = lines.size() == 1
                         ? "Tovrin could not fully read this file, so answers may leave out what is in it:"
                         : "Tovrin could not fully read these files, so answers may leave out what is in them:";
  // At most 12 files are named, and the rest are counted: 14 files give 12 lines and "and 2 more."
  for (std::size_t i = 0; i < lines.size() && i < 12; ++i) note += "\n" + lines[i];
  if (lines.size() > 12) note += "\nand " + std::to_string(lines.size() - 12) + " more.";
  if (scan) note += "\n\n" + std::string(SCAN_ADVICE);
  if (picture) note += "\n\n" + std::string(PICTURE_ADVICE);
  return note;
}

// ------------------------------------------------------------------ passages of a prompt

std::size_t asked_passages(std::size_t room) { return std::max<std::size_t>(6, room / 1200); }

FileText name_passage(const retrieval::Passage& passage) {
  return FileText{plain_name(fs::path(passage.path)), std::string(passage.text())};
}

std::vector<const retrieval::Passage*> files_in_turn(const std::vector<retrieval::ScoredPassage>& ranked,
                                                     std::size_t asked, const std::vector<WholeFile>& whole) {
  // Each passage's rank within its own file, then the first `asked` by that
  // rank, in ranked order among equal ranks. Files are told apart as paths
  // (by their parts); each path text is looked up once, and the pieces of
  // one read text (which the facts cache gives to one path alone) by the
  // facts they share.
  struct Turn {
    // Place among the passages of the same file, counted from 0 for the best one.
    std::size_t rank = 0;
    // Place in the ranked input. It breaks ties, which matters because partial_sort is not stable.
    std::size_t at = 0;
    const retrieval::Passage* passage = nullptr;
  };
  // Owns the counters, while the two maps below hold pointers to them. Those pointers stay valid
  // as it grows, because a rehash of an unordered_map does not move its elements.
  std::unordered_map<std::string, std::size_t> per_file;
  std::unordered_map<std::string_view, std::size_t*> by_text;
  std::unordered_map<const retrieval::FileFacts*, std::size_t*> by_facts;
  std::vector<Turn> order;
  order.reserve(ranked.size());
  for (const auto& r : ranked) {
    const retrieval::FileFacts* facts = r.passage->facts.get();
    // A reference to the map's slot, so the pointer set on the next line is found again by later
    // passages. Paths written differently but equal by parts still end up with one counter.
    std::size_t*& counter = facts ? by_facts[facts] : by_text[r.passage->path];
    if (!counter) counter = &per_file[same_file_key(fs::path(r.passage->path))];
    // Ranked passages A1 A2 A3 B1 C1 get the ranks 0 1 2 0 0. With asked at 4 the result is A1 B1
    // C1 A2, so one file cannot crowd out the others.
    order.push_back({(*counter)++, order.size(), r.passage});
  }
  const std::size_t first = std::min(asked, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first), order.end(),
                    [](const Turn& a, const Turn& b) { return a.rank != b.rank ? a.rank < b.rank : a.at < b.at; });
  std::vector<const retrieval::Passage*> kept;
  // Passages of whole files are dropped after the cut to asked, not before, so they use up places
  // and the result can be shorter than asked.
  for (std::size_t i = 0; i < first; ++i)
    if (!is_whole_file(whole, fs::path(order[i].passage->path))) kept.push_back(order[i].passage);
  return kept;
}

// Ranks all passages and leaves the cut to files_in_turn; cutting earlier could leave only
// passages of one file. The pointers returned lead into passages, which must outlive them and stay
// unchanged.
std::vector<const retrieval::Passage*> choose_matched_passages(std::string_view question,
                                                               const std::vector<retrieval::Passage>& passages,
                                                               std::size_t asked, const std::vector<WholeFile>& whole) {
  return files_in_turn(retrieval::rank_passages(question, passages, passages.size()), asked, whole);
}

// Offers one passage from each file that was not matched, newest file first, until these and the
// matched ones together reach asked. It does so only when browse is on or nothing matched.
std::vector<FileText> other_file_passages(const std::vector<retrieval::Passage>& passages,
                                          const std::vector<WholeFile>& whole,
                                          const std::vector<const retrieval::Passage*>& matched, bool browse,
                                          std::size_t asked) {
  std::vector<FileText> out;
  if (!(browse || matched.empty()) || matched.size() >= asked) return out;
  struct Candidate {
    const retrieval::Passage* passage;
    const fs::path* file;
    std::optional<std::pair<std::int64_t, std::int64_t>> time;
  };
  std::vector<Candidate> candidates;
  std::map<fs::path, std::optional<std::pair<std::int64_t, std::int64_t>>> times;
  // A file's passages come one after another: its path is made, tested and
  // timed once for the run of them.
  std::deque<fs::path> files;
  const std::string* run_path = nullptr;
  bool run_whole = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> run_time;
  for (const auto& p : passages) {
    if (!run_path || *run_path != p.path) {
      run_path = &p.path;
      // Candidates keep pointers to these paths. A deque leaves its elements in place when one is
      // added at the end; a vector could move them.
      const fs::path& file = files.emplace_back(p.path);
      run_whole = is_whole_file(whole, file);
      if (!run_whole) {
        // A file whose passages come in separate runs still has its time looked up once, so all
        // its candidates sort with the same time.
        auto [it, fresh] = times.try_emplace(file);
        if (fresh) it->second = modified_time(file);
        run_time = it->second;
      }
    }
    if (run_whole) continue;
    // Compares addresses, so matched must point into this same passages vector and not into a
    // copy.
    if (std::find(matched.begin(), matched.end(), &p) != matched.end()) continue;
    candidates.push_back(Candidate{&p, &files.back(), run_time});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Files with a known time come first, newest to oldest, and equal times go by path. Passages
    // of one file compare as equal, so the stable sort keeps their order and the loop below takes
    // the file's first one.
    if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
    if (a.time && *a.time != *b.time) return *a.time > *b.time;
    return a.file != b.file && path_less(*a.file, *b.file);
  });
  std::vector<fs::path> seen;
  // Starting from the matched files keeps a further passage of the same file from being offered as
  // another file.
  for (const auto* p : matched) seen.emplace_back(p->path);
  for (const auto& c : candidates) {
    if (matched.size() + out.size() >= asked) break;
    if (std::any_of(seen.begin(), seen.end(), [&](const fs::path& s) { return same_file(s, *c.file); })) continue;
    out.push_back(name_passage(*c.passage));
    seen.push_back(*c.file);
  }
  return out;
}

// Gives one entry per file behind the passages, except the whole files. The text comes from the
// first source that has it: the texts kept from the walk, a new read, or the file's passages
// joined by newlines. A null texts skips the first source.
std::vector<FileText> other_files_list(const std::vector<retrieval::Passage>& passages,
                                       const std::vector<WholeFile>& whole,
                                       std::unordered_map<std::string, std::shared_ptr<const std::string>>* texts) {
  std::vector<FileText> out;
  // Files met so far, so a folder of thousands of files is not searched
  // once per passage.
  std::unordered_set<std::string> handled;
  for (const auto& p : passages) {
    fs::path file(p.path);
    if (is_whole_file(whole, file)) continue;
    if (!handled.insert(same_file_key(file)).second) continue;
    std::string name = plain_name(file);
    std::string extension;
    if (name != "..") {
      auto dot = file.filename().native().rfind('.');
      // A dot in first place does not begin an extension: ".profile" has none, while "a.tar.gz"
      // gives "gz".
      if (dot != std::string::npos && dot != 0) {
        std::string ext = file.filename().native().substr(dot + 1);
        if (text::is_utf8(ext)) extension = text::lower(ext);
      }
    }
    std::string text;
    auto kept = texts ? texts->find(p.path) : std::unordered_map<std::string, std::shared_ptr<const std::string>>::iterator{};
    if (texts && kept != texts->end()) {
      text = *kept->second;
      // Each file is handled once, so its entry is no longer needed and the shared text can be
      // freed while the copy goes on.
      texts->erase(kept);
    } else if (auto read = retrieval::read_file_text(file, extension)) {
      text = std::move(*read);
    } else {
      bool first = true;
      for (const auto& q : passages) {
        if (!same_file(fs::path(q.path), file)) continue;
        if (!first) text += '\n';
        text += q.text();
        first = false;
      }
    }
    out.push_back(FileText{std::move(name), std::move(text)});
  }
  return out;
}

// Whole files are read again because the text in WholeFile may be cut, and figures worked out from
// a cut text would miss entries. If that read fails, the text at hand is used.
std::vector<FileText> worked_answer_files(const std::vector<WholeFile>& whole, const std::vector<FileText>& others) {
  std::vector<FileText> out;
  for (const auto& w : whole) {
    auto full = files::read_whole_file(w.path);
    out.push_back(FileText{w.name, full ? std::move(*full) : w.text});
  }
  for (const auto& item : others) {
    // Entries are matched by name alone, so files of the same name from different folders become
    // one entry with their texts joined.
    auto same = std::find_if(out.begin(), out.end(), [&](const FileText& f) { return f.name == item.name; });
    if (same != out.end())
      same->text += "\n" + item.text;
    else
      out.push_back(item);
  }
  return out;
}

std::string reference_passages_block(const std::vector<FileText>& items, std::size_t room) {
  if (items.empty())
    return "No file matched this question. If the question is about their files, say \"I found nothing about that "
           "in your files.\"";
  std::string out =
      "Reference passages from the user's files are below, each inside a file tag. Answer in your own words and "
      "name the file you took each fact from. Quote at most a sentence or two, and never reproduce a passage in "
      "full: these are for you to read, not to repeat.\n";
  std::size_t sum = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::size_t chars = count_chars(items[i].text);
    // The first passage goes in whatever its length, so a match always shows at least one. With a
    // room of 1000 and lengths of 600, 300 and 200, the first two go in and the third ends the
    // block.
    if (i > 0 && sum + chars > room) break;
    sum += chars;
    out += "\n<file name=\"" + items[i].name + "\">\n" + items[i].text + "\n</file>\n";
  }
  return out;
}

// ------------------------------------------------------------------ folder figures

Json folder_stats_json(const FolderStats& s) {
  Json j = Json::object();
  j["folder"] = s.folder;
  j["exists"] = s.exists;
  j["readable"] = s.readable;
  j["described"] = s.described;
  j["pending"] = s.pending;
  j["skipped"] = s.skipped;
  j["skipped_kinds"] = s.skipped_kinds;
  j["over_budget"] = s.over_budget;
  return j;
}

// Returns one entry per folder, in the order given. A single iterator runs through all the files,
// which relies on walk.files being grouped by folder index in rising order.
std::vector<FolderStats> walk_folder(const std::vector<fs::path>& folders) {
  retrieval::CandidateWalk walk = retrieval::walk_newest_files(folders);
  std::vector<FolderStats> out;
  auto file = walk.files.cbegin();
  for (std::size_t at = 0; at < folders.size(); ++at) {
    const fs::path& folder = folders[at];
    FolderStats s;
    std::map<std::string, std::uint64_t> kinds;
    for (; file != walk.files.cend() && file->folder == at; ++file) {
      const fs::path& path = file->path;
      retrieval::FileVerdict verdict = retrieval::classify_file(path, file->extension, file->size);
      // A file past the newest ones only sets the flag; it is in none of the counts.
      if (retrieval::is_older_file(walk.listing, path)) {
        s.over_budget = true;
        continue;
      }
      if (std::holds_alternative<retrieval::Readable>(verdict)) {
        if (file->extension != "pdf") {
          ++s.readable;
          continue;
        }
        auto text = pdf::pdf_text_cached(path);
        if (!text)
          ++kinds["PDF that cannot be read"];
        else if (trim(*text).empty())
          ++kinds["PDF with no text"];
        else
          ++s.readable;
      } else if (std::holds_alternative<retrieval::PictureText>(verdict)) {
        ++s.described;
      } else if (std::holds_alternative<retrieval::PictureNotDescribed>(verdict)) {
        ++s.pending;
      } else if (std::holds_alternative<retrieval::Unopened>(verdict)) {
        ++kinds["file that cannot be opened"];
      } else {
        // std::get throws when the verdict holds another type, so a new kind of verdict needs its
        // own branch above.
        ++kinds[std::get<retrieval::NotRead>(verdict).word];
      }
    }
    std::vector<std::pair<std::string, std::uint64_t>> ranked(kinds.begin(), kinds.end());
    // The map yields the kinds in alphabetical order and the stable sort keeps that order among
    // equal counts, so the kinds named do not vary between runs.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [kind, count] : ranked) {
      s.skipped += count;
      // Only the three most frequent kinds are named, but skipped adds up all of them: counts of
      // 5, 3, 2 and 1 give 11 and three names.
      if (s.skipped_kinds.size() < 3) s.skipped_kinds.push_back(kind);
    }
    // A folder that cannot be listed counts as missing, as one that is gone.
    s.exists = walk.listed[at];
    s.folder = text::scrub_utf8(folder.native());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tovrin::staff
