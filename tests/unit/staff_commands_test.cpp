// The staff commands through the loopback host, as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/app_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tovrin::testing::AppProcess;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

TEST(FolderStatsCommands, RowsForFoldersThatPassAndMemberErrors) {
  TempHome home;
  const fs::path h = home.household();
  write_file(h / "Agents" / "cellar" / "AGENT.md",
             "---\nname: Cellar\nfolders:\n  - ~/Tovrin/Wine\n  - ~/Documents\n  - ~/Tovrin/Wine/Notes\n---\nWine.\n");
  write_file(h / "Agents" / "idle" / "AGENT.md", "---\nname: Idle\n---\nNothing.\n");
  fs::create_directories(h / "Agents" / "ghost");
  AppProcess app({.home = home.path(), .executable = {}, .env = {}});

  const ordered_json ask = {{"folders", {"~/Tovrin/Wine", "~/Documents"}}};
  auto before = app.invoke("folder_stats", ask);
  ASSERT_EQ(before.status, 200) << before.body.dump();
  ASSERT_EQ(before.body.size(), 1u);
  EXPECT_EQ(before.body[0].dump(), R"({"folder":")" + (h / "Wine").string() +
                                       R"(","exists":false,"readable":0,"described":0,"pending":0,"skipped":0,)"
                                       R"("skipped_kinds":[],"over_budget":false})");

  write_file(h / "Wine" / "cellar.csv", "wine,count\nRioja,3\n");
  write_file(h / "Wine" / "Notes" / "label", "?");
  auto after = app.invoke("folder_stats", ask);
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.body[0]["exists"], true);
  EXPECT_EQ(after.body[0]["readable"], 1);
  EXPECT_EQ(after.body[0]["skipped_kinds"], ordered_json({"no extension"}));

  auto member = app.invoke("agent_folder_stats", {{"id", "cellar"}});
  ASSERT_EQ(member.status, 200) << member.body.dump();
  ASSERT_EQ(member.body.size(), 2u);
  EXPECT_EQ(member.body[1]["folder"], (h / "Wine" / "Notes").string());
  EXPECT_EQ(member.body[1]["skipped"], 1);

  auto idle = app.invoke("agent_folder_stats", {{"id", "idle"}});
  ASSERT_EQ(idle.status, 200);
  EXPECT_EQ(idle.body, ordered_json::array());

  struct Refusal {
    ordered_json args;
    std::string text;
  };
  for (const auto& r : std::vector<Refusal>{
           {{{"id", "Home Chef"}}, "There is no staff member with that name."},
           {{{"id", "ghost"}},
            "cannot read " + (h / "Agents" / "ghost" / "AGENT.md").string() + ": No such file or directory (os error 2)"},
       }) {
    auto reply = app.invoke("agent_folder_stats", r.args);
    EXPECT_EQ(reply.status, 422) << r.args.dump();
    EXPECT_EQ(reply.body, r.text);
  }
  auto bad = app.invoke("folder_stats", {{"folders", "~/Tovrin/Wine"}});
  EXPECT_EQ(bad.status, 422);
}

}  // namespace
