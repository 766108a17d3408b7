// The application's own record of the network requests it makes on the
// household's behalf, kept in memory from start-up to quit, and the command
// that shows it next to the connections open right now.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatch.h"
#include "core/result.h"

namespace tovrin::netlog {

struct NetEvent {
  std::uint64_t timestamp_ms = 0;  // wall clock, ms since the Unix epoch
  std::string url;
  std::string purpose;
  std::uint64_t bytes = 0;
  bool operator==(const NetEvent&) const = default;
};

// Appends one entry, stamped with the clock. Any user name and password in
// the address are dropped first: the log never holds credentials.
void netlog_record(std::string_view url, std::string_view purpose, std::uint64_t bytes);

// A copy of the whole log, oldest first.
std::vector<NetEvent> snapshot();

// "http://user:pw@host/x" -> "http://host/x" (platform::shown_address);
// addresses without credentials come back unchanged.
std::string strip_credentials(std::string_view url);
// The "user:pw" an address carries before its host; empty when none.
std::string url_credentials(std::string_view url);

Json to_json(const NetEvent& e);

// The local engine's process and the port it listens on, while it runs.
struct EngineAddress {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
};

// The net_activity answer: the log, the open connections of this process and
// of the engine, and the sharing facts.
Json net_activity(const std::optional<EngineAddress>& engine);

// The command net_activity; `engine_address` is asked under the engine's lock.
void add_commands(dispatch::Table& table, std::function<std::optional<EngineAddress>()> engine_address);

}  // namespace tovrin::netlog
