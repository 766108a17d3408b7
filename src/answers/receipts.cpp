// Receipts against a statement, and the wine cellar counted and valued.
#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "answers/answers.h"
#include "answers/text_util.h"
#include "calendar/calendar.h"

namespace tovrin::answers {

using namespace detail;

// ------------------------------------------------------------------ receipts

namespace {

// Sorting by the key puts the statement in date order. The key ties the same four fields that ==
// compares, so equal lines end up next to each other, which the later std::unique depends on; a
// new field must join the key too. The tie holds references and is good only while the line lives.
struct StatementLine {
  std::string payee;
  std::int64_t day = 0;
  // Leading minus signs are dropped before parsing, so a debit written "-12.50" equals a receipt
  // total of 12.50.
  std::int64_t amount = 0;
  std::string file;
  auto key() const { return std::tie(day, amount, payee, file); }
  bool operator==(const StatementLine&) const = default;
};

// The key starts with the file, so the answer lists receipts by file name and not by date.
struct Receipt {
  std::string file;
  std::int64_t day = 0;
  std::int64_t total = 0;
  std::string first_line;
  auto key() const { return std::tie(file, day, total, first_line); }
  bool operator==(const Receipt&) const = default;
};

// Appends the rows of one CSV file to `out`. The first line is the header and decides which column
// holds what; without both a date and an amount column the file adds nothing, while a payee column
// is optional.
void statement_lines(FilePass& pass, std::vector<StatementLine>& out) {
  // The lines of the text after its byte-order mark: the first line alone
  // starts with it.
  std::vector<std::string_view> lines = pass.lines();
  if (lines.empty()) return;
  // With the mark still in front, a first heading of "date" would not compare equal and the whole
  // file would be dropped.
  if (lines[0].starts_with("\xEF\xBB\xBF")) lines[0].remove_prefix(3);
  auto header = quoted_phrases(lines[0]);
  std::optional<std::size_t> date_col, amount_col, payee_col;
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string f = lower(header[i]);
    // The first column with a fitting heading wins; a later "date" or "amount" column is ignored.
    if (!date_col && f == "date") date_col = i;
    if (!amount_col && f == "amount") amount_col = i;
    if (!payee_col && (f == "payee" || f == "merchant" || f == "description")) payee_col = i;
  }
  if (!date_col || !amount_col) return;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = quoted_phrases(line);
    // Rows may be shorter than the header, so both indexes are checked before the fields are read.
    if (*date_col >= fields.size() || *amount_col >= fields.size()) continue;
    auto day = calendar::parse_day(fields[*date_col]);
    std::string_view amount = fields[*amount_col];
    while (amount.starts_with('-')) amount.remove_prefix(1);
    auto cents = skip_money_prefix(amount);
    if (!day || !cents) continue;
    // A missing payee becomes an empty string, which payee_agrees lets match on date and amount
    // alone.
    std::string payee = payee_col && *payee_col < fields.size() ? fields[*payee_col] : std::string();
    out.push_back(StatementLine{std::move(payee), *day, *cents, std::string(pass.name())});
  }
}

// A receipt's total is the last amount on the first line that names a total
// (not a subtotal) and holds one; its day is the first date of any line, and
// its first line the first that is not blank. The total is looked for first,
// since most files name none.
std::optional<Receipt> receipt_of(FilePass& pass) {
  const auto& lines = pass.lines();
  std::optional<std::int64_t> total;
  for (std::size_t at : pass.lines_holding("total")) {
    // "subtotal" contains "total", so these lines come up in the search too and have to be passed
    // over.
    if (pass.lowered(at).find("subtotal") != std::string_view::npos) continue;
    std::string_view line = lines[at];
    std::size_t start = 0;
    // The colon is a cut as well, so "Total:$12.50" gives the pieces "Total" and "$12.50".
    auto is_cut = [](char c) { return c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // The loop runs one step past the last character so that the piece at the end of the line is
    // tried too.
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || is_cut(line[i])) {
        if (i > start) {
          // Each piece that parses replaces the one before: "Total $10.00 $12.50" leaves 12.50.
          if (auto cents = skip_money_prefix(line.substr(start, i - start))) total = cents;
        }
        start = i + 1;
      }
    }
    // A line that names a total but holds no amount does not end the search; the next such line is
    // tried.
    if (total) break;
  }
  if (!total) return std::nullopt;
  std::optional<std::int64_t> day;
  for (std::string_view line : lines) {
    if (auto found = find_dates(line, 0, false, 0, false)) {
      day = found->day;
      break;
    }
  }
  // A receipt is matched by its day, so one without any date is of no use here.
  if (!day) return std::nullopt;
  std::string first;
  for (std::string_view line : lines) {
    if (!trim(line).empty()) {
      first = std::string(trim(line));
      break;
    }
  }
  return Receipt{std::string(pass.name()), *day, *total, std::move(first)};
}

// An empty name on either side counts as agreement. Otherwise one shared payee word of three or
// more bytes is enough: "THE CORNER SHOP" agrees with a receipt headed "Corner Shop Ltd" because
// "corner" is found, although "the" is not.
bool payee_agrees(const StatementLine& line, const Receipt& receipt) {
  if (line.payee.empty() || receipt.first_line.empty()) return true;
  std::string first = lower(receipt.first_line);
  for (auto word : white_words(line.payee))
    if (word.size() >= 3 && first.find(lower(word)) != std::string::npos) return true;
  return false;
}

}  // namespace

// CSV files feed the statement and every other file is tried as a receipt. There is no answer
// unless both sides have at least one entry.
std::optional<std::string> receipts_statement_answer(const std::vector<FileText>& files, WorkingsCache* cache) {
  std::vector<StatementLine> statement;
  std::vector<Receipt> receipts;
  for (const auto& file : files) {
    std::optional<FilePass> spare;
    FilePass& pass = WorkingsCache::pass_of(cache, file, spare);
    if (pass.lowered_name().ends_with(".csv")) statement_lines(pass, statement);
    else if (auto receipt = receipt_of(pass)) receipts.push_back(std::move(*receipt));
  }
  // The sort has to come before std::unique, which drops only neighbours. The file is part of the
  // comparison, so a row repeated within one file is merged while the same row in two files stays
  // twice.
  std::sort(statement.begin(), statement.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  statement.erase(std::unique(statement.begin(), statement.end()), statement.end());
  std::sort(receipts.begin(), receipts.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  receipts.erase(std::unique(receipts.begin(), receipts.end()), receipts.end());
  if (statement.empty() || receipts.empty()) return std::nullopt;

  std::string text = "Your receipts and your statement, matched on the date and the total:\n";
  std::size_t matched = 0;
  for (const auto& r : receipts) {
    // Day and amount must be exactly equal. When several lines qualify, the sort order makes the
    // choice repeatable: the lowest payee, then the lowest file name.
    auto it = std::find_if(statement.begin(), statement.end(), [&](const StatementLine& l) {
      return l.day == r.day && l.amount == r.total && payee_agrees(l, r);
    });
    if (it != statement.end()) {
      ++matched;
      text += fmt::format(
          "- {} ({}, {}, {}) is the statement line {} {} {} in {}: one purchase, counted once, from the statement.\n",
          r.file, r.first_line, day_iso(r.day), signed_money_text(r.total), day_iso(it->day), it->payee,
          signed_money_text(it->amount), it->file);
    } else {
      text += fmt::format("- {} ({}, {}, {}) matches no statement line: a purchase of its own.\n", r.file, r.first_line,
                          day_iso(r.day), signed_money_text(r.total));
    }
  }
  text += matched == 1 ? "The other statement lines have no receipt.\n" : "No other statement line has a receipt.\n";
  return text;
}

// ------------------------------------------------------------------ wine cellar

namespace {

struct Wine {
  std::string name;
  std::uint64_t count = 0;
  std::optional<std::int64_t> price;
  std::optional<std::string> checked;
};

// Reads a piece that begins with a number followed by "bottle" or "case": "12 bottles" gives 12,
// while "2015 vintage" gives nothing because the word after the digits does not fit.
std::optional<std::uint64_t> bottle_count(std::string_view lowered_part) {
  std::size_t i = 0;
  std::uint64_t value = 0;
  bool overflow = false;
  while (i < lowered_part.size() && is_digit(lowered_part[i])) {
    // After an overflow the loop still runs over the remaining digits; the flag, not the wrapped
    // value, decides the result.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(lowered_part[i] - '0'), &value))
      overflow = true;
    ++i;
  }
  if (i == 0 || overflow) return std::nullopt;
  std::string_view rest = trim_start(lowered_part.substr(i));
  if (!rest.starts_with("bottle") && !rest.starts_with("case")) return std::nullopt;
  return value;
}

// Takes a per-bottle price from a piece such as "$18.50 a bottle": the "$" comes off, the text up
// to the next blank is "18.50", and that is parsed.
std::optional<std::int64_t> bottle_price(std::string_view part, std::string_view lowered_part) {
  if (!lowered_part.starts_with('$')) return std::nullopt;
  // The price is later multiplied by the count, so an amount without a per-bottle wording, such as
  // "$240 in total", must not be taken for one.
  bool priced = lowered_part.find(" a bottle") != std::string_view::npos ||
                lowered_part.find(" per bottle") != std::string_view::npos ||
                lowered_part.find(" each") != std::string_view::npos;
  if (!priced) return std::nullopt;
  std::string_view rest = part;
  while (rest.starts_with('$')) rest.remove_prefix(1);
  rest = trim_start(rest);
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
  return skip_money_prefix(rest.substr(0, end));
}

}  // namespace

// Reads list lines of the form "- name; piece; piece", where the pieces after the name may come in
// any order. Totals are kept while reading, and the text is then built from the accepted wines
// alone.
std::optional<std::string> cellar_answer(const std::vector<FileText>& files, WorkingsCache* cache) {
  std::vector<Wine> wines;
  std::string last_file;
  std::uint64_t bottles = 0;
  std::int64_t value = 0;
  std::string scratch;
  for (const auto& file : files) {
    std::optional<FilePass> spare;
    FilePass& pass = WorkingsCache::pass_of(cache, file, spare);
    const auto& lines = pass.lines();
    for (std::size_t at = 0; at < lines.size(); ++at) {
      std::string_view line = lines[at];
      std::string_view trimmed = trim(line);
      if (!trimmed.starts_with("- ") && !trimmed.starts_with("* ")) continue;
      std::vector<std::string_view> parts;
      std::string_view rest = trimmed.substr(2);
      // The last piece is pushed before the loop ends, so there is at least one; a bullet without
      // ";" gives exactly one and is skipped below.
      while (true) {
        std::size_t semi = rest.find(';');
        parts.push_back(trim(rest.substr(0, semi)));
        if (semi == std::string_view::npos) break;
        rest = rest.substr(semi + 1);
      }
      if (parts.size() < 2) continue;
      Wine wine;
      wine.name = std::string(parts[0]);
      std::optional<std::uint64_t> count;
      // Each detail comes from the first piece that yields it, and later ones do not replace it.
      // The name itself is tried as well.
      for (auto part : parts) {
        std::string_view lowered = pass.lowered_piece(at, part, scratch);
        if (!count) count = bottle_count(lowered);
        if (!wine.price) wine.price = bottle_price(part, lowered);
        if (!wine.checked && lowered.find("checked") != std::string::npos) {
          if (auto date = find_dates(part, 0, false, 0, false)) wine.checked = day_iso(date->day);
        }
      }
      if (!count) continue;
      wine.count = *count;
      std::uint64_t new_bottles;
      // The new totals are worked out in temporaries and stored only once both are known to fit. A
      // wine that would overflow either is left out whole, so the list and the totals always
      // agree.
      if (__builtin_add_overflow(bottles, wine.count, &new_bottles)) continue;
      std::int64_t new_value = value;
      if (wine.price) {
        std::int64_t worth;
        // The product is signed, so a count beyond INT64_MAX has to be refused before the cast.
        if (wine.count > static_cast<std::uint64_t>(INT64_MAX) ||
            __builtin_mul_overflow(static_cast<std::int64_t>(wine.count), *wine.price, &worth) ||
            __builtin_add_overflow(value, worth, &new_value))
          continue;
      }
      bottles = new_bottles;
      value = new_value;
      wines.push_back(std::move(wine));
      last_file = file.name;
    }
  }
  // With two wines or more, wines[0] exists and the bottle sum below has at least one step.
  if (wines.size() < 2) return std::nullopt;

  std::string text = fmt::format("Your cellar, counted and valued in {}'s order:\n", last_file);
  std::vector<std::int64_t> values;
  for (const auto& w : wines) {
    if (w.price) {
      // This product and the running sums below repeat, in the same order, calculations that
      // passed the overflow checks above.
      std::int64_t worth = static_cast<std::int64_t>(w.count) * *w.price;
      values.push_back(worth);
      text += fmt::format("- {}: {} x {} = {}{}\n", w.name, w.count, money_text(*w.price), money_text(worth),
                          w.checked ? " (price checked " + *w.checked + ")" : "");
    } else {
      text += fmt::format("- {}: {}, no value recorded (left out of the value)\n", w.name, w.count);
    }
  }
  std::string steps;
  // Writes the sum step by step: counts of 6, 12 and 3 give "6 + 12 = 18, 18 + 3 = 21".
  std::uint64_t sum = wines[0].count;
  for (std::size_t i = 1; i < wines.size(); ++i) {
    steps += fmt::format("{}{} + {} = {}", i > 1 ? ", " : "", sum, wines[i].count, sum + wines[i].count);
    sum += wines[i].count;
  }
  text += "Bottles: " + steps + "\n";
  // One priced wine leaves nothing to add, so its worth stands alone; with none the line is
  // omitted.
  if (values.size() == 1) {
    text += "Value: " + money_text(values[0]) + "\n";
  } else if (values.size() > 1) {
    std::string value_steps;
    std::int64_t running = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) {
      value_steps += fmt::format("{}{} + {} = {}", i > 1 ? ", " : "", money_text(running), money_text(values[i]),
                                 money_text(running + values[i]));
      running += values[i];
    }
    text += "Value: " + value_steps + "\n";
  }
  text += fmt::format("In all: {} bottles, worth {} at the prices you recorded.\n", bottles, money_text(value));
  return text;
}

}  // namespace tovrin::answers
