// What a question may read from the household's folders: the candidate
// files and what can be done with each, the newest-files selection, one
// file's text, and the stored descriptions of pictures. The one state kept
// here is the file facts cache, which is locked inside; any thread may call
// any of it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace tovrin::retrieval {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ candidate files

// Folders below the start folder that the walk reads: six levels.
inline constexpr int walk_depth_limit = 7;
inline constexpr std::uint64_t text_size_limit = 10'000'000;
inline constexpr std::uint64_t pdf_size_limit = 64'000'000;
inline constexpr std::uint64_t picture_size_limit = 12'000'000;
// The newest-files selection reads at most this many files and bytes.
inline constexpr std::size_t newest_file_limit = 5'000;
inline constexpr std::uint64_t newest_byte_limit = 200'000'000;

// One candidate: its full path, its lower-case extension (empty when none)
// and its size (the largest value when its metadata cannot be read).
using CandidateVisitor = std::function<void(const fs::path& path, std::string_view extension, std::uint64_t size)>;

// Visits the candidate files under `folder` in the order the system lists
// them: no names beginning with ".", no README files, no links, nothing
// seven folders down, and not the household folder's own Inbox and Beta.
// Callers pass depth 0. Never fails.
void walk_candidate_files(const fs::path& folder, int depth, const CandidateVisitor& visit_candidate);

// What the walks did since the process started: folders whose names were
// read from the system, and folders whose names were taken as they were
// last listed (the folder unchanged since).
struct WalkFigures {
  std::uint64_t listed = 0;
  std::uint64_t kept = 0;
};
WalkFigures walk_figures();

struct Readable {
  bool operator==(const Readable&) const = default;
};
// The text that stands for a described picture in prompts and passages.
struct PictureText {
  std::string text;
  bool operator==(const PictureText&) const = default;
};
// A picture waiting for its description.
struct PictureNotDescribed {
  bool operator==(const PictureNotDescribed&) const = default;
};
// Not read: the lower-case extension, or "no extension".
struct NotRead {
  std::string word;
  bool operator==(const NotRead&) const = default;
};
// Of a kind that is read, but this process may not open it for reading.
struct Unopened {
  bool operator==(const Unopened&) const = default;
};
using FileVerdict = std::variant<Readable, PictureText, PictureNotDescribed, NotRead, Unopened>;

// The verdict from the extension and the walk's size; a file of a kind that
// is read must also be one this process may open for reading, and pictures
// are looked at on disk (their stamp and stored description).
FileVerdict classify_file(const fs::path& path, std::string_view extension, std::uint64_t size);

// The candidates the newest-files selection left out, each by its path
// with every run of "/" made one (so "a//b" and "a/b", one file to the
// path's parts, are one here too).
struct FileListing {
  std::unordered_set<std::string> older;
};

// A candidate file as a walk met it: the folder walked (its place in the
// list), the file's path, extension, size and modification time.
struct CandidateFile {
  std::size_t folder = 0;
  fs::path path;
  std::string extension;
  std::uint64_t size = 0;
  std::int64_t modified_s = 0;
  std::uint32_t modified_ns = 0;
};
// One walk over every folder (each from depth 0): the candidates in the
// order met, and the newest readable files and described pictures among
// them kept (at most 5,000 files and 200,000,000 bytes), the rest older.
struct CandidateWalk {
  std::vector<CandidateFile> files;
  FileListing listing;
  // For each folder given: whether it could be listed (it exists, is a
  // folder and may be read).
  std::vector<bool> listed;
};
CandidateWalk walk_newest_files(const std::vector<fs::path>& folders);
// The order of std::filesystem::path on POSIX (relative before absolute,
// then part by part, every run of "/" one separator and a trailing "/" an
// empty last part), read from the texts without making path objects.
int compare_paths(std::string_view a, std::string_view b);
bool is_older_file(const FileListing& listing, const fs::path& path);

// The text of one file: PDF through the PDF text cache, text kinds as UTF-8
// or Windows-1252, anything else only when it is UTF-8. Nothing when it
// cannot or must not be read.
std::optional<std::string> read_file_text(const fs::path& path, std::string_view extension);

// Whether files of the extension are read as text: "txt", "csv", "md", "json".
bool is_text_kind(std::string_view extension);

// "image/png", "image/jpeg", "image/webp", "image/gif" for the picture
// extensions ("heic" and "heif" are sent as JPEG); nothing for the rest.
std::optional<std::string_view> picture_mime(std::string_view extension);

// TOVRIN_MEMORY_DIR when it is set at all, else $HOME/Tovrin/Memory.
Result<fs::path> memory_dir();

// ------------------------------------------------------------------ passages and ranking

// The longest piece cut from a text, the end searched for white space, and
// how far the next piece starts before the previous end (in characters).
inline constexpr std::size_t passage_chars = 1'200;
inline constexpr std::size_t passage_cut_search = 120;
inline constexpr std::size_t passage_overlap = 200;

// The counted words of a text cut into pieces, as rank_passages counts them:
// the text's distinct stems (sorted, one after another, each ending where
// `stem_ends` says), for each piece its number of words and, by stem, how
// often each occurs, and for each stem the pieces that hold it (the index a
// question reads, so it looks only at the pieces its words reach).
struct TextTerms {
  struct Piece {
    std::uint32_t words = 0;
    // stem index << count_bits | count, ascending; a piece of 1,200
    // characters holds at most 600 words.
    std::vector<std::uint32_t> counts;
  };
  static constexpr unsigned count_bits = 10;
  static constexpr std::size_t max_stems = std::size_t{1} << (32 - count_bits);
  std::string stems;
  std::vector<std::uint32_t> stem_ends;
  std::vector<Piece> pieces;
  // Stem i's pieces are postings[posting_ends[i - 1], posting_ends[i]), each
  // piece << count_bits | count, ascending; `words` is every piece's words.
  std::vector<std::uint32_t> postings;
  std::vector<std::uint32_t> posting_ends;
  std::uint64_t words = 0;
  // The stem's index, or -1 when no piece holds it.
  std::ptrdiff_t find(std::string_view stem) const;
  // Fills postings, posting_ends and words from the pieces.
  void index_pieces();
};

struct FileFacts;

// A piece of text with where it comes from (for files, the full path). A
// piece of a file's text is kept as its place among the file's facts (no
// copy of it); whoever makes a passage with another text gives it as
// `own_text` and leaves `facts` empty.
struct Passage {
  std::string path;
  std::string own_text;
  std::shared_ptr<const FileFacts> facts = {};
  std::uint32_t piece = 0;
  std::string_view text() const;
  // The counted words of the text it was cut from, when there are any.
  const TextTerms* terms() const;
  bool operator==(const Passage& other) const { return path == other.path && text() == other.text(); }
};

// The pieces of a text, each trimmed and never empty (the cutter).
std::vector<std::string> cut_text(std::string_view text);
// The same pieces of a valid UTF-8 text as byte ranges [first, second).
using TextRange = std::pair<std::size_t, std::size_t>;
std::vector<TextRange> cut_ranges(std::string_view utf8);
// The words of each piece counted, as rank_passages counts a passage's;
// nothing when the text holds more than max_stems distinct stems.
std::optional<TextTerms> count_terms(std::string_view text, const std::vector<TextRange>& pieces);

// ------------------------------------------------------------------ file facts

// What a question needs from one version of a readable file: its text as
// read_file_text gives it, and (when that is valid UTF-8) the pieces cut
// from it with their counted words, counted as the file is read, so no
// later question stems its passages again. `terms` is empty when the text
// is not UTF-8 or holds more stems than they can number: its passages are
// ranked from their texts, with the same result.
struct FileFacts {
  std::string text;
  bool utf8 = false;
  std::vector<TextRange> pieces;
  std::shared_ptr<const TextTerms> terms;
};
// The most text the facts cache keeps in memory; past it, the facts used
// longest ago are dropped.
inline constexpr std::uint64_t facts_memory_limit = newest_byte_limit;

// The facts of one file, from the cache when the file's path, size, device,
// inode and modification and change times (to the nanosecond) are those it
// had when they were read; otherwise read afresh, and kept only when the
// file had settled (last changed well over a clock tick before it was read)
// and stayed the same while it was read. Nothing when read_file_text gives
// nothing (never kept, so a file that could not be read is tried again).
std::shared_ptr<const FileFacts> read_file_facts(const fs::path& path, std::string_view extension);
// The facts the cache holds for the file as it is now; nothing when it holds
// none (the file is not read).
std::shared_ptr<const FileFacts> kept_file_facts(const fs::path& path);

// The pieces and counted words are also kept on disk, in "file-facts.cache"
// under Application Support, by the same path and stamp: read whole the
// first time any facts are asked for (a damaged file, or one of another
// version, moved aside and not used; facts that do not fit the text the file
// holds now are worked out afresh; facts stored without their counted words,
// as older stored files hold them, counted as they are taken), written whole
// (mode 0600) by a background writer once no facts were worked out for a
// while (facts_store_quiet_ms), so the question that reads a file first does
// not wait for the write, and by stop_file_facts. The stored file holds at
// most this many bytes: the facts used last first, then those of the stored
// file not used since, while their files stay the same.
inline constexpr std::uint64_t facts_store_limit = 256ull << 20;
inline constexpr std::int64_t facts_store_quiet_ms = 2'000;

// Writes the stored file when anything changed since it was last written:
// what the writer does after its quiet spell, at once.
void save_file_facts();
// The clean stop, called once the application takes no more questions:
// the writer ended (a write it has begun is finished first) and what is not
// yet stored written, so the next start has it. Nothing is written at exit
// otherwise; facts kept after the stop stay in memory only.
void stop_file_facts();
// Forgets every kept fact and the stored file as read, so the next facts
// come from the stored file read afresh, as after a restart (for tests and
// benchmarks).
void forget_file_facts();
// What the cache did since the process started (or it was last forgotten).
struct FileFactsFigures {
  std::uint64_t read = 0;        // facts worked out from a file's text
  std::uint64_t from_store = 0;  // facts taken from the stored file
  std::uint64_t writes = 0;      // stored files written
  bool set_aside = false;        // the stored file was moved aside
};
FileFactsFigures file_facts_figures();

// ------------------------------------------------------------------ passages of folders

// The passages of the readable files of the folders that are not older
// files: folders in list order, files in walk order, pieces in text order.
std::vector<Passage> folder_passages(const std::vector<fs::path>& folders);
// Adds the passages of one candidate file (the visitor of that walk) and
// gives back the facts of the text it cut them from, when it read one.
std::shared_ptr<const FileFacts> cut_passages(const fs::path& path, std::string_view extension, std::uint64_t size,
                                              const FileListing& listing, std::vector<Passage>& out);
// The facts of a walk's text files that are not older files, by their place
// in `walk.files` (empty for the rest and for those that cannot be read):
// those the cache keeps taken at once, the others read on as many threads as
// the machine has cores (at most 8), so a first question is not held to one
// core; PDFs are left to be read in turn.
std::vector<std::shared_ptr<const FileFacts>> read_walk_facts(const CandidateWalk& walk);
// cut_passages for a file of that walk, with the facts read_walk_facts gave
// it (a PDF's, or those of a file it left out, read here).
std::shared_ptr<const FileFacts> cut_passages(const CandidateFile& file, const FileListing& listing,
                                              std::shared_ptr<const FileFacts> facts, std::vector<Passage>& out);
// The characters as one UTF-8 text.
std::string collect_chars(std::u32string_view chars);

// Lower-cased runs of letters and digits longer than one byte, in order.
std::vector<std::string> split_words(std::string_view text);
std::string stem_word(std::string_view word);
bool is_stop_word(std::string_view word);
// A question's distinct terms, stop words left out unless nothing else is left.
std::vector<std::string> query_terms(std::string_view question);
// Every term of a passage, in order.
std::vector<std::string> passage_terms(std::string_view text);

// One passage with a score above 0 and its position in the list.
struct ScoredPassage {
  const Passage* passage;
  double score;
  std::size_t position;
};
// At most `wanted` passages of the list, best first by BM25 (k1 1.5,
// b 0.75), each scoring above 0; equal scores keep list order.
std::vector<ScoredPassage> rank_passages(std::string_view question, const std::vector<Passage>& passages,
                                         std::size_t wanted);

// ------------------------------------------------------------------ picture descriptions

// Files the image-text folder keeps after a write.
inline constexpr std::size_t sidecar_keep = 2'000;

enum class SidecarOutcome { Described, Unreadable, Failed };

// One stored picture description, one file per version of the picture.
struct Sidecar {
  std::uint32_t version = 1;
  std::string path;
  std::uint64_t modified_ms = 0;
  std::uint64_t len = 0;
  std::string model;
  std::uint64_t described_ms = 0;
  SidecarOutcome outcome = SidecarOutcome::Described;
  std::string text;
  std::optional<std::string> note;
};

std::string_view outcome_word(SidecarOutcome outcome);
std::optional<SidecarOutcome> parse_sidecar_outcome(std::string_view word);

// The pretty JSON of a Sidecar, members in their fixed order.
std::string sidecar_json(const Sidecar& sidecar);
// A Sidecar from its file's text; nothing when it is not one (a missing
// member, a wrong type, an unknown outcome word, anything after the object).
std::optional<Sidecar> parse_sidecar(std::string_view text);

// "image-text/<16 hex digits>.json" in the application data folder, the
// digits the FNV-1a hash of "v1|{path}|{modified_ms}|{len}".
Result<fs::path> sidecar_path(const fs::path& picture, std::uint64_t modified_ms, std::uint64_t len);

// Stores the Sidecar privately and keeps the 2,000 newest files of its
// folder; problems go to standard error only.
void write_sidecar(const fs::path& picture, const Sidecar& sidecar);

}  // namespace tovrin::retrieval
