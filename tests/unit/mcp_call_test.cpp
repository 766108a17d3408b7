// Running a tool call against a real SDK server over stdio: the parts of
// its answer, errors, shortening by characters, a server that is not
// running, and one that never answers.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "support/set_up_peer.h"
#include "support/temp_home.h"

namespace tovrin::mcp {
namespace call_tests {

namespace fs = std::filesystem;
using testing::TempHome;

const fs::path peers = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "mcp-peers";

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CutToolResult, CountsCharactersNotBytes) {
  const std::string note = "\n[cut here: Tovrin shows the first 4000 of 4001 characters]";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {repeat("a", 4000), repeat("a", 4000)},
      {repeat("é", 4000), repeat("é", 4000)},  // 8,000 bytes, unchanged
      {repeat("a", 4001), repeat("a", 4000) + note},
      {repeat("é", 4001), repeat("é", 4000) + note},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_tool_result(c.text), c.want) << c.text.size();
}

TEST(CallTool, PartsErrorsAndAServerNotRunning) {
  SKIP_OR_FAIL_UNLESS_MCP_PEERS(fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"));
  TempHome home;
  fs::create_directories(home.app_data());
  Registry registry;
  EXPECT_EQ(call_tool(registry, "parts", "mixed", Json::object()).error(), "The tool 'parts' is not running.");

  McpServerEntry entry;
  entry.name = "parts";
  entry.transport.command = "node";
  entry.transport.args = {(peers / "parts-server.mjs").string()};
  auto connected = connect_mcp_server(entry);
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(registry.insert(std::move(*connected)));

  EXPECT_EQ(call_tool(registry, "parts", "mixed", Json::object()).value(), "A[image content omitted]\nB");
  EXPECT_EQ(call_tool(registry, "parts", "failing", Json::object()).error(), "The tool reported an error.");
  EXPECT_EQ(call_tool(registry, "parts", "failing_text", Json::object()).error(), "disk full");
  // A server's words lose their control, direction and tag characters where they are read.
  EXPECT_EQ(call_tool(registry, "parts", "failing_marked", Json::object()).error(), "disk full");
  auto listed = registry_tools(registry);
  auto odd = std::ranges::find(listed, std::string("oddname"), &McpTool::name);
  ASSERT_NE(odd, listed.end());
  EXPECT_EQ(odd->description, "Reads files\n\tquickly");
  auto accented = call_tool(registry, "parts", "accented", Json::object());
  ASSERT_TRUE(accented);
  EXPECT_EQ(cut_tool_result(*accented),
            repeat("é", 4000) + "\n[cut here: Tovrin shows the first 4000 of 4001 characters]");

  // The registry's tools give the hints and the fingerprint of the entry.
  ToolCallInfo info = tool_call_info(registry, "x", "parts", "mixed", Json::object());
  EXPECT_EQ(info.fingerprint, server_fingerprint(entry));
  EXPECT_EQ(info.read_only, true);
  EXPECT_EQ(info.open_world, false);
  EXPECT_EQ(info.destructive, std::nullopt);
  EXPECT_EQ(tool_call_info(registry, "x", "parts", "nothing", Json::object()).fingerprint, "");

  // A call that never gets its answer holds only its own connection: the
  // registry answers at once meanwhile, and a restart ends the call.
  auto waiting = std::async(std::launch::async, [&] { return call_tool(registry, "parts", "silent", Json::object()); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(registry_tools(registry).size(), 7u);
  EXPECT_TRUE(registry.contains("parts"));
  registry.clear();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "The tool stopped answering.");
}

}  // namespace call_tests
}  // namespace tovrin::mcp
