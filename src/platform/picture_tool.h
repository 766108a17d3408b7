// The picture tool that converts pictures to JPEG and turns photos upright,
// and the private folder its temporary pictures go in.
//
// Callers speak the tool's macOS form: ["-f", "horizontal" | "vertical"],
// ["-r", degrees], then "-s", "format", "jpeg", the input, "--out", the
// output. Here ImageMagick's convert does the work, rotating clockwise first
// and flipping after, so a flip with a quarter turn gives the transposed
// picture the macOS tool gives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovrin::platform {

struct PictureToolRun {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // A link made for this run in the private folder, for the caller to remove
  // once the run has ended.
  std::optional<std::filesystem::path> link;
};

// The program and its arguments for one run given in the macOS form;
// "unexpected picture tool arguments" when they are not of that form.
Result<PictureToolRun> picture_tool_command(const std::vector<std::string>& tool_args);

// Tests: a program that takes the macOS form unchanged stands in for the
// tool; nothing restores ImageMagick.
void set_picture_tool(std::optional<std::filesystem::path> program);

// A folder of this process's own under the system's temporary folder
// ($TMPDIR, else /tmp), mode 0700, made on first use with a name no other
// user can foresee; the same folder for the rest of the process.
Result<std::filesystem::path> private_temp_dir();
// Removes that folder and all in it, when it was made (at exit).
void remove_private_temp_dir();

}  // namespace tovrin::platform
