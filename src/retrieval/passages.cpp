// Passages of the household's files and their ranking against a question:
// the cutter, words and stems, question and passage terms, and BM25.
#include <algorithm>
#include <array>
#include <cmath>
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
std::vector<std::string> cut_chars(const Chars& chars, std::size_t w, Piece&& piece) {
  std::vector<std::string> pieces;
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

std::optional<std::string> cut_passages(const fs::path& path, std::string_view extension, std::uint64_t size,
                                        const FileListing& listing, std::vector<Passage>& out) {
  FileVerdict verdict = classify_file(path, extension, size);
  if (is_older_file(listing, path)) return std::nullopt;
  std::string origin = text::scrub_utf8(path.native());
  if (auto* picture = std::get_if<PictureText>(&verdict)) {
    out.push_back({origin, picture->text});
    return std::nullopt;
  }
  if (!std::holds_alternative<Readable>(verdict)) return std::nullopt;
  auto body = read_file_text(path, extension);
  if (!body) return std::nullopt;
  for (auto& piece : cut_text(*body)) out.push_back({origin, std::move(piece)});
  return body;
}

std::vector<Passage> folder_passages(const std::vector<fs::path>& folders) {
  FileListing listing = keep_newest_files(folders);
  std::vector<Passage> out;
  for (const auto& folder : folders)
    walk_candidate_files(folder, 0, [&](const fs::path& path, std::string_view ext, std::uint64_t size) {
      cut_passages(path, ext, size, listing, out);
    });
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

std::vector<ScoredPassage> rank_passages(std::string_view question, const std::vector<Passage>& passages,
                                         std::size_t wanted) {
  std::vector<ScoredPassage> scored;
  std::vector<std::string> q = query_terms(question);
  if (q.empty() || passages.empty() || wanted == 0) return scored;
  // Per passage: its length in terms and how often each question term
  // occurs, read in one pass over its lower-cased text (one buffer for
  // every passage, no copy of a word).
  const std::size_t nq = q.size();
  TermMatcher matcher(q);
  std::vector<std::size_t> lengths(passages.size());
  std::vector<std::uint32_t> tf(passages.size() * nq, 0);  // passage p's counts at p * nq
  std::string lower;
  double total = 0;
  for (std::size_t p = 0; p < passages.size(); ++p) {
    text::lower_into(passages[p].text, lower);
    std::size_t count = 0;
    std::uint32_t* counts = tf.data() + p * nq;
    for_each_word(lower, [&](std::string_view word) {
      ++count;
      if (auto t = matcher.find(stem_of(word)); t >= 0) ++counts[t];
    });
    lengths[p] = count;
    total += static_cast<double>(count);
  }
  const double n = static_cast<double>(passages.size());
  const double avgdl = total / n;
  std::vector<double> idf(nq);
  for (std::size_t t = 0; t < nq; ++t) {
    double df = 0;
    for (std::size_t p = 0; p < passages.size(); ++p) df += tf[p * nq + t] > 0 ? 1 : 0;
    idf[t] = std::log(1.0 + (n - df + 0.5) / (df + 0.5));
  }
  for (std::size_t p = 0; p < passages.size(); ++p) {
    if (lengths[p] == 0) continue;
    double dl = static_cast<double>(lengths[p]);
    double score = 0;
    for (std::size_t t = 0; t < nq; ++t) {
      std::uint32_t count = tf[p * nq + t];
      if (count == 0) continue;
      double f = count;
      score += idf[t] * f * 2.5 / (f + 1.5 * (0.25 + 0.75 * dl / avgdl));
    }
    if (score > 0) scored.push_back({&passages[p], score, p});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredPassage& a, const ScoredPassage& b) { return a.score > b.score; });
  if (scored.size() > wanted) scored.resize(wanted);
  return scored;
}

}  // namespace tovrin::retrieval
