// Worked answers: figures and dates Tovrin works out itself from a staff member's file
// texts (a month's bank rows, dates that fall due, services that are due)
// and hands to the AI ready-made, so the AI never adds up an export or
// counts days. Every function here is pure: it works from the texts and the
// day number it is given and keeps no state; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrin::answers {

// A file's name and its text: the unit in which files are handed to the
// worked answers.
struct FileText {
  std::string name;
  std::string text;
  bool operator==(const FileText&) const = default;
};

// ------------------------------------------------------------------ sections

// The text of a list's more-note, given how many lines were not shown.
using MoreNote = std::string (*)(std::size_t not_shown);

// One worked answer ready for fitting into a prompt: either one plain text,
// or a list of lines (each without its line break) between a header and a
// footer, at most `cap` of them shown and the rest counted by `more_note`.
// The label names the answer when it has to be left out.
struct AnswerSection {
  enum class Form { Plain, List };
  Form form = Form::Plain;
  std::string label;
  std::string text;  // plain form
  std::string header;
  std::vector<std::string> lines;
  std::string footer;
  std::optional<std::size_t> cap;
  MoreNote more_note = nullptr;
  // Set when the answer was longer than the characters it was allowed and so
  // was not written out (its text is empty): it fits no room of that size.
  bool too_long = false;

  static AnswerSection plain(std::string label, std::string text);
  static AnswerSection list(std::string label, std::string header, std::vector<std::string> lines, std::string footer,
                            std::optional<std::size_t> cap, MoreNote more_note);
};

// ------------------------------------------------------------------ words

// True when the lower-cased text holds `word` (given in lower case, not
// empty) with no ASCII letter before it, followed by the end, a character
// that is not an ASCII letter, or a plural "s" or "es" so followed: bill
// matches bills and bill's, not billing or rebill.
bool contains_word(std::string_view text, std::string_view word);

// The fields of one CSV line, each trimmed: commas inside double quotes stay,
// a doubled quote inside quotes is one quote. Always at least one field.
std::vector<std::string> quoted_phrases(std::string_view line);

// The words of a text: maximal runs of letters and digits, in order.
std::vector<std::string> alphanumeric_words(std::string_view text);

// The words of a lower-cased question that may name an endorsement: at least
// 3 bytes and not a common question word, in question order.
std::vector<std::string> endorsement_name_words(std::string_view lowered_question);

// ------------------------------------------------------------------ money

// Cents of an unsigned amount such as "$ 1,200.00": leading "$" and spaces
// skipped, commas dropped, one or more digits, then at most two after a
// point. Nothing for a sign, letters, a second point or an overflow.
std::optional<std::int64_t> skip_money_prefix(std::string_view text);

// "$12.05", "-$12.05", "$0.00".
std::string signed_money_text(std::int64_t cents);
// "$1234.50" with cents, "$1,234" for whole dollars.
std::string money_text(std::int64_t cents);

// The sum of two amounts, or nothing when it would not fit 64 bits.
std::optional<std::int64_t> add_money(std::int64_t a, std::int64_t b);

// True for a payee that reads as a deposit, a loan or a transfer rather
// than spending ("payroll", "rent", "e-transfer" and the like, as
// substrings of the lower-cased payee).
bool not_spending_payee(std::string_view payee);

// ------------------------------------------------------------------ days

struct CalendarDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  bool operator==(const CalendarDate&) const = default;
};

// The date of a day number (days since 1970-01-01).
CalendarDate format_day(std::int64_t day);
// "2024-02-29", or nothing for a day that does not exist in that month.
std::optional<std::string> iso_date_text(std::int64_t year, unsigned month, unsigned day);
// The ISO date text of a day number.
std::string day_iso(std::int64_t day);
// Appends "YYYY-MM-DD" for a year from 0 to 9999.
void append_iso_digits(std::string& out, unsigned year, unsigned month, unsigned day);
// "today", "tomorrow", "yesterday", "in 3 days", "3 days ago".
std::string days_phrase(std::int64_t days_from_today);

// The text with its first character upper-cased ("January").
std::string capitalize_first(std::string_view text);

// A whole number such as "12,500" after any leading white space, with the
// position just past its run of digits and commas; nothing for a run
// without digits or one that does not fit 64 bits.
struct GroupedNumber {
  std::uint64_t value = 0;
  std::size_t end = 0;
  bool operator==(const GroupedNumber&) const = default;
};
std::optional<GroupedNumber> read_grouped_number(std::string_view text);

// "136,000": decimal with a comma before each group of three digits.
std::string grouped_number_text(std::uint64_t value);

// One date found in a file, with what it is for.
struct DatedLine {
  std::string date;  // ISO date text
  std::string text;
  std::int64_t day = 0;
  std::string file;
  bool operator==(const DatedLine&) const = default;
};
// Removes each line equal in all fields to the one just before it.
void dedup_dated_lines(std::vector<DatedLine>& lines);

// ------------------------------------------------------------------ dates in text

// A date found in a text: the byte offsets of its first byte and just past
// its last, and its day number.
struct FoundDate {
  std::size_t start = 0;
  std::size_t end = 0;
  std::int64_t day = 0;
  bool operator==(const FoundDate&) const = default;
};

// The first date written in `text` at or after byte `start`: year first
// (2025-03-05, 2025/3/5, 2025-03 for the month's last day), a day and month
// with a four-digit year whose order the numbers settle (13/4/2025), a day
// and month word (5-Mar-2025, 5th March, 2025), or a month word and day
// (March 5, 2025). With `allow_month_day` a month and day without a year is
// completed: to the latest such day on or before today when `prefer_past`
// is set, else to the nearest one around today. A lower-case "may" followed
// by a number is not read as May without a year.
std::optional<FoundDate> find_dates(std::string_view text, std::size_t start, bool allow_month_day, std::int64_t today,
                                    bool prefer_past);

// ------------------------------------------------------------------ more-notes

std::string more_dates_note(std::size_t not_shown);
std::string more_lines_note(std::size_t not_shown);
std::string more_rows_note(std::size_t not_shown);

// ------------------------------------------------------------------ whole-file blocks

struct FileBlock {
  std::string name;
  std::vector<std::string> lines;
  bool cut_at_60 = false;  // the file was already cut to its first 60 lines
};

struct BlockList {
  std::string header;
  std::vector<FileBlock> blocks;
  std::string footer;
};

// How many lines of block `index` to show.
using LineCountMeasure = std::function<std::size_t(std::size_t index)>;
// Every line.
LineCountMeasure size_unknown();
// No line.
LineCountMeasure size_zero();
// The lines of each block that fit `allowance` characters (each line
// counted trimmed, plus one), never fewer than 3.
LineCountMeasure file_char_count(const std::vector<FileBlock>& blocks, std::size_t allowance);

// The header, each block as "From {name}, {note}:" and the shown lines
// between <file name="{name}"> and </file>, then the footer.
std::string csv_head(const BlockList& list, const LineCountMeasure& measure);

// ------------------------------------------------------------------ bank and card exports

// One row of a bank or card export.
struct BankRow {
  std::optional<std::uint64_t> charge;  // cents, set only on the file's spending rows
  std::string payee;
  std::string file;
  std::int64_t day = 0;
  std::int64_t amount = 0;  // cents, as the file signs them
  bool operator==(const BankRow&) const = default;
};

// The dated rows of every CSV file (a date column, an amount column and
// perhaps a payee column), with the spending side of each file decided by
// the sign most of its rows carry; sorted.
std::vector<BankRow> collect_bank_rows(const std::vector<FileText>& files);

// Charges with the same payee and amount in two or more months, each with
// its estimated next date or a note that it may have stopped; deposits,
// loans and transfers in a list of their own. Nothing when none repeats.
// With `most_chars`, writing stops once the text is past that many
// characters, and the section comes back marked too long.
std::optional<AnswerSection> repeating_charges(const std::vector<BankRow>& rows, std::optional<std::int64_t> today,
                                               std::optional<std::size_t> most_chars = std::nullopt);

// A month's rows (a list, at most 40 shown) and its totals by payee and by
// kind of payee, for the month the question names. Nothing when it names
// no month, the month has no rows, or a total would not fit 64 bits.
struct BankMonthAnswer {
  AnswerSection rows;    // "the month's rows", a list
  AnswerSection totals;  // "the month's totals", plain
};
std::optional<BankMonthAnswer> bank_rows_answer(const std::vector<BankRow>& rows, std::string_view question);

// ------------------------------------------------------------------ renewal and deadline dates

// Every date that a deadline word ("renews", "expires", "due", "valid to"
// and the like) or a range word (" to ", "period") points to, on the same
// line or on the line after a short label line, with the text that says
// what it is; sorted by day, then date, text and file, without repeats.
std::vector<DatedLine> dated_lines(const std::vector<FileText>& files, std::int64_t today);

// ------------------------------------------------------------------ mileage and service intervals

// One interval of a service line that could be worked out.
struct ServiceEntry {
  std::optional<std::int64_t> due_day;  // time intervals only
  std::string text;                     // the ready-made line
  std::string item_name;
  unsigned status = 0;  // 0 overdue, 1 due today, 2 due later, 3 distance to go, 4 no reading to compare
  std::int64_t gap = 0;
  bool operator==(const ServiceEntry&) const = default;
};

struct ServiceFile {
  std::string file;
  std::vector<ServiceEntry> entries;    // by status, then gap; stable
  std::vector<std::string> unrecorded;  // items whose line says nothing is recorded
  bool operator==(const ServiceFile&) const = default;
};

// For each file's bulleted care lines with "every N km/mi/days/weeks/
// months/years", when the care falls due next and how that stands against
// today or the file's last mileage or odometer line. Files with nothing to
// say are left out. A figure that would not fit 64 bits drops its entry.
std::vector<ServiceFile> mileage_answer(const std::vector<FileText>& files, std::int64_t today);

// ------------------------------------------------------------------ workings shared between answers

// One file's text taken apart once for every worked answer of a prompt: its
// lines as split_lines gives them, and each line lower-cased (a plain ASCII
// line byte by byte, any other through the full Unicode mapping), each made
// the first time an answer asks for it. It refers to the name and text it
// was given, which must outlive it. Not for sharing between threads.
class FilePass {
 public:
  FilePass(std::string_view name, std::string_view text) : name_(name), text_(text) {}
  std::string_view name() const { return name_; }
  std::string_view text() const { return text_; }
  // The name lower-cased.
  const std::string& lowered_name();
  const std::vector<std::string_view>& lines();
  // Line i lower-cased, byte for byte what lower-casing the line alone gives.
  std::string_view lowered(std::size_t i);
  // True when line i is plain ASCII: its lowered line then has the line's
  // length, and a position in one is the same position in the other.
  bool ascii(std::size_t i);
  // A piece of line i lower-cased, as lower-casing the piece alone gives it:
  // part of the lowered line when the line is plain ASCII, else lower-cased
  // into `scratch`.
  std::string_view lowered_piece(std::size_t i, std::string_view piece, std::string& scratch);
  // The lines whose lowered line holds `word` (not empty, without a line
  // break), in order.
  std::vector<std::size_t> lines_holding(std::string_view word);

 private:
  void lower_lines();
  std::string_view name_;
  std::string_view text_;
  std::optional<std::string> lowered_name_;
  std::optional<std::vector<std::string_view>> lines_;
  bool lowered_made_ = false;
  std::string lowered_;               // the lowered lines, each ended by "\n"
  std::vector<std::size_t> starts_;   // where each begins in lowered_, and the end
  std::vector<bool> ascii_;
};

// What the worked answers of one prompt work out from the same file: its
// shared pass (above) and, for the day the cache is made for, its deadline
// and range dates and its recurring care, so each is worked out once. Files
// are told apart by name and text; the cache refers to the texts it was
// given, which must outlive it. One prompt's own: not shared between
// threads. A cache made without a day shares only the passes.
class WorkingsCache {
 public:
  struct DatedRows {
    std::vector<DatedLine> main;   // dates a deadline word points to
    std::vector<DatedLine> range;  // dates a range word points to
  };
  struct FileWorkings {
    explicit FileWorkings(const FileText& file) : pass(file.name, file.text) {}
    FilePass pass;
    std::optional<DatedRows> dated;
    std::optional<ServiceFile> service;
  };

  WorkingsCache() = default;
  explicit WorkingsCache(std::optional<std::int64_t> today) : today_(today) {}
  std::optional<std::int64_t> today() const { return today_; }
  // The workings kept for this file, only its pass the first time it is asked
  // for. The reference stays good for the cache's life.
  FileWorkings& workings(const FileText& file);

  // The pass of `file`: the cache's when there is one, else `spare` made
  // anew for this file alone.
  static FilePass& pass_of(WorkingsCache* cache, const FileText& file, std::optional<FilePass>& spare);

 private:
  // Made in place, never moved: a fresh pass is never copied.
  struct Entry {
    explicit Entry(const FileText& file) : name(file.name), text(file.text), workings(file) {}
    std::string_view name;
    std::string_view text;
    FileWorkings workings;
  };
  std::optional<std::int64_t> today_;
  std::deque<Entry> entries_;
  std::vector<std::size_t> by_name_;                        // indexes of entries_, sorted by name
  std::unordered_map<const char*, std::size_t> by_text_;    // a text's first byte to its entry
};

// The same answers worked out through a cache made for `today` (or without
// one when it is null or made for another day): the same results.
std::vector<DatedLine> dated_lines(const std::vector<FileText>& files, std::int64_t today, WorkingsCache* cache);
std::vector<ServiceFile> mileage_answer(const std::vector<FileText>& files, std::int64_t today, WorkingsCache* cache);

// ------------------------------------------------------------------ endorsements, amounts, the days asked about

// The lines of one endorsement cut out of a policy.
struct EndorsementBlock {
  std::string file;
  std::vector<std::string> lines;
  bool cut = false;  // stopped at its 60-line limit
  bool operator==(const EndorsementBlock&) const = default;
};

// Per file, the largest block (at least 200 bytes) under a heading that
// names the endorsement the question asks about, up to the next
// endorsement's heading or 60 lines.
std::vector<EndorsementBlock> endorsement_blocks(const std::vector<FileText>& files, std::string_view lowered_question,
                                                WorkingsCache* cache = nullptr);

// Every line (outside CSV files) with a "$" beside the amount term the
// question names (a deductible, a premium, a limit...), or beside any of
// them when it names none; at most 30.
std::optional<AnswerSection> amount_lines(const std::vector<FileText>& files, std::string_view lowered_question,
                                          WorkingsCache* cache = nullptr);

// The window of days a question names ("within the next two weeks",
// "in the coming 3 months"), or nothing.
std::optional<std::int64_t> window_days(std::string_view lowered_question);

// The dated lines and due services that fall inside the window the
// question names, or a plain answer saying none was found with the nearest
// dated line on each side; nothing when the question names no window.
std::optional<AnswerSection> days_window_answer(const std::vector<FileText>& files, std::string_view lowered_question,
                                                std::int64_t today, WorkingsCache* cache = nullptr);

// ------------------------------------------------------------------ dates by how soon, care and checks

// Up to 40 of the files' dated lines, upcoming ones first in the choice,
// written oldest first with how soon each falls and its group; a notice
// when some were not listed. Nothing when the files hold no dated line.
std::optional<std::string> dates_answer(const std::vector<FileText>& files, std::int64_t today,
                                        WorkingsCache* cache = nullptr);

// The recurring care of each file with when it is next due, files by name;
// nothing when no file has a line of care.
std::optional<std::string> recurring_care_answer(const std::vector<FileText>& files, std::int64_t today,
                                                 WorkingsCache* cache = nullptr);

// The checks ("checked", "never checked", "not checked") more than 90 days
// old or never done, oldest first; nothing when no line records a check.
std::optional<std::string> stale_checks_answer(const std::vector<FileText>& files, std::int64_t today,
                                               WorkingsCache* cache = nullptr);

// ------------------------------------------------------------------ receipts, cellar, garden

// Each receipt (a file with a date and a total) paired with the statement
// line (CSV) of the same day and total whose payee agrees, so a purchase is
// counted once; nothing without both receipts and statement lines.
std::optional<std::string> receipts_statement_answer(const std::vector<FileText>& files,
                                                     WorkingsCache* cache = nullptr);

// The cellar's wines (bullet lines of ";" parts with a bottle count) with
// their values and every addition written out; nothing for fewer than two
// wines. A wine whose figures would not fit 64 bits is left out.
std::optional<std::string> cellar_answer(const std::vector<FileText>& files, WorkingsCache* cache = nullptr);

// The garden's jobs for the seven days from today, those coming up after,
// and the frost dates; nothing when there is no job at all.
std::optional<std::string> garden_week_answer(const std::vector<FileText>& files, std::int64_t today,
                                              WorkingsCache* cache = nullptr);

// ------------------------------------------------------------------ fitting into the room

// The worked answers a prompt may carry, each one optional.
struct WorkedSections {
  std::optional<AnswerSection> days_window;
  std::optional<AnswerSection> month_totals;
  std::optional<AnswerSection> repeating_charges;
  std::optional<AnswerSection> amount_lines;
  std::optional<AnswerSection> month_rows;
};

struct FittedAnswers {
  std::vector<std::string> texts;  // in the order they are written
  std::size_t passage_room = 0;    // what is left of the room for passages
};

// Fits the endorsement blocks and the sections into half of `room`
// characters: lists shortened a line at a time, plain texts taken whole or
// left out, and what was left out named so the AI never says it does not
// exist.
FittedAnswers fit_worked_answers(const std::vector<EndorsementBlock>& blocks, const WorkedSections& sections,
                                 std::size_t room);

}  // namespace tovrin::answers

// The pantry and recipe answers, declared beside the others.
#include "answers/pantry.h"
#include "answers/recipes.h"
#include "answers/selection.h"
