#include "mcp/mcp.h"
