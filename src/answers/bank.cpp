// Bank and card exports: their rows, the charges that repeat, and a month's
// rows with its totals by payee and by kind of payee.
#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "answers/answers.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"

namespace tovrin::answers {

using namespace detail;

namespace {

std::optional<std::size_t> find_column(const std::vector<std::string>& fields, auto&& matches) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (matches(std::string_view(fields[i]))) return i;
  return std::nullopt;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

void sort_bank_rows(std::vector<BankRow>& rows) {
  // Sorted through small keys (the day, the file's place among the names in
  // byte order, the row's place), then moved into that order once: the same
  // order a stable sort of the rows gives, without comparing names or moving
  // rows at every step.
  std::vector<std::string_view> names;
  names.reserve(rows.size());
  for (const auto& row : rows)
    if (names.empty() || names.back() != row.file) names.push_back(row.file);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  struct Key {
    std::int64_t day;
    std::size_t file;
    std::size_t index;
    bool operator<(const Key& o) const { return std::tie(day, file, index) < std::tie(o.day, o.file, o.index); }
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto at = std::lower_bound(names.begin(), names.end(), std::string_view(rows[i].file));
    keys.push_back(Key{rows[i].day, static_cast<std::size_t>(at - names.begin()), i});
  }
  std::sort(keys.begin(), keys.end());
  std::vector<BankRow> sorted;
  sorted.reserve(rows.size());
  for (const auto& key : keys) sorted.push_back(std::move(rows[key.index]));
  rows = std::move(sorted);
}

std::vector<BankRow> collect_bank_rows(const std::vector<FileText>& files) {
  std::vector<BankRow> all;
  for (const auto& file : files) {
    if (!lower(file.name).ends_with(".csv")) continue;
    std::string_view text = file.text;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto lines = split_lines(text);
    if (lines.empty()) continue;
    std::vector<std::string> header = quoted_phrases(lines[0]);
    for (auto& field : header) field = lower(field);
    auto date_col = find_column(header, [](std::string_view f) {
      return f == "date" || f.ends_with(" date") || f.starts_with("date ");
    });
    auto amount_col = find_column(header, [](std::string_view f) {
      return f == "amount" || f.starts_with("amount ") || f.starts_with("amount(");
    });
    auto payee_col = find_column(header, [](std::string_view f) {
      return f == "name" || f == "payee" || f == "details" || f == "merchant" || f == "description";
    });
    if (!date_col || !amount_col) continue;

    std::vector<BankRow> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (line.ends_with('\r')) line.remove_suffix(1);
      auto fields = quoted_phrases(line);
      if (*date_col >= fields.size() || *amount_col >= fields.size()) continue;
      auto day = calendar::parse_day(fields[*date_col]);
      if (!day) continue;
      std::string_view amount_field = fields[*amount_col];
      bool negative = amount_field.starts_with('-');
      while (amount_field.starts_with('-')) amount_field.remove_prefix(1);
      auto cents = skip_money_prefix(amount_field);
      if (!cents) continue;
      BankRow row;
      row.payee = payee_col && *payee_col < fields.size() ? fields[*payee_col] : std::string();
      row.file = file.name;
      row.day = *day;
      row.amount = negative ? -*cents : *cents;
      rows.push_back(std::move(row));
    }
    std::size_t negatives = std::count_if(rows.begin(), rows.end(), [](const BankRow& r) { return r.amount < 0; });
    bool negative_spending = 2 * negatives >= rows.size();
    for (auto& row : rows) {
      bool spending = negative_spending ? row.amount < 0 : row.amount > 0;
      if (spending && row.amount != 0)
        row.charge = row.amount < 0 ? static_cast<std::uint64_t>(-row.amount) : static_cast<std::uint64_t>(row.amount);
    }
    all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  sort_bank_rows(all);
  return all;
}

namespace {

struct ChargeGroup {
  std::string payee;
  std::int64_t amount = 0;
  std::vector<std::int64_t> days;
  std::vector<std::string> files;
};

// The date a month after `year`-`month`-`day`, the day moved down to 28 at
// most when the month is shorter.
std::string month_after(std::int64_t& year, unsigned& month, unsigned day) {
  if (++month > 12) {
    month = 1;
    ++year;
  }
  for (unsigned d = day; d > 28; --d)
    if (auto text = iso_date_text(year, month, d)) return *text;
  return fmt::format("{:04}-{:02}-{:02}", year, month, std::min(day, 28u));
}

}  // namespace

std::optional<AnswerSection> repeating_charges(const std::vector<BankRow>& rows, std::optional<std::int64_t> today) {
  if (rows.empty()) return std::nullopt;
  std::int64_t latest = rows.front().day;
  for (const auto& row : rows) latest = std::max(latest, row.day);

  // Groups in the order their first row comes; the index finds a row's
  // group at once, so a long export costs no more than a pass.
  std::vector<ChargeGroup> groups;
  struct PayeeAmountHash {
    std::size_t operator()(const std::pair<std::string_view, std::int64_t>& key) const {
      return std::hash<std::string_view>{}(key.first) ^ (std::hash<std::int64_t>{}(key.second) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<std::pair<std::string_view, std::int64_t>, std::size_t, PayeeAmountHash> index;
  for (const auto& row : rows) {
    if (row.payee.empty()) continue;
    auto [slot, added] = index.try_emplace({std::string_view(row.payee), row.amount}, groups.size());
    if (added) groups.push_back(ChargeGroup{row.payee, row.amount, {}, {}});
    auto it = groups.begin() + static_cast<std::ptrdiff_t>(slot->second);
    it->days.push_back(row.day);
    if (std::find(it->files.begin(), it->files.end(), row.file) == it->files.end()) it->files.push_back(row.file);
  }

  std::vector<std::string> spending, other;
  for (const auto& group : groups) {
    std::vector<std::pair<std::int64_t, std::int32_t>> months;
    for (auto day : group.days) {
      auto date = format_day(day);
      std::pair<std::int64_t, std::int32_t> ym{date.year, static_cast<std::int32_t>(date.month)};
      if (std::find(months.begin(), months.end(), ym) == months.end()) months.push_back(ym);
    }
    if (months.size() < 2) continue;
    std::vector<std::string> dates;
    for (auto day : group.days) dates.push_back(day_iso(day));
    std::int64_t last = *std::max_element(group.days.begin(), group.days.end());
    std::string head = fmt::format("- {}: {} each time, on {} ({})", group.payee, signed_money_text(group.amount),
                                   join(dates, ", "), join(group.files, ", "));
    std::string line;
    if (latest - last < 36) {
      auto start = format_day(last);
      std::int64_t year = start.year;
      unsigned month = start.month;
      std::string next = month_after(year, month, start.day);
      while (today) {
        auto next_day = calendar::parse_day(next);
        if (!next_day || *next_day >= *today) break;
        next = month_after(year, month, start.day);
      }
      line = head + fmt::format("; next on {} if it keeps the same day", next);
    } else {
      line = head + fmt::format("; last seen {}, and not in the exports after it (they run to {}), so it may have stopped",
                                day_iso(last), day_iso(latest));
    }
    (not_spending_payee(group.payee) ? other : spending).push_back(std::move(line));
  }
  if (spending.empty() && other.empty()) return std::nullopt;

  std::string text = "Charges with the same payee and amount in two or more months, found by Tovrin in the bank and card exports:\n";
  if (spending.empty()) text += "- none that looks like a subscription\n";
  for (const auto& line : spending) text += line + "\n";
  if (!other.empty()) {
    text += "These repeat too but are a deposit, a loan or a transfer, not a subscription:\n";
    for (const auto& line : other) text += line + "\n";
  }
  text += "A next date is Tovrin's estimate from the last charge, not a date the files state; say so.";
  return AnswerSection::plain("the repeating charges", std::move(text));
}

namespace {

constexpr std::array<std::string_view, 12> full_month_names = {"january", "february", "march",     "april",
                                                               "may",     "june",     "july",      "august",
                                                               "september", "october", "november", "december"};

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

struct Group {
  std::string name;
  std::int64_t total = 0;
  std::size_t count = 0;
  std::vector<std::string> payees;
};

}  // namespace

std::optional<BankMonthAnswer> bank_rows_answer(const std::vector<BankRow>& rows, std::string_view question) {
  auto words = alphanumeric_words(lower(question));
  std::optional<std::int64_t> year;
  for (const auto& w : words) {
    if (w.empty() || w.size() > 18 || !std::all_of(w.begin(), w.end(), [](char c) { return is_digit(c); })) continue;
    std::int64_t value = std::stoll(w);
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
    for (const auto& row : rows)
      if (in_month(row, std::nullopt)) used_year = std::max(used_year.value_or(INT64_MIN), format_day(row.day).year);
  }
  if (!used_year) return std::nullopt;
  std::vector<const BankRow*> month_rows;
  for (const auto& row : rows)
    if (in_month(row, used_year)) month_rows.push_back(&row);
  if (month_rows.empty()) return std::nullopt;

  std::string month_name = capitalize_first(full_month_names[*month - 1]);
  std::vector<std::string> lines;
  for (const auto* row : month_rows)
    lines.push_back(fmt::format("- {} {} {} ({})", day_iso(row->day), row->payee, signed_money_text(row->amount), row->file));
  AnswerSection section = AnswerSection::list(
      "the month's rows",
      fmt::format("The rows dated in {} {} in the bank and card exports, listed by Tovrin from the dates (amounts as "
                  "each file signs them):\n",
                  month_name, *used_year),
      std::move(lines), "", 40, more_rows_note);

  std::vector<Group> payees;
  for (const auto* row : month_rows) {
    if (!row->charge) continue;
    auto it = std::find_if(payees.begin(), payees.end(), [&](const Group& g) { return g.name == row->payee; });
    if (it == payees.end()) {
      payees.push_back(Group{row->payee, 0, 0, {}});
      it = payees.end() - 1;
    }
    auto sum = add_money(it->total, static_cast<std::int64_t>(*row->charge));
    if (!sum) return std::nullopt;
    it->total = *sum;
    ++it->count;
  }
  std::vector<Group> kind_groups;
  for (const auto& payee : payees) {
    auto payee_words = alphanumeric_words(lower(payee.name));
    for (const auto& kind : kinds()) {
      bool hit = std::any_of(payee_words.begin(), payee_words.end(), [&](const std::string& w) {
        return std::find(kind.words.begin(), kind.words.end(), w) != kind.words.end();
      });
      if (!hit) continue;
      auto it = std::find_if(kind_groups.begin(), kind_groups.end(), [&](const Group& g) { return g.name == kind.name; });
      if (it == kind_groups.end()) {
        kind_groups.push_back(Group{std::string(kind.name), 0, 0, {}});
        it = kind_groups.end() - 1;
      }
      auto sum = add_money(it->total, payee.total);
      if (!sum) return std::nullopt;
      it->total = *sum;
      it->count += payee.count;
      it->payees.push_back(payee.name);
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
                            join(g.payees, ", "));
  }
  totals +=
      "For a kind of spending, give that kind's total above and name its payees. For anything else, decide from the "
      "payees' names which ones the question means, add only their totals, and name each one you counted.";
  if (!kind_groups.empty()) totals += " When you give a total by kind, say that the kinds are Tovrin's guess from the payees' names.";
  return BankMonthAnswer{std::move(section), AnswerSection::plain("the month's totals", std::move(totals))};
}

}  // namespace tovrin::answers
