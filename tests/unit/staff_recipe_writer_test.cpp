// The new-recipe writer over a home chef's recipes folder, with the test
// engine answering the redrafts on loopback.
#include "staff/recipe_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_engine_client.h"
#include "support/recipe_replies.h"
#include "support/temp_home.h"

namespace tovrin::staff {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const fs::path fixture_folder = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures" / "recipes" / "Recipes";

using testing::kNearLemon;
using testing::kNearLentil;
using testing::kPassing;
using testing::kPassingShown;
using testing::reply_of;
// The title names ginger while the list holds only carrots, so this draft has a title problem and
// no missing block.
const std::string kGinger = reply_of("# Carrot and ginger soup\n- 2 carrots\n\n1. Simmer the carrots with ginger.");

// Each test gets its own home, chef and engine. A test may therefore change the recipes folder
// before calling run(), and instructions() afterwards sees that run's requests alone.
class RecipeWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.household() / "Recipes");
    // The fixture is copied, not used in place, because one test deletes Pantry.md.
    for (const auto& entry : fs::directory_iterator(fixture_folder))
      fs::copy_file(entry.path(), home.household() / "Recipes" / entry.path().filename());
    chef.id = "chef";
    chef.name = "Home Chef";
    // These paths have to lead, from the home passed in run(), to the folder filled above.
    chef.folders = {"~/Tovrin/Recipes"};
    chef.always_read = {"~/Tovrin/Recipes/Pantry.md"};
  }

  // Runs the writer with the engine answering `drafts` in order.
  RecipeTurnResult run(const std::string& reply, const Json& drafts) {
    fs::path script = home.path() / "script.json";
    write_file(script, drafts.dump());
    testing::FakeEngineOptions options;
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    EXPECT_TRUE(started) << started.error();
    if (!started) return {true, "no engine"};
    // Kept in the fixture so that the recorded requests can still be read after run() returns.
    engine_ = std::move(*started);
    EXPECT_TRUE(engine_->wait_healthy());
    RecipeTurnInput input;
    input.member = chef;
    input.reply = reply;
    input.messages_json = R"([{"role":"user","content":"Something new with chicken?"}])";
    input.target.base_url = engine_->base_url();
    input.home = home.path();
    // A fixed day keeps the pantry's dates equally far off whenever the tests run.
    input.today = "2026-03-02";
    return write_new_recipe(std::move(input));
  }

  // The instruction each request carried after the household's text.
  std::vector<std::string> instructions() const {
    std::vector<std::string> out;
    for (const auto& request : engine_->requests()) {
      if (request["path"] != "/v1/chat/completions") continue;
      std::string last;
      for (const auto& m : request["json"]["messages"])
        if (m["role"] == "user") last = m["content"].get<std::string>();
      auto at = last.find("Something new with chicken?");
      out.push_back(at == std::string::npos ? last : last.substr(at + 27));
    }
    return out;
  }

  // Wraps plain texts as successful replies; a failing reply needs a status and an error body, so
  // its test builds the script by hand.
  static Json drafts(std::initializer_list<std::string> contents) {
    Json list = Json::array();
    for (const auto& c : contents) list.push_back({{"content", c}});
    return list;
  }

  testing::TempHome home;
  StaffMember chef;
  // Declared after home, so it is destroyed first, while the folder holding its script still
  // exists.
  std::unique_ptr<testing::FakeEngine> engine_;
};

// Builds the expected list at run time because the order of the files depends on the folder
// listing. A recipe without parsed ingredients appears as its bare title.
std::string their_recipes(const fs::path& home, const StaffMember& chef) {
  std::string text;
  for (const auto& r : household_recipe_files(chef, home)) {
    if (!text.empty()) text += "; ";
    auto names = answers::parse_recipe(r.text);
    text += r.title;
    if (names.empty()) continue;
    text += " (";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    text += ")";
  }
  return text;
}

TEST_F(RecipeWriter, PassingDraftIsCleanedAndGetsTheShoppingLine) {
  auto [failed, text] = run(kPassing, drafts({"unused"}));
  EXPECT_FALSE(failed);
  EXPECT_EQ(text, kPassingShown);
  EXPECT_TRUE(instructions().empty());
}

TEST_F(RecipeWriter, TooCloseDraftIsSetAsideAndRedrafted) {
  auto [failed, text] = run(kNearLemon, drafts({kPassing}));
  EXPECT_FALSE(failed);
  EXPECT_EQ(text, "(Tovrin set aside a draft too close to your recipe Lemon Chicken.)\n\n" + kPassingShown);
  auto sent = instructions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].ends_with(
      "(A new recipe only: not Lemon Chicken, which is the household's own. Their recipes, and what each combines: " +
      their_recipes(home.path(), chef) +
      ". Your dish may share at most two ingredients with any one of these. Leave out chicken thighs entirely. Still "
      "mostly from what Pantry.md has on hand, in the same shape: the line \"New recipe, not from your files.\", then "
      "the ```recipe block.)"))
      << sent[0];
  // The expected list is itself computed, so one entry is pinned here as literal text.
  EXPECT_NE(their_recipes(home.path(), chef).find("Summer pasta (pasta, tomatoes, basil)"), std::string::npos);
}

// Four drafts fail: the reply and three redrafts. Lemon Chicken is hit three times but named once,
// and the third instruction carries the ingredients of both recipes hit so far. Giving up still
// counts as an answer, so failed stays false.
TEST_F(RecipeWriter, EveryDraftTooCloseGivesTheFailureText) {
  auto [failed, text] = run(kNearLemon, drafts({kNearLemon, kNearLentil, kNearLemon}));
  EXPECT_FALSE(failed);
  EXPECT_EQ(text,
            "Tovrin could not write a new recipe this time. Every draft was too close to one of yours (Lemon Chicken, "
            "Lentil Soup). Ask again, or say what to build it around.");
  auto sent = instructions();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].find(" Leave out chicken thighs and red lentils entirely."), std::string::npos) << sent[2];
}

// After two rewrites the third ginger draft is delivered with its problem, and the passing one is
// never requested. Ginger reaches the shopping line though only the title and the step name it.
TEST_F(RecipeWriter, ProblemsAreRewrittenAtMostTwice) {
  auto [failed, text] = run(kGinger, drafts({kGinger, kGinger, kPassing}));
  EXPECT_FALSE(failed);
  EXPECT_EQ(text,
            "New recipe, not from your files.\n```recipe\n# Carrot and ginger soup\n- 2 carrots\n\n1. Simmer the "
            "carrots with ginger.\n```\n\nTo buy, worked out by Tovrin from your pantry: carrots, ginger.\n");
  auto sent = instructions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].ends_with(
      "(Write this recipe again so it holds together: the title names ginger, which the ingredients do not list. "
      "Every ingredient the title names is on the list, every ingredient on the list is used by a step in the amount "
      "listed, and a garnish or something to serve it with has its own line. Same shape: the line \"New recipe, not "
      "from your files.\", then the ```recipe block.)"))
      << sent[1];
}

TEST_F(RecipeWriter, RedraftWithoutBlockStandsAsItIs) {
  auto [failed, text] = run(kGinger, drafts({"Sorry, I could not think of one."}));
  EXPECT_FALSE(failed);
  EXPECT_EQ(text, "Sorry, I could not think of one.");
}

TEST_F(RecipeWriter, EngineFailureFailsTheTurn) {
  Json failing = Json::array({{{"status", 500}, {"error", {{"error", {{"code", 500}, {"message", "model crashed"}}}}}}});
  auto [failed, text] = run(kNearLemon, failing);
  EXPECT_TRUE(failed);
  EXPECT_NE(text.find("model crashed"), std::string::npos) << text;
}

// The reply is as close to Lemon Chicken as before, yet without the pantry file it is neither
// checked nor redrafted.
TEST_F(RecipeWriter, MemberWithoutPantryGetsTheReplyUnchanged) {
  fs::remove(home.household() / "Recipes" / "Pantry.md");
  auto [failed, text] = run(kNearLemon, drafts({kPassing}));
  EXPECT_FALSE(failed);
  EXPECT_EQ(text, kNearLemon);
  EXPECT_TRUE(instructions().empty());
}

TEST(RecipeLines, PantryNotesAndToBuyLinesGo) {
  // Notes are judged one by one between commas: "flour, running low, 500 g" loses its middle part
  // and keeps the amount. A bracketed use-by date goes, while "(optional)" stays.
  EXPECT_EQ(clean_recipe_lines("# T\n- 2 eggs, bought 2026-09-28, in stock\n- basil (optional)\n- 2 eggs (use by "
                               "2026-10-03)\n- flour, running low, 500 g\n  To buy: eggs\n* milk, out\n1. Mix."),
            (std::vector<std::string>{"# T", "- 2 eggs", "- basil (optional)", "- 2 eggs", "- flour, 500 g", "* milk",
                                      "1. Mix."}));
  // The match ignores case, indentation and a list mark, and looks only at how the line begins, so
  // "To buyers" goes too while "to bu" is too short.
  EXPECT_EQ(lines_without_to_buy("a\n- To buy: x\n* to buy\nTo buyers\n  Buy milk\nto bu\n"),
            (std::vector<std::string>{"a", "  Buy milk", "to bu"}));
  // Case and outer spaces do not matter, but the whole note must match: "out" is one, "outer" is
  // not.
  for (const char* note : {"Low", " out ", "2026-10-03", "from the pantry", "running low"}) EXPECT_TRUE(is_pantry_note(note)) << note;
  for (const char* plain : {"optional", "outer", "2026-1-3 x"}) EXPECT_FALSE(is_pantry_note(plain)) << plain;
}

}  // namespace
}  // namespace tovrin::staff
