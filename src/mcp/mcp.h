// Tool servers (MCP): the mcp.json file, server approval, the connections to
// program and HTTP servers, the registry of running servers, the guard over a
// tool call's arguments and home control. What other folders may call.
#pragma once
