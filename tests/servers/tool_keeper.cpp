// The tool keeper alone, as the application's executable runs it in that
// mode: the scan tests run their tools under it.
//
//   tool-keeper --tovrin-tool-group PROGRAM ARGS...
#include <cstring>

#include "platform/tool_group.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], tovrin::platform::tool_group_switch.data()) != 0) return 2;
  return tovrin::platform::keep_tool_group(argv + 2);
}
