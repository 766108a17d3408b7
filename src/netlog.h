// The application's own record of the network requests it makes on the
// household's behalf, kept in memory from start-up to quit, and the command
// that shows it next to the connections open right now.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.h"
#include "result.h"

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

// "http://user:pw@host/x" -> "http://host/x"; addresses without credentials
// come back unchanged.
std::string strip_credentials(std::string_view url);

Json to_json(const NetEvent& e);

// The command net_activity.
void add_commands(dispatch::Table& table);

}  // namespace tovrin::netlog
