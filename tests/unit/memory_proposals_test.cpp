// The proposal store: ids, adding and taking, the answered questions, the
// file layout, a broken store set aside, strict reading, and writers at once.
#include <gtest/gtest.h>

#include <thread>

#include "memory/memory_internal.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using memory::MemoryPlace;
using memory::Proposal;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The creation time is fixed so that the stored file can be compared as exact text.
Proposal fact(std::string text, MemoryPlace place, std::optional<std::string> reason = std::nullopt) {
  Proposal p;
  p.text = std::move(text);
  p.destination = std::move(place);
  p.reason = std::move(reason);
  p.made_ms = 1'700'000'000'000;
  return p;
}

class Proposals : public ::testing::Test {
 protected:
  TempHome home;
  fs::path store() const { return home.app_data() / "memory_proposals.json"; }
};

// The id is worked out from the trimmed text and the places, so the same proposal made again can
// be recognised. The literal value pins the calculation: if it changed, ids already in the stores
// would no longer match.
TEST_F(Proposals, IdsDependOnTextAndPlacesOnly) {
  EXPECT_EQ(memory::proposal_id(fact("The cat is allergic to fish", MemoryPlace::house())), "5ec2a2b5cab86f10");
  EXPECT_EQ(memory::proposal_id(fact("  The cat is allergic to fish\n", MemoryPlace::house())), "5ec2a2b5cab86f10");
  EXPECT_NE(memory::proposal_id(fact("The cat is allergic to fish", MemoryPlace::memory())), "5ec2a2b5cab86f10");
  // About one in sixteen evenly spread numbers starts with a zero hex digit, so 64 texts make it
  // very likely that missing zero padding would show up as a shorter id.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(memory::proposal_id(fact("x" + std::to_string(i), MemoryPlace::setup())).size(), 16u);
}

// An id is stored once. Adding the same text and place again succeeds, but gives back the stored
// proposal and ignores the new one.
TEST_F(Proposals, AddKeepsTheFirstAndTakeRemoves) {
  auto first = memory::add_proposal(fact("The cat is allergic to fish", MemoryPlace::house(), "first reason"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, "5ec2a2b5cab86f10");
  auto again = memory::add_proposal(fact("The cat is allergic to fish", MemoryPlace::house(), "second reason"));
  ASSERT_TRUE(again);
  // The first reason is the proof that the stored entry won.
  EXPECT_EQ(again->reason, "first reason");
  ASSERT_TRUE(memory::add_proposal(fact("The cat is allergic to fish", MemoryPlace::memory())));
  auto stored = memory::load_proposals();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(stored[0].id, stored[1].id);

  EXPECT_EQ(memory::add_proposal(fact("  ", MemoryPlace::house())).error(), "There is nothing to add.");
  auto outside = memory::add_proposal(fact("x", MemoryPlace::in_folder("../Elsewhere")));
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("path must stay inside ~/Tovrin: ")) << outside.error();
  // The folder need not exist when the proposal is made; only its path is checked.
  auto odd = memory::add_proposal(fact("x", MemoryPlace::in_folder("Attic/Boxes")));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->destination.folder, "Attic/Boxes");

  EXPECT_EQ(memory::take_proposal("0000000000000000").error(), "no proposal 0000000000000000");
  ASSERT_TRUE(memory::take_proposal("5ec2a2b5cab86f10"));
  // Three were stored, for the house, memory and Attic/Boxes places, and one was taken, which
  // leaves two.
  EXPECT_EQ(memory::load_proposals().size(), 2u);
}

// Follows a question from being built through "keep both" to being asked again, which must not
// store it a second time.
TEST_F(Proposals, QuestionsAndKeepBoth) {
  auto q = memory::two_line_question(MemoryPlace::house(), " - [2026-10-01] The cat is allergic to fish ",
                                     MemoryPlace::memory(), "- [2026-10-12] The cat is not allergic to fish");
  // Both lines are trimmed and joined with a bar. That text feeds the id, so stray spaces do not
  // make a different question.
  EXPECT_EQ(q.text, "- [2026-10-01] The cat is allergic to fish | - [2026-10-12] The cat is not allergic to fish");
  EXPECT_EQ(q.destination, MemoryPlace::house());
  EXPECT_TRUE(q.is_question());
  // Nobody sets this flag here; it comes from the words of the two lines, here "allergic".
  EXPECT_TRUE(q.health);
  EXPECT_EQ(q.which_in, (std::vector{MemoryPlace::house(), MemoryPlace::memory()}));
  auto added = memory::add_proposal(q);
  ASSERT_TRUE(added);
  ASSERT_TRUE(memory::take_proposal(added->id));
  ASSERT_TRUE(memory::record_answered_proposal(added->id));
  // Recording the same id twice leaves one entry in the list.
  ASSERT_TRUE(memory::record_answered_proposal(added->id));
  EXPECT_EQ(memory::load_answered_proposals(), std::vector<std::string>{added->id});
  // For an answered question the call still succeeds and returns the same id, but the store stays
  // empty. A caller therefore cannot tell from success alone that something is pending.
  auto again = memory::add_proposal(q);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, added->id);
  EXPECT_TRUE(memory::load_proposals().empty());
}

// The layout is compared byte for byte, including the field order, the two-space indent, the empty
// lists and the absence of a final newline.
TEST_F(Proposals, FileLayoutAndABrokenStore) {
  auto p = fact("Bins go out on Tuesday", MemoryPlace::in_folder("Garden"), "why");
  // A month without a day is stored just as given.
  p.valid_on = "2026-10";
  ASSERT_TRUE(memory::add_proposal(p));
  EXPECT_EQ(read_file(store()),
            "[\n"
            "  {\n"
            "    \"id\": \"" + memory::proposal_id(p) + "\",\n"
            "    \"text\": \"Bins go out on Tuesday\",\n"
            "    \"destination\": {\n"
            "      \"Folder\": \"Garden\"\n"
            "    },\n"
            "    \"supersedes\": [],\n"
            "    \"valid_on\": \"2026-10\",\n"
            "    \"reason\": \"why\",\n"
            "    \"made_ms\": 1700000000000,\n"
            "    \"which\": [],\n"
            "    \"which_in\": [],\n"
            "    \"health\": false\n"
            "  }\n"
            "]");

  write_file(store(), R"([{"id":"a","text":"t","destination":"House"}])");  // made_ms missing
  EXPECT_TRUE(memory::load_proposals().empty());
  // The unreadable store does not block new proposals: a new one is started, and the old content
  // must turn up unchanged under a name with the corrupt- prefix.
  ASSERT_TRUE(memory::add_proposal(fact("new", MemoryPlace::memory())));
  ASSERT_EQ(memory::load_proposals().size(), 1u);
  bool set_aside = false;
  for (const auto& entry : fs::directory_iterator(home.app_data()))
    if (entry.path().filename().string().starts_with("memory_proposals.json.corrupt-") &&
        read_file(entry.path()) == R"([{"id":"a","text":"t","destination":"House"}])")
      set_aside = true;
  EXPECT_TRUE(set_aside);
}

// Missing required fields, repeated keys and values of the wrong type make an entry unreadable,
// while unknown fields are ignored.
TEST_F(Proposals, StrictReading) {
  // The braces are left off so that a case can append more fields, even a second copy of one
  // already present.
  const std::string base = R"("id":"a","text":"t","destination":"House","made_ms":1)";
  struct Case {
    std::string json;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"{" + base + "}", true},
      {"{" + base + R"(,"unknown":[1,2])" + "}", true},
      {"{" + base + R"(,"which_in":[{"Folder":"Wine"},"Memory"],"health":true,"valid_on":null)" + "}", true},
      {R"({"text":"t","destination":"House","made_ms":1})", false},
      {R"({"id":"a","destination":"House","made_ms":1})", false},
      {R"({"id":"a","text":"t","made_ms":1})", false},
      {R"({"id":"a","text":"t","destination":"House"})", false},
      {"{" + base + R"(,"id":"b")" + "}", false},
      {"{" + base + R"(,"health":"yes")" + "}", false},
      {"{" + base + R"(,"made_ms":-1)" + "}", false},
      {"{" + base + R"(,"destination":"Attic")" + "}", false},
      {"{" + base + R"(,"which_in":[{"Folder":"Wine","x":1}])" + "}", false},
      {"{" + base + R"(,"supersedes":"line")" + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // White space after the closing bracket is allowed; the check after the loop shows that other
    // text there is not.
    write_file(store(), "[" + c.json + "]\n ");
    auto loaded = memory::load_proposals();
    EXPECT_EQ(loaded.size(), c.ok ? 1u : 0u);
  }
  write_file(store(), "[{" + base + "}] x");
  EXPECT_TRUE(memory::load_proposals().empty());
  write_file(store(), "[{" + base + "}]");
  auto p = memory::load_proposals().at(0);
  // The fields left out of the base entry get empty defaults, so an entry with only the four
  // required fields loads.
  EXPECT_TRUE(p.supersedes.empty() && p.which.empty() && !p.valid_on && !p.reason && !p.health);
  // Several fields are missing, but only the first of them is named.
  EXPECT_EQ(memory::proposal_from_json(Json::parse(R"({"id":"a"})")).error(), "missing field `text`");
}

// Eight threads add and take in the same store file. A change that was not one locked step would
// lose a neighbour's entry or bring back one already taken.
TEST_F(Proposals, WritersAtOnceLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        auto added = memory::add_proposal(fact("fact " + std::to_string(t) + "-" + std::to_string(i), MemoryPlace::memory()));
        ASSERT_TRUE(added);
        // Every second proposal is taken back at once by the thread that added it, so no two
        // threads compete for one id. Of 8 * 10 proposals, 40 remain.
        if (i % 2 == 1) {
          ASSERT_TRUE(memory::take_proposal(added->id));
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(memory::load_proposals().size(), 40u);
}

}  // namespace
}  // namespace tovrin
