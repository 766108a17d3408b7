#include <gtest/gtest.h>
#include "mcp/home_decision.h"
