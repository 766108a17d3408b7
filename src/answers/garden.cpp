// The garden's week: recurring care that falls due, jobs with a deadline
// and a date, jobs tied to the coming frost, and the frost dates.
#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "answers/answers.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"
#include "core/text.h"

namespace tovrin::answers {

using namespace detail;

namespace {

// Builds the text of the garden's week out of recurring care, bulleted jobs and frost dates. Jobs
// become entries keyed by days from today and are sorted into this week or coming up, while frost
// dates are keyed by day number in a list of their own. The files are walked twice: the first walk
// gathers the frost dates, from which the next frost is picked, and the second needs that frost
// for jobs that name it without a date. If there are no jobs there is no answer, even when frost
// dates were found.
struct Entry {
  std::int64_t key = 0;
  std::string text;
};

struct FrostDate {
  std::int64_t day = 0;
  std::string label;
};

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string_view without_trailing_dot(std::string_view s) {
  while (s.ends_with('.')) s.remove_suffix(1);
  return s;
}

std::string_view strip_bullets(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '*' || s.front() == '-')) s.remove_prefix(1);
  return s;
}

// The label of a frost date: the last piece of the text before it.
std::string frost_label(std::string_view before, std::string_view through_date) {
  std::string_view t = trim_end(before);
  std::string_view search = t;
  // A closing mark is left out of the search so that the separator found is the one before the
  // last piece. "Beds cleared, first frost," gives "first frost" and not an empty piece.
  if (!search.empty() && (search.back() == ',' || search.back() == '.' || search.back() == ';')) search.remove_suffix(1);
  std::size_t sep = search.find_last_of(",.;");
  std::string_view piece = sep == std::string_view::npos ? t : t.substr(sep + 1);
  piece = trim(piece);
  while (!piece.empty() && (piece.back() == ' ' || piece.back() == ',' || piece.back() == ':')) piece.remove_suffix(1);
  // With nothing before the date, the text up to the date's end stands in as the label.
  if (piece.empty()) return std::string(trim(through_date));
  return std::string(piece);
}

// Works from the text of the recurring care answer, so it depends on that wording: a line starts
// with "- ", has ": last" after the name and "= " before the due day. A line that lacks one of
// these, or whose due day cannot be read, gives no entry.
void care_jobs(const std::vector<FileText>& files, std::int64_t today, WorkingsCache* cache, std::vector<Entry>& week,
               std::vector<Entry>& coming) {
  auto care = recurring_care_answer(files, today, cache);
  if (!care) return;
  for (auto line : split_lines(*care)) {
    if (!line.starts_with("- ")) continue;
    std::string_view rest = line.substr(2);
    std::size_t last = rest.find(": last");
    if (last == std::string_view::npos) continue;
    std::string_view name = rest.substr(0, last);
    std::size_t eq = rest.find("= ");
    if (eq == std::string_view::npos) continue;
    auto due = calendar::parse_day(rest.substr(eq + 2, 10));
    if (!due) continue;
    std::string note;
    std::size_t done_at = rest.find(": last ");
    if (done_at != std::string_view::npos) {
      // ": last " is seven characters and an ISO date ten. When the date cannot be read the job is
      // still listed, without the note.
      std::string_view done = rest.substr(done_at + 7, 10);
      if (auto done_day = calendar::parse_day(done))
        note = fmt::format("; last done {} ({})", done, days_phrase(*done_day - today));
    }
    std::int64_t days = *due - today;
    std::string status = days < 0    ? fmt::format("overdue: it fell due {} ({}){}", day_iso(*due), days_phrase(days), note)
                         : days == 0 ? fmt::format("due today ({}){}", day_iso(today), note)
                                     : fmt::format("due {} ({}){}", day_iso(*due), days_phrase(days), note);
    Entry entry{days, fmt::format("{}: {}", name, status)};
    // Overdue jobs and those due up to six days ahead are this week's, matching the heading's
    // today to today + 6. Days 7 to 30 are coming up, and later ones are dropped.
    if (days < 7) week.push_back(std::move(entry));
    else if (days <= 30) coming.push_back(std::move(entry));
  }
}

}  // namespace

std::optional<std::string> garden_week_answer(const std::vector<FileText>& files, std::int64_t today,
                                              WorkingsCache* cache) {
  std::vector<Entry> week, coming, dates;
  care_jobs(files, today, cache, week, coming);
  // The files' passes: the cache's, or made here once for both walks below.
  WorkingsCache own;
  // Both walks go through `passes`, so a file's pass can be shared whether or not the caller gave
  // a cache.
  WorkingsCache& passes = cache ? *cache : own;

  std::vector<FrostDate> frosts;
  std::string scratch;
  for (const auto& file : files) {
    FilePass& pass = passes.workings(file).pass;
    const auto& lines = pass.lines();
    // A clause of a plain ASCII line names the frost only when its line does;
    // other lines are lower-cased clause by clause.
    std::vector<bool> frosty(lines.size(), false);
    for (std::size_t at : pass.lines_holding("frost")) frosty[at] = true;
    for (std::size_t at = 0; at < lines.size(); ++at) {
      if (!frosty[at] && pass.ascii(at)) continue;
      std::string_view rest = strip_bullets(trim(lines[at]));
      while (true) {
        std::size_t semi = rest.find(';');
        std::string_view clause = rest.substr(0, semi);
        std::string_view lowered = pass.lowered_piece(at, clause, scratch);
        // A clause with " by " is a job with a deadline, so its date is not taken as a frost date.
        if (has(lowered, "frost") && !has(lowered, " by ")) {
          std::size_t from = 0;
          // One clause may hold several dates. Each is labelled from the text since the date
          // before it.
          while (auto date = find_dates(clause, from, true, today, false)) {
            std::string label = frost_label(clause.substr(from, date->start - from), clause.substr(from, date->end - from));
            // Each date needs the frost in its own label. In "First frost 2025-10-10, clear beds
            // 2025-10-20" the second label is "clear beds", and that date is passed over.
            if (has(lower(label), "frost")) {
              frosts.push_back(FrostDate{date->day, label});
              // Past frost dates are not listed for the reader.
              if (date->day >= today)
                dates.push_back(Entry{date->day, fmt::format("{} {} ({})", label, day_iso(date->day),
                                                             days_phrase(date->day - today))});
            }
            from = date->end;
          }
        }
        if (semi == std::string_view::npos) break;
        rest = rest.substr(semi + 1);
      }
    }
  }
  // Puts the earliest day first, so the search below finds the nearest coming frost.
  std::sort(frosts.begin(), frosts.end(),
            [](const FrostDate& a, const FrostDate& b) { return std::tie(a.day, a.label) < std::tie(b.day, b.label); });
  // Labels with "last " are passed over, so a last frost is not used as the coming one that jobs
  // wait for.
  auto reference = std::find_if(frosts.begin(), frosts.end(), [&](const FrostDate& f) {
    return f.day >= today && !has(lower(f.label), "last ");
  });

  static constexpr std::array<std::string_view, 5> deadline_words = {" by ", "before ", "deadline", " due ", "until "};
  for (const auto& file : files) {
    FilePass& pass = passes.workings(file).pass;
    const auto& lines = pass.lines();
    for (std::size_t n = 0; n < lines.size(); ++n) {
      std::string_view line = trim(lines[n]);
      if (!line.starts_with("- ") && !line.starts_with("* ")) continue;
      std::string_view job = without_trailing_dot(line.substr(2));
      // The words looked for are ASCII, so positions in the ASCII-lowered line hold for the line itself.
      std::string ascii_lowered = pass.ascii(n) ? std::string() : text::lower_ascii(line);
      std::string_view lowered = pass.ascii(n) ? pass.lowered_piece(n, line, scratch) : ascii_lowered;
      // Repeating jobs are left to care_jobs, which would otherwise list the same care a second
      // time.
      if (has(lowered, "every ")) continue;
      std::optional<std::size_t> first;
      for (auto w : deadline_words) {
        std::size_t at = lowered.find(w);
        // Keeps the earliest of the words, and the date is then looked for from there on, so a
        // date written before the deadline word is not taken.
        if (at != std::string::npos && (!first || at < *first)) first = at;
      }
      bool frost = has(lowered, "frost");
      // A line that names the frost needs " by " to count as a dated job here. "Lift dahlias
      // before the frost" goes on to the frost branch, though "before " is a deadline word.
      if (first && (!frost || has(lowered, " by "))) {
        if (auto date = find_dates(line, *first, true, today, false)) {
          std::int64_t days = date->day - today;
          std::string when = days < 0 ? "overdue, " + days_phrase(days) : days_phrase(days);
          Entry entry{days, fmt::format("{} ({})", job, when)};
          // Jobs up to 14 days ahead, overdue ones included, go in the week's list, and days 15 to
          // 60 are coming up. A job further off is dropped, and the continue keeps it out of the
          // frost branch too.
          if (days < 15) week.push_back(std::move(entry));
          else if (days <= 60) coming.push_back(std::move(entry));
          continue;
        }
      }
      // Just for lines with no date of their own; the coming frost's date stands in for it. `days`
      // cannot be negative, as the reference is today or later.
      if (frost && !find_dates(line, 0, true, today, false) && reference != frosts.end()) {
        std::int64_t days = reference->day - today;
        Entry entry{days, fmt::format("{} ({} {}, {})", job, reference->label, day_iso(reference->day), days_phrase(days))};
        // With frost in 10 days, a job to do "before" it belongs to this week, while one for after
        // it is listed as coming up.
        if (days < 15 && has(lowered, "before")) week.push_back(std::move(entry));
        else if (days < 61) coming.push_back(std::move(entry));
      }
    }
  }
  if (week.empty() && coming.empty()) return std::nullopt;
  // The key is days from today in two lists and a day number in the third, but each list is sorted
  // by itself. Text breaks ties, so the order does not depend on the files' order.
  for (auto* list : {&week, &coming, &dates})
    std::sort(list->begin(), list->end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.key, a.text) < std::tie(b.key, b.text); });

  std::string text =
      fmt::format("Your garden this week, {} {} to {} {}:\nThis week's jobs:\n", calendar::weekday_name(today),
                  day_iso(today), calendar::weekday_name(today + 6), day_iso(today + 6));
  // Reached with an empty week when there are jobs coming up.
  if (week.empty()) text += "- nothing due this week\n";
  for (const auto& e : week) text += "- " + e.text + "\n";
  if (!coming.empty()) {
    text += "Coming up after this week:\n";
    for (const auto& e : coming) text += "- " + e.text + "\n";
  }
  if (!dates.empty()) {
    text += "Dates, not jobs:\n";
    for (const auto& e : dates) text += "- " + e.text + "\n";
  }
  return text;
}

}  // namespace tovrin::answers
