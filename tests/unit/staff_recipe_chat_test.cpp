// The home chef's new recipes end to end: `agent_chat` through the loopback
// host for a member whose folder holds the recipes fixture, the test engine
// answering the turn and every redraft from its script. Each case checks the
// reply the page gets and the exact instruction each redraft request ended in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/engine_folder.h"
#include "support/recipe_replies.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::write_file;

const fs::path fixture_folder = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "fixtures" / "recipes" / "Recipes";

// 2026-03-02 at noon UTC: the pantry's milk is 2 days from its date, the spinach 5.
constexpr const char* kClockMs = "1772452800000";
constexpr const char* kQuestion = "Something new for dinner tonight?";

constexpr std::string_view recipe_chef_md =
    "---\nname: Home Chef\ndescription: Plans meals.\nfolders:\n  - ~/Tovrin/Recipes\nalways_read:\n"
    "  - ~/Tovrin/Recipes/Pantry.md\nbrowse: true\n---\nYou plan the meals.\n";
// The same folder, but its always-read list names no file that exists.
constexpr std::string_view bare_chef_md =
    "---\nname: Bare Chef\ndescription: Cooks without a pantry.\nfolders:\n  - ~/Tovrin/Recipes\nalways_read:\n"
    "  - ~/Tovrin/Recipes/Larder.md\n---\nYou cook.\n";

using testing::kNearLemon;
using testing::kNearLentil;
using testing::kPassing;
using testing::kPassingShown;
using testing::reply_of;
const std::string kNearPasta = reply_of(
    "# Midweek bowl\n- 200 g pasta\n- 3 tomatoes\n- Basil\n- 50 g olives\n\n1. Cook the pasta, then add tomatoes, "
    "basil and olives.");
const std::string kGinger = reply_of("# Carrot and ginger soup\n- 2 carrots\n\n1. Simmer the carrots with ginger.");

// What each household recipe of the fixture combines, as the closeness
// request lists them, in the order the folder lists its files (the walk does
// not sort); the pantry, always read, is none of them.
std::string their_recipes(const fs::path& folder) {
  const std::map<std::string, std::string> entries = {
      {"Lemon Chicken.md", "Lemon Chicken (chicken thighs, lemons, garlic, olive oil, thyme)"},
      {"Lentil Soup.md", "Lentil Soup (red lentils, onion, carrots, vegetable stock)"},
      {"Pancakes.md", "Pancakes (flour, milk, eggs, butter)"},
      {"Spinach Frittata.md", "Spinach Frittata (eggs, spinach, feta, milk, chives)"},
      {"Summer pasta.md", "Summer pasta (pasta, tomatoes, basil)"},
  };
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto found = entries.find(entry.path().filename().string());
    if (found == entries.end()) continue;
    text += (text.empty() ? "" : "; ") + found->second;
  }
  return text;
}
std::string kTheirRecipes;

std::string closeness_request(const std::string& shown, const std::string& leave_out) {
  return "(A new recipe only: not " + shown +
         ", which is the household's own. Their recipes, and what each combines: " + kTheirRecipes +
         ". Your dish may share at most two ingredients with any one of these." + leave_out +
         " Still mostly from what Pantry.md has on hand, in the same shape: the line \"New recipe, not from your "
         "files.\", then the ```recipe block.)";
}

std::string rewrite_request(const std::string& problem) {
  return "(Write this recipe again so it holds together: " + problem +
         ". Every ingredient the title names is on the list, every ingredient on the list is used by a step in the "
         "amount listed, and a garnish or something to serve it with has its own line. Same shape: the line \"New "
         "recipe, not from your files.\", then the ```recipe block.)";
}

Json script_of(std::initializer_list<Json> replies) {
  Json list = Json::array();
  for (const auto& r : replies) list.push_back(r.is_string() ? Json{{"content", r}} : r);
  return list;
}

class RecipeChatEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::EngineFolder();
    folder_->write_settings(Settings{});
    const fs::path recipes = folder_->home / "Tovrin" / "Recipes";
    fs::create_directories(recipes);
    for (const auto& entry : fs::directory_iterator(fixture_folder))
      fs::copy_file(entry.path(), recipes / entry.path().filename());
    script_ = folder_->root / "script.json";
    write_file(script_, script_of({"unused"}).dump());
    kTheirRecipes = their_recipes(recipes);
    app_ = new testing::AppProcess(folder_->options(
        {{"TZ", "UTC"}, {"TOVRIN_TEST_CLOCK_MS", kClockMs}, {"TOVRIN_FAKE_SCRIPT", script_.string()}}));
    // Stock members are written at start-up; the fixture's own replace them.
    write_file(folder_->home / "Tovrin" / "Agents" / "home-chef" / "AGENT.md", std::string(recipe_chef_md));
    write_file(folder_->home / "Tovrin" / "Agents" / "bare-chef" / "AGENT.md", std::string(bare_chef_md));
    started_ = app_->invoke("engine_start", {{"modelFile", "tiny.gguf"}}).body.value("state", "") == "running";
  }
  static void TearDownTestSuite() {
    delete app_;
    delete folder_;
    app_ = nullptr;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started_) << app_->stderr_text(); }

  struct Turn {
    testing::Reply reply;
    std::vector<std::string> instructions;  // what each redraft request added to the question
    std::size_t requests = 0;               // completions the turn sent, its own first
  };

  // One agent_chat turn with the engine answering `replies` in order: the
  // first is the member's reply, the others the redrafts.
  Turn ask(const std::string& member, const Json& replies) {
    // A changed script starts over at its first reply.
    ++round_;
    write_file(script_, replies.dump() + std::string(round_, ' '));
    const std::size_t before = completions().size();
    Turn turn;
    turn.reply = app_->invoke("agent_chat", {{"agentId", member},
                                             {"messages", Json::array({{{"role", "user"}, {"content", kQuestion}}})},
                                             {"run", "run-" + std::to_string(round_)}});
    auto sent = completions();
    turn.requests = sent.size() - before;
    const std::string lead = std::string(kQuestion) + "\n\n";
    for (std::size_t i = before + 1; i < sent.size(); ++i) {
      const auto& messages = sent[i]["messages"];
      EXPECT_EQ(messages.size(), sent[before]["messages"].size());
      std::string last = messages.back()["content"].get<std::string>();
      EXPECT_EQ(messages.back()["role"], "user");
      EXPECT_TRUE(last.starts_with(lead)) << last;
      turn.instructions.push_back(last.starts_with(lead) ? last.substr(lead.size()) : last);
    }
    return turn;
  }

  std::vector<nlohmann::json> completions() {
    std::vector<nlohmann::json> out;
    if (auto lines = testing::read_record(folder_->record.string()))
      for (auto& l : *lines)
        if (l.value("kind", "") == "request" && l.value("path", "") == "/v1/chat/completions") out.push_back(l["json"]);
    return out;
  }

  static std::string text_of(const testing::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body.value("reply", "");
  }

  static inline testing::EngineFolder* folder_ = nullptr;
  static inline testing::AppProcess* app_ = nullptr;
  static inline fs::path script_;
  static inline bool started_ = false;
  static inline int round_ = 0;
};

TEST_F(RecipeChatEndToEnd, PassingRecipeIsCleanedAndGetsTovrinsShoppingLine) {
  auto turn = ask("home-chef", script_of({kPassing, "unused"}));
  // The model's own "To buy: milk, eggs" line is gone, and so are its
  // pantry notes beside the chicken and the butter.
  EXPECT_EQ(text_of(turn.reply), kPassingShown);
  EXPECT_EQ(turn.requests, 1u);
}

TEST_F(RecipeChatEndToEnd, DraftTooCloseToLemonChickenIsSetAsideAndRedrafted) {
  auto turn = ask("home-chef", script_of({kNearLemon, kPassing}));
  EXPECT_EQ(text_of(turn.reply),
            "(Tovrin set aside a draft too close to your recipe Lemon Chicken.)\n\n" + kPassingShown);
  EXPECT_EQ(turn.instructions,
            (std::vector<std::string>{closeness_request("Lemon Chicken", " Leave out chicken thighs entirely.")}));
}

TEST_F(RecipeChatEndToEnd, FourDraftsTooCloseGiveTheFailureText) {
  auto turn = ask("home-chef", script_of({kNearLemon, kNearLentil, kNearPasta, kNearLemon, kPassing}));
  EXPECT_EQ(text_of(turn.reply),
            "Tovrin could not write a new recipe this time. Every draft was too close to one of yours (Lemon Chicken, "
            "Lentil Soup, Summer pasta). Ask again, or say what to build it around.");
  EXPECT_EQ(turn.instructions,
            (std::vector<std::string>{
                closeness_request("Lemon Chicken", " Leave out chicken thighs entirely."),
                closeness_request("Lentil Soup", " Leave out chicken thighs and red lentils entirely."),
                closeness_request("Summer pasta", " Leave out chicken thighs, red lentils and pasta entirely.")}));
}

TEST_F(RecipeChatEndToEnd, TitleProblemIsRewrittenAtMostTwice) {
  auto turn = ask("home-chef", script_of({kGinger, kGinger, kGinger, kPassing}));
  EXPECT_EQ(text_of(turn.reply),
            "New recipe, not from your files.\n```recipe\n# Carrot and ginger soup\n- 2 carrots\n\n1. Simmer the "
            "carrots with ginger.\n```\n\nTo buy, worked out by Tovrin from your pantry: carrots, ginger.\n");
  const std::string problem = rewrite_request("the title names ginger, which the ingredients do not list");
  EXPECT_EQ(turn.instructions, (std::vector<std::string>{problem, problem}));
}

TEST_F(RecipeChatEndToEnd, RewriteWithoutABlockStandsAsItIs) {
  auto turn = ask("home-chef", script_of({kGinger, "Sorry, I could not think of one.", kPassing}));
  EXPECT_EQ(text_of(turn.reply), "Sorry, I could not think of one.");
  EXPECT_EQ(turn.instructions.size(), 1u);
}

TEST_F(RecipeChatEndToEnd, EngineFailurePartWayFailsTheTurnWithTheEnginesText) {
  Json failing = {{"status", 500}, {"error", {{"error", {{"code", 500}, {"message", "model crashed"}}}}}};
  auto turn = ask("home-chef", script_of({kNearLemon, kNearLentil, failing}));
  EXPECT_EQ(turn.reply.status, 422) << turn.reply.body.dump();
  EXPECT_EQ(turn.reply.body, "The AI could not answer. Details: 500 model crashed");
  EXPECT_EQ(turn.instructions.size(), 2u);
}

TEST_F(RecipeChatEndToEnd, MemberWithoutPantryItemsGetsTheReplyUnchanged) {
  auto turn = ask("bare-chef", script_of({kNearLemon, kPassing}));
  EXPECT_EQ(text_of(turn.reply), kNearLemon);
  EXPECT_EQ(turn.requests, 1u);
}

}  // namespace
}  // namespace tovrin
