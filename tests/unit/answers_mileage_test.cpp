// Mileage and service intervals over a folder of vehicle notes.
#include "answers/answers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/temp_home.h"
#include "support/answers_fixtures.h"

namespace tovrin::answers {
namespace {

namespace fs = std::filesystem;

using testing::day;

// Keep this order in step with the expected vector in VehicleFolder, which is compared position by
// position.
std::vector<FileText> vehicles() {
  std::vector<FileText> files;
  for (const char* name : {"hatch.md", "outback.md", "trailer.md"})
    files.push_back({name, testing::read_file(fs::path(TOVRIN_SOURCE_DIR) / "tests/fixtures/vehicles" / name)});
  return files;
}

// The name comes before the text here, but ServiceEntry takes the text first, so the two are
// swapped on the way in; a mix-up would still compile. The gap counts days from today to the due
// day: -187 once past, 0 on the day, 239 when that many remain.
ServiceEntry timed(const char* due, const char* name, unsigned status, std::int64_t gap, const char* text) {
  return ServiceEntry{day(due), text, name, status, gap};
}
// An entry by distance has no due day, and its gap is in the unit of the text. With a current
// reading it is what remains, as 32,400 - 27,650 = 4,750; without one it is the due figure itself,
// as 17,000 for Bearings.
ServiceEntry distance(const char* name, unsigned status, std::int64_t gap, const char* text) {
  return ServiceEntry{std::nullopt, text, name, status, gap};
}

// Entries of a file run by status and, within one status, from the smallest gap up: 0 is overdue,
// 1 due today, 2 a later day, 3 distance still to go and 4 a distance with no reading to compare.
// The last three entries of outback.md share status 3, with gaps 1,600, 5,600 and 26,600.
TEST(MileageAnswer, VehicleFolder) {
  // A month interval stops at the end of a shorter month, so 2026-01-31 + 1 month is 2026-02-28.
  // An item with both a date and a distance interval gives two entries that sort apart:
  // Transmission fluid has 179 days under status 2 and 1,600 km under status 3. A distance reached
  // exactly is already overdue, with gap 0. The last list of each file names items that have no
  // entry.
  const std::vector<ServiceFile> expected = {
      {"hatch.md",
       {
           timed("2026-02-28", "Coolant check", 0, -187,
                 "Coolant check: last 2026-01-31, every 1 month: 2026-01-31 + 1 month = 2026-02-28, overdue: it fell due "
                 "187 days ago"),
           timed("2026-09-03", "Washer fluid", 1, 0,
                 "Washer fluid: last 2026-08-20, every 2 weeks: 2026-08-20 + 2 weeks = 2026-09-03, today: due now"),
           timed("2026-09-03", "Tire pressure", 1, 0,
                 "Tire pressure: last 2026-09-02, every 1 day: 2026-09-02 + 1 day = 2026-09-03, today: due now"),
           timed("2027-04-30", "12V battery", 2, 239,
                 "12V battery: last 2023-04-30, every 4 years: 2023-04-30 + 4 years = 2027-04-30, in 239 days"),
           distance("Tires", 3, 4750,
                    "Tires: last at 22,400 km, every 10,000 km: 22,400 + 10,000 = 32,400 km; now 27,650 km on "
                    "2026-09-03: 4,750 km to go"),
       },
       {"Cabin filter"}},
      {"outback.md",
       {
           distance("Timing belt", 0, 0,
                    "Timing belt: last at 78,400 km, every 60,000 km: 78,400 + 60,000 = 138,400 km; now 138,400 km on "
                    "2026-09-03: overdue by 0 km"),
           timed("2026-09-03", "Wiper blades", 1, 0,
                 "Wiper blades: last 2026-03-03, every 6 months: 2026-03-03 + 6 months = 2026-09-03, today: due now"),
           timed("2026-09-03", "Rust check", 1, 0,
                 "Rust check: last 2024-09-03, every 2 years: 2024-09-03 + 2 years = 2026-09-03, today: due now"),
           timed("2027-03-01", "Transmission fluid", 2, 179,
                 "Transmission fluid: last 2026-03-01, every 12 months: 2026-03-01 + 12 months = 2027-03-01, in 179 days "
                 "(whichever of the two comes first)"),
           distance("Transmission fluid", 3, 1600,
                    "Transmission fluid: last at 130,000 km, every 10,000 km: 130,000 + 10,000 = 140,000 km; now 138,400 "
                    "km on 2026-09-03: 1,600 km to go (whichever of the two comes first)"),
           distance("Oil", 3, 5600,
                    "Oil: last at 136,000 km, every 8,000 km: 136,000 + 8,000 = 144,000 km; now 138,400 km on "
                    "2026-09-03: 5,600 km to go"),
           distance("Spark plugs", 3, 26600,
                    "Spark plugs: last at 105,000 km, every 60,000 km: 105,000 + 60,000 = 165,000 km; now 138,400 km on "
                    "2026-09-03: 26,600 km to go"),
       },
       {"Battery"}},
      {"trailer.md",
       {distance("Bearings", 4, 17000,
                 "Bearings: last at 12,000 mi, every 5,000 mi: 12,000 + 5,000 = 17,000 mi; no current reading in the "
                 "notes")},
       {"Spare tire"}},
  };
  EXPECT_EQ(mileage_answer(vehicles(), day("2026-09-03")), expected);
}

// Each case is a file of its own, so a reading in one cannot reach another. Only the entry texts
// are compared; statuses and gaps are left to VehicleFolder.
TEST(MileageAnswer, LinesOfTheirOwn) {
  struct Case {
    const char* text;
    const char* today;
    std::vector<std::string> entries;  // texts, in order
  };
  // A reading applies to the whole file: Oil stands above its Mileage line and still gets 25,000
  // km. "about 27,650 km" is not taken as a reading. Month ends follow leap years, so 2024-01-31 +
  // 1 month is 2024-02-29. Of three time intervals on one line only the first two give entries,
  // and the 1 month is dropped.
  const Case cases[] = {
      {"- Furnace filter: changed 2026-01-15; every 3 months", "2026-05-01",
       {"Furnace filter: last 2026-01-15, every 3 months: 2026-01-15 + 3 months = 2026-04-15, overdue: it fell due 16 "
        "days ago"}},
      {"- Filter: 2024-01-31; every 1 month", "2024-02-28",
       {"Filter: last 2024-01-31, every 1 month: 2024-01-31 + 1 month = 2024-02-29, tomorrow"}},
      {"- Inspection: 2025-09-04; every 1 year", "2026-09-03",
       {"Inspection: last 2025-09-04, every 1 year: 2025-09-04 + 1 year = 2026-09-04, tomorrow"}},
      {"- Oil: 2026-03-01 at 20,000 km; every 10,000 km or 12 months\n- Mileage: 25,000 km", "2026-09-03",
       {"Oil: last 2026-03-01, every 12 months: 2026-03-01 + 12 months = 2027-03-01, in 179 days (whichever of the two "
        "comes first)",
        "Oil: last at 20,000 km, every 10,000 km: 20,000 + 10,000 = 30,000 km; now 25,000 km: 5,000 km to go (whichever "
        "of the two comes first)"}},
      // The reading in the other unit, and a count without a unit word taken from " km".
      {"- Mileage: 9,000 miles\n- Belt: at 1,000 km; every 5,000", "2026-09-03",
       {"Belt: last at 1,000 km, every 5,000 km: 1,000 + 5,000 = 6,000 km; no current reading in the notes"}},
      {"- Mileage: about 27,650 km\n- Belt: at 1,000 km; every 5,000 km", "2026-09-03",
       {"Belt: last at 1,000 km, every 5,000 km: 1,000 + 5,000 = 6,000 km; no current reading in the notes"}},
      {"Odometer: 7,000 mi\n- Chain: at 1,000 mi, every 5,000 miles", "2026-09-03",
       {"Chain: last at 1,000 mi, every 5,000 mi: 1,000 + 5,000 = 6,000 mi; now 7,000 mi: overdue by 1,000 mi"}},
      {"- Belt: every 5,000 km", "2026-09-03", {}},  // no " at "
      {"- Belt: 2026-01-01 every 3 days or 2 weeks or 1 month", "2026-01-02",
       {"Belt: last 2026-01-01, every 3 days: 2026-01-01 + 3 days = 2026-01-04, in 2 days (whichever of the two comes "
        "first)",
        "Belt: last 2026-01-01, every 2 weeks: 2026-01-01 + 2 weeks = 2026-01-15, in 13 days (whichever of the two comes "
        "first)"}},
      {"- Smoke alarm: every 6 months", "2026-09-03", {}},  // no date done
      {"Oil every 8,000 km at 1,000 km", "2026-09-03", {}},
  };
  for (const auto& c : cases) {
    auto files = mileage_answer({{"v.md", c.text}}, day(c.today));
    std::vector<std::string> texts;
    for (const auto& f : files)
      for (const auto& e : f.entries) texts.push_back(e.text);
    EXPECT_EQ(texts, c.entries) << c.text;
  }
  // The loop above cannot tell an empty result from a file without entries, so this looks at the
  // result itself: no file comes back when no line has an interval.
  EXPECT_TRUE(mileage_answer({{"none.md", "Nothing here\n- Oil: changed"}}, 0).empty());
}

TEST(MileageAnswer, FiguresThatWouldOverflowDropTheirEntry) {
  // The figures sit near the 64-bit limits. Oil's sum passes the unsigned one,
  // 18,446,744,073,709,551,615; Belt's, 9,223,372,036,854,783,000, passes only the signed one,
  // 9,223,372,036,854,775,807. Filter's interval is that signed maximum, Pads exceeds it once
  // weeks become days (x 7), and Coat once years become months (x 12). Wipers comes last to show
  // that a dropped line does not stop the ones below it.
  auto files = mileage_answer({{"v.md",
                                "- Mileage: 18,446,744,073,709,551,000 km\n"
                                "- Oil: at 18,446,744,073,709,551,000 km; every 8,000 km\n"
                                "- Belt: at 9,223,372,036,854,775,000 km; every 8,000 km\n"
                                "- Filter: 2026-01-01; every 9,223,372,036,854,775,807 days\n"
                                "- Pads: 2026-01-01; every 1,537,228,672,809,129,302 weeks\n"
                                "- Coat: 2026-01-01; every 1,000,000,000,000,000,000 years\n"
                                "- Wipers: 2026-01-01; every 3 months"}},
                              day("2026-01-10"));
  // Both size checks end the test on failure, because indexing an empty vector below would be
  // undefined behaviour.
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].entries.size(), 1u);
  EXPECT_EQ(files[0].entries[0].item_name, "Wipers");
}

}  // namespace
}  // namespace tovrin::answers
