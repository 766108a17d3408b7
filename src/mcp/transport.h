// Inside the tool-server folder: what the connection code and the HTTP
// transports share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/mcp.h"

namespace tovrin::mcp::detail {

// How long a request waits for its reply, on the uptime clock; an HTTP
// exchange ends by the same time after its POST.
inline constexpr std::int64_t reply_wait_ms = 60'000;
// How often a wait looks at the clock again.
inline constexpr std::int64_t poll_ms = 100;
// The most a server's message may hold: one line of a program, one HTTP
// answer, one event of a stream. Past it the read ends.
inline constexpr std::size_t max_answer = 64u << 20;

std::int64_t uptime_ms();

// An exchange on a connection that was closed meanwhile.
inline McpError stopped_answering() { return McpError::message("The tool stopped answering."); }
// An HTTP answer or event whose text the reader refused (its fault and place).
inline McpError not_json(std::string_view fault) {
  return McpError::message("the server answered with something other than JSON: " + std::string(fault));
}

// One message as a server wrote it: its value; nothing for text that is no
// message at all (a log line: anything that does not begin an object); the
// reader's fault for an object it refused (bad syntax, a number past a
// double's range, nesting past the reader's cap).
std::expected<std::optional<Value>, std::string> read_message(std::string_view text);

// What Tovrin answers a request its server sent: an empty result to a
// "ping", JSON-RPC's "Method not found" (-32601) to anything else, which
// Tovrin does not offer (sampling, elicitation, …). Nothing for a message that
// is no request (a reply, a notification).
std::optional<Value> answer_to_server(const Value& message);

// The HTTP sends of the two address transports.
McpResult<void> send_streamable(McpConnection& connection, StreamableHttpTransport& transport, const Value& message);
McpResult<void> send_event_stream(McpConnection& connection, EventStreamTransport& transport, const Value& message);
// A streamable HTTP session's end, sent from a worker; nothing when it has no session.
void end_session(const McpConnection& connection, const StreamableHttpTransport& transport);

}  // namespace tovrin::mcp::detail
