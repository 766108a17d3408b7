/*
 * Finds a zone's offset at a UTC instant and turns wall-clock times back into instants. Four kinds
 * of zone answer `offset_at`: fixed UTC, the machine's own, an ICU zone found by name, and one
 * built from a list of observances. `Zone::instant_of` rests on `offset_at` alone, so it works
 * alike for all four. The last two kinds remember answers and `system_zone` remembers zones, so
 * even calls on a const zone may write to these caches, and they take no lock.
 */
#include "zones.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <unordered_map>

#include "civil.h"

namespace tovrin::calendar_reader {
namespace {

using civil::day_seconds;

class UtcZone final : public Zone {
 public:
  int offset_at(std::int64_t) const override { return 0; }
};

class MachineZone final : public Zone {
 public:
  int offset_at(std::int64_t utc) const override {
    const auto t = static_cast<std::time_t>(utc);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int>(tm.tm_gmtoff);
  }
};

class SystemZone final : public Zone {
 public:
  explicit SystemZone(std::unique_ptr<icu::TimeZone> zone)
      : zone_(std::move(zone)), rules_(dynamic_cast<const icu::BasicTimeZone*>(zone_.get())) {}

  // Looks through the last eight stretches of constant offset before asking ICU. A fresh slot has
  // from = to = 0 and so matches no instant.
  int offset_at(std::int64_t utc) const override {
    for (const Stretch& s : recent_) {
      if (utc >= s.from && utc < s.to) return s.offset;
    }
    const UDate at = static_cast<UDate>(utc) * 1000.0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone_->getOffset(at, false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    Stretch stretch{std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max(), (raw + dst) / 1000};
    // Remember the whole stretch between the changes around this instant.
    if (rules_) {
      icu::TimeZoneTransition change;
      // The flags make the stretch half-open like the test above: a change exactly at this instant
      // begins it, and the next change strictly after ends it. Where there is no change on one
      // side, the extreme set above stays.
      if (rules_->getPreviousTransition(at, true, change)) {
        stretch.from = static_cast<std::int64_t>(std::ceil(change.getTime() / 1000.0));
      }
      if (rules_->getNextTransition(at, false, change)) {
        stretch.to = static_cast<std::int64_t>(std::ceil(change.getTime() / 1000.0));
      }
    } else {
      // Without transition data the length of the stretch is unknown. An empty one never matches,
      // so ICU is asked again next time.
      stretch.from = stretch.to = utc;
    }
    recent_[next_++ % recent_.size()] = stretch;
    return stretch.offset;
  }

 private:
  struct Stretch {
    std::int64_t from = 0;
    std::int64_t to = 0;  // exclusive
    int offset = 0;
  };
  std::unique_ptr<icu::TimeZone> zone_;
  // Points into the object that `zone_` owns, or is null when that is no BasicTimeZone. `zone_`
  // must stay declared first, since this is initialised from it.
  const icu::BasicTimeZone* rules_;
  mutable std::array<Stretch, 8> recent_{};
  mutable std::size_t next_ = 0;
};

std::unique_ptr<icu::TimeZone> icu_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  const icu::UnicodeString id =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  if (!zone) return nullptr;
  icu::UnicodeString found;
  zone->getID(found);
  // ICU answers an unknown name with this placeholder zone and not with null.
  if (found == icu::UnicodeString("Etc/Unknown")) return nullptr;
  return zone;
}

class DefinedZone final : public Zone {
 public:
  explicit DefinedZone(std::vector<Observance> observances)
      : observances_(std::move(observances)) {
    for (Observance& o : observances_) std::sort(o.dates.begin(), o.dates.end());
    // Before the first change the zone keeps the offset that change leaves.
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    for (const Observance& o : observances_) {
      // A start is civil time under the offset before the change, so subtracting `offset_from`
      // gives an instant that can be compared.
      if (o.start - o.offset_from < first) {
        first = o.start - o.offset_from;
        before_all_ = o.offset_from;
      }
    }
  }

  int offset_at(std::int64_t utc) const override {
    const std::int64_t year = civil::ymd_from_days(civil::floor_div(utc, day_seconds)).year;
    auto found = years_.find(year);
    if (found == years_.end()) found = years_.emplace(year, changes_in(year)).first;
    const Year& changes = found->second;
    int offset = changes.offset_at_start;
    for (const auto& [at, to] : changes.changes) {
      if (at > utc) break;
      offset = to;
    }
    return offset;
  }

 private:
  struct Year {
    int offset_at_start = 0;
    std::vector<std::pair<std::int64_t, int>> changes;  // onset instant, offset after it
  };

  // The onsets of one observance within [from, to] (instants), in order.
  static void onsets(const Observance& o, std::int64_t from, std::int64_t to,
                     std::vector<std::pair<std::int64_t, int>>& out) {
    const auto add = [&](std::int64_t civil) {
      const std::int64_t at = civil - o.offset_from;
      if (at >= from && at <= to) out.emplace_back(at, o.offset_to);
    };
    add(o.start);
    for (const std::int64_t date : o.dates) add(date);
    for (const Rule& rule : o.rules) {
      std::optional<std::int64_t> until;
      if (rule.until) {
        // The rule is expanded in civil time under `offset_from`, so a UTC limit gains that
        // offset. A date limit runs to 23:59:59 of its day, hence 86399 more.
        until = rule.until->utc ? rule.until->civil + o.offset_from
                                : rule.until->civil + (rule.until->is_date ? day_seconds - 1 : 0);
      }
      expand(rule, o.start, false, until, from + o.offset_from, to + o.offset_from,
             [&](std::int64_t civil) {
               add(civil);
               return true;
             });
    }
  }

  // The latest onset at or before `utc` over all observances.
  int offset_before(std::int64_t utc) const {
    std::optional<std::pair<std::int64_t, int>> best;
    for (const Observance& o : observances_) {
      std::vector<std::pair<std::int64_t, int>> found;
      // Look back a little more than a year first, then to the beginning.
      onsets(o, utc - 400 * day_seconds, utc, found);
      // If the 400 days hold an onset, the latest one is among them, so the long search is needed
      // only when they are empty, as for an observance that ended years ago.
      if (found.empty()) onsets(o, std::numeric_limits<std::int32_t>::min() * 100LL, utc, found);
      for (const auto& onset : found) {
        // `found` need not be in order, so each onset is compared. On a tie the later observance
        // wins, as it does after the stable sort in `changes_in`.
        if (!best || onset.first >= best->first) best = onset;
      }
    }
    return best ? best->second : before_all_;
  }

  Year changes_in(std::int64_t year) const {
    const std::int64_t begins = civil::days_from_ymd(static_cast<int>(year), 1, 1) * day_seconds;
    const std::int64_t ends = civil::days_from_ymd(static_cast<int>(year) + 1, 1, 1) * day_seconds;
    Year result;
    // Asks one second before the year, because a change right at its first second is already among
    // `changes`.
    result.offset_at_start = offset_before(begins - 1);
    for (const Observance& o : observances_) onsets(o, begins, ends, result.changes);
    std::stable_sort(result.changes.begin(), result.changes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return result;
  }

  std::vector<Observance> observances_;
  int before_all_ = 0;
  mutable std::unordered_map<std::int64_t, Year> years_;
};

}  // namespace

// Tries the offsets in force a day before and a day after, and keeps one if it still holds at the
// instant it leads to. When clocks go from +1 to +2 hours at 01:00 UTC, 02:30 fits neither and
// gives 01:30 UTC. When they go back at 01:00 UTC, 02:30 fits both 00:30 and 01:30 UTC, and the
// earlier is taken.
std::int64_t Zone::instant_of(std::int64_t civil) const {
  const int before = offset_at(civil - day_seconds);
  const int after = offset_at(civil + day_seconds);
  const std::int64_t early = civil - before;
  const std::int64_t late = civil - after;
  const bool early_holds = offset_at(early) == before;
  const bool late_holds = offset_at(late) == after;
  if (early_holds && late_holds) return std::min(early, late);
  if (early_holds) return early;
  if (late_holds) return late;
  return early;  // in a gap: the offset before it
}

const Zone& utc_zone() {
  static const UtcZone zone;
  return zone;
}

const Zone& machine_zone() {
  static const MachineZone zone;
  return zone;
}

std::shared_ptr<const Zone> system_zone(std::string_view tzid) {
  static std::unordered_map<std::string, std::shared_ptr<const Zone>> known;
  const std::string key(tzid);
  if (const auto found = known.find(key); found != known.end()) return found->second;
  std::shared_ptr<const Zone> zone;
  // The whole name, then what follows each "/" in turn, longest first.
  for (std::size_t from = 0; from != std::string_view::npos && !zone;) {
    // For "/vendor/Europe/Berlin" this tries the whole, then "vendor/Europe/Berlin", then
    // "Europe/Berlin", which ICU knows.
    if (auto icu = icu_zone(tzid.substr(from))) zone = std::make_shared<SystemZone>(std::move(icu));
    const std::size_t slash = tzid.find('/', from);
    from = slash == std::string_view::npos ? slash : slash + 1;
  }
  // Failures are kept as null too, so an unknown name is searched for once.
  known.emplace(key, zone);
  return zone;
}

std::shared_ptr<const Zone> defined_zone(std::vector<Observance> observances) {
  if (observances.empty()) return nullptr;
  return std::make_shared<DefinedZone>(std::move(observances));
}

// "+0530" gives 5 * 3600 + 30 * 60 = 19800 and "-0330" gives -12600. The length test leaves whole
// pairs of digits after the sign, so `text[i + 1]` stays in range.
std::optional<int> parse_offset(std::string_view text) {
  if (text.size() != 5 && text.size() != 7) return std::nullopt;
  if (text[0] != '+' && text[0] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  for (std::size_t i = 1, k = 0; i < text.size(); i += 2, ++k) {
    if (text[i] < '0' || text[i] > '9' || text[i + 1] < '0' || text[i + 1] > '9') {
      return std::nullopt;
    }
    parts[k] = (text[i] - '0') * 10 + (text[i + 1] - '0');
  }
  if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
  const int seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return text[0] == '-' ? -seconds : seconds;
}

}  // namespace tovrin::calendar_reader
