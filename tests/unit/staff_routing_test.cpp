// Which member answers a household question: the checks that keep it from
// every member, names, word families, and the scoring of members' files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "staff/staff_internal.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace tovrin;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

const std::vector<std::string> stock_ids = {"property-records", "home-accountant", "home-chef",
                                            "family-educator",  "garden-lawn",     "builder"};

class Routing : public ::testing::Test {
 protected:
  void add_member(const std::string& id, const std::string& name, const std::string& folder = "") {
    std::string md = "---\nname: " + name + "\n";
    if (!folder.empty()) md += "folders:\n  - ~/Tovrin/" + folder + "\n";
    md += "---\nHelp.\n";
    write_file(home.household() / "Agents" / id / "AGENT.md", md);
  }
  std::optional<std::string> route(std::string_view question, const std::vector<std::string>& ids,
                                   const staff::RoutingChecks& checks = {}, bool attached = false) {
    auto routed = staff::route_household_question(question, ids, attached, checks);
    EXPECT_TRUE(routed) << routed.error();
    if (!routed || !*routed) return std::nullopt;
    return (*routed)->id;
  }
  TempHome home;
};

TEST_F(Routing, NamesAndWordFamilies) {
  add_member("property-records", "Property Records");
  add_member("home-accountant", "Home Accountant");
  add_member("home-chef", "Home Chef");
  add_member("family-educator", "Family Educator");
  add_member("garden-lawn", "Garden & Lawn");
  add_member("builder", "Builder");
  add_member("archivist", "Archivist");
  auto with_archivist = stock_ids;
  with_archivist.push_back("archivist");
  auto no_chef = stock_ids;
  std::erase(no_chef, "home-chef");
  struct Case {
    const char* question;
    const std::vector<std::string>* ids;
    std::optional<std::string> member;
  };
  const Case cases[] = {
      {"How much did we spend at the garden centre", &stock_ids, "home-accountant"},
      {"When does the car insurance renew, and what should I cook", &stock_ids, "home-chef"},
      {"Where is my driver's license", &stock_ids, "property-records"},
      {"license renewal", &stock_ids, "property-records"},
      {"license", &stock_ids, std::nullopt},
      {"Is the lease up soon?", &stock_ids, "property-records"},
      {"I'm running low on milk", &stock_ids, "home-chef"},
      {"follow on from yesterday", &stock_ids, "home-chef"},
      {"What expires this week?", &stock_ids, "home-chef"},
      {"Can you test me on chapter 3", &stock_ids, "family-educator"},
      {"Please test me", &stock_ids, "family-educator"},
      {"When should we prune the roses?", &stock_ids, "garden-lawn"},
      {"Were the bills paid?", &stock_ids, "home-accountant"},
      {"Ask the archivist about the deed", &with_archivist, "archivist"},
      {"Ask the archivist about the deed", &stock_ids, std::nullopt},
      {"Ask the home chef about the mortgage", &stock_ids, "home-chef"},
      {"Ask the home chef about the mortgage", &no_chef, "property-records"},
      {"Ask Home-Chef or Garden & Lawn", &stock_ids, "home-chef"},
      {"What does garden & lawn think of the budget?", &stock_ids, "garden-lawn"},
      {"Build me a new staff member", &stock_ids, std::nullopt},
      {"?!", &stock_ids, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(route(c.question, *c.ids), c.member) << c.question;

  // Attachments, calendar questions and questions about Tovrin go to no one.
  EXPECT_EQ(route("What should I cook?", stock_ids, {}, true), std::nullopt);
  staff::RoutingChecks calendar{[](std::string_view) { return true; }, nullptr};
  EXPECT_EQ(route("Dinner on Friday?", stock_ids, calendar), std::nullopt);
  staff::RoutingChecks app{nullptr, [](std::string_view) { return true; }};
  EXPECT_EQ(route("How do I cook with Tovrin?", stock_ids, app), std::nullopt);
  // The member's name as its AGENT.md gives it.
  auto routed = staff::route_household_question("what's for dinner", stock_ids, false, {});
  ASSERT_TRUE(routed && *routed);
  EXPECT_EQ(**routed, (staff::RoutedMember{"home-chef", "Home Chef"}));
  // A chosen member whose AGENT.md no longer reads is passed over.
  fs::remove(home.household() / "Agents" / "home-chef" / "AGENT.md");
  EXPECT_EQ(route("what's for dinner", stock_ids), std::nullopt);
}

TEST_F(Routing, ScoringQualifiesTiesAndSkipsTheBuilder) {
  // Six terms, two of them in the boat member's file: 2 × 3 ≥ 6 qualifies.
  add_member("boats", "Boats", "Boats");
  write_file(home.household() / "Boats" / "hull.md", "The hull was sanded and the keel repainted.\n");
  EXPECT_EQ(route("hull keel anchor rudder mast sail", {"boats"}), "boats");
  // Three terms, one found: no member.
  EXPECT_EQ(route("hull anchor rudder", {"boats"}), std::nullopt);
  // Equal matches and equal scores: the later member by name wins.
  add_member("zeppelins", "Zeppelins", "Zeppelins");
  write_file(home.household() / "Zeppelins" / "hull.md", "The hull was sanded and the keel repainted.\n");
  EXPECT_EQ(route("hull keel", {"boats", "zeppelins"}), "zeppelins");
  EXPECT_EQ(route("hull keel", {"zeppelins", "boats"}), "zeppelins");
  // More matched terms beat a better score.
  write_file(home.household() / "Boats" / "hull.md", "The hull was sanded, the keel repainted, the mast varnished.\n");
  EXPECT_EQ(route("hull keel mast", {"boats", "zeppelins"}), "boats");
  // The builder is never chosen, however well its files match.
  add_member("builder", "Builder", "Zeppelins");
  EXPECT_EQ(route("hull keel", {"builder"}), std::nullopt);
}

TEST(ScoreStaffQuestion, BestPassageAgainstAHandComputedScore) {
  std::vector<retrieval::Passage> passages = {
      {"/a.md", "tomato soup recipe with basil"},
      {"/b.md", "soup kitchen rota"},
      {"/c.md", "garden shed key"},
  };
  auto score = staff::score_staff_question("tomato soup", passages);
  ASSERT_TRUE(score);
  EXPECT_EQ(score->terms, 2u);
  EXPECT_EQ(score->matched, 2u);
  // N 3, avgdl (5 + 3 + 3) / 3, dl 5; tomato in 1 passage, soup in 2.
  const double avgdl = 11.0 / 3.0;
  const double norm = 1.5 * (0.25 + 0.75 * 5.0 / avgdl);
  const double expected = std::log((3 - 1 + 0.5) / (1 + 0.5) + 1) * 2.5 / (1 + norm) +
                          std::log((3 - 2 + 0.5) / (2 + 0.5) + 1) * 2.5 / (1 + norm);
  EXPECT_NEAR(score->score, expected, 1e-12);
  EXPECT_FALSE(staff::score_staff_question("rocket", passages));
}

TEST(MatchesAnyWord, WholeWordsOnly) {
  constexpr std::string_view list[] = {"cook", "meal"};
  EXPECT_TRUE(staff::matches_any_word({"we", "cook"}, list));
  EXPECT_FALSE(staff::matches_any_word({"cooking", "meals"}, list));
  EXPECT_FALSE(staff::matches_any_word({}, list));
}

}  // namespace
