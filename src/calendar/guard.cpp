// Reply checks after the AI has answered: echoed file blocks taken out, a
// claim to have changed a calendar replaced by the read-only notice, and a
// day called free against an all-day event replaced by the calendar's answer.
#include <algorithm>

#include "calendar/calendar.h"
#include "core/text.h"

namespace tovrin::calendar {

namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::ranges::find(list, word) != list.end();
}

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

// Lower-cased with U+2019 made "'".
std::string reply_text(std::string_view reply) {
  std::string t = text::lower(reply);
  // U+2019 is three bytes in UTF-8. With it folded, the word lists below need only the straight
  // form of words such as "it's" and "i've".
  for (std::size_t at = t.find("\u2019"); at != std::string::npos; at = t.find("\u2019", at + 1))
    t.replace(at, 3, "'");
  return t;
}

// The text without passages between straight double quotes or between
// U+201C and U+201D, the marks included; an unclosed mark stays as it is.
std::string without_quotes(std::string_view t) {
  std::string out;
  std::size_t at = 0;
  while (at < t.size()) {
    if (t[at] == '"') {
      std::size_t end = t.find('"', at + 1);
      if (end != std::string_view::npos) {
        at = end + 1;
        continue;
      }
    } else if (t.substr(at).starts_with("\u201C")) {
      // The search starts three bytes on, past the opening mark itself, and the jump below skips
      // the three bytes of the closing one.
      std::size_t end = t.find("\u201D", at + 3);
      if (end != std::string_view::npos) {
        at = end + 3;
        continue;
      }
    }
    out += t[at++];
  }
  return out;
}

std::vector<std::string> words_of(std::string_view t) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (auto w = next_word(t, at)) words.emplace_back(*w);
  return words;
}

bool is_negation(std::string_view w) {
  // The ending covers contractions such as "don't" and "hasn't" without listing them.
  return one_of(w, {"no", "not", "never", "nothing"}) || (w.size() >= 3 && w.ends_with("n't"));
}

// Whether one of the `count` words before `i` is a negation.
bool negated(const std::vector<std::string>& words, std::size_t i, std::size_t count) {
  for (std::size_t k = 1; k <= count && k <= i; ++k)
    if (is_negation(words[i - k])) return true;
  return false;
}

// Needs a calendar word as well as a scheduling verb, so "add milk to the list" does not count
// although asks_to_schedule accepts its "add".
bool asks_to_change_calendar(std::string_view message) {
  const auto words = alphanumeric_words(text::lower(message));
  const bool calendar_word = std::ranges::any_of(words, [](const std::string& w) {
    return one_of(w, {"calendar", "calendars", "schedule", "meeting", "meetings", "event", "events", "appointment",
                     "appointments"});
  });
  return calendar_word && asks_to_schedule(message);
}

// Looks for a verb of change whose preceding words make it a statement of something done, such as
// "i've added" or "it's been moved". Quoted passages are taken out first, so an event title in
// quotes cannot supply the verb.
bool claims_change(std::string_view reply) {
  const std::string t = without_quotes(reply_text(reply));
  if (t.find("(added)") != std::string::npos) return true;
  const auto words = words_of(t);
  // Starts at the second word because a verb only counts together with the word before it.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!one_of(w, {"put", "added", "moved", "booked", "deleted", "removed", "created", "changed", "updated",
                   "canceled", "cancelled", "scheduled", "postponed", "rescheduled"}))
      continue;
    const std::string& before = words[i - 1];
    const std::string_view two_before = i >= 2 ? std::string_view(words[i - 2]) : std::string_view();
    const bool it_is = before == "it's" || (before == "is" && two_before == "it");
    const bool counts = one_of(before, {"i", "now", "i've", "been"}) || (before == "have" && two_before == "i") ||
                        (it_is && w != "scheduled");
    // The five-word look back lets "nothing has been added" pass: "been" makes the verb count, and
    // "nothing" three words before it cancels that.
    if (counts && !negated(words, i, 5)) return true;
  }
  return false;
}

// An opening "yes" is enough alone. Otherwise "free" or "available" needs a linking word one or
// two places before it and no negation in the four words before it: "saturday is free" counts,
// "saturday is not free" does not.
bool claims_free(std::string_view reply) {
  const auto words = words_of(reply_text(reply));
  if (!words.empty() && words[0] == "yes") return true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "free" && words[i] != "available") continue;
    bool counts = false;
    for (std::size_t k = 1; k <= 2 && k <= i; ++k)
      if (one_of(words[i - k], {"is", "be", "are", "it's", "we're", "looks", "seems", "you're", "they're", "remains"}))
        counts = true;
    if (counts && !negated(words, i, 4)) return true;
  }
  return false;
}

}  // namespace

// Works in two passes: first the blocks and leftover closing tags are cut, then the gaps they
// leave are tidied by reducing each run of blank lines to one and trimming the ends.
std::string strip_file_blocks(std::string_view text) {
  constexpr std::string_view open = "<file name=";
  constexpr std::string_view close = "</file>";
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find(open, at);
    if (start == std::string_view::npos) {
      kept.append(text.substr(at));
      break;
    }
    kept.append(text.substr(at, start - at));
    if (const std::size_t end = text.find(close, start); end != std::string_view::npos) {
      at = end + close.size();
    } else if (const std::size_t newline = text.find('\n', start); newline != std::string_view::npos) {
      // A block that is not closed loses only the rest of its opening line. The newline stays, so
      // the lines after it are kept apart; with no newline either, everything from the tag on
      // goes.
      at = newline;
    } else {
      at = text.size();
    }
  }
  for (std::size_t stray = kept.find(close); stray != std::string::npos; stray = kept.find(close, stray))
    kept.erase(stray, close.size());
  // Equal length means nothing was cut. The text then goes back as it was, with its own blank
  // lines and outer spaces, since the tidying below is only for texts that lost something.
  if (kept.size() == text.size()) return std::string(text);

  std::string out;
  bool last_blank = false;
  std::size_t from = 0;
  // The bound includes kept.size() so that the piece after the last newline is handled too. With
  // no newline left, from ends one past the size and stops the loop.
  while (from <= kept.size()) {
    std::size_t newline = kept.find('\n', from);
    if (newline == std::string::npos) newline = kept.size();
    std::string_view line(kept.data() + from, newline - from);
    // Lines are put back with a bare newline, so CRLF endings become LF in a text that was cut.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool blank = is_blank(line);
    if (!blank || !last_blank) {
      out.append(line);
      out += '\n';
    }
    last_blank = blank;
    from = newline + 1;
  }
  return std::string(text::trim(out));
}

// Blocks are stripped first so that the two claim checks judge only the text that would be shown.
// The change check returns at once, so the read-only notice wins over the calendar's answer when
// both would apply.
chat::ChatReply guard_calendar_reply(std::string_view message, const std::optional<chat::CalendarPart>& calendar,
                                     chat::ChatReply reply) {
  reply.reply = strip_file_blocks(reply.reply);
  reply.read_calendar = calendar.has_value();
  if (asks_to_change_calendar(message) && claims_change(reply.reply)) {
    reply.reply = std::string(read_only_notice);
    reply.source = "app";
    return reply;
  }
  // The answer line is present only where classify_question set it: one day asked about, an
  // availability word in the message and an all-day event on that day. Other replies that call a
  // day free are left as they are.
  if (calendar && calendar->answer_line && claims_free(reply.reply)) {
    reply.reply = *calendar->answer_line;
    reply.source = "calendar";
  }
  return reply;
}

}  // namespace tovrin::calendar
