// Inside the tool-server folder: what the connection code and the HTTP
// transports share.
#pragma once

#include <cstdint>

#include "mcp/mcp.h"

namespace tovrin::mcp::detail {

// How long a request waits for its reply, on the uptime clock.
inline constexpr std::int64_t reply_wait_ms = 60'000;
// How often a wait looks at the clock again.
inline constexpr std::int64_t poll_ms = 100;

std::int64_t uptime_ms();

// An exchange on a connection that was closed meanwhile.
inline McpError stopped_answering() { return McpError::message("The tool stopped answering."); }

// The HTTP sends of the two address transports.
McpResult<void> send_streamable(McpConnection& connection, StreamableHttpTransport& transport, const Value& message);
McpResult<void> send_event_stream(McpConnection& connection, EventStreamTransport& transport, const Value& message);
// A streamable HTTP session's end, sent from a worker; nothing when it has no session.
void end_session(const McpConnection& connection, const StreamableHttpTransport& transport);

}  // namespace tovrin::mcp::detail
