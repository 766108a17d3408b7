#pragma once
// A part the machine's set-up installs (scripts/setup.sh) that a test needs:
// the real MCP servers of tests/mcp-peers, ieee-data and ping. Run by
// hand, a test whose part is missing is skipped; under `make test`, which sets
// TOVRIN_REQUIRE_PEERS=1 after the set-up has run, it fails and names the
// step that installs the part. What this machine cannot do at all (no user
// or network namespaces) is no set-up fault and stays a skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tovrin::testing {

inline bool set_up_peers_required() {
  const char* v = std::getenv("TOVRIN_REQUIRE_PEERS");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace tovrin::testing

// Goes on when `present`; else fails (under `make test`) or skips, saying
// `missing` and the set-up step to run. Usable in a test body or a SetUp.
#define SKIP_OR_FAIL_UNLESS_SET_UP(present, missing, step)                    \
  if (present) {                                                              \
  } else if (::tovrin::testing::set_up_peers_required())                      \
    FAIL() << missing << "; the set-up did not install it: run " << step;     \
  else                                                                        \
    GTEST_SKIP() << missing << "; run " << step << " to test it"

// The real MCP servers in tests/mcp-peers, installed from their lock file.
#define SKIP_OR_FAIL_UNLESS_MCP_PEERS(present) \
  SKIP_OR_FAIL_UNLESS_SET_UP(present, "tests/mcp-peers is not installed",  \
                             "`cd tests/mcp-peers && npm ci` (part of scripts/setup.sh)")
