// Benchmark of one staff prompt with every worked answer selected: a
// garden-lawn member (so the garden's week counts too) whose three folders
// hold 2,000 generated text files, about 30 MB of notes, bank exports and
// policies, plus a few PDFs whose text cache is warmed by a first, uncounted
// round. The question names a month, subscriptions, an endorsement, an
// amount, a window of days, stale checks, the cellar, the week and a meal.
// Not a test: `build/tests/bench/staff-prompt-bench [runs] [files] [pdfs]`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pdf/pdf.h"
#include "staff/staff_internal.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToday = "2026-03-13";
constexpr std::size_t kFileBytes = 15'000;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A household note: prose with dated lines, care that comes round again,
// checks, cellar rows, garden jobs and a recipe now and then.
std::string note(std::mt19937& random, int index) {
  static const std::vector<std::string> words = {
      "boiler", "service", "garden", "invoice", "school", "holiday", "insurance", "kitchen", "bills", "doctor",
      "appointment", "car", "tyres", "passport", "renewal", "broadband", "heating", "the", "and", "for", "with",
      "was", "our", "next", "week", "paid", "monthly", "leak", "roof", "gutter"};
  std::string text = "# Note " + std::to_string(index) + "\n\n";
  if (index % 10 == 0)
    text += "- 200 g pasta\n- 3 tomatoes\n- Basil\n- 1 bag spinach\n\n1. Cook the pasta, add tomatoes, spinach and basil.\n\n";
  while (text.size() < kFileBytes) {
    switch (random() % 8) {
      case 0:
        text += "- Water the beds: 2026-03-" + two(1 + random() % 12) + "; every 7 days\n";
        break;
      case 1:
        text += "- Smoke alarm: checked 2025-0" + std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 9) + "\n";
        break;
      case 2:
        text += "- Renew the passport by 2026-0" + std::to_string(3 + random() % 6) + "-" + two(1 + random() % 28) + "\n";
        break;
      case 3:
        text += "- 2019 Example Ridge Merlot; " + std::to_string(1 + random() % 12) + " bottles; $" +
                std::to_string(20 + random() % 80) + " a bottle; price checked 2026-01-10\n";
        break;
      default:
        for (int w = 0; w < 14; ++w) text += words[random() % words.size()] + " ";
        text += "fee $" + std::to_string(10 + random() % 200) + ".\n";
    }
  }
  return text;
}

// A bank export: a few months of rows, some payees every month.
std::string export_csv(std::mt19937& random, int index) {
  static const std::vector<std::string> payees = {"Thai Express", "SOBEYS #123 TORONTO", "Shell Canada", "Netflix",
                                                  "Hydro One", "Costco Gas", "Gym Membership", "ACME PAYROLL"};
  std::string text = "Transaction Date,Description,Amount (CAD)\n";
  while (text.size() < kFileBytes) {
    int month = 1 + random() % 3;
    const std::string& payee = payees[random() % payees.size()];
    bool pay = payee == "ACME PAYROLL";
    text += "2026-" + two(month) + "-" + two(1 + random() % 28) + "," + payee + "," + (pay ? "" : "-") +
            std::to_string(5 + random() % 300) + "." + two(random() % 100) + "\n";
  }
  (void)index;
  return text;
}

// A policy: endorsements with their cover and the amounts beside terms.
std::string policy(std::mt19937& random, int index) {
  std::string text = "# Home policy " + std::to_string(index) + "\n\nPolicy renews 2026-09-01\n";
  while (text.size() < kFileBytes) {
    text += "\n## Water Backup Endorsement\nThis endorsement covers sewer backup up to $" +
            std::to_string(5 + random() % 20) + ",000.\nDeductible: $" + std::to_string(500 + random() % 1500) +
            "\nPremium: $" + std::to_string(100 + random() % 900) + " a year\n";
    text += "\n## Identity Theft Endorsement\nCovers expenses up to $15,000.\nLimit per claim: $5,000\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int file_count = argc > 2 ? std::max(3, std::atoi(argv[2])) : 2'000;
  const int pdf_count = argc > 3 ? std::max(0, std::atoi(argv[3])) : 20;
  tovrin::testing::TempHome home;
  const fs::path household = home.household();
  tovrin::pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });

  std::mt19937 random(42);
  std::size_t bytes = 0;
  for (int f = 0; f < file_count; ++f) {
    std::string text;
    fs::path path;
    switch (f % 3) {
      case 0:
        text = note(random, f);
        path = household / "Notes" / ("note" + std::to_string(f) + ".md");
        break;
      case 1:
        text = export_csv(random, f);
        path = household / "Exports" / ("export" + std::to_string(f) + ".csv");
        break;
      default:
        text = policy(random, f);
        path = household / "Policies" / ("policy" + std::to_string(f) + ".md");
    }
    bytes += text.size();
    write(path, text);
  }
  for (int p = 0; p < pdf_count; ++p)
    write(household / "Policies" / ("scan" + std::to_string(p) + ".pdf"),
          tovrin::testing::make_pdf({"BT /F1 12 Tf 72 720 Td (Water Backup Endorsement deductible $" +
                                     std::to_string(500 + p) + ", renews 2026-0" + std::to_string(4 + p % 5) +
                                     "-01) Tj ET"}));
  write(household / "Notes" / "Pantry.md",
        "# Pantry\n- Eggs: out\n- Butter: on hand\n- Milk: best before 2026-03-15\n- Spinach: use by 2026-03-18\n");
  write(household / "Notes" / "Safety.md", "# Safety checks\n- Smoke alarm: checked 2025-01-02\n- CO alarm: never checked\n");

  tovrin::staff::StaffMember member;
  member.id = "garden-lawn";
  member.name = "Garden and Lawn";
  member.instructions = "You look after the house, its money and the garden.";
  member.folders = {"~/Tovrin/Notes", "~/Tovrin/Exports", "~/Tovrin/Policies"};
  member.always_read = {"~/Tovrin/Notes/Pantry.md", "~/Tovrin/Notes/Safety.md"};
  member.browse = true;
  const std::string question =
      "What did we spend in February 2026, which subscriptions renew monthly, what does the water backup "
      "endorsement cover and how much is its deductible, what is the cellar worth, which checks are overdue, what "
      "needs doing this week and in the next 30 days, and which dinner recipe uses up the milk?";

  // Wall time and this process's processor time: on a shared machine the
  // second says what the work costs when the wall clock waits for a core.
  std::vector<double> ms, cpu_ms;
  std::size_t chars = 0;
  for (int r = 0; r <= runs; ++r) {  // the first round warms the PDF cache and is not counted
    auto start = Clock::now();
    std::clock_t cpu_start = std::clock();
    std::string prompt = tovrin::staff::build_staff_prompt(member, question, 14'400, kToday, home.path());
    double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    double cpu = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    if (r == 0) {
      std::printf("staff-prompt: first round (PDF cache cold) %.1f ms\n", took);
      for (const char* marker :
           {"The rows dated in", "Charges with the same payee", "The endorsement this question",
            "puts a dollar amount beside", "Dates in all of the user's files", "Care that comes round again",
            "Checks more than 90 days old", "Your garden this week", "Your cellar, counted", "The recipe files above",
            "Left out to fit"})
        if (prompt.find(marker) == std::string::npos) std::printf("staff-prompt: no \"%s\" in the prompt\n", marker);
      continue;
    }
    ms.push_back(took);
    cpu_ms.push_back(cpu);
    chars = prompt.size();
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu_ms.begin(), cpu_ms.end());
  std::printf(
      "staff-prompt: %d text files (%.1f MB) and %d PDFs, every worked answer selected, room 14,400; whole "
      "prompt %zu bytes (most of it the care, checks, cellar and garden answers, which the room does not bound); median %.1f ms (processor %.1f ms), best %.1f ms over %d warm runs (target under 1,000 ms)\n",
      file_count, bytes / 1e6, pdf_count, chars, ms[ms.size() / 2], cpu_ms[cpu_ms.size() / 2], ms.front(), runs);
  return 0;
}
