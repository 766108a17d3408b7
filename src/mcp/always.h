// Standing approvals (tools-always.json): one tool of one server let run
// without a card, always or in the runs of one routine, tied to the
// fingerprint its server's mcp.json entry had when the household allowed it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovrin::mcp {

struct Allowed {
  std::string server;
  std::string tool;
  std::string fingerprint;
  // Nothing: allowed always. A routine id: only in that routine's runs.
  std::optional<std::string> routine;

  bool operator==(const Allowed&) const = default;
};

// The records; a missing, unreadable or invalid file gives none.
std::vector<Allowed> load_tools_always();
// Writes the whole file (owner-only, two-space indentation, final line
// feed). A file that exists but cannot be read is set aside first, so its
// records are never lost to a write from the empty reading.
Status save_tools_always(const std::vector<Allowed>& records);
// Appends the record unless the same approval is there; writes either way.
Status add_standing_approval(const Allowed& record);
// Removes every record of that server, tool and routine (both none, or the
// same id), whatever its fingerprint; writes either way.
Status remove_standing_approval(const std::string& server, const std::string& tool,
                                const std::optional<std::string>& routine);
// The fingerprint of the server's mcp.json entry while that entry is
// approved as it stands; nothing otherwise.
std::optional<std::string> approved_fingerprint(const std::string& server);
// The records that still hold. Stale ones are dropped from the file, but
// only while both mcp.json and tools-allowed.json could be read: while
// either is damaged nothing counts as current and the file is kept whole.
std::vector<Allowed> current_standing_approvals();
// [{server, tool, fingerprint, routine}], as the page reads them.
Json standing_approvals_json(const std::vector<Allowed>& records);

}  // namespace tovrin::mcp
