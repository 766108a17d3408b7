// Which staff member answers a household question, decided without the AI:
// the member the question names, then the member its words point to, then
// the member whose files match it best.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <future>

#include "core/text.h"
#include "files/files.h"
#include "staff/staff_internal.h"

namespace tovrin::staff {
namespace {

using Words = std::span<const std::string_view>;

// The one-word lists are compared with whole lower-cased words, so each inflected form needs its
// own entry: "spend" does not cover "spending". An entry holding a space could not match there,
// since words are split at spaces.
constexpr std::array<std::string_view, 11> MONEY = {"spend",       "spent",        "payee",       "budget",
                                                    "expense",     "spending",     "expenses",    "transaction",
                                                    "subscription", "transactions", "subscriptions"};
constexpr std::array<std::string_view, 16> PROPERTY = {
    "renew",    "policy",   "renews",   "insured",  "renewal",   "premium",    "tenancy",    "mortgage",
    "warranty", "landlord", "passport", "insurance", "appraisal", "deductible", "warranties", "endorsement"};
constexpr std::array<std::string_view, 3> LICENCE = {"license", "licence", "registration"};
// The word just before a licence word must be one of these. "s" is here because the apostrophe
// splits "driver's license" into "driver", "s" and "license".
constexpr std::array<std::string_view, 9> LICENCE_OWNER = {"s",      "my",      "our",     "the",    "car",
                                                           "boat",   "driver",  "drivers", "vehicle"};
// Phrases are searched in the lowered text itself, not in its words, because they span a space.
constexpr std::array<std::string_view, 3> LEASE = {"my lease", "our lease", "the lease"};
constexpr std::array<std::string_view, 16> MEAL = {"meal",    "cook",    "lunch",   "meals",     "pantry",    "fridge",
                                                   "recipe",  "dinner",  "freezer", "recipes",   "dinners",   "lunches",
                                                   "cooking", "breakfast", "groceries", "ingredients"};
constexpr std::array<std::string_view, 5> EXPIRY = {"expire", "expiry", "expires", "expired", "expiring"};
constexpr std::array<std::string_view, 4> RUNNING_LOW = {"low on", "running low", "run out of", "ran out of"};
constexpr std::array<std::string_view, 9> STUDY = {"quiz",    "exam",     "study",    "lesson",    "chapter",
                                                   "homework", "studying", "textbook", "flashcards"};
constexpr std::array<std::string_view, 12> GARDEN = {"garden", "gardening", "lawn",    "mow",   "mowing",     "frost",
                                                     "prune",  "pruning",   "weeding", "weeds", "hydrangeas", "roses"};
// Kept apart from the money words because these are tested last: "Who paid for the roses" goes to
// garden-lawn, since "roses" is met before "paid" is tried.
constexpr std::array<std::string_view, 7> ACCOUNT = {"charges", "statement", "statements", "receipt",
                                                     "receipts", "bills",    "paid"};

struct SpokenName {
  std::string_view phrase;
  std::string_view id;
};
// Phrases must be lower case with single spaces and no punctuation, the form spoken_member gives
// the question before it searches.
constexpr std::array<SpokenName, 6> SPOKEN = {{{"property records", "property-records"},
                                               {"home accountant", "home-accountant"},
                                               {"home chef", "home-chef"},
                                               {"family educator", "family-educator"},
                                               {"garden and lawn", "garden-lawn"},
                                               {"archivist", "archivist"}}};

// U8_NEXT gives a negative value for malformed UTF-8, which therefore separates words. Combining
// marks are neither letters nor numbers, so they separate words as well.
bool alphanumeric(UChar32 c) {
  if (c < 0) return false;
  if (u_isalpha(c)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Maximal runs of letters and numbers of any script.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(text.size()); i < n;) {
    // U8_NEXT moves i past the whole code point, so its start is kept to copy all of its bytes.
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
    if (alphanumeric(c)) {
      word.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // gathered.
      word.clear();
    }
  }
  // A text that ends in a letter or number has no separator after it to close its last word.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool contains_any(std::string_view text, Words phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

bool member_reads(std::string_view id) { return read_agent_md(id).has_value(); }

bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool matches_any_word(const std::vector<std::string>& words, std::span<const std::string_view> list) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  });
}

// Rebuilds the question as words with one space around each, so a phrase matches only at word
// boundaries: "Ask Garden & Lawn!" becomes " ask garden and lawn " and gives garden-lawn.
std::optional<std::string> spoken_member(std::string_view question) {
  std::string lowered = text::lower(question);
  std::string spaced;
  for (char c : lowered) {
    if (c == '&')
      spaced += " and ";
    else
      spaced += c;
  }
  std::string padded = " ";
  for (const auto& w : words_of(spaced)) padded += w + " ";
  std::optional<std::string> chosen;
  std::size_t earliest = std::string::npos;
  for (const auto& name : SPOKEN) {
    auto at = padded.find(" " + std::string(name.phrase) + " ");
    // A phrase that is absent gives npos, which is never below earliest, so it cannot be chosen.
    // The name standing first in the question wins, whatever its place in the table.
    if (at < earliest) {
      earliest = at;
      chosen = std::string(name.id);
    }
  }
  return chosen;
}

// The first family that matches decides, so the order of the tests is part of the result: a
// question with "budget" and "dinners" goes to home-accountant.
std::optional<std::string> word_family_member(std::string_view question) {
  std::string lowered = text::lower(question);
  auto words = words_of(lowered);
  auto any = [&](Words list) { return matches_any_word(words, list); };
  if (any(MONEY)) return "home-accountant";
  bool licence = false;
  // Starts at the second word because each licence word is judged with the one before it: "my
  // licence" counts, "fishing licence" does not.
  for (std::size_t i = 1; i < words.size() && !licence; ++i)
    licence = matches_any_word({words[i]}, LICENCE) && matches_any_word({words[i - 1]}, LICENCE_OWNER);
  // A meal word overrides a property word: "warranty" with "freezer" gives home-chef. Testing this
  // before the expiry words sends "when does the passport expire" to property-records.
  if (any(PROPERTY) || licence || contains_any(lowered, LEASE)) return any(MEAL) ? "home-chef" : "property-records";
  // Expiry words that reach this point came without a property word, so they are taken to be about
  // food.
  if (any(MEAL) || any(EXPIRY) || contains_any(lowered, RUNNING_LOW)) return "home-chef";
  if (any(STUDY) || lowered.find("test me") != std::string::npos) return "family-educator";
  if (any(GARDEN)) return "garden-lawn";
  if (any(ACCOUNT)) return "home-accountant";
  return std::nullopt;
}

// The matched count comes from the single best passage, so terms spread over several passages do
// not add up.
std::optional<QuestionScore> score_staff_question(std::string_view question,
                                                  const std::vector<retrieval::Passage>& passages) {
  auto terms = retrieval::query_terms(question);
  auto best = retrieval::rank_passages(question, passages, 1);
  if (best.empty()) return std::nullopt;
  auto found = retrieval::passage_terms(best.front().passage->text());
  std::size_t matched = static_cast<std::size_t>(std::count_if(terms.begin(), terms.end(), [&](const std::string& t) {
    return std::find(found.begin(), found.end(), t) != found.end();
  }));
  return QuestionScore{best.front().score, matched, terms.size()};
}

Result<std::optional<RoutedMember>> route_household_question(std::string_view question,
                                                             const std::vector<std::string>& staff_ids,
                                                             bool has_attachment, const RoutingChecks& checks) {
  using None = std::optional<RoutedMember>;
  if (has_attachment) return None{};
  // Calling an empty std::function throws, so each check is tested before it is called.
  if (checks.calendar_answers && checks.calendar_answers(question)) return None{};
  if (checks.asks_about_app && checks.asks_about_app(question)) return None{};

  std::optional<std::string> chosen;
  auto spoken = spoken_member(question);
  auto family = word_family_member(question);
  // A named member that is not in staff_ids, or whose file does not read, does not end the search;
  // the word family is tried next, then the files.
  if (spoken && listed(staff_ids, *spoken) && member_reads(*spoken)) {
    chosen = spoken;
  } else if (family && listed(staff_ids, *family) && member_reads(*family)) {
    chosen = family;
  } else {
    // Each candidate's files are read and scored on a thread of its own;
    // the best is then chosen in member order.
    std::vector<StaffMember> candidates;
    // The list must be complete before scoring starts: the tasks hold references to its elements,
    // which a later push_back could move.
    for (auto& member : load_staff_members())
      if (listed(staff_ids, member.id) && member.id != "builder" && member_reads(member.id))
        candidates.push_back(std::move(member));
    if (candidates.empty()) return None{};
    auto home = text::home_folder();
    if (!home) return fail("HOME not set");
    // Declared after candidates and home, so it is destroyed before them. A future from std::async
    // waits for its task when destroyed, which keeps those references valid on an early exit too.
    std::vector<std::future<std::optional<QuestionScore>>> scoring;
    for (const auto& member : candidates)
      scoring.push_back(std::async(std::launch::async, [&question, &member, &home] {
        return score_staff_question(question, gather_staff_files(member.folders, *home));
      }));
    struct Best {
      std::string id;
      QuestionScore score;
    };
    std::optional<Best> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      auto score = scoring[i].get();
      // At least two terms and a third of all terms must match: of 7 terms, 2 fail (6 < 7) and 3
      // pass (9 >= 7). A question with a single term is never routed by files.
      if (!score || score->matched < 2 || 3 * score->matched < score->terms) continue;
      // More matched terms win, then the higher score. On a full tie the later member replaces the
      // earlier one.
      if (!best || score->matched > best->score.matched ||
          (score->matched == best->score.matched && !(best->score.score > score->score)))
        best = Best{candidates[i].id, *score};
    }
    if (best) chosen = best->id;
  }
  if (!chosen) return None{};
  // Read again because only the id was kept, and the name is needed too. If the file no longer
  // reads by now, the question goes to no member.
  auto member = read_agent_md(*chosen);
  if (!member) return None{};
  return None{RoutedMember{member->id, member->name}};
}

}  // namespace tovrin::staff
