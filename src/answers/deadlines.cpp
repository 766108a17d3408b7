// Renewal and deadline dates: the dates that a deadline or range word
// points to, on one line or under a label line just above.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <tuple>

#include "answers/answers.h"
#include "answers/text_util.h"

namespace tovrin::answers {

using namespace detail;

namespace {

// Turns dated lines into rows, each a label with its day, sorted by day. A reader walks each file
// line by line: a short undated line is queued as a label, and a later line that starts with a
// date takes the oldest queued one. Rows found by a deadline word and rows found by a range word
// go to two lists, and a range row is dropped when a deadline row has the same day and file. With
// a cache whose day is today, both lists are kept per file and copied on later calls.
constexpr std::array<std::string_view, 17> deadline_words = {
    "renewal", "renews", "renew",    "expires",  "expired",       "expiry", "expiration", "due",  "ends",
    "ended",   "until",  "deadline", "valid to", "valid through", " by ",   "before ",    "frost"};
constexpr std::array<std::string_view, 4> range_words = {" to ", " through ", " thru ", "period"};

// The bytes a deadline word can start with.
constexpr std::array<bool, 256> deadline_starts = [] {
  std::array<bool, 256> starts{};
  for (std::string_view word : deadline_words) starts[static_cast<unsigned char>(word[0])] = true;
  return starts;
}();

// The pairs of bytes a deadline word can start with, one bit each (every
// word is at least three bytes long).
constexpr std::array<std::uint64_t, 1024> deadline_pairs = [] {
  // The index is the first byte times 256 plus the second, split into a word (pair >> 6) and a bit
  // (pair & 63). For "du" that is 100 * 256 + 117 = 25717, so bit 53 of word 401.
  std::array<std::uint64_t, 1024> bits{};
  for (std::string_view word : deadline_words) {
    unsigned pair = static_cast<unsigned char>(word[0]) << 8 | static_cast<unsigned char>(word[1]);
    bits[pair >> 6] |= std::uint64_t{1} << (pair & 63);
  }
  return bits;
}();

bool deadline_pair(char a, char b) {
  unsigned pair = static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b);
  return (deadline_pairs[pair >> 6] >> (pair & 63)) & 1;
}

// Where the first deadline word at or after `from` starts (the least of each
// word's first place), found in one walk along the line.
std::optional<std::size_t> first_deadline_word(std::string_view lowered, std::size_t from) {
  // The bound keeps lowered[p + 1] in range. It loses no match, since a deadline word cannot fit
  // in the last byte alone.
  for (std::size_t p = from; p + 1 < lowered.size(); ++p) {
    char c = lowered[p];
    if (!deadline_starts[static_cast<unsigned char>(c)] || !deadline_pair(c, lowered[p + 1])) continue;
    std::string_view rest = lowered.substr(p);
    // Which word matches does not matter, as just the position is returned; "renewal" and "renew"
    // give the same place.
    for (std::string_view word : deadline_words)
      if (word[0] == c && rest.starts_with(word)) return p;
  }
  return std::nullopt;
}

bool has_deadline_word(std::string_view lowered) {
  return std::any_of(deadline_words.begin(), deadline_words.end(),
                     [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

// Both arguments are sets of single bytes, not a prefix and a suffix.
std::string_view strip(std::string_view s, std::string_view leading, std::string_view trailing) {
  while (!s.empty() && leading.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && trailing.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The row text: the label, and the date as written when that is not its ISO text.
std::string row_text(std::string_view label, std::string_view line, const FoundDate& date) {
  std::string_view as_written = line.substr(date.start, date.end - date.start);
  std::string iso = day_iso(date.day);
  if (as_written == iso) return std::string(label);
  return std::string(label) + " (written there as \"" + std::string(as_written) + "\")";
}

// Holds references to the file name and the row lists, so those must outlive it; dated_lines makes
// one per file and uses it at once.
struct FileReader {
  const std::string& file;
  std::int64_t today;
  std::vector<DatedLine>& main_rows;
  std::vector<DatedLine>& range_rows;

  std::optional<FoundDate> date_at_or_after(std::string_view line, std::size_t from) const {
    return find_dates(line, from, true, today, false);
  }

  void add(std::vector<DatedLine>& rows, const FoundDate& date, std::string text) const {
    rows.push_back(DatedLine{day_iso(date.day), std::move(text), date.day, file});
  }

  // Takes one date a round and starts the next round at that date's end, until no deadline or
  // range date is left. Positions found in `lowered` are used in `line`, so both must have the
  // same length, which read() checks first.
  void search(std::string_view line, std::string_view lowered, std::size_t s) const {
    while (s < line.size()) {
      std::optional<std::size_t> w = first_deadline_word(lowered, s);
      std::optional<FoundDate> deadline = w ? date_at_or_after(line, *w) : std::nullopt;

      std::optional<FoundDate> range;
      for (auto word : range_words) {
        for (std::size_t at = lowered.find(word, s); at != std::string_view::npos; at = lowered.find(word, at + 1)) {
          std::size_t p = at + word.size();
          while (p < line.size() && (line[p] == ':' || line[p] == ' ')) ++p;
          auto date = date_at_or_after(line, p);
          // A range date has to start right after the range word and its colons and spaces; a
          // deadline date may stand further along. The earliest such date wins.
          if (date && date->start == p && (!range || date->start < range->start)) range = date;
        }
      }

      // A tie goes to the deadline. In "valid through 2025-06-30" both "valid through" and "
      // through " lead to the same date, and it becomes a main row.
      bool use_deadline = deadline && (!range || deadline->start <= range->start);
      if (!use_deadline && !range) return;
      const FoundDate& used = use_deadline ? *deadline : *range;
      std::string label(strip(trim(line.substr(s, used.start - s)), " #*,-;", " ,:"));
      // After a range's first date, the text left before the second may be a bare "to", which says
      // nothing alone. "Policy period: 2025-01-01 to 2025-12-31" first gives "Policy period", then
      // "Policy period, to", with the line's head up to the colon put in front.
      if (!use_deadline) {
        std::string lowered_label = lower(label);
        if (lowered_label == "to" || lowered_label == "thru" || lowered_label == "through") {
          std::string_view head = line.substr(0, line.find(':'));
          label = std::string(strip(trim(head), " #*-", "")) + ", " + label;
        }
      }
      add(use_deadline ? main_rows : range_rows, used, row_text(label, line, used));
      s = used.end;
    }
  }

  // Labels are a queue, so two labels followed by two lines that start with dates pair up first
  // with first and second with second.
  void read(FilePass& pass) const {
    std::deque<std::string> labels;
    bool blank_seen = false;
    const auto& lines = pass.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      std::string_view lowered = pass.lowered(i);
      // Lower-casing may change a line's byte length, and then offsets would not carry over, so
      // such a line is passed by with the labels left as they are.
      if (lowered.size() != line.size()) continue;
      std::string_view trimmed = trim(line);
      if (trimmed.empty()) {
        // A blank line alone drops no labels, so a date may stand below a gap. The next label line
        // after the gap starts a new group.
        blank_seen = true;
        continue;
      }
      auto first = date_at_or_after(line, 0);
      if (!first) {
        // A sentence, a line of more than six words or one without letters is not a label, and it
        // also ends the group above it.
        if (trimmed.ends_with('.') || more_white_words_than(line, 6) || !has_letter(line)) {
          labels.clear();
          continue;
        }
        if (blank_seen) {
          labels.clear();
          blank_seen = false;
        }
        labels.emplace_back(strip(trimmed, "", ": "));
        // At most four labels wait; a fifth pushes out the oldest.
        if (labels.size() > 4) labels.pop_front();
        continue;
      }
      // True when the date is the first thing on the line after its leading space.
      bool date_first = trim_start(line).size() == line.size() - first->start;
      if (date_first && !labels.empty()) {
        // The label is used up even when it has no deadline word, so that later labels stay in
        // step with later dates.
        std::string label = std::move(labels.front());
        labels.pop_front();
        if (has_deadline_word(lower(label))) {
          add(main_rows, *first, row_text(label, line, *first));
          // The first date already has its row under the label, so the search goes on from its
          // end.
          search(line, lowered, first->end);
        } else {
          search(line, lowered, 0);
        }
        continue;
      }
      // A line with its own text before the date, or with no label waiting, is read by itself.
      labels.clear();
      search(line, lowered, 0);
    }
  }
};

}  // namespace

std::vector<DatedLine> dated_lines(const std::vector<FileText>& files, std::int64_t today) {
  return dated_lines(files, today, nullptr);
}

std::vector<DatedLine> dated_lines(const std::vector<FileText>& files, std::int64_t today, WorkingsCache* cache) {
  // Rows depend on today, which goes into the date search, so kept rows serve just the day they
  // were made for.
  const bool keep = cache && cache->today() == today;
  std::vector<DatedLine> main_rows, range_rows;
  for (const auto& file : files) {
    if (!keep) {
      std::optional<FilePass> spare;
      FileReader{file.name, today, main_rows, range_rows}.read(WorkingsCache::pass_of(cache, file, spare));
      continue;
    }
    auto& workings = cache->workings(file);
    if (!workings.dated) {
      WorkingsCache::DatedRows rows;
      FileReader{file.name, today, rows.main, rows.range}.read(workings.pass);
      // Stored after the read is done, so a read that throws leaves no half-filled rows in the
      // cache.
      workings.dated = std::move(rows);
    }
    main_rows.insert(main_rows.end(), workings.dated->main.begin(), workings.dated->main.end());
    range_rows.insert(range_rows.end(), workings.dated->range.begin(), workings.dated->range.end());
  }
  // Fixed before the loop, so range rows are compared with the deadline rows and not with range
  // rows already added. It is an offset because push_back may invalidate iterators.
  const auto main_end = static_cast<std::ptrdiff_t>(main_rows.size());
  for (auto& row : range_rows) {
    bool covered = std::any_of(main_rows.begin(), main_rows.begin() + main_end,
                               [&](const DatedLine& m) { return m.day == row.day && m.file == row.file; });
    if (!covered) main_rows.push_back(std::move(row));
  }
  // Sorting on all four fields also brings equal rows together, which the dedup below needs.
  std::sort(main_rows.begin(), main_rows.end(), [](const DatedLine& a, const DatedLine& b) {
    return std::tie(a.day, a.date, a.text, a.file) < std::tie(b.day, b.date, b.text, b.file);
  });
  dedup_dated_lines(main_rows);
  return main_rows;
}

}  // namespace tovrin::answers
