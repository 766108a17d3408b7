// What the worked answers' tests share: day numbers from year-month-day
// texts and the files of a fixture folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "answers/answers.h"
#include "calendar/calendar.h"
#include "support/temp_home.h"

namespace tovrin::testing {

inline std::int64_t day(const char* iso) { return *calendar::parse_day(iso); }

inline std::vector<answers::FileText> folder(const char* name, std::vector<const char*> files) {
  std::vector<answers::FileText> out;
  for (auto f : files) out.push_back({f, read_file(std::filesystem::path(TOVRIN_SOURCE_DIR) / "tests/fixtures" / name / f)});
  return out;
}

}  // namespace tovrin::testing
