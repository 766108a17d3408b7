// A tool's keeper: a process of this executable that runs a tool as its
// child and, once the tool has ended or the keeper is told to stop, ends
// everything the tool started, even what left its process group or session.
#pragma once

#include <string_view>

namespace tovrin::platform {

// The first argument that starts this executable as a keeper; the tool's
// program and arguments follow it.
inline constexpr std::string_view tool_group_switch = "--tovrin-tool-group";

// Runs argv[0] (a path, with its arguments after it, standard streams and
// environment ours) as our child. The keeper is the child subreaper of all
// the tool starts, so whatever the tool leaves behind (in its group, in a
// group or session of its own) becomes our child as its parent ends. When the
// tool ends, when SIGTERM comes, or when the process that started the keeper
// ends, every child left is killed with its process group until none is
// left. Answers the tool's exit code (128 + the signal that ended it; 127
// when it could not be started).
int keep_tool_group(char** argv);

}  // namespace tovrin::platform
