// Bank and card exports: their rows, the charges that repeat, and a month's
// rows with its totals by payee and by kind of payee.
#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <map>
#include <span>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "answers/answers.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"

namespace tovrin::answers {

using namespace detail;

namespace {

// Gives the leftmost matching column, so a header with both "date" and "posting date" is read by
// whichever stands first.
std::optional<std::size_t> find_column(const std::vector<std::string>& fields, auto&& matches) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (matches(std::string_view(fields[i]))) return i;
  return std::nullopt;
}

// The fields of one CSV line, read as quoted_phrases reads them, into
// buffers kept from line to line: a line without a quote gives views into
// the line itself, so a plain export row costs no copy.
class CsvFields {
 public:
  // The returned views last only until the next call, which clears them and may overwrite the
  // buffers. An empty line still gives one empty field.
  const std::vector<std::string_view>& split(std::string_view line) {
    views_.clear();
    buffered_ = line.find('"') != std::string_view::npos;
    if (!buffered_) {
      std::size_t start = 0;
      // The push comes before the test for the last comma, so the text after it counts as a field
      // too: "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
      while (true) {
        std::size_t comma = line.find(',', start);
        views_.push_back(trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      return views_;
    }
    std::size_t used = 0;
    // Hands out the next buffer, emptied but with its capacity kept. Adding a buffer can move the
    // others, so a reference from an earlier call must not be used after a new one; `current` is
    // replaced at each call.
    auto field = [&]() -> std::string& {
      if (used == buffers_.size()) buffers_.emplace_back();
      buffers_[used].clear();
      return buffers_[used++];
    };
    std::string* current = &field();
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        // Inside quotes a doubled quote is one literal quote, and the extra step of i keeps its
        // second half from closing the field.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          *current += '"';
          ++i;
        } else {
          // The quote itself is dropped and only switches how commas are read: "Smith, Ann",5
          // gives the two fields Smith, Ann and 5.
          quoted = !quoted;
        }
      } else if (c == ',' && !quoted) {
        current = &field();
      } else {
        *current += c;
      }
    }
    // The views are taken only when every field is finished, because growing `buffers_` or
    // appending to a string could move the characters they point at.
    for (std::size_t k = 0; k < used; ++k) views_.push_back(trim(buffers_[k]));
    return views_;
  }

  // True when the last line's fields are in the buffers, which the next
  // line reuses, rather than in the line itself.
  bool buffered() const { return buffered_; }

 private:
  std::vector<std::string> buffers_;
  std::vector<std::string_view> views_;
  bool buffered_ = false;
};

// The order of day, then file rank, then the order read, for `count` items:
// entry k names (by its index) the item that goes to place k. Sorted only
// when the items are not in that order already.
struct DayFileKey {
  std::int64_t day;
  // The rank of the file's name, not its index in the list of files; files of the same name share
  // a rank.
  std::uint32_t file;
  // Besides naming the item, this breaks ties by the order read, so no two keys are equal and an
  // unstable sort gives one fixed result.
  std::uint32_t index;
  bool operator<(const DayFileKey& o) const { return std::tie(day, file, index) < std::tie(o.day, o.file, o.index); }
};

// Indexes are kept in 32 bits, so `count` must fit them.
template <class DayOf, class RankOf>
std::vector<DayFileKey> day_file_order(std::size_t count, DayOf day_of, RankOf rank_of) {
  std::vector<DayFileKey> keys;
  keys.reserve(count);
  bool sorted = true;
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back(DayFileKey{day_of(i), rank_of(i), static_cast<std::uint32_t>(i)});
    // Comparing neighbours is enough to prove the whole run ordered, and an export already in date
    // order then skips the sort.
    if (i > 0 && keys[i] < keys[i - 1]) sorted = false;
  }
  if (!sorted) std::sort(keys.begin(), keys.end());
  return keys;
}

// The place of each name among the distinct names in byte order.
std::vector<std::uint32_t> name_ranks(const std::vector<std::string_view>& names) {
  // Sorts a copy, since the ranks have to come back in the order of `names`: b.csv, a.csv, b.csv
  // gives 1, 0, 1.
  std::vector<std::string_view> distinct(names);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::uint32_t> ranks;
  ranks.reserve(names.size());
  for (auto name : names)
    ranks.push_back(static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), name) - distinct.begin()));
  return ranks;
}

}  // namespace

// Works file by file because the spending sign is settled per file, after its last row is read. A
// row that is too short, or whose date or amount cannot be read, is skipped without dropping the
// rest of its file.
std::vector<BankRow> collect_bank_rows(const std::vector<FileText>& files) {
  // Each row is read into a small record first (its payee a view into the
  // file's text, or into `quoted_payees` for a quoted field), the records
  // are put in order through small keys, and only then is each row made,
  // in its place: a long export's rows are never moved around.
  struct Parsed {
    std::int64_t day;
    std::int64_t amount;
    std::string_view payee;
    std::uint32_t file;  // index into `files`
    // Stays false while the file is being read and is settled once the signs of all its rows are
    // known.
    bool charge;
  };
  std::vector<Parsed> parsed;
  // Must be a deque: adding at its end leaves the earlier strings where they are, so the payee
  // views into them stay valid. In a vector, growth could move them.
  std::deque<std::string> quoted_payees;
  // Only sizes the reservation: one more than the line breaks of each CSV file, header and
  // unreadable rows included.
  std::size_t line_count = 0;
  for (const auto& file : files)
    if (lower(file.name).ends_with(".csv")) line_count += static_cast<std::size_t>(std::count(file.text.begin(), file.text.end(), '\n')) + 1;
  parsed.reserve(line_count);
  CsvFields fields;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& file = files[f];
    if (!lower(file.name).ends_with(".csv")) continue;
    std::string_view text = file.text;
    // A UTF-8 byte order mark would otherwise stick to the first header name, and a leading "date"
    // column would not be recognised.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto lines = split_lines(text);
    if (lines.empty()) continue;
    std::vector<std::string> header = quoted_phrases(lines[0]);
    for (auto& field : header) field = lower(field);
    // The space matters: "transaction date" and "date posted" match, "update" does not.
    auto date_col = find_column(header, [](std::string_view f) {
      return f == "date" || f.ends_with(" date") || f.starts_with("date ");
    });
    // Takes "amount", "amount (cad)" and "amount(cad)", but not "total amount".
    auto amount_col = find_column(header, [](std::string_view f) {
      return f == "amount" || f.starts_with("amount ") || f.starts_with("amount(");
    });
    // Only whole names match, and the column order of the file decides between them, not the order
    // of the names here.
    auto payee_col = find_column(header, [](std::string_view f) {
      return f == "name" || f == "payee" || f == "details" || f == "merchant" || f == "description";
    });
    // A missing payee column is accepted: its rows keep an empty payee, which the search for
    // repeating charges passes over.
    if (!date_col || !amount_col) continue;

    // Marks where this file's rows begin, so that its signs are counted and applied without
    // touching rows of earlier files.
    const std::size_t first = parsed.size();
    std::size_t negatives = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (line.ends_with('\r')) line.remove_suffix(1);
      const auto& row_fields = fields.split(line);
      if (*date_col >= row_fields.size() || *amount_col >= row_fields.size()) continue;
      auto day = calendar::parse_day(row_fields[*date_col]);
      if (!day) continue;
      std::string_view amount_field = row_fields[*amount_col];
      // The sign is taken off here because skip_money_prefix refuses one: "-$12.05" is read as
      // 1205 cents and becomes -1205 below.
      bool negative = amount_field.starts_with('-');
      while (amount_field.starts_with('-')) amount_field.remove_prefix(1);
      auto cents = skip_money_prefix(amount_field);
      if (!cents) continue;
      std::string_view payee;
      if (payee_col && *payee_col < row_fields.size()) {
        payee = row_fields[*payee_col];
        // A field from a quoted line lives in buffers the next line overwrites, so its payee is
        // copied; one from a plain line can stay a view into the file's text.
        if (fields.buffered() && !payee.empty()) payee = quoted_payees.emplace_back(payee);
      }
      std::int64_t amount = negative ? -*cents : *cents;
      if (amount < 0) ++negatives;
      parsed.push_back(Parsed{*day, amount, payee, static_cast<std::uint32_t>(f), false});
    }
    std::size_t count = parsed.size() - first;
    // A tie counts as negative spending: with 2 negative rows of 4, 4 >= 4 holds and the negative
    // rows are the charges. With 3 of 10, 6 >= 10 fails and the positive rows are. Rows of zero
    // add to the count but not to the negatives.
    bool negative_spending = 2 * negatives >= count;
    for (auto row = parsed.begin() + static_cast<std::ptrdiff_t>(first); row != parsed.end(); ++row) {
      bool spending = negative_spending ? row->amount < 0 : row->amount > 0;
      row->charge = spending && row->amount != 0;
    }
  }
  // Each file's name ranked once; the rows by day, then file name in byte
  // order, then the order they were read in.
  std::vector<std::string_view> names;
  names.reserve(files.size());
  for (const auto& file : files) names.push_back(file.name);
  // Comparing ranks orders the rows by file name without comparing the strings again for each pair
  // of rows.
  std::vector<std::uint32_t> rank_of_file = name_ranks(names);
  auto keys = day_file_order(parsed.size(), [&](std::size_t i) { return parsed[i].day; },
                             [&](std::size_t i) { return rank_of_file[parsed[i].file]; });
  std::vector<BankRow> all;
  all.reserve(parsed.size());
  for (const DayFileKey& key : keys) {
    const Parsed& p = parsed[key.index];
    BankRow& row = all.emplace_back();
    // The charge is the size of the amount whichever sign the file spends with: -1205 gives a
    // charge of 1205, while `amount` keeps its sign.
    if (p.charge)
      row.charge = p.amount < 0 ? static_cast<std::uint64_t>(-p.amount) : static_cast<std::uint64_t>(p.amount);
    row.payee = p.payee;
    row.file = files[p.file].name;
    row.day = p.day;
    row.amount = p.amount;
  }
  return all;
}

namespace {

// The date a month after `year`-`month`-`day`, the day moved down to 28 at
// most when the month is shorter.
std::string month_after(std::int64_t& year, unsigned& month, unsigned day) {
  // The caller's year and month are moved on in place while `day` stays as given, so repeated
  // calls do not drift: from 31 January 2025 the first gives 2025-02-28 and the second 2025-03-31.
  if (++month > 12) {
    month = 1;
    ++year;
  }
  // Tries the day itself, then each one down to 29; for April, 31 fails and 30 is taken. A day of
  // 28 or less skips the loop, as every month has it.
  for (unsigned d = day; d > 28; --d)
    if (auto text = iso_date_text(year, month, d)) return *text;
  return fmt::format("{:04}-{:02}-{:02}", year, month, std::min(day, 28u));
}

// Appends the ISO date text of a date, as day_iso writes it.
void append_iso(std::string& out, const CalendarDate& date, std::int64_t day) {
  // append_iso_digits takes only years from 0 to 9999, so others go through day_iso.
  if (date.year < 0 || date.year > 9999) {
    out += day_iso(day);
    return;
  }
  append_iso_digits(out, static_cast<unsigned>(date.year), date.month, date.day);
}

// Appends an amount as signed_money_text writes it: "$12.05", "-$12.05".
void append_signed_money(std::string& out, std::int64_t cents) {
  // Negated as an unsigned number, because the lowest 64-bit value has no positive counterpart and
  // negating it signed would overflow.
  std::uint64_t m = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  if (cents < 0) out += '-';
  out += '$';
  // A 64-bit number has at most 20 digits, so to_chars cannot run out of room and its error code
  // need not be checked.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, m / 100).ptr;
  out.append(digits, end);
  out += '.';
  // Both cent digits are written even when zero: 1205 gives 12, then 0 and 5.
  out += static_cast<char>('0' + m % 100 / 10);
  out += static_cast<char>('0' + m % 10);
}

// Rows grouped by payee and amount: each group's rows in their order, the
// groups in the order their first row comes. Rows without a payee are in
// no group. Built in two passes through an open-addressing index, so a long
// export costs a few passes over its rows and no allocation per group.
struct ChargeGroups {
  std::vector<std::uint32_t> starts;  // group g's rows are members[starts[g] .. starts[g + 1])
  std::vector<std::uint32_t> members;

  // The first pass gives each row a group number and counts the sizes, the second places the rows.
  // Row indexes are 32 bits wide and `none` is reserved, so there must be fewer rows than that
  // value.
  explicit ChargeGroups(const std::vector<BankRow>& rows) {
    constexpr std::uint32_t none = UINT32_MAX;
    // A power of two lets `mask` stand in for a remainder, and room for twice the rows keeps slots
    // free, without which the probing below might not end. Ten rows get 32 slots.
    std::size_t capacity = 16;
    while (capacity < 2 * rows.size()) capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint32_t> slots(capacity, none);  // group numbers
    std::vector<std::uint32_t> first_row, sizes;
    std::vector<std::uint32_t> group_of(rows.size(), none);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const BankRow& row = rows[i];
      if (row.payee.empty()) continue;
      // The hash only picks where to start looking; whether a row belongs to a group is decided by
      // comparing payee and amount.
      std::size_t at = (std::hash<std::string_view>{}(row.payee) ^
                        (static_cast<std::uint64_t>(row.amount) * 0x9E3779B97F4A7C15ull)) &
                       mask;
      while (true) {
        std::uint32_t g = slots[at];
        if (g == none) {
          g = static_cast<std::uint32_t>(first_row.size());
          slots[at] = g;
          first_row.push_back(static_cast<std::uint32_t>(i));
          sizes.push_back(0);
        } else {
          const BankRow& first = rows[first_row[g]];
          // The slot belongs to another group, so the next one is tried, wrapping round at the end
          // of the table.
          if (first.amount != row.amount || first.payee != row.payee) {
            at = (at + 1) & mask;
            continue;
          }
        }
        group_of[i] = g;
        ++sizes[g];
        break;
      }
    }
    // One entry more than there are groups, so the last group has an end as well: sizes 3, 1, 2
    // give starts 0, 3, 4, 6.
    starts.resize(sizes.size() + 1);
    std::uint32_t total = 0;
    for (std::size_t g = 0; g < sizes.size(); ++g) {
      starts[g] = total;
      total += sizes[g];
    }
    starts[sizes.size()] = total;
    members.resize(total);
    // The next free place of each group. Filling in row order keeps each group's rows in the order
    // given, which is by day for rows from collect_bank_rows.
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (group_of[i] != none) members[next[group_of[i]]++] = static_cast<std::uint32_t>(i);
  }

  std::size_t size() const { return starts.size() - 1; }
  std::span<const std::uint32_t> rows_of(std::size_t g) const {
    return std::span<const std::uint32_t>(members).subspan(starts[g], starts[g + 1] - starts[g]);
  }
};

// The distinct file names of a group's rows, in the order they first come.
void distinct_files(const std::vector<BankRow>& rows, std::span<const std::uint32_t> group,
                    std::vector<std::string_view>& out) {
  out.clear();
  // Searching the names found so far is quadratic at worst, so it is kept to small groups; both
  // ways give the same names in the same order.
  if (group.size() <= 32) {
    for (auto r : group) {
      std::string_view name = rows[r].file;
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return;
  }
  // Many rows: the first place of each name through a sort by name.
  std::vector<std::pair<std::string_view, std::uint32_t>> named;
  named.reserve(group.size());
  for (std::uint32_t k = 0; k < group.size(); ++k) named.emplace_back(rows[group[k]].file, k);
  // Pairs sort by name and then by place, so the first pair of each name holds its earliest place.
  // Files b, a, b, a give places 1 for a and 0 for b.
  std::sort(named.begin(), named.end());
  std::vector<std::uint32_t> firsts;
  for (std::size_t k = 0; k < named.size(); ++k)
    if (k == 0 || named[k].first != named[k - 1].first) firsts.push_back(named[k].second);
  // Back to order of appearance: places 1, 0 become 0, 1, and the names come out as b, a.
  std::sort(firsts.begin(), firsts.end());
  for (auto k : firsts) out.push_back(rows[group[k]].file);
}

}  // namespace

std::optional<AnswerSection> repeating_charges(const std::vector<BankRow>& rows, std::optional<std::int64_t> today,
                                               std::optional<std::size_t> most_chars) {
  if (rows.empty()) return std::nullopt;
  std::int64_t latest = rows.front().day;
  // Taken over the rows of all files, whatever their payee, as the day the exports run to; each
  // group's last charge is measured against it.
  for (const auto& row : rows) latest = std::max(latest, row.day);
  const CalendarDate latest_date = format_day(latest);

  ChargeGroups groups(rows);
  // Whether a payee reads as a deposit, a loan or a transfer, decided once per payee.
  std::unordered_map<std::string_view, bool> not_spending;
  constexpr std::string_view heading =
      "Charges with the same payee and amount in two or more months, found by Tovrin in the bank and card exports:\n";
  // The spending lines are written straight after the heading; the others
  // wait for their own heading at the end.
  std::string text(heading), other;
  const std::size_t spending_start = text.size();
  std::vector<CalendarDate> dates;
  std::vector<std::string_view> files;
  // Characters written so far into both lists; the finished text holds
  // them all, so once they pass `most_chars` the text can only be longer.
  std::size_t written = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto members = groups.rows_of(g);
    dates.clear();
    bool two_months = false;
    // A group is only made for a row, so it has at least one member.
    std::int64_t last = rows[members[0]].day;
    for (auto r : members) {
      const CalendarDate& date = dates.emplace_back(format_day(rows[r].day));
      // Comparing with the first date is enough, since dates in two months cannot all share the
      // first one's. 3 and 28 January do not count as repeating; 31 January and 1 February do.
      two_months = two_months || date.year != dates.front().year || date.month != dates.front().month;
      last = std::max(last, rows[r].day);
    }
    if (!two_months) continue;
    const BankRow& first = rows[members[0]];
    auto [known, added] = not_spending.try_emplace(first.payee, false);
    if (added) known->second = not_spending_payee(first.payee);
    std::string& out = known->second ? other : text;
    const std::size_t line_start = out.size();

    out += "- ";
    out += first.payee;
    out += ": ";
    append_signed_money(out, first.amount);
    out += " each time, on ";
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (k > 0) out += ", ";
      append_iso(out, dates[k], rows[members[k]].day);
    }
    out += " (";
    distinct_files(rows, members, files);
    for (std::size_t k = 0; k < files.size(); ++k) {
      if (k > 0) out += ", ";
      out += files[k];
    }
    out += ")";
    // A last charge on 2025-03-05 with exports running to 2025-04-09 is 35 days back and gets a
    // next date; one day more and it is reported as perhaps stopped.
    if (latest - last < 36) {
      auto start = format_day(last);
      std::int64_t year = start.year;
      unsigned month = start.month;
      std::string next = month_after(year, month, start.day);
      // Moves the estimate on until it is no longer before today: from 2025-01-31 with today
      // 2025-03-10, 02-28 is passed over and 03-31 is given. A date that cannot be read back ends
      // the loop, and without a today the first estimate stands.
      while (today) {
        auto next_day = calendar::parse_day(next);
        if (!next_day || *next_day >= *today) break;
        next = month_after(year, month, start.day);
      }
      out += "; next on ";
      out += next;
      out += " if it keeps the same day\n";
    } else {
      out += "; last seen ";
      append_iso(out, format_day(last), last);
      out += ", and not in the exports after it (they run to ";
      append_iso(out, latest_date, latest);
      out += "), so it may have stopped\n";
    }
    // Only the group lines are counted, not the heading or the closing text, so this never cuts
    // short an answer that would have fitted.
    if (most_chars) {
      written += char_count(std::string_view(out).substr(line_start));
      if (written > *most_chars) {
        AnswerSection section = AnswerSection::plain("the repeating charges", "");
        section.too_long = true;
        return section;
      }
    }
  }
  // Must be read before the placeholder line is added, which would make the text longer than its
  // heading.
  const bool no_spending = text.size() == spending_start;
  if (no_spending && other.empty()) return std::nullopt;
  if (no_spending) text += "- none that looks like a subscription\n";
  if (!other.empty()) {
    text += "These repeat too but are a deposit, a loan or a transfer, not a subscription:\n";
    text += other;
  }
  text += "A next date is Tovrin's estimate from the last charge, not a date the files state; say so.";
  return AnswerSection::plain("the repeating charges", std::move(text));
}

namespace {

// Serves both to recognise a month in a question and, capitalised, to name it in the answer, so
// the order must stay that of the calendar.
constexpr std::array<std::string_view, 12> full_month_names = {"january", "february", "march",     "april",
                                                               "may",     "june",     "july",      "august",
                                                               "september", "october", "november", "december"};

// Expects a whole word in lower case. "may" is returned as month 5 even where it is a verb; the
// caller sorts that out.
std::optional<unsigned> month_of_word(std::string_view w) {
  static constexpr std::array<std::string_view, 12> short_names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
  for (unsigned m = 0; m < 12; ++m)
    if (w == short_names[m] || w == full_month_names[m]) return m + 1;
  if (w == "june") return 6;
  if (w == "july") return 7;
  if (w == "sept") return 9;
  return std::nullopt;
}

struct Kind {
  std::string_view name;
  std::vector<std::string_view> words;
};

// The order decides: bank_rows_answer files a payee under the first kind that matches, so "Costco
// Gas" counts as groceries, not fuel. Entries are compared with single lower-cased words, so one
// holding a space would not match.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> table = {
      {"restaurants and cafes",
       {"pub", "cafe", "taco", "thai", "deli", "caf\xC3\xA9", "pizza", "sushi", "grill", "diner", "tacos", "bistro",
        "noodle", "burger", "coffee", "bakery", "eatery", "noodles", "burgers", "pizzeria", "restaurant"}},
      {"groceries",
       {"aldi", "foods", "grocer", "market", "costco", "sobeys", "kroger", "grocery", "produce", "butcher", "safeway",
        "loblaws", "freshco", "groceries", "superstore", "supermarket"}},
      {"fuel", {"gas", "fuel", "esso", "petro", "shell", "chevron", "petroleum"}},
      {"pharmacy", {"drug", "drugs", "pharmacy", "drugstore"}},
      {"utilities",
       {"power", "hydro", "water", "energy", "telecom", "electric", "internet", "wireless", "electricity"}},
  };
  return table;
}

std::string purchases(std::size_t n) { return n == 1 ? std::string("1 purchase") : fmt::format("{} purchases", n); }

// Used for a single payee and for a kind of payee; `payees` is filled only for a kind.
struct Group {
  std::string name;
  std::int64_t total = 0;
  std::size_t count = 0;
  std::vector<std::string> payees;
};

}  // namespace

// Settles the year first, because whether "may" is read as a month depends on it, then the month,
// and then builds the row list and the totals from the same selected rows.
std::optional<BankMonthAnswer> bank_rows_answer(const std::vector<BankRow>& rows, std::string_view question) {
  auto words = alphanumeric_words(lower(question));
  std::optional<std::int64_t> year;
  for (const auto& w : words) {
    // Eighteen digits always fit 64 bits, so the conversion below cannot throw for a long account
    // number.
    if (w.empty() || w.size() > 18 || !std::all_of(w.begin(), w.end(), [](char c) { return is_digit(c); })) continue;
    std::int64_t value = std::stoll(w);
    // The first number in this range is taken as the year; others, such as a price of 40, are
    // passed over.
    if (value >= 1990 && value <= 2100) {
      year = value;
      break;
    }
  }
  std::optional<unsigned> month;
  for (std::size_t i = 0; i < words.size() && !month; ++i) {
    auto m = month_of_word(words[i]);
    if (!m) continue;
    if (words[i] == "may" && !year && !(i > 0 && words[i - 1] == "in")) continue;
    month = m;
  }
  if (!month) return std::nullopt;

  auto in_month = [&](const BankRow& row, std::optional<std::int64_t> y) {
    auto date = format_day(row.day);
    return date.month == *month && (!y || date.year == *y);
  };
  std::optional<std::int64_t> used_year = year;
  if (!used_year) {
    // Without a year in the question, the latest year with rows in that month is used: March rows
    // from 2023 and 2024 give 2024.
    for (const auto& row : rows)
      if (in_month(row, std::nullopt)) used_year = std::max(used_year.value_or(INT64_MIN), format_day(row.day).year);
  }
  if (!used_year) return std::nullopt;
  // The month's rows are those from its first day up to the next month's.
  auto first_day = calendar::day_from_civil(*used_year, *month, 1);
  auto next_first = *month == 12 ? calendar::day_from_civil(*used_year + 1, 1, 1)
                                 : calendar::day_from_civil(*used_year, *month + 1, 1);
  // Pointers into `rows`, in the order given there.
  std::vector<const BankRow*> month_rows;
  for (const auto& row : rows)
    if (first_day && next_first ? row.day >= *first_day && row.day < *next_first : in_month(row, used_year))
      month_rows.push_back(&row);
  if (month_rows.empty()) return std::nullopt;

  std::string month_name = capitalize_first(full_month_names[*month - 1]);
  std::vector<std::string> lines;
  lines.reserve(month_rows.size());
  for (const auto* row : month_rows) {
    std::string& line = lines.emplace_back();
    line.reserve(row->payee.size() + row->file.size() + 40);
    line += "- ";
    append_iso(line, format_day(row->day), row->day);
    line += ' ';
    line += row->payee;
    line += ' ';
    append_signed_money(line, row->amount);
    line += " (";
    line += row->file;
    line += ')';
  }
  // Lists every row of the month, deposits included, while the totals below count only rows with a
  // charge.
  AnswerSection section = AnswerSection::list(
      "the month's rows",
      fmt::format("The rows dated in {} {} in the bank and card exports, listed by Tovrin from the dates (amounts as "
                  "each file signs them):\n",
                  month_name, *used_year),
      std::move(lines), "", 40, more_rows_note);

  std::vector<Group> payees;
  // Holds positions in `payees` rather than pointers, which would go stale when that vector grows.
  std::unordered_map<std::string_view, std::size_t> payee_index;
  for (const auto* row : month_rows) {
    if (!row->charge) continue;
    auto [slot, added] = payee_index.try_emplace(row->payee, payees.size());
    if (added) payees.push_back(Group{row->payee, 0, 0, {}});
    auto it = payees.begin() + static_cast<std::ptrdiff_t>(slot->second);
    auto sum = add_money(it->total, static_cast<std::int64_t>(*row->charge));
    // One sum that does not fit drops the whole answer, the row list with it, rather than giving a
    // partial total.
    if (!sum) return std::nullopt;
    it->total = *sum;
    ++it->count;
  }
  std::vector<Group> kind_groups;
  for (const auto& payee : payees) {
    auto payee_words = alphanumeric_words(lower(payee.name));
    for (const auto& kind : kinds()) {
      // Whole words are compared: "Shell 4521" is fuel, "Shellfish" is not.
      bool hit = std::any_of(payee_words.begin(), payee_words.end(), [&](const std::string& w) {
        return std::find(kind.words.begin(), kind.words.end(), w) != kind.words.end();
      });
      if (!hit) continue;
      auto it = std::find_if(kind_groups.begin(), kind_groups.end(), [&](const Group& g) { return g.name == kind.name; });
      if (it == kind_groups.end()) {
        kind_groups.push_back(Group{std::string(kind.name), 0, 0, {}});
        // Adding a group may move the vector, so the iterator has to be taken again.
        it = kind_groups.end() - 1;
      }
      auto sum = add_money(it->total, payee.total);
      if (!sum) return std::nullopt;
      it->total = *sum;
      it->count += payee.count;
      it->payees.push_back(payee.name);
      // Stops at the first matching kind, so no payee's money is counted under two kinds. A payee
      // that matches none appears only in the list by payee, and the kinds can add up to less than
      // that list.
      break;
    }
  }

  std::string totals = fmt::format(
      "Money spent at each payee in {} {}, worked out by Tovrin (deposits and card payments left out):\n", month_name,
      *used_year);
  for (const auto& g : payees) totals += fmt::format("- {}: {} ({})\n", g.name, signed_money_text(g.total), purchases(g.count));
  if (!kind_groups.empty()) {
    totals += fmt::format(
        "Money spent by kind of payee in {} {}, guessed by Tovrin from the names (a guess: check a name you do not "
        "know):\n",
        month_name, *used_year);
    for (const auto& g : kind_groups)
      totals += fmt::format("- {}: {} ({}: {})\n", g.name, signed_money_text(g.total), purchases(g.count),
                            text::join(g.payees, ", "));
  }
  totals +=
      "For a kind of spending, give that kind's total above and name its payees. For anything else, decide from the "
      "payees' names which ones the question means, add only their totals, and name each one you counted.";
  // Added only when there are kind totals, so the AI is not told to explain a guess that the text
  // does not contain.
  if (!kind_groups.empty()) totals += " When you give a total by kind, say that the kinds are Tovrin's guess from the payees' names.";
  return BankMonthAnswer{std::move(section), AnswerSection::plain("the month's totals", std::move(totals))};
}

}  // namespace tovrin::answers
