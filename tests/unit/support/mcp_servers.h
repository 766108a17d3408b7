// Tool servers for a test: mcp.json written in a temporary HOME with the
// entries the household has approved.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "support/temp_home.h"

namespace tovrin::testing {

// Writes `servers` as mcp.json's "mcpServers" and approves the entries named
// in `approve` as they stand.
inline void write_servers(const TempHome& home, const mcp::Value& servers, const std::vector<std::string>& approve) {
  mcp::Value file = {{"mcpServers", servers}};
  write_file(home.household() / "mcp.json", file.dump());
  std::map<std::string, std::string> allowed;
  for (auto& e : mcp::entries_of(file))
    if (std::find(approve.begin(), approve.end(), e.name) != approve.end()) allowed[e.name] = mcp::server_fingerprint(e);
  ASSERT_TRUE(mcp::write_tools_allowed(allowed));
}

}  // namespace tovrin::testing
