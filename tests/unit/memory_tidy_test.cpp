// Where a remembered fact goes, the memory tidy and what is kept about it,
// against the test engine: the requests sent, the replies read, the
// proposals stored, and the cases where nothing is asked at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "core/files.h"
#include "engine/engine.h"
#include "fake_engine_client.h"
#include "memory/memory_internal.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/engine_access.h"
#include "support/engine_folder.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using memory::MemoryPlace;
using memory::Proposal;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// A catalog model cleared for filing, and one that is not.
constexpr const char* filing_model = "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
// place_model stretches an empty file to this length, so about 2 GB are claimed without being
// written.
constexpr std::uint64_t filing_model_size = 2'019'377'696;
constexpr const char* small_model = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";
constexpr std::uint64_t small_model_size = 807'694'464;

using testing::TestClock;

// Points a real Engine at a fake one. The tests set the engine's record by hand to a state and a
// port, write the reply into the script file, call the memory code, then read back the requests
// the fake received and the proposals stored. The model name in the record need not match anything
// the fake loads; it decides whether the memory code asks at all.
class MemoryAi : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TOVRIN_MEMORY_DIR");
    platform::set_clock(&clock);
    script = home.path() / "script.json";
    // The script exists, as an empty list, before the engine is started with its path. Tests
    // overwrite it later, also between two requests, and the running engine answers from the new
    // text.
    write_file(script, "[]");
    std::filesystem::create_directories(home.household());
    fake = start_engine({});
    // run_model reads the port through this pointer, so a failed start has to end the set-up here.
    ASSERT_TRUE(fake);
    place_model(filing_model, filing_model_size);
    place_model(small_model, small_model_size);
    run_model(filing_model);
  }
  void TearDown() override { platform::set_clock(nullptr); }

  // Another computer's AI answers no health check.
  std::unique_ptr<testing::FakeEngine> start_engine(std::map<std::string, std::string> env) {
    testing::FakeEngineOptions options;
    options.env = std::move(env);
    // Set after the caller's variables are moved in, so this fixture's script is used whatever the
    // caller passed.
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    EXPECT_TRUE(started) << started.error();
    // A function that returns a value cannot use ASSERT, so the failure is recorded above and
    // callers check for null.
    if (!started) return nullptr;
    if (env_has_openai(options.env)) EXPECT_TRUE((*started)->wait_answering());
    else EXPECT_TRUE((*started)->wait_healthy());
    return std::move(*started);
  }
  static bool env_has_openai(const std::map<std::string, std::string>& env) {
    auto it = env.find("TOVRIN_FAKE_MODE");
    return it != env.end() && it->second == "openai";
  }
  // A sparse file of the catalog's exact size, as a download leaves it.
  void place_model(const std::string& name, std::uint64_t size) {
    fs::path dir = home.app_data() / "models";
    fs::create_directories(dir);
    write_file(dir / name, "");
    // truncate lengthens the empty file with a hole that reads as zeros, giving the right size at
    // almost no disk cost.
    ASSERT_EQ(::truncate((dir / name).c_str(), static_cast<off_t>(size)), 0);
  }
  // State and remote are replaced together under the record's lock, so a reader that takes the
  // lock sees a matching pair. Leaving out the remote clears it, which is what lets a test go from
  // another computer back to a local model.
  void set_state(engine::EngineStatus state, std::optional<RemoteConfig> remote = std::nullopt) {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = std::move(state);
    record.remote = std::move(remote);
  }
  void run_model(const std::string& model) { set_state(engine::status::Running{model, fake->port()}); }
  // A single object is one reply for whatever is asked; an array lets a test choose replies by the
  // text they match.
  void answer_with(const Json& reply) { write_file(script, reply.dump()); }
  void answer_content(const std::string& content) { answer_with(Json{{"content", content}}); }
  // Keeps the chat requests and leaves out others, such as health checks. The engine is a
  // parameter because some tests run a second one.
  std::vector<Json> completions(testing::FakeEngine& e) {
    std::vector<Json> out;
    for (auto& r : e.requests())
      if (r["path"] == "/v1/chat/completions") out.push_back(r);
    return out;
  }
  fs::path memory_md() { return home.household() / "Memory" / "memory.md"; }

  TestClock clock{1'790'000'000'000};
  TempHome home;
  platform::NullShell shell;
  // Members are built in the order declared, so shell has to stand before the engine that is
  // constructed with it.
  engine::Engine owner{shell};
  fs::path script;
  std::unique_ptr<testing::FakeEngine> fake;
};

// ------------------------------------------------------------ prompts

TEST(MemoryPrompts, ThePlacePromptIsBuiltFromTheFilingFoldersLines) {
  // The expected text is written out in full, so a change in wording, order or line breaks shows
  // up here. The folder descriptions are those of the filing prompt, put after a fixed phrase
  // about the papers kept there.
  const std::string expected =
      "You file one fact a household asked you to remember. You are given the fact and a list of places it could go.\n"
      "\n"
      "Places:\n"
      "HOUSE: the main note, read in every chat. Any fact about the household itself: who lives here, pets, "
      "allergies and diets, routines and chores such as bin day or the recycling, visits, preferences, standing "
      "rules, where things are kept.\n"
      "Recipes: only a fact about the papers kept there: recipes and meal plans the household wrote or saved.\n"
      "Receipts/Groceries: only a fact about the papers kept there: grocery and food receipts.\n"
      "Receipts/Utilities: only a fact about the papers kept there: power, gas, water, internet and phone bills, and "
      "bank or card statements.\n"
      "Receipts/Home: only a fact about the papers kept there: money PAID on the building: rent, insurance premiums "
      "paid, repairs, furniture.\n"
      "Receipts/Vehicle: only a fact about the papers kept there: fuel, servicing, parking, registration receipts.\n"
      "Receipts/Health: only a fact about the papers kept there: prescriptions, dental, medical receipts.\n"
      "Textbooks: only a fact about the papers kept there: course material, class notes, study guides.\n"
      "Garden: only a fact about the papers kept there: notes about plants, beds and lawn.\n"
      "Vehicles: only a fact about the papers kept there: service records and specifications for the household's "
      "cars.\n"
      "Wine: only a fact about the papers kept there: bottles owned.\n"
      "Property/Insurance: only a fact about the papers kept there: the insurance POLICY itself, declarations, "
      "renewals, claims.\n"
      "Property/Mortgage: only a fact about the papers kept there: the mortgage agreement, payment schedules, renewal "
      "and rate letters, title.\n"
      "Property/Taxes: only a fact about the papers kept there: property tax and assessment notices.\n"
      "Property/Warranties: only a fact about the papers kept there: warranty certificates for the building and "
      "things attached to it.\n"
      "Property/Manuals: only a fact about the papers kept there: appliance and system manuals.\n"
      "Property/Leases: only a fact about the papers kept there: a lease or tenancy agreement for the home, its "
      "renewals and the landlord's notices.\n"
      "\n"
      "Rules:\n"
      "- Answer HOUSE unless the fact is clearly about the papers in one folder: a policy, an agreement, a bill, a "
      "receipt, a manual, a warranty or a recipe.\n"
      "- A routine, a chore, a person, a pet or a preference is HOUSE, even when it mentions the home.\n"
      "- Answer LEAVE if the fact does not belong anywhere on this list.\n"
      "\n"
      "Reply with JSON only: {\"place\": \"<HOUSE, one folder from the list, or LEAVE>\", \"confidence\": <0-100>}";
  EXPECT_EQ(memory::place_prompt(), expected);
  // The length of the source prompt is pinned as well, because place_prompt() takes its
  // descriptions from there.
  EXPECT_EQ(FILING_PROMPT.size(), 1667u);

  // A folder the filing prompt has no line for is described by its name; a
  // "\r" before a line feed is not part of a description.
  std::string filing(FILING_PROMPT);
  // If the filing prompt no longer held this line, find would give npos and erase would throw, so
  // the test cannot pass on an unchanged copy.
  filing.erase(filing.find("Wine: bottles owned.\n"), std::string_view("Wine: bottles owned.\n").size());
  filing.replace(filing.find("Garden: notes about plants, beds and lawn.\n"),
                 std::string_view("Garden: notes about plants, beds and lawn.\n").size(), "Garden: beds\r\n");
  std::string built = memory::place_prompt(filing);
  // The list of places does not come from the filing text: Wine is still offered after its line is
  // gone, with its own name as the description.
  EXPECT_NE(built.find("\nWine: only a fact about the papers kept there: Wine\n"), std::string::npos);
  EXPECT_NE(built.find("\nGarden: only a fact about the papers kept there: beds\n"), std::string::npos);
}

TEST(MemoryPrompts, TheTidyPromptIsElevenLinesOf527Bytes) {
  EXPECT_EQ(memory::TIDY_PROMPT.size(), 527u);
  // Ten line feeds with none at the end make eleven lines.
  EXPECT_EQ(std::count(memory::TIDY_PROMPT.begin(), memory::TIDY_PROMPT.end(), '\n'), 10);
  EXPECT_FALSE(memory::TIDY_PROMPT.ends_with('\n'));
}

// ------------------------------------------------------------ place suggestion

TEST_F(MemoryAi, ThePlaceRequestIsLocalZeroTemperatureSixtyTokensAndCarriesTheKeyOnlyWhenSet) {
  answer_content(R"({"place": "HOUSE", "confidence": 90})");
  // The first key is empty, the second has spaces around it. Settings are saved before each call,
  // and the call is expected to use the key just saved.
  for (std::string key : {"", "  k "}) {
    Settings s = settings::load();
    s.api_key = key;
    ASSERT_TRUE(settings::save(s));
    ASSERT_TRUE(memory::suggest_memory_place(owner, "  The bins go out on Tuesday  "));
  }
  auto sent = completions(*fake);
  // The same fact is suggested twice and both calls reach the engine: a proposal that is already
  // waiting does not save the request.
  ASSERT_EQ(sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& body = sent[i]["json"];
    EXPECT_EQ(body["temperature"], 0);
    EXPECT_EQ(body["max_tokens"], 60);
    EXPECT_EQ(body["stream"], false);
    // These fields must be missing from the body altogether, not sent as null or empty.
    for (auto absent : {"model", "tools", "chat_template_kwargs"}) EXPECT_FALSE(body.contains(absent)) << absent;
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], memory::place_prompt());
    EXPECT_EQ(body["messages"][1]["role"], "user");
    // The fact is trimmed before it goes into the message.
    EXPECT_EQ(body["messages"][1]["content"], "Fact: The bins go out on Tuesday");
  }
  // With an empty key the header is left out, not sent as a bare "Bearer"; the second key arrives
  // trimmed, as "k".
  EXPECT_FALSE(sent[0]["headers"].contains("Authorization"));
  EXPECT_EQ(sent[1]["headers"]["Authorization"], "Bearer k");
}

TEST_F(MemoryAi, TheReplyDecidesThePlaceOnlyWhenItIsSureAndNamesAKnownPlace) {
  const std::string not_sure(memory::reason_not_sure);
  struct Case {
    std::string reply;
    MemoryPlace place;
    std::optional<std::string> reason;
  };
  // A place is used from a confidence of 85 up: 85 passes, 84.9 is not rounded up, and 100.7 is
  // accepted though above the range asked for. A confidence given as text does not count. Slashes
  // around a folder are dropped, but its letter case must match, while "House" is taken for HOUSE.
  // Chatter around the object is allowed unless it brings braces of its own, as "{-}" does. All
  // other replies, LEAVE included, fall back to the main note with the reason "not sure".
  std::vector<Case> cases = {
      {R"({"place": "Property/Insurance", "confidence": 92})", MemoryPlace::in_folder("Property/Insurance"), {}},
      {R"({"place": "/Property/Insurance/", "confidence": 92})", MemoryPlace::in_folder("Property/Insurance"), {}},
      {R"({"place": "property/insurance", "confidence": 92})", MemoryPlace::house(), not_sure},
      {R"({"place": "House", "confidence": 85})", MemoryPlace::house(), {}},
      {R"({"place": "House", "confidence": 84.9})", MemoryPlace::house(), not_sure},
      {R"({"place": "Recipes", "confidence": 100.7})", MemoryPlace::in_folder("Recipes"), {}},
      {R"({"place": "LEAVE", "confidence": 100})", MemoryPlace::house(), not_sure},
      {R"({"place": "Recipes", "confidence": "95"})", MemoryPlace::house(), not_sure},
      {R"(Sure! Here it is: {"place": "Garden", "confidence": 99} Hope that helps {-})",
       MemoryPlace::house(), not_sure},
      {R"(Sure! Here it is: {"place": "Garden", "confidence": 99} Hope that helps.)", MemoryPlace::in_folder("Garden"),
       {}},
      {"no object at all", MemoryPlace::house(), not_sure},
      {R"(["place", "Garden"])", MemoryPlace::house(), not_sure},
  };
  int n = 0;
  for (const auto& c : cases) {
    answer_content(c.reply);
    // A new fact each time, so that each case stores a proposal of its own.
    auto proposal = memory::suggest_memory_place(owner, "fact number " + std::to_string(++n));
    ASSERT_TRUE(proposal) << c.reply << ": " << proposal.error();
    EXPECT_EQ(proposal->destination, c.place) << c.reply;
    EXPECT_EQ(proposal->reason, c.reason) << c.reply;
    // The temporary home has no notes and the facts mention nothing medical, so there is no line
    // to replace and no health mark.
    EXPECT_FALSE(proposal->health);
    EXPECT_TRUE(proposal->supersedes.empty());
  }
}

TEST_F(MemoryAi, WithoutAUsableLocalModelNothingIsAskedAndAlwaysInMindSaysWhy) {
  // Plays the other computer. It runs beside the fixture's own engine, so a request sent to either
  // one can be seen.
  auto other = start_engine({{"TOVRIN_FAKE_MODE", "openai"}});
  ASSERT_TRUE(other);
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string reason;
  };
  // Each row puts the engine's record into a state in which no request may go out. A model the
  // catalog does not know is treated like one that is too small, with the same words.
  std::vector<Case> cases = {
      {"stopped", [&] { set_state(engine::status::Stopped{}); }, std::string(memory::reason_ai_off)},
      {"starting", [&] { set_state(engine::status::Starting{filing_model}); }, std::string(memory::reason_ai_off)},
      {"failed", [&] { set_state(engine::status::Failed{"x"}); }, std::string(memory::reason_ai_off)},
      {"another computer",
       [&] {
         // Both the state and the remote settings name the other engine, so a request made by
         // mistake would reach a server that answers and would be counted below.
         set_state(engine::status::RunningRemote{"big", other->base_url()},
                   RemoteConfig{other->base_url(), "", "big"});
       },
       std::string(memory::reason_remote)},
      {"small model", [&] { run_model(small_model); },
       "Tovrin suggests Always in mind. This model is too small to choose a folder safely. Qwen 3 Small can do it."},
      {"not in the catalog", [&] { run_model("mine.gguf"); },
       "Tovrin suggests Always in mind. This model is too small to choose a folder safely. Qwen 3 Small can do it."},
  };
  // A confident answer for Garden is ready on purpose: if a request were sent after all, the
  // destination would no longer be the main note.
  answer_content(R"({"place": "Garden", "confidence": 99})");
  for (const auto& c : cases) {
    c.arrange();
    // The state's name is part of the fact, so each row makes a proposal of its own and does not
    // get an earlier one back.
    auto proposal = memory::suggest_memory_place(owner, "The roses need pruning in " + c.what);
    ASSERT_TRUE(proposal) << c.what;
    EXPECT_EQ(proposal->destination, MemoryPlace::house()) << c.what;
    EXPECT_EQ(proposal->reason, c.reason) << c.what;
  }
  EXPECT_TRUE(completions(*fake).empty());
  EXPECT_TRUE(completions(*other).empty());
}

TEST_F(MemoryAi, AFailedRequestOrAnEmptyFactGivesItsOwnAnswer) {
  // The engine is reachable but answers with an error. The fact is not lost: it still becomes a
  // proposal for the main note, with a reason of its own.
  answer_with(Json{{"status", 500}, {"error", "broken"}});
  auto proposal = memory::suggest_memory_place(owner, "The boiler code is 4471");
  ASSERT_TRUE(proposal);
  EXPECT_EQ(proposal->destination, MemoryPlace::house());
  EXPECT_EQ(proposal->reason, std::string(memory::reason_no_answer));

  auto empty = memory::suggest_memory_place(owner, " \t ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "There is nothing to add.");
  // The boiler fact is the one stored; the blank fact failed before anything was written.
  EXPECT_EQ(memory::load_proposals().size(), 1u);
}

TEST_F(MemoryAi, TheProposalReplacesTheBestMatchingBulletLineAndIsMadeOnce) {
  // Only the indented bullet is a good match. Around it are a bullet on another subject, a bare
  // "-" and a line that mentions the boiler but is no bullet and so cannot be replaced. The match
  // also ends in "\r\n".
  write_file(home.household() / "HOUSE.md",
             "# House\n\n- [2026-01-02] The bins go out on Monday\n-\n  - [2026-02-03] The boiler code is in the blue "
             "folder\r\nThe boiler manual is upstairs\n");
  write_file(home.household() / "Property" / "Insurance" / "NOTES.md", "- The policy number is 88\n");
  answer_content(R"({"place": "HOUSE", "confidence": 95})");
  auto first = memory::suggest_memory_place(owner, "The boiler code is in the red folder");
  ASSERT_TRUE(first);
  // The line is kept without its indent and without the "\r", but with its bullet and date stamp.
  EXPECT_EQ(first->supersedes, std::vector<std::string>{"- [2026-02-03] The boiler code is in the blue folder"});
  auto again = memory::suggest_memory_place(owner, "The boiler code is in the red folder");
  ASSERT_TRUE(again);
  // Asking again about the same fact gives back the waiting proposal under its old id, so repeated
  // requests do not pile up.
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(memory::load_proposals().size(), 1u);

  // A folder place looks in that folder's notes; nothing alike, nothing replaced.
  answer_content(R"({"place": "Property/Insurance", "confidence": 95})");
  // The fact shares "policy" and "88" with the note in the insurance folder. The notes in HOUSE.md
  // are not searched for a folder place.
  auto policy = memory::suggest_memory_place(owner, "The policy renews in May, policy 88");
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->supersedes, std::vector<std::string>{"- The policy number is 88"});
  // This fact has only "the" in common with the note, which does not make the two alike.
  auto unrelated = memory::suggest_memory_place(owner, "Claims go through the broker");
  ASSERT_TRUE(unrelated);
  EXPECT_TRUE(unrelated->supersedes.empty());
}

// ------------------------------------------------------------ tidy pieces

TEST(MemoryTidyPieces, GroupsHoldAlikeLinesOfOneNegationAtMostSix) {
  using Groups = std::vector<std::vector<std::string>>;
  std::vector<std::string> seven(7, "- Milk in the fridge door");
  // A group is full at six. The seventh line starts a second group, stays alone in it and is
  // dropped, since one line has nothing to merge with.
  EXPECT_EQ(memory::group_memory_lines(seven), (Groups{std::vector<std::string>(6, "- Milk in the fridge door")}));

  // Stamps and small words such as "the" and "is" do not count. That leaves spare, key, blue and
  // tin in the first line, all of which are in the second, so the two belong together.
  EXPECT_EQ(memory::group_memory_lines({"- [2026-01-05] The spare key is in the blue tin",
                                        "- [2026-02-10] spare key blue tin by the door"}),
            (Groups{{"- [2026-01-05] The spare key is in the blue tin",
                     "- [2026-02-10] spare key blue tin by the door"}}));
  // Different negation never shares a group; a line of no words takes no part.
  EXPECT_TRUE(memory::group_memory_lines({"- The cat is allergic to fish", "- The cat is not allergic to fish",
                                          "- ...", "- ..."})
                  .empty());
  // A line joins the first group it relates to; the group's words grow.
  EXPECT_EQ(memory::group_memory_lines({"- spare key", "- bins tuesday", "- spare key blue tin", "- blue tin",
                                        "- bins"}),
            (Groups{{"- spare key", "- spare key blue tin", "- blue tin"}, {"- bins tuesday", "- bins"}}));
}

// The rules the indexed passes keep, stated pair by pair: each line against
// every group made before it, and every pair of lines for contradictions.
std::vector<std::vector<std::string>> grouped_pair_by_pair(const std::vector<std::string>& lines) {
  // A slow and plain version of the grouping, used as the yardstick for
  // memory::group_memory_lines. It shares the word splitting and the negation check with the real
  // code, so it tests the grouping and not those two.
  struct Group {
    std::vector<std::string> lines;
    std::set<std::string> words;
    bool negation;
  };
  // True when all words of part are in whole. An empty part would fit into anything, which is why
  // lines without words are skipped before this is used.
  auto within = [](const auto& part, const auto& whole) {
    return std::all_of(part.begin(), part.end(), [&](const std::string& w) { return whole.count(w) > 0; });
  };
  std::vector<Group> groups;
  for (const auto& line : lines) {
    auto list = memory::memory_line_words(line);
    std::set<std::string> words(list.begin(), list.end());
    if (words.empty()) continue;
    bool n = memory::mentions_negation(line);
    // The search goes through the groups in the order they were made and stops at the first that
    // fits, so the order of the lines in the file decides where a line lands.
    auto into = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      // The new line is compared with all the words the group has gathered, in both directions: a
      // shorter line may join a longer one and the other way round. A full group is passed over,
      // so a seventh alike line opens a new one.
      return g.lines.size() < memory::tidy_group_limit && g.negation == n && (within(words, g.words) || within(g.words, words));
    });
    if (into == groups.end()) {
      groups.push_back({{line}, words, n});
      continue;
    }
    into->lines.push_back(line);
    // The group's words grow with each line. After "spare key" and "spare key blue tin" the group
    // holds four words, so "blue tin" fits in, though it shares nothing with the first line.
    into->words.insert(words.begin(), words.end());
  }
  std::vector<std::vector<std::string>> out;
  for (auto& g : groups)
    if (g.lines.size() > 1) out.push_back(g.lines);
  return out;
}

// Memory files of `count` lines drawn from `vocabulary` words (fewer words,
// more alike lines), with stamps, bullets, plurals and negations.
std::vector<std::string> generated_lines(std::size_t count, std::size_t vocabulary, unsigned seed) {
  static const char* const words[] = {"spare", "key", "blue", "tin", "bins", "tuesday", "milk", "fridge", "door", "cat",
                                      "fish", "dog", "walk", "garden", "gate", "code", "boiler", "service", "school", "bus"};
  static const char* const negations[] = {"not", "never", "doesn't", "no"};
  std::mt19937 draw(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    // About two lines in three get a stamp. The month runs from 01 to 09 and the day from 10 to
    // 19, so the dates are real ones.
    std::string line = draw() % 3 ? "- [2026-0" + std::to_string(1 + draw() % 9) + "-1" + std::to_string(draw() % 10) + "] " : "- ";
    // One to four words a line. Short lines are often contained in others, which is what makes
    // groups.
    for (std::size_t w = 0, n = 1 + draw() % 4; w < n; ++w) {
      line += words[draw() % vocabulary];
      if (draw() % 5 == 0) line += "s";
      // The filler "the" can stand between two words but not after the last, and it must make no
      // difference to the grouping.
      line += w + 1 < n && draw() % 4 == 0 ? " the " : " ";
    }
    // About one line in four ends in a negation, which keeps it out of the groups of plain lines
    // and lets it contradict them.
    if (draw() % 4 == 0) line += negations[draw() % 4];
    // Removes the space left after the last word when no negation follows.
    out.push_back(memory::trim(line));
  }
  return out;
}

TEST(MemoryTidyPieces, TheIndexedPassesFindWhatEveryPairWouldFind) {
  struct Case {
    std::size_t lines, vocabulary;
  };
  std::size_t groups = 0, pairs = 0;
  // A few words over many lines give crowded groups that reach the limit of six; twenty words give
  // many small ones. With three seeds each, this makes fifteen files.
  for (auto [lines, vocabulary] : {Case{12, 3}, Case{200, 4}, Case{300, 8}, Case{400, 20}, Case{600, 6}}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::to_string(lines) + " lines of " + std::to_string(vocabulary) + " words, seed " + std::to_string(seed));
      auto file = generated_lines(lines, vocabulary, seed);
      auto grouped = memory::group_memory_lines(file);
      // Groups must agree in their order and in the order of their lines, not just in content.
      EXPECT_EQ(grouped, grouped_pair_by_pair(file));
      groups += grouped.size();
      std::vector<memory::LineWords> split;
      // Lines are split once, and conflicting_pairs works on the split form, while lines_conflict
      // below starts from the raw text. Both ways have to agree.
      for (const auto& line : file) split.push_back(memory::split_memory_line(line));
      // Filled with i below j, by i and then by j. The comparison is of ordered lists, so
      // conflicting_pairs has to return its pairs in that order too.
      std::vector<std::pair<std::size_t, std::size_t>> every_pair;
      for (std::size_t i = 0; i < file.size(); ++i)
        for (std::size_t j = i + 1; j < file.size(); ++j)
          if (memory::lines_conflict(file[i], file[j])) every_pair.emplace_back(i, j);
      EXPECT_EQ(memory::conflicting_pairs(split), every_pair);
      pairs += every_pair.size();
    }
  }
  EXPECT_GT(groups, 100u);  // the table holds many of both
  EXPECT_GT(pairs, 100u);
}

TEST(MemoryTidyPieces, TheMergedLineIsReadLenientlyAndCheckedAgainstTheGroup) {
  auto message = [](const std::string& content) { return Json{{"role", "assistant"}, {"content", content}}; };
  // The object is picked out of the text around it, the repeated bullet marks are removed, and the
  // escaped line feed becomes a space so that the result stays one line.
  EXPECT_EQ(memory::merged_line(message("Here: {\"line\": \" - - The bins go out\\non Tuesday \"} done")),
            "The bins go out on Tuesday");
  // The line goes into every prompt: no control or direction characters.
  EXPECT_EQ(memory::merged_line(message("{\"line\": \"- Bins\\u202e go out\\u0007 on\\tTuesday\"}")),
            "Bins go out on Tuesday");
  // 20,000 arrays inside one another. Such a reply must simply be refused, not exhaust the stack
  // of a parser that calls itself for each level.
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  // The replies that give no line: one that is not text or is blank, braces in the wrong order,
  // broken JSON, arrays, and nothing at all. In the last two the line itself is fine, but a number
  // too large for a double or the deep nesting makes the whole reply unusable.
  for (const std::string& bad : std::vector<std::string>{"{\"line\": 5}", "{\"line\": \"  \"}", "} {", "{nope}",
                                                        "[1, 2]", "[{}]", "", "{\"line\": \"x\", \"n\": 1e400}",
                                                        "{\"line\": \"x\", \"d\": " + deep + "}"})
    EXPECT_FALSE(memory::merged_line(message(bad))) << bad.substr(0, 80);
  EXPECT_FALSE(memory::merged_line(Json{{"content", nullptr}}));

  // Without bullet and stamp these two lines are 32 and 30 characters long, 62 together, which is
  // the length of the row of x's below.
  const std::vector<std::string> key = {"- [2026-01-05] The spare key is in the blue tin",
                                        "- [2026-02-10] spare key blue tin by the door"};
  const std::vector<std::string> boiler = {"- Boiler serviced on 2025-11-03", "- boiler serviced 2025-11-03 by Ann"};
  const std::vector<std::string> money = {"- Rent is 1,500 a month, due on the 7", "- rent 1,500 month due"};
  struct Case {
    std::string merged;
    std::vector<std::string> group;
    bool accepted;
  };
  // A merged line must keep the key words and the numbers of its group. Leaving out "blue" refuses
  // it, while capitals and a plural "tins" do no harm. Commas in numbers are ignored, so 1,500,
  // 1500 and 15,00 are the same and 150 is not. Of the date 2025-11-03 the year must stay, though
  // month and day may be reworded. The last row fails because "due" is gone.
  std::vector<Case> cases = {
      {"The spare key is in the blue tin by the door", key, true},
      {"The spare key is in the tin by the door", key, false},
      {"The spare key is in the BLUE tins by the door", key, true},
      {std::string(62, 'x'), key, false},  // as long as both bodies together
      {"Boiler serviced November 2025 by Ann", boiler, true},
      {"Boiler serviced in November by Ann", boiler, false},
      {"Rent is 1500 a month, due on the 7th", money, true},
      {"Rent is 1,500 a month, due", money, true},  // a lone 7 is no number to keep
      {"Rent is 15,00 a month, due", money, true},
      {"Rent is 150 a month, due", money, false},
      {"Rent is 1,500 a month", money, false},
  };
  for (const auto& c : cases) EXPECT_EQ(memory::merged_line_accepted(c.merged, c.group), c.accepted) << c.merged;

  // The stamp in front is skipped and a full date counts by its year. Commas and hyphens within
  // other numbers are taken out, so "2026-3" becomes "20263". The single digit 7 is left out.
  EXPECT_EQ(memory::line_numbers("- [2026-03-01] Boiler serviced on 2025-11-03, code (4471), flat 7 and 2026-3"),
            (std::vector<std::string>{"2025", "4471", "20263"}));
  // The covering body is the text of the line whose words include those of all the others; here
  // the second line has everything the first one says, and the door as well.
  EXPECT_EQ(memory::covering_body(key), "spare key blue tin by the door");
  // The first two lines have the same words and both cover the third. The earlier one wins.
  EXPECT_EQ(memory::covering_body({"- spare key blue tin", "- blue tin spare key", "- spare tin"}), "spare key blue tin");
  // Neither line contains the other: one lacks "blue" and "tin", the other "spare".
  EXPECT_FALSE(memory::covering_body({"- spare key", "- blue tin key"}));
}

// ------------------------------------------------------------ tidy pass

TEST_F(MemoryAi, TheSpareKeyGroupIsMergedWhenTheLineKeepsEveryFactAndCoveredWhenNot) {
  write_file(memory_md(),
             "# Tovrin memory\n\n- [2026-01-05] The spare key is in the blue tin\n"
             "- [2026-02-10] spare key blue tin by the door\n");
  answer_content(R"(Here you go: {"line": "The spare key is in the blue tin by the door"})");
  auto counts = memory::run_memory_tidy(owner);
  ASSERT_TRUE(counts) << counts.error();
  // The first number counts proposals queued, the second groups whose request failed.
  EXPECT_EQ(*counts, (memory::TidyCounts{1, 0}));
  auto sent = completions(*fake);
  ASSERT_EQ(sent.size(), 1u);
  const Json& body = sent[0]["json"];
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["max_tokens"], 120);
  EXPECT_FALSE(body.contains("model"));
  EXPECT_EQ(body["messages"][0]["content"], std::string(memory::TIDY_PROMPT));
  // The model is given the lines as they stand in the file, bullets and stamps included, one to a
  // line.
  EXPECT_EQ(body["messages"][1]["content"],
            "- [2026-01-05] The spare key is in the blue tin\n- [2026-02-10] spare key blue tin by the door");
  auto stored = memory::load_proposals();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "The spare key is in the blue tin by the door");
  EXPECT_EQ(stored[0].destination, MemoryPlace::memory());
  // Accepting the merged line replaces both old ones, so both are listed exactly as the file has
  // them.
  EXPECT_EQ(stored[0].supersedes, (std::vector<std::string>{"- [2026-01-05] The spare key is in the blue tin",
                                                            "- [2026-02-10] spare key blue tin by the door"}));
  EXPECT_EQ(stored[0].reason, std::string(memory::TIDY_REASON));

  // The first proposal is taken out, so the one found after the second run must come from that
  // run.
  ASSERT_TRUE(memory::take_proposal(stored[0].id));
  // This reply drops "blue" and is refused by the check. The second line of the group covers the
  // first, so its own text is proposed instead.
  answer_content(R"({"line": "The spare key is in the tin by the door"})");
  ASSERT_TRUE(memory::run_memory_tidy(owner));
  stored = memory::load_proposals();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "spare key blue tin by the door");
}

TEST_F(MemoryAi, HealthGroupsAreNotSentAndContradictionsAreQueuedOnce) {
  // Two traps in one file: a pair of alike lines about an inhaler, which must not go to the model,
  // and a line that HOUSE.md contradicts.
  write_file(memory_md(),
             "- Ben's inhaler is in the kitchen drawer\n- inhaler kitchen drawer\n"
             "- The cat is allergic to fish\n");
  write_file(home.household() / "HOUSE.md", "- The cat is not allergic to fish\n");
  auto first = memory::run_memory_tidy(owner);
  ASSERT_TRUE(first);
  // The one proposal is the contradiction, which is found by comparing words without the model.
  // The inhaler pair counts neither as queued nor as failed.
  EXPECT_EQ(*first, (memory::TidyCounts{1, 0}));
  auto second = memory::run_memory_tidy(owner);
  ASSERT_TRUE(second);
  // The question is still waiting from the first run, so it is not stored again and not counted.
  EXPECT_EQ(*second, (memory::TidyCounts{0, 0}));
  EXPECT_TRUE(completions(*fake).empty());
  auto stored = memory::load_proposals();
  ASSERT_EQ(stored.size(), 1u);
  // The line from HOUSE.md comes first although memory.md was written earlier: files are gone
  // through with the main note in front.
  EXPECT_EQ(stored[0].which, (std::vector<std::string>{"- The cat is not allergic to fish", "- The cat is allergic to fish"}));
  EXPECT_EQ(stored[0].which_in, (std::vector<MemoryPlace>{MemoryPlace::house(), MemoryPlace::memory()}));
}

TEST_F(MemoryAi, GroupsAreAskedOneAtATimeInOrderAndFailuresAreCounted) {
  write_file(home.household() / "HOUSE.md", "- bins tuesday\n- bins go out tuesday\n");
  write_file(memory_md(), "- spare key blue tin\n- spare key tin\n- wifi password taped router\n- wifi password router\n");
  // Replies are chosen by a piece of the request's text. The last entry has no match and takes
  // what is left, here the wifi group.
  answer_with(Json::array({Json{{"match", "bins"}, {"content", "{\"line\": \"Bins go out Tuesday\"}"}},
                           Json{{"match", "spare"}, {"status", 500}, {"error", "down"}},
                           Json{{"content", "nothing useful"}}}));
  auto counts = memory::run_memory_tidy(owner);
  ASSERT_TRUE(counts);
  // bins merged; spare key failed; wifi covered by its first line.
  EXPECT_EQ(*counts, (memory::TidyCounts{2, 1}));
  auto sent = completions(*fake);
  // The error on the second group does not stop the pass; the third is still asked.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["json"]["messages"][1]["content"], "- bins tuesday\n- bins go out tuesday");
  EXPECT_EQ(sent[1]["json"]["messages"][1]["content"], "- spare key blue tin\n- spare key tin");
  EXPECT_EQ(sent[2]["json"]["messages"][1]["content"], "- wifi password taped router\n- wifi password router");
  auto stored = memory::load_proposals();
  // The spare key group leaves nothing behind, although its first line covers the second. The
  // covering line stands in for a reply that is no use, not for a request that failed.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].text, "Bins go out Tuesday");
  EXPECT_EQ(stored[0].destination, MemoryPlace::house());
  EXPECT_EQ(stored[1].text, "wifi password taped router");
}

TEST_F(MemoryAi, TheTidyIsRefusedWithTheAiOffOrAModelThatFailedTheFilingTest) {
  write_file(memory_md(), "- spare key blue tin\n- spare key tin\n");
  set_state(engine::status::Stopped{});
  auto off = memory::run_memory_tidy(owner);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "The AI is off. Turn it on at the bottom left, then try again.");
  // memory_dream passes on the same refusal and writes no schedule file, so a run that could not
  // start is not recorded as one.
  auto dream = memory::memory_dream(owner);
  ASSERT_FALSE(dream);
  EXPECT_EQ(dream.error(), off.error());
  EXPECT_FALSE(fs::exists(home.app_data() / "dream-schedule.json"));

  run_model(small_model);
  auto small = memory::run_memory_tidy(owner);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "This model is too small to tidy memory safely. Qwen 3 Small can do it.");
  // Both refusals come before any request and before anything is stored.
  EXPECT_TRUE(completions(*fake).empty());
  EXPECT_TRUE(memory::load_proposals().empty());
}

// ------------------------------------------------------------ tidy schedule

TEST_F(MemoryAi, MemoryDreamRecordsTheFingerprintTakenBeforeTheRun) {
  write_file(memory_md(), "- spare key blue tin\n- spare key tin\n");
  // The delay of 400 ms leaves time to change the file while the tidy is waiting.
  auto slow = start_engine({{"TOVRIN_FAKE_REPLY_DELAY_MS", "400"}});
  ASSERT_TRUE(slow);
  set_state(engine::status::Running{filing_model, slow->port()});
  answer_content(R"({"line": "spare key blue tin"})");
  const std::string before = memory::fingerprint_memory_files();
  // Makes sure the fingerprint really covers memory.md; if it did not, the edit below would prove
  // nothing.
  ASSERT_NE(before.find(memory_md().string() + ":"), std::string::npos);

  std::thread editor([&] {
    // Edit the memory file while the tidy's request waits for its answer.
    for (int i = 0; i < 500 && completions(*slow).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    write_file(memory_md(), "- spare key blue tin\n- spare key tin\n- one more line\n");
  });
  auto result = memory::memory_dream(owner);
  // Joined before the next ASSERT, because leaving the function with a thread still joinable would
  // end the whole program.
  editor.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"queued", 1}, {"failed", 0}}));
  auto state = memory::load_dream_state(home.app_data() / "dream-schedule.json");
  ASSERT_TRUE(state);
  // The stored fingerprint is the one from before the edit. It therefore differs from the files as
  // they are now, and the line added during the run still shows as a change.
  EXPECT_EQ(state->fingerprint, before);
  EXPECT_NE(memory::fingerprint_memory_files(), before);
  EXPECT_EQ(state->last_run, clock.now);
  EXPECT_EQ(state->last_status, "1 change to review");
  EXPECT_EQ(state->queued, 1u);
}

TEST(MemoryDreamState, TheFileIsPrettyWithoutAFinalLineFeedAndReadStrictly) {
  TempHome home;
  memory::DreamState state{1'790'000'000'000, "2 changes to review", "/h/HOUSE.md:1:2", 2};
  EXPECT_EQ(memory::dream_state_text(state),
            "{\n  \"last_run\": 1790000000000,\n  \"last_status\": \"2 changes to review\",\n"
            "  \"fingerprint\": \"/h/HOUSE.md:1:2\",\n  \"queued\": 2\n}");
  // A state that was never run has null as its last run, not 0, which would be a real time.
  EXPECT_EQ(memory::dream_state_text({}),
            "{\n  \"last_run\": null,\n  \"last_status\": \"\",\n  \"fingerprint\": \"\",\n  \"queued\": 0\n}");

  fs::path file = home.path() / "state.json";
  struct Case {
    std::string text;
    std::optional<memory::DreamState> read;
  };
  // Missing fields take their defaults and unknown ones are ignored. Otherwise one wrong detail
  // refuses the whole file: a repeated key, a fraction or negative number for queued, null or a
  // number in quotes, text after the object, or bytes that are not UTF-8. A negative last_run is
  // accepted.
  std::vector<Case> cases = {
      {R"({"queued": 3})", memory::DreamState{std::nullopt, "", "", 3}},
      {R"({"last_run": -5, "other": [1], "last_status": "x"} )", memory::DreamState{-5, "x", "", 0}},
      {"{", std::nullopt},
      {R"({"queued": 1, "queued": 2})", std::nullopt},
      {R"({"queued": 1.5})", std::nullopt},
      {R"({"queued": -1})", std::nullopt},
      {R"({"last_status": null})", std::nullopt},
      {R"({"last_run": "1"})", std::nullopt},
      {R"({} x)", std::nullopt},
      {"[]", std::nullopt},
      {"{\"last_status\": \"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(memory::load_dream_state(file), c.read) << c.text;
  }
  EXPECT_FALSE(memory::load_dream_state(home.path() / "missing.json"));

  // A damaged file stays until a write replaces it, and is set aside then.
  write_file(file, "{");
  EXPECT_FALSE(memory::load_dream_state(file));
  // Reading leaves the damaged bytes alone.
  EXPECT_EQ(read_file(file), "{");
  memory::save_dream_state(file, state);
  EXPECT_EQ(memory::load_dream_state(file), state);
  int set_aside = 0;
  // Exactly one copy may be set aside, and it must hold the old bytes, so nothing is lost when the
  // new state is written.
  for (auto& entry : fs::directory_iterator(home.path()))
    if (entry.path().filename().string().starts_with("state.json.corrupt-")) {
      ++set_aside;
      EXPECT_EQ(read_file(entry.path()), "{");
    }
  EXPECT_EQ(set_aside, 1);
}

TEST(MemoryDreamState, TheScheduleAnswersTheSettingAndTheLastOutcome) {
  TempHome home;
  TestClock clock{1'790'000'000'000};
  platform::set_clock(&clock);
  struct Case {
    std::string every;
    std::string shown;
  };
  // The setting is compared letter by letter. "Nightly" and "monthly" are not known values and are
  // shown as weekly.
  for (const auto& c : std::vector<Case>{{"off", "off"}, {"nightly", "nightly"}, {"Nightly", "weekly"},
                                         {"weekly", "weekly"}, {"monthly", "weekly"}}) {
    Settings s = settings::load();
    s.dream_every = c.every;
    ASSERT_TRUE(settings::save(s));
    EXPECT_EQ(memory::dream_schedule(),
              (Json{{"every", c.shown}, {"last_run_ms", nullptr}, {"last_status", ""}, {"queued", 0}}))
        << c.every;
  }
  // A file with nothing but a count is enough: the other fields show as if there had been no run.
  write_file(home.app_data() / "dream-schedule.json", R"({"queued": 3})");
  EXPECT_EQ(memory::dream_schedule(),
            (Json{{"every", "weekly"}, {"last_run_ms", nullptr}, {"last_status", ""}, {"queued", 3}}));

  // The three counts cover the three wordings: none, one, and more than one.
  for (std::uint64_t queued : {0u, 1u, 2u}) {
    memory::record_tidy_result("fp", queued);
    auto shown = memory::dream_schedule();
    EXPECT_EQ(shown["last_run_ms"], clock.now.load());
    EXPECT_EQ(shown["last_status"], memory::tidy_result_status(queued));
    EXPECT_EQ(shown["queued"], queued);
  }
  EXPECT_EQ(memory::tidy_result_status(0), "nothing to merge");
  EXPECT_EQ(memory::tidy_result_status(1), "1 change to review");
  EXPECT_EQ(memory::tidy_result_status(12), "12 changes to review");
  // The clock is a local variable, so the platform has to drop its address before the function
  // returns.
  platform::set_clock(nullptr);
}

TEST(MemoryDreamState, TheFingerprintFollowsTheListedFiles) {
  TempHome home;
  unsetenv("TOVRIN_MEMORY_DIR");
  EXPECT_EQ(memory::fingerprint_memory_files(), "");
  fs::path house = home.household() / "HOUSE.md";
  fs::path notes = home.household() / "Garden" / "NOTES.md";
  write_file(house, "- a\n");
  write_file(notes, "- roses\n");
  // The first entry is the access time, the second the modification time. 1,700,000,000 s and
  // 123,456,789 ns make 1700000000123 ms, with the rest of the nanoseconds cut off.
  struct timespec times[2] = {{0, 0}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, house.c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, notes.c_str(), times, 0), 0);
  // An entry is path, time in milliseconds and size in bytes, and entries are joined by ";". "-
  // roses\n" has 8 bytes and "- a\n" has 4. The line below swaps the two if the paths sort the
  // other way.
  std::string expected = notes.string() + ":1700000000123:8;" + house.string() + ":1700000000123:4";
  if (house.string() < notes.string()) expected = house.string() + ":1700000000123:4;" + notes.string() + ":1700000000123:8";
  EXPECT_EQ(memory::fingerprint_memory_files(), expected);
  struct timespec old[2] = {{0, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, notes.c_str(), old, 0), 0);
  // A file changed before 1970 has a negative time and is left out, not written with a minus sign.
  EXPECT_EQ(memory::fingerprint_memory_files(), house.string() + ":1700000000123:4");
}

TEST(NumberEvents, AnInvalidNameIsRefusedAndNothingSent) {
  platform::NullShell shell;
  // An empty name, a space, a dot and a letter outside ASCII are each refused; the hyphen in the
  // valid name further down is allowed.
  for (std::string bad : {"", "memory dreamed", "memory.dreamed", "née"}) {
    auto sent = platform::emit_number_event(shell, bad, 1);
    ASSERT_FALSE(sent) << bad;
    EXPECT_NE(sent.error().find(bad), std::string::npos);
  }
  EXPECT_TRUE(shell.events().empty());
  ASSERT_TRUE(platform::emit_number_event(shell, "memory-dreamed", 3));
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "memory-dreamed");
  // The payload is the bare number, not an object around it.
  EXPECT_EQ(shell.events()[0].payload, Json(3));
}

// ------------------------------------------------------------ the application

TEST(MemoryAiApp, ClassifyTidyAndTheScheduleThroughTheLoopbackHost) {
  testing::EngineFolder folder;
  Settings s;
  s.idle_unload_minutes = 0;
  folder.write_settings(s);
  write_file(folder.models() / filing_model, "");
  ASSERT_EQ(::truncate((folder.models() / filing_model).c_str(), static_cast<off_t>(filing_model_size)), 0);
  fs::path script = folder.root / "script.json";
  // Requests for a place carry "Fact: " in the user message and get the first reply. The tidy's
  // request does not, so it falls through to the second.
  write_file(script, Json::array({Json{{"match", "Fact: "}, {"content", R"({"place": "Property/Insurance", "confidence": 92})"}},
                                  Json{{"content", R"({"line": "spare key blue tin"})"}}})
                         .dump());
  write_file(folder.home / "Tovrin" / "Memory" / "memory.md", "- spare key blue tin\n- spare key tin\n");
  // Settings, model, script and memory file are all in place before the application starts.
  testing::AppProcess app(folder.options({{"TOVRIN_FAKE_SCRIPT", script.string()}}));

  auto off = app.invoke("memory_dream");
  EXPECT_EQ(off.status, 422);
  EXPECT_EQ(off.body, "The AI is off. Turn it on at the bottom left, then try again.");
  auto classified_off = app.invoke("memory_classify", {{"text", "The boiler code is in the red folder"}});
  // With the AI off, classifying still succeeds and gives the main note with a reason, while the
  // tidy above is refused with 422.
  ASSERT_EQ(classified_off.status, 200) << classified_off.body.dump();
  // The main note is written as a plain string, a folder as an object with the key "Folder", as
  // seen further down.
  EXPECT_EQ(classified_off.body["destination"], "House");
  EXPECT_EQ(classified_off.body["reason"], std::string(memory::reason_ai_off));
  EXPECT_EQ(app.invoke("memory_classify", Json::object()).status, 422);

  auto started = app.invoke("engine_start", {{"modelFile", filing_model}});
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump() << app.stderr_text();
  auto classified = app.invoke("memory_classify", {{"text", "The home policy renews in May"}});
  ASSERT_EQ(classified.status, 200) << classified.body.dump();
  EXPECT_EQ(classified.body["destination"], (Json{{"Folder", "Property/Insurance"}}));
  EXPECT_EQ(classified.body["reason"], nullptr);

  auto dreamed = app.invoke("memory_dream");
  ASSERT_EQ(dreamed.status, 200) << dreamed.body.dump();
  EXPECT_EQ(dreamed.body, (Json{{"queued", 1}, {"failed", 0}}));
  auto schedule = app.invoke("dream_schedule");
  ASSERT_EQ(schedule.status, 200);
  EXPECT_EQ(schedule.body["every"], "weekly");
  EXPECT_EQ(schedule.body["last_status"], "1 change to review");
  EXPECT_EQ(schedule.body["queued"], 1);
  // Three are waiting: the boiler fact classified with the AI off, the policy fact, and the merged
  // line from the tidy. The refused calls added nothing.
  EXPECT_EQ(app.invoke("memory_pending").body.size(), 3u);
}

}  // namespace
}  // namespace tovrin
