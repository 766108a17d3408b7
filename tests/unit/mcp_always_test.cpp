// Standing approvals: the file's layout and reading rules, adding and
// stopping records, a damaged file set aside before a change, and the
// cleaning of records whose server entry changed.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "support/temp_home.h"

namespace tovrin::mcp {
namespace always_tests {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::read_file;
using testing::write_file;

fs::path always_file(const TempHome& home) { return home.app_data() / "tools-always.json"; }

std::vector<fs::path> set_aside(const TempHome& home) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(home.app_data()))
    if (e.path().filename().string().starts_with("tools-always.json.corrupt-")) out.push_back(e.path());
  return out;
}

const std::string fp_a(64, 'a');
const std::string fp_b(64, 'b');

TEST(StandingApprovals, AddOnceStopPerRoutineAndTheFileLayout) {
  TempHome home;
  Allowed always{"files", "read", fp_a, std::nullopt};
  ASSERT_TRUE(add_standing_approval(always));
  // A second add of the same approval rewrites the file (here from a
  // compact copy) but keeps one record.
  write_file(always_file(home), standing_approvals_json({always}).dump());
  ASSERT_TRUE(add_standing_approval(always));
  EXPECT_EQ(read_file(always_file(home)),
            "[\n  {\n    \"server\": \"files\",\n    \"tool\": \"read\",\n    \"fingerprint\": \"" + fp_a +
                "\",\n    \"routine\": null\n  }\n]\n");
  EXPECT_EQ(testing::mode_of(always_file(home)) & 0777, 0600u);

  ASSERT_TRUE(add_standing_approval({"files", "read", fp_a, "r-a"}));
  ASSERT_TRUE(add_standing_approval({"files", "read", fp_a, "r-b"}));
  ASSERT_TRUE(add_standing_approval({"files", "read", fp_b, std::nullopt}));  // an older fingerprint
  ASSERT_TRUE(add_standing_approval({"files", "write", fp_a, std::nullopt}));
  ASSERT_EQ(load_tools_always().size(), 5u);

  ASSERT_TRUE(remove_standing_approval("files", "read", std::string("r-a")));
  ASSERT_TRUE(remove_standing_approval("files", "read", std::nullopt));
  std::vector<Allowed> expected = {{"files", "read", fp_a, "r-b"}, {"files", "write", fp_a, std::nullopt}};
  EXPECT_EQ(load_tools_always(), expected);
}

TEST(StandingApprovals, ReadingRules) {
  TempHome home;
  const std::string one = "{\"server\":\"s\",\"tool\":\"t\",\"fingerprint\":\"f\"";
  struct Case {
    std::string text;
    std::size_t records;
  };
  const std::vector<Case> cases = {
      {"[" + one + "}]", 1},                                   // no routine: allowed always
      {"[" + one + ",\"routine\":\"r\",\"other\":5}]", 1},     // other keys ignored
      {"[" + one + "},{\"server\":\"s\",\"tool\":\"t\"}]", 0},  // one record without fingerprint
      {"[" + one + ",\"tool\":\"u\"}]", 0},                     // a key given twice
      {"[" + one + ",\"routine\":5}]", 0},
      {"{}", 0},
      {"[" + one + "}] x", 0},
  };
  for (const auto& c : cases) {
    write_file(always_file(home), c.text);
    EXPECT_EQ(load_tools_always().size(), c.records) << c.text;
  }
  auto records = (write_file(always_file(home), "[" + one + "}]"), load_tools_always());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].routine, std::nullopt);
}

TEST(StandingApprovals, AChangeToADamagedFileSetsItAsideFirst) {
  TempHome home;
  const std::string damaged = "[{\"server\":\"s\",\"tool\":\"t\",\"fingerprint\":\"f\"},";
  write_file(always_file(home), damaged);
  fs::permissions(always_file(home), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(add_standing_approval({"files", "read", fp_a, std::nullopt}));
  auto aside = set_aside(home);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), damaged);
  EXPECT_EQ(testing::mode_of(aside[0]) & 0777, 0600u);
  EXPECT_EQ(load_tools_always().size(), 1u);
}

// mcp.json with one program entry, approved as it stands.
McpServerEntry approve_files(const TempHome& home, const std::string& arg = "/tmp") {
  write_file(home.household() / "mcp.json",
             Value{{"mcpServers", {{"files", {{"command", "mcp-server-filesystem"}, {"args", {arg}}}}}}}.dump());
  auto entries = read_mcp_json();
  EXPECT_TRUE(entries && entries->size() == 1u);
  McpServerEntry entry = entries->at(0);
  EXPECT_TRUE(write_tools_allowed({{"files", server_fingerprint(entry)}}));
  return entry;
}

TEST(StandingApprovals, RecordsOfAChangedEntryAreDroppedOnlyWhileBothFilesRead) {
  TempHome home;
  McpServerEntry entry = approve_files(home);
  std::string fp = server_fingerprint(entry);
  EXPECT_EQ(approved_fingerprint("files"), fp);
  EXPECT_EQ(approved_fingerprint("other"), std::nullopt);
  ASSERT_TRUE(save_tools_always({{"files", "read", fp, std::nullopt}, {"files", "read", fp, "r"}, {"gone", "x", fp, {}}}));
  EXPECT_EQ(current_standing_approvals().size(), 2u);
  EXPECT_EQ(load_tools_always().size(), 2u);  // the record of a server with no entry left the file

  // While either file is damaged nothing is current, and the file keeps
  // every record.
  std::string before = read_file(always_file(home));
  write_file(home.household() / "mcp.json", "{ not json");
  EXPECT_TRUE(current_standing_approvals().empty());
  EXPECT_EQ(approved_fingerprint("files"), std::nullopt);
  EXPECT_EQ(read_file(always_file(home)), before);
  approve_files(home);
  write_file(home.app_data() / "tools-allowed.json", "[");
  EXPECT_TRUE(current_standing_approvals().empty());
  EXPECT_EQ(read_file(always_file(home)), before);

  // An edit of the entry (a new argument) makes every record stale.
  ASSERT_TRUE(write_tools_allowed({{"files", fp}}));
  EXPECT_EQ(current_standing_approvals().size(), 2u);
  write_file(home.household() / "mcp.json",
             Value{{"mcpServers", {{"files", {{"command", "mcp-server-filesystem"}, {"args", {"/srv"}}}}}}}.dump());
  EXPECT_TRUE(current_standing_approvals().empty());
  EXPECT_TRUE(load_tools_always().empty());
}

}  // namespace always_tests
}  // namespace tovrin::mcp
