// Passages of the household's files and their ranking against a question:
// the cutter, words and stems, question and passage terms, and BM25.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "retrieval/retrieval.h"

namespace tovrin::retrieval {
namespace {

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

constexpr std::array<std::string_view, 69> stop_words = {
    "about", "all", "am", "an", "and", "any", "are", "as", "at", "be", "by", "can", "could", "did",
    "do", "does", "every", "explain", "find", "for", "from", "give", "has", "have", "how", "if", "in", "is",
    "it", "its", "just", "like", "list", "me", "my", "of", "on", "or", "our", "please", "should", "show",
    "so", "tell", "that", "the", "their", "them", "there", "these", "they", "this", "those", "to", "us",
    "was", "we", "were", "what", "when", "where", "which", "who", "why", "will", "with", "would", "you", "your"};

}  // namespace

std::string collect_chars(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    uint8_t buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

namespace {

// The cutter over a text's characters (`chars[i]` a code point), each piece
// made by `piece(start, end)` from a range of characters.
template <class Chars, class Piece>
auto cut_chars(const Chars& chars, std::size_t w, Piece&& piece) {
  std::vector<decltype(piece(0, 0))> pieces;
  std::size_t s = 0;
  while (true) {
    std::size_t m = std::min(w, s + passage_chars);
    std::size_t e = m;
    if (w <= s + passage_chars) {
      e = w;
    } else {
      std::size_t g = std::max(m < passage_cut_search ? 0 : m - passage_cut_search, s + 1);
      for (std::size_t i = m; i > g; --i) {
        if (text::is_white_space(chars[i - 1])) {
          e = i;
          break;
        }
      }
    }
    std::size_t a = s, b = e;
    while (a < b && text::is_white_space(chars[a])) ++a;
    while (b > a && text::is_white_space(chars[b - 1])) --b;
    if (a < b) pieces.push_back(piece(a, b));
    if (e == w) break;
    std::size_t next = e < passage_overlap ? 0 : e - passage_overlap;
    std::size_t start = next;
    for (std::size_t i = next; i < std::min(e, next + passage_cut_search); ++i) {
      if (text::is_white_space(chars[i])) {
        start = i + 1;
        break;
      }
    }
    s = start;
  }
  return pieces;
}

// An ASCII text's bytes as its characters.
struct AsciiChars {
  std::string_view text;
  char32_t operator[](std::size_t i) const { return static_cast<unsigned char>(text[i]); }
};

}  // namespace

std::vector<std::string> cut_text(std::string_view text) {
  // Plain ASCII is cut on its bytes, each byte one character.
  if (text::is_ascii(text))
    return cut_chars(AsciiChars{text}, text.size(),
                     [&](std::size_t a, std::size_t b) { return std::string(text.substr(a, b - a)); });
  std::u32string chars = decode(text);
  return cut_chars(chars, chars.size(), [&](std::size_t a, std::size_t b) {
    return collect_chars(std::u32string_view(chars).substr(a, b - a));
  });
}

std::vector<TextRange> cut_ranges(std::string_view utf8) {
  auto same = [](std::size_t a, std::size_t b) { return TextRange{a, b}; };
  if (text::is_ascii(utf8)) return cut_chars(AsciiChars{utf8}, utf8.size(), same);
  // Each character's first byte, and the end of the text after the last.
  std::u32string chars;
  std::vector<std::size_t> starts;
  chars.reserve(utf8.size());
  starts.reserve(utf8.size() + 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  for (int32_t i = 0, n = static_cast<int32_t>(utf8.size()); i < n;) {
    starts.push_back(static_cast<std::size_t>(i));
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    chars.push_back(static_cast<char32_t>(c));
  }
  starts.push_back(utf8.size());
  return cut_chars(chars, chars.size(), [&](std::size_t a, std::size_t b) { return TextRange{starts[a], starts[b]}; });
}

std::string_view Passage::text() const {
  if (!facts) return own_text;
  auto [a, b] = facts->pieces[piece];
  return std::string_view(facts->text).substr(a, b - a);
}

const TextTerms* Passage::terms() const { return facts ? facts->terms.get() : nullptr; }

namespace {

// Passages of one file from its verdict and, when it is readable, its facts.
void add_passages(const fs::path& path, const FileVerdict& verdict, const std::shared_ptr<const FileFacts>& facts,
                  std::vector<Passage>& out) {
  std::string origin = text::scrub_utf8(path.native());
  if (auto* picture = std::get_if<PictureText>(&verdict)) {
    out.push_back({origin, picture->text});
    return;
  }
  if (!facts) return;
  if (!facts->utf8) {
    for (auto& piece : cut_text(facts->text)) out.push_back({origin, std::move(piece)});
    return;
  }
  for (std::uint32_t i = 0; i < facts->pieces.size(); ++i) out.push_back({origin, {}, facts, i});
}

bool text_kind_within_limit(const CandidateFile& file) {
  return is_text_kind(file.extension) && file.size <= text_size_limit;
}

}  // namespace

std::shared_ptr<const FileFacts> cut_passages(const fs::path& path, std::string_view extension, std::uint64_t size,
                                              const FileListing& listing, std::vector<Passage>& out) {
  if (is_older_file(listing, path)) return nullptr;
  FileVerdict verdict = classify_file(path, extension, size);
  std::shared_ptr<const FileFacts> facts;
  if (std::holds_alternative<Readable>(verdict)) facts = read_file_facts(path, extension);
  add_passages(path, verdict, facts, out);
  return facts;
}

std::shared_ptr<const FileFacts> cut_passages(const CandidateFile& file, const FileListing& listing,
                                              std::shared_ptr<const FileFacts> facts, std::vector<Passage>& out) {
  if (is_older_file(listing, file.path)) return nullptr;
  FileVerdict verdict = classify_file(file.path, file.extension, file.size);
  if (!std::holds_alternative<Readable>(verdict))
    facts.reset();
  else if (!facts && !text_kind_within_limit(file))
    facts = read_file_facts(file.path, file.extension);
  add_passages(file.path, verdict, facts, out);
  return facts;
}

std::vector<std::shared_ptr<const FileFacts>> read_walk_facts(const CandidateWalk& walk) {
  std::vector<std::shared_ptr<const FileFacts>> facts(walk.files.size());
  // The files kept from an earlier question are taken here; only the others
  // are read on the helper threads, a file met twice (under two of the
  // folders) once.
  std::vector<std::size_t> wanted;
  std::unordered_map<std::string_view, std::size_t> first_met;
  std::vector<std::pair<std::size_t, std::size_t>> again;  // (place, first place)
  for (std::size_t i = 0; i < walk.files.size(); ++i) {
    const CandidateFile& file = walk.files[i];
    if (!text_kind_within_limit(file) || is_older_file(walk.listing, file.path)) continue;
    if (auto [first, fresh] = first_met.try_emplace(file.path.native(), i); !fresh) {
      again.emplace_back(i, first->second);
      continue;
    }
    facts[i] = kept_file_facts(file.path);
    if (!facts[i]) wanted.push_back(i);
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t at; (at = next.fetch_add(1)) < wanted.size();) {
      const CandidateFile& file = walk.files[wanted[at]];
      facts[wanted[at]] = read_file_facts(file.path, file.extension);
    }
  };
  std::size_t threads = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, wanted.size()});
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (...) {
        break;  // the threads started, and this one, read the rest
      }
    }
    work();
  }
  for (auto [place, first] : again) facts[place] = facts[first];
  return facts;
}

std::vector<Passage> folder_passages(const std::vector<fs::path>& folders) {
  CandidateWalk walk = walk_newest_files(folders);
  auto facts = read_walk_facts(walk);
  std::vector<Passage> out;
  for (std::size_t i = 0; i < walk.files.size(); ++i) cut_passages(walk.files[i], walk.listing, std::move(facts[i]), out);
  return out;
}

namespace {

constexpr std::array<bool, 128> ascii_word_chars = [] {
  std::array<bool, 128> chars{};
  for (int c = 0; c < 128; ++c) chars[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return chars;
}();

bool ascii_word_char(unsigned char c) { return ascii_word_chars[c & 0x7F]; }

// Calls `each` with every run of letters and digits longer than one byte
// of a lower-cased text, as a view into it.
template <class Each>
void for_each_word(std::string_view lower, Each&& each) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  int32_t i = 0, n = static_cast<int32_t>(lower.size());
  int32_t start = -1;
  auto close = [&](int32_t end) {
    if (start >= 0 && end - start > 1)
      each(lower.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    start = -1;
  };
  while (i < n) {
    if (bytes[i] < 0x80) {
      // A run of ASCII bytes of one kind at a time.
      if (ascii_word_char(bytes[i])) {
        if (start < 0) start = i;
        do ++i;
        while (i < n && bytes[i] < 0x80 && ascii_word_char(bytes[i]));
      } else {
        close(i);
        do ++i;
        while (i < n && bytes[i] < 0x80 && !ascii_word_char(bytes[i]));
      }
      continue;
    }
    int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    bool word_char = c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
    if (word_char) {
      if (start < 0) start = at;
    } else {
      close(at);
    }
  }
  close(n);
}

// A word's stem without a copy: a leading part of the word, then "y" when
// `plus_y` is set.
struct Stem {
  std::string_view body;
  bool plus_y = false;
  std::size_t size() const { return body.size() + (plus_y ? 1 : 0); }
  std::string text() const { return plus_y ? std::string(body) + "y" : std::string(body); }
};

Stem stem_of(std::string_view word) {
  if (word.size() >= 5 && word.ends_with("ies")) return {word.substr(0, word.size() - 3), true};
  if (word.size() >= 4 && word.ends_with('s') && !word.ends_with("ss") && !word.ends_with("us") && !word.ends_with("is"))
    return {word.substr(0, word.size() - 1), false};
  return {word, false};
}

// Finds a stem among a question's terms: most words are turned away by
// their first byte or their length before any comparison.
class TermMatcher {
 public:
  explicit TermMatcher(const std::vector<std::string>& terms) : terms_(terms) {
    for (std::size_t t = 0; t < terms_.size(); ++t) {
      const std::string& term = terms_[t];
      if (term.empty()) continue;
      by_first_[static_cast<unsigned char>(term.front())].push_back(t);
      longest_ = std::max(longest_, term.size());
    }
  }
  // The first term's place (in the terms' order) equal to the stem, or -1.
  std::ptrdiff_t find(const Stem& stem) const {
    std::size_t size = stem.size();
    if (size == 0 || size > longest_) return -1;
    for (std::size_t t : by_first_[static_cast<unsigned char>(stem.body.empty() ? 'y' : stem.body.front())]) {
      const std::string& term = terms_[t];
      if (term.size() != size) continue;
      if (stem.plus_y ? term.back() == 'y' && std::string_view(term).substr(0, size - 1) == stem.body : term == stem.body)
        return static_cast<std::ptrdiff_t>(t);
    }
    return -1;
  }

 private:
  const std::vector<std::string>& terms_;
  std::array<std::vector<std::size_t>, 256> by_first_;  // the terms starting with each byte, in order
  std::size_t longest_ = 0;
};

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::string lower;
  text::lower_into(text, lower);
  std::vector<std::string> words;
  for_each_word(lower, [&](std::string_view word) { words.emplace_back(word); });
  return words;
}

std::string stem_word(std::string_view word) { return stem_of(word).text(); }

std::ptrdiff_t TextTerms::find(std::string_view stem) const {
  // Stem i is stems[stem_ends[i - 1], stem_ends[i]).
  auto at = [&](std::size_t i) {
    std::size_t from = i == 0 ? 0 : stem_ends[i - 1];
    return std::string_view(stems).substr(from, stem_ends[i] - from);
  };
  std::size_t low = 0, high = stem_ends.size();
  while (low < high) {
    std::size_t mid = (low + high) / 2;
    if (at(mid) < stem)
      low = mid + 1;
    else
      high = mid;
  }
  return low < stem_ends.size() && at(low) == stem ? static_cast<std::ptrdiff_t>(low) : -1;
}

void TextTerms::index_pieces() {
  // Counted by stem first, then each piece's counts put in their stem's place.
  posting_ends.assign(stem_ends.size(), 0);
  words = 0;
  for (const auto& piece : pieces) {
    words += piece.words;
    for (std::uint32_t c : piece.counts) ++posting_ends[c >> count_bits];
  }
  std::uint32_t sum = 0;
  for (auto& end : posting_ends) end = sum += end;
  postings.assign(sum, 0);
  std::vector<std::uint32_t> filled(stem_ends.size(), 0);
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    for (std::uint32_t c : pieces[p].counts) {
      std::uint32_t stem = c >> count_bits;
      std::uint32_t from = stem == 0 ? 0 : posting_ends[stem - 1];
      postings[from + filled[stem]++] = p << count_bits | (c & ((1u << count_bits) - 1));
    }
  }
}

namespace {

// The distinct stems of one text, numbered as they are first met: an open
// table (a power of two of slots, at most half full) of places in one run
// of the stems' bytes, so a stem met again costs a hash and one comparison,
// and no stem is copied more than once.
class StemNumbers {
 public:
  // The stem's number, and whether this is its first meeting.
  std::pair<std::uint32_t, bool> number(std::string_view stem) {
    if ((ends_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hash(stem);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.number == empty) {
        slot = {h, static_cast<std::uint32_t>(ends_.size())};
        bytes_.append(stem);
        ends_.push_back(bytes_.size());
        return {slot.number, true};
      }
      if (slot.hash == h && at(slot.number) == stem) return {slot.number, false};
    }
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view at(std::uint32_t number) const {
    std::size_t from = number == 0 ? 0 : ends_[number - 1];
    return std::string_view(bytes_).substr(from, ends_[number] - from);
  }

 private:
  static constexpr std::uint32_t empty = ~std::uint32_t{0};
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = empty;
  };
  // Eight bytes at a time, each step a multiply and a shift.
  static std::uint64_t hash(std::string_view s) {
    std::uint64_t h = 0x9E37'79B9'7F4A'7C15ull ^ s.size();
    auto mix = [&](std::uint64_t word) {
      h = (h ^ word) * 0xBF58'476D'1CE4'E5B9ull;
      h ^= h >> 31;
    };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      mix(word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    mix(tail);
    return h;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == empty) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].number != empty) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace

std::optional<TextTerms> count_terms(std::string_view text, const std::vector<TextRange>& pieces) {
  // Stems get a number as they are first met, and each piece's counts are
  // gathered by number (`last` says which piece a number's count is for);
  // the numbers are put in the stems' sorted order at the end.
  StemNumbers numbers;
  std::vector<std::uint32_t> last, count;
  std::vector<std::vector<std::uint64_t>> met(pieces.size());  // each piece's counts: number << 32 | count
  std::vector<std::uint32_t> words(pieces.size());
  std::vector<std::uint32_t> in_piece;
  std::string lower, with_y;
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    text::lower_into(text.substr(pieces[p].first, pieces[p].second - pieces[p].first), lower);
    in_piece.clear();
    for_each_word(lower, [&](std::string_view word) {
      Stem stem = stem_of(word);
      std::string_view key = stem.body;
      if (stem.plus_y) key = with_y.assign(stem.body).append(1, 'y');
      auto [number, fresh] = numbers.number(key);
      if (fresh) {
        last.push_back(p);
        count.push_back(0);
        in_piece.push_back(number);
      } else if (last[number] != p) {
        last[number] = p;
        count[number] = 0;
        in_piece.push_back(number);
      }
      ++count[number];
      ++words[p];
    });
    met[p].reserve(in_piece.size());
    for (std::uint32_t number : in_piece) met[p].push_back(std::uint64_t{number} << 32 | count[number]);
  }
  if (numbers.size() > TextTerms::max_stems) return std::nullopt;
  std::vector<std::uint32_t> order(numbers.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return numbers.at(a) < numbers.at(b); });
  std::vector<std::uint32_t> index(numbers.size());  // a number's place in the sorted order
  TextTerms terms;
  terms.stem_ends.reserve(order.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    index[order[i]] = i;
    terms.stems += numbers.at(order[i]);
    terms.stem_ends.push_back(static_cast<std::uint32_t>(terms.stems.size()));
  }
  terms.pieces.resize(pieces.size());
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    auto& counts = terms.pieces[p].counts;
    counts.reserve(met[p].size());
    for (std::uint64_t c : met[p])
      counts.push_back(index[c >> 32] << TextTerms::count_bits | static_cast<std::uint32_t>(c & 0xFFFF'FFFF));
    std::sort(counts.begin(), counts.end());
    terms.pieces[p].words = words[p];
  }
  terms.index_pieces();
  return terms;
}

bool is_stop_word(std::string_view word) {
  return std::find(stop_words.begin(), stop_words.end(), word) != stop_words.end();
}

std::vector<std::string> query_terms(std::string_view question) {
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (auto& word : split_words(question))
    if (seen.insert(word).second) distinct.push_back(std::move(word));
  std::vector<std::string> kept;
  for (const auto& word : distinct)
    if (!is_stop_word(word)) kept.push_back(word);
  if (kept.empty()) kept = distinct;
  std::vector<std::string> terms;
  std::unordered_set<std::string> stems;
  for (const auto& word : kept) {
    std::string stem = stem_word(word);
    if (stems.insert(stem).second) terms.push_back(std::move(stem));
  }
  return terms;
}

std::vector<std::string> passage_terms(std::string_view text) {
  std::string lower;
  text::lower_into(text, lower);
  std::vector<std::string> terms;
  for_each_word(lower, [&](std::string_view word) { terms.push_back(stem_of(word).text()); });
  return terms;
}

namespace {

// The passages a question's words reach, each with its length and its
// counts of the question's terms (nq of them at tf[place * nq]), and what
// the scores need of every passage: their number, their summed lengths and
// each term's document frequency.
struct Reached {
  explicit Reached(std::size_t terms) : nq(terms), df(terms, 0) {}
  std::size_t nq;
  std::vector<std::size_t> positions;
  std::vector<std::uint32_t> lengths;
  std::vector<std::uint32_t> tf;
  std::vector<double> df;
  double total = 0;
  std::uint32_t* add(std::size_t position, std::uint32_t length) {
    positions.push_back(position);
    lengths.push_back(length);
    tf.resize(tf.size() + nq, 0);
    return tf.data() + tf.size() - nq;
  }
};

// A run of passages that are every piece of one file's counted words, in
// order: its length, or 0 when the passages at `p` are not one.
std::size_t whole_run(const std::vector<Passage>& passages, std::size_t p) {
  const TextTerms* terms = passages[p].terms();
  if (!terms || passages[p].piece != 0 || terms->pieces.empty()) return 0;
  const std::size_t k = terms->pieces.size();
  if (passages.size() - p < k) return 0;
  for (std::size_t i = 1; i < k; ++i)
    if (passages[p + i].facts != passages[p].facts || passages[p + i].piece != i) return 0;
  return k;
}

// A whole file's passages from p on, read through its stems' pieces: only
// the pieces the question's terms reach are touched. `slot` is scratch, -1
// for every piece on entry and on return.
void reach_file(const TextTerms& terms, std::size_t p, const std::vector<std::string>& q, Reached& out,
                std::vector<std::ptrdiff_t>& slot) {
  constexpr std::uint32_t count_mask = (1u << TextTerms::count_bits) - 1;
  const std::size_t first = out.positions.size();
  if (slot.size() < terms.pieces.size()) slot.resize(terms.pieces.size(), -1);
  out.total += static_cast<double>(terms.words);
  for (std::size_t t = 0; t < q.size(); ++t) {
    std::ptrdiff_t stem = terms.find(q[t]);
    if (stem < 0) continue;
    std::uint32_t from = stem == 0 ? 0 : terms.posting_ends[stem - 1], to = terms.posting_ends[stem];
    out.df[t] += to - from;
    for (std::uint32_t i = from; i < to; ++i) {
      std::uint32_t piece = terms.postings[i] >> TextTerms::count_bits;
      std::ptrdiff_t& at = slot[piece];
      if (at < 0) {
        at = static_cast<std::ptrdiff_t>(out.positions.size());
        out.add(p + piece, terms.pieces[piece].words);
      }
      out.tf[static_cast<std::size_t>(at) * out.nq + t] = terms.postings[i] & count_mask;
    }
  }
  for (std::size_t c = first; c < out.positions.size(); ++c) slot[out.positions[c] - p] = -1;
}

// One passage on its own: from its piece's counted words, or from its text.
void reach_passage(const Passage& passage, std::size_t p, const std::vector<std::string>& q, const TermMatcher& matcher,
                   Reached& out, std::string& lower) {
  std::vector<std::uint32_t> counts(q.size(), 0);
  std::uint32_t length = 0;
  if (const TextTerms* terms = passage.terms()) {
    const auto& piece = terms->pieces[passage.piece];
    length = piece.words;
    for (std::size_t t = 0; t < q.size(); ++t) {
      std::ptrdiff_t stem = terms->find(q[t]);
      if (stem < 0) continue;
      auto number = static_cast<std::uint32_t>(stem);
      auto at = std::lower_bound(piece.counts.begin(), piece.counts.end(), number << TextTerms::count_bits);
      if (at != piece.counts.end() && *at >> TextTerms::count_bits == number)
        counts[t] = *at & ((1u << TextTerms::count_bits) - 1);
    }
  } else {
    text::lower_into(passage.text(), lower);
    for_each_word(lower, [&](std::string_view word) {
      ++length;
      if (auto t = matcher.find(stem_of(word)); t >= 0) ++counts[t];
    });
  }
  out.total += length;
  if (std::all_of(counts.begin(), counts.end(), [](std::uint32_t c) { return c == 0; })) return;
  for (std::size_t t = 0; t < q.size(); ++t) out.df[t] += counts[t] > 0 ? 1 : 0;
  std::copy(counts.begin(), counts.end(), out.add(p, length));
}

}  // namespace

std::vector<ScoredPassage> rank_passages(std::string_view question, const std::vector<Passage>& passages,
                                         std::size_t wanted) {
  std::vector<ScoredPassage> scored;
  std::vector<std::string> q = query_terms(question);
  if (q.empty() || passages.empty() || wanted == 0) return scored;
  // Every piece of a file's counted words is read through its index;
  // other passages one by one. Lengths and frequencies are whole numbers,
  // so their sums are exact whatever the order.
  const std::size_t nq = q.size();
  TermMatcher matcher(q);
  Reached reached(nq);
  std::vector<std::ptrdiff_t> slot;
  std::string lower;
  for (std::size_t p = 0; p < passages.size();) {
    if (std::size_t run = whole_run(passages, p)) {
      reach_file(*passages[p].terms(), p, q, reached, slot);
      p += run;
    } else {
      reach_passage(passages[p], p, q, matcher, reached, lower);
      ++p;
    }
  }
  const double n = static_cast<double>(passages.size());
  const double avgdl = reached.total / n;
  std::vector<double> idf(nq);
  for (std::size_t t = 0; t < nq; ++t) idf[t] = std::log(1.0 + (n - reached.df[t] + 0.5) / (reached.df[t] + 0.5));
  scored.reserve(reached.positions.size());
  for (std::size_t c = 0; c < reached.positions.size(); ++c) {
    double dl = static_cast<double>(reached.lengths[c]);
    double score = 0;
    for (std::size_t t = 0; t < nq; ++t) {
      std::uint32_t count = reached.tf[c * nq + t];
      if (count == 0) continue;
      double f = count;
      score += idf[t] * f * 2.5 / (f + 1.5 * (0.25 + 0.75 * dl / avgdl));
    }
    std::size_t p = reached.positions[c];
    if (score > 0) scored.push_back({&passages[p], score, p});
  }
  // Best first, equal scores in list order.
  auto better = [](const ScoredPassage& a, const ScoredPassage& b) {
    return a.score != b.score ? a.score > b.score : a.position < b.position;
  };
  if (scored.size() > wanted) {
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(wanted), scored.end(), better);
    scored.resize(wanted);
  } else {
    std::sort(scored.begin(), scored.end(), better);
  }
  return scored;
}

}  // namespace tovrin::retrieval
